// The main window: creation, layout, painting, timers, closing versus exiting, destruction.
#include "client/win32/imclient/main_window.h"

#include <objbase.h>

#include <cstdlib>

#include "client/win32/imclient/about_dialog.h"
#include "client/win32/imclient/archive_search_entry.h"
#include "client/win32/imclient/automation_client.h"
#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/close_notice.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/invitation_list.h"
#include "client/win32/imclient/posted_event.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// Runs the main window from creation to the end of the program. SetStartOptions must come before
// CreateMainWindow, whose WM_CREATE makes OnCreate build the children, load the saved view and
// place the window. Layout then arranges either the logged-in panes or the log-in links, depending
// on user_. OnPaint and OnGetBackground share one cached picture, offscreen_, which is valid for
// the size in paintedRect_. Closing from the title bar only goes to HideToTray; a real exit runs
// through WM_CLOSE, OnDestroy and finally OnFinalMessage, which ends the message loop.
CMainWnd* g_mainWindow = nullptr;

// The random generator seeded from a fresh GUID: ((w0 x 37 + w1) x 37 + w2) x 37 + w3.
void SeedFromGuid()
{
    GUID guid{};
    CoCreateGuid(&guid);
    uint32_t w[4];
    static_assert(sizeof w == sizeof guid);
    memcpy(w, &guid, sizeof w);
    // The arithmetic is unsigned, so overflow simply wraps modulo 2^32.
    srand(((w[0] * 37u + w[1]) * 37u + w[2]) * 37u + w[3]);
}

// The App Paths entry of the program names the folder it runs in.
void SetCurrentDirectoryFromAppPath()
{
    CRegistryKey key(HKEY_LOCAL_MACHINE,
                     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\QPCL.exe");
    wchar_t path[261] = {};
    DWORD type = 0;
    // Registry strings may lack a terminator. Offering 520 of the 522 bytes keeps the last
    // character of the zeroed buffer 0, so the path is terminated either way.
    DWORD size = sizeof path - sizeof(wchar_t);
    if (key.QueryValue(L"path", &type, reinterpret_cast<BYTE*>(path), &size) && type == REG_SZ &&
        path[0] != 0)
        SetCurrentDirectoryW(path);
}

}  // namespace

CMainWnd* MainWindowObject()
{
    return g_mainWindow;
}

CMainWnd::CMainWnd()
{
    g_mainWindow = this;
}

CMainWnd::~CMainWnd()
{
    // Clears the pointer only if it still names this object, so a window object made later stays
    // registered.
    if (g_mainWindow == this) g_mainWindow = nullptr;
}

qpcom::WindowClass& CMainWnd::WindowClassInfo()
{
    // OtherMainWindows finds other instances by this class name, so both must change together.
    static qpcom::WindowClass cls{L"QPMain", 0, LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)),
                                  nullptr};
    return cls;
}

void CMainWnd::SetStartOptions(bool startHidden, bool multi, bool askForLogin, bool labMode,
                               bool startedByAutomation)
{
    startedByAutomation_ = startedByAutomation;
    startHidden_ = startHidden || CClientSettings::Global().GetStartMinimized();
    multi_ = multi;
    // Multi-instance mode sets the ask-for-log-in option even when the caller did not.
    askForLogin_ = askForLogin || multi;
    labMode_ = labMode;
}

