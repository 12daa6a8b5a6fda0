// Internals shared by the file layer's source files (files.h, paths.h); not for other modules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/files.h"
#include "server/base/memory_manager.h"
#include "server/base/types.h"

namespace ktrio {

// ---- Error mapping --------------------------------------------------------------------------------------

// The 0x82xx code of a C library error number (errno): 0 for 0.
RESULT MapErrno(int err);

// The installed fault hook's answer for `call` (0 without a hook).
RESULT Fault(KtrioCall call);

// ---- System calls of both flavours ------------------------------------------------------------------------

// What the file layer needs of a file's status.
struct FileStatus {
    bool isFolder = false;
    bool isLink = false;  // only from StatEntry: the entry itself is a symbolic link (or reparse point)
    uint64_t size = 0;
    int64_t accessTime = 0;  // seconds since 1970 (GMT)
    int64_t modifyTime = 0;
    uint32_t mode = 0;  // permission bits
};

// The status of `path`, links followed. 0 or the errno value.
int StatPath(const char* path, FileStatus* status);
// The status of a folder entry: of its target, or of the link itself when the target is missing or loops.
// 0 or the errno value.
int StatEntry(const char* path, FileStatus* status);
// The status of the entry itself, links not followed. 0 or the errno value.
int StatNoFollow(const char* path, FileStatus* status);
// The status of an open descriptor. 0 or the errno value.
int StatFd(int fd, FileStatus* status);
// KTRIO_ATTR_READ_WRITE, KTRIO_ATTR_READ_ONLY or KTRIO_ATTR_NONE by the process's access to a file.
uint32_t AccessAttribute(const char* path);
// True when the two open descriptors name the same file.
bool SameFile(int fdA, int fdB);

// Creates one folder (permissions 0777 less the creation mask). 0 or the errno value.
int MakeFolder(const char* path);
// Removes one empty folder. 0 or the errno value.
int RemoveFolder(const char* path);
// Removes one file (or a link itself). 0 or the errno value.
int RemoveFile(const char* path);

// Closes a descriptor for the life of the guard unless released.
class FdGuard {
  public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard();
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;

    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Frees a memory-manager block for the life of the guard unless released.
class BlockGuard {
  public:
    explicit BlockGuard(MM_VOID block) : block_(block) {}
    ~BlockGuard()
    {
        if (block_) KtrmmFree(block_);
    }
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;

    MM_VOID get() const { return block_; }
    MM_VOID release()
    {
        MM_VOID block = block_;
        block_ = nullptr;
        return block;
    }

  private:
    MM_VOID block_;
};

// Closes a KTRIO_HANDLE for the life of the guard when it is still open.
class HandleGuard {
  public:
    explicit HandleGuard(KTRIO_HANDLE* handle) : handle_(handle) {}
    ~HandleGuard()
    {
        if (KtrioIsFileOpen(handle_)) KtrioClose(handle_);
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;

  private:
    KTRIO_HANDLE* handle_;
};

// ---- Path text ------------------------------------------------------------------------------------------

// True for a path separator: "/" (on Windows also "\").
bool IsSeparator(char c);
// True when the text's last character (by the double-byte rules of `language`) is a separator.
bool EndsWithSeparator(std::string_view text, int language);
// Drops trailing separators, keeping a lone root separator.
void TrimSeparators(std::string* path, int language);
// The folder joined with the name by a separator (none when the folder is empty or ends in one).
std::string JoinPath(std::string_view folder, std::string_view name, int language);
// Splits `path` at its last separator (see KtrioPathReduce; no trailing separator is dropped here). On
// Windows a root is not split: the name is the whole path and the folder empty.
void SplitPath(const std::string& path, std::string* folder, std::string* name, int language);
// Copies the text into a KTRIO_MAX_PATH output: 0, 0x8209 for a null output, 0x820B (and an empty output)
// when it does not fit.
RESULT DeliverPath(std::string_view text, char* out);

// ---- Folders --------------------------------------------------------------------------------------------

// Creates the folder `path` and its missing parents, from the nearest existing ancestor down, and appends
// each folder it made to *created (when given), parents first. 0 when the path exists as a folder;
// 0x8201 when it (or an ancestor) exists as something else; else the mapped error of the failing step.
RESULT CreateFolderChain(const char* path, std::vector<std::string>* created);
// Removes the folders of a CreateFolderChain list, deepest first, ignoring failures.
void RemoveFolderChain(const std::vector<std::string>& created);

// ---- Table of open paths ----------------------------------------------------------------------------------

// Sharing modes of the table.
enum class ShareMode : uint8_t { None = 0, DenyWrite = 1, DenyAll = 2 };

// Enters one open of `path` with the open's flags and sharing mode: 0, or 0x8201 when the sharing rules
// refuse it (then nothing is entered), or the semaphore's error.
RESULT OpenTableEnter(std::string_view path, uint16_t flags, ShareMode mode);
// Leaves one open of `path`; the entry goes at count 0.
void OpenTableLeave(std::string_view path);
// For tests: the count of opens of `path` (0 when absent) and the number of entries.
uint32_t OpenTableCount(std::string_view path);
size_t OpenTableSize();

// ---- Advisory locks ------------------------------------------------------------------------------------

enum class LockKind { Read, Write, Unlock };

// Offsets of the two lock bytes: the sharing lock of an open and the lock of KtrioDBLock.
inline constexpr uint64_t kShareLockByte = 1;
inline constexpr uint64_t kDbLockByte = 0;

// Takes, changes or releases an advisory lock on one byte of the open descriptor without waiting. The lock
// belongs to the open (not to the process), so that it excludes other opens of this process as well.
// 0 or the errno value (EAGAIN or EACCES when another open holds a conflicting lock, EBADF when the
// descriptor's access does not allow the lock).
int LockByte(int fd, uint64_t offset, LockKind kind);

}  // namespace ktrio
