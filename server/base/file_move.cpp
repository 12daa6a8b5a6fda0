// Moving files and folders: a rename that never replaces an existing file, or a copy and delete across
// devices.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "server/base/file_internal.h"
#include "server/base/files.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace {

// Flags of the exclusive create that reserves a file's target name, and of the copy across devices.
constexpr uint16_t kReserveFlags =
    KTRIO_SHARE_DENY_ALL | KTRIO_OPEN_EXCLUSIVE | KTRIO_OPEN_CREATE | KTRIO_OPEN_READ_WRITE;  // 0x0154
constexpr uint16_t kCopySourceFlags = KTRIO_OPEN_READ;                                        // 0x0001
constexpr uint16_t kCopyTargetFlags =
    KTRIO_OPEN_EXCLUSIVE | KTRIO_OPEN_CREATE | KTRIO_OPEN_READ_WRITE;  // 0x0054

// How a rename went.
struct Renamed {
    RESULT rc = QP_OK;
    bool crossDevice = false;  // source and target lie on different devices
};

// Renames without replacing anything: the target's name was reserved or is refused by the system.
Renamed Rename(const char* source, const char* target)
{
#if defined(_WIN32)
    if (MoveFileExA(source, target, 0)) return {};
    const DWORD err = GetLastError();
    if (err == ERROR_NOT_SAME_DEVICE) return {KTRIO_ERR_GENERAL, true};
    if (err == ERROR_FILE_NOT_FOUND) return {KTRIO_ERR_MOVE, false};  // the source went away
    return {KtrioMapWinError(err), false};
#else
    if (std::rename(source, target) == 0) return {};
    const int err = errno;
    if (err == EXDEV) return {KTRIO_ERR_GENERAL, true};
    if (err == ENOENT) return {KTRIO_ERR_MOVE, false};  // the target's folder is there: the source went away
    return {ktrio::MapErrno(err), false};
#endif
}

Renamed MoveOneFile(const char* source, const char* target)
{
#if defined(_WIN32)
    // Windows refuses to rename onto an existing name by itself.
    return Rename(source, target);
#else
    // An atomic rename that refuses an existing target: no moment where the target name exists empty.
    if (::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return {KTRIO_ERR_ACCESS, false};
    if (errno == EXDEV) return {KTRIO_ERR_GENERAL, true};
    // Otherwise (a file system without that rename, or an error the way below names more exactly): make
    // sure the target does not exist (and keep its name) by creating it exclusively.
    KTRIO_HANDLE reserve;
    if (const RESULT rc = _KtrioOpen(target, kReserveFlags, &reserve, 1); rc != QP_OK) return {rc, false};
    KtrioClose(&reserve);
    const Renamed renamed = Rename(source, target);
    if (renamed.rc != QP_OK) ktrio::RemoveFile(target);
    return renamed;
#endif
}

Renamed MoveOneFolder(const char* source, const char* target)
{
    std::vector<std::string> created;
#if defined(_WIN32)
    // Windows moves a folder only onto a new name: make its parents.
    char parent[KTRIO_MAX_PATH];
    if (KtrioPathReduce(target, parent, nullptr) == QP_OK && parent[0] != 0) {
        if (const RESULT rc = ktrio::CreateFolderChain(parent, &created); rc != QP_OK) return {rc, false};
    }
#else
    // A rename onto an empty folder replaces it: make the target with its parents.
    if (const RESULT rc = ktrio::CreateFolderChain(target, &created); rc != QP_OK) return {rc, false};
#endif
    const Renamed renamed = Rename(source, target);
    if (renamed.rc != QP_OK) ktrio::RemoveFolderChain(created);
    return renamed;
}

}  // namespace

RESULT KtrioMove(const char* source, const char* target)
{
    if (source == nullptr || target == nullptr) return KTRIO_ERR_GENERAL;
    if (const RESULT rc = ktrio::Fault(KtrioCall::Move); rc != QP_OK) return rc;
    ktrio::FileStatus status;
    if (const int err = ktrio::StatNoFollow(source, &status); err != 0)
        return err == ENOENT ? KTRIO_ERR_NOT_FOUND : KTRIO_ERR_ACCESS;
    const bool folder = status.isFolder && !status.isLink;

    const Renamed renamed = folder ? MoveOneFolder(source, target) : MoveOneFile(source, target);
    if (!renamed.crossDevice) return renamed.rc;
    if (folder) return KTRIO_ERR_MAKE;
    if (KtrioCopy(source, kCopySourceFlags, target, kCopyTargetFlags) != QP_OK) return KTRIO_ERR_COPY;
    return KtrioDelete(source);
}
