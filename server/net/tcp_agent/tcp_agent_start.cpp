// TCP agent framework: start and stop, the framework's threads and the handler count while running.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/base/files.h"
#include "server/base/language.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/threads.h"
#include "server/net/net_result_codes.h"
#include "server/net/ssl/ssl_wrapper.h"
#include "server/net/tcp_agent/tcp_agent_internal.h"

namespace tcpa {

namespace {

// Sets up the agent's shared resources in a fixed order, starts a listener, a dispatcher and a
// pool of numbered handlers on them, and takes it all apart again. The state lives in gv_TcpAData,
// where the thread list, the handler numbers and the running count change under threadSemaphore
// while threads exist. TcpAStart stores the settings and calls StartOrFail, which returns at the
// first fatal error with its partial work in place; TcpAStop then clears that up just as it does
// after a normal run. Threads end by themselves on a stop command or stop message, and ReapEnded
// takes them off the list afterwards. TcpASetHandlerCount needs the semaphore and the channel, so
// it belongs between start and stop.
uint16_t NameMessage(uint8_t kind)
{
    return kind == kKindListener ? TCPA_MSG_LISTENER
                                 : (kind == kKindDispatcher ? TCPA_MSG_DISPATCHER : TCPA_MSG_HANDLER);
}

VHB_THREAD_FUNC FunctionOf(uint8_t kind)
{
    return kind == kKindListener ? &TcpAListener : (kind == kKindDispatcher ? &TcpADispatcher : &TcpAHandler);
}

// A thread whose status cannot be read counts as ended too, so it cannot hold up the loops that
// wait for the list to empty.
bool Ended(const ThreadEntry& t)
{
    uint32_t status = 0;
    return VhbThrdGetStatus(t.thread, &status) != QP_OK || (status & VHB_THREAD_STATUS_ENDED) != 0;
}

// Removes ended threads from the list (under the thread-list semaphore); returns how many handlers went.
uint32_t ReapEnded()
{
    State& s = gv_TcpAData;
    uint32_t handlers = 0;
    VhbMSemGuard guard(&s.threadSemaphore);
    for (auto it = s.threads.begin(); it != s.threads.end();) {
        ThreadEntry& t = **it;
        if (!Ended(t)) {
            ++it;
            continue;
        }
        if (t.kind == kKindHandler) {
            // Frees the number for the next StartThread, which takes the lowest free one.
            s.handlerNumbers[t.handlerNumber] = 0;
            --s.runningHandlers;
            ++handlers;
        }
        // The thread was given a raw pointer to this entry, so the entry may be erased only once
        // the thread has ended.
        VhbThrdDestroy(&t.thread);
        it = s.threads.erase(it);
    }
    return handlers;
}

// Connects to the listening port once, so that a listener waiting for a connection looks at its stop
// command.
void PokeListener()
{
    State& s = gv_TcpAData;
    SV_SOCKET probe;
    // A listener bound to address 0 accepts on every interface and is reached through loopback;
    // one bound to a particular address must be called at that address, which is turned into
    // dotted text below.
    const char* address = s.listener.address != 0 ? nullptr : "127.0.0.1";
    char dotted[16] = {};
    if (address == nullptr) {
        svTcpConnectInfo(s.socketKernel, s.listener.address, dotted, nullptr);
        address = dotted;
    }
    if (svTcpClientOpen(s.socketKernel, address, static_cast<uint16_t>(s.port), 1, 1, 0, &probe) == QP_OK)
        svTcpClientClose(&probe);
}

void ResetState()
{
    // Forgets handles without releasing most of them: TcpAStop must have closed the descriptors
    // and ended the threads before this runs. The language created by TcpAStart and the entry
    // table are released here.
    State& s = gv_TcpAData;
    s.bindAddress[0] = s.alternateAddress[0] = s.machineDotted[0] = s.machineHost[0] = '\0';
    s.port = kDefaultPort;
    s.log = s.language = nullptr;
    if (s.ownLanguage != nullptr) ZdpLangDestroy(&s.ownLanguage);
    s.callback = nullptr;
    s.socketKernel = s.sslKernel = nullptr;
    s.sslOn = false;
    s.listener = SV_SOCKET{};
    s.epoll = -1;
    s.channelSignal = -1;
    s.threads.clear();
    std::memset(s.handlerNumbers, 0, sizeof s.handlerNumbers);
    s.runningHandlers = 0;
    s.table.reset();
    s.highWater = 0;
    s.busyCount = 0;
    s.wakeCounter = 0;
    s.stopping = false;
    // Options set for one run do not carry over to the next; they have to be set again before
    // another start.
    s.options = Options{};
    s.pollBuilds = s.accepted = s.open = s.refused = s.posted = s.pollErrors = s.wakeUps = s.dispatched = 0;
    s.tableFullRefusals = 0;
}

// Checks the address the framework is to use against this machine's (messages 941-946).
void CheckAddress(const char* address)
{
    // The findings are logged and nothing is returned, so a wrong or uncheckable address does not
    // by itself fail the start.
    State& s = gv_TcpAData;
    int isMe = 0;
    const char* name = address != nullptr && *address != '\0' ? address : nullptr;
    const RESULT rc = svTcpIsMe(s.socketKernel, name, s.machineDotted, s.machineHost, &isMe);
    if (rc != QP_OK) {
        LogMessage(1, TCPA_MSG_ADDRESS_UNCHECKED, unsigned(rc));
        return;
    }
    if (name != nullptr && !isMe) {
        LogMessage(1, TCPA_MSG_ADDRESS_MISMATCH);
        LogMessage(1, TCPA_MSG_CONFIGURED_ADDRESS, name);
        LogMessage(1, TCPA_MSG_MACHINE_ADDRESS, s.machineHost[0] != '\0' ? s.machineHost : s.machineDotted);
    }
    if (std::strcmp(s.machineHost, "loopback") == 0 && std::strcmp(s.machineDotted, "127.0.0.1") == 0) {
        LogMessage(1, TCPA_MSG_TCPIP_MISCONFIGURED);
        LogMessage(1, TCPA_MSG_TCPIP_NOT_BOUND);
    }
}

// The epoll set the handlers wait on, with the channel's signal in it (level-triggered: every count is
// taken by one handler).
RESULT MakeWatch()
{
    State& s = gv_TcpAData;
    s.epoll = epoll_create1(EPOLL_CLOEXEC);
    // Several handlers may wake for one count; with EFD_NONBLOCK those that come too late get
    // EAGAIN from the read instead of blocking.
    s.channelSignal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    epoll_event signal{};
    signal.events = EPOLLIN;
    // All ones does not fit a 32-bit table index, so this tag cannot be mistaken for one.
    signal.data.u64 = ~uint64_t(0);
    // If just one of the two descriptors was made, it stays in the state and TcpAStop closes it.
    if (s.epoll == -1 || s.channelSignal == -1 ||
        epoll_ctl(s.epoll, EPOLL_CTL_ADD, s.channelSignal, &signal) != 0) {
        LogMessage(1, TCPA_MSG_SELECT_SET_FAILED, unsigned(SVTCP_ERR_SOCKET));
        return SVTCP_ERR_SOCKET;
    }
    return QP_OK;
}

RESULT StartOrFail()
{
    State& s = gv_TcpAData;
    // Slots are sized from the table, with some extra beyond one per entry. The channel, the
    // semaphore, the epoll set and the table must all exist before the first thread starts, as the
    // threads use them at once.
    RESULT rc = Svripc(&s.channel, SVRIPC_MODE_SLOTS, s.tableSize + kChannelExtraSlots);
    if (rc != QP_OK) {
        LogMessage(1, TCPA_MSG_QUEUE_CREATE_FAILED, unsigned(rc));
        return rc;
    }
    if ((rc = VhbMSemCreate(&s.threadSemaphore)) != QP_OK) {
        LogMessage(1, TCPA_MSG_THREAD_SEMAPHORE_FAILED, unsigned(rc));
        return rc;
    }
    // An explicit bind address wins; the alternate one counts only when its option is on and it is
    // not empty; otherwise null is passed on.
    const char* address = s.bindAddress[0] != '\0'
                              ? s.bindAddress
                              : (Option(TCPA_OPT_USE_ALTERNATE, 0) && s.alternateAddress[0] != '\0'
                                     ? s.alternateAddress
                                     : nullptr);
    if (!Option(TCPA_OPT_SKIP_PORT_CHECK, 0)) {
        if (svTcpCheckPort(s.socketKernel, address, static_cast<uint16_t>(s.port)) == 1) {
            LogMessage(1, TCPA_MSG_PORT_IN_USE, unsigned(TCPA_ERR_PORT_IN_USE));
            LogMessage(1, TCPA_MSG_PORT_CHECK_FAILED, unsigned(TCPA_ERR_PORT_IN_USE));
            return TCPA_ERR_PORT_IN_USE;
        }
    } else {
        LogMessage(2, TCPA_MSG_PORT_NOT_CHECKED);
    }
    // A failure here is logged but does not end the start; rc is overwritten by the bind below.
    if (s.sslOn && (rc = SSLEnable(s.sslKernel, s.socketKernel)) != QP_OK)
        LogMessage(1, TCPA_MSG_SSL_ENABLE_FAILED, unsigned(rc));
    CheckAddress(address);
    // The listening socket is bound here, so that a port that cannot be had fails the start.
    if ((rc = svTcpSrvrBind(s.socketKernel, static_cast<uint16_t>(s.port), address, &s.listener, 0)) != QP_OK)
        return rc;
    if ((rc = MakeWatch()) != QP_OK) return rc;
    s.table.reset(new (std::nothrow) Entry[s.tableSize]);
    if (!s.table) {
        LogMessage(1, TCPA_MSG_TABLE_CREATE_FAILED, unsigned(KTRMM_ERR_MEMORY));
        return KTRMM_ERR_MEMORY;
    }
    s.highWater = 0;
    if ((rc = StartThread(kKindListener)) != QP_OK) return rc;
    if ((rc = StartThread(kKindDispatcher)) != QP_OK) return rc;
    // One handler that cannot be started fails the whole start, and that includes asking for more
    // than kMaxHandlers.
    for (uint32_t i = 0; i < gv_wTcpAHandlersToStart.load(); ++i) {
        if ((rc = StartThread(kKindHandler)) != QP_OK) return rc;
    }
    return QP_OK;
}

}  // namespace

// Takes the thread-list semaphore from the choice of a number until the entry is in the list, so
// two callers cannot pick the same number and ReapEnded cannot miss a thread that ends at once.
RESULT StartThread(uint8_t kind)
{
    State& s = gv_TcpAData;
    if (s.stopping.load()) return TCPA_ERR_STOPPING;
    auto entry = std::make_unique<ThreadEntry>();
    entry->kind = kind;
    char name[VHB_THREAD_NAME_SIZE + 8] = {};
    char base[32] = {};
    ZdpLangGetMessage(s.language != nullptr ? s.language : s.ownLanguage, uint16_t(Msg(NameMessage(kind))), base,
                      sizeof base);
    // Without a text from the language, the built-in message table supplies the thread's name.
    if (base[0] == '\0') std::snprintf(base, sizeof base, "%s", MessageTable()[NameMessage(kind)]);
    VhbMSemGuard guard(&s.threadSemaphore);
    if (kind == kKindHandler) {
        // Numbers start at 1 and gaps are filled first: with 1 and 3 in use, the new handler gets
        // 2 and a name ending in _2.
        uint8_t number = 1;
        while (number <= kMaxHandlers && s.handlerNumbers[number] != 0)
            ++number;
        if (number > kMaxHandlers) return TCPA_ERR_STOPPING;
        entry->handlerNumber = number;
        std::snprintf(name, sizeof name, "%s_%d", base, number);
    } else {
        std::snprintf(name, sizeof name, "%s", base);
    }
    // The entry is on the heap, so this address stays valid when ownership moves into the list
    // below. If creation fails, the entry is freed on return.
    ThreadEntry* raw = entry.get();
    const RESULT rc =
        VhbThrdCreate(&raw->thread, static_cast<uint32_t>(Option(TCPA_OPT_THREAD_FLAGS, 0)), name,
                      FunctionOf(kind), nullptr, kThreadStack, reinterpret_cast<uintptr_t>(raw), 0, 0);
    if (rc != QP_OK) return rc;
    // Marked only after the thread exists, so a failed creation uses up no number.
    if (kind == kKindHandler) {
        s.handlerNumbers[raw->handlerNumber] = 1;
        ++s.runningHandlers;
    }
    // Handlers first in the list after the listener and the dispatcher (sorted by kind).
    auto at = s.threads.begin();
    // Passing over equal kinds as well keeps threads of one kind in the order they were started.
    while (at != s.threads.end() && (*at)->kind <= kind)
        ++at;
    s.threads.insert(at, std::move(entry));
    return QP_OK;
}

RESULT TcpASetHandlerCount(uint32_t count)
{
    State& s = gv_TcpAData;
    uint32_t running = 0;
    {
        VhbMSemGuard guard(&s.threadSemaphore);
        running = s.runningHandlers;
    }
    if (count > running) {
        uint32_t started = 0;
        // Going from 4 to 6 starts two handlers. A failure ends the loop, and the caller still
        // gets QP_OK; the number really started is in the log.
        for (; running + started < count; ++started) {
            if (StartThread(kKindHandler) != QP_OK) break;
        }
        LogMessage(2, TCPA_MSG_HANDLERS_STARTED, started);
        return QP_OK;
    }
    // All stop messages go out at once; each handler takes one and ends.
    const uint32_t excess = running - count;
    for (uint32_t i = 0; i < excess; ++i)
        PostToHandlers(SVRIPC_KIND_CHANNEL, SVRIPC_DATA_CLOSED, TCPA_CODE_STOP);
    uint32_t stopped = 0;
    // A handler inside a callback takes its stop message only after the callback returns, so this
    // can last. The delay is 10 until the first handler has been reaped and 300 after that. A stop
    // of the whole framework ends the wait, since TcpAStop reaps the rest itself.
    while (stopped < excess && !s.stopping.load()) {
        KtrioTimeDelay(stopped == 0 ? 10 : 300);
        stopped += ReapEnded();
    }
    LogMessage(2, TCPA_MSG_HANDLERS_STOPPED, stopped);
    return QP_OK;
}

}  // namespace tcpa

