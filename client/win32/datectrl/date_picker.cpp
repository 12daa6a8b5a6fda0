// The date field window "HBDatePicker": formatting, painting, its edit box, the drop-down calendar and
// the notifications to its parent.
#include "client/win32/datectrl/date_picker_api.h"

#include "client/win32/datectrl/calendar.h"
#include "client/win32/datectrl/date_classes.h"
#include "client/win32/datectrl/language_library.h"
#include "client/win32/datectrl/small_month_api.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace qpcd {

namespace {

constexpr int kEditId = 101;
constexpr UINT kEditCommit = 1;  // internal notification of the edit box: commit typed text

// What the edit box sends its field to commit typed text.
struct EditCommit {
    // Must stay the first member: the WM_NOTIFY handler reads lParam as an NMHDR and casts it to
    // EditCommit once sender and code match.
    NMHDR hdr;
    // Points into a local buffer of Commit, so it is valid only until that SendMessageW call
    // returns.
    const wchar_t* text;
};

// State of one field window. OnCreate allocates it and stores the pointer in the window's extra
// bytes, and WM_DESTROY deletes it.
struct DatePicker {
    HWND window = nullptr;
    // The low four bits hold one look as a number (1 push button, 2 flat); the rest are
    // independent flags.
    DWORD style = HBDPS_DEFAULT;
    // Keeps its value while the field is blank or unchecked, so the date comes back when that
    // state ends.
    SYSTEMTIME date{};
    // Read blank through Blank(), because the raw flag can be set without HBDPS_ALLOWBLANK.
    // SetDate and ToggleCheck set modified; HBDPM_SETMODIFIED writes it either way.
    bool focused = false, unchecked = false, blank = false, pressed = false, modified = false;
    HWND calendar = nullptr;
    HWND edit = nullptr;
    // The EDIT class's own procedure, saved when the box is subclassed; EditProc passes on to it
    // what it does not handle.
    WNDPROC editProc = nullptr;
    // Client coordinates computed by Layout; checkBox is empty without HBDPS_CHECKBOX.
    RECT inner{}, checkBox{}, text{}, button{};
    COLORREF background = GetSysColor(COLOR_BTNFACE), textColour = GetSysColor(COLOR_BTNTEXT);
    HFONT font = nullptr;
    HIMAGELIST arrow = nullptr;
    std::wstring blankText;
    // Without a value GetDateFormatW gets a null picture and falls back to the user's locale
    // format.
    std::optional<std::wstring> picture;
    // Without a value an unchecked field still shows its date, in grey.
    std::optional<std::wstring> uncheckedText;

    // Windows go before the font, since the edit box draws with it. The calendar is tested with
    // IsWindow because, as a window of its own, it may already be gone.
    ~DatePicker()
    {
        if (edit) DestroyWindow(edit);
        if (calendar && IsWindow(calendar)) DestroyWindow(calendar);
        if (font) DeleteObject(font);
        if (arrow) ImageList_Destroy(arrow);
    }
    bool Flat() const { return (style & 0xF) == 2; }
    bool ReadOnly() const { return (style & HBDPS_READONLY) != 0; }
    bool Blank() const { return (style & HBDPS_ALLOWBLANK) && blank; }
};

DatePicker* From(HWND window)
{
    // Offset 0 of the extra bytes, which the class must reserve. It reads null before OnCreate has
    // stored the state and after WM_DESTROY has cleared it, so callers test for null.
    return reinterpret_cast<DatePicker*>(GetWindowLongPtrW(window, 0));
}

// Fills a notification with the current state. Since accepted starts at 0 for all codes but
// HBDPN_CHANGED, a parent that leaves the record untouched has refused a typed text or a blank
// request.
HBDPNOTIFY Record(const DatePicker& f, int code)
{
    HBDPNOTIFY n{};
    n.hdr.hwndFrom = f.window;
    n.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(f.window));
    n.hdr.code = static_cast<UINT>(code);
    n.year = f.date.wYear;
    n.month = f.date.wMonth;
    n.day = f.date.wDay;
    n.accepted = code == HBDPN_CHANGED ? 1 : 0;
    n.unchecked = (f.style & HBDPS_CHECKBOX) && f.unchecked ? 1 : 0;
    n.blank = f.Blank() ? 1 : 0;
    return n;
}

void Send(const DatePicker& f, HBDPNOTIFY& n)
{
    // SendMessageW returns after the parent has handled the record, so a record on the stack is
    // enough and the parent's answers can be read from it afterwards.
    SendMessageW(GetParent(f.window), WM_NOTIFY, n.hdr.idFrom, reinterpret_cast<LPARAM>(&n));
}

void Notify(const DatePicker& f, int code)
{
    HBDPNOTIFY n = Record(f, code);
    Send(f, n);
}

// With two or more format flags set, none of them wins: FormatDate then ignores them and uses the
// locale's default format.
bool SeveralFormats(DWORD style)
{
    int count = 0;
    for (DWORD flag : {HBDPS_SHORTDATE, HBDPS_LONGDATE, HBDPS_PICTURE, HBDPS_PARENTPICTURE})
        if (style & flag) ++count;
    return count >= 2;
}

