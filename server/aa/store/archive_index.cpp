/*
 * Maintains a list of fixed-size entries that is searched on disk, with a control block behind the
 * last entry giving their count and time range. Appending reads that block, writes the new entries
 * over it and puts an updated block at the end. Lookup takes the count from the same block and
 * searches by key part 1, which works only while part 1 never decreases from entry to entry;
 * nothing here checks that order.
 */
#include "server/aa/store/archive_index.h"

#include <cstring>
#include <vector>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_file_internal.h"
#include "server/aa/store/archive_file_io.h"
#include "server/base/little_endian.h"
#include "server/base/result_codes.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace arcfmt;

namespace {

void PutControl(uint8_t* at, const ArchiveIndexControl& control)
{
    PutFixed32(at, control.count);
    PutFixed32(at + 4, control.first);
    PutFixed32(at + 8, control.last);
    PutFixed16(at + 12, kControlCheck);
    PutFixed16(at + 14, 0);
}

}  // namespace

// Only the last character changes, so "x.maf" gives "x.mai" and a repair's "x.tpa" gives "x.tpi";
// an empty path stays empty.
std::string ArcIndexPath(const std::string& dataPath)
{
    std::string path = dataPath;
    if (!path.empty()) path.back() = 'i';
    return path;
}

RESULT ArcIndexCreate(ArchiveFile* file)
{
    RESULT rc = _KtrioOpen(ArcIndexPath(file->path).c_str(), KTRIO_OPEN_EXCLUSIVE | KTRIO_OPEN_READ_WRITE,
                           &file->index, 0);
    if (rc != 0) return ArcMapFileError(rc);
#if !defined(_WIN32)
    fchmod(file->index.fd, 0600);  // conversations are private to the agent whatever the creation mask
#endif
    // The signature fills bytes 0 to 10, the version is byte 11 and bytes 12 to 15 stay zero; with
    // the control block at 16 a new index is 32 bytes long.
    uint8_t bytes[kIndexEntriesAt + kControlSize] = {};
    std::memcpy(bytes, kIndexMagic, kMagicSize);
    bytes[kMagicSize] = kVersion;
    PutControl(bytes + kIndexEntriesAt, ArchiveIndexControl{0, 0, 0});
    if (!ArcWriteAt(&file->index, 0, sizeof bytes, bytes) || KtrioSync(&file->index) != 0) return ARC_ERR_WRITE;
    return 0;
}

RESULT ArcIndexOpen(ArchiveFile* file)
{
    RESULT rc = _KtrioOpen(ArcIndexPath(file->path).c_str(), KTRIO_OPEN_READ_WRITE, &file->index, 1);
    return rc == 0 ? 0 : ArcMapFileError(rc);
}

// An index that is not open counts as closed, so cleanup may call this after a failed open.
RESULT ArcIndexClose(ArchiveFile* file)
{
    if (!KtrioIsFileOpen(&file->index)) return 0;
    RESULT rc = KtrioClose(&file->index);
    return rc == 0 ? 0 : ArcMapFileError(rc);
}

RESULT ArcIndexGetVersion(ArchiveFile* file, uint8_t* version)
{
    if (!version) return ARC_ERR_READ;
    return ArcReadAt(&file->index, kMagicSize, 1, version) ? RESULT{0} : ARC_ERR_READ;
}

RESULT ArcFileGetIndexControl(ArchiveFile* file, ArchiveIndexControl* control)
{
    if (!control) return ARC_ERR_READ;
    return ArcLockedCall(file, [&] { return ArcIndexReadControl(file, control); });
}

RESULT ArcIndexReadControl(ArchiveFile* file, ArchiveIndexControl* control)
{
    uint64_t size = 0;
    if (KtrioSize(&file->index, &size) != 0) return ARC_ERR_READ;
    // Below the signature plus a control block no entry count can be trusted either.
    if (size < kIndexEntriesAt + kControlSize) return ARC_ERR_INDEX_DAMAGED;
    uint8_t block[kControlSize];
    if (!ArcReadAt(&file->index, size - kControlSize, kControlSize, block)) return ARC_ERR_READ;
    if (DecodeFixed16(block + 12) != kControlCheck) return ARC_ERR_INDEX_DAMAGED;
    // `control` is filled before the size check, so its values must not be used after an error. A
    // count of 3 needs 16 + 60 + 16 = 92 bytes; any other size is reported as damage.
    control->count = DecodeFixed32(block);
    control->first = DecodeFixed32(block + 4);
    control->last = DecodeFixed32(block + 8);
    // The block must sit where its count says; anything else is a torn or foreign file.
    if (size != uint64_t{kIndexEntriesAt} + uint64_t{kIndexEntrySize} * control->count + kControlSize)
        return ARC_ERR_INDEX_DAMAGED;
    return 0;
}

