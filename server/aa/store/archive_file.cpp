// Create, open, close, append, read and flag for one archive file. Verify and repair live in
// archive_repair.cpp.
#include "server/aa/store/archive_file.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_file_internal.h"
#include "server/aa/store/archive_file_io.h"
#include "server/aa/store/archive_index.h"
#include "server/base/little_endian.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace arcfmt;

namespace {

// Undoes a create or open that failed part way, so each piece is checked before it is released. It
// does not wait for the lock, unlike ArcFileClose.
void CloseFiles(ArchiveFile* file)
{
    if (KtrioIsFileOpen(&file->data)) KtrioClose(&file->data);
    ArcIndexClose(file);
    if (file->lock) VhbMSemDestroy(&file->lock);
    file->lock = nullptr;
}

}  // namespace

// Runs the body between wait and signal. A nonzero code from the body, the 0x150A warning
// included, outlives a failed signal, so 0x1302 appears only when the body itself succeeded.
RESULT ArcLockedCall(ArchiveFile* file, const std::function<RESULT()>& body)
{
    if (!file || !file->lock || VhbMSemWait(&file->lock, VHB_WAIT_FOREVER) != 0) return ARC_ERR_LOCK;
    RESULT rc = body();
    if (VhbMSemSignal(&file->lock) != 0 && rc == 0) rc = ARC_ERR_UNLOCK;
    return rc;
}

// Compares the keys in their stored form, so two keys are equal exactly when they would be written
// as the same bytes.
bool SameKeyBytes(const ArchiveKey& a, const ArchiveKey& b)
{
    uint8_t x[kKeySize], y[kKeySize];
    PutKey(x, a);
    PutKey(y, b);
    return std::memcmp(x, y, kKeySize) == 0;
}

RESULT ArcFileCreate(const char* path, ArchiveFile* file)
{
    if (!path || !file) return ARC_ERR_FILE;
    if (VhbMSemCreate(&file->lock) != 0) return ARC_ERR_SEMAPHORE;
    // The exclusive open comes before the index is made, so a name already taken is refused before
    // any file is changed.
    RESULT rc = _KtrioOpen(path, KTRIO_OPEN_EXCLUSIVE | KTRIO_OPEN_READ_WRITE, &file->data, 0);
    if (rc != 0) {
        CloseFiles(file);
        return ArcMapFileError(rc);
    }
#if !defined(_WIN32)
    fchmod(file->data.fd, 0600);  // conversations are private to the agent whatever the creation mask
#endif
    file->path = path;
    if (RESULT idx = ArcIndexCreate(file); idx != 0) {
        CloseFiles(file);
        KtrioDelete(path);  // no half pair under a name the store would take for an archive file
        // The data file is gone by now in either case. The index file is removed only after a
        // write failure; with any other code, whatever lies at its path is left alone.
        if (idx != ARC_ERR_WRITE) return idx;
        KtrioDelete(ArcIndexPath(path).c_str());
        return idx;
    }
    // Zero filling also provides the empty passphrase block that ArcFileHasPassphrase reports as
    // no passphrase.
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, kFileMagic, kMagicSize);
    header[kMagicSize] = kVersion;
    // Segments begin right behind the header; DataEnd reads this field back while the index names
    // no segment.
    PutFixed32(header + kFirstSegmentField, kHeaderSize);
    if (!ArcWriteAt(&file->data, 0, kHeaderSize, header) || KtrioSync(&file->data) != 0) return ARC_ERR_WRITE;
    return 0;
}

RESULT ArcFileOpen(const char* path, ArchiveFile* file)
{
    if (!path || !file) return ARC_ERR_FILE;
    if (VhbMSemCreate(&file->lock) != 0) return ARC_ERR_SEMAPHORE;
    RESULT rc = _KtrioOpen(path, KTRIO_OPEN_READ_WRITE, &file->data, 1);
    if (rc != 0) {
        CloseFiles(file);
        return ArcMapFileError(rc);
    }
    file->path = path;
    if (RESULT idx = ArcIndexOpen(file); idx != 0) {
        CloseFiles(file);
        return idx;
    }
    uint8_t head[kMagicSize + 1];
    // Magic and version are read separately, so a foreign file just long enough for the magic
    // gives 0x1305 rather than a read error. From here on a failure leaves both files open.
    if (!ArcReadAt(&file->data, 0, kMagicSize, head)) return ARC_ERR_READ;
    if (std::memcmp(head, kFileMagic, kMagicSize) != 0) return ARC_ERR_NOT_ARCHIVE;
    if (!ArcReadAt(&file->data, kMagicSize, 1, head + kMagicSize)) return ARC_ERR_READ;
    if (head[kMagicSize] != kVersion) return ARC_ERR_VERSION;
    return 0;
}

