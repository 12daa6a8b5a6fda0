// TCP agent framework: the connection table (entering, closing and the session hooks) and the listener
// thread.
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <string>

#include "server/base/files.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/threads.h"
#include "server/net/socket/socket_platform.h"
#include "server/net/ssl/ssl_wrapper.h"
#include "server/net/tcp_agent/tcp_agent_internal.h"

namespace tcpa {

// Takes over the connection's block: closes the socket if it is still open, then frees the block
// even when the close failed or the block could not be locked. The handle must not be used
// afterwards. It does not touch the table, so an entry that names the connection has to be cleared
// first, as TcpACloseEntry does.
void DropConnection(MM_VOID connection)
{
    if (connection == nullptr) return;
    auto* socket = static_cast<SV_SOCKET*>(KtrmmLock(connection));
    if (socket != nullptr) {
        if (socket->descriptor != -1) {
            const RESULT rc = svTcpClientClose(socket);
            if (rc != QP_OK) LogMessage(1, TCPA_MSG_CLOSE_FAILED, unsigned(rc));
        }
        KtrmmUnlock(connection);
    }
    KtrmmFree(connection);
}

// True means the entry is armed and the table now owns the connection; false leaves it with the
// caller, which must drop it. Only a full table is retried: three tries with a second between
// them, and the table lock is released during the wait so that closes can free an entry.
bool TcpAAddConnection(MM_VOID connection)
{
    State& s = gv_TcpAData;
    KtrmmLockGuard<SV_SOCKET> socket(connection);
    if (socket.get() == nullptr) return false;
    const uint32_t now = Now();
    // On the SSL port the first byte tells a handshake from plain text (see Sniff).
    const uint8_t phase = s.sslOn && s.sslKernel != nullptr ? kSniffing : kWatched;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) KtrioTimeDelay(1000);
        int64_t index = -1;
        bool armed = false;
        {
            qp::MutexLock guard(gv_TcpATableLock);
            // The lowest free entry below the high-water mark is reused before the mark is raised.
            // With a mark of 3 and entry 1 free, index becomes 1 and the mark stays 3; with all
            // three in use, index becomes 3 and the mark 4, provided tableSize allows it.
            const uint32_t high = s.highWater.load();
            for (uint32_t i = 0; i < high; ++i) {
                if (s.table[i].connection == nullptr) {
                    index = i;
                    break;
                }
            }
            if (index < 0 && high < s.tableSize) {
                index = high;
                s.highWater = high + 1;
            }
            if (index >= 0) {
                Entry& e = s.table[index];
                e.peerAddress = socket.get()->address;
                e.descriptor = socket.get()->descriptor;
                e.timeConnected = e.timeLastRequest = now;
                e.busy = 0;
                e.inSet = 0;
                e.wakeWhenDone = 0;
                BindSession(e, nullptr);
                e.inputState = 0;
                e.inputArrived = 0;
                e.requestStarted = 0;
                e.handshakeSince = 0;
                // With no session bound and no request started, WatchTimes measures the wait for
                // the first request from here.
                e.idleSince = now;
                in_addr a{};
                a.s_addr = e.peerAddress;
                inet_ntop(AF_INET, &a, e.peerText, sizeof e.peerText);
                e.connection = connection;
                // Held until ArmEntry publishes the phase, so TakeEntry turns everyone else away
                // while the entry is being set up. The generation stays as it is, because it was
                // already raised when the entry was last freed.
                e.ticket = Ticket(GenerationOf(e.ticket.load()), kHeld);
                s.wakeCounter++;
                // Counted and logged before it is watched: a handler may serve and close it at once.
                s.open++;
                LogMessage(2, TCPA_MSG_CONNECTED, unsigned(index), uint32_t(socket.get()->descriptor));
                armed = ArmEntry(uint32_t(index), phase, EPOLLIN, true);
                // A failed arm leaves the entry held by this thread, so it is undone by hand. The
                // socket stays open for the caller to drop, and the raised generation makes tokens
                // of this short use stale.
                if (!armed) {
                    s.open--;
                    e.connection = nullptr;
                    e.descriptor = -1;
                    e.ticket = Ticket(GenerationOf(e.ticket.load()) + 1, kFree);
                }
            }
        }
        if (index >= 0) {
            // The first success after a full table ends the episode: after 5 refusals the
            // table-full line was logged once, and this line reports the 5 and resets the count.
            if (const uint32_t refused = s.tableFullRefusals.exchange(0); refused != 0)
                LogMessage(1, TCPA_MSG_TABLE_FREE_AGAIN, unsigned(refused));
            return armed;
        }
    }
    // Once per episode: a table filled by a flood would otherwise log a line per connection.
    if (s.tableFullRefusals++ == 0) LogMessage(1, TCPA_MSG_TABLE_FULL);
    return false;
}

