// The log-in run, the log-in dialog and its worker.
#include "client/win32/imclient/login_dialog.h"

#include <cwchar>
#include <mutex>

#include "client/win32/imclient/banner_paint.h"
#include "client/win32/imclient/change_password_dialog.h"
#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/startup_options.h"
#include "client/win32/imclient/ui_font.h"
#include "client/win32/imclient/update_check.h"
#include "client/win32/imclient/window_helpers.h"
#include "client/win32/imclient/worker_thread.h"

namespace qpcl {

namespace {

// Runs a log-in as a loop: start values come from the cached log-in and the command line, the
// dialog fills what is missing, and a worker thread logs in while this thread pumps messages. The
// record and password stay in the object between rounds, so a cancelled or failed attempt reopens
// the dialog with the last record. The worker shares only a Work block with the dialog object, and
// its lock decides who owns the resulting user. A user who is not handed to the caller is logged
// out and released.
constexpr long kDefaultPort = 8300;
// How far the buttons move and the dialog grows when the server rows show.
constexpr int kAdvancedRowsHeight = 65;
constexpr int kFieldChars = 258;

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

std::wstring ItemText(HWND dialog, int id)
{
    // Takes at most 258 characters plus the terminator, so a 300-character entry is cut to 258.
    // The buffer is wiped because the password field is read through here too.
    wchar_t text[kFieldChars + 1] = {};
    GetDlgItemTextW(dialog, id, text, kFieldChars + 1);
    std::wstring value(text);
    SecureZeroMemory(text, sizeof text);
    return value;
}

void MoveItemBy(HWND dialog, int id, int dy)
{
    HWND item = GetDlgItem(dialog, id);
    RECT r{};
    GetWindowRect(item, &r);
    // GetWindowRect gives screen coordinates, but SetWindowPos places a child in its parent's
    // client coordinates, hence the mapping before dy is added.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(item, nullptr, r.left, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Logs a user out that nobody will take, and lets it go.
void LogOutAndRelease(IQPUser* user)
{
    // Null is accepted because a cancelled or failed log-in may have produced no user.
    if (user == nullptr) return;
    wrap::Logout(user);
    user->Release();
}

}  // namespace

// What a log-in worker works on: copies of the record and password (the dialog may be gone before the
// worker ends), and the hand-back of its user. `lock` guards `result` and `abandoned`.
struct CLoginDlg::Work {
    CLoginRecord record;
    std::wstring password;
    bool useDialog = false;
    std::atomic<bool> done{false};
    std::mutex lock;
    IQPUser* result = nullptr;
    bool abandoned = false;

    // Covers the case where the thread never started and Run() could not wipe the password itself.
    ~Work() { WipeText(password); }

