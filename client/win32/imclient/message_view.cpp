// The transcript view: appending headers, messages, notices and pictures at its end, the length cap, the
// message times, and the free functions beside it.
#include "client/win32/imclient/message_view.h"

#include <vector>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/conversation_participant.h"
#include "client/win32/imclient/message_history.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/ptr_list.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/rich_text_rules.h"
#include "client/win32/imclient/static_picture.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

constexpr COLORREF kMagenta = 0xFF00FF;
// A COLORREF holds red in its lowest byte, so this is pure red, not blue.
constexpr COLORREF kNameListColor = 0x0000FF;

void SetFace(CHARFORMAT2W& format, const std::wstring& face)
{
    format.dwMask |= CFM_FACE;
    // Copies at most LF_FACESIZE - 1 characters and always ends the name with a null; a longer
    // face name is cut.
    lstrcpynW(format.szFaceName, face.c_str(), LF_FACESIZE);
}

}  // namespace

void CMessageView::Initialize()
{
    GetOleInterface();
    // This replaces the whole event mask, leaving link notifications as the only ones asked for
    // here. The URL detection switched on next creates the links they report.
    Send(EM_SETEVENTMASK, 0, ENM_LINK);
    Send(EM_AUTOURLDETECT, TRUE, 0);
    Send(EM_LIMITTEXT, 0, 0);
}

void CMessageView::ApplyComposeFontSize()
{
    HDC dc = GetDC(hwnd_);
    const int pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(hwnd_, dc);
    const long height = CClientSettings::Global().GetComposeFontHeight();
    // Converts the font height from pixels to points, 72 to the inch. At 96 pixels per inch a
    // height of -13 gives -9.75, cut to -9; the next line drops the sign, giving 9 before
    // snapping.
    int points = pixelsPerInch > 0 ? static_cast<int>(72.0 / pixelsPerInch * height) : 0;
    points = points < 0 ? -points : points;
    SnapFontSize(&points);
    SetFontSize(points, false);
}

// Writes only the head of an entry: it ends in a colon and a space with no line break, so what is
// appended next continues on the same line. A prefixId of 0 means no prefix.
void CMessageView::AppendNotice(const CDateTime& time, const std::wstring& name, bool showTime, int colorIndex,
                                UINT prefixId)
{
    SetCaretToEnd();
    // The format set at the caret is what the inserted text takes on, so this must come after the
    // caret move and before ReplaceSel.
    BeginSenderName(colorIndex);
    std::wstring text = prefixId != 0 ? LoadResString(prefixId) : std::wstring();
    text += name;
    if (showTime) {
        std::wstring stamp;
        AppendDateText(time, &stamp, true, true);
        text += stamp;
    }
    text += L": ";
    ReplaceSel(text, false);
}

bool CMessageView::AppendRtf(const char* rtf)
{
    // The length is tested before the new message goes in, so one message can carry the transcript
    // past the limit until the next call trims it.
    if (GetTextLength() > kTranscriptLimit) {
        if (!warningSuppressed_ && !warningInProgress_) {
            // The message box runs its own message loop, so another message may arrive and enter
            // this method again while it is open. The flag keeps that nested call from opening a
            // second box; it still trims the text.
            warningInProgress_ = true;
            ShowMessageByIdEx(IDS_TRANSCRIPT_FULL, MB_ICONINFORMATION);
            warningInProgress_ = false;
        }
        RemoveOldestText();
    }
    // Others' RTF is outside input: only the client's own pictures become objects.
    const std::string safe = DropEmbeddedObjects(rtf ? rtf : "");
    if (CClientSettings::Global().GetUseSenderFont()) {
        SetCaretToEnd();
        // Wine's reader starts from the format at the caret (the bold, coloured header): the message
        // starts plain, as it does on Windows, and takes only what its RTF says.
        CHARFORMAT2W plain = EmptyCharFormat(CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR);
        // Bold, italic and underline are named in the mask but absent from the effects, which
        // turns them off. CFE_AUTOCOLOR selects the system's text colour and counts only because
        // CFM_COLOR is in the mask.
        plain.dwEffects = CFE_AUTOCOLOR;
        Send(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&plain));
        return StreamInRtf(safe.c_str());
    }
    // With sender fonts off, the RTF is reduced to its text and shown in the user's own compose
    // font. When no text comes out, an empty line is still added and the result is true.
    AppendInComposeFont(RichTextToPlainText(safe.c_str()).value_or(std::wstring()), false);
    return true;
}

