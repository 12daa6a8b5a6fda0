// Archive queue: a persistent queue of files in one folder. Producers add a file by name and size; reader
// threads take entries in arrival order and may wait while it is empty. The files are the persistent
// state: entries live in a bounded in-memory ring, and when the ring overflows, or after a restart
// (ZdpQueueReload), the queue refills itself by listing the folder. A name beginning with "x" or "X" is a
// file still being written and is never taken.
//
// The messaging agent's conversation hand-off produces and its transfer sender reads; the archive agent
// runs the same queue over its receive folder. Own library so both programs link it.
//
// Thread safety: every operation takes the queue's lock; a waiting reader releases it while it sleeps.
// Destroy the queue only after its readers have left (post 11 and wait for them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/base/semaphore.h"
#include "server/base/types.h"

// One queued file: the unit of the ring and of the hand-over to a waiting reader (28 bytes).
struct ZdpQueueEntry {
    char name[16];      // NUL-ended, at most 15 characters
    uint32_t size;      // bytes
    uint32_t reserved;  // 0
    uint32_t fileTime;  // seconds since 1970 (GMT) when loaded from the listing, else 0
};
static_assert(sizeof(ZdpQueueEntry) == 28);

struct ZdpQueue;

// Refills an empty level instead of the folder listing (optional).
using ZdpQueueReloadFunc = RESULT (*)(ZdpQueue* queue, uint32_t level);

// Results.
inline constexpr RESULT ZDPQ_ERR_ARGUMENT = 3;   // missing queue or argument
inline constexpr RESULT ZDPQ_FULL = 2;           // the ring cannot take the entry (the file stays in the folder)
inline constexpr RESULT ZDPQ_STOP = 11;          // the code the agent posts at shutdown
inline constexpr RESULT ZDPQ_ENTRY = 12;         // an entry was returned
inline constexpr RESULT ZDPQ_EMPTY = 13;         // nothing queued
inline constexpr RESULT ZDPQ_WOKEN = 17;         // a waiting reader was woken without an entry
inline constexpr RESULT ZDPQ_CHANNEL_FULL = 0x8F01;
inline constexpr uint32_t ZDPQ_DEFAULT_CAPACITY = 500;

// Creates a queue over `folder`. Initial capacity 0 or above the maximum gives 500; a maximum outside
// 1..65536 gives 65536; step 0 gives 100. `channelSize` is the number of readers that may wait at once.
RESULT ZdpQueueCreate(ZdpQueue** queue, uint32_t initialCapacity, uint32_t maximumCapacity, uint32_t growthStep,
                      uint32_t channelSize, ZdpQueueReloadFunc reload, const char* folder, uintptr_t userValue);
// Frees the queue and clears *queue. 3 for a null address.
RESULT ZdpQueueDestroy(ZdpQueue** queue);
// Hands the entry to a waiting reader or stores it in the ring: 0, or 2 when the ring is full or a reload
// is pending (the file stays in the folder and comes back with the next reload).
RESULT ZdpQueueAdd(ZdpQueue* queue, uint32_t level, const ZdpQueueEntry* entry);
// Takes the next entry: 12 with *entry filled; 13 when empty and `wait` is null (or a reload found
// nothing). With a wait semaphore (taken, count 0) the reader sleeps until an entry arrives (12), a post
// (the posted code) or a wake-up without entry (17); 0x8F01 when every channel slot is taken.
RESULT ZdpQueueGetNext(ZdpQueue* queue, uint32_t firstLevel, uint32_t reserved, uint32_t lastLevel,
                       ZdpQueueEntry* entry, VHB_MSEM* wait);
// As ZdpQueueGetNext with a wait semaphore, but waits at most `timeoutMs`: 13 when nothing came in time.
RESULT ArchiveQueueTakeWithin(ZdpQueue* queue, ZdpQueueEntry* entry, VHB_MSEM* wait, uint32_t timeoutMs);
// Wakes every waiting reader with `code` as its result.
RESULT ZdpQueuePost(ZdpQueue* queue, RESULT code);
// Makes the next take on an empty ring list the folder (files left by an earlier run).
RESULT ZdpQueueReload(ZdpQueue* queue);
// Total entries (ring and folder) and their size in KB (truncated; a non-zero size below 1 KB is 1).
// A null queue gives 0 and 0 and result 3.
RESULT ZdpQueueGetStats(ZdpQueue* queue, uint32_t* count, uint32_t* kilobytes);
// The queue's folder (as given at creation).
std::string_view ZdpQueueFolder(const ZdpQueue* queue);
uintptr_t ZdpQueueUserValue(const ZdpQueue* queue);
// Adds the file at `path` (only its name is kept; at most 15 characters, else 3) with its size.
RESULT ArchiveQueueAddFile(ZdpQueue* queue, const char* path, uint32_t size);
// Makes `folder` with its parents when missing and gives it to the agent's user alone (0700). 0; 0x8210
// when it cannot be made; 0x8201 when its permissions cannot be set.
RESULT AppMakePrivateFolder(const std::string& folder);
