// Output to client connections, one writer per connection. What a handler's turn writes (its replies) and
// the frames other threads push to the connection meanwhile (events, replies made off the turn) are
// appended to the connection's queue; the handler holding the connection sends the queue when its turn
// ends, in one write where the socket takes it. A frame for a connection no handler holds is queued and
// the connection woken: a handler takes it for a turn that sends it, so no thread ever waits on another
// connection's receiver, and no thread but the holder writes to a socket. What the socket does not take
// stays queued and the connection is served again when it has room. A queue that grows past
// kClientOutputLimit means the receiver stopped reading: the connection is marked lost (its queue freed)
// and ended (TcpAEndConnection), and its next turn closes it, which ends its session as a lost connection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "server/base/thread_annotations.h"
#include "server/base/types.h"
#include "server/net/socket/socket.h"

namespace qpma {

inline constexpr size_t kClientOutputLimit = size_t(1) << 20;
// Inside a turn, a queue this large goes out at once (a file being downloaded), waiting for the socket.
inline constexpr size_t kClientOutputFlushAt = 65536;

// What a write to the queue found.
enum class OutputState { kQueued, kLost, kNowLost };

class ClientOutput {
  public:
    // The holder's: appends reply bytes; over kClientOutputFlushAt they go out at once (waiting for the
    // socket). 0, or the socket-layer code of a failed write (0x8911 when the connection is lost).
    RESULT Reply(SV_SOCKET* socket, const char* bytes, size_t length);
    // Appends an event frame from any thread; *wake is set when no handler holds the connection and the
    // frame was queued onto an empty queue (a queue already holding output was woken before, or waits to
    // be written when the socket has room).
    OutputState Push(const char* frame, size_t length, bool* wake);
    // The holder's: sends the whole queue now, waiting for the socket (before a close). 0 or the code of
    // the failed write (0x8911 when the connection is lost).
    RESULT Flush(SV_SOCKET* socket);
    // The holder's, at the end of its turn: sends what the socket takes now; *more when the rest waits for
    // room. 0; 0x8911 when the connection is lost (logged when it went over the limit here); or the
    // socket-layer code of the failed write.
    RESULT Send(SV_SOCKET* socket, bool* more);
    bool lost()
    {
        qp::MutexLock guard(lock_);
        return lost_;
    }
    uint64_t token() const { return token_; }
    const char* peer() const { return peer_; }
    size_t pending()
    {
        qp::MutexLock guard(lock_);
        return pending_.size();
    }

  private:
    friend class ClientOutputs;
    qp::Mutex lock_;
    std::string pending_ QP_GUARDED_BY(lock_);
    bool held_ QP_GUARDED_BY(lock_) = false;
    bool lost_ QP_GUARDED_BY(lock_) = false;
    uint64_t token_ = 0;  // the framework's name of the connection
    char peer_[16] = {};
};

// The queues of the open connections, by connection handle.
class ClientOutputs {
  public:
    // A turn of the connection `token` names begins: its queue, made at its first turn (a queue left by an
    // earlier connection with the same handle is started afresh), marked held until Send.
    std::shared_ptr<ClientOutput> BeginTurn(MM_VOID connection, uint64_t token, const char* peer);
    // The queue of an open connection, or none.
    std::shared_ptr<ClientOutput> Find(MM_VOID connection);
    void End(MM_VOID connection);
    void Clear();

  private:
    struct Shard {
        qp::Mutex lock;
        std::unordered_map<MM_VOID, std::shared_ptr<ClientOutput>> queues QP_GUARDED_BY(lock);
    };
    Shard& ShardOf(MM_VOID connection);
    std::array<Shard, 64> shards_;
};

ClientOutputs& AppClientOutputs();

// A handler's turn (SmplHandler) from construction to Flush or destruction: the connections its events
// must wake are not woken one by one while it runs but written to when it ends, from this thread, each
// without a turn of its own when no handler holds it (TcpAFlushConnection): one write and one re-arm per
// receiver instead of a wake, a turn and a re-arm. Nested in another, it leaves the flush to the outer one.
class TurnWakes {
  public:
    TurnWakes();
    ~TurnWakes() { Flush(); }
    TurnWakes(const TurnWakes&) = delete;
    TurnWakes& operator=(const TurnWakes&) = delete;
    void Flush();

  private:
    bool outer_ = false;
};

// Queues one whole frame (an event, a reply made off the connection's turn) for the connection, from any
// thread, and wakes the connection when no handler holds it (at the end of this thread's turn when it
// runs one: TurnWakes). 0, or 0x8911 when the connection is gone or lost; the frame that takes its queue
// over the limit is logged and ends the connection, whose closing turn ends its session.
RESULT AppQueueFrame(MM_VOID connection, const char* frame, size_t length);

// The engine's event writer (QP_SetEventWriter): AppQueueFrame.
RESULT AppWriteEvent(uintptr_t context, MM_VOID connection, const char* frame, uint32_t length);

}  // namespace qpma
