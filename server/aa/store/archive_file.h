// One open archive file: its data file, its index file and the lock that serialises every operation on the
// pair. The store folder's cache owns these objects and counts their users.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "server/aa/store/archive_format.h"
#include "server/base/files.h"
#include "server/base/semaphore.h"

struct ArchiveFile {
    std::string path;  // the ".maf" path
    KTRIO_HANDLE data;
    KTRIO_HANDLE index;
    VHB_MSEM lock = nullptr;
    uint32_t refCount = 0;
};

// The index file's path: the data file's path with its last character replaced by 'i'.
std::string ArcIndexPath(const std::string& dataPath);

// ---- Operations on one archive file. Results are archive codes (archive_codes.h). Every operation but
// create, open and close holds the file's lock for its whole run (0x1301 when it cannot be taken, 0x1302
// when it cannot be given back). Any thread.

// Creates a new archive file and its index (exclusive: an existing name gives 0x1204; owner-only) with a
// 276-byte header and a zero passphrase block. After a failed header write (0x1203) the object stays open for
// the caller to close; earlier failures leave it closed.
RESULT ArcFileCreate(const char* path, ArchiveFile* file);
// Opens an existing archive file and its index: 0x1305 when the magic is wrong, 0x1306 for another version
// (then the caller closes the object), 0x1202 when the header cannot be read.
RESULT ArcFileOpen(const char* path, ArchiveFile* file);
// Closes both files and destroys the lock.
RESULT ArcFileClose(ArchiveFile* file);
RESULT ArcFileHasPassphrase(ArchiveFile* file, int* flag);
RESULT ArcFileGetPassphraseBlock(ArchiveFile* file, uint8_t block[256]);
RESULT ArcFileSetPassphraseBlock(ArchiveFile* file, const uint8_t block[256]);
// Store time of the file's oldest conversation (0 while it holds none).
RESULT ArcFileGetFirstTime(ArchiveFile* file, uint32_t* first);
RESULT ArcFileGetSize(ArchiveFile* file, uint64_t* size);
// The store time for the next conversation's key: now, or the file's last store time when the clock stands
// behind it (stepped back), so that an append is never refused as out of order.
RESULT ArcFileStoreTime(ArchiveFile* file, uint32_t* seconds);
// The version byte of the data file's header (0x1202 when it cannot be read).
RESULT ArcFileGetVersion(ArchiveFile* file, uint8_t* version);
// Closes the file and deletes it, then its index: 0x1204 access denied, 0x1205 not found, 0x1201 otherwise.
// The object is closed whatever the result; a file still in the store's cache must not be deleted.
RESULT ArcFileDelete(ArchiveFile* file);
// Appends a segment, syncs it, then adds its index entry: 0x1508 for a key older than the file's last,
// 0x1203 when a write fails (a partly written segment is cut off again).
RESULT ArcFileAppendSegment(ArchiveFile* file, const ArchiveKey& key, const void* data, uint32_t n);
// One segment of a group append.
struct ArcSegmentToAppend {
    ArchiveKey key;
    const void* data;
    uint32_t n;
};
// Appends the segments (keys in store order) with one sync of the data and one of the index for all of
// them: codes as ArcFileAppendSegment (a failed data write cuts every one of them off again).
RESULT ArcFileAppendSegments(ArchiveFile* file, std::span<const ArcSegmentToAppend> segments);
// Reads a segment's data: 0x1509 for a deleted one (no data), 0x1106 when it exceeds `capacity`, 0x150A (a
// warning: the data came) for one marked not indexed; 0x1401 unknown key, 0x1303 index and file disagree or
// the segment is damaged (its length runs past the file's end or misses its closing key and end marker).
RESULT ArcFileReadSegment(ArchiveFile* file, const ArchiveKey& key, void* buffer, uint32_t capacity,
                          uint32_t* n);
// A segment's data length, checked as by the read (0x1303 for a damaged segment), so that a caller may
// allocate by it: it never exceeds the file's size.
RESULT ArcFileGetSegmentLength(ArchiveFile* file, const ArchiveKey& key, uint32_t* n);
RESULT ArcFileMarkDeleted(ArchiveFile* file, const ArchiveKey& key);
RESULT ArcFileSetNotIndexed(ArchiveFile* file, const ArchiveKey& key, int on);
// Key of index entry i; 0x1208 for any failure, the end of the entries included.
RESULT ArcFileGetEntry(ArchiveFile* file, uint32_t i, ArchiveKey* key);
// Checks every segment's markers and keys and every index entry: 0 or the first fault found.
RESULT ArcFileVerify(ArchiveFile* file);
// Rebuilds the file and its index from the intact segments (flags kept); the old pair stays beside them
// under backup names ending "ba1"/"bi1" (or the next free digit up to 9).
RESULT ArcFileRepair(ArchiveFile* file);