RESULT ArcFileClose(ArchiveFile* file)
{
    // Waiting for the lock lets a running operation finish first. The lock pointer is null
    // afterwards, so a second close returns 0x1301.
    if (!file || !file->lock || VhbMSemWait(&file->lock, VHB_WAIT_FOREVER) != 0) return ARC_ERR_LOCK;
    RESULT rc = 0;
    if (KtrioIsFileOpen(&file->data)) {
        RESULT closed = KtrioClose(&file->data);
        if (closed != 0) rc = ArcMapFileError(closed);
    }
    // The index is closed even when closing the data file failed; the first error is the one
    // returned.
    RESULT idx = ArcIndexClose(file);
    if (rc == 0) rc = idx;
    VhbMSemSignal(&file->lock);
    VhbMSemDestroy(&file->lock);
    file->lock = nullptr;
    return rc;
}

RESULT ArcFileGetPassphraseBlock(ArchiveFile* file, uint8_t block[256])
{
    // Hands over the block as stored, still wrapped; ArcUnwrapPassphrase makes the text from it.
    return ArcLockedCall(file, [&] {
        return ArcReadAt(&file->data, kPassphraseOffset, kPassphraseSize, block) ? RESULT{0} : ARC_ERR_READ;
    });
}

RESULT ArcFileSetPassphraseBlock(ArchiveFile* file, const uint8_t block[256])
{
    return ArcLockedCall(file, [&] {
        bool ok = ArcWriteAt(&file->data, kPassphraseOffset, kPassphraseSize, block) && KtrioSync(&file->data) == 0;
        return ok ? RESULT{0} : ARC_ERR_WRITE;
    });
}

RESULT ArcFileHasPassphrase(ArchiveFile* file, int* flag)
{
    uint8_t block[kPassphraseSize];
    RESULT rc = ArcFileGetPassphraseBlock(file, block);
    if (rc != 0) return rc;
    *flag = 0;
    // One nonzero byte is enough, so the test needs no unwrapping.
    for (uint8_t b : block)
        if (b != 0) *flag = 1;
    return 0;
}

RESULT ArcFileGetFirstTime(ArchiveFile* file, uint32_t* first)
{
    // The time comes from the index's control record, without reading the data file; the output is
    // left alone on failure.
    ArchiveIndexControl control{};
    RESULT rc = ArcFileGetIndexControl(file, &control);
    if (rc == 0) *first = control.first;
    return rc;
}

RESULT ArcFileGetSize(ArchiveFile* file, uint64_t* size)
{
    return ArcLockedCall(file, [&] { return KtrioSize(&file->data, size) == 0 ? RESULT{0} : ARC_ERR_FILE; });
}

RESULT ArcFileStoreTime(ArchiveFile* file, uint32_t* seconds)
{
    if (!seconds) return ARC_ERR_FILE;
    ArchiveIndexControl control{};
    RESULT rc = ArcFileGetIndexControl(file, &control);
    // With the clock at 1000 and a last store time of 1200 this gives 1200, which the append
    // accepts because only smaller times are refused.
    if (rc == 0) *seconds = std::max(static_cast<uint32_t>(std::time(nullptr)), control.last);
    return rc;
}

RESULT ArcFileGetVersion(ArchiveFile* file, uint8_t* version)
{
    if (!version) return ARC_ERR_READ;
    return ArcLockedCall(file, [&] { return ArcReadAt(&file->data, kMagicSize, 1, version) ? RESULT{0} : ARC_ERR_READ; });
}

