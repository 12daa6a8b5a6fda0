// TCP agent framework: the dispatcher, which watches the connection table in rotating poll sets of at most
// 256 descriptors and posts every entry with input to the handlers, and the handler threads, which serve
// new connections and call the request callback.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "server/base/files.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/threads.h"
#include "server/net/tcp_agent_internal.h"

namespace tcpa {

namespace {

struct PollSet {
    pollfd fds[kPollLimit + 1];
    uint32_t entryOf[kPollLimit + 1];
    uint32_t count = 0;
};

bool StopAsked(MM_VOID thread)
{
    uint32_t command = 0;
    VhbThrdGetCommand(thread, &command);
    return (command & VHB_THREAD_CMD_STOP) != 0;
}

// Builds the next set from the rotating start position (under the table semaphore).
void BuildPollSet(PollSet& set, uint32_t& start, bool& moreRemain, bool& busyLeftOut, uint32_t& seenWake)
{
    State& s = gv_TcpAData;
    const bool keepBusy = Option(TCPA_OPT_KEEP_BUSY_IN_SET, 0) != 0;
    VhbMSemGuard guard(&s.tableSemaphore);
    seenWake = s.wakeCounter.load();
    s.pollBuilds++;
    set.fds[0] = pollfd{static_cast<int>(s.wakeReceiver.descriptor), POLLIN, 0};
    set.count = 1;
    moreRemain = false;
    busyLeftOut = false;
    const uint32_t high = s.highWater;
    if (high == 0) return;
    if (start >= high) start = 0;
    uint32_t i = start;
    do {
        Entry& e = s.table[i];
        bool take = false;
        if (e.connection != nullptr) {
            if (!e.busy.load()) {
                take = true;
            } else if (keepBusy && !e.wakeWhenDone.load()) {
                take = true;
            } else if (!e.wakeWhenDone.load()) {
                busyLeftOut = true;
            }
        }
        e.inSet = take ? 1 : 0;
        if (take) {
            set.fds[set.count] = pollfd{static_cast<int>(e.descriptor), POLLIN, 0};
            set.entryOf[set.count] = i;
            ++set.count;
        }
        i = i + 1 >= high ? 0 : i + 1;
        if (set.count == kPollLimit + 1 && i != start) {
            moreRemain = true;
            break;
        }
    } while (i != start);
    // Entries not reached keep no stale in-set mark.
    if (moreRemain) {
        for (uint32_t j = i; j != start; j = j + 1 >= high ? 0 : j + 1)
            s.table[j].inSet = 0;
    }
    start = i;
}

// Posts every member with input or an error to the handlers; returns how many were posted.
uint32_t WalkPollSet(PollSet& set, bool moreRemain, bool& busyLeftOut)
{
    State& s = gv_TcpAData;
    const bool keepBusy = Option(TCPA_OPT_KEEP_BUSY_IN_SET, 0) != 0;
    const uint8_t wakeOption = Option(TCPA_OPT_WAKE_WHEN_DONE, 1) != 0 ? 1 : 0;
    uint32_t posted = 0;
    VhbMSemGuard guard(&s.channel->semaphore);
    for (uint32_t k = 1; k < set.count; ++k) {
        const short events = set.fds[k].revents;
        if (events == 0) continue;
        Entry& e = s.table[set.entryOf[k]];
        // The entry may have been closed (and its descriptor reused) since the set was built.
        if (e.busy.load() || e.connection == nullptr || e.descriptor != set.fds[k].fd) continue;
        if ((events & POLLNVAL) != 0) s.wakeCounter++;
        const uint8_t wake = moreRemain ? 0 : wakeOption;
        e.wakeWhenDone = wake;
        if (wake || !keepBusy) {
            e.inSet = 0;
            s.wakeCounter++;
            if (!wake) busyLeftOut = true;
        }
        // Busy before the message goes out: a handler may take it and finish before this loop moves on.
        e.busy = 1;
        s.busyCount++;
        const RESULT rc = SvripcSend(s.channel, 1, TCPA_KIND_DATA, set.entryOf[k], TCPA_CODE_DATA, 0, 0);
        if (rc != QP_OK) {
            e.busy = 0;
            s.busyCount--;
            LogMessage(1, 925, unsigned(rc));
            continue;
        }
        s.posted++;
        s.dispatched++;
        ++posted;
    }
    return posted;
}

void DrainWakeUps()
{
    State& s = gv_TcpAData;
    uint8_t datagram[64];
    while (recv(static_cast<int>(s.wakeReceiver.descriptor), datagram, sizeof datagram, MSG_DONTWAIT) > 0)
        s.wakeUps++;
    s.wakePending = false;
}

}  // namespace

uint32_t TcpADispatcher(MM_VOID thread, uintptr_t arg, uintptr_t, uintptr_t)
{
    State& s = gv_TcpAData;
    auto* self = reinterpret_cast<ThreadEntry*>(arg);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    LogMessage(2, 893, 902u);
    auto set = std::unique_ptr<PollSet>(new (std::nothrow) PollSet);
    if (!set) LogMessage(1, 907, unsigned(KTRMM_ERR_MEMORY));
    uint32_t start = 0;
    uint32_t seenWake = s.wakeCounter.load() - 1;  // build at once
    bool moreRemain = false;
    bool busyLeftOut = false;
    uint32_t quietSets = 0;  // rotating sets in a row that brought nothing
    while (set && !StopAsked(thread) && !s.stopping.load()) {
        if (moreRemain || busyLeftOut || s.wakeCounter.load() != seenWake) {
            self->state = kBuilding;
            BuildPollSet(*set, start, moreRemain, busyLeftOut, seenWake);
        }
        int timeout = moreRemain ? 0 : (busyLeftOut ? 1000 : 40000);
        self->state = kPolling;
        if (timeout > 0) {
            // Handlers send a datagram only while this flag is up; a change they made just before is
            // seen here instead.
            s.dispatcherSleeping = true;
            if (s.wakeCounter.load() != seenWake) timeout = 0;
        }
        const int ready = poll(set->fds, set->count, timeout);
        s.dispatcherSleeping = false;
        if (ready < 0) {
            s.pollErrors++;
            s.wakeCounter++;
            continue;
        }
        self->state = kWalking;
        const uint32_t posted = ready > 0 ? WalkPollSet(*set, moreRemain, busyLeftOut) : 0;
        if ((set->fds[0].revents & POLLIN) != 0) {
            self->state = kReadingWake;
            DrainWakeUps();
        }
        // After a whole rotation that brought nothing, rest up to 1 ms (a wake-up ends the rest early).
        quietSets = posted == 0 ? quietSets + 1 : 0;
        if (moreRemain && quietSets > s.highWater / kPollLimit) {
            quietSets = 0;
            pollfd wake = set->fds[0];
            s.dispatcherSleeping = true;
            if (s.wakeCounter.load() == seenWake && poll(&wake, 1, 1) > 0) DrainWakeUps();
            s.dispatcherSleeping = false;
        }
    }
    self->state = kEnding;
    LogMessage(2, 895, 902u);
    return 0;
}

namespace {

bool FinishesConnection(uint32_t result)
{
    return result == TCPA_RESULT_NOT_SOCKET || result == SVTCP_ERR_CLOSED || result == SVTCP_ERR_RECV ||
           result == SVTCP_ERR_SEND;
}

// Tells whether the peer has hung up or the connection failed, with nothing left to read: such a descriptor
// stays readable for ever, so watching it again would only hand it out again at once.
bool PeerGone(MM_VOID connection)
{
    KtrmmLockGuard<SV_SOCKET> socket(connection);
    if (socket.get() == nullptr || socket.get()->descriptor == -1) return true;
    const SV_SOCKET& s = *socket.get();
    if (s.ssl != nullptr && s.kernel != nullptr && s.kernel->sslOperations != nullptr &&
        s.kernel->sslOperations->pending(s.ssl) > 0) {
        return false;
    }
    char byte = 0;
    const auto n = recv(static_cast<int>(s.descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

void Serve(ThreadEntry& self, TCPA_REQUEST& request, uint32_t index, uint32_t taken)
{
    State& s = gv_TcpAData;
    Entry& e = s.table[index];
    self.state = kServing;
    request.connection = e.connection;
    {
        VhbMSemGuard table(&s.tableSemaphore);
        request.session = e.session;
        e.servedBy = std::this_thread::get_id();
        e.sessionClearedMeanwhile = false;
    }
    request.time = taken;
    std::memcpy(request.peerAddress, e.peerText, sizeof request.peerAddress);
    request.closeRequest = 0;
    self.state = kInCallback;
    uint32_t result = s.callback != nullptr ? s.callback(&request) : uint32_t(TCPA_RESULT_NOT_SOCKET);
    {
        // A session that another thread unbound meanwhile (a take-over by a newer login) stays unbound,
        // even when this call bound it before the clear came.
        VhbMSemGuard table(&s.tableSemaphore);
        if (e.sessionClearedMeanwhile) request.session = nullptr;
        e.session = request.session;
        e.servedBy = {};
    }
    self.state = kCallbackDone;
    // A callback may report a request cut short by the peer as done; the hang-up still ends the connection.
    if (FinishesConnection(result) || request.closeRequest != 0 || PeerGone(request.connection)) {
        request.closed = 1;
        if (s.callback != nullptr) s.callback(&request);
        self.state = kClosing;
        TcpACloseEntry(index);
        s.busyCount--;
        return;
    }
    e.timeLastRequest = taken;
    bool wake = false;
    if (!s.stopping.load()) {
        VhbMSemGuard guard(&s.channel->semaphore);
        if (e.connection != nullptr && e.busy.load()) {
            e.busy = 0;
            s.busyCount--;
            s.wakeCounter++;
            wake = e.wakeWhenDone.load() != 0;
        }
    }
    if (wake) TcpAWakeDispatcher(kWakeHandlerDone, index);
}

}  // namespace

uint32_t TcpAHandler(MM_VOID thread, uintptr_t arg, uintptr_t, uintptr_t)
{
    State& s = gv_TcpAData;
    auto* self = reinterpret_cast<ThreadEntry*>(arg);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    char name[VHB_THREAD_NAME_SIZE] = {};
    VhbThrdGetName(thread, name);
    LogMessage(2, 892, name);
    SVRIPC_NODE* node = nullptr;
    RESULT rc = SvripcNodeCreate(&node);
    if (rc != QP_OK) LogMessage(1, 905, unsigned(rc));
    TCPA_REQUEST request;
    request.thread = thread;
    request.threadId = VhbThrdId();
    while (node != nullptr) {
        self->state = kWaitMessage;
        rc = SvripcReceive(s.channel, 0, 1, node);
        if (rc != QP_OK) {
            LogMessage(1, 891, unsigned(rc));
            break;
        }
        self->state = kMessageTaken;
        if (node->kind == SVRIPC_KIND_CHANNEL) break;  // stop, or the channel went away
        const uint32_t taken = Now();
        self->lastMessageTime = taken;
        self->messagesTaken++;
        request.message = TCPA_MESSAGE{node->kind, node->length, node->data};
        if (node->kind == TCPA_KIND_NEW_CONNECTION) {
            NewConnection(reinterpret_cast<MM_VOID>(node->data));
        } else if (node->kind == TCPA_KIND_DATA && node->data < s.tableSize) {
            Serve(*self, request, static_cast<uint32_t>(node->data), taken);
        }
    }
    if (node != nullptr) SvripcNodeDestroy(&node);
    self->state = kEnding;
    LogMessage(2, 894, name);
    return 0;
}

}  // namespace tcpa
