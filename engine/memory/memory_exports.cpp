// The exported memory calls of the engine: thin forms over the base library's memory manager, with the
// engine's size rules, leak test and call stacks.
#include <cstdlib>
#include <cstring>

#include "engine/memory/memory_state.h"
#include "server/base/result_codes.h"

namespace qpenv {

// Checks sizes and out-pointers, then hands each request to the base library's memory manager. The
// calls with "Test" in their name take the caller's file and line, and those that allocate or free
// go through shared helpers that also keep a call stack per live handle. The calls with a leading
// underscore go straight to the heap layer, without stacks or leak test. All helpers share one
// TestState, created on first use, whose stack map is guarded by its lock.
MemoryTestState& TestState()
{
    static MemoryTestState state;
    return state;
}

}  // namespace qpenv

namespace {

using qpenv::TestState;

// The "mm" calls carry sizes of 16 bits: a larger request is refused rather than cut short.
constexpr uint32_t kMaxMmSize = 0xFFFF;
// These numbers are positions in the report tables: function 4 is "KtrmmFreeLocked" in
// kFunctionNames, and problem 17 is "Requested memory size of 0!" in kProblems. A change in either
// table must be matched here.
constexpr int kFnAlloc = 0, kFnAllocLocked = 1, kFnRealloc = 2, kFnFreeLocked = 4;
constexpr int kSizeZero = 17, kTooLarge = 16, kInsideBlock = 28;

bool InTest()
{
    return KtrmmTestIsTestModel() != 0;
}

// Test mode refuses a request of 0 bytes with a report (the heap layer refuses it silently).
bool SizeAccepted(uint32_t size, int function, const char* file, int line)
{
    if (size != 0) return true;
    if (InTest()) qpenv::ReportProblem(kSizeZero, function, file, line);
    return false;
}

bool MmSizeAccepted(uint32_t size, int function, const char* file, int line)
{
    // Tested before the zero check, so one request gives at most one report: 65535 passes, 65536
    // is reported as too large.
    if (size > kMaxMmSize) {
        if (InTest()) qpenv::ReportProblem(kTooLarge, function, file, line);
        return false;
    }
    return SizeAccepted(size, function, file, line);
}

void RememberStack(MM_VOID handle)
{
    auto& s = TestState();
    if (!handle || !s.stackWalk || !InTest()) return;
    // Captured before the lock is taken, so other threads wait only for the map update. The 2
    // leaves out this helper and the allocation helper that called it.
    std::vector<void*> frames = qpenv::CaptureStack(2);
    std::lock_guard lock(s.stackLock);
    s.stacks[handle] = std::move(frames);
}

void ForgetStack(MM_VOID handle)
{
    auto& s = TestState();
    std::lock_guard lock(s.stackLock);
    s.stacks.erase(handle);
}

// The leak test: leaves the named blocks allocated (at most 1000 of them) so the leak report shows them.
bool LeakSkips(MM_VOID handle)
{
    auto& s = TestState();
    uint32_t serial = 0;
    // A handle without a serial number is not skipped, so it goes on to the real free and gets
    // that call's result.
    if (!s.words.leak || s.leakSkips >= 1000 || !KtrmmTestUSerialOf(handle, &serial)) return false;
    if (!qpenv::LeakTestSkips(s.words, serial)) return false;
    ++s.leakSkips;
    return true;
}

MM_VOID Alloc(uint32_t size, int zero, int function, const char* file, int line)
{
    if (!SizeAccepted(size, function, file, line)) return nullptr;
    MM_VOID h = KtrmmTestUAlloc(0, size, zero, file, line);
    RememberStack(h);
    return h;
}

void* AllocLocked(uint32_t size, MM_VOID* handle, int zero, const char* file, int line)
{
    // Cleared first, so a refused size leaves the caller with a null handle and not an old one.
    if (handle) *handle = nullptr;
    if (!SizeAccepted(size, kFnAllocLocked, file, line)) return nullptr;
    // A local handle receives the block, because the stack is recorded under it even when the
    // caller passed no handle variable.
    MM_VOID h = nullptr;
    void* address = KtrmmTestUAllocLocked(0, size, &h, zero, file, line);
    RememberStack(h);
    if (handle) *handle = h;
    return address;
}

MM_VOID Realloc(MM_VOID handle, uint32_t size, const char* file, int line)
{
    if (!SizeAccepted(size, kFnRealloc, file, line)) return nullptr;
    MM_VOID h = KtrmmTestURealloc(handle, 0, size, file, line);
    if (h) {
        // The order matters when the block keeps its handle: forgetting last would erase the stack
        // just recorded. After a failed call the old handle keeps its stack.
        ForgetStack(handle);
        RememberStack(h);
    }
    return h;
}

RESULT Free(MM_VOID handle, bool mustBeUnlocked, const char* file, int line)
{
    // A skipped free reports success but leaves the block allocated and its stack recorded, so the
    // leak report can show where it was made.
    if (InTest() && LeakSkips(handle)) return 0;
    const RESULT rc = mustBeUnlocked ? KtrmmTestUFree(handle, file, line) : KtrmmTestUFreeLocked(handle, file, line);
    if (rc == 0 && handle) ForgetStack(handle);
    return rc;
}

}  // namespace

