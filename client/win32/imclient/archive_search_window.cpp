// The archive search window: its creation, layout, splitter, toolbar, menu state, commands and end.
#include "client/win32/imclient/archive_search_window.h"

#include <commctrl.h>

#include <iterator>

#include "client/win32/imclient/about_dialog.h"
#include "client/win32/imclient/archive_criteria_dialog.h"
#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/list_view_rows.h"
#include "client/win32/imclient/message_hooks.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Serves both as the margin around the children and as the thickness of the splitter.
constexpr int kGap = 4;
// The height LayOut gives the list, at creation and again at each WM_SIZE; between these MoveSplit
// changes it.
constexpr int kListHeight = 250;
// MoveSplit refuses a move that would make the list lower than this.
constexpr int kMinListHeight = 50;
constexpr int kToolbarImages = 14;
constexpr UINT kStatusBarId = 0xE801;

// The commands the searching state disables and the idle state enables again.
constexpr UINT kIdleCommands[] = {ID_ARCHIVE_SAVE_SESSION, ID_ARCHIVE_SAVE_LIST, ID_ARCHIVE_PRINT_SESSION,
                                  ID_ARCHIVE_PRINT_LIST,   ID_ARCHIVE_NEW_SEARCH, ID_ARCHIVE_NEXT,
                                  ID_ARCHIVE_PREVIOUS};

TBBUTTON Button(int image, UINT command, BYTE style)
{
    TBBUTTON b{};
    b.iBitmap = image;
    b.idCommand = static_cast<int>(command);
    b.fsState = TBSTATE_ENABLED;
    b.fsStyle = style;
    // -1 stands for no text; CreateToolbar replaces it for the labelled buttons.
    b.iString = -1;
    return b;
}

