// Pieces of the archive file shared by its operations and its verify and repair; not for other callers.
#pragma once

#include <functional>

#include "server/aa/store/archive_file.h"

// Runs `body` under the file's lock: 0x1301 when it cannot be taken, 0x1302 for a failed release of a success.
RESULT ArcLockedCall(ArchiveFile* file, const std::function<RESULT()>& body);
// Appends a segment with the given flags word; the caller holds the lock.
RESULT ArcAppendUnlocked(ArchiveFile* file, const ArchiveKey& key, uint32_t flags, const void* data, uint32_t n);
// Appends segments in key order with one flags word, one data sync and one index sync; the caller holds the
// lock.
RESULT ArcAppendManyUnlocked(ArchiveFile* file, std::span<const ArcSegmentToAppend> segments, uint32_t flags);
// Finds the key's segment offset and checks the key stored there; the caller holds the lock.
RESULT ArcLocateSegment(ArchiveFile* file, const ArchiveKey& key, uint64_t* offset);
// True when the two keys are equal in all 16 bytes.
bool SameKeyBytes(const ArchiveKey& a, const ArchiveKey& b);