RESULT KtrmemTestAlloc(uint32_t size, MM_VOID* handle, int zero, const char* file, int line)
{
    if (!handle) return KTRMM_ERR_MEMORY;
    *handle = Alloc(size, zero, kFnAlloc, file, line);
    // With this family the result code tells success. The caller's variable is written either way
    // and is null after a failure.
    return *handle ? 0 : KTRMM_ERR_MEMORY;
}

MM_VOID KtrmmTestAlloc(uint32_t size, int zero, const char* file, int line)
{
    // A size of 0 is refused and reported by the size check, so Alloc's own check doesn't report
    // it a second time.
    return MmSizeAccepted(size, kFnAlloc, file, line) ? Alloc(size, zero, kFnAlloc, file, line) : nullptr;
}

RESULT KtrmemTestAllocLocked(uint32_t size, MM_VOID* handle, void** address, int zero, const char* file,
                             int line)
{
    if (!handle || !address) return KTRMM_ERR_MEMORY;
    *address = AllocLocked(size, handle, zero, file, line);
    return *address ? 0 : KTRMM_ERR_MEMORY;
}

void* KtrmmTestAllocLocked(uint32_t size, MM_VOID* handle, int zero, const char* file, int line)
{
    if (!MmSizeAccepted(size, kFnAllocLocked, file, line)) {
        if (handle) *handle = nullptr;
        return nullptr;
    }
    return AllocLocked(size, handle, zero, file, line);
}

RESULT KtrmemTestRealloc(uint32_t size, MM_VOID* handle, const char* file, int line)
{
    if (!handle) return KTRMM_ERR_MEMORY;
    MM_VOID h = Realloc(*handle, size, file, line);
    // The caller's variable is left alone on failure, so it still names the old block.
    if (!h) return KTRMM_ERR_MEMORY;
    *handle = h;
    return 0;
}

MM_VOID KtrmmTestRealloc(MM_VOID handle, uint32_t size, const char* file, int line)
{
    return MmSizeAccepted(size, kFnRealloc, file, line) ? Realloc(handle, size, file, line) : nullptr;
}

RESULT KtrmemTestDup(MM_VOID handle, MM_VOID* copy, const char* file, int line)
{
    if (!copy) return KTRMM_ERR_MEMORY;
    *copy = KtrmmTestDup(handle, file, line);
    return *copy ? 0 : KTRMM_ERR_MEMORY;
}

MM_VOID KtrmmTestDup(MM_VOID handle, const char* file, int line)
{
    MM_VOID h = KtrmmTestUDup(handle, file, line);
    // The copy is a block of its own and gets its own stack, that of the duplicating call.
    RememberStack(h);
    return h;
}

RESULT KtrmemTestLock(MM_VOID handle, void** address, const char* file, int line)
{
    if (!address) return KTRMM_ERR_MEMORY;
    *address = KtrmmTestULock(handle, file, line);
    return *address ? 0 : KTRMM_ERR_MEMORY;
}

void* KtrmmTestLock(MM_VOID handle, const char* file, int line)
{
    return KtrmmTestULock(handle, file, line);
}

RESULT KtrmmTestUnlock(MM_VOID handle, const char* file, int line)
{
    return KtrmmTestUUnlock(handle, file, line);
}

RESULT KtrmmTestFree(MM_VOID handle, const char* file, int line)
{
    return Free(handle, true, file, line);
}

RESULT KtrmemTestFreeLocked(MM_VOID* handle, const char* file, int line)
{
    if (!handle) return KTRMM_ERR_MEMORY;
    // Read before the free, since the variable may lie in the block that is about to go.
    MM_VOID block = *handle;
    // A handle variable inside the block it names would be written after the block is gone.
    const uint32_t size = block ? KtrmmTestUSize(block, file, line) : 0;
    // The range test takes the handle value as the block's first address. For a block of 32 bytes
    // at 0x1000, a variable at 0x1018 is inside and one at 0x1020 is not.
    const auto* begin = static_cast<const unsigned char*>(block);
    const auto* at = reinterpret_cast<const unsigned char*>(handle);
    const bool inside = block && at >= begin && at < begin + size;
    const RESULT rc = Free(block, false, file, line);
    if (inside) {
        // Reported instead of cleared. When the variable lies outside, it is cleared only after a
        // successful free, so a failed one can still be looked into.
        if (InTest()) qpenv::ReportProblem(kInsideBlock, kFnFreeLocked, file, line);
    } else if (rc == 0) {
        *handle = nullptr;
    }
    return rc;
}