void CMessageView::AppendInComposeFont(const std::wstring& text, bool grey)
{
    SetCaretToEnd();
    CClientSettings& settings = CClientSettings::Global();
    CHARFORMAT2W format = EmptyCharFormat(CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR);
    SetFace(format, settings.GetComposeFontName());
    if (settings.GetComposeFontBold()) format.dwEffects |= CFE_BOLD;
    if (settings.GetComposeFontItalic()) format.dwEffects |= CFE_ITALIC;
    if (settings.GetComposeFontUnderline()) format.dwEffects |= CFE_UNDERLINE;
    format.crTextColor = grey ? kGreyText : settings.GetComposeFontColor();
    Send(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    // The format above carries no size, so the size is set separately, before the text is
    // inserted.
    ApplyComposeFontSize();
    ReplaceSel(text + LineBreak(), false);
}

void CMessageView::AppendNameList(UINT id, CPtrList& names)
{
    SetCaretToEnd();
    std::wstring text = LoadResString(id);
    bool first = true;
    for (int i = 0; i < names.Count(); ++i) {
        const auto* name = static_cast<const wchar_t*>(names.GetAt(i));
        // The comma depends on the position, not on the name: a null entry between two names still
        // gives "Ann, , Bob".
        if (!first) text += L", ";
        if (name) text += name;
        first = false;
    }
    CHARFORMAT2W format = EmptyCharFormat(CFM_COLOR | CFM_BOLD);
    format.crTextColor = kNameListColor;
    SetFace(format, GetDefaultFontName());
    Send(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    ReplaceSel(text + LineBreak(), false);
}

// The caret is not moved here, so the line goes in at the current selection. Colour is not in the
// mask and stays as it is at that point.
void CMessageView::AppendLine(const std::wstring& text)
{
    CHARFORMAT2W format = EmptyCharFormat(CFM_BOLD | CFM_SIZE);
    // Heights are in twips, twenty to the point, so 200 is 10 points.
    format.yHeight = 10 * 20;
    SetFace(format, GetDefaultFontName());
    Send(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    ReplaceSel(text + LineBreak(), false);
}

// Takes ownership of the bitmap: the handle is deleted once inserted, and the caller must not use
// it afterwards.
bool CMessageView::InsertPicture(HBITMAP picture, DWORD userValue)
{
    if (!picture) return false;
    InsertStaticPicture(OleInterface(), picture, userValue);
    DeleteObject(picture);
    return true;
}

bool CMessageView::AppendMarker()
{
    SetCaretToEnd();
    HBITMAP marker = State().languageLibrary
                         ? LoadBitmapW(State().languageLibrary, MAKEINTRESOURCEW(IDB_TRANSCRIPT_MARKER))
                         : nullptr;
    if (!InsertPicture(marker, 0)) return false;
    ReplaceSel(LineBreak(), false);
    return true;
}

bool CMessageView::AppendPictureCell(UINT bitmapId, int cells, int index)
{
    if (cells <= 0) return false;
    CBitmapImage strip;
    strip.LoadFromResource(State().languageLibrary, bitmapId);
    int width = 0, height = 0;
    if (!strip.GetSize(&width, &height)) return false;
    // Integer division: a strip 64 pixels wide with 4 cells gives cells of 16. The check on cells
    // at the top keeps the divisor above zero.
    strip.SetCellWidth(width / cells);
    HBITMAP cell = strip.CreateOpaqueCellCopy(kMagenta, GetSysColor(COLOR_WINDOW), index, 0);
    // The cell is made before the transcript is touched, so a failure up to here leaves the text
    // unchanged.
    if (!cell) return false;
    SetCaretToEnd();
    ReplaceSel(L" ", false);
    InsertPicture(cell, 0);
    ReplaceSel(L"  ", false);
    return true;
}

// Sets only the format at the caret and inserts nothing, so the caller places the caret first and
// inserts the name afterwards. colorIndex must lie within kSenderColors; it is used only while
// sender fonts are on.
void CMessageView::BeginSenderName(int colorIndex)
{
    CClientSettings& settings = CClientSettings::Global();
    CHARFORMAT2W format = EmptyCharFormat(CFM_COLOR | CFM_BOLD);
    format.crTextColor = settings.GetUseSenderFont() ? kSenderColors[colorIndex] : GetSysColor(COLOR_WINDOWTEXT);
    format.dwEffects = CFE_BOLD;
    SetFace(format, settings.GetComposeFontName());
    Send(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    ApplyComposeFontSize();
}

bool CMessageView::StreamInRtf(const char* rtf, HWND window)
{
    // SFF_SELECTION makes the RTF replace the current selection instead of the whole document.
    return qprich::StreamInRtfBytes(window ? window : hwnd_, rtf ? rtf : "", SF_RTF | SFF_SELECTION);
}

// Walks the history and the transcript side by side, with p as the position reached in the
// transcript. For each record it finds the sender's name from p on, inserts or removes the stamp
// right behind it, then steps over the message. Hiding deletes up to the next closing bracket, so
// it presumes that the stamps are showing.
bool CMessageView::ShowMessageTimes(CMessageHistory& history, bool show)
{
    if (SetCaretToEnd() == 0) return false;
    long p = 0;
    for (int i = 0; i < history.Count(); ++i) {
        const CConversationMessage* message = history.GetAt(i);
        if (!message) continue;
        const SharedText sender = message->GetSenderName();
        FINDTEXTEXW find{};
        // A cpMax of -1 searches to the end of the text; starting at p keeps earlier entries from
        // matching again.
        find.chrg = {p, -1};
        find.lpstrText = sender ? sender->c_str() : L"";
        if (sender && !sender->empty() && Send(EM_FINDTEXTEX, FR_DOWN, reinterpret_cast<LPARAM>(&find)) >= 0) {
            p = find.chrgText.cpMax;
            if (show) {
                std::wstring stamp;
                AppendDateText(message->GetTime(), &stamp, true, true);
                CHARRANGE at{p, p};
                Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&at));
                ReplaceSel(stamp, false);
                // The inserted stamp pushes the rest down: with p at 20 and a stamp of 11
                // characters, the message now starts from 31.
                p += static_cast<long>(stamp.size());
            } else {
                FINDTEXTEXW close{};
                close.chrg = {p, -1};
                close.lpstrText = L")";
                if (Send(EM_FINDTEXTEX, FR_DOWN, reinterpret_cast<LPARAM>(&close)) < 0) break;
                CHARRANGE stretch{p, close.chrgText.cpMax};
                Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&stretch));
                // p stays put here, because the text behind the removed stamp moves up to it.
                ReplaceSel(L"", false);
            }
        }
        // Stepping over the body keeps a name mentioned inside the message from being taken for
        // the next sender. A record without a sender, or whose name was not found, advances p too.
        p += message->GetDisplayLength();
    }
    return true;
}