HWND CMainWnd::CreateMainWindow()
{
    HMENU menu = LoadMenuW(State().languageLibrary, MAKEINTRESOURCEW(IDM_MAIN));
    DWORD exStyle = WS_EX_CONTROLPARENT;
    if (State().rightToLeft) exStyle |= WS_EX_LAYOUTRTL | WS_EX_RTLREADING;
    // Right and bottom are offsets from CW_USEDEFAULT, so subtracting the edges gives 260 by 480
    // while the position stays the system's default. OnCreate then calls PlaceWindow.
    const RECT place{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT + 260, CW_USEDEFAULT + 480};
    HWND hwnd = Create(nullptr, place, nullptr, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                       exStyle, reinterpret_cast<UINT_PTR>(menu));
    // A window owns its menu and destroys it with itself; when creation failed, the menu is still
    // ours to free.
    if (hwnd == nullptr && menu != nullptr) DestroyMenu(menu);
    if (hwnd != nullptr) {
        // The class icon (286) comes from the language library, which the class does not know.
        if (HICON big = LoadIconW(State().languageLibrary, MAKEINTRESOURCEW(IDI_PRODUCT)))
            SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
        if (HANDLE smallIcon =
                LoadImageW(State().languageLibrary, MAKEINTRESOURCEW(IDI_PRODUCT), IMAGE_ICON, 16, 16, 0))
            SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
    }
    return hwnd;
}

LRESULT CMainWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    State().mainWindow = hwnd_;
    // The hook captures nothing and looks the window up on each call, so it does nothing once the
    // object is gone. It removes the activity hook first and reinstalls it only on request.
    // OnDestroy clears it.
    State().resetActivityHook = [](bool install) {
        if (CMainWnd* main = MainWindowObject()) {
            main->SetActivityHook(false, false);
            if (install) main->SetActivityHook(true, false);
        }
    };
    SeedFromGuid();
    ShowWindow(hwnd_, SW_HIDE);
    SetWindowTextW(hwnd_, GetProductName().c_str());
    SetCurrentDirectoryFromAppPath();
    State().useWindowsColors = CClientSettings::Global().GetUseWindowsColors();
    popup_.Create();
    // This hands out a pointer to a member, so OnDestroy withdraws it before it destroys the
    // popup.
    SetMainNotifyPopup(&popup_);
    CClientSession::Global().Advise(hwnd_);
    CreatePresenceWindows();
    reconnectLink_.Create(hwnd_);
    reconnectWnd_.Create(hwnd_);
    CreateContactList();
    reconnectLink_.SetMode(CReconnectLink::kLogIn);
    logInLink_.commandId = ID_LOG_IN_AS;
    SetLogInLinkText();
    logInLink_.SetImageBitmapId(IDB_LOGIN_STRIP);
    logInLink_.SetImageWidth(32);
    logInLink_.SetImageIndex(0);
    logInLink_.SetTransparent(true);
    // The 10 by 10 rectangle is only a placeholder; Layout gives the link its real place.
    logInLink_.Create(hwnd_, RECT{0, 0, 10, 10}, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0,
                      ID_LOG_IN_AS);
    CreatePanes();
    // Explorer broadcasts this message when it creates the taskbar anew, which loses the
    // notification icons. Registered messages lie in 0xC000 to 0xFFFF, the range the message map
    // sends to OnRegisteredMessage.
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    LoadViewOptions();
    PlaceWindow();
    // Loading the library registers the rich edit window classes, so it must stay loaded while
    // such controls exist. OnDestroy frees it.
    richEdit_ = LoadLibraryW(L"RichEd20.Dll");
    if (!startedByAutomation_) {
        if (CClientFacade::IsNetworkAlive()) {
            // Posted, not sent, so the log-in starts from the message loop after WM_CREATE has
            // returned. Without a network the window is brought forward instead, and a start by
            // automation does neither.
            PostMessageW(hwnd_, WM_COMMAND, ID_LOG_IN, 0);
        } else {
            SetForegroundWindow(hwnd_);
            if (IsIconic(hwnd_) || !IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
        }
    }
    return 0;
}

void CMainWnd::SetLogInLinkText()
{
    std::wstring text = LoadResString(IDS_LOG_IN);
    // The longer text goes with a saved password. Layout tests the same flag and then shows this
    // link below the reconnect link, so call this again when the flag changes.
    if (CClientSession::Global().GetCachedLogin(false).savePassword) text += LoadResString(IDS_LOG_IN_OTHER);
    logInLink_.SetText(text.c_str());
    // OnCreate sets the text before the link's window exists.
    if (logInLink_.IsWindow()) logInLink_.Invalidate(true);
}