// The signed client or screen coordinates a mouse message carries.
POINT PointOf(LPARAM lParam)
{
    // The casts keep the sign. During a captured drag the pointer can leave the client area: 10
    // pixels above it, the high word is 0xFFF6, which would otherwise read as 65526 instead of
    // -10.
    return {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

// Gives a child's rectangle in the parent's client coordinates, the ones MoveWindow expects. Both
// corners are mapped in one call, so that in a mirrored window MapWindowPoints can keep left
// smaller than right.
RECT ChildRect(HWND parent, HWND child)
{
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace

CArchiveSearchWnd::CArchiveSearchWnd(IQPUser* archiveUser) : archiveUser_(archiveUser), view_(this, 1) {}

CArchiveSearchWnd::~CArchiveSearchWnd() = default;

// WM_INITDIALOG is handled inside this call, so the child windows exist when it returns. From then
// on the object's life follows the window and ends in OnFinalMessage.
HWND CArchiveSearchWnd::Open()
{
    return Create(State().languageLibrary, IDD_ARCHIVE_SEARCH, nullptr);
}

void CArchiveSearchWnd::OnFinalMessage(HWND)
{
    // The object must therefore come from `new`, and code that runs after a DestroyWindow of this
    // window must not touch a member.
    delete this;
}

LRESULT CArchiveSearchWnd::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    font_.ApplyDialogFont(hwnd_);
    positioned_ = false;
    // Keeps the window out of sight until OnNewSearch has accepted criteria; `positioned_` records
    // which of the two states holds.
    SetWindowPos(hwnd_, nullptr, -5000, -5000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (HICON icon = LoadIconW(State().languageLibrary, MAKEINTRESOURCEW(IDI_PRODUCT)))
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    menu_ = LoadMenuW(State().languageLibrary, MAKEINTRESOURCEW(IDM_ARCHIVE_SEARCH));
    if (menu_ != nullptr) SetMenu(hwnd_, menu_);

    list_ = Item(IDC_ARCHIVE_LIST);
    animation_ = Item(IDC_RESULTS_ANIMATION);
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    RECT listRect{};
    GetClientRect(list_, &listRect);
    const UINT headers[] = {IDS_ARCHIVE_START_COLUMN, IDS_PARTICIPANTS_CAPTION, IDS_ARCHIVE_SUMMARY_COLUMN};
    // The last column takes what the first two (100 + 175 = 275) leave, but at least 50: a list
    // 600 wide gives 325, one 300 wide gives 50 instead of 25.
    const int widths[] = {100, 175, std::max<int>(listRect.right - 275, 50)};
    for (int c = 0; c < 3; ++c) InsertListColumn(list_, c, LoadResString(headers[c]), widths[c]);

    constexpr DWORD kViewStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_READONLY |
                                 ES_NOHIDESEL | ES_MULTILINE | ES_AUTOVSCROLL;
    // The view and the splitter are created with no size; LayOut places them once all the children
    // exist.
    if (view_.Create(hwnd_, RECT{}, kViewStyle, 0, IDC_ARCHIVE_VIEW)) view_.ResetTextLimit();
    // A static control without SS_NOTIFY lets mouse messages through to its parent, which is why
    // the dialog itself handles the dragging.
    splitter_ = CreateWindowExW(0, L"static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd_,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_CONV_SPLITTER)),
                                GetModuleHandleW(nullptr), nullptr);
    CreateToolbar();
    CreateStatusBar();
    faceBrush_ = GetSysColorBrush(COLOR_BTNFACE);
    criteria_.keyword.clear();
    LayOut();
    // Posted so that the criteria dialog opens after the creation is finished; a Cancel there
    // destroys this window, which must not happen inside WM_INITDIALOG.
    PostMessageW(hwnd_, WM_COMMAND, ID_ARCHIVE_NEW_SEARCH, 0);
    InstallAcceleratorHook(hwnd_, IDA_ARCHIVE_SEARCH);
    return 1;
}

// Builds a rebar with one band that holds the toolbar. If either cannot be created its handle
// stays null, and the methods that use it test for that.
void CArchiveSearchWnd::CreateToolbar()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    RECT client{};
    GetClientRect(hwnd_, &client);
    rebar_ = CreateWindowExW(WS_EX_TOOLWINDOW, REBARCLASSNAMEW, L"",
                             WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | RBS_VARHEIGHT | CCS_NODIVIDER,
                             0, 0, client.right, 24, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_FORMAT_REBAR)), instance, nullptr);
    if (rebar_ == nullptr) return;
    // A mirrored rebar needs the image strip drawn for right-to-left reading.
    bool rightToLeft = false;
    if (HDC dc = GetDC(rebar_)) {
        rightToLeft = (GetLayout(dc) & LAYOUT_RTL) != 0;
        ReleaseDC(rebar_, dc);
    }
    const TBBUTTON buttons[] = {
        Button(5, ID_ARCHIVE_SAVE_SESSION, BTNS_BUTTON | BTNS_AUTOSIZE),
        Button(6, ID_ARCHIVE_SAVE_LIST, BTNS_BUTTON | BTNS_AUTOSIZE),
        Button(0, 0, BTNS_SEP),
        Button(7, ID_ARCHIVE_PRINT_SESSION, BTNS_BUTTON | BTNS_AUTOSIZE),
        Button(8, ID_ARCHIVE_PRINT_LIST, BTNS_BUTTON | BTNS_AUTOSIZE),
        Button(0, 0, BTNS_SEP),
        Button(12, ID_ARCHIVE_STOP, BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT),
        Button(9, ID_ARCHIVE_NEW_SEARCH, BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT),
        Button(0, 0, BTNS_SEP),
        Button(10, ID_ARCHIVE_PREVIOUS, BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT),
        Button(11, ID_ARCHIVE_NEXT, BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT),
    };
    // Created without buttons, because their labels have to be loaded first; TB_ADDBUTTONSW adds
    // them below.
    toolbar_ = CreateToolbarEx(rebar_,
                               WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_LIST | TBSTYLE_TOOLTIPS | CCS_NORESIZE |
                                   CCS_NODIVIDER | CCS_NOPARENTALIGN,
                               IDC_FORMAT_TOOLBAR, kToolbarImages, State().languageLibrary,
                               rightToLeft ? IDB_FORMAT_STRIP_RTL : IDB_FORMAT_STRIP, nullptr, 0, 0, 0, 16, 16,
                               sizeof(TBBUTTON));
    if (toolbar_ == nullptr) return;
    // With mixed buttons only those marked BTNS_SHOWTEXT show their text beside the image; the
    // others show the image alone.
    SendMessageW(toolbar_, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
    // The labelled buttons carry their command's string.
    std::vector<TBBUTTON> labelled(std::begin(buttons), std::end(buttons));
    std::vector<std::wstring> labels;
    // The buttons keep pointers into these strings. Room for all 11 entries is reserved although 4
    // have a label, since a reallocation while adding would move the strings and leave earlier
    // pointers dangling.
    labels.reserve(labelled.size());
    for (TBBUTTON& b : labelled) {
        if ((b.fsStyle & BTNS_SHOWTEXT) == 0) continue;
        labels.push_back(LoadResString(static_cast<UINT>(b.idCommand)));
        b.iString = reinterpret_cast<INT_PTR>(labels.back().c_str());
    }
    SendMessageW(toolbar_, TB_ADDBUTTONSW, labelled.size(), reinterpret_cast<LPARAM>(labelled.data()));
    SendMessageW(toolbar_, TB_AUTOSIZE, 0, 0);
    const LRESULT buttonSize = SendMessageW(toolbar_, TB_GETBUTTONSIZE, 0, 0);
    REBARBANDINFOW band{};
    band.cbSize = sizeof band;
    band.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_ID;
    band.fStyle = RBBS_CHILDEDGE | RBBS_NOVERT | RBBS_NOGRIPPER;
    band.hwndChild = toolbar_;
    // For a client width of 600 and buttons 23 wide this is 600 + 6 * 27 + 20 = 782, so the band's
    // minimum is always wider than the client area was at creation.
    band.cxMinChild = client.right + 6 * (LOWORD(buttonSize) + 4) + 20;
    band.cyMinChild = HIWORD(buttonSize);
    band.wID = ID_FORMAT_BAND;
    // Index -1 appends the band.
    SendMessageW(rebar_, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));
}

