// TCP agent framework internals shared by its source files: the process-wide state block, the connection
// table with its entries' phases, the thread list, message logging and the epoll watch.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/base/channel.h"
#include "server/base/semaphore.h"
#include "server/base/thread_annotations.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace tcpa {

inline constexpr uint32_t kDefaultPort = 8300;
inline constexpr uint32_t kDefaultTableSize = 5120;
inline constexpr uint32_t kDefaultHandlers = 15;
inline constexpr uint32_t kMaxHandlers = 99;
inline constexpr uint32_t kPollLimit = 256;
inline constexpr uint32_t kChannelExtraSlots = 50;
inline constexpr uint32_t kThreadStack = 0xD000;

// Thread kinds and states.
inline constexpr uint8_t kKindListener = 1, kKindDispatcher = 2, kKindHandler = 4;
enum ThreadState : uint8_t {
    kCreated = 1,
    kEnding = 2,
    kWaitMessage = 3,
    kServing = 4,
    kInCallback = 5,
    kCallbackDone = 6,
    kClosing = 7,
    kPolling = 8,
    kWalking = 9,
    kReadingWake = 10,
    kBuilding = 11,
    kWaitConnection = 12,
    kHandlingConnection = 13,
    kMessageTaken = 16,
};

// Phases of a connection-table entry: the low byte of Entry::ticket. The rest of the ticket is the entry's
// generation, raised at every close, so that a readiness report for an earlier connection of the entry
// (taken from epoll before that one closed) is told apart and ignored.
//
//   free      --handler (new connection)-------------------------------> sniffing (SSL on) / watched
//   sniffing  --handler on readiness: first byte 0x16--------------------> held, handshake step
//             --handler on readiness: other byte or hang-up---------------> held, served as plain
//   handshake --handler on readiness---------------------------------------> held, handshake step
//   held (step) --handler: wants more / done or failed (plain)------------> handshake / watched
//   handshake --watchdog (dispatcher thread): handshake time-out----------> held --> watched (plain)
//   watched   --handler on readiness---------------------------------------> held, callback turns
//   held (turns) --handler: session stored back, nothing buffered----------> watched (re-armed)
//   watched   --watchdog: request time-out; TcpACloseConnection------------> held --> free
//   held      --its holder: connection finished----------------------------> free
//
// A thread takes an entry by compare-and-swap of the ticket from sniffing, handshake or watched (with the
// generation it saw) to held; only the holder touches the connection, its input, handshake and state, and
// only the holder moves the entry on. Every phase but held and free has the descriptor armed once in the
// epoll set (one-shot): a readiness report goes to exactly one handler, and a held entry is never watched.
// The holder publishes the next phase and re-arms under the entry's arm lock, and a close removes the
// descriptor from the set under the same lock, so a re-arm never lands on a descriptor number reused by
// a newer connection.
//
// The functions that move an entry, and from where:
//   NewConnection (listener's hand-over)  free -> held: claims a free entry for an accepted connection
//                                          (back to free, generation raised, when it cannot be set up)
//   ArmEntry (the holder)                 held -> sniffing, handshake or watched: publishes the phase and
//                                          arms the descriptor under armLock; held again if arming fails
//   TakeEntry (TcpAHandler on readiness,  sniffing, handshake or watched -> held: the compare-and-swap of
//     WatchTimes on a time-out,           the ticket, with the generation the caller saw; answers the
//     TcpACloseConnection)                phase it took the entry from (free when it lost the race)
//   TcpACloseEntry (the holder)           held -> free: closes the connection and raises the generation
// A parked entry stays held, without a handler, until TcpAResumeConnection arms it (watched).
enum Phase : uint8_t { kFree = 0, kSniffing = 1, kHandshake = 2, kWatched = 3, kHeld = 4 };

// Entry::parkState: none; parked (the turn that asked it has ended); resumed before that turn ended.
enum ParkState : uint8_t { kNotParked = 0, kParked = 1, kResumedEarly = 2 };

inline uint8_t PhaseOf(uint64_t ticket)
{
    return uint8_t(ticket & 0xFF);
}
inline uint64_t GenerationOf(uint64_t ticket)
{
    return ticket >> 8;
}
inline uint64_t Ticket(uint64_t generation, uint8_t phase)
{
    return generation << 8 | phase;
}

// The table lock: guards the entries' session bindings and is held while an entry is claimed or freed
// (clang's -Wthread-safety checks the annotated fields).
extern qp::Mutex gv_TcpATableLock;