void CMainWnd::Layout()
{
    if (hwnd_ == nullptr) return;
    RECT c{};
    GetClientRect(hwnd_, &c);
    // With `show` false the window is moved but its visibility is left alone; it is not hidden.
    // Neither call activates the window, so a layout does not take the focus.
    const auto place = [](qpcom::Window& w, int l, int t, int r, int b, bool show) {
        if (!w.IsWindow()) return;
        SetWindowPos(w.Handle(), nullptr, l, t, r - l, b - t, SWP_NOZORDER | SWP_NOACTIVATE);
        if (show) ShowWindow(w.Handle(), SW_SHOWNA);
    };
    // Logged in, the three log-in windows are hidden and the panes take the client area.
    // Everything below this block is the logged-out layout.
    if (user_) {
        for (qpcom::Window* w :
             {static_cast<qpcom::Window*>(&reconnectLink_), static_cast<qpcom::Window*>(&reconnectWnd_),
              static_cast<qpcom::Window*>(&logInLink_)})
            if (w->IsWindow()) ShowWindow(w->Handle(), SW_HIDE);
        if (availButton_.IsWindow()) {
            SetWindowPos(availButton_.Handle(), nullptr, c.left + 3, c.top + 4, c.right - c.left - 6, 22,
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        }
        PlacePanes(c);
        InvalidateRect(hwnd_, nullptr, FALSE);
        return;
    }
    if (availButton_.IsWindow()) ShowWindow(availButton_.Handle(), SW_HIDE);
    PlaceContactList(c, false);
    HidePanes();
    // Three bands of 66 pixels with gaps of 5 are stacked around the middle. At client height 400,
    // m is 200: the status window takes 63..129, the first link 134..200 and the second link
    // 205..271.
    const int m = c.bottom / 2;
    RECT u{c.left + 5, m - 66, c.right - 5, m};
    int bandTop = m - 137;
    int bandBottom = m - 71;
    // Below a height of 286 the top band would come too near the top edge, so the stack is pinned
    // there instead: 6..72, 75..141 and 146..212.
    if (!(c.top + 5 < m - 137)) {
        bandTop = c.top + 6;
        u = RECT{c.left + 5, c.top + 75, c.right - 5, c.top + 141};
        bandBottom = c.top + 72;
    }
    const RECT d{c.left + 5, u.bottom + 5, c.right - 5, u.bottom + 71};
    if (sessionEstablished_) {
        // While the reconnect worker runs the link is only moved.
        place(reconnectLink_, u.left, u.top, u.right, u.bottom, !reconnectWorker_.Running());
        place(reconnectWnd_, c.left + 5, bandTop, c.right - 5, bandBottom, true);
        if (logInLink_.IsWindow()) ShowWindow(logInLink_.Handle(), SW_HIDE);
    } else {
        if (reconnectWnd_.IsWindow()) ShowWindow(reconnectWnd_.Handle(), SW_HIDE);
        // With a saved password both links show. Without one only the log-in link does, and it
        // moves up into the first link's place.
        if (CClientSession::Global().GetCachedLogin(false).savePassword) {
            place(reconnectLink_, u.left, u.top, u.right, u.bottom, true);
            place(logInLink_, d.left, d.top, d.right, d.bottom, true);
        } else {
            if (reconnectLink_.IsWindow()) ShowWindow(reconnectLink_.Handle(), SW_HIDE);
            place(logInLink_, u.left, u.top, u.right, u.bottom, true);
        }
    }
    InvalidateRect(hwnd_, nullptr, FALSE);
}

void CMainWnd::RepaintAll()
{
    // An emptied rectangle no longer matches the client area, so the next paint redraws the cached
    // picture. Invalidating alone would copy the old one again.
    paintedRect_ = RECT{};
    InvalidateRect(hwnd_, nullptr, FALSE);
    if (reconnectLink_.IsWindow()) reconnectLink_.Invalidate(true);
    if (reconnectWnd_.IsWindow()) InvalidateRect(reconnectWnd_.Handle(), nullptr, TRUE);
    if (logInLink_.IsWindow()) logInLink_.Invalidate(true);
    RepaintPanes();
    CConversationList::Global().RepaintAll();
}

void CMainWnd::PaintFrame(HDC dc, const RECT& client)
{
    const bool system = State().useWindowsColors;
    if (system) {
        FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    } else {
        // A picture kept in State() is preferred; the resource is loaded only when there is none.
        // This runs only when the cached picture is rebuilt, not at each paint.
        CGdiHandle loaded(State().background == nullptr ? LoadBrandBitmap(IDB_MAIN_BACKGROUND) : nullptr);
        const HBITMAP picture = State().background != nullptr ? State().background : loaded.Bitmap();
        BITMAP info{};
        if (picture != nullptr && GetObjectW(picture, sizeof info, &info) != 0) {
            // The picture's lower right corner at the client area's; white to its left and above it.
            const int x = client.right - info.bmWidth;
            const int y = client.bottom - info.bmHeight;
            MemoryDc source(dc);
            source.Select(picture);
            // NOMIRRORBITMAP keeps the picture from being flipped when the window has a
            // right-to-left layout.
            BitBlt(dc, x, y, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY | NOMIRRORBITMAP);
            const HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            // For a client area of 300 by 500 and a picture of 200 by 150, x is 100 and y is 350:
            // white fills 0..100 beside the picture and rows 0..350 above it. A picture larger
            // than the window makes x or y negative, and the maximum then leaves that strip empty.
            const RECT left{client.left, std::max<LONG>(y, client.top), std::max<LONG>(x, client.left),
                            client.bottom};
            const RECT above{client.left, client.top, client.right, std::max<LONG>(y, client.top)};
            FillRect(dc, &left, white);
            FillRect(dc, &above, white);
        } else {
            FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        }
    }
    CGdiHandle frame(CreateSolidBrush(system ? GetSysColor(COLOR_APPWORKSPACE) : State().frameColor));
    const HBRUSH brush = static_cast<HBRUSH>(frame.Get());
    // The frame is 4 pixels at the top and 3 on the other sides. Layout puts the presence button
    // at top + 4 and left + 3 with 6 less in width, exactly inside it, so change both together.
    const RECT bands[] = {{client.left, client.top, client.right, client.top + 4},
                          {client.left, client.top, client.left + 3, client.bottom},
                          {client.right - 3, client.top, client.right, client.bottom},
                          {client.left, client.bottom - 3, client.right, client.bottom}};
    for (const RECT& band : bands) FillRect(dc, &band, brush);
}

LRESULT CMainWnd::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT client{};
    GetClientRect(hwnd_, &client);
    // The picture is redrawn only after a size change or RepaintAll; otherwise uncovering the
    // window costs just the copy below.
    if (!offscreen_ || !EqualRect(&client, &paintedRect_)) {
        offscreen_.Reset(
            CreateCompatibleBitmap(dc, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1)));
        // This DC ends with the block. A bitmap can be selected into only one DC at a time, so it
        // must be released before the second MemoryDc selects it.
        MemoryDc memory(dc);
        memory.Select(offscreen_.Get());
        PaintFrame(memory, client);
        paintedRect_ = client;
    }
    MemoryDc memory(dc);
    memory.Select(offscreen_.Get());
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    EndPaint(hwnd_, &ps);
    return 0;
}

