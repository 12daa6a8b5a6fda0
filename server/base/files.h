// The file layer (Ktrio): every file the server code opens, reads, writes, copies, moves or deletes goes
// through these routines. Opens pass a table of the paths open in this process, which enforces sharing
// modes between the opens of the process, and take an advisory lock that does the same between processes
// that follow the convention. Every system error becomes one of the 0x82xx codes of result_codes.h.
//
// Both flavours: Linux (POSIX) and Windows (the C runtime's descriptors, Win32 for locks and renames),
// with the same flags, results and behaviour unless a contract below says otherwise. Paths are NUL-ended
// byte strings in the process's code page.
//
// Thread safety: every routine may be called from any thread. A KTRIO_HANDLE is used by one thread at a
// time; two handles of one path may be used by two threads.
#pragma once

#include <cstdint>
#include <string>

#include "server/base/dates.h"
#include "server/base/types.h"

// ---- Open flags ---------------------------------------------------------------------------------------

inline constexpr uint16_t KTRIO_OPEN_READ = 0x0001;          // read (and may share a deny-writing path)
inline constexpr uint16_t KTRIO_OPEN_WRITE = 0x0002;         // write only
inline constexpr uint16_t KTRIO_OPEN_READ_WRITE = 0x0004;    // read and write
inline constexpr uint16_t KTRIO_OPEN_APPEND = 0x0008;        // every write goes to the end
inline constexpr uint16_t KTRIO_OPEN_CREATE = 0x0010;        // create when missing; opens read-write
inline constexpr uint16_t KTRIO_OPEN_TRUNCATE = 0x0020;      // cut to length 0 (needs write access)
inline constexpr uint16_t KTRIO_OPEN_EXCLUSIVE = 0x0040;     // create; fail when it exists or is open here
inline constexpr uint16_t KTRIO_OPEN_MAKE_FOLDERS = 0x0080;  // create missing folders of the path, try again
inline constexpr uint16_t KTRIO_SHARE_DENY_ALL = 0x0100;     // no other open at all; read-write, write-locked
inline constexpr uint16_t KTRIO_SHARE_DENY_WRITE = 0x0200;   // others may only read; read-locked

// Origins of KtrioSeek and KtrioWrite.
inline constexpr int KTRIO_SEEK_SET = 0;
inline constexpr int KTRIO_SEEK_CUR = 1;
inline constexpr int KTRIO_SEEK_END = 2;

// The offset of KtrioRead that means "at the current position" (any negative offset does).
inline constexpr int64_t KTRIO_CURRENT_POSITION = -1;

// Attributes of KtrioGetAttribute and of the folder listing.
inline constexpr uint32_t KTRIO_ATTR_NONE = 0;        // neither readable nor writable by the process
inline constexpr uint32_t KTRIO_ATTR_READ_WRITE = 1;  // readable and writable
inline constexpr uint32_t KTRIO_ATTR_READ_ONLY = 2;   // only readable
inline constexpr uint32_t KTRIO_ATTR_FOLDER = 32;     // a folder

// An open file: a plain record owned by the caller (on its stack or inside its own object). A closed
// handle has descriptor -1; initialise a handle that lives in raw (for example zero-filled) memory with
// `KTRIO_HANDLE{}` before use. Copies of an open handle name the same open; close it once.
struct KTRIO_HANDLE {
    int32_t fd = -1;          // system descriptor (the C runtime's on Windows); -1 when closed
    MM_VOID path = nullptr;   // memory-manager block holding a copy of the path while open
    uint32_t pathLength = 0;  // the path's length without its terminator
};

// 1 when the handle is given and open, else 0.
int KtrioIsFileOpen(const KTRIO_HANDLE* handle);

// Opens `path` into *handle (overwritten; it must not hold an open file). With mustExist 0 the file is
// created when missing, as with KTRIO_OPEN_CREATE. Results: 0; 0x8201 for a sharing conflict with an
// open of this process or a lock held by another process, for permission denied or an existing file with
// KTRIO_OPEN_EXCLUSIVE, and for truncation without write access; 0x8209 when missing; 0x8200 without
// memory or a null argument; other mapped errors. On failure the handle is left closed.
RESULT _KtrioOpen(const char* path, uint16_t flags, KTRIO_HANDLE* handle, int mustExist);
// _KtrioOpen with KTRIO_OPEN_CREATE and KTRIO_OPEN_TRUNCATE added (so read-write); `unused` is ignored. Its
// shape is that of KTRIO_CREATE_FUNC (paths.h).
RESULT _KtrioCreate(const char* path, uint16_t flags, uintptr_t unused, KTRIO_HANDLE* handle);
// Closes the file (dropping its locks), frees the path copy and leaves the open-path table; the handle is
// then closed in every case. 0, 0x8202 when the handle is null or not open, or the close's mapped error.
RESULT KtrioClose(KTRIO_HANDLE* handle);

