// Memory manager: every object of the base library is a block allocated by handle, locked to reach its
// data, unlocked after use and freed by its handle. Every call carries the caller's source file and line.
//
// Two models, chosen at start from the environment ("ENG_MEMTST_REL", else "ENG_MEMTST", set to "on"):
// the real model is a thin layer over the C heap; the test model brackets every block with a 64-byte
// header and a 16-byte trailer, checks them on every call, reports faults on standard error and leaks at
// close. A faulty call fails and leaves the block untouched; the program goes on.
//
// Thread safety: every operation may be called from any thread (the test model serialises on one
// semaphore; the real model relies on the C heap). Locking a block does not exclude other threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/source_place.h"
#include "server/base/types.h"

// Sizes are given twice: the 32-bit size is used when it is not 0, else the 16-bit one.

// Starts the manager and picks the model from the environment. Returns 0, the semaphore's creation
// error, or KTRMM_ERR_MEMORY. Harmless when already started or in the real model.
RESULT KtrmmTestUInit(const char* file, int line);
// Closes the manager: in the test model reports the difference of mallocs and frees and every block
// still registered (and frees it). Returns 0 or KTRMM_ERR_MEMORY.
RESULT KtrmmTestUCleanup(const char* file, int line);

// A new unlocked block (zero-filled when `zero`), or null. The caller frees it with KtrmmTestUFree.
MM_VOID KtrmmTestUAlloc(uint16_t size16, uint32_t size32, int zero, const char* file, int line);
// As KtrmmTestUAlloc, locked once; stores the handle in *handle and returns the data address (the same
// value), or null with *handle null.
void* KtrmmTestUAllocLocked(uint16_t size16, uint32_t size32, MM_VOID* handle, int zero, const char* file,
                            int line);
// The resized block's new handle (contents kept up to the smaller size), or null with the old block
// untouched. A null handle allocates. In the test model the block must be unlocked.
MM_VOID KtrmmTestURealloc(MM_VOID handle, uint16_t size16, uint32_t size32, const char* file, int line);
// A new unlocked block holding a copy of the data, or null.
MM_VOID KtrmmTestUDup(MM_VOID handle, const char* file, int line);
// Frees the block: 0 (also for a null handle), or KTRMM_ERR_MEMORY. In the test model the block must be unlocked.
RESULT KtrmmTestUFree(MM_VOID handle, const char* file, int line);
// Frees the block whether locked or not: 0 or KTRMM_ERR_MEMORY.
RESULT KtrmmTestUFreeLocked(MM_VOID handle, const char* file, int line);
// The data address (counting one lock in the test model), or null.
void* KtrmmTestULock(MM_VOID handle, const char* file, int line);
// Gives one lock back: 0, or KTRMM_ERR_MEMORY (test model: null handle, or no lock outstanding).
RESULT KtrmmTestUUnlock(MM_VOID handle, const char* file, int line);
// The data size, or 0.
uint32_t KtrmmTestUSize(MM_VOID handle, const char* file, int line);

// Checks every live block (test model); prints a banner with `label` on standard output.
// Returns 1 when all are sound (always in the real model), else 0.
int KtrmmTestCheckMem(const char* label);
// Sets the message level (0-3, above 3 counts as 3) and returns the previous one.
int KtrmmTestULevel(int level);
// Choose the model; ignored while any block is registered.
void KtrmmTestSetTestModel();
void KtrmmTestSetRealModel();
// 1 when the test model is in force.
int KtrmmTestIsTestModel();

// Observer of the test model: code 1 after each allocation, duplication or reallocation (block, size);
// code 2 after each free (freed size). A null callback removes it.
using KtrmemDebugCallback = void (*)(int code, MM_VOID block, uint32_t size, uintptr_t user1,
                                     uintptr_t user2);
void KtrmemSetDebugCallback(KtrmemDebugCallback callback, uintptr_t user1, uintptr_t user2);

// Primitive blocks: a 32-bit size word directly followed by the data; the address returned is the data's.
// Sizes of 0 or above 0xFFFFFFFB are refused (null). New memory is filled with the "MM_UNIX_MEMINIT" byte
// when that variable is set, unless `zero` asks for zeros.
void* _KtrmmUAlloc(uint16_t size16, uint32_t size32, int zero);
void* _KtrmmUAllocLocked(uint16_t size16, uint32_t size32, MM_VOID* handle, int zero);
void* _KtrmmURealloc(void* address, uint16_t size16, uint32_t size32);
RESULT _KtrmmUFree(void* address);
MM_VOID _KtrmmUDup(MM_VOID handle);
// The size of a primitive block, 0 for a null address.
uint32_t _KtrmmUSize(void* address);

