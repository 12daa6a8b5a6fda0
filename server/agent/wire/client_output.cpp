// Output queues of client connections and the engine's event writer.
#include "server/agent/wire/client_output.h"

#include <cstdio>
#include <vector>

#include "server/agent/shell/agent_shell.h"
#include "server/base/event_log.h"
#include "server/base/memory_manager.h"
#include "server/net/net_result_codes.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace qpma {

namespace {

// The queues woken during this thread's turn, while a TurnWakes is active.
struct Woken {
    bool active = false;
    std::vector<std::shared_ptr<ClientOutput>> queues;
    std::vector<std::shared_ptr<ClientOutput>> spare;  // keeps its room from turn to turn
};

Woken& ThreadWoken()
{
    thread_local Woken woken;
    return woken;
}

// TcpAFlushConnection's writer: what the socket takes now.
RESULT FlushQueue(void* context, MM_VOID connection, bool* more)
{
    KtrmmLockGuard<SV_SOCKET> socket(connection);
    if (!socket) return SVTCP_ERR_SEND;
    return static_cast<ClientOutput*>(context)->Send(socket.get(), more);
}

void LogLost(const char* peer, size_t pending)
{
    MM_VOID log = *AppShellProfile().log;
    if (log == nullptr) return;
    char line[160];
    std::snprintf(line, sizeof line, "Client %s stopped reading: %zu bytes waiting for it, connection closed", peer,
                  pending);
    ZdpLogWriteText(log, 1, "SPL", line, 0);
}

}  // namespace

RESULT ClientOutput::Reply(SV_SOCKET* socket, const char* bytes, size_t length)
{
    {
        qp::MutexLock guard(lock_);
        if (lost_) return SVTCP_ERR_SEND;
        pending_.append(bytes, length);
        if (pending_.size() < kClientOutputFlushAt) return 0;
    }
    return Flush(socket);
}

RESULT ClientOutput::Flush(SV_SOCKET* socket)
{
    std::string out;
    {
        qp::MutexLock guard(lock_);
        if (lost_) return SVTCP_ERR_SEND;
        out.swap(pending_);
    }
    int32_t written = 0;
    const RESULT rc = out.empty() ? RESULT(0) : svTcpWrite(socket, out.data(), int32_t(out.size()), &written);
    if (rc != 0) {
        qp::MutexLock guard(lock_);
        lost_ = true;
        std::string().swap(pending_);
    }
    return rc;
}

OutputState ClientOutput::Push(const char* frame, size_t length, bool* wake)
{
    qp::MutexLock guard(lock_);
    *wake = false;
    if (lost_) return OutputState::kLost;
    if (pending_.size() + length > kClientOutputLimit) {
        lost_ = true;
        std::string().swap(pending_);
        return OutputState::kNowLost;
    }
    // A queue that already held output when nobody held it has had its wake (or waits for room to write):
    // one wake per batch of events, not one per event.
    *wake = !held_ && pending_.empty();
    pending_.append(frame, length);
    return OutputState::kQueued;
}

RESULT ClientOutput::Send(SV_SOCKET* socket, bool* more)
{
    *more = false;
    std::string out;
    {
        qp::MutexLock guard(lock_);
        held_ = false;
        if (lost_) return SVTCP_ERR_SEND;
        out.swap(pending_);
    }
    size_t written = 0;
    const RESULT rc = TcpAWriteAvailable(socket, out.data(), out.size(), &written);
    if (rc != 0) {
        qp::MutexLock guard(lock_);
        lost_ = true;
        std::string().swap(pending_);
        return rc;
    }
    if (written == out.size()) {
        // Keep a small buffer for the next turn; a large one (a burst) is given back.
        qp::MutexLock guard(lock_);
        if (pending_.empty() && out.capacity() <= 4096) {
            out.clear();
            pending_.swap(out);
        }
        return 0;
    }
    // The rest goes before whatever was pushed meanwhile.
    qp::MutexLock guard(lock_);
    if (lost_) return SVTCP_ERR_SEND;
    out.erase(0, written);
    out.append(pending_);
    if (out.size() > kClientOutputLimit) {
        lost_ = true;
        std::string().swap(pending_);
        LogLost(peer_, out.size());
        return SVTCP_ERR_SEND;
    }
    pending_.swap(out);
    *more = true;
    return 0;
}

