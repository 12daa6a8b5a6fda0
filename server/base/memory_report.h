// Fault reports of the memory manager's test model, written to standard error.
#pragma once

#include <cstdint>

#include "server/base/memory_internal.h"
#include "server/base/memory_manager.h"

namespace ktrmm {

// Problem numbers of the reports (the index into the problem texts).
enum Problem : int {
    kTableFull = 0,
    kNullHandle = 1,
    kOutOfMemory = 2,
    kBadHeader = 3,
    kBadChecksum = 4,
    kBadTrailer = 5,
    kCannotLock = 6,
    kStillLocked = 7,
    kAlreadyFreed = 8,
    kLockCountZero = 9,
    kManyLocks = 10,
    kMallocsExceedFrees = 11,
    kLeakedHandle = 12,
    kLeakedCorrupt = 13,
    kChangedWhileUnlocked = 14,
    kInternalLock = 15,
    kTooLarge = 16,
    kSizeZero = 17,
    kMultipleLocks = 18,
    kAllocatedAt = 26,
    kLockedAt = 27,
};

inline constexpr uint32_t kNoSerial = 0xFFFF;

// Writes one report when `level` is within the manager's message level. `count` is the mallocs-minus-frees
// difference for problem 11 and the serial number (or kNoSerial) otherwise.
// `data` and `size` describe a leaked block at close.
void Report(int messageLevel, int level, Op op, int problem, const void* handle, const char* file, int line,
            uint32_t count, const void* data = nullptr, uint32_t size = 0, uint32_t blockSize = 0);

// Installs the handler that takes reports instead of standard error; returns the previous one.
KtrmmReportHandler SetReportHandler(KtrmmReportHandler handler);

}  // namespace ktrmm
