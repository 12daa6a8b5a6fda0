// CFormatToolbar: creation, layout, the boxes' entries and the buttons' state.
#include "client/win32/imclient/format_toolbar.h"

#include <iterator>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/defer_pos.h"
#include "client/win32/imclient/format_rules.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {
namespace {

// Builds a rebar that holds a toolbar with font and size boxes and format buttons, and keeps their
// contents, colours and state. Create works from the outside in: rebar, toolbar, boxes, then the
// overflow button, which is the parent's child so that Move can lay it over the rebar's right end.
// The font box's items point to entries owned by fonts_, so the two are filled and emptied
// together. The other methods work on these windows and expect Create to have run.
constexpr DWORD kRebarStyle = 0x5600A549;
constexpr DWORD kToolbarStyle = 0x56000B4C;
constexpr DWORD kFontBoxStyle = 0x56210343;
constexpr DWORD kSizeBoxStyle = 0x56210243;
constexpr int kImageCount = 14;
constexpr int kOverflowWidth = 13;
// The frame background when no custom frame colour is set.
constexpr COLORREF kDefaultFrame = 0xC2A66E;

// Makes an enabled button; separators pass zero for image and command.
TBBUTTON Button(int image, int command, BYTE style)
{
    TBBUTTON b{};
    b.iBitmap = image;
    b.idCommand = command;
    b.fsState = TBSTATE_ENABLED;
    b.fsStyle = style;
    return b;
}

}  // namespace

CFormatToolbar::CFormatToolbar(HWND parent) : parent_(parent), background_(GetSysColor(COLOR_APPWORKSPACE)) {}

CFormatToolbar::~CFormatToolbar()
{
    // Only menus are handled here; the toolbar's windows are taken down by Destroy.
    EndOverflowMenu();
    if (colorMenu_ != nullptr) DestroyMenu(colorMenu_);
}

COLORREF CFormatToolbar::FrameBackground() const
{
    // A custom frame colour is lightened first, while the default is used as it stands.
    return State().frameColorSet ? LightenColor(State().frameColor) : kDefaultFrame;
}

