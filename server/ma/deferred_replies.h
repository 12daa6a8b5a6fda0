// Login refusals answered later by one timer thread, so that a throttled login holds no handler while it
// waits: the handler schedules the reply and returns. A pending reply belongs to its connection: the
// connection's close, or a new request on it, drops the reply first (the protocol's callback calls Drop),
// so the timer never writes to a connection the framework has freed or is serving. A handler that answers
// on its own turn parks the connection instead and names its token: the timer writes the reply, then
// hands the connection back, so no request behind the login is read before the refusal has gone out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "server/base/types.h"

namespace qpma {

class DeferredReplies {
  public:
    using Clock = std::chrono::steady_clock;

    DeferredReplies() = default;
    ~DeferredReplies() { Stop(); }
    DeferredReplies(const DeferredReplies&) = delete;
    DeferredReplies& operator=(const DeferredReplies&) = delete;

    // Starts the timer thread (again after a Stop). Any thread.
    void Start();
    // Ends the timer thread and drops every pending reply (resuming the parked connections). Call before
    // the connections go away.
    void Stop();
    // Sends the protocol reply `result` (with `transactionId`, no fields) on `connection` at `when`; a
    // second schedule for the same connection replaces the first. With `resumeToken` (the connection
    // parked by the caller's turn) the connection is resumed after the reply, or at Stop. False (nothing
    // scheduled) when the thread is not running.
    bool Schedule(MM_VOID connection, Clock::time_point when, RESULT result, const std::string& transactionId,
                  uint64_t resumeToken = 0);
    // Drops the connection's pending reply; true when there was one. Returns only after a send of it that
    // had begun has ended.
    bool Drop(MM_VOID connection);

  private:
    struct Pending {
        Clock::time_point when;
        RESULT result = 0;
        std::string transactionId;
        uint64_t resumeToken = 0;  // 0: the connection is not parked
    };
    void Run();

    std::mutex lock_;  // guards the members below and is held while a reply is written
    std::condition_variable changed_;
    std::map<MM_VOID, Pending> pending_;
    // The pending replies plus the one being written: every turn asks Drop, and almost never is one owed,
    // so Drop reads this before it takes the lock. A connection's Schedule happened in an earlier turn of
    // the same connection, so its count is seen.
    std::atomic<size_t> owed_{0};
    bool running_ = false;
    std::thread thread_;
};

// The agent's one instance, run by the client/server server.
DeferredReplies& AppDeferredReplies();

}  // namespace qpma