ClientOutputs::Shard& ClientOutputs::ShardOf(MM_VOID connection)
{
    return shards_[(reinterpret_cast<uintptr_t>(connection) >> 4) % shards_.size()];
}

std::shared_ptr<ClientOutput> ClientOutputs::BeginTurn(MM_VOID connection, uint64_t token, const char* peer)
{
    Shard& shard = ShardOf(connection);
    std::shared_ptr<ClientOutput> queue;
    {
        qp::MutexLock guard(shard.lock);
        auto& slot = shard.queues[connection];
        if (slot == nullptr || slot->token_ != token) {
            slot = std::make_shared<ClientOutput>();
            slot->token_ = token;
            std::snprintf(slot->peer_, sizeof slot->peer_, "%s", peer != nullptr ? peer : "");
        }
        queue = slot;
    }
    qp::MutexLock guard(queue->lock_);
    queue->held_ = true;
    return queue;
}

std::shared_ptr<ClientOutput> ClientOutputs::Find(MM_VOID connection)
{
    Shard& shard = ShardOf(connection);
    qp::MutexLock guard(shard.lock);
    auto found = shard.queues.find(connection);
    return found != shard.queues.end() ? found->second : nullptr;
}

void ClientOutputs::End(MM_VOID connection)
{
    std::shared_ptr<ClientOutput> ending;
    Shard& shard = ShardOf(connection);
    qp::MutexLock guard(shard.lock);
    auto found = shard.queues.find(connection);
    if (found == shard.queues.end()) return;
    ending = std::move(found->second);
    shard.queues.erase(found);
}

void ClientOutputs::Clear()
{
    for (Shard& shard : shards_) {
        qp::MutexLock guard(shard.lock);
        shard.queues.clear();
    }
}

TurnWakes::TurnWakes()
{
    Woken& woken = ThreadWoken();
    outer_ = !woken.active;
    woken.active = true;
}

void TurnWakes::Flush()
{
    if (!outer_) return;
    Woken& woken = ThreadWoken();
    // A flush may push more (a connection it ends logs its session out): taken in rounds until none is left.
    while (!woken.queues.empty()) {
        std::vector<std::shared_ptr<ClientOutput>> round;
        round.swap(woken.spare);
        round.swap(woken.queues);
        for (const std::shared_ptr<ClientOutput>& queue : round)
            TcpAFlushConnection(queue->token(), &FlushQueue, queue.get());
        round.clear();
        woken.spare.swap(round);
    }
    woken.active = false;
    outer_ = false;
}

ClientOutputs& AppClientOutputs()
{
    static ClientOutputs outputs;
    return outputs;
}

RESULT AppWriteEvent(uintptr_t /*context*/, MM_VOID connection, const char* frame, uint32_t length)
{
    return AppQueueFrame(connection, frame, length);
}

RESULT AppQueueFrame(MM_VOID connection, const char* frame, size_t length)
{
    const std::shared_ptr<ClientOutput> queue = AppClientOutputs().Find(connection);
    if (queue == nullptr) return SVTCP_ERR_SEND;
    bool wake = false;
    const OutputState state = queue->Push(frame, length, &wake);
    if (state == OutputState::kNowLost) {
        // Handled here: the connection is ended as a lost one (its socket may have no room for a turn to
        // be woken by), and its closing turn ends its session.
        LogLost(queue->peer(), kClientOutputLimit);
        TcpAEndConnection(queue->token());
    } else if (wake) {
        if (Woken& woken = ThreadWoken(); woken.active)
            woken.queues.push_back(queue);
        else
            TcpAWakeConnection(queue->token());
    }
    return state == OutputState::kQueued ? RESULT(0) : SVTCP_ERR_SEND;
}

}  // namespace qpma
