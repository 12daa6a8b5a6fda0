// Result codes of the archive index layer: 32-bit values, negative for failure, 0 for success, positive for a
// status that stops a sequence of steps without being a failure. A failure is 0x80ssfrrr: ss names the class
// that raised it, rrr the reason.
#pragma once

#include <cstdint>

using IndexLayerStatus = int32_t;

namespace idx {

// Raising classes (the ss byte).
inline constexpr uint32_t kClassShared = 0x00;
inline constexpr uint32_t kClassRep = 0x87;
inline constexpr uint32_t kClassLock = 0x8e;
inline constexpr uint32_t kClassIdxMan = 0x8f;
inline constexpr uint32_t kClassIndex = 0x90;
inline constexpr uint32_t kClassAdmin = 0x91;
inline constexpr uint32_t kClassRangeSort = 0x92;

// Reasons (the 12-bit rrr).
inline constexpr uint32_t kNoMemory = 0x000;
inline constexpr uint32_t kBadArgument = 0x0ae;
inline constexpr uint32_t kMissingOrMalformed = 0x039;
inline constexpr uint32_t kNullCompare = 0x03a;
inline constexpr uint32_t kNotSupported = 0x038;
inline constexpr uint32_t kAlreadyOpen = 0x03d;
inline constexpr uint32_t kRenameOrDelete = 0x04d;
inline constexpr uint32_t kLockWait = 0x0b5;
inline constexpr uint32_t kLockCreate = 0x0c5;
inline constexpr uint32_t kResultsTooBig = 0x0cf;
inline constexpr uint32_t kNoConv = 0x102;
inline constexpr uint32_t kNoTime = 0x103;
inline constexpr uint32_t kNoTimeQuote = 0x104;
inline constexpr uint32_t kBadDate = 0x105;
inline constexpr uint32_t kQueryNoTime = 0x106;
inline constexpr uint32_t kEmptyMonth = 0x108;
inline constexpr uint32_t kItemCipher = 0x109;
inline constexpr uint32_t kHitsShort = 0x110;
inline constexpr uint32_t kRebuilding = 0x111;

// The failure code that class `ss` raises for reason `rrr`.
constexpr IndexLayerStatus Failure(uint32_t ss, uint32_t rrr)
{
    return static_cast<IndexLayerStatus>(0x8000F000u | (ss << 16) | (rrr & 0xFFFu));
}

// True when a result lets a sequence of steps go on: neither a failure nor an odd status.
constexpr bool Continues(IndexLayerStatus rc) { return (static_cast<uint32_t>(rc) & 0x80000001u) == 0; }

}  // namespace idx