// One connection-table entry. `connection` null = free. busy, inSet and wakeWhenDone mirror the phase
// for readers of the table (busy: held by a handler serving it; inSet: armed in the epoll set).
struct Entry {
    uint32_t peerAddress = 0;
    intptr_t descriptor = -1;
    uint32_t timeConnected = 0;
    uint32_t timeLastRequest = 0;
    MM_VOID connection = nullptr;
    std::atomic<uint8_t> busy{0};
    std::atomic<uint8_t> inSet{0};
    std::atomic<uint8_t> wakeWhenDone{0};
    void* session QP_GUARDED_BY(gv_TcpATableLock) = nullptr;
    char peerText[16] = {};
    // The handler thread serving the entry, and whether another thread cleared the session while it did
    // (the value the callback hands back must not undo that clear).
    std::thread::id servedBy QP_GUARDED_BY(gv_TcpATableLock);
    bool sessionClearedMeanwhile QP_GUARDED_BY(gv_TcpATableLock) = false;
    std::atomic<uint64_t> ticket{0};
    qp::Mutex armLock;
    // The holder's: an unfinished accepting handshake, and the protocol's input kept between calls.
    void* handshake = nullptr;
    std::string input;
    uint32_t inputState = 0;
    int64_t inputArrived = 0;
    // Read by the watchdog: when the handshake began, and when the incomplete request began (0: none).
    std::atomic<uint32_t> handshakeSince{0};
    std::atomic<uint32_t> requestStarted{0};
    // Also read by the watchdog: whether a session is stored for the connection (a login bound one), and
    // since when it has waited for its client (accepted, handshake done, or the end of its last turn or
    // park). A connection without a session that waits longer than the data time-out is closed.
    std::atomic<bool> bound{false};
    std::atomic<uint32_t> idleSince{0};
    // Set by TcpAWakeConnection (under armLock): the next arm also watches for room to write.
    std::atomic<bool> wantWrite{false};
    // A park asked by the callback (TCPA_REQUEST::park) and its resume, which may come before the turn
    // that parked the entry has ended; the session handed over by such an early resume.
    uint8_t parkState QP_GUARDED_BY(armLock) = kNotParked;
    void* resumedSession QP_GUARDED_BY(armLock) = nullptr;
};

// One framework thread.
struct ThreadEntry {
    MM_VOID thread = nullptr;  // VHB_THREAD record
    uint8_t kind = 0;
    std::atomic<uint8_t> state{kCreated};
    uint8_t handlerNumber = 0;
    std::atomic<uint32_t> lastMessageTime{0};
    std::atomic<uint32_t> messagesTaken{0};
};

struct Options {
    bool set[64] = {};
    uintptr_t value[64] = {};
};

// The process-wide state block.
struct State {
    char bindAddress[65] = {};
    char alternateAddress[65] = {};
    char machineDotted[65] = {};
    char machineHost[65] = {};
    uint32_t port = kDefaultPort;
    MM_VOID log = nullptr;
    MM_VOID language = nullptr;     // the caller's message table (option 25), else our own
    MM_VOID ownLanguage = nullptr;  // our own table, made at the start
    TCPA_CALLBACK callback = nullptr;
    MM_VOID socketKernel = nullptr;
    MM_VOID sslKernel = nullptr;
    bool sslOn = false;
    int32_t acceptWait = 40;
    int32_t dataTimeout = 30;
    SV_SOCKET listener;
    int epoll = -1;          // watches every entry's descriptor (one-shot) and channelSignal
    int channelSignal = -1;  // eventfd (semaphore mode): one count per message posted to the channel
    SVRIPC* channel = nullptr;
    VHB_MSEM threadSemaphore = nullptr;
    std::list<std::unique_ptr<ThreadEntry>> threads;  // under threadSemaphore
    uint8_t handlerNumbers[kMaxHandlers + 1] = {};    // 1 = number taken
    uint32_t runningHandlers = 0;
    std::unique_ptr<Entry[]> table;
    uint32_t tableSize = kDefaultTableSize;
    std::atomic<uint32_t> highWater{0};     // changed under gv_TcpATableLock
    std::atomic<uint32_t> busyCount{0};     // entries held by a handler serving them
    std::atomic<uint32_t> wakeCounter{0};   // raised by every change of the table
    std::atomic<bool> stopping{false};
    uint32_t queueLimit = 128;
    Options options;
    // Statistics (what each reports: TcpAGetOption in tcp_agent.h).
    std::atomic<uint32_t> pollBuilds{0}, accepted{0}, open{0}, refused{0}, posted{0}, pollErrors{0},
        wakeUps{0}, dispatched{0};
    // Connections refused since the table became full (0: it has room): the first refusal and the next
    // connection taken are logged, not every refusal in between.
    std::atomic<uint32_t> tableFullRefusals{0};
};

extern State gv_TcpAData;
extern bool gv_bTcpAPreInited;
extern bool gv_bTcpAFinalInit;
extern std::atomic<bool> gv_bTcpARunning;
// Written by TcpASetOption while the threads run, read by the listener: atomic.
extern std::atomic<uint16_t> gv_wTcpAHandlersToStart;

// Option value (or `fallback` when unset).
uintptr_t Option(uint16_t option, uintptr_t fallback);

