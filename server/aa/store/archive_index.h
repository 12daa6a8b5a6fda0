// The archive index file (".mai") of an archive file: entries of key and segment offset, appended in store
// order, closed by a control block of count, first and last store time. The caller holds the archive file's
// lock for every call. Results are archive codes (archive_codes.h).
#pragma once

#include <cstdint>
#include <span>

#include "server/aa/store/archive_file.h"

struct ArchiveIndexControl {
    uint32_t count;
    uint32_t first;  // store time of the first entry, 0 while empty
    uint32_t last;   // store time of the last entry, 0 while empty
};

// Creates the index file new (exclusive, owner-only) and writes its signature and an empty control block.
RESULT ArcIndexCreate(ArchiveFile* file);
// Opens the existing index file for reading and writing; the signature is not checked here.
RESULT ArcIndexOpen(ArchiveFile* file);
// Closes the index file when it is open.
RESULT ArcIndexClose(ArchiveFile* file);
// Reads the control block: 0x1402 when the file is too short or the check word is wrong, 0x1202 on a read error.
RESULT ArcIndexReadControl(ArchiveFile* file, ArchiveIndexControl* control);
// The version byte of the index file's signature (0x1202 when it cannot be read).
RESULT ArcIndexGetVersion(ArchiveFile* file, uint8_t* version);
// The control block read under the file's lock (for callers that do not hold it).
RESULT ArcFileGetIndexControl(ArchiveFile* file, ArchiveIndexControl* control);
// Entry i (0-based): 0x1202 when it cannot be read (past the entries included).
RESULT ArcIndexGetEntry(ArchiveFile* file, uint32_t i, ArchiveKey* key, uint32_t* offset);
// Appends an entry and its new control block in one write, then syncs: 0x1203 on any write failure.
RESULT ArcIndexAppend(ArchiveFile* file, const ArchiveKey& key, uint32_t offset);
struct ArcIndexEntry {
    ArchiveKey key;
    uint32_t offset;
};
// The same for entries in store order: one write, one sync for them all.
RESULT ArcIndexAppendMany(ArchiveFile* file, std::span<const ArcIndexEntry> entries);
// Finds the offset of the entry equal to `key` in all 16 bytes: 0x1401 when there is none.
RESULT ArcIndexFind(ArchiveFile* file, const ArchiveKey& key, uint32_t* offset);