LRESULT CMainWnd::OnGetBackground(UINT, WPARAM, LPARAM, BOOL&)
{
    RECT client{};
    GetClientRect(hwnd_, &client);
    // A child asking before the first paint gets the background painted now.
    if (!offscreen_ || !EqualRect(&client, &paintedRect_)) {
        HDC screen = GetDC(hwnd_);
        offscreen_.Reset(CreateCompatibleBitmap(screen, std::max<LONG>(client.right, 1),
                                                std::max<LONG>(client.bottom, 1)));
        {
            // The inner block ends the memory DC before the handle is returned, so that the asking
            // child can select the bitmap into its own.
            MemoryDc memory(screen);
            memory.Select(offscreen_.Get());
            PaintFrame(memory, client);
        }
        ReleaseDC(hwnd_, screen);
        paintedRect_ = client;
    }
    // The bitmap still belongs to offscreen_. The asker must not delete it, nor keep it, since the
    // next redraw replaces it.
    return reinterpret_cast<LRESULT>(offscreen_.Get());
}

LRESULT CMainWnd::OnMoveOrSize(UINT, WPARAM, LPARAM, BOOL&)
{
    InvalidateRect(hwnd_, nullptr, FALSE);
    Layout();
    return 0;
}

LRESULT CMainWnd::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    info->ptMinTrackSize.x = 50;
    info->ptMinTrackSize.y = GetSystemMetrics(SM_CYMINTRACK) + GetSystemMetrics(SM_CYMENUSIZE) + 27;
    return 0;
}