RESULT ArcFileDelete(ArchiveFile* file)
{
    if (!file) return ARC_ERR_FILE;
    const std::string path = file->path;
    // The result is ignored, so a failed close does not prevent the deletion.
    ArcFileClose(file);
    // The data file goes first: if it cannot be deleted, the index is kept too and the pair stays
    // whole.
    if (RESULT rc = KtrioDelete(path.c_str()); rc != 0) return ArcMapFileError(rc);
    RESULT rc = KtrioDelete(ArcIndexPath(path).c_str());
    return rc == 0 ? RESULT{0} : ArcMapFileError(rc);
}

// A group of one. The caller must already hold the file's lock, as for ArcAppendManyUnlocked.
RESULT ArcAppendUnlocked(ArchiveFile* file, const ArchiveKey& key, uint32_t flags, const void* data, uint32_t n)
{
    const ArcSegmentToAppend segment{key, data, n};
    return ArcAppendManyUnlocked(file, std::span(&segment, 1), flags);
}

namespace {

// Where the next segment goes: right after the last one the index names (the first segment's place when
// it names none). Segments behind it were written by an append that a crash ended before their index
// entries: never reported stored, so their queue files wait to be stored again, and a later repair must
// not take them in beside that second copy. `size` (the file's) when the last named segment is damaged.
uint64_t DataEnd(ArchiveFile* file, const ArchiveIndexControl& control, uint64_t size)
{
    // Returning `size` makes the append cut nothing off, so an unreadable entry or length, or an
    // end past the file, costs no stored bytes.
    uint8_t word[4];
    if (control.count == 0)
        return ArcReadAt(&file->data, kFirstSegmentField, 4, word) ? std::min<uint64_t>(DecodeFixed32(word), size)
                                                                   : size;
    ArchiveKey key{};
    uint32_t offset = 0;
    if (ArcIndexGetEntry(file, control.count - 1, &key, &offset) != 0 ||
        !ArcReadAt(&file->data, uint64_t{offset} + kLengthAt, 4, word))
        return size;
    const uint64_t end = uint64_t{offset} + kSegmentOverhead + DecodeFixed32(word);
    return end <= size ? end : size;
}

}  // namespace

// Checks the key order, cuts off leftovers, writes and syncs the segments, and only then adds
// their index entries. The caller holds the lock; an empty group succeeds without touching the
// file.
RESULT ArcAppendManyUnlocked(ArchiveFile* file, std::span<const ArcSegmentToAppend> segments, uint32_t flags)
{
    if (segments.empty()) return 0;
    ArchiveIndexControl control{};
    if (RESULT rc = ArcIndexReadControl(file, &control); rc != 0) return rc;
    uint32_t last = control.count > 0 ? control.last : 0;
    for (const ArcSegmentToAppend& s : segments) {
        // Equal times pass: after a last time of 500, the group 500, 500, 501 is accepted, while
        // 501, 500 is refused before anything is written.
        if (s.key.part1 < last) return ARC_ERR_OUT_OF_ORDER;
        last = s.key.part1;
    }
    uint64_t size = 0;
    if (KtrioSize(&file->data, &size) != 0) return ARC_ERR_WRITE;
    const uint64_t start = DataEnd(file, control, size);
    // Leftovers must go before the writes, or a shorter new group would leave old bytes behind its
    // end.
    if (start < size && KtrioTruncate(&file->data, start) != 0) return ARC_ERR_WRITE;
    std::vector<ArcIndexEntry> entries;
    entries.reserve(segments.size());
    uint64_t o = start;
    bool ok = true;
    for (const ArcSegmentToAppend& s : segments) {
        // Offsets in the index are 32-bit: a segment must end below 4 GiB.
        if (o + s.n + kSegmentOverhead > 0xFFFFFFFFull) {
            // Earlier segments of the group may already be written; leaving through the common
            // failure path cuts them off as well.
            ok = false;
            break;
        }
        uint8_t head[kDataAt];
        std::memcpy(head, kStartMarker, kMarkerSize);
        PutKey(head + kMarkerSize, s.key);
        PutFixed32(head + kFlagsAt, flags);
        PutFixed32(head + kLengthAt, s.n);
        // Four zero bytes, the key again and the end marker. CheckedLength looks for this key and
        // marker to confirm the length stored in the head.
        uint8_t tail[kSegmentOverhead - kDataAt] = {};
        PutKey(tail + 4, s.key);
        std::memcpy(tail + 4 + kKeySize, kEndMarker, kMarkerSize);
        ok = ArcWriteAt(&file->data, o, sizeof head, head) && ArcWriteAt(&file->data, o + kDataAt, s.n, s.data) &&
             ArcWriteAt(&file->data, o + kDataAt + s.n, sizeof tail, tail);
        if (!ok) break;
        entries.push_back({s.key, static_cast<uint32_t>(o)});
        // Segments lie back to back without padding: 100 data bytes advance the offset by 100 plus
        // kSegmentOverhead.
        o += s.n + kSegmentOverhead;
    }
    // One sync for the whole group; the index names a segment only once it is on disk.
    if (!ok || KtrioSync(&file->data) != 0) {
        // A partial segment would stop every later verify; cut it off (best effort on a full disk).
        KtrioTruncate(&file->data, start);
        // The index has not been touched yet, so it still describes the file as it was before the
        // group.
        return ARC_ERR_WRITE;
    }
    // If this fails without adding entries, the new segments lie behind the last indexed one and
    // the next append cuts them off.
    return ArcIndexAppendMany(file, entries);
}

