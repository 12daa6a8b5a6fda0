// TCP agent framework: the connection table (entering, closing and the session hooks), wake-ups of the
// dispatcher and the listener thread.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "server/base/files.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/threads.h"
#include "server/net/ssl_wrapper.h"
#include "server/net/tcp_agent_internal.h"

namespace tcpa {

void DropConnection(MM_VOID connection)
{
    if (connection == nullptr) return;
    auto* socket = static_cast<SV_SOCKET*>(KtrmmLock(connection));
    if (socket != nullptr) {
        if (socket->descriptor != -1) {
            const RESULT rc = svTcpClientClose(socket);
            if (rc != QP_OK) LogMessage(1, 917, unsigned(rc));
        }
        KtrmmUnlock(connection);
    }
    KtrmmFree(connection);
}

void TcpAWakeDispatcher(uint8_t reason, uint32_t entry)
{
    State& s = gv_TcpAData;
    // The caller raised the wake counter first; a dispatcher that is not blocked sees it before it polls.
    if (!s.dispatcherSleeping.load() || s.wakePending.exchange(true)) return;
    if (s.wakeSender.descriptor == -1) return;
    uint8_t datagram[8] = {reason, 0, uint8_t(entry >> 8), uint8_t(entry), 0, 0, 0, 0};
    int32_t count = 0;
    if (svTcpWriteUDP(&s.wakeSender, nullptr, datagram, sizeof datagram, &count) == QP_OK) return;
    KtrioTimeDelay(10);
    if (svTcpWriteUDP(&s.wakeSender, nullptr, datagram, sizeof datagram, &count) == QP_OK) return;
    if (reason == kWakeHandlerDone) {
        s.wakeCounter++;
        svTcpWriteUDP(&s.wakeSender, nullptr, datagram, sizeof datagram, &count);
    }
}

bool TcpAAddConnection(MM_VOID connection)
{
    State& s = gv_TcpAData;
    KtrmmLockGuard<SV_SOCKET> socket(connection);
    if (socket.get() == nullptr) return false;
    const uint32_t now = Now();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) KtrioTimeDelay(1000);
        int64_t index = -1;
        {
            VhbMSemGuard guard(&s.tableSemaphore);
            for (uint32_t i = 0; i < s.highWater; ++i) {
                if (s.table[i].connection == nullptr) {
                    index = i;
                    break;
                }
            }
            if (index < 0 && s.highWater < s.tableSize) index = s.highWater++;
            if (index >= 0) {
                Entry& e = s.table[index];
                e.peerAddress = socket.get()->address;
                e.descriptor = socket.get()->descriptor;
                e.timeConnected = e.timeLastRequest = now;
                e.busy = 0;
                e.inSet = 0;
                e.wakeWhenDone = 0;
                e.session = nullptr;
                in_addr a{};
                a.s_addr = e.peerAddress;
                inet_ntop(AF_INET, &a, e.peerText, sizeof e.peerText);
                e.connection = connection;
                s.wakeCounter++;
            }
        }
        if (index >= 0) {
            s.open++;
            LogMessage(2, 914, unsigned(index), uint32_t(socket.get()->descriptor));
            TcpAWakeDispatcher(kWakeNewEntry, uint32_t(index));
            return true;
        }
    }
    LogMessage(1, 915);
    return false;
}

namespace {

// Waits up to the handshake time-out for the client's first byte and tells whether it opens a TLS
// handshake record. A plain-text client is left unread, so the protocol above receives its whole request
// (and answers it with its https address); a silent one is entered as plain, as after a handshake time-out.
bool LooksLikeTls(SV_SOCKET* socket)
{
    int32_t seconds = 10;
    {
        KtrmmLockGuard<SSL_KERNEL> ssl(gv_TcpAData.sslKernel);
        if (ssl.get() != nullptr) seconds = ssl.get()->handshakeTimeout;
    }
    if (svTcpPeek(socket, seconds, SV_PEEK_READ) != QP_OK) return false;
    uint8_t first = 0;
    const auto n = recv(static_cast<int>(socket->descriptor), &first, 1, MSG_PEEK);
    return n == 1 && first == 0x16;
}

}  // namespace

void NewConnection(MM_VOID connection)
{
    State& s = gv_TcpAData;
    {
        KtrmmLockGuard<SV_SOCKET> socket(connection);
        if (socket.get() == nullptr) {
            KtrmmFree(connection);
            return;
        }
        // Every wait on the connection ends within about 2 s of a stop.
        svTcpSetConnRetryFunc(socket.get(), &TcpAStopTest, 0);
        // A failed handshake leaves a plain connection: the protocol above tells the two apart by the
        // socket's session (and answers a plain request on an SSL port with its https address).
        if (s.sslOn && s.sslKernel != nullptr && LooksLikeTls(socket.get())) SSLStart_Server(socket.get());
    }
    s.accepted++;
    if (!TcpAAddConnection(connection)) {
        s.refused++;
        DropConnection(connection);
    }
}