// Reads up to `size` bytes at `offset` (negative: at the current position) into `buffer`; *bytesRead (when
// given) receives the count. 0 when all came; 0x8205 with the count for fewer (end of file). A failing
// read is tried 10 times, 250 ms apart, then its mapped error is returned. 0x8202 when not open.
RESULT KtrioRead(KTRIO_HANDLE* handle, int64_t offset, uint16_t size, void* buffer, uint16_t* bytesRead);
// Writes `size` bytes at `offset` from `origin` (no seek for origin 1 with offset 0); *bytesWritten (when
// given) receives the count. 0; 0x8201 when the handle is not open for writing; 0x8204 when the disk is
// full or fewer bytes were written (with the count); 0x8202 when not open; other mapped errors.
RESULT KtrioWrite(KTRIO_HANDLE* handle, int origin, int64_t offset, uint16_t size, const void* data,
                  uint16_t* bytesWritten);
// Moves the position by `offset` from `origin` (0 start, 1 current, 2 end); *position (when given) receives
// the new position. 0x8202 when not open; a position before the start or an unknown origin give 0x8200.
RESULT KtrioSeek(KTRIO_HANDLE* handle, int64_t offset, int origin, uint64_t* position);
// The current position. 0 or 0x8202; 0x8200 for a null out-argument.
RESULT KtrioTell(KTRIO_HANDLE* handle, uint64_t* position);
// The file's size; the position is kept. 0 or 0x8202; 0x8200 for a null out-argument.
RESULT KtrioSize(KTRIO_HANDLE* handle, uint64_t* size);
// Cuts the file to `length` and moves the position there. A file shorter than `length` is left as it is
// (the position still moves) and the answer is 0x820D. 0x8202 when not open; other mapped errors.
RESULT KtrioTruncate(KTRIO_HANDLE* handle, uint64_t length);
// Does nothing and returns 0: every write goes straight to the system.
RESULT KtrioFlush(KTRIO_HANDLE* handle);
// Waits until the file's data and size are on the disk (a power loss then keeps them). 0; 0x8202 when
// not open; the mapped error of the sync (a full disk may only show here, as 0x8204).
RESULT KtrioSync(KTRIO_HANDLE* handle);
// Waits until the folder's entries (names made, moved or removed in it) are on the disk. 0, or the
// mapped error of opening or syncing it; 0x8200 for a null path. Windows keeps names itself: always 0.
RESULT KtrioSyncFolder(const char* path);

// Removes the file. 0x8200 for a folder (or a null path); 0x8209 when missing; other mapped errors.
RESULT KtrioDelete(const char* path);
// 0 when the file or folder exists, else its mapped error (0x8209 when missing, 0x8200 for null).
RESULT KtrioExist(const char* path);
// *attribute: 32 for a folder, else 1 when the process may read and write it, 2 when only read, 0
// otherwise. 0, the mapped error (0x8209 when missing), or 0x8200 for a null argument.
RESULT KtrioGetAttribute(const char* path, uint32_t* attribute);
// The modification time as seconds since 1970 by the date conversions with `tz` (null: the local
// wall-clock time counted as GMT, the server's time stamps). 0 or a mapped error; KTRMM_ERR_MEMORY for a zone
// record that cannot be locked.
RESULT KtrioGetFileGMTVAL(const char* path, KTRD_TZ tz, uint32_t* seconds);
// Sets access and modification time from seconds counted as KtrioGetFileGMTVAL counts them.
RESULT KtrioSetFileGMTVAL(const char* path, KTRD_TZ tz, uint32_t seconds);

