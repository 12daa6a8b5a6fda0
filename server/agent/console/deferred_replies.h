// Login refusals answered later by one timer thread, so that a throttled login holds no handler while it
// waits: the handler schedules the reply and returns. When its time comes the timer queues the reply on
// the connection as one frame and wakes it, as any frame pushed to it (SmplQueueReply): the connection's
// turn writes it, after what was queued before, and the timer never touches the socket. A pending reply
// belongs to its connection: the connection's close, or a new request on it, drops the reply first (the
// protocol's callback calls Drop), so no reply is queued for a connection the framework has freed or that
// was served past the login. A handler that answers on its own turn parks the connection instead and
// names its token: the timer queues the reply, then hands the connection back, and its next turn writes
// the refusal ahead of the replies to any request behind the login.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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
    // Queues the protocol reply `result` (with `transactionId`, no fields) on `connection` at `when`; a
    // second schedule for the same connection replaces the first. With `resumeToken` (the connection
    // parked by the caller's turn) the connection is resumed after the reply is queued, or at Stop. False
    // (nothing scheduled) when the thread is not running.
    bool Schedule(MM_VOID connection, Clock::time_point when, RESULT result, const std::string& transactionId,
                  std::optional<uint64_t> resumeToken = std::nullopt);
    // Drops the connection's pending reply; true when there was one. Returns only after a queueing of it
    // that had begun has ended (the reply is then on the connection's queue, before what the caller adds).
    bool Drop(MM_VOID connection);

  private:
    struct Pending {
        Clock::time_point when;
        RESULT result = 0;
        std::string transactionId;
        // The parked connection's token; none when it is not parked (0 is a token like any other: the
        // first connection of the framework's first slot).
        std::optional<uint64_t> resumeToken;
    };
    void Run();

    std::mutex lock_;  // guards the members below and is held while a reply is queued
    std::condition_variable changed_;
    std::map<MM_VOID, Pending> pending_;
    // The pending replies plus the one being queued: every turn asks Drop, and almost never is one owed,
    // so Drop reads this before it takes the lock. A connection's Schedule happened in an earlier turn of
    // the same connection, so its count is seen.
    std::atomic<size_t> owed_{0};
    bool running_ = false;
    std::thread thread_;
};

// The agent's one instance, run by the client/server server.
DeferredReplies& AppDeferredReplies();

}  // namespace qpma