int CFormatToolbar::Create()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    RECT parentRect{};
    GetClientRect(parent_, &parentRect);
    rebar_ = CreateWindowExW(WS_EX_TOOLWINDOW, REBARCLASSNAMEW, L"", kRebarStyle, 0, 0, parentRect.right, 18, parent_,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_FORMAT_REBAR)), instance, nullptr);
    if (rebar_ == nullptr) {
        GetLastError();
        return 0;
    }
    // Provisional: ApplyColors sets the background again at the end of Create.
    SendMessageW(rebar_, RB_SETBKCOLOR, 0,
                 State().useWindowsColors ? GetSysColor(COLOR_WINDOWTEXT) : FrameBackground());

    bool rightToLeft = false;
    if (HDC dc = GetDC(rebar_)) {
        // The rebar's device context shows whether the window is mirrored, which decides between
        // the two image strips below.
        rightToLeft = (GetLayout(dc) & LAYOUT_RTL) != 0;
        ReleaseDC(rebar_, dc);
    }
    // The first and third buttons are placeholders that the two boxes cover. GetEmoticonButtonLeft
    // finds the emoticon button by its index 9 here, separators included, so a change of order
    // must be made there too.
    const TBBUTTON buttons[] = {
        Button(0, IDC_FONT_NAME_BOX, BTNS_BUTTON),     Button(0, 0, BTNS_SEP),
        Button(0, IDC_FONT_SIZE_BOX, BTNS_BUTTON),     Button(0, 0, BTNS_SEP),
        Button(0, ID_FORMAT_BOLD, BTNS_BUTTON),        Button(1, ID_FORMAT_ITALIC, BTNS_BUTTON),
        Button(2, ID_FORMAT_UNDERLINE, BTNS_BUTTON),   Button(0, 0, BTNS_SEP),
        Button(3, ID_FORMAT_TEXT_COLOR, BTNS_DROPDOWN), Button(13, ID_EMOTICON_MENU, BTNS_BUTTON),
        Button(0, 0, BTNS_SEP),                        Button(4, ID_SEND_COMPOSED, BTNS_BUTTON),
    };
    toolbar_ = CreateToolbarEx(rebar_, kToolbarStyle, IDC_FORMAT_TOOLBAR, kImageCount, State().languageLibrary,
                               rightToLeft ? IDB_FORMAT_STRIP_RTL : IDB_FORMAT_STRIP, buttons,
                               static_cast<int>(std::size(buttons)), 0, 0, 16, 18, sizeof(TBBUTTON));
    const WPARAM rebarFont = SendMessageW(rebar_, WM_GETFONT, 0, 0);

    HWND fontBox = CreateWindowExW(0, L"combobox", nullptr, kFontBoxStyle, 0, 0, 160, 200, toolbar_,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_FONT_NAME_BOX)), instance, nullptr);
    // Destroy undoes this subclassing before it destroys the box.
    fontBox_.SubclassWindow(fontBox);
    SendMessageW(fontBox, WM_SETFONT, rebarFont, 0);
    FillFontList();
    SendMessageW(fontBox, CB_SETCURSEL, 0, 0);
    // Needs the box to exist already, as the placeholder takes its width from it.
    WidenButton(IDC_FONT_NAME_BOX, fontBox);

    HWND sizeBox = CreateWindowExW(0, L"combobox", nullptr, kSizeBoxStyle, 168, 0, 44, 200, toolbar_,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_FONT_SIZE_BOX)), instance, nullptr);
    sizeBox_.SubclassWindow(sizeBox);
    SendMessageW(sizeBox, WM_SETFONT, rebarFont, 0);
    for (int i = 0; i < kFontSizeCount; ++i)
        SendMessageW(sizeBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(FontSizeEntry(i)));
    SendMessageW(sizeBox, CB_SETCURSEL, 0, 0);
    WidenButton(IDC_FONT_SIZE_BOX, sizeBox);

    const LRESULT buttonSize = SendMessageW(toolbar_, TB_GETBUTTONSIZE, 0, 0);
    RECT sizeRect{};
    GetWindowRect(sizeBox, &sizeRect);
    // The width below which Move shows the overflow button. With buttons 23 wide and a size box of
    // 44 it is 5 * 23 + 44 + 202 = 361.
    idealWidth_ = 5 * LOWORD(buttonSize) + (sizeRect.right - sizeRect.left) + 202;

    REBARBANDINFOW band{};
    band.cbSize = sizeof band;
    band.fMask = RBBIM_STYLE | RBBIM_TEXT | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_BACKGROUND | RBBIM_ID;
    band.fStyle = RBBS_NOGRIPPER | RBBS_NOVERT;
    band.lpText = nullptr;
    band.hwndChild = toolbar_;
    band.cxMinChild = idealWidth_ + 20;
    band.cyMinChild = HIWORD(buttonSize);
    band.hbmBack = nullptr;
    band.wID = ID_FORMAT_BAND;
    // Index -1 appends the band.
    SendMessageW(rebar_, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));

    // Created without WS_VISIBLE: it stays hidden until Move finds the strip too narrow.
    overflow_ = CreateWindowExW(0, L"BUTTON", L"\u00BB", WS_CHILD, 0, 0, kOverflowWidth, HIWORD(buttonSize), parent_,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(ID_FORMAT_OVERFLOW)), instance, nullptr);
    EnableWindow(overflow_, TRUE);
    ApplyColors();
    return 1;
}

void CFormatToolbar::Destroy()
{
    EndOverflowMenu();
    for (qpcom::ContainedWindow* box : {&fontBox_, &sizeBox_}) {
        if (!box->IsWindow()) continue;
        // The items hold raw pointers into fonts_, so they go before the entries are freed below.
        if (box == &fontBox_) SendMessageW(box->Handle(), CB_RESETCONTENT, 0, 0);
        // The box gets its own window procedure back before it is destroyed.
        HWND hwnd = box->UnsubclassWindow();
        if (hwnd != nullptr) DestroyWindow(hwnd);
    }
    fonts_.clear();
    // The toolbar goes before the rebar that contains it. IsWindow skips handles that died with
    // the parent, and nulling them lets Destroy run again without effect.
    for (HWND* window : {&toolbar_, &overflow_, &rebar_}) {
        if (*window != nullptr && IsWindow(*window)) DestroyWindow(*window);
        *window = nullptr;
    }
}

