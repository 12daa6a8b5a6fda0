// The rich-edit wrapper: text, selection, formats, find and pictures. Printing lives in
// rich_edit_print.cpp, the drop target in drop_target.cpp.
#include "client/win32/imclient/rich_edit_ctl.h"

#include <algorithm>
#include <vector>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/drop_target.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/rich_text_rules.h"
#include "client/win32/imclient/static_picture.h"

namespace qpcl {

namespace {

// Wraps a rich edit control by turning each operation into window messages on its handle. Most
// edits work on the control's current selection, so methods that change other text move the
// selection first and do not put it back. Formatting goes through a CHARFORMAT2W whose mask says
// which attributes count. The object also holds the control's OLE interface and a drop target,
// each with a reference released here, and the position where the next search begins. Picture
// calls need GetOleInterface to have succeeded first.
constexpr long kOldestTextCut = 10240;
constexpr COLORREF kMagenta = 0xFF00FF;

}  // namespace

CRichEditCtl::CRichEditCtl(qpcom::MessageMap* owner, DWORD mapId) : ContainedWindow(owner, mapId), owner_(owner) {}

// Without an owner no message is routed, so the control behaves as if it were not subclassed.
CRichEditCtl::CRichEditCtl() : ContainedWindow(nullptr, 0) {}

CRichEditCtl::~CRichEditCtl()
{
    if (dropTarget_) dropTarget_->Release();
    ReleaseOleInterface();
}

BOOL CRichEditCtl::Route(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (!owner_) return FALSE;
    return ContainedWindow::Route(message, wParam, lParam, result);
}

HWND CRichEditCtl::Create(HWND parent, const RECT& rect, DWORD style, DWORD exStyle, UINT id)
{
    // The library registers the RichEdit20W class, so it has to be loaded before the window is
    // created.
    qprich::LoadRichEditLibrary();
    HWND control = CreateWindowExW(exStyle, L"RichEdit20W", nullptr, style, rect.left, rect.top,
                                   rect.right - rect.left, rect.bottom - rect.top, parent,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!control) return nullptr;
    // A control that cannot be subclassed is destroyed, so the caller gets either a fully attached
    // window or null.
    if (!SubclassWindow(control)) {
        DestroyWindow(control);
        return nullptr;
    }
    return control;
}

bool CRichEditCtl::GetOleInterface()
{
    // The control hands out a new reference each time, so the old one is released first; on
    // failure `ole_` stays null.
    ReleaseOleInterface();
    return Send(EM_GETOLEINTERFACE, 0, reinterpret_cast<LPARAM>(&ole_)) != 0 && ole_ != nullptr;
}

void CRichEditCtl::ReleaseOleInterface()
{
    if (ole_) ole_->Release();
    ole_ = nullptr;
}

long CRichEditCtl::GetOleObjectUser(long index) const
{
    // -1 covers a missing interface, an index out of range and a failed query alike.
    if (!ole_ || index < 0 || index >= ole_->GetObjectCount()) return -1;
    REOBJECT object{};
    object.cbStruct = sizeof object;
    // No interface pointers are requested, so there is nothing in the structure to release.
    if (FAILED(ole_->GetObject(index, &object, REO_GETOBJ_NO_INTERFACES))) return -1;
    return static_cast<long>(object.dwUser);
}

bool CRichEditCtl::EnableDropTarget()
{
    DisableDropTarget();
    dropTarget_ = new CRichEditDropTarget();
    // This reference belongs to the wrapper and lasts until DisableDropTarget or the destructor,
    // even if registering fails.
    dropTarget_->AddRef();
    dropTarget_->SetTargetWindow(GetParent(hwnd_));
    return dropTarget_->Register(hwnd_);
}

void CRichEditCtl::DisableDropTarget()
{
    if (!dropTarget_) return;
    // The registration is revoked while the wrapper's reference still keeps the object alive.
    dropTarget_->Revoke();
    dropTarget_->Release();
    dropTarget_ = nullptr;
}

long CRichEditCtl::GetTextLength() const
{
    // Counts characters in the control's own positions, with a paragraph end as one character, so
    // the result can be used in a CHARRANGE. 1200 is the UTF-16 code page.
    GETTEXTLENGTHEX request{GTL_NUMCHARS, 1200};
    return static_cast<long>(Send(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&request), 0));
}