    // Runs on the worker thread. It hands over the user under the lock, or disposes of it when the
    // waiting side has already given up.
    void Run()
    {
        IQPUser* user = nullptr;
        CClientSession& session = CClientSession::Global();
        if (useDialog) session.Login(record, password.c_str(), &user);
        else session.AutoLogin(&user);
        WipeText(password);
        bool nobodyWaits = false;
        {
            std::lock_guard guard(lock);
            if (abandoned) nobodyWaits = true;
            else result = user;
        }
        // The waiting log-in went away (WM_QUIT): this user is nobody's.
        if (nobodyWaits) LogOutAndRelease(user);
        // Set last, so a waiter that sees it finds the result already stored.
        done.store(true);
    }
};

CLoginDlg::~CLoginDlg()
{
    WipeText(password_);
}

// Each pass of the loop is one attempt. Cancel and failure set force and go round again, and every
// other outcome returns.
IQPUser* CLoginDlg::Run(HWND parent, bool showConnecting, bool force)
{
    advanced_ = false;
    // Must come before ApplyCommandLineOverrides(), which empties the user ID tested here.
    if (!StartupValues().userId.empty()) force = false;
    LoadFromCachedLogin();
    bool useDialog = ApplyCommandLineOverrides();
    // Without a saved password AutoLogin is not used; the log-in goes through the dialog path,
    // which a password from the command line can still pass without a window.
    if (record_.savePassword == 0) useDialog = true;
    const bool visibleParent = parent != nullptr && IsWindowVisible(parent);
    for (;;) {
        // Cleared for each attempt, otherwise the cancel of the previous round would discard the
        // next log-in as well.
        State().loginCancel.store(false);
        if (force || useDialog) {
            useDialog = true;
            showConnecting = true;
            if (!ShowDialog(parent, force)) return nullptr;
            ClearStaleUserDN();
        }
        if (showConnecting) {
            connecting_.SetServer(record_.serverAddress);
            connecting_.SetPort(record_.serverPort);
            connecting_.Open(visibleParent && IsWindowVisible(parent) ? parent : nullptr);
            if (connecting_.IsWindow()) ShowWindow(connecting_, SW_SHOW);
        }
        IQPUser* user = RunLoginThread(useDialog);
        if (State().loginCancel.load()) {
            // The worker may have succeeded before the cancel was noticed, so a user can exist
            // here and must be logged out before the dialog returns.
            LogOutAndRelease(user);
            CloseConnecting();
            force = true;
            continue;
        }
        if (user == nullptr) {
            CloseConnecting();
            // After WM_QUIT the run ends: the quit is on its way to the main loop.
            if (State().shuttingDown.load()) return nullptr;
            ShowProviderError(QPErrNone);
            // The next round then sends the user ID without the DN used in the failed attempt.
            record_.userDn.clear();
            force = true;
            continue;
        }
        CheckPasswordExpired(user);
        bool available = false, accepted = false, mustLogOut = false;
        CheckForClientUpdate(false, &available, &accepted, &mustLogOut, parent, ConnectingWindow());
        CloseConnecting();
        // The user is passed on with its reference only if nothing was cancelled, accepted or
        // required; otherwise it is logged out below.
        if (!State().loginCancel.load() && !accepted && !mustLogOut) return user;
        {
            WaitCursor wait;
            LogOutAndRelease(user);
        }
        // The updater replaces the program: the client ends once it went ahead.
        if (accepted && RunUpdater()) {
            if (CClientFacade* facade = CClientFacade::Current()) facade->Exit();
        }
        return nullptr;
    }
}

// Copies the record only. The password is not part of it, so password_ stays as it is.
void CLoginDlg::LoadFromCachedLogin()
{
    const CLoginRecord& cached = CClientSession::Global().GetCachedLogin(true);
    record_.serverPort = cached.serverPort;
    record_.savePassword = cached.savePassword;
    record_.serverAddress = cached.serverAddress;
    record_.userId = cached.userId;
    record_.userDn = cached.userDn;
}

// Each value is emptied after use, so a later log-in in the same process does not apply it again.
// The result makes Run() log in with the record instead of AutoLogin.
bool CLoginDlg::ApplyCommandLineOverrides()
{
    CommandLineValues& given = StartupValues();
    bool changed = false;
    if (!given.userId.empty()) {
        // An ID that differs only in case is no change: with "anna" cached and "Anna" given, the
        // record keeps "anna".
        if (!EqualNoCase(given.userId, record_.userId)) {
            record_.userId = given.userId;
            changed = true;
        }
        given.userId.clear();
    }
    if (!given.password.empty()) {
        // The old text is wiped before the assignment, which could otherwise free its buffer with
        // the password still in it.
        WipeText(password_);
        password_ = given.password;
        WipeText(given.password);
        changed = true;
    }
    if (!given.serverAddress.empty()) {
        if (!EqualNoCase(given.serverAddress, record_.serverAddress)) {
            record_.serverAddress = given.serverAddress;
            changed = true;
        }
        given.serverAddress.clear();
    }
    if (given.serverPort != 0) {
        if (given.serverPort != record_.serverPort) {
            record_.serverPort = given.serverPort;
            changed = true;
        }
        given.serverPort = 0;
    }
    return changed;
}

// The DN belongs to the cached user ID. If "anna" is cached and "ben" was typed, it is emptied;
// "Anna" keeps it.
void CLoginDlg::ClearStaleUserDN()
{
    if (record_.userDn.empty()) return;
    if (!EqualNoCase(record_.userId, CClientSession::Global().GetCachedLogin(false).userId))
        record_.userDn.clear();
}

bool CLoginDlg::ShowDialog(HWND parent, bool force)
{
    // A known password, such as one from the command line, counts as a confirmed dialog unless
    // force is set.
    if (!force && !password_.empty()) return true;
    // Only OnOk sets this to true, so every other way of closing the dialog reads as a cancel.
    ok_ = false;
    DoModal(State().languageLibrary, IDD_LOGIN,
            parent != nullptr && IsWindowVisible(parent) ? parent : nullptr);
    return ok_;
}

IQPUser* CLoginDlg::RunLoginThread(bool useDialog)
{
    // The thread's lambda holds its own reference, so the block outlives this call if the wait is
    // given up early.
    auto work = std::make_shared<Work>();
    work->record = record_;
    work->password = password_;
    work->useDialog = useDialog;
    WorkerThread worker;
    // A thread that cannot start gives null, which Run() treats like a failed log-in.
    if (!worker.Start([work] { work->Run(); })) return nullptr;
    bool quit = false;
    int exitCode = 0;
    while (!work->done.load() && !quit) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // PeekMessageW has removed the quit from the queue, so its exit code is kept and
            // posted again below for the main loop.
            if (msg.message == WM_QUIT) {
                quit = true;
                exitCode = static_cast<int>(msg.wParam);
                break;
            }
            // Gives the modeless connecting dialog its keyboard handling, such as Tab and Escape;
            // messages it consumes must not be dispatched again.
            if (connecting_.IsWindow() && IsDialogMessageW(connecting_, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (quit || work->done.load()) break;
        const HANDLE handle = worker.Handle();
        // Wakes when the thread ends, when input arrives, or after 100 ms, when done is checked
        // again.
        MsgWaitForMultipleObjects(1, &handle, FALSE, 100, QS_ALLINPUT);
    }
    worker.Close();
    // Under the lock there are two cases: the worker has stored its user, which is taken here, or
    // it will later find abandoned set and log the user out itself.
    std::lock_guard guard(work->lock);
    IQPUser* result = std::exchange(work->result, nullptr);
    if (quit) {
        work->abandoned = true;
        State().shuttingDown.store(true);
        PostQuitMessage(exitCode);
    }
    return result;
}

void CLoginDlg::CheckPasswordExpired(IQPUser* user)
{
    if (CClientSession::Global().GetLastError() != QPInfoPasswordExpired) return;
    if (wrap::CanModifyPassword(user) != 0) {
        // The connecting window is closed before the question appears, so the update check that
        // follows gets no connecting window.
        CloseConnecting();
        if (AskYesNoById(IDS_CHANGE_EXPIRED_PASSWORD) == IDYES) ShowChangePasswordDialog(hwnd_, user);
    } else {
        ShowMessageByIdEx(IDS_PASSWORD_CANNOT_CHANGE, MB_ICONINFORMATION);
    }
}

LRESULT CLoginDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    font_.ApplyDialogFont(hwnd_);
    if (HICON icon = LoadIconW(State().languageLibrary, MAKEINTRESOURCEW(IDI_PRODUCT)))
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SetWindowTextW(hwnd_, FormatText(LoadResString(IDS_LOGIN_TITLE), 1025, GetProductName().c_str()).c_str());
    bannerPicture_.Reset(LoadBrandBitmap(IDB_LOGIN_BANNER));
    banner_.SubclassWindow(GetDlgItem(hwnd_, IDC_LOGIN_BANNER));
    SetDlgItemTextW(hwnd_, IDC_LOGIN_USER, record_.userId.c_str());
    // A missing server address or port opens the server rows at once, since the user has to see
    // them.
    if (record_.serverAddress.empty()) advanced_ = true;
    SetDlgItemTextW(hwnd_, IDC_LOGIN_SERVER, record_.serverAddress.c_str());
    if (record_.serverPort != 0) {
        SetDlgItemInt(hwnd_, IDC_LOGIN_PORT, static_cast<UINT>(record_.serverPort), FALSE);
    } else {
        SetDlgItemTextW(hwnd_, IDC_LOGIN_PORT, L"8300");
        advanced_ = true;
    }
    CheckDlgButton(hwnd_, IDC_LOGIN_SAVE_PASSWORD, record_.savePassword ? BST_CHECKED : BST_UNCHECKED);
    LayoutAdvanced(true);
    SetFocus(GetDlgItem(hwnd_, record_.userId.empty() ? IDC_LOGIN_USER : IDC_LOGIN_PASSWORD));
    CenterWindowOnOwner(hwnd_, nullptr);
    return 0;  // the focus is set
}

void CLoginDlg::LayoutAdvanced(bool initial)
{
    const std::wstring caption = LoadResString(IDS_SERVER_SETTINGS) + (advanced_ ? L" <<" : L" >>");
    SetDlgItemTextW(hwnd_, IDC_LOGIN_ADVANCED, caption.c_str());
    for (int id : {IDC_LOGIN_SERVER, IDC_LOGIN_SERVER_LABEL, IDC_LOGIN_PORT, IDC_LOGIN_PORT_LABEL})
        ShowWindow(GetDlgItem(hwnd_, id), advanced_ ? SW_SHOW : SW_HIDE);
    // The template holds the advanced layout: only a change of it (or a first plain layout) moves.
    if (advanced_ && initial) return;
    // A first plain layout moves by -65: a button at 200 goes to 135 and a dialog 300 high becomes
    // 235. Each later toggle adds or takes the same 65, so the two layouts stay in step.
    const int dy = advanced_ ? kAdvancedRowsHeight : -kAdvancedRowsHeight;
    for (int id : {IDOK, IDCANCEL, IDC_LOGIN_ADVANCED}) MoveItemBy(hwnd_, id, dy);
    RECT r{};
    GetWindowRect(hwnd_, &r);
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CLoginDlg::OnAdvanced(WORD, WORD, HWND, BOOL&)
{
    advanced_ = !advanced_;
    LayoutAdvanced(false);
    return 0;
}

LRESULT CLoginDlg::OnOk(WORD, WORD, HWND, BOOL&)
{
    record_.userId = ItemText(hwnd_, IDC_LOGIN_USER);
    // Wiped before the assignment so that no password from an earlier round stays in a freed
    // buffer.
    WipeText(password_);
    password_ = ItemText(hwnd_, IDC_LOGIN_PASSWORD);
    record_.serverAddress = ItemText(hwnd_, IDC_LOGIN_SERVER);
    BOOL read = FALSE;
    const UINT port = GetDlgItemInt(hwnd_, IDC_LOGIN_PORT, &read, FALSE);
    // An empty, unreadable or zero port becomes 8300, so the record never leaves here with port 0,
    // which OnInitDialog treats as missing.
    record_.serverPort = read && port != 0 ? static_cast<long>(port) : kDefaultPort;
    record_.savePassword = IsDlgButtonChecked(hwnd_, IDC_LOGIN_SAVE_PASSWORD) == BST_CHECKED ? 1 : 0;
    CClientSettings::Global().WriteProductValue(L"AdvancedState", advanced_ ? L"1" : L"0");
    ok_ = true;
    EndDialog(IDOK);
    return 0;
}

LRESULT CLoginDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDCANCEL);
    return 0;
}

LRESULT CLoginDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    bannerPicture_.Reset();
    banner_.UnsubclassWindow();
    // Lets the default handling of WM_DESTROY go on after this cleanup.
    handled = FALSE;
    return 0;
}

LRESULT CLoginDlg::OnBannerPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    HWND banner = banner_.Handle();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(banner, &ps);
    PaintBrandBanner(hwnd_, banner, dc, bannerPicture_.Bitmap());
    EndPaint(banner, &ps);
    return 0;
}

}  // namespace qpcl
