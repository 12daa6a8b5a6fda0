// TCP agent framework internals shared by its source files: the process-wide state block, the connection
// table, the thread list, message logging and wake-ups.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>

#include "server/base/channel.h"
#include "server/base/semaphore.h"
#include "server/net/tcp_agent.h"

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

// Reasons of a wake-up datagram (first byte).
inline constexpr uint8_t kWakeNewEntry = 1, kWakeClosed = 2, kWakeHandlerDone = 3, kWakeStartStop = 6;

// One connection-table entry. `connection` null = free. The flags are written under the channel's
// semaphore and read by the dispatcher's poll-set build under the table semaphore.
struct Entry {
    uint32_t peerAddress = 0;
    intptr_t descriptor = -1;
    uint32_t timeConnected = 0;
    uint32_t timeLastRequest = 0;
    MM_VOID connection = nullptr;
    std::atomic<uint8_t> busy{0};
    std::atomic<uint8_t> inSet{0};
    std::atomic<uint8_t> wakeWhenDone{0};
    void* session = nullptr;
    char peerText[16] = {};
    // Under the table semaphore: the handler thread serving the entry, and whether another thread cleared
    // the session while it did (the value the callback hands back must not undo that clear).
    std::thread::id servedBy;
    bool sessionClearedMeanwhile = false;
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
    SV_SOCKET wakeReceiver;  // UDP on 127.0.0.1: first member of every poll set
    SV_SOCKET wakeSender;    // UDP aimed at wakeReceiver
    SVRIPC* channel = nullptr;
    VHB_MSEM threadSemaphore = nullptr;
    std::list<std::unique_ptr<ThreadEntry>> threads;  // under threadSemaphore
    uint8_t handlerNumbers[kMaxHandlers + 1] = {};    // 1 = number taken
    uint32_t runningHandlers = 0;
    VHB_MSEM tableSemaphore = nullptr;
    std::unique_ptr<Entry[]> table;
    uint32_t tableSize = kDefaultTableSize;
    uint32_t highWater = 0;                 // under tableSemaphore
    std::atomic<uint32_t> busyCount{0};     // changed under the channel's semaphore
    std::atomic<uint32_t> wakeCounter{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> dispatcherSleeping{false};  // the dispatcher is (about to be) blocked in poll
    std::atomic<bool> wakePending{false};         // a wake-up datagram is on its way
    uint32_t queueLimit = 128;
    Options options;
    // Statistics.
    std::atomic<uint32_t> pollBuilds{0}, accepted{0}, open{0}, refused{0}, posted{0}, pollErrors{0},
        wakeUps{0}, dispatched{0};
};

extern State gv_TcpAData;
extern bool gv_bTcpAPreInited;
extern bool gv_bTcpAFinalInit;
extern std::atomic<bool> gv_bTcpARunning;
extern uint16_t gv_wTcpAHandlersToStart;

// Option value (or `fallback` when unset).
uintptr_t Option(uint16_t option, uintptr_t fallback);

// Logs message `number` of the table at `level` with the category "TCP" (nothing without a log).
void LogMessage(uint16_t level, unsigned number, ...);
// Our own message table (English), for when the caller gives none.
const char* const* MessageTable();

// The server time stamp now (seconds), cheap enough for every request.
uint32_t Now();

// Tells the dispatcher that the table changed (the wake counter was raised by the caller); sends a
// datagram only when it may be blocked in poll and none is on its way.
void TcpAWakeDispatcher(uint8_t reason, uint32_t entry);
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
void TcpACloseEntry(uint32_t index);
// Closes the socket in the block and frees the block.
void DropConnection(MM_VOID connection);

}  // namespace tcpa