// Asks in two steps: the first record has no text and the parent answers with a length, the second
// carries a buffer of that length to fill. The length includes the terminator, so "dd.MM.yyyy"
// needs 11. Lengths outside 1..4096 leave the field without a picture.
void AskParentForPicture(DatePicker& f)
{
    f.picture.reset();
    HBDPNOTIFY n = Record(f, HBDPN_FORMAT);
    Send(f, n);
    if (n.length < 1 || n.length > 4096) return;
    std::wstring buffer(static_cast<size_t>(n.length), L'\0');
    HBDPNOTIFY again = Record(f, HBDPN_FORMAT);
    again.text = buffer.data();
    again.length = n.length;
    Send(f, again);
    // The last place is forced to be the terminator, so the c_str() copy below ends inside the
    // buffer even when the parent fills it completely.
    buffer.back() = L'\0';
    f.picture = std::wstring(buffer.c_str());
}

// The date in the field's format; empty when formatting fails.
std::wstring FormatDate(DatePicker& f)
{
    DWORD flags = 0;
    const wchar_t* picture = nullptr;
    // At most one format flag is set inside this branch, so flags stays 0 whenever a picture is
    // used; GetDateFormatW fails when given both.
    if (!SeveralFormats(f.style)) {
        if (f.style & HBDPS_SHORTDATE) flags = DATE_SHORTDATE;
        else if (f.style & HBDPS_LONGDATE) flags = DATE_LONGDATE;
        else if (f.style & HBDPS_PARENTPICTURE) AskParentForPicture(f);
        if (f.style & (HBDPS_PICTURE | HBDPS_PARENTPICTURE)) picture = f.picture ? f.picture->c_str() : nullptr;
    }
    wchar_t buffer[256] = {};
    // Returns 0 on failure, which includes a result that does not fit the 256 characters with its
    // terminator; the caller then gets an empty text.
    const int n = GetDateFormatW(LOCALE_USER_DEFAULT, flags, &f.date, picture, buffer, 256);
    return n > 0 ? std::wstring(buffer) : std::wstring();
}

// The field's own text: the blank text, the unchecked text or the formatted date.
std::wstring FieldText(DatePicker& f)
{
    // Blank is tested first, so a field that is both blank and unchecked shows the blank text.
    if (f.Blank()) return f.blankText;
    if (f.unchecked && f.uncheckedText) return *f.uncheckedText;
    return FormatDate(f);
}

void RepaintText(const DatePicker& f)
{
    InvalidateRect(f.window, &f.text, TRUE);
}

// Centres by moving the top of the formatting rectangle: in a box 20 high, text 16 high starts at
// 2. EM_SETRECT affects multiline edit boxes only, which is why CreateEdit asks for ES_MULTILINE.
void CentreEditText(DatePicker& f)
{
    if (!f.edit) return;
    RECT box{};
    GetClientRect(f.edit, &box);
    HDC dc = GetDC(f.edit);
    // GetTextMetricsW measures the font selected in the DC, so the field's font has to be selected
    // first.
    HGDIOBJ old = SelectObject(dc, f.font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(f.edit, dc);
    RECT format = box;
    format.left += 2;
    if (tm.tmHeight < box.bottom) format.top = (box.bottom - tm.tmHeight) / 2;
    SendMessageW(f.edit, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&format));
}

// Splits the client area into edge, check box, text and button. With 2-pixel edges, a client of
// 120 x 24 gives inner 2..118, a button 21 wide at 97..118 and text at 2..97. A check box then
// takes 4..19 in both directions, and the text starts at 21.
void Layout(DatePicker& f)
{
    RECT client{};
    GetClientRect(f.window, &client);
    const RECT oldText = f.text;
    f.inner = client;
    const int edgeX = GetSystemMetrics(SM_CXEDGE), edgeY = GetSystemMetrics(SM_CYEDGE);
    if (!f.Flat()) InflateRect(&f.inner, -edgeX, -edgeY);
    const int buttonWidth = 17 + 2 * edgeX;
    // The maximum keeps the button inside a field narrower than the button itself.
    f.button = {std::max(f.inner.left, f.inner.right - buttonWidth), f.inner.top, f.inner.right, f.inner.bottom};
    f.text = {f.inner.left, f.inner.top, f.button.left, f.inner.bottom};
    if (f.style & HBDPS_CHECKBOX) {
        const int top = f.inner.top + (f.inner.bottom - f.inner.top - 15) / 2;
        f.checkBox = {f.inner.left + 2, top, f.inner.left + 17, top + 15};
        f.text.left = f.inner.left + 19;
    } else {
        f.checkBox = RECT{};
    }
    // The box is moved only when the text area really changed. Its formatting rectangle depends on
    // its size, so the text is centred again after the move.
    if (f.edit && !EqualRect(&oldText, &f.text)) {
        MoveWindow(f.edit, f.text.left, f.text.top, f.text.right - f.text.left, f.text.bottom - f.text.top, TRUE);
        CentreEditText(f);
    }
}

// While blank or unchecked, the box is hidden so that the text Paint draws underneath becomes
// visible.
void ShowEdit(DatePicker& f)
{
    if (f.edit) ShowWindow(f.edit, f.Blank() || f.unchecked ? SW_HIDE : SW_SHOW);
}