// Gives the placeholder button the width of the box over it, so that the next button starts beyond
// the box: a box 44 wide makes a button 44 wide.
void CFormatToolbar::WidenButton(UINT command, HWND box)
{
    RECT r{};
    GetWindowRect(box, &r);
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_SIZE;
    info.cx = static_cast<WORD>(r.right - r.left);
    SendMessageW(toolbar_, TB_SETBUTTONINFOW, command, reinterpret_cast<LPARAM>(&info));
}

// Called once per font family; 1 continues the enumeration and 0 ends it.
int CALLBACK CFormatToolbar::AddFontFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM self)
{
    // "@" names the vertical-writing twin of a face: not a face anyone picks for a message.
    if (font->lfFaceName[0] == L'@') return 1;
    auto* toolbar = reinterpret_cast<CFormatToolbar*>(self);
    HWND box = toolbar->fontBox_.Handle();
    const LRESULT index = SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(font->lfFaceName));
    // The box takes no more entries, so the enumeration stops with the fonts added so far.
    if (index == CB_ERR || index == CB_ERRSPACE) return 0;
    auto entry = std::make_unique<FontEntry>(FontEntry{font->lfPitchAndFamily, font->lfCharSet, font->lfFaceName});
    // The entry sits on the heap behind a unique_ptr, so this pointer stays valid when fonts_
    // grows. GetSelectedFont reads it back.
    SendMessageW(box, CB_SETITEMDATA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(entry.get()));
    toolbar->fonts_.push_back(std::move(entry));
    return 1;
}

void CFormatToolbar::FillFontList()
{
    // Emptied first, because its items point to the entries freed on the next line.
    SendMessageW(fontBox_.Handle(), CB_RESETCONTENT, 0, 0);
    fonts_.clear();
    HDC dc = GetDC(parent_);
    EnumFontFamiliesW(dc, nullptr, reinterpret_cast<FONTENUMPROCW>(AddFontFamily), reinterpret_cast<LPARAM>(this));
    ReleaseDC(parent_, dc);
}

void CFormatToolbar::ApplyColors()
{
    // The colour given to SetColors shows only with Windows colours on; otherwise the frame colour
    // wins.
    const COLORREF color = State().useWindowsColors ? background_ : FrameBackground();
    brush_.Reset(CreateSolidBrush(color));
    SendMessageW(rebar_, RB_SETBKCOLOR, 0, color);
    // Hidden and shown again to repaint; a rebar the window keeps hidden stays so.
    if (IsWindowVisible(rebar_)) {
        ShowWindow(rebar_, SW_HIDE);
        ShowWindow(rebar_, SW_SHOW);
    }
}

void CFormatToolbar::Move(const RECT& rect, CDeferPos& batch)
{
    // The right edge stands for the available width, which fits a strip starting at 0. With an
    // ideal width of 361, a right edge of 360 shows the button and 361 hides it.
    if (rect.right < idealWidth_) {
        RECT client{};
        GetClientRect(rebar_, &client);
        RECT button{};
        GetWindowRect(overflow_, &button);
        const int width = button.right - button.left;
        // Placed at once and on top, while the rebar waits for the batch. It leaves one pixel free
        // above and below within the rebar's height.
        SetWindowPos(overflow_, HWND_TOP, rect.right - width, rect.top + 1, width, client.bottom - 2,
                     SWP_NOACTIVATE | SWP_SHOWWINDOW);
    } else {
        ShowWindow(overflow_, SW_HIDE);
    }
    batch.MoveWindow(rebar_, rect, true);
}

int CFormatToolbar::GetHeight() const
{
    RECT r{};
    GetClientRect(rebar_, &r);
    return r.bottom;
}

void CFormatToolbar::SelectFontName(const std::wstring& face)
{
    // An empty name keeps the current selection; an unknown one clears it, since CB_ERR is -1 and
    // CB_SETCURSEL takes that as no selection.
    if (face.empty()) return;
    HWND box = fontBox_.Handle();
    const LRESULT index = SendMessageW(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(face.c_str()));
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    InvalidateRect(box, nullptr, TRUE);
}