using namespace tcpa;

RESULT TcpAStart(MM_VOID socketKernel, MM_VOID sslKernel, const char* bindAddress, uint32_t port,
                 int32_t acceptWait, int32_t dataTimeout, TCPA_CALLBACK callback)
{
    State& s = gv_TcpAData;
    // The second flag is raised early in a start and lowered at the end of a stop, so a start is
    // also refused while another is still under way.
    if (gv_bTcpARunning.load() || gv_bTcpAFinalInit) return TCPA_ERR_ALREADY_RUNNING;
    uintptr_t ignored = 0;
    TcpAGetOption(TCPA_GET_TABLE_SIZE, &ignored);  // makes sure the option block is set up
    gv_bTcpAFinalInit = true;
    s.tableSize = static_cast<uint32_t>(Option(TCPA_OPT_TABLE_SIZE, kDefaultTableSize));
    gv_wTcpAHandlersToStart = static_cast<uint16_t>(Option(TCPA_OPT_HANDLERS, kDefaultHandlers));
    s.callback = callback;
    s.socketKernel = socketKernel;
    // A null argument leaves a kernel stored earlier in place; SSL then needs both a kernel and
    // its option.
    if (sslKernel != nullptr) s.sslKernel = sslKernel;
    s.sslOn = s.sslKernel != nullptr && Option(TCPA_OPT_SSL_ON, 0) != 0;
    s.acceptWait = acceptWait;
    s.dataTimeout = dataTimeout;
    s.port = port;
    s.options.set[TCPA_OPT_PORT] = true;
    s.options.value[TCPA_OPT_PORT] = port;
    if (bindAddress != nullptr && *bindAddress != '\0') {
        s.bindAddress[0] = '\0';
        // Appending to the emptied string always ends it with a zero, but writes up to 65 bytes;
        // longer addresses are cut at 64 characters.
        std::strncat(s.bindAddress, bindAddress, 64);
    }
    if (s.language == nullptr && s.log != nullptr)
        ZdpLangCreate("en", 0, 0, 0, 0, 0, &s.ownLanguage, MessageTable());
    const RESULT rc = StartOrFail();
    if (rc != QP_OK) {
        gv_bTcpARunning = true;  // lets the stop run its whole course
        TcpAStop();
        return rc;
    }
    gv_bTcpARunning = true;
    return QP_OK;
}