std::wstring CRichEditCtl::GetTextRange(long first, long last) const
{
    // A `last` of -1 means up to the end; the buffer is then sized for the whole text, whatever
    // `first` is.
    const long length = last == -1 ? GetTextLength() : 0;
    const long count = last == -1 ? length : last - first + 1;
    if (count <= 0) return {};
    std::vector<wchar_t> buffer(static_cast<size_t>(count) + 1, L'\0');
    // Wine's control copies nothing for an open end after the start: the end is asked for as a position.
    TEXTRANGEW range{{first, last == -1 ? length : last}, buffer.data()};
    const LRESULT copied = Send(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
    if (copied <= 0) return {};
    // The string is built from the number copied, so unused buffer space does not end up in it.
    return std::wstring(buffer.data(), static_cast<size_t>(std::min<LRESULT>(copied, count)));
}

bool CRichEditCtl::HasSelection() const
{
    CHARRANGE range{};
    Send(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    return range.cpMin != range.cpMax;
}

void CRichEditCtl::SelectAll()
{
    CHARRANGE range{0, static_cast<LONG>(GetWindowTextLengthW(hwnd_))};
    Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

long CRichEditCtl::SetCaretToEnd()
{
    // The position after the last character equals the length; both ends set to it give a caret
    // without a selection.
    const long length = GetTextLength();
    CHARRANGE range{length, length};
    Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    return length;
}

void CRichEditCtl::ReplaceSel(const std::wstring& text, bool undoable)
{
    Send(EM_REPLACESEL, undoable ? TRUE : FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void CRichEditCtl::DeleteForward()
{
    CHARRANGE range{};
    Send(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    // Without a selection the character after the caret is selected and then removed: a caret at 5
    // becomes the range 5 to 6. At the end of the text there is nothing to remove, so it only
    // beeps.
    if (range.cpMin == range.cpMax) {
        if (range.cpMax >= GetTextLength()) {
            MessageBeep(static_cast<UINT>(-1));
            return;
        }
        range.cpMax = range.cpMin + 1;
        Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    }
    ReplaceSel(L"", true);
}

void CRichEditCtl::DeleteLastChar()
{
    const long length = GetTextLength();
    if (length == 0) return;
    // The last character is selected first, so DeleteForward finds a selection and does not beep.
    // The caret ends up at the end of the text.
    CHARRANGE range{length - 1, length};
    Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    DeleteForward();
}

void CRichEditCtl::RemoveOldestText()
{
    // Cuts a fixed number of characters from the start, wherever a line or paragraph ends. The cut
    // cannot be undone, and any earlier selection is lost.
    CHARRANGE range{0, kOldestTextCut};
    Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    ReplaceSel(L"", false);
    SetCaretToEnd();
}

void CRichEditCtl::ScrollToStart()
{
    // EM_SCROLLCARET scrolls to wherever the caret is, so the caret has to be moved first.
    CHARRANGE range{0, 0};
    Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    Send(EM_SCROLLCARET);
}

void CRichEditCtl::Copy() { Send(WM_COPY); }
void CRichEditCtl::Cut() { Send(WM_CUT); }
void CRichEditCtl::Paste() { Send(WM_PASTE); }
void CRichEditCtl::Undo() { Send(EM_UNDO); }
bool CRichEditCtl::CanUndo() const { return Send(EM_CANUNDO) != 0; }
void CRichEditCtl::EmptyUndoBuffer() { Send(EM_EMPTYUNDOBUFFER); }

void CRichEditCtl::GetCaretScreenPos(POINT* point) const
{
    CHARRANGE range{};
    Send(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    const LRESULT at = Send(EM_POSFROMCHAR, static_cast<WPARAM>(range.cpMax), 0);
    // The words are read as signed, because a caret scrolled out of view can have negative client
    // coordinates.
    point->x = static_cast<short>(LOWORD(at));
    point->y = static_cast<short>(HIWORD(at));
    ClientToScreen(hwnd_, point);
}

int CRichEditCtl::GetLineHeight() const
{
    HDC dc = GetDC(hwnd_);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    ReleaseDC(hwnd_, dc);
    return metrics.tmHeight;
}

void CRichEditCtl::GetCharFormat(bool* bold, bool* italic, bool* underline, std::wstring* face, long* sizeTwips,
                                 BYTE* pitchAndFamily, BYTE* charSet) const
{
    // A null pointer means the value is not wanted; only requested attributes enter the mask.
    DWORD mask = 0;
    if (bold) mask |= CFM_BOLD;
    if (italic) mask |= CFM_ITALIC;
    if (underline) mask |= CFM_UNDERLINE;
    // Face, pitch and character set describe one font, so asking for one of them requests them
    // together.
    if (face || pitchAndFamily || charSet) mask |= CFM_FACE | CFM_CHARSET;
    if (sizeTwips) mask |= CFM_SIZE;
    CHARFORMAT2W format = EmptyCharFormat(mask);
    Send(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    if (bold) *bold = (format.dwEffects & CFE_BOLD) != 0;
    if (italic) *italic = (format.dwEffects & CFE_ITALIC) != 0;
    if (underline) *underline = (format.dwEffects & CFE_UNDERLINE) != 0;
    if (face) *face = format.szFaceName;
    // The size is in twips, twentieths of a point: 240 means 12 points.
    if (sizeTwips) *sizeTwips = format.yHeight;
    if (pitchAndFamily) *pitchAndFamily = format.bPitchAndFamily;
    if (charSet) *charSet = format.bCharSet;
}

COLORREF CRichEditCtl::GetTextColor() const
{
    CHARFORMAT2W format = EmptyCharFormat(CFM_COLOR);
    Send(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format.crTextColor;
}

void CRichEditCtl::SetCharFormatMask(DWORD mask, DWORD effects, WPARAM scope)
{
    // Only attributes named in the mask change. CFM_BOLD with no effect bit turns bold off and
    // leaves italic and underline alone.
    CHARFORMAT2W format = EmptyCharFormat(mask);
    format.dwEffects = effects;
    Send(EM_SETCHARFORMAT, scope, reinterpret_cast<LPARAM>(&format));
}

void CRichEditCtl::SetBold(bool on, bool all)
{
    SetCharFormatMask(CFM_BOLD, on ? CFE_BOLD : 0, all ? SCF_ALL : SCF_SELECTION);
}

void CRichEditCtl::SetItalic(bool on, bool all)
{
    SetCharFormatMask(CFM_ITALIC, on ? CFE_ITALIC : 0, all ? SCF_ALL : SCF_SELECTION);
}

void CRichEditCtl::SetUnderline(bool on, bool all)
{
    SetCharFormatMask(CFM_UNDERLINE, on ? CFE_UNDERLINE : 0, all ? SCF_ALL : SCF_SELECTION);
}

void CRichEditCtl::SetFontSize(int points, bool all)
{
    CHARFORMAT2W format = EmptyCharFormat(CFM_SIZE);
    // Points become twips: 12 gives 240.
    format.yHeight = points * 20;
    Send(EM_SETCHARFORMAT, all ? SCF_ALL : SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

void CRichEditCtl::SetFaceName(const std::wstring& face)
{
    CHARFORMAT2W format = EmptyCharFormat(CFM_FACE);
    // The copy is cut to 31 characters and always terminated.
    lstrcpynW(format.szFaceName, face.c_str(), LF_FACESIZE);
    Send(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

void CRichEditCtl::SetFontFace(const std::wstring& face, BYTE pitchAndFamily, BYTE charSet, bool all)
{
    CHARFORMAT2W format = EmptyCharFormat(CFM_FACE | CFM_CHARSET);
    lstrcpynW(format.szFaceName, face.c_str(), LF_FACESIZE);
    format.bPitchAndFamily = pitchAndFamily;
    format.bCharSet = charSet;
    WPARAM scope = SCF_ALL;
    // With nothing selected, SCF_WORD extends the change to the word at the caret.
    if (!all) scope = HasSelection() ? SCF_SELECTION : SCF_SELECTION | SCF_WORD;
    Send(EM_SETCHARFORMAT, scope, reinterpret_cast<LPARAM>(&format));
}

void CRichEditCtl::SetTextColor(COLORREF color, WPARAM scope)
{
    CHARFORMAT2W format = EmptyCharFormat(CFM_COLOR);
    format.crTextColor = color;
    // As in SetFontFace, an empty selection formats the word at the caret.
    if (!HasSelection()) scope |= SCF_WORD;
    Send(EM_SETCHARFORMAT, scope, reinterpret_cast<LPARAM>(&format));
}

void CRichEditCtl::HighlightSelection()
{
    // The system highlight colours become part of the text's formatting and stay after the
    // selection moves on.
    CHARFORMAT2W format = EmptyCharFormat(CFM_COLOR | CFM_BACKCOLOR);
    format.crTextColor = GetSysColor(COLOR_HIGHLIGHTTEXT);
    format.crBackColor = GetSysColor(COLOR_HIGHLIGHT);
    Send(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

void CRichEditCtl::ClearKeepFormat()
{
    bool bold = false, italic = false, underline = false;
    std::wstring face;
    long size = 0;
    BYTE pitch = 0, charSet = 0;
    // The format has to be read before the text is deleted, because it comes from the current
    // selection.
    GetCharFormat(&bold, &italic, &underline, &face, &size, &pitch, &charSet);
    const COLORREF color = GetTextColor();
    SelectAll();
    ReplaceSel(L"", false);
    // Applied to the emptied control, so that text entered next takes the earlier look. The size
    // goes back from twips to points, 240 to 12, since SetFontSize multiplies again.
    SetFontFace(face, pitch, charSet, true);
    SetFontSize(static_cast<int>(size / 20), false);
    SetBold(bold, false);
    SetItalic(italic, false);
    SetUnderline(underline, false);
    SetTextColor(color, SCF_SELECTION | SCF_WORD);
}

UINT_PTR CALLBACK FontDialogHook(HWND dialog, UINT message, WPARAM, LPARAM)
{
    // The dialog's controls exist by WM_INITDIALOG, so this one can be disabled here. Returning 0
    // leaves every message to the dialog's own handling.
    if (message == WM_INITDIALOG) EnableWindow(GetDlgItem(dialog, 1040), FALSE);
    return 0;
}

bool CRichEditCtl::ChooseFontDialog()
{
    bool bold = false, italic = false, underline = false;
    std::wstring face;
    long size = 0;
    GetCharFormat(&bold, &italic, &underline, &face, &size, nullptr, nullptr);
    const COLORREF color = GetTextColor();

    HDC dc = GetDC(hwnd_);
    const int pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(hwnd_, dc);

    LOGFONTW font{};
    lstrcpynW(font.lfFaceName, face.c_str(), LF_FACESIZE);
    font.lfItalic = italic ? TRUE : FALSE;
    font.lfUnderline = underline ? TRUE : FALSE;
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    // A negative height asks for the character height without internal leading: 12 points at 96
    // pixels per inch gives -16.
    font.lfHeight = -MulDiv(static_cast<int>(size / 20), pixelsPerInch, 72);

    CHOOSEFONTW choose{};
    choose.lStructSize = sizeof choose;
    choose.hwndOwner = hwnd_;
    choose.lpLogFont = &font;
    choose.rgbColors = color;
    choose.Flags = 0x812149;  // screen fonts, hook, from the logical font, effects, 8-36 points, existing, no script
    choose.lpfnHook = &FontDialogHook;
    choose.nSizeMin = 8;
    choose.nSizeMax = 36;
    // Cancelling the dialog or a failure to open it leaves the text's format as it was.
    if (!ChooseFontW(&choose)) return false;

    SetFontFace(font.lfFaceName, font.lfPitchAndFamily, font.lfCharSet, false);
    SetBold(font.lfWeight == FW_BOLD, false);
    SetItalic(font.lfItalic != 0, false);
    SetUnderline(font.lfUnderline != 0, false);
    SetTextColor(choose.rgbColors, SCF_SELECTION);
    // Turns the height back into points: -16 at 96 pixels per inch gives -12, then 12. The cast
    // drops fractions, so -15 gives 11 before SnapFontSize adjusts it. A resolution of 0 gives 0
    // instead of a division by zero.
    int points = pixelsPerInch > 0 ? static_cast<int>(72.0 / pixelsPerInch * font.lfHeight) : 0;
    points = points < 0 ? -points : points;
    SnapFontSize(&points);
    SetFontSize(points, false);
    return true;
}

void CRichEditCtl::SnapFontSize(int* points)
{
    *points = SnapFontSizeValue(*points);
}

void CRichEditCtl::ResetFind()
{
    // The next search covers the text from its start; an end of -1 sets no limit.
    findStart_ = 0;
    findEnd_ = -1;
}

void CRichEditCtl::CountFindActivation(WPARAM direction)
{
    // Moves the next search's start by one character, back if the low word is non-zero and forward
    // otherwise: 5 becomes 4 or 6.
    findStart_ += LOWORD(direction) != 0 ? -1 : 1;
}

long CRichEditCtl::FindText(bool matchCase, bool down, const std::wstring& text)
{
    FINDTEXTEXW find{};
    find.chrg = {findStart_, findEnd_};
    find.lpstrText = text.c_str();
    WPARAM flags = 0;
    if (matchCase) flags |= FR_MATCHCASE;
    if (down) flags |= FR_DOWN;
    const long found = static_cast<long>(Send(EM_FINDTEXTEX, flags, reinterpret_cast<LPARAM>(&find)));
    if (found >= 0) {
        Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&find.chrgText));
        // The next search continues past this match in the same direction. After a match from 10
        // to 14, a downward search starts at 14 and an upward one at 10.
        findStart_ = down ? find.chrgText.cpMax : find.chrgText.cpMin;
        return found;
    }
    // A miss leaves the start position and the selection unchanged, so the same search can be
    // repeated in the other direction.
    ShowMessage(FormatText(LoadResString(IDS_FIND_NOT_FOUND), 1024, text.c_str()));
    return -1;
}

int CRichEditCtl::InsertEmoticonPicture(int index, int cells)
{
    // 0 means nothing was inserted. The check on `cells` also guards the division below.
    if (!ole_ || cells <= 0) return 0;
    CBitmapImage strip;
    strip.LoadFromResource(State().languageLibrary, IDB_EMOTICON_STRIP);
    int width = 0, height = 0;
    if (!strip.GetSize(&width, &height)) return 0;
    // The strip holds equally wide cells: 320 pixels with 16 cells gives 20 each.
    strip.SetCellWidth(width / cells);
    HBITMAP cell = strip.CreateOpaqueCellCopy(kMagenta, GetSysColor(COLOR_WINDOW), index, 0);
    if (!cell) return 0;
    // The selection is removed only once the cell bitmap exists, so a failed load leaves the text
    // untouched.
    if (HasSelection()) ReplaceSel(L"", false);  // the picture takes the selection's place
    InsertStaticPicture(ole_, cell, static_cast<DWORD>(index));
    // The cell bitmap belongs to this method and is deleted after the insertion.
    DeleteObject(cell);
    return 1;
}

}  // namespace qpcl
