// The mapping of system errors onto the file layer's 0x82xx result codes.
#include <cerrno>

#include "server/base/file_internal.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace ktrio {

// Turns the error numbers of the C library and the Windows API into the file layer's own result
// codes, so callers compare one set of values on both platforms. Two independent switches do this
// without shared state: this one takes an errno value, the Windows-only one a GetLastError value.
// In both, 0 gives QP_OK and an unlisted number becomes KTRIO_ERR_GENERAL, so an unknown error
// never reads as success.
RESULT MapErrno(int err)
{
    switch (err) {
        case 0:
            return QP_OK;
        case EACCES:
        // A name already taken counts as refused access, which is what an exclusive create reports
        // for an existing target.
        case EEXIST:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Where both names share one value, as on Linux, a second case label would not compile.
        case EWOULDBLOCK:
#endif
        case EPERM:
        case EBUSY:
            return KTRIO_ERR_ACCESS;
        case EBADF:
            return KTRIO_ERR_BAD_HANDLE;
        case ENOSPC:
#if defined(EDQUOT)
        case EDQUOT:  // the user's share of the disk is full
#endif
            return KTRIO_ERR_DISK_FULL;
        case ENOENT:
            return KTRIO_ERR_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return KTRIO_ERR_TOO_MANY_FILES;
        default:
            return KTRIO_ERR_GENERAL;
    }
}

}  // namespace ktrio

#if defined(_WIN32)

// Tells apart cases that MapErrno has no code for, such as seek, lock and end-of-file errors.
// Callers must fetch the error before another API call can replace it.
RESULT KtrioMapWinError(unsigned long error)
{
    switch (error) {
        case 0:
            return QP_OK;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
        case ERROR_NO_NET_OR_BAD_PATH:
            return KTRIO_ERR_NOT_FOUND;
        case ERROR_TOO_MANY_OPEN_FILES:
            return KTRIO_ERR_TOO_MANY_FILES;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return KTRIO_ERR_ACCESS;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_TARGET_HANDLE:
        case ERROR_DIRECT_ACCESS_HANDLE:
            return KTRIO_ERR_BAD_HANDLE;
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_DIR_NOT_EMPTY:
            return KTRIO_ERR_FOLDER_IN_USE;
        case ERROR_NO_MORE_FILES:
        case ERROR_NO_MORE_SEARCH_HANDLES:
            return KTRIO_ERR_NO_MORE_FILES;
        case ERROR_SEEK:
        case ERROR_NEGATIVE_SEEK:
        case ERROR_SEEK_ON_DEVICE:
            return KTRIO_ERR_SEEK;
        case ERROR_LOCK_VIOLATION:
        case ERROR_LOCK_FAILED:
            return KTRIO_ERR_LOCK;
        case ERROR_HANDLE_EOF:
            return KTRIO_ERR_EOF;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return KTRIO_ERR_DISK_FULL;
        case ERROR_CANNOT_MAKE:
            return KTRIO_ERR_MAKE;
        case ERROR_OPEN_FAILED:
            return KTRIO_ERR_COPY_TARGET;
        case ERROR_BUFFER_OVERFLOW:
        case ERROR_FILENAME_EXCED_RANGE:
            return KTRIO_ERR_NAME_TOO_LONG;
        default:
            return KTRIO_ERR_GENERAL;
    }
}

#endif