// The framework's message numbers; the texts are in tcp_agent_options.cpp (the names of the three thread
// kinds among them).
enum : uint16_t {
    TCPA_MSG_ACCEPT_FAILED = 139,
    TCPA_MSG_QUEUE_CREATE_FAILED = 883,
    TCPA_MSG_THREAD_SEMAPHORE_FAILED = 884,
    TCPA_MSG_TABLE_SEMAPHORE_FAILED = 885,
    TCPA_MSG_TABLE_CREATE_FAILED = 890,
    TCPA_MSG_QUEUE_READ_FAILED = 891,
    TCPA_MSG_STARTING = 892,
    TCPA_MSG_STARTING_THREAD = 893,
    TCPA_MSG_EXITING = 894,
    TCPA_MSG_EXITING_THREAD = 895,
    TCPA_MSG_LISTENER = 901,
    TCPA_MSG_DISPATCHER = 902,
    TCPA_MSG_HANDLER = 903,
    TCPA_MSG_QUEUE_READER_FAILED = 905,
    TCPA_MSG_SELECT_SET_FAILED = 907,
    TCPA_MSG_SELECT_OK = 911,
    TCPA_MSG_THREAD_ALLOC_FAILED = 913,
    TCPA_MSG_CONNECTED = 914,
    TCPA_MSG_TABLE_FULL = 915,
    TCPA_MSG_DISCONNECTED = 916,
    TCPA_MSG_CLOSE_FAILED = 917,
    TCPA_MSG_QUEUE_PUT_FAILED = 925,
    TCPA_MSG_DISPATCHED = 926,
    TCPA_MSG_WAITING_FOR = 928,
    TCPA_MSG_SHUTTING_DOWN = 930,
    TCPA_MSG_HANDLERS_STARTED = 933,
    TCPA_MSG_HANDLERS_STOPPED = 935,
    TCPA_MSG_PORT_CHECK_FAILED = 936,
    TCPA_MSG_PORT_IN_USE = 938,
    TCPA_MSG_PORT_NOT_CHECKED = 939,
    TCPA_MSG_SSL_ENABLE_FAILED = 940,
    TCPA_MSG_ADDRESS_MISMATCH = 941,
    TCPA_MSG_CONFIGURED_ADDRESS = 942,
    TCPA_MSG_MACHINE_ADDRESS = 943,
    TCPA_MSG_ADDRESS_UNCHECKED = 944,
    TCPA_MSG_TCPIP_MISCONFIGURED = 945,
    TCPA_MSG_TCPIP_NOT_BOUND = 946,
    TCPA_MSG_REQUEST_LATE = 1320,
    TCPA_MSG_IDLE_WITHOUT_LOGIN = 1330,
    TCPA_MSG_TABLE_FREE_AGAIN = 1331,
};

// Logs message `number` of the table at `level` with the category "TCP" (nothing without a log).
void LogMessage(uint16_t level, unsigned number, ...);
// A framework message number as the caller's table has it (TcpASetMessageShift).
unsigned Msg(unsigned number);
// Our own message table (English), for when the caller gives none.
const char* const* MessageTable();

// The server time stamp now (seconds), cheap enough for every request.
uint32_t Now();
// The time now in microseconds since 1970, as the system stamps received bytes (TCPA_REQUEST::inputArrived).
int64_t NowMicroseconds();

// Messages waiting in the handlers' channel (read under its semaphore).
uint32_t QueuedMessages();
// Posts a message to the handlers through the channel and counts it on the channel signal.
RESULT PostToHandlers(uint32_t kind, uintptr_t data, uint32_t code);
// The token of an entry's current connection (TCPA_REQUEST::token).
uint64_t TokenOf(uint32_t index);
// Publishes `phase` for the held entry and arms its descriptor once for `events` (EPOLLIN / EPOLLOUT, and
// EPOLLOUT also when a wake came while it was held);
// `add` for a descriptor not yet in the set. False when epoll refused (the caller still holds the entry).
bool ArmEntry(uint32_t index, uint8_t phase, uint32_t events, bool add);
// Takes the entry from the phase it has (sniffing, handshake or watched) to held; its phase before, or
// kFree when it is free, held by another thread or of another generation than `generation` (any when
// `generation` is ~0).
uint8_t TakeEntry(uint32_t index, uint64_t generation);
// Retry callback of every accepted connection: ends its waits while the framework stops.
void TcpAStopTest(uintptr_t context, uint32_t* code);

// Threads.
RESULT StartThread(uint8_t kind);
uint32_t TcpAListener(MM_VOID thread, uintptr_t entry, uintptr_t, uintptr_t);
uint32_t TcpADispatcher(MM_VOID thread, uintptr_t entry, uintptr_t, uintptr_t);
uint32_t TcpAHandler(MM_VOID thread, uintptr_t entry, uintptr_t, uintptr_t);
RESULT TcpASetHandlerCount(uint32_t count);

// Connections.
void NewConnection(MM_VOID connection);
// Enters a connection in the table (three attempts, 1 s apart); false when the table stays full.
bool TcpAAddConnection(MM_VOID connection);
// Closes a held entry: out of the epoll set and the table, the connection closed and its block freed.
void TcpACloseEntry(uint32_t index);
// The request, idle and handshake time-outs (dispatcher thread, about once a second).
void WatchTimes();
// Stores the session the connection keeps between turns (under the table lock).
void BindSession(Entry& e, void* session) QP_REQUIRES(gv_TcpATableLock);
// Closes the socket in the block and frees the block.
void DropConnection(MM_VOID connection);

}  // namespace tcpa