void TcpACloseEntry(uint32_t index)
{
    State& s = gv_TcpAData;
    MM_VOID connection = nullptr;
    intptr_t descriptor = -1;
    {
        VhbMSemGuard guard(&s.tableSemaphore);
        Entry& e = s.table[index];
        connection = e.connection;
        descriptor = e.descriptor;
        e.connection = nullptr;
        e.descriptor = -1;
        e.busy = 0;
        e.inSet = 0;
        e.wakeWhenDone = 0;
        e.session = nullptr;
        if (index + 1 == s.highWater) {
            while (s.highWater > 1 && s.table[s.highWater - 1].connection == nullptr)
                --s.highWater;
        }
        s.wakeCounter++;
    }
    if (connection == nullptr) return;
    s.open--;
    LogMessage(2, 916, unsigned(index), unsigned(descriptor));
    TcpAWakeDispatcher(kWakeClosed, index);
    DropConnection(connection);
}

// ---- Listener ---------------------------------------------------------------------------------------------

uint32_t TcpAListener(MM_VOID thread, uintptr_t arg, uintptr_t, uintptr_t)
{
    State& s = gv_TcpAData;
    auto* self = reinterpret_cast<ThreadEntry*>(arg);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    LogMessage(2, 893, 901u);
    {
        VhbMSemGuard guard(&s.threadSemaphore);
        s.queueLimit = s.runningHandlers > 0 ? 5 * s.runningHandlers : 128;
        // Handlers may not all be running yet: follow the configured count when it is larger.
        if (5u * gv_wTcpAHandlersToStart > s.queueLimit) s.queueLimit = 5u * gv_wTcpAHandlersToStart;
    }
    for (;;) {
        self->state = kWaitConnection;
        SV_SOCKET accepted;
        const RESULT rc = svTcpSrvrOpen(&s.listener, s.acceptWait, s.dataTimeout, &accepted);
        uint32_t command = 0;
        VhbThrdGetCommand(thread, &command);
        if ((command & VHB_THREAD_CMD_STOP) != 0 || s.stopping.load()) {
            s.stopping = true;
            if (rc == QP_OK) svTcpClientClose(&accepted);
            break;
        }
        if (rc == SVTCP_ERR_ACCEPT) LogMessage(1, 139, unsigned(rc));
        if (rc != QP_OK) continue;
        self->state = kHandlingConnection;
        if (s.channel->queued >= s.queueLimit) {
            s.refused++;
            svTcpClientClose(&accepted);
            continue;
        }
        MM_VOID block = nullptr;
        auto* copy = static_cast<SV_SOCKET*>(KtrmmAllocLocked(sizeof(SV_SOCKET), &block));
        if (copy == nullptr) {
            s.refused++;
            svTcpClientClose(&accepted);
            KtrioTimeDelay(2000);
            continue;
        }
        *copy = accepted;
        KtrmmUnlock(block);
        const RESULT posted = SvripcSend(s.channel, 0, TCPA_KIND_NEW_CONNECTION, reinterpret_cast<uintptr_t>(block),
                                         TCPA_CODE_NEW_CONNECTION, 0, 0);
        if (posted != QP_OK) {
            LogMessage(1, 925, unsigned(posted));
            s.refused++;
            DropConnection(block);
            KtrioTimeDelay(1000);
            continue;
        }
        s.posted++;
    }
    self->state = kEnding;
    LogMessage(2, 895, 901u);
    return 0;
}

}  // namespace tcpa

using namespace tcpa;

RESULT TcpAClearConnectionContext(MM_VOID connection)
{
    State& s = gv_TcpAData;
    if (!gv_bTcpARunning.load() || connection == nullptr) return QP_OK;
    VhbMSemGuard guard(&s.tableSemaphore);
    for (uint32_t i = 0; i < s.highWater; ++i) {
        if (s.table[i].connection == connection) {
            s.table[i].session = nullptr;
            if (s.table[i].servedBy != std::this_thread::get_id()) s.table[i].sessionClearedMeanwhile = true;
            break;
        }
    }
    return QP_OK;
}

RESULT TcpACloseConnection(MM_VOID* connection)
{
    State& s = gv_TcpAData;
    if (connection == nullptr || *connection == nullptr || !gv_bTcpARunning.load()) return QP_OK;
    int64_t index = -1;
    {
        VhbMSemGuard table(&s.tableSemaphore);
        for (uint32_t i = 0; i < s.highWater; ++i) {
            if (s.table[i].connection == *connection) {
                index = i;
                break;
            }
        }
    }
    if (index < 0) return QP_OK;
    {
        // Claimed as busy under the channel's semaphore, so the dispatcher cannot hand it out meanwhile.
        VhbMSemGuard channel(&s.channel->semaphore);
        Entry& e = s.table[index];
        if (e.busy.load() || e.connection != *connection) return QP_OK;
        e.busy = 1;
    }
    TcpACloseEntry(uint32_t(index));
    *connection = nullptr;
    return QP_OK;
}