// Copies the whole file `source` to `target`. The source is opened first (with `sourceFlags`; its error
// is returned and the target left untouched); the target is opened with `targetFlags` plus create and
// truncate (0x8206 when that fails, and 0x8201 when it is the source file itself). The target receives the
// source's times and permission bits, less all write permissions unless `targetFlags` holds 0x0004, less
// all read permissions instead when it holds 0x0002 without 0x0004. A failed copy (KtrioCopyPartial's
// codes) deletes the target.
RESULT KtrioCopy(const char* source, uint16_t sourceFlags, const char* target, uint16_t targetFlags);
// Copies `length` bytes from `sourceOffset` of one open file to `targetOffset` of another; *copied (when
// given) receives the bytes written. 0; 0x8207 when a seek fails; 0x8205 when the source ends first (what
// was read is written); 0x8204 when the disk is full; 0x8203 for other read or write failures; KTRMM_ERR_MEMORY
// when not even a 512-byte buffer can be had; 0x8202 for a handle that is not open.
RESULT KtrioCopyPartial(KTRIO_HANDLE* source, uint64_t sourceOffset, uint64_t length, KTRIO_HANDLE* target,
                        uint64_t targetOffset, uint64_t* copied);
// Moves a file or folder; never replaces an existing file. 0; 0x8209 when the source is missing (or the
// target's folder is, for a file); 0x8201 when the target exists or the source cannot be examined; 0x8210
// for a folder across devices; 0x8203 when a file's copy across devices fails; 0x8211 when the source
// vanished during the move; other mapped errors. On failure nothing created by the move is left behind.
RESULT KtrioMove(const char* source, const char* target);

// An advisory write lock on the file's first byte, tried every 300 ms until `seconds` have passed (0: one
// try). It excludes the same lock taken through another open of the file, in this or another process.
// 0, 0x820E when not obtained in time, 0x8202 when not open. Taking it again through the open that holds it
// succeeds on Linux and gives 0x820E on Windows: do not.
RESULT KtrioDBLock(KTRIO_HANDLE* handle, uint32_t seconds);
// Releases that lock: 0, 0x820F when it cannot be released, 0x8202 when not open.
RESULT KtrioDBUnlock(KTRIO_HANDLE* handle);

#if defined(_WIN32)
// The 0x82xx code of a Windows error number (GetLastError): 0 for 0, 0x8200 for errors without their own.
RESULT KtrioMapWinError(unsigned long error);
#endif

// Sleeps the calling thread for `milliseconds`. Every sleep of the server code goes through it.
void KtrioTimeDelay(uint32_t milliseconds);

// ---- Failure injection (tests) ------------------------------------------------------------------------

// The calls a fault hook is asked about.
enum class KtrioCall { Create, Write, Sync, SyncFolder, Move };
// Asked before such a call touches the disk: 0 lets it go on, any other code fails the call with that code
// (as the system would have answered, e.g. 0x8204 for a full disk).
using KtrioFaultHook = RESULT (*)(KtrioCall call);
// Installs `hook` for the whole process (null: none). For tests; set it while no other thread is inside
// the file layer.
void KtrioSetFaultHook(KtrioFaultHook hook);

// Writes eight lower-case hexadecimal digits of a process-wide value (the current time in seconds, or one
// more than the last value handed out when that is not smaller), then "." and the 3-character extension
// when one is given, into `buffer` (13 bytes). A non-zero `first` replaces the first digit. Any thread;
// no two calls in one process give the same value.
void KtrioMakeUniqueName(char* buffer, const char* extension, char first);

// ---- Guards -------------------------------------------------------------------------------------------

// A handle closed when the guard goes, if it is still open then: for opens that may end on any path.
// Open into `handle` with _KtrioOpen or _KtrioCreate; closing it earlier is allowed.
struct KtrioFileGuard {
    KtrioFileGuard() = default;
    KtrioFileGuard(const KtrioFileGuard&) = delete;
    KtrioFileGuard& operator=(const KtrioFileGuard&) = delete;
    ~KtrioFileGuard()
    {
        if (KtrioIsFileOpen(&handle)) KtrioClose(&handle);
    }
    KTRIO_HANDLE handle{};
};

// A file written under a temporary name before it is given its own: when the guard goes, the handle is
// closed (if still open) and the file at `path` deleted unless `keep` was set or `path` is empty. Set
// `path` once the file exists, and `keep` (or clear `path`) once it has been renamed or handed on.
struct KtrioTemporaryFile : KtrioFileGuard {
    ~KtrioTemporaryFile()
    {
        if (KtrioIsFileOpen(&handle)) KtrioClose(&handle);  // closed before the delete, which needs it so
        if (!path.empty() && !keep) KtrioDelete(path.c_str());
    }
    std::string path;
    bool keep = false;
};