LRESULT CMainWnd::OnSysColorChange(UINT, WPARAM, LPARAM, BOOL&)
{
    // The cached picture may hold the old system colours, so invalidating the window would not be
    // enough.
    RepaintAll();
    return 0;
}

LRESULT CMainWnd::OnTimer(UINT, WPARAM id, LPARAM, BOOL&)
{
    switch (id) {
    case kTrayClickTimer:
        // A timer repeats until it is killed. ShowTrayMenu returns only when the menu has closed,
        // so the timer is stopped first to keep a further tick from arriving while the menu is
        // open.
        KillTimer(hwnd_, kTrayClickTimer);
        ShowTrayMenu(trayPoint_, false);
        break;
    case kReconnectTimer:
        Reconnect(false);
        break;
    case kKeepAliveTimer:
        // A tick already queued can arrive after the user has logged out.
        if (user_) user_->KeepAlive();
        break;
    default:
        break;
    }
    return 0;
}

LRESULT CMainWnd::OnPowerBroadcast(UINT, WPARAM event, LPARAM, BOOL&)
{
    BOOL handled = TRUE;
    // Suspend and resume go straight to the activity handler, with lParam 1 for suspend and 0 for
    // resume. Windows can send more than one resume event for a single wake-up, so the call with 0
    // may repeat.
    if (event == PBT_APMSUSPEND) OnActivity(WM_QP_ACTIVITY, 0, 1, handled);
    else if (event == PBT_APMRESUMECRITICAL || event == PBT_APMRESUMESUSPEND ||
             event == PBT_APMRESUMEAUTOMATIC)
        OnActivity(WM_QP_ACTIVITY, 0, 0, handled);
    return TRUE;
}

// Records of events whose windows have not landed yet are released at once.
LRESULT CMainWnd::OnUnhandledRecord(UINT message, WPARAM, LPARAM lParam, BOOL& handled)
{
    // This range handler stands last in the message map, so it sees only messages no earlier entry
    // took. The test must come first: only for these messages is lParam a record that may be
    // taken.
    if (!CarriesEventRecord(message)) {
        handled = FALSE;
        return 0;
    }
    TakePostedEvent(lParam);
    return 0;
}

void CMainWnd::HideToTray()
{
    // Closing only hides: the notice says so, unless the user asked not to see it again.
    ShowCloseNoticeIfWanted(hwnd_);
}

void CMainWnd::ShowMainWindow()
{
    HWND shown = hwnd_;
    if (loginDialog_ != nullptr) {
        // While a log-in dialog is up, the dialog is raised instead of its owner.
        // GetLastActivePopup returns the owner itself when it has no popup.
        if (HWND dialog = GetLastActivePopup(hwnd_); dialog != nullptr && dialog != hwnd_) shown = dialog;
    }
    ShowWindow(shown, SW_SHOWNORMAL);
    SetForegroundWindow(shown);
}

LRESULT CMainWnd::OnSysCommand(UINT, WPARAM command, LPARAM, BOOL& handled)
{
    // Windows uses the low four bits of the command internally, so they are masked off: 0xF063
    // still counts as SC_CLOSE, 0xF060. Other system commands pass on to the default handling.
    if ((command & 0xFFF0) == SC_CLOSE) {
        HideToTray();
        return 0;
    }
    handled = FALSE;
    return 0;
}

