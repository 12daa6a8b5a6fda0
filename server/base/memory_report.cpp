// Report texts of the memory manager's test model.
#include "server/base/memory_report.h"

#include <atomic>
#include <cstdio>

#include "server/base/memory_manager.h"

namespace ktrmm {
namespace {

// Delivers a fault either to the installed handler or as text on standard error, never to both. A
// report first has to pass the message level, then the handler is looked up, and only without one
// are the name tables used. The handler pointer is the only changeable state and is atomic, so it
// may be swapped while other threads report.
const char* const kOpNames[] = {
    "KtrmmAlloc",   "KtrmmAllocLocked", "KtrmmRealloc", "KtrmmFree",  "KtrmmFreeLocked",
    "KtrmmLock",    "KtrmmSize",        "KtrmmUnlock",  "KtrmmClose", "KtrmmFarMalloc",
    "KtrmmFarFree", "KtrmmDup",         "TKAssert",
};

// Indexed directly by problem number, with no range check, so the order must match the Problem
// values. Entries 19 to 25 have no enumerator there but keep kAllocatedAt (26) and kLockedAt (27)
// on their texts.
const char* const kProblems[] = {
    "The handle array is full!",
    "A handle with a value of MM_NULL_HANDLE was passed!",
    "Failed malloc/realloc.  The system reports\n\t\t that it is out of memory!",
    "A bad memory header (HDR_MEM_TEST_HDR) was detected!",
    "A bad check sum of the header values was detected!",
    "A bad memory trailer (TLR_MEM_TEST_TLR) was detected!",
    "Cannot lock given handle!",
    "The passed handle is still locked.  It may not be freed!",
    "The passed handle has already been freed!",
    "The passed handle's lock count is 0.\n\t\t May not be unlocked again!",
    "WARNING - This handle has an abnormally high number of locks!",
    "Closing check:  The number of mallocs exceed\n\t\t the number of frees!",
    "Closing check:  A non-freed handle was found!",
    "Closing check:  A non-freed handle was found\n\t\t that is corrupted!",
    "Memory was changed while the handle was unlocked!",
    "Internal Lock error - cannot temporarily lock handle!",
    "Requested memory size is too large, ask for less!",
    "Requested memory size of 0!",
    "Handle had multiple lock count!",
    "Referencing a NULL pointer!",
    "Referencing an expired struct!",
    "Referencing an invalid struct!",
    "Invalid boolean value!",
    "Accessing null memory handle!",
    "Integer out of range!",
    "Invalid condition!",
    "...the memory was (re-)allocated at: ",
    "...the most recent lock-sequence originated at: ",
};

std::atomic<KtrmmReportHandler> handler{nullptr};

}  // namespace

KtrmmReportHandler SetReportHandler(KtrmmReportHandler h)
{
    return handler.exchange(h);
}

void Report(int messageLevel, int level, Op op, int problem, const void* handle, const char* file, int line,
            uint32_t count, const void* data, uint32_t size, uint32_t blockSize)
{
    // Lower levels are more urgent: at message level 1 a level 2 report is dropped, and the
    // handler doesn't see it either.
    if (messageLevel < level) return;
    // Loaded once into a local, so a handler removed by another thread between the test and the
    // call cannot turn the call into a null one.
    if (KtrmmReportHandler h = handler.load()) {
        // `count` has two meanings that the handler receives apart: for problem 11 a count of 3
        // becomes difference 3 with serial kNoSerial; otherwise it is the serial and the
        // difference is 0.
        const bool difference = problem == kMallocsExceedFrees;
        h(KtrmmReportInfo{problem, static_cast<int>(op), handle, difference ? kNoSerial : count,
                          difference ? static_cast<int32_t>(count) : 0, file, line, data, size, blockSize});
        return;
    }
    // The handle is an address: printed in decimal at full width so that 64-bit handles are not cut.
    std::fprintf(stderr, "\n---------------- Memory Testing has detected an ERROR ----------------\n");
    std::fprintf(stderr, "   Handle  : %llu\n",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
    std::fprintf(stderr, "   Function: %s\n", kOpNames[static_cast<int>(op)]);
    std::fprintf(stderr, "   Problem : %s\n", kProblems[problem]);
    if (file && *file) std::fprintf(stderr, "   Source -->  File: %s\t\tLine: %d\n", file, line);
    if (problem == kMallocsExceedFrees)
        std::fprintf(stderr, "   Mallocs - Frees: %d\n", static_cast<int>(count));
    else if (count != kNoSerial)
        std::fprintf(stderr, "   Malloc #: %d\n", static_cast<int>(count));
    std::fflush(stderr);
}

}  // namespace ktrmm