// Hosts that choose the model themselves (the client engine reads its own option words): starts the test
// model whatever the environment says. Returns 0, the semaphore's creation error, or KTRMM_ERR_MEMORY.
RESULT KtrmmTestUStartTestModel(const char* file, int line);
// Block fills of the test model (off by default): new blocks without the zero flag are filled with 0x42
// and freed blocks with 0x46, so that stale reads stand out.
void KtrmmTestUSetBlockFills(int on);
// Options of the test model (both off by default). `gap` bytes (at most 255) of 0x0A lie behind the
// header of an unlocked block; the first lock moves the data in front of them, the last unlock back, so
// stale pointers see moved data and overruns of locked data land in the gap. With `dataChecksum` a
// change of the data while the block is unlocked is reported at the next lock.
void KtrmmTestUSetOptions(uint32_t gap, int dataChecksum);
// Allocations and frees the test model has counted since it started.
uint32_t KtrmmTestUAllocCount();
uint32_t KtrmmTestUFreeCount();
// Failure injection (test model): the n-th allocation, reallocation or duplication from now fails as an
// exhausted heap would (null, reported as out of memory); n = 0 disarms. KtrmmTestUAllocationFailed is 1
// once the armed allocation has failed (until the next arming), else 0. Any thread.
void KtrmmTestUFailAllocation(uint32_t n);
int KtrmmTestUAllocationFailed();
// The allocation number of a live test-model block in *serial: 1, or 0 (and no report) when the handle is
// not a live block.
int KtrmmTestUSerialOf(MM_VOID handle, uint32_t* serial);

// One test-model fault, handed to a report handler instead of standard error.
struct KtrmmReportInfo {
    int problem;          // problem number
    int function;         // operation number (0 KtrmmAlloc ... 12 TKAssert)
    const void* handle;   // the block's handle, or null
    uint32_t serial;      // allocation number, or 0xFFFF when unknown
    int32_t difference;   // mallocs minus frees (problem 11)
    const char* file;     // caller's source place, or null
    int line;
    const void* data;     // leak reports at close: the block's data, its size and the whole block's
    uint32_t size;        // size (header, gap and trailer included); else null and 0
    uint32_t blockSize;
};
using KtrmmReportHandler = void (*)(const KtrmmReportInfo& report);
// Sends reports to `handler` (null: standard error again). Returns the previous handler.
KtrmmReportHandler KtrmmTestSetReportHandler(KtrmmReportHandler handler);

// Convenience forms that pass the caller's place automatically.
inline MM_VOID KtrmmAlloc(uint32_t size, bool zero = false,
                          SourcePlace at = SourcePlace::Current())
{
    return KtrmmTestUAlloc(0, size, zero, at.file, at.line);
}
inline void* KtrmmAllocLocked(uint32_t size, MM_VOID* handle, bool zero = false,
                              SourcePlace at = SourcePlace::Current())
{
    return KtrmmTestUAllocLocked(0, size, handle, zero, at.file, at.line);
}
inline MM_VOID KtrmmRealloc(MM_VOID handle, uint32_t size,
                            SourcePlace at = SourcePlace::Current())
{
    return KtrmmTestURealloc(handle, 0, size, at.file, at.line);
}
inline MM_VOID KtrmmDup(MM_VOID handle, SourcePlace at = SourcePlace::Current())
{
    return KtrmmTestUDup(handle, at.file, at.line);
}
inline RESULT KtrmmFree(MM_VOID handle, SourcePlace at = SourcePlace::Current())
{
    return KtrmmTestUFree(handle, at.file, at.line);
}
inline RESULT KtrmmFreeLocked(MM_VOID handle, SourcePlace at = SourcePlace::Current())
{
    return KtrmmTestUFreeLocked(handle, at.file, at.line);
}
inline void* KtrmmLock(MM_VOID handle, SourcePlace at = SourcePlace::Current())
{
    return KtrmmTestULock(handle, at.file, at.line);
}
inline RESULT KtrmmUnlock(MM_VOID handle, SourcePlace at = SourcePlace::Current())
{
    return KtrmmTestUUnlock(handle, at.file, at.line);
}
inline uint32_t KtrmmSize(MM_VOID handle, SourcePlace at = SourcePlace::Current())
{
    return KtrmmTestUSize(handle, at.file, at.line);
}

// Locks a block for the life of the guard; `get()` is null when the lock failed.
template <class T = void>
class KtrmmLockGuard {
  public:
    explicit KtrmmLockGuard(MM_VOID handle, SourcePlace at = SourcePlace::Current())
        : handle_(handle), at_(at)
    {
        data_ = static_cast<T*>(KtrmmTestULock(handle, at.file, at.line));
    }
    ~KtrmmLockGuard()
    {
        if (data_) KtrmmTestUUnlock(handle_, at_.file, at_.line);
    }
    KtrmmLockGuard(const KtrmmLockGuard&) = delete;
    KtrmmLockGuard& operator=(const KtrmmLockGuard&) = delete;

    T* get() const { return data_; }
    T* operator->() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    MM_VOID handle_;
    SourcePlace at_;
    T* data_ = nullptr;
};