// Waits without a time limit until every framework thread has ended, so it must not be called from
// a callback: the handler running it would be waiting for itself.
RESULT TcpAStop()
{
    State& s = gv_TcpAData;
    // With neither flag set there is nothing to do; after pre-initialisation alone, resetting the
    // state is enough.
    if (!gv_bTcpAPreInited && !gv_bTcpARunning.load()) return QP_OK;
    if (!gv_bTcpARunning.load()) {
        ResetState();
        gv_bTcpAPreInited = gv_bTcpAFinalInit = false;
        return QP_OK;
    }
    // Raised before anything else, so that StartThread refuses new threads while the list is being
    // emptied.
    s.stopping = true;
    // The listener and the dispatcher first: no new work comes in.
    {
        VhbMSemGuard guard(&s.threadSemaphore);
        for (const auto& t : s.threads) {
            if (t->kind == kKindHandler) continue;
            char name[VHB_THREAD_NAME_SIZE] = {};
            VhbThrdGetName(t->thread, name);
            LogMessage(2, TCPA_MSG_SHUTTING_DOWN, name);
            VhbThrdSetCommand(t->thread, VHB_THREAD_CMD_STOP);
        }
    }
    // Must follow the stop command: the listener checks its command as soon as the accept returns,
    // and would otherwise go back to waiting.
    if (s.listener.descriptor != -1) PokeListener();
    s.wakeCounter++;
    {
        VhbMSemGuard guard(&s.threadSemaphore);
        for (const auto& t : s.threads)
            VhbThrdSetCommand(t->thread, VHB_THREAD_CMD_STOP);
    }
    for (uint32_t step = 0;; ++step) {
        ReapEnded();
        {
            VhbMSemGuard guard(&s.threadSemaphore);
            if (s.threads.empty()) break;
            // Stop messages go out in round 0 and again every 100 rounds, one for each handler
            // still listed; from round 100 on, the threads waited for are logged too.
            if (step % 100 == 0) {
                for (const auto& t : s.threads) {
                    if (t->kind == kKindHandler && s.channel != nullptr)
                        PostToHandlers(SVRIPC_KIND_CHANNEL, SVRIPC_DATA_CLOSED, TCPA_CODE_STOP);
                    if (step > 0) {
                        char name[VHB_THREAD_NAME_SIZE] = {};
                        VhbThrdGetName(t->thread, name);
                        LogMessage(2, TCPA_MSG_WAITING_FOR, name);
                    }
                }
            }
        }
        KtrioTimeDelay(100);
    }
    // The list is empty here, so what follows needs no locking against framework threads.
    if (s.threadSemaphore != nullptr) VhbMSemDestroy(&s.threadSemaphore);
    if (s.channel != nullptr) {
        // New connections that no handler took are closed.
        SVRIPC_NODE* node = nullptr;
        if (SvripcNodeCreate(&node) == QP_OK) {
            while (SvripcReceive(s.channel, 0, 0, node) == QP_OK && node->kind != SVRIPC_KIND_CHANNEL) {
                // The message owns the connection block until a handler takes it, so nothing else
                // would free it. Data messages carry just a table index, and those connections are
                // closed in the table pass below.
                if (node->kind == TCPA_KIND_NEW_CONNECTION)
                    DropConnection(reinterpret_cast<MM_VOID>(node->data));
            }
            SvripcNodeDestroy(&node);
        }
        SvripcDestroy(&s.channel);
    }
    if (s.table) {
        for (uint32_t i = 0; i < s.tableSize; ++i) {
            if (s.table[i].connection == nullptr) continue;
            SSLAcceptAbandon(&s.table[i].handshake);
            DropConnection(s.table[i].connection);
            s.table[i].connection = nullptr;
            // Pauses after slots 199, 399 and so on, provided that slot held a connection, to
            // spread out a large number of closes.
            if (i % 200 == 199) KtrioTimeDelay(15);
        }
    }
    if (s.epoll != -1) close(s.epoll);
    if (s.channelSignal != -1) close(s.channelSignal);
    if (s.listener.descriptor != -1) svTcpClientClose(&s.listener);
    if (s.sslOn && s.socketKernel != nullptr) {
        MM_VOID previous = nullptr;
        SSLDisable(&previous, s.socketKernel);
    }
    ResetState();
    gv_bTcpAPreInited = gv_bTcpAFinalInit = false;
    // Lowered last, so a start attempted during the clean-up still gets TCPA_ERR_ALREADY_RUNNING.
    gv_bTcpARunning = false;
    return QP_OK;
}