void CFormatToolbar::SelectFontSize(long twentieths)
{
    HWND box = sizeBox_.Handle();
    // 240 twentieths become "12" and select that entry; 220 become "11", which is not listed, and
    // clear the selection.
    const std::wstring text = FontSizeEntryText(twentieths);
    LRESULT index = CB_ERR;
    if (!text.empty())
        index = SendMessageW(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    InvalidateRect(box, nullptr, TRUE);
}

// Returns 1 with all three outputs filled. On any other result they are untouched, so the caller
// must check before using them.
int CFormatToolbar::GetSelectedFont(std::wstring* face, BYTE* pitchAndFamily, BYTE* charSet) const
{
    HWND box = fontBox_.Handle();
    const LRESULT index = SendMessageW(box, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return CB_ERR;
    const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length <= 0) return static_cast<int>(length);
    const auto* entry = reinterpret_cast<const FontEntry*>(SendMessageW(box, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    // CB_GETITEMDATA reports failure as CB_ERR, which would otherwise pass for a pointer.
    if (entry == nullptr || entry == reinterpret_cast<const FontEntry*>(CB_ERR)) return CB_ERR;
    *face = entry->face;
    *pitchAndFamily = entry->pitchAndFamily;
    *charSet = entry->charSet;
    return 1;
}

int CFormatToolbar::GetSelectedSize(int* points) const
{
    HWND box = sizeBox_.Handle();
    const LRESULT index = SendMessageW(box, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return CB_ERR;
    wchar_t text[16] = {};
    // The buffer holds 15 characters and the terminator, so a longer text is refused before it is
    // copied.
    if (SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0) >= 16) return CB_ERR;
    SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    *points = _wtoi(text);
    // Success is 0 here, not 1 as in GetSelectedFont.
    return 0;
}

void CFormatToolbar::CheckButton(UINT command, bool on)
{
    SendMessageW(toolbar_, TB_CHECKBUTTON, command, MAKELONG(on ? TRUE : FALSE, 0));
}

void CFormatToolbar::ShowEmoticonButton(bool show)
{
    // The message's flag means hide, so `show` is inverted.
    SendMessageW(toolbar_, TB_HIDEBUTTON, ID_EMOTICON_MENU, MAKELONG(show ? FALSE : TRUE, 0));
}

UINT CFormatToolbar::SetTextColorId(COLORREF color)
{
    // A colour outside the table is remembered as the automatic one.
    colorCommand_ = ColorCommandOf(color);
    return colorCommand_;
}

void CFormatToolbar::SetColors(COLORREF background, COLORREF text)
{
    background_ = background;
    textColor_ = text;
    ApplyColors();
    // ApplyColors repaints only the rebar, so the boxes are invalidated separately.
    InvalidateRect(fontBox_.Handle(), nullptr, TRUE);
    InvalidateRect(sizeBox_.Handle(), nullptr, TRUE);
}

int CFormatToolbar::CommitComboSelection(HWND window)
{
    // 0 tells the caller that the window is neither of the two boxes and nothing was done.
    if (window == nullptr || (window != fontBox_.Handle() && window != sizeBox_.Handle())) return 0;
    SendMessageW(window, CB_SETCURSEL, SendMessageW(window, CB_GETCURSEL, 0, 0), 0);
    SendMessageW(window, CB_SHOWDROPDOWN, FALSE, 0);
    return 1;
}

int CFormatToolbar::GetEmoticonButtonLeft() const
{
    RECT r{};
    // Index 9 in Create's button table. The rectangle stays zero, and so does the result, if the
    // toolbar gives none, as for a hidden button.
    SendMessageW(toolbar_, TB_GETITEMRECT, 9, reinterpret_cast<LPARAM>(&r));
    return r.left;
}

void CFormatToolbar::OnToolTip(NMHDR* header)
{
    if (header->code == TTN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
        // Each button's tip is the string whose id equals its command, so the toolbar resolves the
        // text from the language library and no buffer is needed. Both the wide and the ANSI form
        // of the request are answered.
        info->lpszText = MAKEINTRESOURCEW(header->idFrom);
        info->hinst = State().languageLibrary;
    } else if (header->code == TTN_GETDISPINFOA) {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
        info->lpszText = MAKEINTRESOURCEA(header->idFrom);
        info->hinst = State().languageLibrary;
    }
}

}  // namespace qpcl
