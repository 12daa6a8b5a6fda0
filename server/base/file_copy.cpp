// Copying files: a byte range between two open files, and a whole file with its times and permissions.
#include <algorithm>
#include <cerrno>

#include "server/base/file_internal.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>
#else
#include <sys/stat.h>
#endif

namespace {

// 65280 bytes, which fits the 16-bit counts used for each read and write; a value above 65535
// would be cut by the cast in KtrioCopyPartial.
constexpr uint32_t kLargestChunk = 0xFF00;
constexpr uint32_t kSmallestChunk = 512;

// The largest buffer up to `wanted` bytes that can be had, halving on failure; null below 512 bytes.
MM_VOID AllocateChunk(uint32_t wanted, uint32_t* size)
{
    // From 65280 the tries go 32640, 16320 and so on down to 1020, then stop because 510 is below
    // the limit. The first size is tried even when smaller: a 100-byte request gets one attempt.
    for (uint32_t candidate = wanted;; candidate /= 2) {
        if (MM_VOID block = KtrmmAlloc(candidate)) {
            *size = candidate;
            return block;
        }
        if (candidate / 2 < kSmallestChunk) return nullptr;
    }
}

// The source's permission bits as the target receives them (see KtrioCopy).
uint32_t TargetMode(uint32_t sourceMode, uint16_t targetFlags)
{
    // Read-write is tested first and keeps all bits. For a source of 0644, a write-only target
    // gets 0200 and any other gets 0444.
    if (targetFlags & KTRIO_OPEN_READ_WRITE) return sourceMode;
    if (targetFlags & KTRIO_OPEN_WRITE) return sourceMode & ~0444u;
    return sourceMode & ~0222u;
}

// Gives the open target the source's access and modification times and the permission bits.
void CopyTimesAndMode(const KTRIO_HANDLE& target, const char* targetPath, const ktrio::FileStatus& source,
                      uint16_t targetFlags)
{
    const uint32_t mode = TargetMode(source.mode, targetFlags);
#if defined(_WIN32)
    __utimbuf64 times{source.accessTime, source.modifyTime};
    _futime64(target.fd, &times);
    // Only the owner's write bit counts here, since Windows permissions reduce to read-only or
    // writable.
    _chmod(targetPath, (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
#else
    const timespec times[2] = {{static_cast<time_t>(source.accessTime), 0},
                               {static_cast<time_t>(source.modifyTime), 0}};
    futimens(target.fd, times);
    fchmod(target.fd, static_cast<mode_t>(mode));
#endif
}

}  // namespace

// Positions both handles once, then alternates reads and writes from the current positions, so
// nothing else may move either handle meanwhile.
RESULT KtrioCopyPartial(KTRIO_HANDLE* source, uint64_t sourceOffset, uint64_t length, KTRIO_HANDLE* target,
                        uint64_t targetOffset, uint64_t* copied)
{
    if (copied) *copied = 0;
    if (!KtrioIsFileOpen(source) || !KtrioIsFileOpen(target)) return KTRIO_ERR_BAD_HANDLE;
    if (KtrioSeek(source, static_cast<int64_t>(sourceOffset), KTRIO_SEEK_SET, nullptr) != QP_OK ||
        KtrioSeek(target, static_cast<int64_t>(targetOffset), KTRIO_SEEK_SET, nullptr) != QP_OK)
        return KTRIO_ERR_SEEK;
    // Checked after the seeks, so an empty copy still moves both positions but allocates nothing.
    if (length == 0) return QP_OK;

    uint32_t chunk = 0;
    ktrio::BlockGuard block(
        AllocateChunk(static_cast<uint32_t>(std::min<uint64_t>(length, kLargestChunk)), &chunk));
    if (!block.get()) return KTRMM_ERR_MEMORY;
    // Declared after the block guard and so destroyed before it: the lock ends before the block is
    // freed.
    KtrmmLockGuard<char> buffer(block.get());
    if (!buffer) return KTRMM_ERR_MEMORY;

    uint64_t written = 0;
    RESULT rc = QP_OK;
    while (written < length && rc == QP_OK) {
        // With a full chunk, 150000 bytes go as 65280, 65280 and 19440.
        const auto want = static_cast<uint16_t>(std::min<uint64_t>(length - written, chunk));
        uint16_t got = 0;
        const RESULT readRc = KtrioRead(source, KTRIO_CURRENT_POSITION, want, buffer.get(), &got);
        // End of file is not yet a failure: the bytes that did arrive are written first, and the
        // code is returned afterwards.
        if (readRc != QP_OK && readRc != KTRIO_ERR_EOF) {
            rc = KTRIO_ERR_COPY;
            break;
        }
        uint16_t put = 0;
        const RESULT writeRc = KtrioWrite(target, KTRIO_SEEK_CUR, 0, got, buffer.get(), &put);
        // Added before the result is checked, so the reported count includes a partial write.
        written += put;
        if (writeRc != QP_OK)
            rc = writeRc == KTRIO_ERR_DISK_FULL ? KTRIO_ERR_DISK_FULL : KTRIO_ERR_COPY;
        else if (readRc == KTRIO_ERR_EOF)
            rc = KTRIO_ERR_EOF;
    }
    if (copied) *copied = written;
    return rc;
}

RESULT KtrioCopy(const char* source, uint16_t sourceFlags, const char* target, uint16_t targetFlags)
{
    if (source == nullptr || target == nullptr) return KTRIO_ERR_GENERAL;
    KTRIO_HANDLE in;
    if (const RESULT rc = _KtrioOpen(source, sourceFlags, &in, 1); rc != QP_OK) return rc;
    ktrio::HandleGuard closeIn(&in);
    ktrio::FileStatus status;
    // The size is taken once, before copying. Data appended later is not copied, and a source that
    // shrinks ends in KTRIO_ERR_EOF.
    if (const int err = ktrio::StatFd(in.fd, &status); err != 0) return ktrio::MapErrno(err);

    // Truncation waits until the target is known not to be the source itself.
    KTRIO_HANDLE out;
    if (_KtrioOpen(target, targetFlags | KTRIO_OPEN_CREATE, &out, 1) != QP_OK) return KTRIO_ERR_COPY_TARGET;
    ktrio::HandleGuard closeOut(&out);
    // Returns before the truncation and the delete below, either of which would destroy the
    // source.
    if (ktrio::SameFile(in.fd, out.fd)) return KTRIO_ERR_ACCESS;

    RESULT rc = QP_OK;
    // Without this, a longer old target would keep its tail beyond the new end.
    if (!(targetFlags & KTRIO_OPEN_EXCLUSIVE)) rc = KtrioTruncate(&out, 0);
    if (rc == QP_OK) rc = KtrioCopyPartial(&in, 0, status.size, &out, 0, nullptr);
    KtrioClose(&in);
    if (rc == QP_OK) {
        // Must follow the last write, which would otherwise set a new modification time.
        CopyTimesAndMode(out, target, status, targetFlags);
        return KtrioClose(&out);
    }
    // Closed before the partly written target is deleted, because Windows normally refuses to
    // delete an open file.
    KtrioClose(&out);
    KtrioDelete(target);
    return rc;
}