RESULT KtrmmTestFreeLocked(MM_VOID handle, const char* file, int line)
{
    return Free(handle, false, file, line);
}

RESULT KtrmemTestSize(MM_VOID handle, uint32_t* size, const char* file, int line)
{
    if (!size) return KTRMM_ERR_MEMORY;
    *size = handle ? KtrmmTestUSize(handle, file, line) : 0;
    // A size of 0 counts as failure; no block has it, since requests of 0 bytes are refused.
    return *size ? 0 : KTRMM_ERR_MEMORY;
}

uint16_t KtrmmTestSize(MM_VOID handle, const char* file, int line)
{
    const uint32_t size = handle ? KtrmmTestUSize(handle, file, line) : 0;
    // A size that doesn't fit 16 bits gives 0: a block of 70000 bytes would otherwise come back as
    // 4464.
    return size > kMaxMmSize ? 0 : static_cast<uint16_t>(size);
}

MM_VOID _KtrmmAlloc(uint32_t size)
{
    return size > kMaxMmSize ? nullptr : _KtrmmUAlloc(0, size, 0);
}

void* _KtrmmAllocLocked(uint32_t size, MM_VOID* handle)
{
    if (size > kMaxMmSize) {
        // Refused before the heap layer sees the request, so the handle has to be cleared here.
        if (handle) *handle = nullptr;
        return nullptr;
    }
    return _KtrmmUAllocLocked(0, size, handle, 0);
}

MM_VOID _KtrmmRealloc(MM_VOID handle, uint32_t size)
{
    return size > kMaxMmSize ? nullptr : _KtrmmURealloc(handle, 0, size);
}

RESULT _KtrmmFree(MM_VOID handle)
{
    return _KtrmmUFree(handle);
}

uint32_t _KtrmmSize(MM_VOID handle)
{
    // Not cut to 16 bits, unlike KtrmmTestSize: a block of 70000 bytes gives 70000.
    return _KtrmmUSize(handle);
}

MM_VOID _KtrmmDup(MM_VOID handle)
{
    return _KtrmmUDup(handle);
}

RESULT _KtrmemAlloc(uint32_t size, MM_VOID* handle)
{
    if (!handle) return KTRMM_ERR_MEMORY;
    *handle = _KtrmmUAlloc(0, size, 0);
    return *handle ? 0 : KTRMM_ERR_MEMORY;
}

RESULT _KtrmemCalloc(uint32_t size, MM_VOID* handle)
{
    // The same as _KtrmemAlloc but for the last argument, which asks for zeroed memory.
    if (!handle) return KTRMM_ERR_MEMORY;
    *handle = _KtrmmUAlloc(0, size, 1);
    return *handle ? 0 : KTRMM_ERR_MEMORY;
}

RESULT _KtrmemAllocLocked(uint32_t size, MM_VOID* handle, void** address)
{
    if (!handle || !address) return KTRMM_ERR_MEMORY;
    *address = _KtrmmUAllocLocked(0, size, handle, 0);
    return *address ? 0 : KTRMM_ERR_MEMORY;
}

RESULT _KtrmemCallocLocked(uint32_t size, MM_VOID* handle, void** address)
{
    if (!handle || !address) return KTRMM_ERR_MEMORY;
    *address = _KtrmmUAllocLocked(0, size, handle, 1);
    return *address ? 0 : KTRMM_ERR_MEMORY;
}

RESULT _KtrmemRealloc(uint32_t size, MM_VOID* handle)
{
    if (!handle) return KTRMM_ERR_MEMORY;
    MM_VOID h = _KtrmmURealloc(*handle, 0, size);
    // Returns before the assignment, so the caller doesn't lose the old handle.
    if (!h) return KTRMM_ERR_MEMORY;
    *handle = h;
    return 0;
}

RESULT _KtrmemSize(MM_VOID handle, uint32_t* size)
{
    if (!size) return KTRMM_ERR_MEMORY;
    *size = _KtrmmUSize(handle);
    return *size ? 0 : KTRMM_ERR_MEMORY;
}

RESULT _KtrmemFree(MM_VOID* handle)
{
    // Takes the address of the variable because it is set to null after the free.
    if (!handle) return KTRMM_ERR_MEMORY;
    _KtrmmUFree(*handle);
    *handle = nullptr;
    return 0;
}
