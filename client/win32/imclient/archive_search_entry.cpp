// The archive log-in and the one archive search window.
#include "client/win32/imclient/archive_search_entry.h"

#include <memory>

#include "client/win32/imclient/archive_connecting_dlg.h"
#include "client/win32/imclient/archive_search_window.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/worker_thread.h"

namespace qpcl {

namespace {

// Opens, finds and closes the single archive search window. Opening first logs in to the archive
// on a worker thread while this thread keeps pumping messages, then hands the archive user to a
// new window. The handle kept here is the only link to that window, which owns its own object once
// open, so the other functions go through ArchiveSearchWindow to drop a handle that is no longer
// valid.
HWND g_window = nullptr;

// Logs in to the archive on a worker thread while the connecting dialog shows; the archive user or null.
qpcom::ComPtr<IQPUser> ArchiveLogin(IQPUser* user)
{
    qpcom::Bstr server;
    long port = 0;
    if (FAILED(wrap::GetArchiveServer(user, server.Out(), &port))) return {};
    CArchiveConnectingDlg dialog;
    dialog.SetServer(server.Text());
    dialog.SetPort(port);
    dialog.Open();
    // Cleared before the worker starts, so a cancel left over from an earlier log-in cannot count
    // for this one.
    State().loginCancel.store(false);
    struct Outcome {
        std::atomic<bool> done{false};
        IQPUser* archiveUser = nullptr;
        HRESULT hr = E_FAIL;
    };
    // Shared with the worker, as are copies of the user reference and the address, so nothing the
    // worker uses hangs on this function's stack.
    auto outcome = std::make_shared<Outcome>();
    qpcom::ComPtr<IQPUser> loggedIn(user);
    const std::wstring address = server.Text();
    WorkerThread worker;
    const bool started = worker.Start([outcome, loggedIn, address, port] {
        outcome->hr = CClientSession::Global().ArchiveLogin(loggedIn.Get(), address.c_str(), port, &outcome->archiveUser);
        // Set last: once the waiting loop sees done, hr and archiveUser are already written.
        outcome->done = true;
    });
    // Without a worker nobody would set done; hr is still E_FAIL, so this ends as a failed log-in.
    if (!started) outcome->done = true;
    bool quit = false;
    int quitCode = 0;
    while (!outcome->done) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // PeekMessageW has removed the quit message, so it is remembered and posted again
            // after the loop for the outer message loop to see.
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Waits in short steps of 10 so that the connecting dialog keeps painting and its Cancel
        // button keeps working.
        worker.Wait(10);
    }
    dialog.Destroy();
    if (quit) PostQuitMessage(quitCode);
    qpcom::ComPtr<IQPUser> archiveUser;
    *archiveUser.Out() = outcome->archiveUser;
    if (FAILED(outcome->hr) || !archiveUser) {
        // The exchange reads and clears the flag in one step. A cancelled log-in or a quitting
        // program gets no error message.
        const bool cancelled = State().loginCancel.exchange(false);
        if (!cancelled && !quit) ShowProviderError(CClientSession::Global().GetLastError());
        return {};
    }
    State().loginCancel.store(false);
    return archiveUser;
}

}  // namespace

HWND ArchiveSearchWindow()
{
    // The window can be destroyed without this file being told, so the handle is checked at each
    // use.
    if (g_window != nullptr && !IsWindow(g_window)) g_window = nullptr;
    return g_window;
}

void OpenArchiveSearch(HWND)
{
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return;
    // Checked before logging in: an existing window is raised and no second log-in takes place.
    if (HWND existing = ArchiveSearchWindow()) {
        SetWindowPos(existing, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(existing);
        return;
    }
    qpcom::ComPtr<IQPUser> archiveUser = ArchiveLogin(user);
    if (!archiveUser) return;
    auto window = std::make_unique<CArchiveSearchWnd>(archiveUser.Get());
    // Lets go of this function's reference before the window opens, leaving the window with what
    // it took in its constructor.
    archiveUser.Reset();
    // If Open fails, the unique_ptr deletes the object and g_window stays null, so a later call
    // can try again.
    if (HWND hwnd = window->Open()) {
        g_window = hwnd;
        window.release();  // deletes itself after its window's last message
    }
}

// Returns true when the exit has to wait for a busy search window; false means that nothing here
// holds it up.
bool DeferExitForArchiveSearch()
{
    HWND hwnd = ArchiveSearchWindow();
    if (hwnd == nullptr) return false;
    auto* window = dynamic_cast<CArchiveSearchWnd*>(qpcom::RoutedWindow::FromHandle(hwnd));
    if (window == nullptr || !window->Busy()) return false;
    // The flag is set before the close command is posted, so it is in place when the window
    // handles the command.
    window->SetExitAfterClose(true);
    PostMessageW(hwnd, WM_COMMAND, ID_CONV_CLOSE, 0);
    return true;
}

void CloseArchiveSearch()
{
    if (HWND hwnd = ArchiveSearchWindow()) DestroyWindow(hwnd);
    g_window = nullptr;
}

}  // namespace qpcl
