// Opening, closing, reading, writing and positioning files through KTRIO_HANDLE.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "server/base/file_internal.h"
#include "server/base/files.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Offers files through handles over the system's descriptor calls, with thin wrappers hiding the
// platform differences. An open passes the table of open paths, the system open and then, for a
// sharing mode, a one-byte lock; guards undo the finished steps until success hands the descriptor
// and a path copy to the handle. Closing needs that copy to find the table entry again. Reads and
// writes loop over partial transfers and share the descriptor's position with seek, tell and
// truncate. The hook stored here is process-wide and can fail chosen calls before they reach the
// system.
std::atomic<KtrioFaultHook> g_faultHook{nullptr};

// The tenth failure ends a read, so the pauses of one call add up to at most nine times 250 ms,
// about 2.25 seconds.
constexpr int kReadAttempts = 10;
constexpr uint32_t kReadRetryMs = 250;

// ---- The system calls of one descriptor, alike in both flavours -----------------------------------

#if defined(_WIN32)
int SysOpen(const char* path, int flags)
{
    // Binary mode stops the runtime from translating line ends, which would make byte counts and
    // offsets disagree with the file.
    return _open(path, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int SysClose(int fd)
{
    return _close(fd);
}
long long SysRead(int fd, void* buffer, size_t size)
{
    return _read(fd, buffer, static_cast<unsigned>(size));
}
long long SysWrite(int fd, const void* data, size_t size)
{
    return _write(fd, data, static_cast<unsigned>(size));
}
int64_t SysSeek(int fd, int64_t offset, int whence)
{
    return _lseeki64(fd, offset, whence);
}
int SysTruncate(int fd, uint64_t length)
{
    // _chsize_s returns its error rather than -1; storing it in errno gives callers the same
    // convention as ftruncate.
    const errno_t err = _chsize_s(fd, static_cast<long long>(length));
    if (err != 0) errno = err;
    return err == 0 ? 0 : -1;
}
constexpr int kReadOnly = _O_RDONLY, kWriteOnly = _O_WRONLY, kReadWrite = _O_RDWR, kAppend = _O_APPEND,
              kCreate = _O_CREAT, kTruncate = _O_TRUNC, kExclusive = _O_EXCL;
#else
// Files are created with permissions 0666 less the creation mask.
int SysOpen(const char* path, int flags)
{
    // Setting close-on-exec in the open itself leaves no moment in which another thread could
    // start a program that inherits the descriptor.
    return open(path, flags | O_CLOEXEC, 0666);
}
int SysClose(int fd)
{
    return close(fd);
}
long long SysRead(int fd, void* buffer, size_t size)
{
    return read(fd, buffer, size);
}
long long SysWrite(int fd, const void* data, size_t size)
{
    return write(fd, data, size);
}
int64_t SysSeek(int fd, int64_t offset, int whence)
{
    return lseek(fd, static_cast<off_t>(offset), whence);
}
int SysTruncate(int fd, uint64_t length)
{
    return ftruncate(fd, static_cast<off_t>(length));
}
constexpr int kReadOnly = O_RDONLY, kWriteOnly = O_WRONLY, kReadWrite = O_RDWR, kAppend = O_APPEND,
              kCreate = O_CREAT, kTruncate = O_TRUNC, kExclusive = O_EXCL;
#endif

ktrio::ShareMode ShareModeOf(uint16_t flags)
{
    // Deny-all is tested first, so the stricter mode wins when both bits are set.
    if (flags & KTRIO_SHARE_DENY_ALL) return ktrio::ShareMode::DenyAll;
    if (flags & KTRIO_SHARE_DENY_WRITE) return ktrio::ShareMode::DenyWrite;
    return ktrio::ShareMode::None;
}

// The system open flags of the layer's open flags.
int SystemFlags(uint16_t flags)
{
    int system = kReadOnly;
    // Creation and deny-all opens read and write; deny-writing needs read access for its read lock.
    if (flags & (KTRIO_OPEN_READ_WRITE | KTRIO_OPEN_CREATE | KTRIO_SHARE_DENY_ALL))
        system = kReadWrite;
    else if (flags & KTRIO_OPEN_WRITE)
        system = (flags & KTRIO_SHARE_DENY_WRITE) ? kReadWrite : kWriteOnly;
    if (flags & KTRIO_OPEN_APPEND) system |= kAppend;
    // Exclusive opens must also carry the creation flag, because O_EXCL has no defined effect
    // without O_CREAT.
    if (flags & (KTRIO_OPEN_CREATE | KTRIO_OPEN_EXCLUSIVE)) system |= kCreate;
    if (flags & KTRIO_OPEN_EXCLUSIVE)
        system |= kExclusive;  // replaces truncation
    else if (flags & KTRIO_OPEN_TRUNCATE)
        system |= kTruncate;
    return system;
}

// One open recorded in the table of open paths, left again unless kept.
class TableSlot {
  public:
    // Only a view is kept: the path text must outlive the slot, whose destructor uses it to find
    // the entry.
    explicit TableSlot(std::string_view path) : path_(path) {}
    ~TableSlot()
    {
        if (entered_) ktrio::OpenTableLeave(path_);
    }
    TableSlot(const TableSlot&) = delete;
    TableSlot& operator=(const TableSlot&) = delete;

    RESULT Enter(uint16_t flags, ktrio::ShareMode mode)
    {
        const RESULT rc = ktrio::OpenTableEnter(path_, flags, mode);
        // A refused open entered nothing, so the destructor must not take away a count belonging
        // to another open.
        entered_ = rc == QP_OK;
        return rc;
    }
    // Passes the entry on to the open handle; KtrioClose then leaves it.
    void Keep() { entered_ = false; }

  private:
    std::string_view path_;
    bool entered_ = false;
};

// Errors that no retry of a read can cure.
bool IsPermanentReadError(int err)
{
    return err == EBADF || err == EISDIR || err == EINVAL || err == EFAULT;
}

// Moves the position and reports the new absolute one if asked. An offset of 0 from KTRIO_SEEK_CUR
// moves nothing, which is how KtrioTell gets its answer.
RESULT SeekTo(int fd, int64_t offset, int origin, uint64_t* position)
{
    if (origin < KTRIO_SEEK_SET || origin > KTRIO_SEEK_END) return KTRIO_ERR_GENERAL;
    const int whence = origin == KTRIO_SEEK_SET ? SEEK_SET : origin == KTRIO_SEEK_CUR ? SEEK_CUR : SEEK_END;
    const int64_t at = SysSeek(fd, offset, whence);
    if (at < 0) return ktrio::MapErrno(errno);
    if (position) *position = static_cast<uint64_t>(at);
    return QP_OK;
}

}  // namespace

int KtrioIsFileOpen(const KTRIO_HANDLE* handle)
{
    return handle != nullptr && handle->fd != -1 ? 1 : 0;
}

// The handle is overwritten without being closed, so it must not hold an open file. On failure the
// guards run in reverse order of declaration: the descriptor closes, the table entry is left, then
// the path copy is freed.
RESULT _KtrioOpen(const char* path, uint16_t flags, KTRIO_HANDLE* handle, int mustExist)
{
    if (path == nullptr || handle == nullptr) return KTRIO_ERR_GENERAL;
    *handle = KTRIO_HANDLE{};
    // Creation also makes SystemFlags choose read-write access, whatever access the caller asked
    // for.
    if (!mustExist) flags |= KTRIO_OPEN_CREATE;
    const int systemFlags = SystemFlags(flags);
    // Truncation through a read-only open would destroy a file the caller only meant to read.
    if ((flags & KTRIO_OPEN_TRUNCATE) && !(flags & KTRIO_OPEN_EXCLUSIVE) &&
        (systemFlags & (kWriteOnly | kReadWrite)) == 0)
        return KTRIO_ERR_ACCESS;

    const size_t length = std::strlen(path);
    // KtrioClose needs the same text to leave the table, and the caller's string may be gone by
    // then.
    ktrio::BlockGuard copy(KtrmmAlloc(static_cast<uint32_t>(length + 1)));
    if (!copy.get()) return KTRIO_ERR_GENERAL;
    {
        KtrmmLockGuard<char> text(copy.get());
        if (!text) return KTRIO_ERR_GENERAL;
        std::memcpy(text.get(), path, length + 1);
    }

    const ktrio::ShareMode mode = ShareModeOf(flags);
    TableSlot slot(std::string_view(path, length));
    // The table comes before the system open, so an open it refuses has not created or truncated
    // anything.
    if (const RESULT rc = slot.Enter(flags, mode); rc != QP_OK) return rc;

    int fd = SysOpen(path, systemFlags);
    // The result of making the folders is not looked at: if they are still missing, the second
    // open fails and its errno is reported.
    if (fd < 0 && errno == ENOENT && (flags & KTRIO_OPEN_MAKE_FOLDERS)) {
        KtrioDirCreateForFile(path);
        fd = SysOpen(path, systemFlags);
    }
    if (fd < 0) return ktrio::MapErrno(errno);
    ktrio::FdGuard file(fd);

    if (mode != ktrio::ShareMode::None) {
        // Several opens can hold a read lock at once, so deny-writing opens coexist; a write lock
        // tolerates no other lock on the byte.
        const auto kind = mode == ktrio::ShareMode::DenyAll ? ktrio::LockKind::Write : ktrio::LockKind::Read;
        if (const int err = ktrio::LockByte(fd, ktrio::kShareLockByte, kind); err != 0)
            return err == EBADF ? KTRIO_ERR_ACCESS : ktrio::MapErrno(err);
    }

    // Nothing below can fail, so the guards give up ownership here and the handle takes over.
    slot.Keep();
    handle->fd = file.release();
    handle->path = copy.release();
    handle->pathLength = static_cast<uint32_t>(length);
    return QP_OK;
}

void KtrioSetFaultHook(KtrioFaultHook hook)
{
    g_faultHook = hook;
}

RESULT ktrio::Fault(KtrioCall call)
{
    // Loaded once, so a hook removed by another thread between the test and the call cannot cause
    // a call through null.
    const KtrioFaultHook hook = g_faultHook.load();
    return hook != nullptr ? hook(call) : QP_OK;
}

RESULT _KtrioCreate(const char* path, uint16_t flags, uintptr_t unused, KTRIO_HANDLE* handle)
{
    if (const RESULT rc = ktrio::Fault(KtrioCall::Create); rc != QP_OK) return rc;
    // The creation flag is already set, so mustExist can be 1. With KTRIO_OPEN_EXCLUSIVE among the
    // flags an existing file is refused instead of emptied.
    return _KtrioOpen(path, flags | KTRIO_OPEN_CREATE | KTRIO_OPEN_TRUNCATE, handle, 1);
}

RESULT KtrioClose(KTRIO_HANDLE* handle)
{
    if (!KtrioIsFileOpen(handle)) return KTRIO_ERR_BAD_HANDLE;
    // The handle is reset before the system close, so even a failed close cannot be repeated on a
    // descriptor number that was reused meanwhile.
    const KTRIO_HANDLE open = *handle;
    *handle = KTRIO_HANDLE{};
    ktrio::BlockGuard copy(open.path);

#if defined(_WIN32)
    // Windows may keep the locks of a closed handle for a while; give them back first.
    ktrio::LockByte(open.fd, ktrio::kShareLockByte, ktrio::LockKind::Unlock);
    ktrio::LockByte(open.fd, ktrio::kDbLockByte, ktrio::LockKind::Unlock);
#endif
    const RESULT rc = SysClose(open.fd) == 0 ? QP_OK : ktrio::MapErrno(errno);
    // The entry goes after the descriptor, so a new open admitted by the table does not run into
    // this open's lock. It also goes when the close reported an error.
    if (copy.get()) {
        KtrmmLockGuard<const char> text(copy.get());
        if (text) ktrio::OpenTableLeave(std::string_view(text.get(), open.pathLength));
    }
    return rc;
}

// A negative offset reads on from the current position. Asking for 100 bytes with 60 left delivers
// the 60, sets *bytesRead to 60 and returns KTRIO_ERR_EOF.
RESULT KtrioRead(KTRIO_HANDLE* handle, int64_t offset, uint16_t size, void* buffer, uint16_t* bytesRead)
{
    if (bytesRead) *bytesRead = 0;
    if (!KtrioIsFileOpen(handle)) return KTRIO_ERR_BAD_HANDLE;
    if (buffer == nullptr && size != 0) return KTRIO_ERR_GENERAL;
    if (offset >= 0) {
        if (const RESULT rc = SeekTo(handle->fd, offset, KTRIO_SEEK_SET, nullptr); rc != QP_OK) return rc;
    }
    auto* out = static_cast<char*>(buffer);
    size_t total = 0;
    int failures = 0;
    RESULT rc = QP_OK;
    while (total < size) {
        const long long n = SysRead(handle->fd, out + total, size - total);
        if (n > 0) {
            total += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) break;  // end of file
        const int err = errno;
        if (err == EINTR) continue;
        // Failures add up over the whole call; partial reads in between do not reset the count,
        // and interrupted calls are not counted.
        if (IsPermanentReadError(err) || ++failures >= kReadAttempts) {
            rc = ktrio::MapErrno(err);
            break;
        }
        KtrioTimeDelay(kReadRetryMs);
    }
    if (bytesRead) *bytesRead = static_cast<uint16_t>(total);
    if (rc != QP_OK) return rc;
    return total < size ? KTRIO_ERR_EOF : QP_OK;
}

// Repeats until the data is taken or a call fails. After an error *bytesWritten still tells how
// many bytes went out, and these are not undone.
RESULT KtrioWrite(KTRIO_HANDLE* handle, int origin, int64_t offset, uint16_t size, const void* data,
                  uint16_t* bytesWritten)
{
    if (bytesWritten) *bytesWritten = 0;
    if (!KtrioIsFileOpen(handle)) return KTRIO_ERR_BAD_HANDLE;
    if (data == nullptr && size != 0) return KTRIO_ERR_GENERAL;
    if (const RESULT rc = ktrio::Fault(KtrioCall::Write); rc != QP_OK) return rc;
    // On a descriptor opened for appending the system writes at the end of the file whatever
    // position is set here.
    if (!(origin == KTRIO_SEEK_CUR && offset == 0)) {
        if (const RESULT rc = SeekTo(handle->fd, offset, origin, nullptr); rc != QP_OK) return rc;
    }
    const auto* in = static_cast<const char*>(data);
    size_t total = 0;
    RESULT rc = QP_OK;
    while (total < size) {
        const long long n = SysWrite(handle->fd, in + total, size - total);
        if (n > 0) {
            total += static_cast<size_t>(n);
            continue;
        }
        const int err = n == 0 ? ENOSPC : errno;  // no progress: nothing more will fit
        if (err == EINTR) continue;
        // The handle was found open above, so EBADF points to a descriptor without write access.
        rc = err == EBADF ? KTRIO_ERR_ACCESS : ktrio::MapErrno(err);
        break;
    }
    if (bytesWritten) *bytesWritten = static_cast<uint16_t>(total);
    if (rc != QP_OK) return rc;
    return total < size ? KTRIO_ERR_DISK_FULL : QP_OK;
}

RESULT KtrioSeek(KTRIO_HANDLE* handle, int64_t offset, int origin, uint64_t* position)
{
    if (!KtrioIsFileOpen(handle)) return KTRIO_ERR_BAD_HANDLE;
    return SeekTo(handle->fd, offset, origin, position);
}

RESULT KtrioTell(KTRIO_HANDLE* handle, uint64_t* position)
{
    if (!KtrioIsFileOpen(handle)) return KTRIO_ERR_BAD_HANDLE;
    if (position == nullptr) return KTRIO_ERR_GENERAL;
    return SeekTo(handle->fd, 0, KTRIO_SEEK_CUR, position);
}

RESULT KtrioSize(KTRIO_HANDLE* handle, uint64_t* size)
{
    if (!KtrioIsFileOpen(handle)) return KTRIO_ERR_BAD_HANDLE;
    if (size == nullptr) return KTRIO_ERR_GENERAL;
    ktrio::FileStatus status;
    if (const int err = ktrio::StatFd(handle->fd, &status); err != 0) return ktrio::MapErrno(err);
    *size = status.size;
    return QP_OK;
}

// Shortens but never extends. With a size of 100, length 40 cuts the file and moves to 40; length
// 150 leaves the size alone, still moves to 150 and returns KTRIO_ERR_TRUNCATE.
RESULT KtrioTruncate(KTRIO_HANDLE* handle, uint64_t length)
{
    if (!KtrioIsFileOpen(handle)) return KTRIO_ERR_BAD_HANDLE;
    ktrio::FileStatus status;
    if (const int err = ktrio::StatFd(handle->fd, &status); err != 0) return ktrio::MapErrno(err);
    RESULT rc = KTRIO_ERR_TRUNCATE;
    if (length <= status.size) {
        if (SysTruncate(handle->fd, length) != 0) return ktrio::MapErrno(errno);
        rc = QP_OK;
    }
    const RESULT moved = SeekTo(handle->fd, static_cast<int64_t>(length), KTRIO_SEEK_SET, nullptr);
    return rc != QP_OK ? rc : moved;
}

RESULT KtrioFlush(KTRIO_HANDLE* handle)
{
    // Writes go straight to the descriptor without a buffer in this layer, so nothing waits here.
    // KtrioSync is the call that asks the system to bring data to the device.
    return QP_OK;
}

RESULT KtrioSync(KTRIO_HANDLE* handle)
{
    if (!KtrioIsFileOpen(handle)) return KTRIO_ERR_BAD_HANDLE;
    if (const RESULT rc = ktrio::Fault(KtrioCall::Sync); rc != QP_OK) return rc;
#if defined(_WIN32)
    if (_commit(handle->fd) != 0) return ktrio::MapErrno(errno);
#else
    if (::fsync(handle->fd) != 0) return ktrio::MapErrno(errno);
#endif
    return QP_OK;
}

// Syncing a file need not make its name in the folder durable, hence a separate call for the
// folder. On Windows only the null test and the fault hook take effect.
RESULT KtrioSyncFolder(const char* path)
{
    if (path == nullptr) return KTRIO_ERR_GENERAL;
    if (const RESULT rc = ktrio::Fault(KtrioCall::SyncFolder); rc != QP_OK) return rc;
#if defined(_WIN32)
    return QP_OK;
#else
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ktrio::MapErrno(errno);
    const int rc = ::fsync(fd);
    // Saved before the close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return rc == 0 ? QP_OK : ktrio::MapErrno(err);
#endif
}
