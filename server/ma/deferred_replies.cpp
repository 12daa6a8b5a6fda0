// The timer thread of deferred login replies.
#include "server/ma/deferred_replies.h"

#include <algorithm>

#include "server/base/memory_manager.h"
#include "server/ma/wire/wire_request.h"
#include "server/net/socket/socket.h"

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
    {
        std::lock_guard guard(lock_);
        running_ = false;
        pending_.clear();
        ending = std::move(thread_);
    }
    changed_.notify_all();
    if (ending.joinable()) ending.join();
}

bool DeferredReplies::Schedule(MM_VOID connection, Clock::time_point when, RESULT result,
                               const std::string& transactionId)
{
    if (connection == nullptr) return false;
    {
        std::lock_guard guard(lock_);
        if (!running_) return false;
        pending_[connection] = Pending{when, result, transactionId};
    }
    changed_.notify_all();
    return true;
}

bool DeferredReplies::Drop(MM_VOID connection)
{
    std::lock_guard guard(lock_);
    return pending_.erase(connection) != 0;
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
        // Written under the lock: a close of the connection waits in Drop until the write has ended.
        KtrmmLockGuard<SV_SOCKET> socket(connection);
        if (!socket) continue;
        HTTPCONTEXT context;
        context.connection = socket.get();
        SmplReply(&context, nullptr, reply.result, reply.transactionId.c_str(), nullptr);
    }
}

DeferredReplies& AppDeferredReplies()
{
    static DeferredReplies replies;
    return replies;
}

}  // namespace qpma