// Puts the field's text into the box, selected. Clearing the modify flag makes a later Commit or
// Revert treat the box as untouched.
void RefillEdit(DatePicker& f)
{
    if (!f.edit) return;
    SetWindowTextW(f.edit, FieldText(f).c_str());
    SendMessageW(f.edit, EM_SETSEL, 0, -1);
    SendMessageW(f.edit, EM_SETMODIFY, FALSE, 0);
}

// Stores a date, ends the blank state and marks the field modified, even if the date is the same.
// It neither notifies the parent nor changes the check state; callers do that where needed.
void SetDate(DatePicker& f, const SYSTEMTIME& date)
{
    // Has to run before blank is cleared, because Blank() tells whether the box was hidden for
    // that reason.
    if (f.Blank() && f.edit) ShowWindow(f.edit, SW_SHOW);
    f.blank = false;
    if (date.wYear != f.date.wYear || date.wMonth != f.date.wMonth || date.wDay != f.date.wDay) f.date = date;
    f.modified = true;
    if (f.edit) RefillEdit(f);
    else RepaintText(f);
}

// Flips the check state without notifying the parent; callers that act for the user send
// HBDPN_CHANGED themselves.
void ToggleCheck(DatePicker& f)
{
    f.unchecked = !f.unchecked;
    f.modified = true;
    InvalidateRect(f.window, &f.checkBox, TRUE);
    RepaintText(f);
    ShowEdit(f);
}

void SetBlank(DatePicker& f, bool blank)
{
    if (f.blank == blank) return;
    f.blank = blank;
    ShowEdit(f);
    RepaintText(f);
}

