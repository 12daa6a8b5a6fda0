// The typing notifier's worker (typing_notifier.h).
#include "client/win32/imclient/typing_notifier.h"

#include <atomic>
#include <mutex>

#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/worker_thread.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

namespace {

// A manual-reset event of this process alone, not signalled, closed with its holder. Unnamed: a named one
// would be shared with every other client of the same user on the desktop, whose windows could then wake
// or end this worker.
struct Event {
    HANDLE handle = nullptr;
    Event() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event()
    {
        if (handle != nullptr) CloseHandle(handle);
    }
};

}  // namespace

// What the window and the worker share: the worker keeps it alive until it has ended.
struct CTypingNotifier::Shared {
    Event typing;
    Event kill;
    std::mutex lock;
    qpcom::ComPtr<IQPConference> conference;  // held between a queue and its send
    long state = 0;
    std::atomic<bool> pending{false};
    std::atomic<bool> ended{false};

    void Run()
    {
        Sleep(0);
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
        const HANDLE events[] = {typing.handle, kill.handle};
        for (;;) {
            const DWORD woke = MsgWaitForMultipleObjects(2, events, FALSE, INFINITE, QS_ALLEVENTS);
            if (woke == WAIT_OBJECT_0) {
                qpcom::ComPtr<IQPConference> target;
                long send = 0;
                {
                    std::lock_guard guard(lock);
                    target = std::move(conference);
                    send = state;
                    ResetEvent(typing.handle);
                }
                // Not yet established on the server: nothing to tell, the state is dropped.
                if (target && wrap::IsConference(target.Get()) != 0) wrap::SendTyping(target.Get(), send);
                target.Reset();
                std::lock_guard guard(lock);
                if (!conference) pending = false;
            } else if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_FAILED) {
                ResetEvent(typing.handle);
                ResetEvent(kill.handle);
                std::lock_guard guard(lock);
                conference.Reset();
                pending = false;
                ended = true;
                return;
            } else {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                }
            }
        }
    }
};

CTypingNotifier::~CTypingNotifier()
{
    Stop();
}

bool CTypingNotifier::Start(const std::wstring&)
{
    auto shared = std::make_shared<Shared>();
    if (shared->typing.handle == nullptr || shared->kill.handle == nullptr) return false;
    WorkerThread worker;
    if (!worker.Start([shared] { shared->Run(); })) return false;
    // The worker goes on alone; its handle is not needed.
    worker.Close();
    shared_ = std::move(shared);
    return true;
}

void CTypingNotifier::Queue(IQPConference* conference, long state)
{
    if (!shared_ || shared_->ended) return;
    std::lock_guard guard(shared_->lock);
    shared_->conference = conference;
    shared_->state = state;
    shared_->pending = true;
}

void CTypingNotifier::Signal()
{
    if (shared_ && !shared_->ended) SetEvent(shared_->typing.handle);
}

void CTypingNotifier::Stop()
{
    if (!shared_) return;
    SetEvent(shared_->kill.handle);
    Sleep(0);
}

bool CTypingNotifier::Pending() const
{
    return shared_ && !shared_->ended && shared_->pending;
}

bool CTypingNotifier::Ended() const
{
    return !shared_ || shared_->ended;
}

}  // namespace qpcl
