// Threads of the server programs: every thread is created through VhbThrdCreate (named, detached, stack
// at least 256 KB) and stopped cooperatively. The owner ORs command bits into the record (4 = stop); the
// thread polls them with VhbThrdGetCommand, reports its state with VhbThrdSetStatus and ends with status 8,
// after which the owner destroys the record. Threads created with VHB_THREAD_SELF_DESTROY free their own
// record when their function returns and are never waited for.
//
// A thread is named by the handle of its record (an MM_VOID memory-manager block, kept locked for the life
// of the thread). Every accessor answers KTRMM_ERR_MEMORY for a null out-argument or a handle that cannot be locked
// and 0x8701 for a handle that is not a thread record.
#pragma once

#include <cstdint>

#include "server/base/semaphore.h"
#include "server/base/types.h"

// Create flags.
inline constexpr uint32_t VHB_THREAD_STATUS_OR = 0x04;       // status writes OR bits in; the end ORs in 8
inline constexpr uint32_t VHB_THREAD_SELF_DESTROY = 0x08;    // the thread frees its own record at its end
inline constexpr uint32_t VHB_THREAD_NO_SEMAPHORE = 0x10;    // the command word is kept without a lock

// Status values (the convention every thread and owner follows; the layer stores any bits).
inline constexpr uint32_t VHB_THREAD_STATUS_CREATED = 0x10;  // by VhbThrdCreate; cleared as the thread starts
inline constexpr uint32_t VHB_THREAD_STATUS_RUNNING = 1;     // the thread, first thing
inline constexpr uint32_t VHB_THREAD_STATUS_STOPPING = 4;    // the thread saw the stop command
inline constexpr uint32_t VHB_THREAD_STATUS_ENDED = 8;       // the thread function has returned

// Command values.
inline constexpr uint32_t VHB_THREAD_CMD_INITIAL = 1;        // set at creation; means nothing to a thread
inline constexpr uint32_t VHB_THREAD_CMD_STOP = 4;           // the owner asks the thread to end

// Every requested stack size is raised to at least this many bytes.
inline constexpr uint32_t VHB_THREAD_MIN_STACK = 0x40000;
// Longest name kept (longer names are cut); a name buffer needs VHB_THREAD_NAME_SIZE bytes.
inline constexpr uint32_t VHB_THREAD_NAME_MAX = 23;
inline constexpr uint32_t VHB_THREAD_NAME_SIZE = VHB_THREAD_NAME_MAX + 1;

// The system's thread identifier: gettid() on Linux, GetCurrentThreadId() on Windows.
using VHB_THREAD_ID = uint32_t;

struct VHB_THREAD;

// The thread function: called on the new thread with the record's handle and the three arguments; its
// result is not kept.
using VHB_THREAD_FUNC = uint32_t (*)(MM_VOID thread, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3);
// Optional start hook: called on the new thread with the record's address before the thread function.
using VHB_THREAD_HOOK = void (*)(VHB_THREAD* record);

// The thread record. Callers go through the accessors below; the fields are shown for start hooks and
// tests. The status and command words and the thread id are read and written atomically.
struct VHB_THREAD {
    char marker[4];                      // "bctn"
    char name[VHB_THREAD_NAME_SIZE];     // at most 23 characters, NUL-ended
    MM_VOID handle;                      // the record's own handle
    VHB_MSEM semaphore;                  // guards the command word; null with VHB_THREAD_NO_SEMAPHORE
    uint32_t command;                    // pending commands; 1 at creation
    uint32_t status;                     // reported state; 0x10 at creation
    uint32_t createFlags;                // as given to VhbThrdCreate
    VHB_THREAD_HOOK startHook;           // may be null
    VHB_THREAD_FUNC threadFunc;
    uint32_t stackSize;                  // the stack size used (after the 256 KB floor)
    uintptr_t arg1;
    uintptr_t arg2;
    uintptr_t arg3;
    uint32_t threadType;                 // a number of the owner's choosing
    VHB_THREAD_ID threadId;              // written by the new thread itself
};

// Creates the record into *thread and starts a detached thread named `name` (cut to 23 characters) with a
// stack of max(stackSize, 256 KB) that runs hook (if any) and then func(handle, arg1, arg2, arg3). When it
// returns, *thread holds the handle and VhbThrdGetId already answers the new thread's id. The caller owns
// the record and destroys it with VhbThrdDestroy once the status has bit 8, unless the flags include
// VHB_THREAD_SELF_DESTROY (then the handle must not be used after the thread may have ended).
// Errors: KTRMM_ERR_MEMORY (no memory), the semaphore layer's code, 0x8700 (the system refused the thread); on any
// failure nothing is left behind and *thread is null. Any thread.
RESULT VhbThrdCreate(MM_VOID* thread, uint32_t createFlags, const char* name, VHB_THREAD_FUNC func,
                     VHB_THREAD_HOOK hook, uint32_t stackSize, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3);
// Clears *thread first, then destroys the record's semaphore, zeroes the record and frees it. Call it after
// the thread has reached status 8 (or from the thread itself with VHB_THREAD_SELF_DESTROY).
// KTRMM_ERR_MEMORY for a null reference or a handle that cannot be locked, 0x8701 when it is not a thread record.
RESULT VhbThrdDestroy(MM_VOID* thread);
// Destroys the record and starts a new thread with the same name, flags, function, hook, stack size and
// arguments into *thread. The old thread must have ended. Errors as VhbThrdDestroy and VhbThrdCreate.
RESULT VhbThrdRestart(MM_VOID* thread);

// Reads the status word (no lock: the thread is its only writer).
RESULT VhbThrdGetStatus(MM_VOID thread, uint32_t* status);
// Writes the status word: replaces it, or ORs `bits` in with VHB_THREAD_STATUS_OR. The thread itself.
RESULT VhbThrdSetStatus(MM_VOID thread, uint32_t bits);
// ORs `bits` into the command word under the record's semaphore (waiting without limit). The owner.
RESULT VhbThrdSetCommand(MM_VOID thread, uint32_t bits);
// Returns the command word and clears it, so each command is seen once. The thread itself.
RESULT VhbThrdGetCommand(MM_VOID thread, uint32_t* command);
RESULT VhbThrdGetCreateFlags(MM_VOID thread, uint32_t* flags);
// Empties `buffer` (at least VHB_THREAD_NAME_SIZE bytes), then copies the name into it.
RESULT VhbThrdGetName(MM_VOID thread, char* buffer);
RESULT VhbThrdSetThreadType(MM_VOID thread, uint32_t type);
RESULT VhbThrdGetThreadType(MM_VOID thread, uint32_t* type);
// The system id of the record's thread; 0 when the handle cannot be locked or is not a thread record.
VHB_THREAD_ID VhbThrdGetId(MM_VOID thread);
// The calling thread's own system id (the event log's thread number, the owner mark of re-entrant locks).
VHB_THREAD_ID VhbThrdId();
// Names the calling thread for debuggers and administrators' tools (best effort; Linux keeps 15 characters).
void VhbThrdNameCurrent(const char* name);