// Hands typed text to the field's own WM_NOTIFY handler, which runs OnTypedText before this
// returns. Messages that report the date, check or blank state call it first so that they see
// pending input. Without user changes in the box it does nothing.
void Commit(DatePicker& f)
{
    if (!f.edit || !SendMessageW(f.edit, EM_GETMODIFY, 0, 0)) return;
    const int length = GetWindowTextLengthW(f.edit);
    // One extra place for the terminator that GetWindowTextW writes within its count of length +
    // 1.
    std::wstring typed(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(f.edit, typed.data(), length + 1);
    EditCommit commit{};
    commit.hdr.hwndFrom = f.edit;
    commit.hdr.idFrom = kEditId;
    commit.hdr.code = kEditCommit;
    commit.text = typed.c_str();
    SendMessageW(f.window, WM_NOTIFY, kEditId, reinterpret_cast<LPARAM>(&commit));
}

void Revert(DatePicker& f)
{
    if (f.edit && SendMessageW(f.edit, EM_GETMODIFY, 0, 0)) RefillEdit(f);
}

// Lets the parent interpret the typed text. A refusal or an invalid date beeps and restores the
// old text; otherwise the answer is applied with unchecked taking precedence over blank and blank
// over the date. HBDPN_CHANGED follows even if the answer equals the present state.
void OnTypedText(DatePicker& f, const wchar_t* typed)
{
    HBDPNOTIFY n = Record(f, HBDPN_USERSTRING);
    // Record filled these with the present state. They are cleared so that a 1 found afterwards is
    // the parent's answer.
    n.unchecked = 0;
    n.blank = 0;
    std::wstring copy = typed ? typed : L"";
    n.text = copy.data();
    Send(f, n);
    if (!n.accepted) {
        MessageBeep(MB_ICONEXCLAMATION);
        RefillEdit(f);
        return;
    }
    if (n.unchecked == 1) {
        if (!f.unchecked) ToggleCheck(f);
    } else if (n.blank == 1) {
        if (!f.blank) {
            f.blank = true;
            RepaintText(f);
            if (f.edit) ShowWindow(f.edit, SW_HIDE);
        }
    } else {
        // The parent's answer is checked against the calendar: 29 February 2023 is refused because
        // that month has 28 days.
        if (!IsValidDate(n.year, n.month, n.day)) {
            MessageBeep(MB_ICONEXCLAMATION);
            RefillEdit(f);
            return;
        }
        SYSTEMTIME date{};
        date.wYear = static_cast<WORD>(n.year);
        date.wMonth = static_cast<WORD>(n.month);
        date.wDay = static_cast<WORD>(n.day);
        SetDate(f, date);
    }
    Notify(f, HBDPN_CHANGED);
}

// Creates the calendar on first use, and again if its window has been destroyed. The result can be
// null. It starts hidden, and its 100 x 100 size is provisional, as DropDown asks the calendar for
// its real size.
HWND Calendar(DatePicker& f)
{
    if (f.calendar && IsWindow(f.calendar)) return f.calendar;
    HBSMCREATE params{};
    params.style = 0x135424 | ((f.style & HBDPS_ALLOWBLANK) ? DWORD{HBSMS_LINKROW} : DWORD{0});
    // Makes the calendar send its notifications to this field, where WM_NOTIFY turns them into
    // date changes or blank requests.
    params.notify = f.window;
    f.calendar = CreateWindowExW(WS_EX_TOOLWINDOW, kSmallMonthClass, L"", WS_POPUP, 0, 0, 100, 100, f.window, nullptr,
                                 ModuleInstance(), &params);
    return f.calendar;
}

// Opens the calendar with its right edge at the left of the button and its top at the button's
// bottom, moved or flipped to fit the screen, and gives it the focus.
void DropDown(DatePicker& f)
{
    HWND calendar = Calendar(f);
    if (!calendar) return;
    if (f.unchecked) ToggleCheck(f);
    const DWORD monthStyle = static_cast<DWORD>(SendMessageW(calendar, HBSMM_GETSTYLE, 0, 0));
    if (!(monthStyle & HBSMS_DROPDOWN)) SendMessageW(calendar, HBSMM_SETSTYLE, 0, monthStyle | HBSMS_DROPDOWN);
    SendMessageW(calendar, HBSMM_SETDATE, 0, reinterpret_cast<LPARAM>(&f.date));
    int size[2] = {};
    SendMessageW(calendar, HBSMM_GETSIZE, 0, reinterpret_cast<LPARAM>(size));
    RECT button = f.button;
    // Converts to screen coordinates; the count 2 makes it treat the RECT as its two corner
    // points.
    MapWindowPoints(f.window, nullptr, reinterpret_cast<POINT*>(&button), 2);
    const int screenWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // A button at 500 and a calendar 180 wide give 320. A button at 100 gives -80, which becomes
    // 0, and the slide then runs to the right instead.
    int x = button.left - size[0];
    DWORD slide = AW_HOR_NEGATIVE;
    if (x < 0) {
        x = 0;
        slide = AW_HOR_POSITIVE;
    }
    if (x + size[0] > screenWidth) x = screenWidth - size[0];
    int y = button.bottom;
    slide |= AW_VER_POSITIVE;
    // On a screen 600 high, a button at 540..560 and a calendar 160 high would end at 720, so it
    // opens above the button at 380 and slides upwards.
    if (y + size[1] > screenHeight) {
        y = button.top - size[1];
        slide = (slide & ~AW_VER_POSITIVE) | AW_VER_NEGATIVE;
    }
    SetWindowPos(calendar, nullptr, x, y, size[0], size[1], SWP_NOZORDER | SWP_NOACTIVATE);
    // AnimateWindow shows the window itself, so ShowWindow is needed only without the animate
    // style or when the animation fails.
    if (!(f.style & HBDPS_ANIMATE) || !AnimateWindow(calendar, 200, AW_SLIDE | slide)) ShowWindow(calendar, SW_SHOW);
    SetFocus(calendar);
}

// Subclass procedure of the edit box. It commits or reverts typed text at the right moments and
// passes the field's own keys to the field; the remaining messages go to the EDIT procedure.
LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND window = GetParent(edit);
    DatePicker* f = From(window);
    // Without state or saved procedure, as during the field's teardown, there is nothing to commit
    // to.
    if (!f || !f->editProc) return DefWindowProcW(edit, message, wParam, lParam);
    switch (message) {
    case WM_KILLFOCUS: Commit(*f); break;
    case WM_GETDLGCODE: {
        LRESULT code = CallWindowProcW(f->editProc, edit, message, wParam, lParam);
        const MSG* msg = reinterpret_cast<const MSG*>(lParam);
        // A multiline edit box claims all keys. Dropping that claim for Tab lets the dialog move
        // the focus to the next control.
        if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) code &= ~DLGC_WANTALLKEYS;
        return code;
    }
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) {
            Revert(*f);
            return 0;
        }
        // Typed text is discarded before the field receives the key, so the calendar opens on the
        // stored date.
        if (wParam == VK_DOWN) {
            Revert(*f);
            SendMessageW(window, WM_KEYDOWN, wParam, lParam);
            return 0;
        }
        break;
    case WM_CHAR:
        // The typed text is committed first so that the field steps from the date just typed.
        // These two characters therefore never reach the box as text.
        if (wParam == L'+' || wParam == L'-') {
            Commit(*f);
            SendMessageW(window, WM_CHAR, wParam, lParam);
            return 0;
        }
        break;
    default: break;
    }
    return CallWindowProcW(f->editProc, edit, message, wParam, lParam);
}

void CreateEdit(DatePicker& f)
{
    const DWORD style = WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL | ES_MULTILINE |
                        (f.Blank() || f.unchecked ? 0 : WS_VISIBLE) | (IsWindowEnabled(f.window) ? 0 : WS_DISABLED) |
                        (f.ReadOnly() ? ES_READONLY : 0);
    f.edit = CreateWindowExW(WS_EX_NOPARENTNOTIFY, L"EDIT", L"", style, f.text.left, f.text.top,
                             f.text.right - f.text.left, f.text.bottom - f.text.top, f.window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), ModuleInstance(), nullptr);
    if (!f.edit) return;
    // Font and text are set while the EDIT procedure is still in place. EditProc takes over last
    // and relies on editProc being stored.
    SendMessageW(f.edit, WM_SETFONT, reinterpret_cast<WPARAM>(f.font), FALSE);
    SetWindowTextW(f.edit, FieldText(f).c_str());
    f.editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(f.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));
    CentreEditText(f);
}