void CArchiveSearchWnd::CreateStatusBar()
{
    statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kStatusBarId)),
                                 GetModuleHandleW(nullptr), nullptr);
    // A single part whose right edge, -1, reaches to the end of the bar.
    int parts[] = {-1};
    SendMessageW(statusBar_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
}

// Stacks rebar, list, splitter and view from top to bottom and gives the view what is left. With a
// rebar 30 high and the status bar starting at 478, the list runs from 34 to 284, the splitter to
// 288, and the view gets 478 - 4 - 288 = 186.
void CArchiveSearchWnd::LayOut()
{
    RECT client{};
    GetClientRect(hwnd_, &client);
    // The status bar places itself at the parent's bottom edge on WM_SIZE, whatever the
    // parameters; this has to precede the reading of its rectangle below.
    if (statusBar_ != nullptr) SendMessageW(statusBar_, WM_SIZE, 0, 0);
    int top = 0;
    if (rebar_ != nullptr) {
        const RECT r = ChildRect(hwnd_, rebar_);
        top = r.bottom - r.top;
        MoveWindow(rebar_, 0, 0, client.right, top, TRUE);
    }
    int bottom = client.bottom;
    if (statusBar_ != nullptr) {
        const RECT s = ChildRect(hwnd_, statusBar_);
        bottom = s.top;
    }
    const int width = std::max<int>(client.right - 2 * kGap, 0);
    const int listTop = top + kGap;
    MoveWindow(list_, kGap, listTop, width, kListHeight, TRUE);
    MoveWindow(splitter_, kGap, listTop + kListHeight, width, kGap, TRUE);
    const int viewTop = listTop + kListHeight + kGap;
    // The height is held at 0 or more, for a window too low to leave room for the view.
    MoveWindow(view_.Handle(), kGap, viewTop, width, std::max(bottom - kGap - viewTop, 0), TRUE);
    CenterAnimation();
}

