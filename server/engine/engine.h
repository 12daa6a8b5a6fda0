// The messaging engine record: one per program. It holds the engine's directory access object and the
// system's directory model as the agent read it (QpEngineDirectory, which logins use), the application
// callback through which the engine reports to the program around it, and the agent's own identity.
// The program creates the engine, configures its directory access, starts it when its client/server
// service starts, stops it when that service stops and destroys it at shutdown.
//
// Results are 16-bit codes, 0 = success; nothing throws across these routines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "server/base/fields.h"
#include "server/directory/directory.h"
#include "server/engine/user_login.h"

// The application callback: (callback context, code, data) -> status. The engine ignores the status of
// the codes it raises itself; the directory access object receives the same function.
using QP_AppCallbackFn = DirAppCallback;

// Codes the engine raises itself (the directory access object raises 1, 4-6, 21, 23-26).
inline constexpr uint16_t QP_CB_CONVERSATION_RECORD = 10;  // data: address of the record's pointer
inline constexpr uint16_t QP_CB_DEBUG_TEXT = 1000;         // data: a diagnostic text
inline constexpr uint16_t QP_CB_SESSION_TAKEN_OVER = 1001; // data: the old session's user record
inline constexpr uint16_t QP_CB_SESSION_FORCED_OFF = 1002; // data: the connection handle

// Configuration modes of QP_EngineConfigure (any other value is the back-end type itself).
inline constexpr uint16_t QP_CONFIG_DEFAULT = 100;  // default back-end; given settings, else the defaults
inline constexpr uint16_t QP_CONFIG_CURRENT = 200;  // current back-end; given settings, else the current ones
inline constexpr uint16_t QP_CONFIG_MERGE = 300;    // default back-end; the defaults merged with the given

// The program's writer of events: takes one whole event frame of `length` bytes for the client connection
// `connection` (the handle a session is bound with). 0 when the frame was taken; a lost-connection code
// (QP_IsLostConnection) when the connection is gone or can take no more: the session is then treated as
// not connected. The writer owns what happens to a connection that failed.
using QP_EventWriterFn = RESULT (*)(uintptr_t context, MM_VOID connection, const char* frame, uint32_t length);

struct QP_Engine {
    QP_Engine* self = nullptr;  // the engine handle itself
    std::mutex lock;            // the record's memory lock: configure and the identity setter

    uint16_t defaultServerType = 0;
    void* defaultLibrary = nullptr;      // loaded back-end of the default settings (owned by the agent reader)
    FIELD* defaultSettings = nullptr;
    uint16_t currentServerType = 0;
    void* currentLibrary = nullptr;
    FIELD* currentSettings = nullptr;

    // What logins read: the directory access object and the directory model (owned by this record).
    QpEngineDirectory directory;
    char* archiveMasterDn = nullptr;
    uint16_t archiveMtpPort = 0;

    QP_AppCallbackFn callback = nullptr;
    uintptr_t callbackContext = 0;
    // The writer that takes each event, as one whole frame, for a session's connection (set before the
    // start; none: events go nowhere).
    QP_EventWriterFn eventWriter = nullptr;
    uintptr_t eventWriterContext = 0;

    // The agent's identity: parts 3 and 4 of new conference identities.
    std::atomic<uint32_t> serverAddress{0};
    std::atomic<uint16_t> serverPort{0};

    bool started = false;

    // A failed login (unknown user, wrong password, missing credentials) returns no sooner than this
    // after it began, so that the time it takes does not tell an unknown user from a wrong password.
    std::chrono::milliseconds failedLoginFloor{1000};
    // Waits until the given time; replaced by tests to see the floor applied.
    std::function<void(std::chrono::steady_clock::time_point)> failedLoginWait;
};

// A new engine with `callback` and `context` into *engine. 0xA701 null out pointer; KTRMM_ERR_MEMORY no memory.
RESULT QP_EngineCreate(QP_AppCallbackFn callback, uintptr_t context, QP_Engine** engine);
// Gives the engine its directory access object from `settings` by `mode` (QP_CONFIG_ or a back-end type).
// 0xD101 null engine or a mode that needs settings without them; else the first failing step's code.
RESULT QP_EngineConfigure(QP_Engine* engine, uint16_t mode, FIELD* settings);
// Starts the engine's services (idle time of conferences in minutes, 0 = 5 minutes). 0xD101 null engine.
RESULT QP_EngineStart(QP_Engine* engine, uint16_t idleMinutes);
// Stops what QP_EngineStart started. Returns 0.
RESULT QP_EngineStop(QP_Engine* engine);
// Frees the directory access object and everything the record owns, and clears *engine. 0 also for null.
RESULT QP_EngineDestroy(QP_Engine** engine);
// Writes the agent's IPv4 address and client/server port under the record's lock.
RESULT QP_SetServerIdentity(QP_Engine* engine, uint32_t address, uint16_t port);

// Installs the writer of events (null: none). 0xD101 null engine.
RESULT QP_SetEventWriter(QP_Engine* engine, QP_EventWriterFn writer, uintptr_t context);
// Calls the application callback when one is set; 0 otherwise.
uint32_t QP_CallApp(QP_Engine* engine, uint16_t code, void* data);

// The client result code of an internal result code; codes outside the table pass unchanged.
RESULT QP_MapResultCode(RESULT code);

// Per-user limits read from the effective settings: vqpMaxContacts (100 when unset, at most 1000) and
// vqpMaxFolders (50 when unset, at most 100).
uint32_t QP_ContactLimit(FIELD* settings);
uint32_t QP_FolderLimit(FIELD* settings);
// 0, or 0xD129 when `current` + `adding` contacts exceed the limit (unsigned, without overflow).
RESULT QP_CheckContactCount(FIELD* settings, uint32_t current, uint32_t adding);
// 0, or 0xD12C when `current` + 1 folders exceed the limit.
RESULT QP_CheckFolderCount(FIELD* settings, uint32_t current);
// *locked = 1 when `attribute` is a value of vqpLockedAttrList in `settings` (any case). 0xD101 null argument.
RESULT QP_IsAttributeLockedIn(FIELD* settings, const char* attribute, uint32_t* locked);