void NewConnection(MM_VOID connection)
{
    State& s = gv_TcpAData;
    {
        // The lock ends with this block, before TcpAAddConnection takes its own and before
        // DropConnection can free the memory.
        KtrmmLockGuard<SV_SOCKET> socket(connection);
        if (socket.get() == nullptr) {
            KtrmmFree(connection);
            return;
        }
        // Every wait on the connection ends within about 2 s of a stop.
        svTcpSetConnRetryFunc(socket.get(), &TcpAStopTest, 0);
        // Requests are known by when they reached this host, also those that waited in the system while
        // the program was held up (TCPA_REQUEST::inputArrived).
        svtcp::KeepReceiveTimes(static_cast<int>(socket.get()->descriptor));
    }
    s.accepted++;
    if (!TcpAAddConnection(connection)) {
        s.refused++;
        DropConnection(connection);
    }
}

// Call with gv_TcpATableLock held. The separate bound flag lets WatchTimes tell whether there is a
// session without taking that lock.
void BindSession(Entry& e, void* session)
{
    e.session = session;
    e.bound = session != nullptr;
}

// The caller must hold the entry (phase kHeld), so that no handler is serving it. The entry is
// emptied under the table lock, while the socket is closed and its block freed only after the lock
// is released.
void TcpACloseEntry(uint32_t index)
{
    State& s = gv_TcpAData;
    MM_VOID connection = nullptr;
    intptr_t descriptor = -1;
    std::string input;
    {
        // The table lock comes first and the arm lock inside it. Code that needs both must keep
        // this order or the two can deadlock.
        qp::MutexLock guard(gv_TcpATableLock);
        Entry& e = s.table[index];
        connection = e.connection;
        descriptor = e.descriptor;
        {
            // Out of the set before the descriptor closes: its number may come back with a new connection.
            qp::MutexLock lock(e.armLock);
            if (descriptor != -1 && s.epoll != -1) epoll_ctl(s.epoll, EPOLL_CTL_DEL, int(descriptor), nullptr);
            // Raising the generation makes old tokens and readiness reports already fetched
            // harmless: if it goes from 7 to 8, a token carrying 7 no longer matches, even once
            // the entry serves a new connection.
            e.ticket = Ticket(GenerationOf(e.ticket.load()) + 1, kFree);
            e.parkState = kNotParked;
            e.resumedSession = nullptr;
        }
        e.connection = nullptr;
        e.descriptor = -1;
        e.busy = 0;
        e.inSet = 0;
        e.wakeWhenDone = 0;
        BindSession(e, nullptr);
        SSLAcceptAbandon(&e.handshake);
        // Swapped into a local so that the buffer is released after the table lock, and the entry
        // keeps none of its memory.
        input.swap(e.input);
        e.inputState = 0;
        e.inputArrived = 0;
        e.requestStarted = 0;
        const uint32_t high = s.highWater.load();
        // The mark drops only when the last entry in range closes, and then passes over free ones
        // below it, down to 1 at least. With a mark of 5, entries 2 and 3 free and entry 1 in use,
        // closing entry 4 brings it to 2.
        if (index + 1 == high) {
            uint32_t h = high;
            while (h > 1 && s.table[h - 1].connection == nullptr)
                --h;
            s.highWater = h;
        }
        s.wakeCounter++;
    }
    if (connection == nullptr) return;
    s.open--;
    LogMessage(2, TCPA_MSG_DISCONNECTED, unsigned(index), unsigned(descriptor));
    DropConnection(connection);
}

// ---- Listener ---------------------------------------------------------------------------------------------