// Applies a new style and brings check state, blank state, calendar and edit box into line with
// it. A style without a look becomes a push button, and one without a format becomes the short
// date.
void SetStyle(DatePicker& f, DWORD style)
{
    if ((style & 0xF) == 0) style |= HBDPS_PUSHBUTTON;
    if (!(style & (HBDPS_SHORTDATE | HBDPS_LONGDATE | HBDPS_PICTURE | HBDPS_PARENTPICTURE))) style |= HBDPS_SHORTDATE;
    // XOR leaves exactly the bits that differ: 0110 and 0011 give 0101.
    const DWORD changed = style ^ f.style;
    // Without its check box the user could no longer check the field, so it becomes checked.
    if ((changed & HBDPS_CHECKBOX) && (f.style & HBDPS_CHECKBOX)) f.unchecked = false;
    if (changed & HBDPS_ALLOWBLANK) {
        if (f.style & HBDPS_ALLOWBLANK) f.blank = false;
        // An existing calendar must be told about its link row; one created later gets it from
        // Calendar().
        if (f.calendar && IsWindow(f.calendar)) {
            DWORD monthStyle = static_cast<DWORD>(SendMessageW(f.calendar, HBSMM_GETSTYLE, 0, 0));
            monthStyle = (style & HBDPS_ALLOWBLANK) ? monthStyle | HBSMS_LINKROW : monthStyle & ~HBSMS_LINKROW;
            SendMessageW(f.calendar, HBSMM_SETSTYLE, 0, monthStyle);
        }
    }
    const DWORD before = f.style;
    // Stored before the steps below, because Layout, CreateEdit, Blank() and ReadOnly() read it.
    f.style = style;
    if (changed & HBDPS_EDITABLE) {
        if (!(style & HBDPS_EDITABLE)) {
            // The members are cleared after the window is gone, so EditProc can still forward the
            // closing messages.
            if (f.edit) DestroyWindow(f.edit);
            f.edit = nullptr;
            f.editProc = nullptr;
        } else {
            // The new box takes its position from the text rectangle, which must be current for
            // the new style.
            Layout(f);
            CreateEdit(f);
        }
    } else if ((style & HBDPS_EDITABLE) && (changed & HBDPS_READONLY) && f.edit) {
        SendMessageW(f.edit, EM_SETREADONLY, (style & HBDPS_READONLY) ? TRUE : FALSE, 0);
    } else if ((style & HBDPS_EDITABLE) && (changed & HBDPS_ALLOWBLANK) && f.edit) {
        ShowEdit(f);
    }
    (void)before;
    Layout(f);
    InvalidateRect(f.window, nullptr, TRUE);
}

// The system message font at 10 points; the caller owns the handle. A negative height means
// character height: at 96 dpi, 10 * 96 / 72 gives -13.
HFONT MakeFont()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    LOGFONTW lf{};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) lf = metrics.lfMessageFont;
    HDC screen = GetDC(nullptr);
    lf.lfHeight = -(10 * GetDeviceCaps(screen, LOGPIXELSY) / 72);
    ReleaseDC(nullptr, screen);
    lf.lfWidth = 0;
    lf.lfQuality = ANTIALIASED_QUALITY;
    return CreateFontIndirectW(&lf);
}

void Paint(DatePicker& f, HDC dc, const RECT& update)
{
    RECT client{};
    GetClientRect(f.window, &client);
    RECT inside;
    // The edge is drawn only when the update reaches outside the inner area, so repainting just
    // the text or button leaves it alone.
    if (!f.Flat() && !(update.left >= f.inner.left && update.top >= f.inner.top && update.right <= f.inner.right &&
                       update.bottom <= f.inner.bottom))
        DrawEdge(dc, &client, EDGE_SUNKEN, BF_RECT);
    if (IntersectRect(&inside, &update, &f.button)) {
        if ((f.style & 0xF) == 1) {
            RECT b = f.button;
            DrawFrameControl(dc, &b, DFC_BUTTON, DFCS_BUTTONPUSH | (f.pressed ? DFCS_PUSHED | DFCS_FLAT : 0));
            if (f.arrow)
                ImageList_Draw(f.arrow, 0, dc, f.button.left + 2,
                               f.button.top + (f.button.bottom - f.button.top - 11) / 2, ILD_TRANSPARENT);
        } else if ((f.style & 0xF) == 2) {
            SetBkColor(dc, f.background);
            // An opaque ExtTextOutW without characters fills the rectangle with the background
            // colour; the text area and WM_ERASEBKGND use the same method.
            ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &f.button, nullptr, 0, nullptr);
            const int left = (f.button.left + f.button.right - 10) / 2;
            const int top = (f.button.top + f.button.bottom - 10) / 2;
            // Draws a triangle pointing down from five lines, 10, 8, 6, 4 and 2 pixels wide, each
            // starting one pixel further in.
            for (int i = 0; i < 5; ++i) {
                MoveToEx(dc, left + i, top + i, nullptr);
                LineTo(dc, left + i + 10 - 2 * i, top + i);
            }
        }
    }
    if ((f.style & HBDPS_CHECKBOX) && IntersectRect(&inside, &update, &f.checkBox)) {
        RECT box = f.checkBox;
        DrawFrameControl(dc, &box, DFC_BUTTON,
                         DFCS_BUTTONCHECK | (f.unchecked ? 0 : DFCS_CHECKED) | (IsWindowEnabled(f.window) ? 0 : DFCS_INACTIVE));
    }
    if (IntersectRect(&inside, &update, &f.text)) {
        const bool enabled = IsWindowEnabled(f.window) != FALSE;
        COLORREF back = f.Flat() ? f.background : GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE);
        COLORREF fore = f.Flat() ? f.textColour : GetSysColor(COLOR_WINDOWTEXT);
        // Grey takes precedence over the focus highlight, so an unchecked field with the focus is
        // not highlighted.
        if (f.unchecked || !enabled) {
            fore = GetSysColor(COLOR_GRAYTEXT);
        } else if (f.focused) {
            back = GetSysColor(COLOR_HIGHLIGHT);
            fore = GetSysColor(COLOR_HIGHLIGHTTEXT);
        }
        SetBkColor(dc, back);
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &f.text, nullptr, 0, nullptr);
        // With HBDPS_PARENTPICTURE this sends HBDPN_FORMAT to the parent, so the parent must be
        // ready to answer in the middle of painting.
        const std::wstring text = FieldText(f);
        HGDIOBJ old = SelectObject(dc, f.font);
        SetTextColor(dc, fore);
        SetBkMode(dc, TRANSPARENT);
        RECT r = f.text;
        r.left += 2;
        // DT_NOPREFIX keeps an ampersand in the text as a character; DT_VCENTER works only
        // together with DT_SINGLELINE.
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        SelectObject(dc, old);
    }
}