void CArchiveSearchWnd::CenterAnimation()
{
    if (animation_ == nullptr) return;
    const RECT list = ChildRect(hwnd_, list_);
    const RECT a = ChildRect(hwnd_, animation_);
    const int w = a.right - a.left, h = a.bottom - a.top;
    // The animation lies over the list as a sibling, so it is put on top as well as centred.
    SetWindowPos(animation_, HWND_TOP, list.left + (list.right - list.left - w) / 2,
                 list.top + (list.bottom - list.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

// Moves the border between list and view by `dy` pixels while the list's top and the view's bottom
// stay where they are.
void CArchiveSearchWnd::MoveSplit(int dy)
{
    const RECT list = ChildRect(hwnd_, list_);
    const RECT view = ChildRect(hwnd_, view_.Handle());
    const int listHeight = list.bottom - list.top + dy;
    // A move past a limit is refused as a whole, not shortened: a list 250 high with `dy` -210
    // would be 40 and stays 250. At the other end at least one gap's height remains for the view.
    if (dy == 0 || listHeight < kMinListHeight || view.bottom - (list.top + listHeight + 2 * kGap) < 0) return;
    MoveWindow(list_, list.left, list.top, list.right - list.left, listHeight, TRUE);
    const int splitTop = list.top + listHeight;
    MoveWindow(splitter_, list.left, splitTop, list.right - list.left, kGap, TRUE);
    MoveWindow(view_.Handle(), view.left, splitTop + kGap, view.right - view.left, view.bottom - splitTop - kGap, TRUE);
    CenterAnimation();
}

LRESULT CArchiveSearchWnd::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    LayOut();
    return 0;
}

LRESULT CArchiveSearchWnd::OnButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    POINT p = PointOf(lParam);
    if (ChildWindowFromPoint(hwnd_, p) != splitter_) return 0;
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32645)));
    // With the capture, moves and the button's release still arrive when the pointer leaves the
    // window.
    SetCapture(hwnd_);
    dragging_ = true;
    dragPoint_ = p;
    return 0;
}

LRESULT CArchiveSearchWnd::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    POINT p = PointOf(lParam);
    if (dragging_) {
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32645)));
        MoveSplit(p.y - dragPoint_.y);
        // MoveSplit takes the distance since the last message, so the start point moves along;
        // otherwise the same distance would be added again with each move.
        dragPoint_ = p;
        return 0;
    }
    SetCursor(LoadCursorW(nullptr, ChildWindowFromPoint(hwnd_, p) == splitter_ ? MAKEINTRESOURCEW(32645) : MAKEINTRESOURCEW(32512)));
    return 0;
}

LRESULT CArchiveSearchWnd::OnButtonUp(UINT, WPARAM, LPARAM, BOOL&)
{
    // The capture is given up only when OnButtonDown took it.
    if (dragging_) ReleaseCapture();
    dragging_ = false;
    return 0;
}

// Colours the splitter like the dialog's face and the animation like the list beneath it. The
// returned brushes belong to the system; other static controls get the default handling.
LRESULT CArchiveSearchWnd::OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    HDC dc = reinterpret_cast<HDC>(wParam);
    const HWND control = reinterpret_cast<HWND>(lParam);
    if (control == splitter_) {
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(faceBrush_);
    }
    if (control == animation_) {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    handled = FALSE;
    return 0;
}

void CArchiveSearchWnd::ShowAnimation(bool show)
{
    if (animation_ == nullptr) return;
    if (show) {
        CenterAnimation();
        ShowWindow(animation_, SW_SHOW);
        // Painted at once, since the search that follows may not return to the message loop for a
        // while.
        UpdateWindow(animation_);
        // A branding library, when loaded, supplies the animation in place of the language
        // library.
        HMODULE module = State().brandingLibrary != nullptr ? State().brandingLibrary : State().languageLibrary;
        SendMessageW(animation_, ACM_OPENW, reinterpret_cast<WPARAM>(module),
                     reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_SEARCH_ANIMATION)));
        // -1 repeats the clip until it is stopped, and the range 0 to -1 covers it from the first
        // frame to the last.
        SendMessageW(animation_, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, -1));
        InvalidateRect(animation_, nullptr, TRUE);
    } else {
        ShowWindow(animation_, SW_HIDE);
        // The list has to repaint the area the animation covered.
        InvalidateRect(list_, nullptr, TRUE);
        SendMessageW(animation_, ACM_STOP, 0, 0);
    }
}

