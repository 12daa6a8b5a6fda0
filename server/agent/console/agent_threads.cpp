// The handler-thread table of the web console.
#include "server/agent/console/agent_threads.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "server/base/threads.h"

// A turn touches only its own thread's entry, through atomics: no lock on the message path. The table's
// lock guards the list of entries, which only grows (entries are never freed, so a cached pointer stays
// good); the console reads under it.
struct AgentThreadMark::Entry {
    uint32_t id = 0;
    std::string name;  // set before the entry is listed, never changed
    std::atomic<uint32_t> requests{0};
    std::atomic<int64_t> busySince{0};  // 0 while idle
};

namespace {

using ThreadEntry = AgentThreadMark::Entry;

std::mutex g_lock;
std::vector<std::unique_ptr<ThreadEntry>> g_threads;  // a handful of entries: one per handler thread

// This thread's entry for handler `id`: looked up (or made) under the lock once, then cached.
ThreadEntry& EntryOf(uint32_t id, TCPA_REQUEST* request)
{
    thread_local ThreadEntry* cached = nullptr;
    if (cached != nullptr && cached->id == id) return *cached;
    {
        std::lock_guard guard(g_lock);
        for (const auto& entry : g_threads)
            if (entry->id == id) return *(cached = entry.get());
    }
    // The thread's first turn: its name is asked for once, outside the lock.
    std::string name;
    if (request->thread != nullptr) {
        char buffer[VHB_THREAD_NAME_SIZE + 1] = {};
        if (VhbThrdGetName(request->thread, buffer) == 0) name = buffer;
    }
    auto entry = std::make_unique<ThreadEntry>();
    entry->id = id;
    entry->name = name.empty() ? "QPMA-TCP-HANDLER_" + std::to_string(id) : std::move(name);
    std::lock_guard guard(g_lock);
    for (const auto& existing : g_threads)
        if (existing->id == id) return *(cached = existing.get());
    return *(cached = g_threads.emplace_back(std::move(entry)).get());
}

}  // namespace

AgentThreadMark::AgentThreadMark(TCPA_REQUEST* request) : entry_(&EntryOf(request->threadId, request))
{
    entry_->busySince.store(std::time(nullptr), std::memory_order_relaxed);
}

AgentThreadMark::~AgentThreadMark()
{
    entry_->requests.fetch_add(1, std::memory_order_relaxed);
    entry_->busySince.store(0, std::memory_order_relaxed);
}

std::vector<ConsoleThread> AgentListThreads()
{
    const std::time_t now = std::time(nullptr);
    std::lock_guard guard(g_lock);
    std::vector<ConsoleThread> out;
    out.reserve(g_threads.size());
    for (const auto& entry : g_threads) {
        ConsoleThread thread;
        thread.name = entry->name;
        thread.requests = entry->requests.load(std::memory_order_relaxed);
        const int64_t busySince = entry->busySince.load(std::memory_order_relaxed);
        thread.state = busySince != 0 ? 1 : 0;
        thread.secondsElapsed = busySince != 0 ? int64_t(now - busySince) : -1;
        out.push_back(std::move(thread));
    }
    return out;
}