LRESULT OnCreate(HWND window)
{
    auto f = std::make_unique<DatePicker>();
    f->window = window;
    GetLocalTime(&f->date);
    f->font = MakeFont();
    f->arrow = ImageList_Create(13, 11, ILC_COLOR4 | ILC_MASK, 1, 1);
    if (HMODULE language = LanguageModule()) {
        if (HBITMAP picture = static_cast<HBITMAP>(LoadImageW(language, MAKEINTRESOURCEW(kBmpDropArrow), IMAGE_BITMAP, 0, 0, 0))) {
            // Pure green in the bitmap becomes transparent. The image list keeps its own copy, so
            // the bitmap can be deleted.
            ImageList_AddMasked(f->arrow, picture, RGB(0, 255, 0));
            DeleteObject(picture);
        }
    }
    f->blankText = LanguageString(kStrBlankField).substr(0, 64);
    Layout(*f);
    // Ownership passes to the window once the state is complete; WM_DESTROY deletes it.
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(f.release()));
    return 0;
}

// Copies at most size - 1 characters and always terminates: 10 characters into a size of 5 give 4
// and the terminator. The caller's result is returned unchanged, even when the text was cut.
LRESULT CopyText(const std::wstring& text, WPARAM size, LPARAM buffer, LRESULT result)
{
    auto* out = reinterpret_cast<wchar_t*>(buffer);
    if (out && size > 0) {
        const size_t n = std::min<size_t>(text.size(), size - 1);
        std::copy_n(text.c_str(), n, out);
        out[n] = L'\0';
    }
    return result;
}

LRESULT OnGetText(DatePicker& f, WPARAM size, LPARAM buffer, bool lengthOnly)
{
    if (f.Blank()) {
        if (lengthOnly) return static_cast<LRESULT>(f.blankText.size()) + 1;
        return CopyText(f.blankText, size, buffer, static_cast<LRESULT>(std::min<size_t>(f.blankText.size(), size)));
    }
    if (f.unchecked && f.uncheckedText) {
        const LRESULT length = static_cast<LRESULT>(f.uncheckedText->size()) + 1;
        return lengthOnly ? length : CopyText(*f.uncheckedText, size, buffer, length);
    }
    const std::wstring text = FormatDate(f);
    // The count includes the terminator, so "10.05.2024" gives 11; an empty text, as after failed
    // formatting, gives 0.
    const LRESULT count = text.empty() ? 0 : static_cast<LRESULT>(text.size()) + 1;
    return lengthOnly ? count : CopyText(text, size, buffer, count);
}

}  // namespace

