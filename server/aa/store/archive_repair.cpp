// Verify and repair of an archive file. Both treat the file as untrusted: every length read from it is
// checked against the file's size before it is used.
#include <cstring>
#include <string>
#include <vector>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_file.h"
#include "server/aa/store/archive_file_internal.h"
#include "server/aa/store/archive_file_io.h"
#include "server/aa/store/archive_index.h"
#include "server/base/little_endian.h"
#include "server/base/result_codes.h"

using namespace arcfmt;

namespace {

struct SegmentInfo {
    ArchiveKey key;
    uint32_t flags;
    uint32_t length;
};

// Checks the segment at o: markers, both keys, and that it lies inside the file.
RESULT CheckSegment(ArchiveFile* file, uint64_t o, SegmentInfo* info)
{
    uint8_t head[kDataAt];
    if (!ArcReadAt(&file->data, o, kDataAt, head)) return ARC_ERR_READ;
    if (std::memcmp(head, kStartMarker, kMarkerSize) != 0) return ARC_ERR_START_MARKER;
    info->key = DecodeKey(head + kMarkerSize);
    info->flags = DecodeFixed32(head + kFlagsAt);
    info->length = DecodeFixed32(head + kLengthAt);
    uint8_t tail[kSegmentOverhead - kDataAt];
    if (!ArcReadAt(&file->data, o + kDataAt + info->length, sizeof tail, tail)) return ARC_ERR_READ;
    if (!SameKeyBytes(DecodeKey(tail + 4), info->key)) return ARC_ERR_KEY_MISMATCH;
    if (std::memcmp(tail + 4 + kKeySize, kEndMarker, kMarkerSize) != 0) return ARC_ERR_END_MARKER;
    return 0;
}

// Reads a file through a 4,096-byte window to find byte patterns.
class ByteScanner {
  public:
    explicit ByteScanner(KTRIO_HANDLE* handle) : handle_(handle) {}

    // Position of the first match of `pattern` at or after `from`, or -1 when there is none.
    int64_t Find(uint64_t from, const char* pattern, size_t length)
    {
        size_t k = 0;
        uint64_t start = from;
        for (uint64_t at = from;; ++at) {
            int b = ByteAt(at);
            if (b < 0) return -1;
            if (b == static_cast<uint8_t>(pattern[k])) {
                if (++k == 1) start = at;
            } else if (b == static_cast<uint8_t>(pattern[0])) {
                start = at;
                k = 1;
            } else {
                k = 0;
            }
            if (k == length) return static_cast<int64_t>(start);
        }
    }

  private:
    int ByteAt(uint64_t at)
    {
        if (at < windowStart_ || at >= windowStart_ + windowSize_) {
            uint16_t got = 0;
            RESULT rc = KtrioRead(handle_, static_cast<int64_t>(at), sizeof window_, window_, &got);
            windowStart_ = at;
            windowSize_ = (rc == 0 || rc == KTRIO_ERR_EOF) ? got : 0;
            if (windowSize_ == 0) return -1;
        }
        return window_[at - windowStart_];
    }