RESULT ArcIndexGetEntry(ArchiveFile* file, uint32_t i, ArchiveKey* key, uint32_t* offset)
{
    uint8_t entry[kIndexEntrySize];
    // The 64-bit product keeps the position right where 20 * i no longer fits 32 bits. With i
    // equal to the count only the 16-byte control block is left, so the 20-byte read fails.
    if (!ArcReadAt(&file->index, kIndexEntriesAt + uint64_t{kIndexEntrySize} * i, kIndexEntrySize, entry))
        return ARC_ERR_READ;
    if (key) *key = DecodeKey(entry);
    if (offset) *offset = DecodeFixed32(entry + kKeySize);
    return 0;
}

RESULT ArcIndexAppend(ArchiveFile* file, const ArchiveKey& key, uint32_t offset)
{
    const ArcIndexEntry entry{key, offset};
    return ArcIndexAppendMany(file, std::span(&entry, 1));
}

RESULT ArcIndexAppendMany(ArchiveFile* file, std::span<const ArcIndexEntry> entries)
{
    if (entries.empty()) return 0;
    ArchiveIndexControl control{};
    if (RESULT rc = ArcIndexReadControl(file, &control); rc != 0) return rc;
    // The first time comes from the batch only while the index is empty and is carried along
    // afterwards. The last time is that of the batch's final entry, so the batch must be in store
    // order.
    ArchiveIndexControl next{control.count + static_cast<uint32_t>(entries.size()),
                             control.count == 0 ? entries.front().key.part1 : control.first,
                             entries.back().key.part1};
    // Entries and the new control block go out in one write over the old block, so the file never ends
    // without a control block unless the write itself is torn.
    std::vector<uint8_t> bytes(kIndexEntrySize * entries.size() + kControlSize);
    uint8_t* at = bytes.data();
    for (const ArcIndexEntry& e : entries) {
        PutKey(at, e.key);
        PutFixed32(at + kKeySize, e.offset);
        at += kIndexEntrySize;
    }
    PutControl(at, next);
    // This is where the old control block starts. With 2 entries it is 56; adding 3 writes 60 + 16
    // bytes up to 132, the size ArcIndexReadControl expects for 5.
    const uint64_t where = kIndexEntriesAt + uint64_t{kIndexEntrySize} * control.count;
    if (!ArcWriteAt(&file->index, where, static_cast<uint32_t>(bytes.size()), bytes.data()) ||
        KtrioSync(&file->index) != 0)
        return ARC_ERR_WRITE;
    return 0;
}

RESULT ArcIndexFind(ArchiveFile* file, const ArchiveKey& key, uint32_t* offset)
{
    ArchiveIndexControl control{};
    if (RESULT rc = ArcIndexReadControl(file, &control); rc != 0) return rc;
    if (control.count == 0) return ARC_ERR_KEY_NOT_INDEXED;
    // Signed bounds let `high` fall to -1 when the key is older than the first entry, which ends
    // the loop.
    int64_t low = 0, high = static_cast<int64_t>(control.count) - 1, middle = -1;
    ArchiveKey found{};
    uint32_t foundOffset = 0;
    bool hit = false;
    while (low <= high) {
        middle = (low + high) / 2;
        if (ArcIndexGetEntry(file, static_cast<uint32_t>(middle), &found, &foundOffset) != 0) return ARC_ERR_READ;
        if (found.part1 < key.part1) low = middle + 1;
        else if (found.part1 > key.part1) high = middle - 1;
        else {
            hit = true;
            break;
        }
    }
    if (!hit) return ARC_ERR_KEY_NOT_INDEXED;
    if (SameKeyBytes(found, key)) {
        *offset = foundOffset;
        return 0;
    }
    // Conversations stored in the same second share part 1: walk that run from its start.
    int64_t i = middle;
    // With part 1 values 10, 20, 20, 20, 30 and a key of 20, the search hits entry 2; this loop
    // steps back to entry 1, and the next one compares entries 1 to 3 and stops at 30.
    while (i > 0) {
        ArchiveKey before{};
        if (ArcIndexGetEntry(file, static_cast<uint32_t>(i - 1), &before, nullptr) != 0) return ARC_ERR_READ;
        if (before.part1 != key.part1) break;
        --i;
    }
    for (; i < control.count; ++i) {
        if (ArcIndexGetEntry(file, static_cast<uint32_t>(i), &found, &foundOffset) != 0) return ARC_ERR_READ;
        if (found.part1 != key.part1) break;
        if (SameKeyBytes(found, key)) {
            *offset = foundOffset;
            return 0;
        }
    }
    return ARC_ERR_KEY_NOT_INDEXED;
}
