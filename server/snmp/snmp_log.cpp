// The plug-in's log lines.
#include "server/snmp/snmp_log.h"

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Hands log lines from many threads to one writer through a locked queue. UpdateLog queues even
// the lines it can write at once and then drains the queue, which keeps them behind older ones.
// SnmpLogAttach records the thread that counts as the daemon's, and SnmpLogFlush does nothing on
// another thread.
constexpr size_t kMaxQueued = 1000;  // without a writer the oldest lines give way

struct LogState {
    std::mutex lock;
    std::deque<std::pair<int, std::string>> queued;
    SnmpLogWriter writer = nullptr;
    std::thread::id daemonThread;
};

LogState& State()
{
    static LogState state;
    return state;
}

// Writes the queue out; the caller is on the daemon's thread.
void Drain(LogState& s)
{
    for (;;) {
        std::pair<int, std::string> line;
        SnmpLogWriter writer = nullptr;
        {
            std::lock_guard guard(s.lock);
            if (s.queued.empty() || s.writer == nullptr) return;
            line = std::move(s.queued.front());
            s.queued.pop_front();
            writer = s.writer;
        }
        // Called without the lock, so a slow writer does not hold up other threads and a writer
        // that logs a line itself does not deadlock.
        writer(line.first, line.second.c_str());
    }
}

}  // namespace

void SnmpLogAttach(SnmpLogWriter writer)
{
    LogState& s = State();
    {
        std::lock_guard guard(s.lock);
        s.writer = writer;
        s.daemonThread = std::this_thread::get_id();
    }
    Drain(s);
}

void SnmpLogDetach()
{
    LogState& s = State();
    // Drain takes the lock itself, so it must run before the guard below. A line queued between
    // the two stays for the next attach.
    Drain(s);
    std::lock_guard guard(s.lock);
    s.writer = nullptr;
    s.daemonThread = {};
}

void SnmpLogFlush()
{
    LogState& s = State();
    {
        std::lock_guard guard(s.lock);
        if (s.daemonThread != std::this_thread::get_id()) return;
    }
    Drain(s);
}

void UpdateLog(int priority, const std::string& text)
{
    if (priority < 0 || priority > 7 || priority == 3) priority = 3;
    LogState& s = State();
    bool direct = false;
    {
        std::lock_guard guard(s.lock);
        if (s.queued.size() >= kMaxQueued) s.queued.pop_front();
        s.queued.emplace_back(priority, text);
        direct = s.writer != nullptr && s.daemonThread == std::this_thread::get_id();
    }
    if (direct) Drain(s);
}