std::wstring BuildTranscriptTitle()
{
    CDateTime now;
    now.SetToNow();
    return GetProductName() + L" " + LoadResString(IDS_PRINT_DOCUMENT) + L": " + L" (" +
           now.Format(0, LOCALE_USER_DEFAULT).value_or(std::wstring()) + L")";
}

std::wstring FormatParticipantList(CPtrList& participants)
{
    std::wstring text = LoadResString(IDS_PARTICIPANTS);
    for (int i = 0; i < participants.Count(); ++i) {
        const auto* participant = static_cast<const CConversationParticipant*>(participants.GetAt(i));
        if (i > 0) text += L", ";
        // An entry without a contact adds no name but keeps its comma.
        if (participant && participant->contact) text += GetContactDisplayName(participant->contact.Get()).Text();
    }
    return text;
}

// Lets a hidden rich edit control parse the RTF and reads its text back. The result is empty
// (nullopt) when the control is unavailable or holds no text.
std::optional<std::wstring> RichTextToPlainText(const char* rtf)
{
    qprich::HiddenRichEdit edit;
    if (!edit.Get()) return std::nullopt;
    qprich::StreamInRtfBytes(edit.Get(), rtf ? rtf : "", SF_RTF | SFF_SELECTION);
    // Code page 1200 is UTF-16, so the length counts wide characters.
    GETTEXTLENGTHEX request{GTL_NUMCHARS, 1200};
    const long length = static_cast<long>(SendMessageW(edit.Get(), EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&request), 0));
    if (length <= 0) return std::nullopt;
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 2, L'\0');
    // The size is given in bytes, while the buffer counts wide characters with two to spare for
    // the terminator: a length of 5 gives 7 elements and 14 bytes.
    GETTEXTEX get{static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), GT_DEFAULT, 1200, nullptr, nullptr};
    SendMessageW(edit.Get(), EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get), reinterpret_cast<LPARAM>(buffer.data()));
    std::wstring text(buffer.data());
    // Rich edit ends a paragraph with a bare carriage return. One at the end is dropped, so "Hi\r"
    // becomes "Hi" and AppendInComposeFont's own line break does not leave a blank line.
    if (!text.empty() && text.back() == L'\r') text.pop_back();
    return text;
}

}  // namespace qpcl
