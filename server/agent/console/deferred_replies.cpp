// The timer thread of deferred login replies.
#include "server/agent/console/deferred_replies.h"

#include <algorithm>
#include <vector>

#include "server/agent/wire/wire_request.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace qpma {

void DeferredReplies::Start()
{
    std::lock_guard guard(lock_);
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

void DeferredReplies::Stop()
{
    std::thread ending;
    std::vector<uint64_t> parked;
    {
        std::lock_guard guard(lock_);
        running_ = false;
        for (const auto& [connection, reply] : pending_)
            if (reply.resumeToken) parked.push_back(*reply.resumeToken);
        pending_.clear();
        owed_.store(0, std::memory_order_release);
        ending = std::move(thread_);
    }
    changed_.notify_all();
    if (ending.joinable()) ending.join();
    // Handed back unanswered: the framework closes them as it stops.
    for (const uint64_t token : parked)
        TcpAResumeConnection(token, nullptr);
}

bool DeferredReplies::Schedule(MM_VOID connection, Clock::time_point when, RESULT result,
                               const std::string& transactionId, std::optional<uint64_t> resumeToken)
{
    if (connection == nullptr) return false;
    {
        std::lock_guard guard(lock_);
        if (!running_) return false;
        if (pending_.insert_or_assign(connection, Pending{when, result, transactionId, resumeToken}).second)
            owed_.fetch_add(1, std::memory_order_release);
    }
    changed_.notify_all();
    return true;
}

bool DeferredReplies::Drop(MM_VOID connection)
{
    if (owed_.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard guard(lock_);
    if (pending_.erase(connection) == 0) return false;
    owed_.fetch_sub(1, std::memory_order_release);
    return true;
}

void DeferredReplies::Run()
{
    std::unique_lock guard(lock_);
    while (running_) {
        auto next = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
            return a.second.when < b.second.when;
        });
        if (next == pending_.end()) {
            changed_.wait(guard);
            continue;
        }
        // The wait reads its deadline again when it wakes: a copy, since a Drop meanwhile frees the entry.
        if (const Clock::time_point when = next->second.when; Clock::now() < when) {
            changed_.wait_until(guard, when);
            continue;
        }
        const MM_VOID connection = next->first;
        const Pending reply = next->second;
        pending_.erase(next);
        // Queued under the lock: a turn or a close of the connection waits in Drop until the reply is on
        // its queue, so the turn sends it (before its own replies) or the close frees it.
        SmplQueueReply(connection, nullptr, reply.result, reply.transactionId.c_str(), nullptr);
        owed_.fetch_sub(1, std::memory_order_release);  // counted until the reply is queued
        if (reply.resumeToken) {
            // After the reply is queued: the requests behind the login are answered after it.
            guard.unlock();
            TcpAResumeConnection(*reply.resumeToken, nullptr);
            guard.lock();
        }
    }
}

DeferredReplies& AppDeferredReplies()
{
    static DeferredReplies replies;
    return replies;
}

}  // namespace qpma