LRESULT CMainWnd::OnHideCommand(WORD, WORD, HWND, BOOL&)
{
    HideToTray();
    return 0;
}

LRESULT CMainWnd::OnShowCommand(WORD, WORD, HWND, BOOL&)
{
    ShowMainWindow();
    return 0;
}

LRESULT CMainWnd::OnAboutCommand(WORD, WORD, HWND, BOOL&)
{
    CAboutDlg about;
    about.DoModal(State().languageLibrary, IDD_ABOUT, hwnd_);
    return 0;
}

LRESULT CMainWnd::OnExitCommand(WORD, WORD, HWND, BOOL&)
{
    // A busy archive search ends its search first, then asks for the exit again.
    if (DeferExitForArchiveSearch()) return 0;
    // A result of 0 from CloseAll calls the exit off, and nothing has been marked as shutting down
    // yet.
    if (CConversationList::Global().CloseAll() == 0) return 0;
    State().shuttingDown = true;
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CMainWnd::OnEndSession(UINT, WPARAM ending, LPARAM, BOOL&)
{
    // `ending` is zero when the session goes on after all; the window then stays.
    if (ending) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CMainWnd::OnCloseWindow(UINT, WPARAM, LPARAM, BOOL&)
{
    // DestroyWindow runs OnDestroy before it returns. A WM_CLOSE therefore ends the program, while
    // the close box arrives as SC_CLOSE and does not.
    DestroyWindow(hwnd_);
    return 0;
}

LRESULT CMainWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    // Set again here because WM_CLOSE can arrive without OnExitCommand, as at the end of a
    // session. Both flags are set before any teardown, so code that runs during it can see them.
    State().shuttingDown = true;
    State().loginCancel = true;
    ShowWindow(hwnd_, SW_HIDE);
    CConversationList::Global().CloseAll();
    CInvitationList::Global().DestroyAll();
    // WM_DESTROY reaches a parent before its children are destroyed, so the contact list can still
    // be read here.
    if (contactList_.IsWindow()) contactList_.SaveFolderStates();
    SetActivityHook(false, false);
    CClientObjectList::FireShuttingDown();
    SetMainNotifyPopup(nullptr);
    popup_.Destroy();
    tray_.Remove();
    // A reconnect worker inside the engine is never killed (it could leave the engine's locks held):
    // after a second it is left to the process's exit.
    if (reconnectWorker_) {
        // At most four waits of 250 ms, one second in all; the loop stops as soon as the worker
        // has ended.
        for (int k = 0; k < 4 && !reconnectWorker_.Wait(250);) ++k;
        reconnectWorker_.Close();
    }
    KillTimer(hwnd_, kTrayClickTimer);
    KillTimer(hwnd_, kReconnectTimer);
    KillTimer(hwnd_, kKeepAliveTimer);
    CClientSettings::Global().SetUseWindowsColors(State().useWindowsColors);
    // The window still exists at this point, hidden but with its rectangle intact; in
    // OnFinalMessage it would be too late to read it.
    SavePlacement();
    SaveViewOptions();
    // This must stay after CloseAll above, since conversation windows may hold rich edit controls
    // whose code lives in this library. The member is nulled before the library is freed.
    if (richEdit_ != nullptr) FreeLibrary(std::exchange(richEdit_, nullptr));
    State().resetActivityHook = nullptr;
    State().activeTab = nullptr;
    return 0;
}

void CMainWnd::OnFinalMessage(HWND hwnd)
{
    if (user_) {
        // The user is kept through the whole of OnDestroy and logged out only now that the window
        // is gone; the session's own reference is released after that.
        user_->Logout();
        user_.Reset();
    }
    CClientSession::Global().ReleaseUser();
    // Cleared only if it still names this window, as with g_mainWindow.
    if (State().mainWindow == hwnd) State().mainWindow = nullptr;
    PostQuitMessage(0);
}

}  // namespace qpcl