    KTRIO_HANDLE* handle_;
    uint8_t window_[4096];
    uint64_t windowStart_ = 0;
    uint64_t windowSize_ = 0;
};

RESULT VerifyUnlocked(ArchiveFile* file)
{
    uint64_t size = 0;
    if (KtrioSize(&file->data, &size) != 0) return ARC_ERR_FILE;
    uint8_t field[4];
    if (!ArcReadAt(&file->data, kFirstSegmentField, 4, field)) return ARC_ERR_READ;
    for (uint64_t o = DecodeFixed32(field); o < size;) {
        SegmentInfo info{};
        if (RESULT rc = CheckSegment(file, o, &info); rc != 0) return rc;
        o += uint64_t{info.length} + kSegmentOverhead;
    }
    ArchiveIndexControl control{};
    if (RESULT rc = ArcIndexReadControl(file, &control); rc != 0) return rc;
    if (control.last < control.first) return ARC_ERR_OUT_OF_ORDER;
    for (uint32_t i = 0; i < control.count; ++i) {
        ArchiveKey key{};
        uint32_t offset = 0;
        if (ArcIndexGetEntry(file, i, &key, &offset) != 0) return ARC_ERR_READ;
        uint8_t head[kMarkerSize + kKeySize];
        if (!ArcReadAt(&file->data, offset, sizeof head, head)) return ARC_ERR_READ;
        if (std::memcmp(head, kStartMarker, kMarkerSize) != 0) return ARC_ERR_START_MARKER;
        if (!SameKeyBytes(DecodeKey(head + kMarkerSize), key)) return ARC_ERR_KEY_MISMATCH;
    }
    return 0;
}

bool Exists(const std::string& path) { return KtrioExist(path.c_str()) == 0; }

// A fresh "tpa" name beside the archive file whose "tpi" twin does not exist either.
RESULT TemporaryName(const std::string& path, std::string* out)
{
    std::string folder = path.substr(0, path.find_last_of('/') + 1);
    for (int attempt = 0; attempt < 5001; ++attempt) {
        char unique[16];
        KtrioMakeUniqueName(unique, nullptr, 0);
        std::string name = folder + unique + ".tpa";
        if (!Exists(name) && !Exists(ArcIndexPath(name))) {
            *out = name;
            return 0;
        }
    }
    return ARC_ERR_FILE;
}

// Copies every intact segment, flags included, into `target`; damaged stretches are skipped to the next
// start marker.
RESULT CopyIntactSegments(ArchiveFile* file, ArchiveFile* target)
{
    uint64_t size = 0;
    if (KtrioSize(&file->data, &size) != 0) return ARC_ERR_FILE;
    uint8_t field[4];
    if (!ArcReadAt(&file->data, kFirstSegmentField, 4, field)) return ARC_ERR_READ;
    ByteScanner scanner(&file->data);
    std::vector<uint8_t> buffer;
    uint64_t o = DecodeFixed32(field);
    // A header whose first-segment field is damaged still has its segments after the header.
    if (o < kHeaderSize) o = kHeaderSize;
    uint32_t last = 0;
    bool any = false;
    while (o < size) {
        SegmentInfo info{};
        if (CheckSegment(file, o, &info) != 0) {
            int64_t next = scanner.Find(o + 1, kStartMarker, kMarkerSize);
            if (next < 0) break;
            o = static_cast<uint64_t>(next);
            continue;
        }
        // A key older than the last copied one could not be indexed; it is dropped like a damaged segment.
        if (!any || info.key.part1 >= last) {
            if (buffer.size() < info.length) buffer.resize(info.length);
            if (!ArcReadAt(&file->data, o + kDataAt, info.length, buffer.data())) return ARC_ERR_READ;
            if (RESULT rc = ArcAppendUnlocked(target, info.key, info.flags, buffer.data(), info.length); rc != 0)
                return rc;
            last = info.key.part1;
            any = true;
        }
        o += uint64_t{info.length} + kSegmentOverhead;
    }
    return 0;
}

// Moves the old pair aside to "ba1"/"bi1" or the next free digit; the pair ending in 9 is reused.
RESULT MoveAside(const std::string& path)
{
    std::string index = ArcIndexPath(path);
    std::string dataBackup = path.substr(0, path.size() - 3) + "ba1";
    std::string indexBackup = index.substr(0, index.size() - 3) + "bi1";
    for (char digit = '1';; ++digit) {
        dataBackup.back() = digit;
        indexBackup.back() = digit;
        if (!Exists(dataBackup) && !Exists(indexBackup)) break;
        if (digit == '9') {
            if ((Exists(dataBackup) && KtrioDelete(dataBackup.c_str()) != 0) ||
                (Exists(indexBackup) && KtrioDelete(indexBackup.c_str()) != 0))
                return ARC_ERR_RENAME;
            break;
        }
    }
    if (KtrioMove(path.c_str(), dataBackup.c_str()) != 0) return ARC_ERR_RENAME;
    if (KtrioMove(index.c_str(), indexBackup.c_str()) != 0) return ARC_ERR_RENAME;
    return 0;
}

RESULT RepairUnlocked(ArchiveFile* file)
{
    if (file->path.size() < 4) return ARC_ERR_FILE;
    std::string temporary;
    if (RESULT rc = TemporaryName(file->path, &temporary); rc != 0) return rc;
    ArchiveFile rebuilt;
    if (RESULT rc = ArcFileCreate(temporary.c_str(), &rebuilt); rc != 0) {
        if (rebuilt.lock) ArcFileClose(&rebuilt);
        return rc;
    }
    uint8_t block[kPassphraseSize];
    RESULT rc = ArcReadAt(&file->data, kPassphraseOffset, kPassphraseSize, block) ? RESULT{0} : ARC_ERR_READ;
    if (rc == 0 && (!ArcWriteAt(&rebuilt.data, kPassphraseOffset, kPassphraseSize, block) ||
                    KtrioSync(&rebuilt.data) != 0))
        rc = ARC_ERR_WRITE;
    if (rc == 0) rc = CopyIntactSegments(file, &rebuilt);
    ArcFileClose(&rebuilt);
    if (rc != 0) return rc;

    KtrioClose(&file->data);
    ArcIndexClose(file);
    rc = MoveAside(file->path);
    if (rc == 0 && (KtrioMove(temporary.c_str(), file->path.c_str()) != 0 ||
                    KtrioMove(ArcIndexPath(temporary).c_str(), ArcIndexPath(file->path).c_str()) != 0))
        rc = ARC_ERR_RENAME;
    std::string folder = file->path.substr(0, file->path.find_last_of('/') + 1);
    if (!folder.empty()) KtrioSyncFolder(folder.c_str());
    // Reopen whatever now carries the archive file's names, so the object stays usable.
    RESULT opened = _KtrioOpen(file->path.c_str(), KTRIO_OPEN_READ_WRITE, &file->data, 1);
    if (opened != 0) return rc != 0 ? rc : ArcMapFileError(opened);
    if (RESULT idx = ArcIndexOpen(file); idx != 0 && rc == 0) rc = idx;
    return rc;
}

}  // namespace

RESULT ArcFileVerify(ArchiveFile* file)
{
    return ArcLockedCall(file, [&] { return VerifyUnlocked(file); });
}

RESULT ArcFileRepair(ArchiveFile* file)
{
    return ArcLockedCall(file, [&] { return RepairUnlocked(file); });
}
