// Field allocator: the plain heap blocks addressed by pointer (not memory-manager handles) that hold the
// tags, texts and byte values of fields and many small buffers of the layers above.
//
// Normal mode is the C heap. The checked mode, switched on by the environment variable "MEMORYTEST" set
// to "on", brackets every block with a header and a trailer, registers it in a table of live blocks,
// checks it on every reallocation and free, and reports the blocks still allocated at MemoryCleanup.
// A faulty call is reported and skipped; the program goes on. Reports go to standard output (a message
// box titled "Memory Testing" in the Windows build) unless a report sink is set.
//
// Thread safety: every routine may be called from any thread (checked mode serialises on the
// allocator's semaphore). MemoryInit and MemoryCleanup belong to start-up and shutdown.
// Blocks allocated in one mode must be freed in the same mode.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/base/source_place.h"
#include "server/base/types.h"

// Reads "MEMORYTEST": "on" switches checked mode on, "off" off (any case); anything else keeps the
// current mode (off at start). In checked mode starts the semaphore and the table of live blocks when
// they do not exist yet. Returns 0, or 1 when either cannot be had.
int MemoryInit();
// In checked mode: reports the difference of allocations and frees and every live block (with its first
// 16 bytes), then frees them, the table and the semaphore. Pointers into those blocks are dead after.
// Checked mode stays in force until MemoryInit switches it off; until then it allocates nothing.
// Nothing in normal mode.
void MemoryCleanup();

// Allocates `size` bytes into *pointer (a block of the current mode; free it with MemFree_t).
// 0xAB06 when `pointer` is null; 0xAB01 with *pointer null when no block could be had (also for size 0).
RESULT MemAlloc_t(uint32_t size, void** pointer, SourcePlace at = SourcePlace::Current());
// As MemAlloc_t, zero-filled.
RESULT MemCalloc_t(uint32_t size, void** pointer, SourcePlace at = SourcePlace::Current());
// Resizes the block at *pointer (a null *pointer allocates). 0xAB06 when `pointer` is null; 0xAB01 when
// the heap refuses or `size` is 0: then *pointer still holds the old, untouched block.
RESULT MemRealloc_t(void** pointer, uint32_t size, SourcePlace at = SourcePlace::Current());
// Frees the block at *pointer and clears the pointer; nothing for a null address or pointer. Returns 0.
RESULT MemFree_t(void** pointer, SourcePlace at = SourcePlace::Current());

// Typed forms of the four above, for callers holding a T*.
template <class T>
RESULT MemAlloc_t(uint32_t size, T** pointer, SourcePlace at = SourcePlace::Current())
{
    if (pointer == nullptr) return MemAlloc_t(size, static_cast<void**>(nullptr), at);
    void* block = nullptr;
    const RESULT rc = MemAlloc_t(size, &block, at);
    *pointer = static_cast<T*>(block);
    return rc;
}
template <class T>
RESULT MemCalloc_t(uint32_t size, T** pointer, SourcePlace at = SourcePlace::Current())
{
    if (pointer == nullptr) return MemCalloc_t(size, static_cast<void**>(nullptr), at);
    void* block = nullptr;
    const RESULT rc = MemCalloc_t(size, &block, at);
    *pointer = static_cast<T*>(block);
    return rc;
}
template <class T>
RESULT MemRealloc_t(T** pointer, uint32_t size, SourcePlace at = SourcePlace::Current())
{
    if (pointer == nullptr) return MemRealloc_t(static_cast<void**>(nullptr), size, at);
    void* block = const_cast<void*>(static_cast<const void*>(*pointer));
    const RESULT rc = MemRealloc_t(&block, size, at);
    *pointer = static_cast<T*>(block);
    return rc;
}
template <class T>
RESULT MemFree_t(T** pointer, SourcePlace at = SourcePlace::Current())
{
    if (pointer == nullptr) return 0;
    void* block = const_cast<void*>(static_cast<const void*>(*pointer));
    const RESULT rc = MemFree_t(&block, at);
    *pointer = nullptr;
    return rc;
}

// Owns a field-allocator block and frees it with MemFree_t.
struct MemFreeDeleter {
    void operator()(void* block) const { MemFree_t(&block); }
};
template <class T>
using MemOwned = std::unique_ptr<T, MemFreeDeleter>;

// Checked-mode allocator calls (what the four above call in checked mode). MemTestAlloc gives a new block
// filled with 'X', or null (also for size 0). MemTestRealloc gives the resized block, or null with the old
// one untouched; a null block allocates. MemTestFree frees a block that passes the check. A block that
// fails its check is reported and left alone. Any thread; they fail while checked mode is not started.
void* MemTestAlloc(size_t size, const char* file, int line);
void* MemTestRealloc(void* block, size_t size, const char* file, int line);
void MemTestFree(void* block, const char* file, int line);
// Checks one block: 1 when it is a live, sound checked-mode block (always 1 in normal mode), else 0 after
// a report.
int MemTestVerifyMemory(const void* block, const char* file, int line);

// Called for each live checked-mode block in table order until it returns 0. `reallocFile` is null when
// the block was never reallocated.
using MemDumpCallback = int (*)(uint32_t serial, const char* file, int line, const char* reallocFile,
                                int reallocLine, uint32_t size, uintptr_t user);
// Calls `callback` under the semaphore (it must not allocate). Returns 0, also for a null callback.
RESULT MemDumpMemory(MemDumpCallback callback, uintptr_t user);
// Writes the report of all live blocks (up to 32 bytes of each) into "memtest.log" in the current folder
// and sets fMemoryWritten. Blocks stay allocated.
void DumpMemoryToFile();
// Set once DumpMemoryToFile has written its file.
extern std::atomic<bool> fMemoryWritten;

// Shows `text` unchanged (not as a format) through the report sink; `offerAbort` lets the Windows message
// box offer to break into the debugger. Returns 1.
int PrintError(const char* text, int offerAbort);

// Where reports go: returns what PrintError returns. A null sink restores the default (standard output;
// a message box in the Windows build). Returns the previous sink. Set it before threads report.
using MemReportSink = int (*)(const char* text, int offerAbort);
MemReportSink MemSetReportSink(MemReportSink sink);

// Checked-mode counters (all 0 in normal mode): allocations made (the last serial number), frees, live
// blocks and their bytes including the bracketing.
struct MemTestCounters {
    uint32_t allocations;
    uint32_t frees;
    uint32_t liveBlocks;
    uint64_t bytesInUse;
};
MemTestCounters MemTestGetCounters();
// 1 when checked mode is in force.
int MemTestIsChecked();