LRESULT CALLBACK DatePickerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) return OnCreate(window);
    DatePicker* state = From(window);
    // Messages that arrive before WM_CREATE, such as WM_NCCREATE, find no state yet.
    if (!state) return DefWindowProcW(window, message, wParam, lParam);
    DatePicker& f = *state;
    switch (message) {
    case HBDPM_GETDATE: {
        // May send HBDPN_USERSTRING and HBDPN_CHANGED to the parent before this query returns.
        Commit(f);
        // Bit 0 reports unchecked and bit 16 blank, so both together give 0x10001. The date is
        // filled in either way.
        if (auto* word = reinterpret_cast<DWORD*>(wParam))
            *word = ((f.style & HBDPS_CHECKBOX) && f.unchecked ? 1u : 0u) | (f.Blank() ? 0x10000u : 0u);
        auto* out = reinterpret_cast<SYSTEMTIME*>(lParam);
        if (!out) return 0;
        *out = SYSTEMTIME{};
        out->wYear = f.date.wYear;
        out->wMonth = f.date.wMonth;
        out->wDay = f.date.wDay;
        return 1;
    }
    // An invalid date is ignored. A valid one also checks the field, but no HBDPN_CHANGED is sent
    // for a change made by the program.
    case HBDPM_SETDATE: {
        const auto* in = reinterpret_cast<const SYSTEMTIME*>(lParam);
        if (!in || !IsValidDate(in->wYear, in->wMonth, in->wDay)) return 0;
        if (f.unchecked) ToggleCheck(f);
        SetDate(f, *in);
        return 0;
    }
    case HBDPM_ISUNCHECKED: Commit(f); return f.unchecked ? 1 : 0;
    case HBDPM_SETUNCHECKED:
        if (!(f.style & HBDPS_CHECKBOX)) return 0;
        if ((lParam != 0) != f.unchecked) ToggleCheck(f);
        return 1;
    case HBDPM_ISBLANK: Commit(f); return f.Blank() ? 1 : 0;
    case HBDPM_SETBLANK: SetBlank(f, lParam != 0); return 1;
    case HBDPM_GETSTYLE: return f.style;
    case HBDPM_SETSTYLE: SetStyle(f, static_cast<DWORD>(lParam)); return 1;
    case HBDPM_GETMONTHSTYLE: {
        HWND calendar = Calendar(f);
        return calendar ? SendMessageW(calendar, HBSMM_GETSTYLE, 0, 0) : 0;
    }
    case HBDPM_SETMONTHSTYLE: {
        HWND calendar = Calendar(f);
        if (!calendar) return 0;
        // The drop-down flag, and the link row where blank is allowed, are added whatever the
        // caller passes, since the field depends on them.
        const DWORD monthStyle = static_cast<DWORD>(lParam) | HBSMS_DROPDOWN | ((f.style & HBDPS_ALLOWBLANK) ? DWORD{HBSMS_LINKROW} : DWORD{0});
        return SendMessageW(calendar, HBSMM_SETSTYLE, 0, monthStyle);
    }
    case HBDPM_GETMODIFIED:
        // Text typed but not yet committed counts as modified too; it is only looked at here, not
        // committed.
        if (!f.modified && f.edit && IsWindowVisible(f.edit)) return SendMessageW(f.edit, EM_GETMODIFY, 0, 0) ? 1 : 0;
        return f.modified ? 1 : 0;
    case HBDPM_SETMODIFIED: f.modified = lParam != 0; return 1;
    case HBDPM_GETMONTHWND: return reinterpret_cast<LRESULT>(Calendar(f));
    case HBDPM_GETBKCOLOR: return f.background;
    case HBDPM_SETBKCOLOR:
        f.background = static_cast<COLORREF>(lParam);
        if (f.Flat()) InvalidateRect(window, nullptr, TRUE);
        return 1;
    case HBDPM_GETTEXTCOLOR: return f.textColour;
    case HBDPM_SETTEXTCOLOR:
        f.textColour = static_cast<COLORREF>(lParam);
        if (f.Flat()) InvalidateRect(window, nullptr, TRUE);
        return 1;
    case HBDPM_GETFORMAT: {
        auto* out = reinterpret_cast<wchar_t*>(lParam);
        if (wParam == 0 || !out || !f.picture) return 0;
        const size_t withTerminator = f.picture->size() + 1;
        const size_t count = std::min<size_t>(wParam, withTerminator);
        std::copy_n(f.picture->c_str(), count, out);  // c_str() holds the terminator
        return static_cast<LRESULT>(count);
    }
    case HBDPM_SETFORMAT:
        if (lParam) f.picture = std::wstring(reinterpret_cast<const wchar_t*>(lParam));
        else f.picture.reset();
        if (f.style & HBDPS_PICTURE) RepaintText(f);
        return 1;
    case HBDPM_SETUNCHECKEDTEXT:
        if (lParam) f.uncheckedText = std::wstring(reinterpret_cast<const wchar_t*>(lParam));
        else f.uncheckedText.reset();
        return 1;
    case WM_DESTROY:
        // Cleared before the delete, so that messages sent while the destructor destroys the edit
        // box find no state.
        SetWindowLongPtrW(window, 0, 0);
        delete state;
        return 0;
    case WM_SIZE: Layout(f); return 0;
    case WM_SETFOCUS:
        if (!f.focused) {
            f.focused = true;
            // A visible edit box takes the focus instead; its EN_SETFOCUS then brings the
            // notification through WM_COMMAND.
            if (f.edit && IsWindowVisible(f.edit)) {
                SetFocus(f.edit);
            } else {
                RepaintText(f);
                Notify(f, HBDPN_SETFOCUS);
            }
        }
        return 0;
    case WM_KILLFOCUS:
        if (f.focused) {
            f.focused = false;
            RepaintText(f);
            Notify(f, HBDPN_KILLFOCUS);
        }
        return 0;
    case WM_ENABLE:
        InvalidateRect(window, nullptr, TRUE);
        if (f.edit) EnableWindow(f.edit, wParam ? TRUE : FALSE);
        return 0;
    case WM_GETTEXT: return OnGetText(f, wParam, lParam, false);
    case WM_GETTEXTLENGTH: return OnGetText(f, 0, 0, true);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        Paint(f, dc, ps.rcPaint);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        const bool enabled = IsWindowEnabled(window) != FALSE;
        COLORREF colour = f.Flat() ? f.background
                          : (!enabled || ((f.style & HBDPS_EDITABLE) && f.ReadOnly())) ? GetSysColor(COLOR_BTNFACE)
                                                                                     : GetSysColor(COLOR_WINDOW);
        const int saved = SaveDC(dc);
        // Check box, text and button are filled by Paint. Leaving them out here avoids flicker,
        // and only the gaps in the inner area are erased.
        ExcludeClipRect(dc, f.checkBox.left, f.checkBox.top, f.checkBox.right, f.checkBox.bottom);
        ExcludeClipRect(dc, f.text.left, f.text.top, f.text.right, f.text.bottom);
        ExcludeClipRect(dc, f.button.left, f.button.top, f.button.right, f.button.bottom);
        SetBkColor(dc, colour);
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &f.inner, nullptr, 0, nullptr);
        // Undoes the exclusions; otherwise Paint, which draws on the same DC during WM_PAINT,
        // would be clipped out of those areas.
        RestoreDC(dc, saved);
        return 1;
    }
    case WM_SETFONT: {
        HFONT given = reinterpret_cast<HFONT>(wParam);
        if (!given) return 0;
        LOGFONTW lf{};
        if (!GetObjectW(given, sizeof(lf), &lf)) return 0;
        // The field keeps its own copy, so the caller remains owner of the font it passed. The old
        // font is deleted only once the copy exists.
        if (HFONT copy = CreateFontIndirectW(&lf)) {
            if (f.font) DeleteObject(f.font);
            f.font = copy;
        }
        if (f.edit) SendMessageW(f.edit, WM_SETFONT, reinterpret_cast<WPARAM>(f.font), lParam);
        if (lParam) RepaintText(f);
        return 0;
    }
    case WM_GETFONT: return reinterpret_cast<LRESULT>(f.font);
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (!hdr) return 0;
        if (f.edit && hdr->hwndFrom == f.edit && hdr->code == kEditCommit) {
            OnTypedText(f, reinterpret_cast<const EditCommit*>(lParam)->text);
        } else if (hdr->hwndFrom == f.calendar) {
            const auto* n = reinterpret_cast<const HBSMNOTIFY*>(lParam);
            if (static_cast<int>(hdr->code) == HBSMN_SELECT) {
                SYSTEMTIME date = f.date;
                date.wYear = static_cast<WORD>(n->year);
                date.wMonth = static_cast<WORD>(n->month);
                date.wDay = static_cast<WORD>(n->day);
                SetDate(f, date);
                Notify(f, HBDPN_CHANGED);
            } else if (static_cast<int>(hdr->code) == HBSMN_LINKCLICK) {
                // Clicking the link only asks: the parent must set accepted and change blank,
                // which starts at the present state, for anything to happen.
                HBDPNOTIFY request = Record(f, HBDPN_BLANKREQUEST);
                Send(f, request);
                if (request.accepted && (request.blank != 0) != f.blank) SetBlank(f, request.blank != 0);
            }
        }
        return 0;
    }
    // Inside a dialog the arrow keys and characters would otherwise serve navigation and mnemonics
    // and not reach the handlers below.
    case WM_GETDLGCODE: return DefWindowProcW(window, message, wParam, lParam) | DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
        if (wParam == VK_DOWN && !f.ReadOnly()) DropDown(f);
        return 0;
    case WM_CHAR:
        if ((wParam == L'+' || wParam == L'-') && !f.ReadOnly()) {
            // AddToDate carries over month and year ends: + on 31 December 2023 gives 1 January
            // 2024, and - on 1 March 2024 gives 29 February.
            const CalDate d = AddToDate({f.date.wYear, f.date.wMonth, f.date.wDay}, AddKind::Days, wParam == L'+' ? 1 : -1);
            SYSTEMTIME date = f.date;
            date.wYear = static_cast<WORD>(d.year);
            date.wMonth = static_cast<WORD>(d.month);
            date.wDay = static_cast<WORD>(d.day);
            SetDate(f, date);
            Notify(f, HBDPN_CHANGED);
        }
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kEditId && HIWORD(wParam) == EN_SETFOCUS) Notify(f, HBDPN_SETFOCUS);
        return 0;
    case WM_LBUTTONDOWN: {
        // Taking the focus from the edit box commits its text before the click is handled.
        SetFocus(window);
        const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (PtInRect(&f.button, p)) {
            if (f.ReadOnly()) return 0;
            f.pressed = true;
            InvalidateRect(window, &f.button, FALSE);
            UpdateWindow(window);
            SetCapture(window);
            // A blank field with HBDPS_BUTTONBLANK does not open the calendar; its request to the
            // parent waits for the button's release.
            if (!(f.Blank() && (f.style & HBDPS_BUTTONBLANK))) DropDown(f);
        } else if ((f.style & HBDPS_CHECKBOX) && PtInRect(&f.checkBox, p) && !f.ReadOnly()) {
            ToggleCheck(f);
            Notify(f, HBDPN_CHANGED);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        if (!f.pressed) return 0;
        f.pressed = false;
        InvalidateRect(window, &f.button, FALSE);
        UpdateWindow(window);
        ReleaseCapture();
        // The mouse is captured, so the release can lie left of or above the field. The cast to
        // short keeps such positions negative: 0xFFFB becomes -5, not 65531.
        const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (PtInRect(&f.button, p) && !f.ReadOnly() && f.Blank() && (f.style & HBDPS_BUTTONBLANK)) {
            HBDPNOTIFY request = Record(f, HBDPN_BLANKREQUEST);
            Send(f, request);
            if (request.accepted && (request.blank != 0) != f.blank) SetBlank(f, request.blank != 0);
        }
        return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace qpcd
