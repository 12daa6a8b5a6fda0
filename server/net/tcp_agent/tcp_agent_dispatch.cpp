// TCP agent framework: the handler threads, which wait on the epoll set themselves and serve the connection
// a readiness report names (a step of its SSL handshake, or turns of the request callback), and the
// dispatcher thread, which closes connections whose request takes too long to arrive.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "server/base/files.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/threads.h"
#include "server/net/net_result_codes.h"
#include "server/net/socket/socket_platform.h"
#include "server/net/ssl/ssl_wrapper.h"
#include "server/net/tcp_agent/tcp_agent_internal.h"

namespace tcpa {

namespace {

// The epoll data of the channel signal; an entry's is its generation (high half) and number (low half).
constexpr uint64_t kSignalToken = ~uint64_t(0);
// Bytes TcpAReadAvailable reads at a time.
constexpr size_t kReadPiece = 16384;

bool StopAsked(MM_VOID thread)
{
    uint32_t command = 0;
    VhbThrdGetCommand(thread, &command);
    return (command & VHB_THREAD_CMD_STOP) != 0;
}

bool FinishesConnection(uint32_t result)
{
    return result == TCPA_RESULT_NOT_SOCKET || result == SVTCP_ERR_CLOSED || result == SVTCP_ERR_RECV ||
           result == SVTCP_ERR_SEND;
}

int SslPending(const SV_SOCKET& s)
{
    if (s.ssl == nullptr || s.kernel == nullptr || s.kernel->sslOperations == nullptr) return 0;
    return s.kernel->sslOperations->pending(s.ssl);
}

// Tells whether the peer has hung up or the connection failed, with nothing left to read: such a descriptor
// stays readable for ever, so watching it again would only hand it out again at once.
bool PeerGone(MM_VOID connection)
{
    KtrmmLockGuard<SV_SOCKET> socket(connection);
    if (socket.get() == nullptr || socket.get()->descriptor == -1) return true;
    const SV_SOCKET& s = *socket.get();
    if (SslPending(s) > 0) return false;
    char byte = 0;
    const auto n = recv(static_cast<int>(s.descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

bool HasSslPending(MM_VOID connection)
{
    KtrmmLockGuard<SV_SOCKET> socket(connection);
    return socket.get() != nullptr && socket.get()->descriptor != -1 && SslPending(*socket.get()) > 0;
}

// Tells the callback that the held entry's connection is gone, then closes the entry.
void Finish(TCPA_REQUEST& request, uint32_t index)
{
    State& s = gv_TcpAData;
    Entry& e = s.table[index];
    request.connection = e.connection;
    request.closed = 1;
    std::memcpy(request.peerAddress, e.peerText, sizeof request.peerAddress);
    {
        qp::MutexLock table(gv_TcpATableLock);
        request.session = e.session;
    }
    request.input = &e.input;
    request.token = TokenOf(index);
    if (s.callback != nullptr) s.callback(&request);
    request.input = nullptr;
    TcpACloseEntry(index);
}

// Finish for a thread that is not serving the entry in a turn (a flush or a resume whose arm failed): a
// record of its own for the callback's closing call. `threadId`: the handler's, or 0 from another thread.
void FinishOutsideTurn(uint32_t index, uint32_t threadId)
{
    TCPA_REQUEST request;
    request.threadId = threadId;
    request.time = Now();
    request.message = TCPA_MESSAGE{TCPA_KIND_DATA, TCPA_CODE_DATA, index};
    Finish(request, index);
}

// Whether a held entry's connection has input that no readiness report will announce: bytes its callback
// left buffered, or decrypted ones its SSL session holds.
bool InputWaiting(Entry& e)
{
    return !e.input.empty() || HasSslPending(e.connection);
}

// Stores the session a resume hands over, unless another thread cleared the entry's session since the
// park (a take-over by a newer login): that clear wins.
void* StoreResumedSession(Entry& e, void* session)
{
    qp::MutexLock table(gv_TcpATableLock);
    BindSession(e, e.sessionClearedMeanwhile ? nullptr : session);
    e.sessionClearedMeanwhile = false;
    return e.session;
}

// Turns of the request callback on a held entry: one per readiness report, and more while the SSL session
// holds decrypted bytes (no readiness report would announce them) or the callback reports input left
// unread (re-arming would only report it again). Then the session is stored back and the entry watched
// again, or the connection finished.
void Serve(ThreadEntry& self, TCPA_REQUEST& request, uint32_t index, uint32_t taken, uint32_t events)
{
    State& s = gv_TcpAData;
    Entry& e = s.table[index];
    self.state = kServing;
    e.busy = 1;
    s.busyCount++;
    request.connection = e.connection;
    {
        qp::MutexLock table(gv_TcpATableLock);
        request.session = e.session;
        e.servedBy = std::this_thread::get_id();
        e.sessionClearedMeanwhile = false;
    }
    request.time = taken;
    std::memcpy(request.peerAddress, e.peerText, sizeof request.peerAddress);
    request.input = &e.input;
    request.inputState = e.inputState;
    request.inputArrived = e.inputArrived;
    request.requestStarted = e.requestStarted.load();
    request.token = TokenOf(index);
    request.wantWrite = 0;
    request.park = 0;
    // Output left by other threads before now is flushed by this turn; a wake from here on asks for the
    // next one.
    e.wantWrite = false;
    bool finished = false;
    // Turns in a row on input already waiting; past them the connection is watched again, so that one
    // busy client cannot keep a handler to itself.
    constexpr int kTurnsInARow = 8;
    for (int turn = 1;; ++turn) {
        request.closeRequest = 0;
        request.moreInput = 0;
        self.state = kInCallback;
        s.dispatched++;
        s.posted++;
        const uint32_t result =
            s.callback != nullptr ? s.callback(&request) : uint32_t(TCPA_RESULT_NOT_SOCKET);
        self.state = kCallbackDone;
        // A callback may report a request cut short by the peer as done; the hang-up still ends the
        // connection.
        finished = FinishesConnection(result) || request.closeRequest != 0 ||
                   ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 && PeerGone(request.connection));
        if (finished || s.stopping.load() || request.park != 0) break;
        if ((request.moreInput == 0 || turn >= kTurnsInARow) && !HasSslPending(request.connection)) break;
    }
    {
        // A session that another thread unbound meanwhile (a take-over by a newer login) stays unbound,
        // even when this call bound it before the clear came.
        qp::MutexLock table(gv_TcpATableLock);
        if (e.sessionClearedMeanwhile) request.session = nullptr;
        BindSession(e, request.session);
        e.servedBy = {};
        // From here a clear comes from another thread than the one that will resume a park.
        if (request.park != 0) e.sessionClearedMeanwhile = false;
    }
    e.inputState = request.inputState;
    e.inputArrived = request.inputArrived;
    e.requestStarted = request.requestStarted;
    request.input = nullptr;
    e.timeLastRequest = taken;
    e.idleSince = Now();
    e.busy = 0;
    s.busyCount--;
    if (request.park != 0) {
        // The connection is the parking thread's until it resumes it: a close asked meanwhile is left to
        // the turn after the resume, which finds the connection shut down.
        if (finished) shutdown(static_cast<int>(e.descriptor), SHUT_RDWR);
        void* resumed = nullptr;
        {
            // Published last: once parked, a resume may arm the entry for another handler at once.
            qp::MutexLock lock(e.armLock);
            if (e.parkState != kResumedEarly) {
                e.parkState = kParked;
                return;
            }
            resumed = e.resumedSession;
            e.parkState = kNotParked;
            e.resumedSession = nullptr;
        }
        request.session = StoreResumedSession(e, resumed);
        if (InputWaiting(e)) request.wantWrite = 1;  // requests behind the parked one are answered now
    }
    if (finished) {
        request.closed = 1;
        request.input = &e.input;
        if (s.callback != nullptr) s.callback(&request);
        request.input = nullptr;
        self.state = kClosing;
        TcpACloseEntry(index);
        return;
    }
    if (!ArmEntry(index, kWatched, request.wantWrite != 0 ? EPOLLIN | EPOLLOUT : EPOLLIN, false))
        Finish(request, index);
}

// One step of the accepting handshake on a held entry; watched as plain when it failed (the protocol
// answers plain requests on an SSL port).
void HandshakeStep(TCPA_REQUEST& request, uint32_t index)
{
    State& s = gv_TcpAData;
    Entry& e = s.table[index];
    if (e.handshake == nullptr) e.handshakeSince = Now();
    RESULT rc = 0;
    {
        KtrmmLockGuard<SV_SOCKET> socket(e.connection);
        rc = socket.get() != nullptr ? SSLAcceptStep(socket.get(), &e.handshake) : RESULT(SSL_ERR_ACCEPT);
    }
    const bool more = rc == SSL_HANDSHAKE_WANT_READ || rc == SSL_HANDSHAKE_WANT_WRITE;
    // The first request has the whole data time-out from the end of the handshake.
    if (!more) e.idleSince = Now();
    const uint32_t events = rc == SSL_HANDSHAKE_WANT_READ ? EPOLLIN : EPOLLOUT;
    const bool ok =
        more ? ArmEntry(index, kHandshake, events, false) : ArmEntry(index, kWatched, EPOLLIN, false);
    if (!ok) Finish(request, index);
}

// The first byte of a connection on the SSL port tells a TLS handshake (0x16) from plain text, which is
// left unread for the protocol (it answers with its https address). A hang-up is served as plain too: the
// callback's read finds it.
void Sniff(ThreadEntry& self, TCPA_REQUEST& request, uint32_t index, uint32_t taken, uint32_t events)
{
    State& s = gv_TcpAData;
    Entry& e = s.table[index];
    uint8_t first = 0;
    ssize_t n = -1;
    {
        KtrmmLockGuard<SV_SOCKET> socket(e.connection);
        if (socket.get() != nullptr && socket.get()->descriptor != -1)
            n = recv(static_cast<int>(socket.get()->descriptor), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!ArmEntry(index, kSniffing, EPOLLIN, false)) Finish(request, index);
        return;
    }
    if (n == 1 && first == 0x16) {
        HandshakeStep(request, index);
        return;
    }
    Serve(self, request, index, taken, events);
}

// A readiness report for entry `index` of generation `generation`.
void TakeReady(ThreadEntry& self, TCPA_REQUEST& request, uint32_t index, uint64_t generation, uint32_t events)
{
    State& s = gv_TcpAData;
    s.wakeUps++;
    if (index >= s.tableSize) return;
    // Held by another thread (the watchdog, a close by the engine) or already closed: not ours.
    const uint8_t was = TakeEntry(index, generation);
    if (was == kFree) return;
    const uint32_t taken = Now();
    self.lastMessageTime = taken;
    self.messagesTaken++;
    request.message = TCPA_MESSAGE{TCPA_KIND_DATA, TCPA_CODE_DATA, index};
    if (was == kSniffing) {
        Sniff(self, request, index, taken, events);
    } else if (was == kHandshake) {
        HandshakeStep(request, index);
    } else {
        Serve(self, request, index, taken, events);
    }
}

}  // namespace

uint32_t QueuedMessages()
{
    State& s = gv_TcpAData;
    if (s.channel == nullptr) return 0;
    VhbMSemGuard guard(&s.channel->semaphore);
    return s.channel->queued;
}

RESULT PostToHandlers(uint32_t kind, uintptr_t data, uint32_t code)
{
    State& s = gv_TcpAData;
    const RESULT rc = SvripcSend(s.channel, 0, kind, data, code, 0, 0);
    if (rc == QP_OK && s.channelSignal != -1) {
        const uint64_t one = 1;
        if (write(s.channelSignal, &one, sizeof one) != ssize_t(sizeof one)) s.pollErrors++;
    }
    return rc;
}

uint64_t TokenOf(uint32_t index)
{
    return (GenerationOf(gv_TcpAData.table[index].ticket.load()) & 0xFFFFFFFFu) << 32 | index;
}

bool ArmEntry(uint32_t index, uint8_t phase, uint32_t events, bool add)
{
    State& s = gv_TcpAData;
    Entry& e = s.table[index];
    qp::MutexLock lock(e.armLock);
    const uint64_t generation = GenerationOf(e.ticket.load());
    epoll_event event{};
    event.events = events | EPOLLONESHOT | EPOLLRDHUP;
    if (phase == kWatched && e.wantWrite.load()) event.events |= EPOLLOUT;
    event.data.u64 = (generation & 0xFFFFFFFFu) << 32 | index;
    e.inSet = 1;
    e.ticket = Ticket(generation, phase);
    s.pollBuilds++;
    if (epoll_ctl(s.epoll, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, static_cast<int>(e.descriptor), &event) == 0)
        return true;
    // Nobody can take it now: the caller holds it again.
    s.pollErrors++;
    e.inSet = 0;
    e.ticket = Ticket(generation, kHeld);
    return false;
}

uint8_t TakeEntry(uint32_t index, uint64_t generation)
{
    Entry& e = gv_TcpAData.table[index];
    uint64_t ticket = e.ticket.load();
    for (;;) {
        const uint8_t phase = PhaseOf(ticket);
        if (phase == kFree || phase == kHeld) return kFree;
        if (generation != ~uint64_t(0) && (GenerationOf(ticket) & 0xFFFFFFFFu) != (generation & 0xFFFFFFFFu))
            return kFree;
        if (e.ticket.compare_exchange_weak(ticket, Ticket(GenerationOf(ticket), kHeld))) {
            e.inSet = 0;
            return phase;
        }
    }
}

void WatchTimes()
{
    State& s = gv_TcpAData;
    const uint32_t now = Now();
    int32_t handshakeSeconds = 10;
    if (s.sslOn) {
        KtrmmLockGuard<SSL_KERNEL> ssl(s.sslKernel);
        if (ssl.get() != nullptr) handshakeSeconds = ssl.get()->handshakeTimeout;
    }
    const uint32_t requestSeconds = s.dataTimeout > 0 ? uint32_t(s.dataTimeout) : 30;
    // A request in progress must arrive in full within the data time-out; so must the first request of a
    // connection, and the next one while it has no session (before a login), or a flood of silent
    // connections would hold the table. A logged-in connection may wait for its client as long as it likes.
    const auto late = [now, requestSeconds](const Entry& e) {
        const uint32_t started = e.requestStarted.load();
        if (started != 0) return now - started > requestSeconds;
        return !e.bound.load() && now - e.idleSince.load() > requestSeconds;
    };
    TCPA_REQUEST request;
    const uint32_t high = s.highWater.load();
    for (uint32_t i = 0; i < high && !s.stopping.load(); ++i) {
        Entry& e = s.table[i];
        const uint64_t ticket = e.ticket.load();
        const uint8_t phase = PhaseOf(ticket);
        if (phase == kWatched || phase == kSniffing) {
            if (!late(e) || TakeEntry(i, GenerationOf(ticket)) != phase) continue;
            // A whole turn may have passed between the look and the take: look again now that it is ours.
            if (!late(e)) {
                if (!ArmEntry(i, phase, EPOLLIN, false)) Finish(request, i);
                continue;
            }
            LogMessage(1, e.requestStarted.load() != 0 ? TCPA_MSG_REQUEST_LATE : TCPA_MSG_IDLE_WITHOUT_LOGIN,
                       e.peerText, unsigned(requestSeconds));
            request.time = now;
            request.message = TCPA_MESSAGE{TCPA_KIND_DATA, TCPA_CODE_DATA, i};
            Finish(request, i);
        } else if (phase == kHandshake) {
            const uint32_t since = e.handshakeSince.load();
            if (since == 0 || now - since <= uint32_t(handshakeSeconds)) continue;
            if (TakeEntry(i, GenerationOf(ticket)) != kHandshake) continue;
            // As a failed handshake: the connection is served as plain from here.
            SSLAcceptAbandon(&e.handshake);
            if (!ArmEntry(i, kWatched, EPOLLIN, false)) Finish(request, i);
        }
    }
}

uint32_t TcpADispatcher(MM_VOID thread, uintptr_t arg, uintptr_t, uintptr_t)
{
    State& s = gv_TcpAData;
    auto* self = reinterpret_cast<ThreadEntry*>(arg);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    LogMessage(2, TCPA_MSG_STARTING_THREAD, Msg(TCPA_MSG_DISPATCHER));
    while (!StopAsked(thread) && !s.stopping.load()) {
        self->state = kPolling;
        for (int step = 0; step < 4 && !StopAsked(thread) && !s.stopping.load(); ++step)
            KtrioTimeDelay(250);
        self->state = kWalking;
        WatchTimes();
    }
    self->state = kEnding;
    LogMessage(2, TCPA_MSG_EXITING_THREAD, Msg(TCPA_MSG_DISPATCHER));
    return 0;
}

uint32_t TcpAHandler(MM_VOID thread, uintptr_t arg, uintptr_t, uintptr_t)
{
    State& s = gv_TcpAData;
    auto* self = reinterpret_cast<ThreadEntry*>(arg);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    char name[VHB_THREAD_NAME_SIZE] = {};
    VhbThrdGetName(thread, name);
    LogMessage(2, TCPA_MSG_STARTING, name);
    SVRIPC_NODE* node = nullptr;
    RESULT rc = SvripcNodeCreate(&node);
    if (rc != QP_OK) LogMessage(1, TCPA_MSG_QUEUE_READER_FAILED, unsigned(rc));
    TCPA_REQUEST request;
    request.thread = thread;
    request.threadId = VhbThrdId();
    while (node != nullptr && !StopAsked(thread)) {
        self->state = kWaitMessage;
        epoll_event event{};
        const int ready = epoll_wait(s.epoll, &event, 1, 1000);
        if (ready < 0 && errno != EINTR) {
            s.pollErrors++;
            LogMessage(1, TCPA_MSG_QUEUE_READ_FAILED, unsigned(SVTCP_ERR_WAIT));
            break;
        }
        if (ready <= 0) continue;
        self->state = kMessageTaken;
        if (event.data.u64 != kSignalToken) {
            TakeReady(*self, request, uint32_t(event.data.u64 & 0xFFFFFFFFu), event.data.u64 >> 32, event.events);
            continue;
        }
        // The channel: new connections and stops, one message per count taken from the signal.
        uint64_t count = 0;
        if (read(s.channelSignal, &count, sizeof count) != ssize_t(sizeof count)) continue;
        rc = SvripcReceive(s.channel, 0, 0, node);
        if (rc != QP_OK) {
            LogMessage(1, TCPA_MSG_QUEUE_READ_FAILED, unsigned(rc));
            break;
        }
        if (node->kind == SVRIPC_KIND_CHANNEL) {
            if (node->data == SVRIPC_DATA_NOTHING) continue;
            break;  // stop, or the channel went away
        }
        const uint32_t taken = Now();
        self->lastMessageTime = taken;
        self->messagesTaken++;
        request.message = TCPA_MESSAGE{node->kind, node->length, node->data};
        if (node->kind == TCPA_KIND_NEW_CONNECTION) NewConnection(reinterpret_cast<MM_VOID>(node->data));
    }
    if (node != nullptr) SvripcNodeDestroy(&node);
    self->state = kEnding;
    LogMessage(2, TCPA_MSG_EXITING, name);
    return 0;
}

}  // namespace tcpa

RESULT TcpAReadAvailable(SV_SOCKET* connection, std::string* input, size_t most, int64_t* arrived)
{
    if (connection == nullptr || connection->descriptor == -1 || input == nullptr) return SVTCP_ERR_INVALID;
    // Read through a buffer of the thread's: growing the input by a whole piece for each read would clear
    // the piece first, mostly for nothing.
    thread_local char piece[tcpa::kReadPiece];
    size_t got = 0;
    int64_t received = 0;
    const auto note = [&] {
        if (arrived == nullptr || got == 0) return;
        if (connection->ssl != nullptr) received = SSLReceivedAt(connection);
        *arrived = received != 0 ? received : tcpa::NowMicroseconds();
    };
    while (got < most) {
        const size_t size = std::min(sizeof piece, most - got);
        const int n = connection->ssl != nullptr ? SSLReadNow(connection, piece, int(size))
                                                 : svtcp::ReceiveNow(static_cast<int>(connection->descriptor),
                                                                     piece, size, &received);
        const int error = errno;
        if (n > 0) {
            input->append(piece, size_t(n));
            got += size_t(n);
            continue;
        }
        note();
        if (n == 0) return SVTCP_ERR_CLOSED;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return QP_OK;
        return error == ECONNRESET || error == EPIPE ? SVTCP_ERR_CLOSED : SVTCP_ERR_RECV;
    }
    note();
    return QP_OK;
}

namespace {

// Calls act(entry, phase) for the open connection `token` names, under the entry's arm lock: there its
// descriptor is still this connection's, since a close takes it out of the set and frees the entry under
// the same lock before the descriptor closes. Nothing when the token names no open connection.
template <typename Act>
void WithConnection(uint64_t token, Act act)
{
    using namespace tcpa;
    State& s = gv_TcpAData;
    const auto index = uint32_t(token & 0xFFFFFFFFu);
    // Not gv_bTcpARunning: connections are served (and their tokens handed out) while the start is still
    // starting handler threads.
    if (s.table == nullptr || index >= s.tableSize) return;
    Entry& e = s.table[index];
    qp::MutexLock lock(e.armLock);
    const uint64_t ticket = e.ticket.load();
    if ((GenerationOf(ticket) & 0xFFFFFFFFu) != token >> 32 || PhaseOf(ticket) == kFree) return;
    act(e, PhaseOf(ticket));
}

}  // namespace

RESULT TcpAWakeConnection(uint64_t token)
{
    using namespace tcpa;
    WithConnection(token, [token](Entry& e, uint8_t phase) {
        e.wantWrite = true;
        // Held: its holder re-arms for writing when its turn ends; in the handshake there is nothing to write.
        if (phase != kWatched) return;
        State& s = gv_TcpAData;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLONESHOT | EPOLLRDHUP;
        event.data.u64 = token;
        if (epoll_ctl(s.epoll, EPOLL_CTL_MOD, static_cast<int>(e.descriptor), &event) != 0) s.pollErrors++;
    });
    return QP_OK;
}

RESULT TcpAFlushConnection(uint64_t token, TCPA_FLUSH flush, void* context)
{
    using namespace tcpa;
    State& s = gv_TcpAData;
    const auto index = uint32_t(token & 0xFFFFFFFFu);
    if (flush == nullptr || !gv_bTcpARunning.load() || s.stopping.load() || s.table == nullptr ||
        index >= s.tableSize)
        return TcpAWakeConnection(token);
    // Only from watched to held: a connection in its handshake has nothing to write, and one a handler
    // holds sends its output when its turn ends.
    Entry& e = s.table[index];
    uint64_t ticket = e.ticket.load();
    if (PhaseOf(ticket) != kWatched || (GenerationOf(ticket) & 0xFFFFFFFFu) != token >> 32 ||
        !e.ticket.compare_exchange_strong(ticket, Ticket(GenerationOf(ticket), kHeld)))
        return TcpAWakeConnection(token);
    // Held now: a readiness report for it is dropped by whoever takes it (TakeEntry finds it held), and the
    // arm below reports again whatever is still ready. Output left before now goes with this flush.
    e.inSet = 0;
    e.wantWrite = false;
    bool more = false;
    const RESULT rc = flush(context, e.connection, &more);
    if (!ArmEntry(index, kWatched, more ? EPOLLIN | EPOLLOUT : EPOLLIN, false)) {
        // It can be watched no more: closed here, as a turn does when its arm fails (the entry is still held).
        FinishOutsideTurn(index, VhbThrdId());  // a handler's end-of-turn flush
        return QP_OK;
    }
    if (rc != 0) TcpAEndConnection(token);
    return QP_OK;
}

RESULT TcpAEndConnection(uint64_t token)
{
    using tcpa::Entry;
    WithConnection(token, [](Entry& e, uint8_t) {
        if (e.descriptor != -1) shutdown(static_cast<int>(e.descriptor), SHUT_RDWR);
    });
    return QP_OK;
}

RESULT TcpAResumeConnection(uint64_t token, void* session)
{
    using namespace tcpa;
    State& s = gv_TcpAData;
    const auto index = uint32_t(token & 0xFFFFFFFFu);
    if (s.table == nullptr || index >= s.tableSize) return QP_OK;  // as in WithConnection
    Entry& e = s.table[index];
    {
        qp::MutexLock lock(e.armLock);
        const uint64_t ticket = e.ticket.load();
        if ((GenerationOf(ticket) & 0xFFFFFFFFu) != token >> 32 || PhaseOf(ticket) != kHeld) return QP_OK;
        if (e.parkState != kParked) {
            // The turn that parks it is still running: it takes the session and watches the entry.
            e.parkState = kResumedEarly;
            e.resumedSession = session;
            return QP_OK;
        }
        e.parkState = kNotParked;
    }
    StoreResumedSession(e, session);
    e.idleSince = Now();
    // Requests that arrived behind the parked one get a turn at once (watched for writing as well, which
    // is ready); so does output queued meanwhile (its wake left wantWrite set). Otherwise the connection
    // waits for its client like any other.
    const uint32_t events = InputWaiting(e) ? EPOLLIN | EPOLLOUT : EPOLLIN;
    if (!ArmEntry(index, kWatched, events, false)) FinishOutsideTurn(index, 0);
    return QP_OK;
}

RESULT TcpAWriteAvailable(SV_SOCKET* connection, const char* data, size_t length, size_t* written)
{
    if (written == nullptr) return SVTCP_ERR_INVALID;
    *written = 0;
    if (connection == nullptr || connection->descriptor == -1 || (data == nullptr && length > 0))
        return SVTCP_ERR_INVALID;
    while (*written < length) {
        const size_t piece = std::min(length - *written, size_t(1) << 30);
        const int n = connection->ssl != nullptr
                          ? SSLWriteNow(connection, data + *written, int(piece))
                          : int(send(static_cast<int>(connection->descriptor), data + *written, piece,
                                     MSG_DONTWAIT | MSG_NOSIGNAL));
        const int error = errno;
        if (n > 0) {
            *written += size_t(n);
            continue;
        }
        if (n == 0) return SVTCP_ERR_CLOSED;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return QP_OK;
        return error == ECONNRESET || error == EPIPE ? SVTCP_ERR_CLOSED : SVTCP_ERR_SEND;
    }
    return QP_OK;
}