RESULT ArcFileAppendSegment(ArchiveFile* file, const ArchiveKey& key, const void* data, uint32_t n)
{
    if (!data && n > 0) return ARC_ERR_WRITE;
    return ArcLockedCall(file, [&] { return ArcAppendUnlocked(file, key, 0, data, n); });
}

RESULT ArcFileAppendSegments(ArchiveFile* file, std::span<const ArcSegmentToAppend> segments)
{
    // The whole group is checked before the lock is taken, so one null pointer with a nonzero
    // length refuses it before any write.
    for (const ArcSegmentToAppend& s : segments)
        if (!s.data && s.n > 0) return ARC_ERR_WRITE;
    return ArcLockedCall(file, [&] { return ArcAppendManyUnlocked(file, segments, 0); });
}

// Finds the offset in the index, then compares the key stored in the data file, so a stale or
// wrong entry gives 0x1303 instead of another conversation's data. The caller holds the lock.
RESULT ArcLocateSegment(ArchiveFile* file, const ArchiveKey& key, uint64_t* offset)
{
    uint32_t o = 0;
    if (RESULT rc = ArcIndexFind(file, key, &o); rc != 0) return rc;
    uint8_t stored[kKeySize];
    if (!ArcReadAt(&file->data, uint64_t{o} + kMarkerSize, kKeySize, stored)) return ARC_ERR_READ;
    if (!SameKeyBytes(DecodeKey(stored), key)) return ARC_ERR_CORRUPT;
    *offset = o;
    return 0;
}

