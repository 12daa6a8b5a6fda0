// The few system calls of the file layer that differ between the flavours: status, access, folders,
// removal and descriptor closing.
#include <cerrno>

#include "server/base/file_internal.h"

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ktrio {

namespace {

#if defined(_WIN32)

// Leaves isLink alone, as _stat64 has no mode bit for links; StatNoFollow sets the flag
// afterwards.
void Fill(const struct _stat64& st, FileStatus* status)
{
    status->isFolder = (st.st_mode & _S_IFDIR) != 0;
    status->size = static_cast<uint64_t>(st.st_size);
    status->accessTime = st.st_atime;
    status->modifyTime = st.st_mtime;
    status->mode = static_cast<uint32_t>(st.st_mode & 0777);
}

// True when the entry is a reparse point (a symbolic link or junction), which is never descended into.
bool IsReparsePoint(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a failed query would
    // pass for a reparse point.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

#else

void Fill(const struct stat& st, FileStatus* status)
{
    status->isFolder = S_ISDIR(st.st_mode);
    // stat follows links, so a status from StatPath has this false; lstat in StatNoFollow is what
    // can make it true.
    status->isLink = S_ISLNK(st.st_mode);
    status->size = static_cast<uint64_t>(st.st_size);
    status->accessTime = st.st_atime;
    status->modifyTime = st.st_mtime;
    // Keeps the set-user, set-group and sticky bits beside the nine permission bits.
    status->mode = static_cast<uint32_t>(st.st_mode & 07777);
}

#endif

}  // namespace

int StatPath(const char* path, FileStatus* status)
{
    *status = FileStatus{};
#if defined(_WIN32)
    struct _stat64 st {};
    if (_stat64(path, &st) != 0) return errno;
#else
    struct stat st {};
    if (stat(path, &st) != 0) return errno;
#endif
    Fill(st, status);
    return 0;
}

int StatEntry(const char* path, FileStatus* status)
{
    const int err = StatPath(path, status);
#if defined(_WIN32)
    return err;
#else
    // Other errors, such as a refused folder on the way, are returned at once. When the name
    // itself is missing, the second look simply fails with ENOENT again.
    if (err != ENOENT && err != ELOOP) return err;
    return StatNoFollow(path, status);  // a dangling or looping link: report the link itself
#endif
}

int StatNoFollow(const char* path, FileStatus* status)
{
#if defined(_WIN32)
    const int err = StatPath(path, status);
    // Asked only after a successful status, so a failure leaves isLink as StatPath reset it.
    if (err == 0) status->isLink = IsReparsePoint(path);
    return err;
#else
    *status = FileStatus{};
    struct stat st {};
    if (lstat(path, &st) != 0) return errno;
    Fill(st, status);
    return 0;
#endif
}

int StatFd(int fd, FileStatus* status)
{
    *status = FileStatus{};
#if defined(_WIN32)
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0) return errno;
#else
    struct stat st {};
    if (fstat(fd, &st) != 0) return errno;
#endif
    Fill(st, status);
    return 0;
}

// Tries the wider right first, so a file open to both is not reported as read-only. A file that
// can be written but not read fails both tests and yields KTRIO_ATTR_NONE.
uint32_t AccessAttribute(const char* path)
{
#if defined(_WIN32)
    // 6 is read (4) plus write (2).
    if (_access(path, 6) == 0) return KTRIO_ATTR_READ_WRITE;
    if (_access(path, 4) == 0) return KTRIO_ATTR_READ_ONLY;
#else
    if (access(path, R_OK | W_OK) == 0) return KTRIO_ATTR_READ_WRITE;
    if (access(path, R_OK) == 0) return KTRIO_ATTR_READ_ONLY;
#endif
    return KTRIO_ATTR_NONE;
}

// Compares the identity of the open files instead of path text, so two names of one file match.
// When either query fails the answer is false, which therefore does not prove that the files
// differ.
bool SameFile(int fdA, int fdB)
{
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fdA)), &a) ||
        !GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fdB)), &b))
        return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
#else
    struct stat a {};
    struct stat b {};
    if (fstat(fdA, &a) != 0 || fstat(fdB, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

int MakeFolder(const char* path)
{
#if defined(_WIN32)
    return _mkdir(path) == 0 ? 0 : errno;
#else
    // The process's umask takes its bits off: with umask 022 the folder gets 0755.
    return mkdir(path, 0777) == 0 ? 0 : errno;
#endif
}

// Removes an empty folder only; one that still has entries stays and the error is returned.
int RemoveFolder(const char* path)
{
#if defined(_WIN32)
    return _rmdir(path) == 0 ? 0 : errno;
#else
    return rmdir(path) == 0 ? 0 : errno;
#endif
}

int RemoveFile(const char* path)
{
#if defined(_WIN32)
    // A link to a folder is a folder entry to Windows and goes with the folder call.
    FileStatus status;
    // When the status cannot be had, control falls to _unlink, whose errno then tells the caller
    // why.
    if (StatNoFollow(path, &status) == 0 && status.isLink && status.isFolder) return RemoveFolder(path);
    return _unlink(path) == 0 ? 0 : errno;
#else
    return unlink(path) == 0 ? 0 : errno;
#endif
}

FdGuard::~FdGuard()
{
    // A negative descriptor marks a guard with nothing to close.
    if (fd_ < 0) return;
#if defined(_WIN32)
    _close(fd_);
#else
    close(fd_);
#endif
}

}  // namespace ktrio
