// The handler-thread table of the web console.
#include "server/ma/agent_threads.h"

#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "server/base/threads.h"

namespace {

// Records what each handler thread is doing so that the console can list it. An AgentThreadMark
// spans one request: its constructor marks the thread busy and its destructor counts the request
// and marks it idle. AgentListThreads copies the table into the console's form under the same
// lock.
struct ThreadEntry {
    uint32_t id = 0;
    std::string name;
    uint32_t requests = 0;
    std::time_t busySince = 0;  // 0 while idle
};

// Guards g_threads and every reference into it.
std::mutex g_lock;
std::vector<ThreadEntry> g_threads;  // a handful of entries: one per handler thread

// The caller must hold g_lock and drop the reference on releasing it, since adding an entry can
// move the others.
ThreadEntry& EntryLocked(uint32_t id)
{
    for (ThreadEntry& entry : g_threads)
        if (entry.id == id) return entry;
    ThreadEntry entry;
    entry.id = id;
    return g_threads.emplace_back(std::move(entry));
}

}  // namespace

AgentThreadMark::AgentThreadMark(TCPA_REQUEST* request) : threadId_(request->threadId)
{
    {
        std::lock_guard guard(g_lock);
        ThreadEntry& entry = EntryLocked(threadId_);
        entry.busySince = std::time(nullptr);
        if (!entry.name.empty()) return;
    }
    // The thread's first turn: its name is asked for once.
    std::string name;
    // Asked for outside the lock, so that a slow name lookup does not hold up other threads.
    if (request->thread != nullptr) {
        char buffer[VHB_THREAD_NAME_SIZE + 1] = {};
        if (VhbThrdGetName(request->thread, buffer) == 0) name = buffer;
    }
    std::lock_guard guard(g_lock);
    // Looked up again because the vector may have grown while the lock was released.
    ThreadEntry& entry = EntryLocked(threadId_);
    // A thread without a name gets one from its id: 7 becomes "QPMA-TCP-HANDLER_7".
    if (entry.name.empty()) entry.name = name.empty() ? "QPMA-TCP-HANDLER_" + std::to_string(threadId_) : name;
}

AgentThreadMark::~AgentThreadMark()
{
    std::lock_guard guard(g_lock);
    ThreadEntry& entry = EntryLocked(threadId_);
    entry.requests++;
    entry.busySince = 0;
}

std::vector<ConsoleThread> AgentListThreads()
{
    const std::time_t now = std::time(nullptr);
    std::lock_guard guard(g_lock);
    std::vector<ConsoleThread> out;
    out.reserve(g_threads.size());
    for (const ThreadEntry& entry : g_threads) {
        ConsoleThread thread;
        thread.name = entry.name;
        thread.requests = entry.requests;
        thread.state = entry.busySince != 0 ? 1 : 0;
        // An idle thread reports -1, which keeps it distinct from one that has been busy for 0
        // seconds.
        thread.secondsElapsed = entry.busySince != 0 ? int64_t(now - entry.busySince) : -1;
        out.push_back(std::move(thread));
    }
    return out;
}