uint32_t TcpAListener(MM_VOID thread, uintptr_t arg, uintptr_t, uintptr_t)
{
    State& s = gv_TcpAData;
    auto* self = reinterpret_cast<ThreadEntry*>(arg);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    LogMessage(2, TCPA_MSG_STARTING_THREAD, Msg(TCPA_MSG_LISTENER));
    {
        VhbMSemGuard guard(&s.threadSemaphore);
        // Five waiting messages per handler, or 128 when none runs yet; the configured count can
        // only raise this. With 4 running and 10 configured the limit goes from 20 to 50.
        s.queueLimit = s.runningHandlers > 0 ? 5 * s.runningHandlers : 128;
        // Handlers may not all be running yet: follow the configured count when it is larger.
        const uint32_t configured = 5u * gv_wTcpAHandlersToStart.load();
        if (configured > s.queueLimit) s.queueLimit = configured;
    }
    for (;;) {
        self->state = kWaitConnection;
        SV_SOCKET accepted;
        const RESULT rc = svTcpSrvrOpen(&s.listener, s.acceptWait, s.dataTimeout, &accepted);
        uint32_t command = 0;
        VhbThrdGetCommand(thread, &command);
        // Checked after every return of the accept call, whatever its result. A connection
        // accepted just as the stop came is closed here, since it has no block or entry yet.
        if ((command & VHB_THREAD_CMD_STOP) != 0 || s.stopping.load()) {
            s.stopping = true;
            if (rc == QP_OK) svTcpClientClose(&accepted);
            break;
        }
        if (rc == SVTCP_ERR_ACCEPT) LogMessage(1, TCPA_MSG_ACCEPT_FAILED, unsigned(rc));
        if (rc != QP_OK) continue;
        self->state = kHandlingConnection;
        // Refused before anything is allocated when the handlers are this far behind.
        if (QueuedMessages() >= s.queueLimit) {
            s.refused++;
            svTcpClientClose(&accepted);
            continue;
        }
        MM_VOID block = nullptr;
        // The accepted socket is a local of this turn of the loop, so the handler gets a copy in a
        // block of its own. Once posted, the block belongs to the handler that receives it; if the
        // post fails it is still ours to drop.
        auto* copy = static_cast<SV_SOCKET*>(KtrmmAllocLocked(sizeof(SV_SOCKET), &block));
        if (copy == nullptr) {
            s.refused++;
            svTcpClientClose(&accepted);
            KtrioTimeDelay(2000);
            continue;
        }
        *copy = accepted;
        KtrmmUnlock(block);
        const RESULT posted =
            PostToHandlers(TCPA_KIND_NEW_CONNECTION, reinterpret_cast<uintptr_t>(block), TCPA_CODE_NEW_CONNECTION);
        if (posted != QP_OK) {
            LogMessage(1, TCPA_MSG_QUEUE_PUT_FAILED, unsigned(posted));
            s.refused++;
            DropConnection(block);
            KtrioTimeDelay(1000);
            continue;
        }
        s.posted++;
    }
    self->state = kEnding;
    LogMessage(2, TCPA_MSG_EXITING_THREAD, Msg(TCPA_MSG_LISTENER));
    return 0;
}

}  // namespace tcpa

using namespace tcpa;

RESULT TcpAClearConnectionContext(MM_VOID connection)
{
    State& s = gv_TcpAData;
    if (!gv_bTcpARunning.load() || connection == nullptr) return QP_OK;
    qp::MutexLock guard(gv_TcpATableLock);
    const uint32_t high = s.highWater.load();
    for (uint32_t i = 0; i < high; ++i) {
        if (s.table[i].connection == connection) {
            BindSession(s.table[i], nullptr);
            // A handler in the middle of a turn has its own copy of the session and would store it
            // back, so the flag tells Serve, or StoreResumedSession for a parked connection, to
            // discard it. A callback clearing its own connection sets no flag, and the session it
            // leaves in the request counts.
            if (s.table[i].servedBy != std::this_thread::get_id()) s.table[i].sessionClearedMeanwhile = true;
            break;
        }
    }
    return QP_OK;
}

// Returns QP_OK whether or not it closed anything; only a handle set to null shows that it did.
// Unlike Finish, it makes no closing call to the request callback.
RESULT TcpACloseConnection(MM_VOID* connection)
{
    State& s = gv_TcpAData;
    if (connection == nullptr || *connection == nullptr || !gv_bTcpARunning.load()) return QP_OK;
    int64_t index = -1;
    uint64_t generation = 0;
    {
        // The lock covers just the search, as TcpACloseEntry takes it again. The entry may change
        // hands in between, which is why its generation is noted here.
        qp::MutexLock table(gv_TcpATableLock);
        const uint32_t high = s.highWater.load();
        for (uint32_t i = 0; i < high; ++i) {
            if (s.table[i].connection == *connection) {
                index = i;
                generation = GenerationOf(s.table[i].ticket.load());
                break;
            }
        }
    }
    // A held entry (a handler serving it) is left alone; the generation keeps a newer connection of the
    // entry from being taken instead.
    if (index < 0 || TakeEntry(uint32_t(index), generation) == kFree) return QP_OK;
    TcpACloseEntry(uint32_t(index));
    *connection = nullptr;
    return QP_OK;
}