namespace {

bool ReadWord(ArchiveFile* file, uint64_t at, uint32_t* value)
{
    uint8_t bytes[4];
    if (!ArcReadAt(&file->data, at, 4, bytes)) return false;
    *value = DecodeFixed32(bytes);
    return true;
}

// The data length of the segment at o, trusted only when the segment it makes lies inside the file and
// closes with its key and end marker where the length says: a damaged length would otherwise ask the
// caller for a buffer of up to 4 GiB. 0x1303 for a damaged segment.
RESULT CheckedLength(ArchiveFile* file, const ArchiveKey& key, uint64_t o, uint32_t* n)
{
    uint32_t length = 0;
    uint64_t size = 0;
    if (!ReadWord(file, o + kLengthAt, &length)) return ARC_ERR_READ;
    if (KtrioSize(&file->data, &size) != 0) return ARC_ERR_FILE;
    // The sum is 64-bit, so a damaged length near 4 GiB cannot wrap round and pass. Passing also
    // means the tail read below stays inside the file.
    if (o + kSegmentOverhead + length > size) return ARC_ERR_CORRUPT;
    uint8_t tail[kSegmentOverhead - kDataAt];
    if (!ArcReadAt(&file->data, o + kDataAt + length, sizeof tail, tail)) return ARC_ERR_READ;
    if (!SameKeyBytes(DecodeKey(tail + 4), key) ||
        std::memcmp(tail + 4 + kKeySize, kEndMarker, kMarkerSize) != 0)
        return ARC_ERR_CORRUPT;
    *n = length;
    return 0;
}

// Reads, changes and writes the flag word under one hold of the lock, so two threads setting
// different flags cannot lose each other's change.
RESULT SetFlag(ArchiveFile* file, const ArchiveKey& key, uint32_t bit, bool on)
{
    return ArcLockedCall(file, [&] {
        uint64_t o = 0;
        if (RESULT rc = ArcLocateSegment(file, key, &o); rc != 0) return rc;
        uint32_t flags = 0;
        if (!ReadWord(file, o + kFlagsAt, &flags)) return ARC_ERR_READ;
        // Other bits are kept: with flags 6 and bit 2, switching on leaves 6 and switching off
        // gives 4.
        flags = on ? (flags | bit) : (flags & ~bit);
        uint8_t bytes[4];
        PutFixed32(bytes, flags);
        // Only these four bytes change. The data and its length stay in place, so index offsets
        // remain valid even for a segment marked deleted.
        bool ok = ArcWriteAt(&file->data, o + kFlagsAt, 4, bytes) && KtrioSync(&file->data) == 0;
        return ok ? RESULT{0} : ARC_ERR_WRITE;
    });
}

}  // namespace

RESULT ArcFileReadSegment(ArchiveFile* file, const ArchiveKey& key, void* buffer, uint32_t capacity, uint32_t* n)
{
    return ArcLockedCall(file, [&] {
        uint64_t o = 0;
        if (RESULT rc = ArcLocateSegment(file, key, &o); rc != 0) return rc;
        uint32_t flags = 0, length = 0;
        if (!ReadWord(file, o + kFlagsAt, &flags)) return ARC_ERR_READ;
        // Tested before the length, so a deleted segment reports 0x1509 even if its length is
        // damaged.
        if (flags & kFlagDeleted) return ARC_ERR_DELETED;
        if (RESULT rc = CheckedLength(file, key, o, &length); rc != 0) return rc;
        // The length is not handed back here; a caller gets the size it needs from
        // ArcFileGetSegmentLength. A null buffer passes only for an empty segment.
        if (length > capacity || (!buffer && length > 0)) return ARC_ERR_BUFFER_SMALL;
        if (!ArcReadAt(&file->data, o + kDataAt, length, buffer)) return ARC_ERR_READ;
        if (n) *n = length;
        // Buffer and length are already filled, so callers must not treat this nonzero code as a
        // failure.
        return (flags & kFlagNotIndexed) ? ARC_WARN_NOT_INDEXED : RESULT{0};
    });
}

RESULT ArcFileGetSegmentLength(ArchiveFile* file, const ArchiveKey& key, uint32_t* n)
{
    return ArcLockedCall(file, [&] {
        uint64_t o = 0;
        if (RESULT rc = ArcLocateSegment(file, key, &o); rc != 0) return rc;
        // The deleted flag is not consulted, so a deleted segment still gives its length, unlike
        // in the read.
        return n != nullptr ? CheckedLength(file, key, o, n) : ARC_ERR_READ;
    });
}

RESULT ArcFileMarkDeleted(ArchiveFile* file, const ArchiveKey& key) { return SetFlag(file, key, kFlagDeleted, true); }

// Any nonzero `on` sets the mark and 0 clears it; later reads return the warning for as long as it
// is set.
RESULT ArcFileSetNotIndexed(ArchiveFile* file, const ArchiveKey& key, int on)
{
    return SetFlag(file, key, kFlagNotIndexed, on != 0);
}

RESULT ArcFileGetEntry(ArchiveFile* file, uint32_t i, ArchiveKey* key)
{
    // The lock is held for one entry at a time, so a walk from i = 0 can meet segments appended
    // since it began.
    RESULT rc = ArcLockedCall(file, [&] { return ArcIndexGetEntry(file, i, key, nullptr); });
    return rc == 0 ? RESULT{0} : ARC_ERR_END_OF_ENTRIES;
}
