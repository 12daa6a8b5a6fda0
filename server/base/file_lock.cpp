// Advisory locks: the one-byte lock that carries an open's sharing mode to other processes, and the
// database lock of KtrioDBLock.
#include <cerrno>
#include <chrono>

#include "server/base/file_internal.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace ktrio {

namespace {

#if defined(_WIN32)
// Windows locks are mandatory: a locked byte cannot be read or written through other handles. Locking
// bytes far beyond any real file keeps them advisory, as they are on Linux.
constexpr uint64_t kWindowsLockBase = uint64_t{1} << 62;
#endif

constexpr uint32_t kDbLockRetryMs = 300;

}  // namespace

int LockByte(int fd, uint64_t offset, LockKind kind)
{
#if defined(_WIN32)
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) return EBADF;
    const uint64_t at = kWindowsLockBase + offset;
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(at);
    place.OffsetHigh = static_cast<DWORD>(at >> 32);
    BOOL ok = FALSE;
    if (kind == LockKind::Unlock) {
        ok = UnlockFileEx(file, 0, 1, 0, &place);
    } else {
        DWORD how = LOCKFILE_FAIL_IMMEDIATELY;
        if (kind == LockKind::Write) how |= LOCKFILE_EXCLUSIVE_LOCK;
        ok = LockFileEx(file, how, 0, 1, 0, &place);
    }
    if (ok) return 0;
    switch (GetLastError()) {
        case ERROR_LOCK_VIOLATION:
        case ERROR_SHARING_VIOLATION:
        case ERROR_IO_PENDING:
            return EAGAIN;
        case ERROR_INVALID_HANDLE:
        case ERROR_ACCESS_DENIED:
            return EBADF;
        default:
            return EINVAL;
    }
#else
    struct flock lock {};
    lock.l_type = kind == LockKind::Read ? F_RDLCK : kind == LockKind::Write ? F_WRLCK : F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = 1;
    // Locks of the open file description: they exclude other opens of this process too, and closing
    // another descriptor of the same file does not drop them (as it would drop a process-wide lock).
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINVAL) return errno;
    return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;  // a kernel without descriptor locks
#endif
}

}  // namespace ktrio

RESULT KtrioDBLock(KTRIO_HANDLE* handle, uint32_t seconds)
{
    if (!KtrioIsFileOpen(handle)) return KTRIO_ERR_BAD_HANDLE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const int err = ktrio::LockByte(handle->fd, ktrio::kDbLockByte, ktrio::LockKind::Write);
        if (err == 0) return QP_OK;
        // Only a lock held elsewhere can go away by waiting.
        if (err != EAGAIN && err != EACCES) return KTRIO_ERR_LOCK;
        if (std::chrono::steady_clock::now() >= deadline) return KTRIO_ERR_LOCK;
        KtrioTimeDelay(ktrio::kDbLockRetryMs);
    }
}

RESULT KtrioDBUnlock(KTRIO_HANDLE* handle)
{
    if (!KtrioIsFileOpen(handle)) return KTRIO_ERR_BAD_HANDLE;
    return ktrio::LockByte(handle->fd, ktrio::kDbLockByte, ktrio::LockKind::Unlock) == 0 ? QP_OK
                                                                                         : KTRIO_ERR_UNLOCK;
}