void CArchiveSearchWnd::SetStatusText(const std::wstring& text)
{
    if (statusBar_ != nullptr) SendMessageW(statusBar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void CArchiveSearchWnd::EnableButton(UINT command, bool on)
{
    if (toolbar_ != nullptr) SendMessageW(toolbar_, TB_ENABLEBUTTON, command, MAKELONG(on ? TRUE : FALSE, 0));
}

bool CArchiveSearchWnd::ButtonEnabled(UINT command) const
{
    // Without a toolbar the answer is false, so OnInitMenu greys the commands it asks about.
    return toolbar_ != nullptr && SendMessageW(toolbar_, TB_ISBUTTONENABLED, command, 0) != 0;
}

// Changes only buttons and menu items; `busy_` is set by RunSearch. Stop is treated opposite to
// the other commands, as it makes sense only during a search.
void CArchiveSearchWnd::SetBusy(bool idle)
{
    for (UINT command : kIdleCommands) {
        EnableButton(command, idle);
        if (menu_ != nullptr) EnableMenuItem(menu_, command, MF_BYCOMMAND | (idle ? MF_ENABLED : MF_GRAYED));
    }
    EnableButton(ID_ARCHIVE_STOP, !idle);
    if (menu_ != nullptr) EnableMenuItem(menu_, ID_ARCHIVE_STOP, MF_BYCOMMAND | (idle ? MF_GRAYED : MF_ENABLED));
}

LRESULT CArchiveSearchWnd::OnInitMenu(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    HMENU menu = reinterpret_cast<HMENU>(wParam);
    // RunSearch sets Next and Previous on the toolbar alone after a page, so the menu copies the
    // buttons' state each time it is about to open.
    EnableMenuItem(menu, ID_ARCHIVE_NEXT, MF_BYCOMMAND | (ButtonEnabled(ID_ARCHIVE_NEXT) ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, ID_ARCHIVE_PREVIOUS,
                   MF_BYCOMMAND | (ButtonEnabled(ID_ARCHIVE_PREVIOUS) ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, ID_ARCHIVE_STOP, MF_BYCOMMAND | (busy_ ? MF_ENABLED : MF_GRAYED));
    return 0;
}

LRESULT CArchiveSearchWnd::OnContextMenu(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    if (reinterpret_cast<HWND>(wParam) != view_.Handle()) {
        handled = FALSE;
        return 0;
    }
    HMENU menu = LoadMenuW(State().languageLibrary, MAKEINTRESOURCEW(IDM_TRANSCRIPT_CONTEXT));
    if (menu == nullptr) return 0;
    POINT p = PointOf(lParam);
    // Opened from the keyboard, the message carries -1, -1 instead of a position, and the menu
    // then appears at the mouse pointer.
    if (p.x == -1 && p.y == -1) GetCursorPos(&p);
    TrackPopupMenu(GetSubMenu(menu, 0), TPM_LEFTBUTTON, p.x, p.y, 0, hwnd_, nullptr);
    // This menu is attached to no window, so nothing else would free it.
    DestroyMenu(menu);
    return 0;
}

LRESULT CArchiveSearchWnd::OnInitMenuPopup(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    HMENU menu = reinterpret_cast<HMENU>(wParam);
    // The handler runs for each popup of the window; one without Select All is not the transcript
    // menu and is left to the default handling.
    if (GetMenuState(menu, ID_CONV_SELECT_ALL, MF_BYCOMMAND) == static_cast<UINT>(-1)) {
        handled = FALSE;
        return 0;
    }
    EnableMenuItem(menu, ID_CONV_SELECT_ALL, MF_BYCOMMAND | (view_.GetTextLength() > 0 ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, ID_CONV_COPY, MF_BYCOMMAND | (view_.HasSelection() ? MF_ENABLED : MF_GRAYED));
    return 0;
}

LRESULT CArchiveSearchWnd::OnNewSearch(WORD, WORD, HWND, BOOL&)
{
    // Releases the previous search before new criteria are asked for.
    search_.Reset();
    // The window owns the dialog only once it is visible; before that it is still off screen.
    CArchiveCriteriaDlg dialog(criteria_, archiveUser_.Get(), positioned_ ? hwnd_ : nullptr);
    // Both start at 0 for a new search: RunSearch then counts from the first hit and takes the
    // page size from the first batch.
    endIndex_ = 0;
    pageSize_ = 0;
    if (dialog.Run() != 1) {
        // The first criteria decide whether the window is shown at all.
        if (!positioned_) DestroyWindow(hwnd_);
        // The object may already be deleted after DestroyWindow, so nothing but the return
        // follows.
        return 0;
    }
    if (!positioned_) {
        SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        CenterWindowOnOwner(hwnd_, nullptr);
        // Drawn immediately, because RunSearch starts below, before control returns to the outer
        // message loop.
        RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        positioned_ = true;
    }
    SetFocus(hwnd_);
    // The dialog hands over a search it has already started, so unlike in OnNext no wrap::Search
    // call is needed before RunSearch.
    search_ = dialog.Search();
    RunSearch();
    return 0;
}

LRESULT CArchiveSearchWnd::OnStop(WORD, WORD, HWND, BOOL&)
{
    // Handled while WaitForResult dispatches messages; the flag makes it stop the provider and end
    // the page. RunSearch clears it at its start.
    stopRequested_ = true;
    return 0;
}

LRESULT CArchiveSearchWnd::OnCopy(WORD, WORD, HWND, BOOL&)
{
    // The copy key also works while the list has the focus, and then nothing is copied.
    if (GetFocus() == view_.Handle()) view_.Copy();
    return 0;
}

LRESULT CArchiveSearchWnd::OnViewCopy(WORD, WORD, HWND, BOOL&)
{
    if (GetFocus() == view_.Handle()) view_.Copy();
    return 0;
}

LRESULT CArchiveSearchWnd::OnViewSelectAll(WORD, WORD, HWND, BOOL&)
{
    view_.SelectAll();
    return 0;
}

LRESULT CArchiveSearchWnd::OnHelp(WORD, WORD, HWND, BOOL&)
{
    ShowHelpFile(hwnd_);
    return 0;
}

LRESULT CArchiveSearchWnd::OnAbout(WORD, WORD, HWND, BOOL&)
{
    CAboutDlg about;
    about.DoModal(State().languageLibrary, IDD_ABOUT, GetActiveWindow());
    return 0;
}

LRESULT CArchiveSearchWnd::OnClose(WORD, WORD, HWND, BOOL&)
{
    if (busy_) {
        // WaitForResult sees the flag and stops the search; RunSearch then posts the close command
        // again, which arrives here with `busy_` false.
        closePending_ = true;
        return 0;
    }
    // Read before DestroyWindow, after which the object may be gone.
    const bool exit = exitAfterClose_;
    DestroyWindow(hwnd_);
    if (exit) {
        if (CClientFacade* facade = CClientFacade::Current()) facade->Exit();
    }
    return 0;
}

// Takes things down in order of dependence: rows, view, search, then the archive user they came
// from, and the menu last.
LRESULT CArchiveSearchWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    RemoveAcceleratorHook();
    // Done while this window still receives notifications, so that OnNotify releases each row's
    // summary before the user is logged out.
    if (list_ != nullptr) ListView_DeleteAllItems(list_);
    currentSummary_ = nullptr;
    if (splitter_ != nullptr) DestroyWindow(std::exchange(splitter_, nullptr));
    // The view gives up its OLE interface while its window still exists.
    view_.ReleaseOleInterface();
    if (view_.Handle() != nullptr) DestroyWindow(view_.Handle());
    criteria_.participants.clear();
    search_.Reset();
    if (archiveUser_) {
        archiveUser_->Logout();
        archiveUser_.Reset();
    }
    if (menu_ != nullptr) {
        // A menu still attached is destroyed with its window; detaching it first makes this
        // DestroyMenu the only one.
        SetMenu(hwnd_, nullptr);
        DestroyMenu(std::exchange(menu_, nullptr));
    }
    return 0;
}

}  // namespace qpcl
