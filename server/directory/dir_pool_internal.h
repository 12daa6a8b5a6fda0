// The records of a directory access object and its connection pool, shared by the pool's source files
// (dir_handle.cpp, dir_settings.cpp, dir_pool_select.cpp, dir_connect.cpp, dir_pool_monitor.cpp).
// Everything here is guarded by DirPool::lock unless a comment says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/base/field_owner.h"
#include "server/base/fields.h"
#include "server/base/semaphore.h"
#include "server/directory/dir_backend.h"
#include "server/directory/directory.h"

enum DirSlotState : uint16_t {
    DIR_SLOT_FREE = 0,     // free, or idle when it holds a session
    DIR_SLOT_IN_USE = 1,
    DIR_SLOT_CLOSE = 2,    // the sweep closes it
    DIR_SLOT_REBIND = 5,   // the sweep re-binds it with the default identity
    DIR_SLOT_ABANDON = 6,  // in use too long on a suspended server
};

struct DirSlot {
    uint32_t number = 0;  // 1-based
    void* session = nullptr;
    uint16_t state = DIR_SLOT_FREE;
    uint8_t sessionClass = 0;
    uint32_t lastUse = 0;
};

struct DirServer {
    uint32_t openSessions = 0;
    uint16_t slotCount = 0;
    std::vector<DirSlot> slots;
    qpfields::FieldArray settings;
    uint32_t idleDefault = 0;
    uint32_t idleUser = 0;
    int32_t reusable = -1;  // cache for the selection; -1 = count again
    uint32_t suspendedUntil = 0;
    uint32_t refillRequested = 0;
    uint16_t number = 0;
    uint8_t weight = 0;
    uint32_t acquisitions = 0;
};

struct DirPool {
    const DirBackEnd* backEnd = nullptr;
    void* library = nullptr;
    bool libraryShared = false;
    std::vector<std::unique_ptr<DirServer>> servers;  // in order of first appearance
    size_t userCursor = 0;
    size_t defaultCursor = 0;
    uint32_t idleTimeout = 30;
    uint16_t defaultConnections = 10;
    uint32_t poolReset = 300;
    uint32_t maxAttempts = 10;
    uint16_t attemptWait = 1000;
    uint16_t initAttemptWindow = 0;
    uint16_t slotsPerServer = 50;
    VHB_MSEM lock = nullptr;
    bool loadFailed = false;
    MM_VOID monitor = nullptr;
    std::atomic<uint16_t> monitorState{0};  // 3 waiting, 4 sweeping, 2 stopped (written by the monitor)

    DirServer* FindServer(uint16_t number) const;
};

struct DirHandle {
    uint16_t type = 0;
    DirAppCallback callback = nullptr;
    uintptr_t callbackValue = 0;
    bool applicationTable = false;
    std::unique_ptr<DirPool> pool;
    const DirBackEnd* backEnd = nullptr;
    std::string firstConnected;  // address of the first server the first connection reached

    ~DirHandle();
};

// The current time of the pool's clocks (seconds, the server's time stamps).
uint32_t DirNow();
// Applies `settings` to the handle (first call makes the pool).
RESULT DirApplySettings(DirHandle* dir, FIELD* settings);
// Opens the first connections with the default identity.
RESULT DirConnectServers(DirHandle* dir, const char* user, const char* password);
// Refills the permanent sessions of a primary server; *serverFailed tells a server failure. Lock held.
RESULT DirFillServer(DirPool* pool, DirServer* server, uint32_t now, int* serverFailed);
// Starts and stops the monitor thread of the pool.
RESULT DirStartMonitor(DirHandle* dir, uint32_t sweepSeconds);
void DirStopMonitor(DirPool* pool);
// Value of a numeric setting field, or `fallback` when the field is absent.
uint32_t DirSettingNumber(FIELD* settings, const char* tag, uint32_t fallback);
// Text of a setting field, or null.
const char* DirSettingText(FIELD* settings, const char* tag);
