// The progress dialogs' thread, events and start-up wait.
#include "client/win32/imclient/progress_dialog.h"

#include "client/win32/imclient/client_state.h"

namespace qpcl {

// Shows a dialog on a thread of its own, which pumps its messages until told to end. CreateEvents
// comes before Start, which fails without a kill event, and WaitUntilUp can then wait for the
// window. Stop sets the kill event and waits until the thread has cleared `thread_`. Only then may
// Destroy close the events, because the thread waits on one of them.
CProgressDlg::~CProgressDlg()
{
    Stop();
    Destroy();
}

void CProgressDlg::CreateEvents()
{
    if (startEvent_ != nullptr) return;
    startEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    killEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A manual-reset event stays set, so the wait on it in Destroy ends at once.
    if (startEvent_ != nullptr) SetEvent(startEvent_);
}

bool CProgressDlg::Start()
{
    cancelled_ = 0;
    ready_ = 0;
    // Without a kill event the thread could never be told to end.
    if (killEvent_ == nullptr) return false;
    // Created suspended so that `thread_` is stored before Run can clear it. Otherwise a thread
    // that ended quickly would leave a closed handle there, and Stop would wait forever.
    HANDLE thread = CreateThread(nullptr, 0, &CProgressDlg::ThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) return false;
    thread_ = thread;
    ResumeThread(thread);
    return true;
}

bool CProgressDlg::WaitUntilUp()
{
    while (!Ready()) {
        // The thread has ended, for example because the dialog could not be created.
        if (thread_.load() == nullptr) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Posted again so that the caller's own message loop also sees the quit.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return false;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
    return true;
}

void CProgressDlg::Stop()
{
    if (thread_.load() == nullptr) return;
    if (killEvent_ != nullptr) SetEvent(killEvent_);
    while (thread_.load() != nullptr) Sleep(250);
}

void CProgressDlg::Destroy()
{
    if (startEvent_ == nullptr) return;
    WaitForSingleObject(startEvent_, 5000);
    if (killEvent_ != nullptr) WaitForSingleObject(killEvent_, 5000);
    ResetEvent(startEvent_);
    CloseHandle(startEvent_);
    startEvent_ = nullptr;
    if (killEvent_ != nullptr) {
        ResetEvent(killEvent_);
        CloseHandle(killEvent_);
        killEvent_ = nullptr;
    }
}

DWORD WINAPI CProgressDlg::ThreadProc(void* self)
{
    static_cast<CProgressDlg*>(self)->Run();
    return 0;
}

void CProgressDlg::Run()
{
    if (Create(State().languageLibrary, templateId_, nullptr) != nullptr) {
        SetForegroundWindow(hwnd_);
        ready_ = 1;
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
        for (bool running = true; running;) {
            const DWORD woke = MsgWaitForMultipleObjects(1, &killEvent_, FALSE, INFINITE, QS_ALLINPUT);
            // With one handle, WAIT_OBJECT_0 is the kill event and WAIT_OBJECT_0 + 1 means
            // messages; a failed wait ends the loop too.
            if (woke != WAIT_OBJECT_0 + 1) break;
            MSG msg;
            while (running && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    PostQuitMessage(static_cast<int>(msg.wParam));
                    running = false;
                } else if (!IsDialogMessageW(hwnd_, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
        }
        // A window can be destroyed only by the thread that created it, so it is done here and not
        // in Stop.
        if (IsWindow()) DestroyWindow(hwnd_);
    }
    // Must remain the last use of the object: once `thread_` is null, Stop returns and the owner
    // may destroy it.
    CloseHandle(thread_.exchange(nullptr));
}

}  // namespace qpcl
