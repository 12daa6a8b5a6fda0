// Paths, folders and folder listings of the file layer (Ktrio): joining and splitting path text, creating
// folders with their parents, removing folder trees, listing folders through a wildcard pattern, and
// creating files under new unique short names.
//
// Paths are NUL-ended byte strings in the process's code page. On Linux the separator is "/" and a path
// holds at most 1024 bytes with its terminator. The Windows flavour (the client engine's build) joins with
// "\", accepts "\" and "/" when splitting, treats a drive ("C:") and a share ("\\server\share") as roots,
// keeps paths to 240 bytes and scans them by the double-byte rules of the system's language. Every output
// buffer for a path must hold KTRIO_MAX_PATH bytes.
//
// Thread safety: every routine is re-entrant. A KTRIO_FIND is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "server/base/files.h"
#include "server/base/types.h"

#if defined(_WIN32)
inline constexpr size_t KTRIO_MAX_PATH = 240;
inline constexpr char KTRIO_PATH_SEPARATOR = '\\';
#else
inline constexpr size_t KTRIO_MAX_PATH = 1024;
inline constexpr char KTRIO_PATH_SEPARATOR = '/';
#endif

// ---- Path text --------------------------------------------------------------------------------------------
// Results: 0; 0x820B when the result would not fit in KTRIO_MAX_PATH bytes (the output is then empty);
// 0x8209 when the output buffer is null. Outputs may be the same buffers as inputs.

// Joins the non-null parts in order, putting a separator between two parts unless the text so far ends
// in one.
RESULT KtrioPathBuild(const char* part1, const char* part2, const char* part3, const char* part4, char* out);
// The folder (when given) joined with the part and the name (either may be null).
RESULT KtrioPathModify(const char* folder, const char* part, const char* name, char* out);
// Copies the path; 0x8200 for a null source.
RESULT KtrioPathCopy(const char* source, char* target);
// Splits the path at its last separator: *name (when given) receives the text after it (the whole path
// when there is none), *folder the text before it, without it. 0x8215 for an empty path, 0x8200 for a
// null path or folder. Windows: one trailing separator is dropped first, and a root is not split (the name
// receives it whole, the folder is empty).
RESULT KtrioPathReduce(const char* path, char* folder, char* name);
// KtrioPathReduce after removing one trailing separator; *name may be null.
RESULT KtrioPathReduceExt(const char* path, char* folder, char* name);
// The name part (after the last separator or ":") of the handle's path, or of `path` when the handle is
// null. 0x8202 when both are null.
RESULT KtrioExtractName(const KTRIO_HANDLE* handle, const char* path, char* name);
// Copies the text (null counts as empty) into the memory-manager block *block, allocating it when null or
// growing it to the text's length plus 1. The caller owns the block (KtrmmFree). 0, KTRMM_ERR_MEMORY without memory
// (the old block is then kept), 0x8200 for a null reference.
RESULT KtrioPathToStorageString(const char* text, MM_VOID* block);
// Copies `name` into `out` and sets *isFolder (when given) to 1 when it names an existing folder, else 0.
RESULT KtrioPathBuildExt(char* out, const char* name, int* isFolder);

// ---- Folders ----------------------------------------------------------------------------------------------
// Errors are those of files.h; 0x8200 for a null path.

// Creates one folder (permissions 0777 less the creation mask).
RESULT _KtrioDirCreate(const char* path);
// Removes one empty folder.
RESULT KtrioDirRemove(const char* path);
// Creates the folder and its missing parents. 0 when it exists as a folder; 0x8201 when the path (or a
// parent) exists as something else.
RESULT KtrioDirCreate(const char* path);
// Creates the missing folders of a file path (the path less its name); 0 when it has no folder part.
RESULT KtrioDirCreateForFile(const char* path);

// Modes of KtrioDirRemoveAll.
inline constexpr int KTRIO_REMOVE_TREE = 2;        // the folder with everything in it
inline constexpr int KTRIO_REMOVE_FILES_ONLY = 3;  // every file of the tree; all folders stay
// Deletes every file of the folder, then treats each subfolder alike (mode 3 passes 3 on, any other mode
// passes 2) and with mode 2 removes the folder itself: mode 3 empties a tree and keeps its folders, mode 2
// removes the tree, other modes empty the folder and remove its subfolders. Symbolic links are removed as
// links, never followed. 0, 0x8201 when any deletion failed (the rest is still done), or the error of
// opening the folder.
RESULT KtrioDirRemoveAll(const char* path, int mode);

// ---- Folder listings --------------------------------------------------------------------------------------

// Listing flag: deliver folders too (never "." and ".."); without it folders are skipped.
inline constexpr uint32_t KTRIO_FIND_FOLDERS = 0x20;

struct KtrioFindState;
struct KtrioFindStateDeleter {
    void operator()(KtrioFindState* state) const;
};

// The state of one folder listing, owned by the caller: the open folder, the compiled pattern, the flags,
// the folder's path and the current entry. It closes itself when destroyed (KtrioFileFindClose may end it
// sooner); construct it as a C++ object, never in raw memory.
struct KTRIO_FIND {
    std::unique_ptr<KtrioFindState, KtrioFindStateDeleter> state;
};

// Starts a listing of `folder` with the pattern "*" and delivers the first entry: its full path (folder,
// separator, name) into `path` and its attribute (as KtrioGetAttribute) into *attribute (when given).
// Any listing the state held is closed first. 0; 0x820C when there is no entry; 0x820B when an entry's
// path does not fit (the listing goes on with the next call); KTRMM_ERR_MEMORY without memory; 0x8200 for a null
// argument; other mapped errors.
RESULT KtrioFileFindFirst(const char* folder, uint32_t flags, KTRIO_FIND* find, char* path,
                          uint32_t* attribute);
// As KtrioFileFindFirst with a pattern (null or empty: "*"): "*" any run of characters, "?" one, "[...]" a
// character class; on Linux a backslash makes the next character literal (on Windows it separates
// folders). Case counts on Linux, not on Windows.
// 0x8200 for a pattern that cannot be compiled (an unclosed "[").
RESULT KtrioFileFindFirstPattern(const char* folder, const char* pattern, uint32_t flags, KTRIO_FIND* find,
                                 char* path, uint32_t* attribute);
// The next entry, as KtrioFileFindFirst. 0x820C at the end (the listing is then closed), and for a state
// that holds no listing.
RESULT KtrioFileFindNext(KTRIO_FIND* find, char* path, uint32_t* attribute);
// Ends the listing. 0, also for a state that holds none.
RESULT KtrioFileFindClose(KTRIO_FIND* find);
// The size and modification time (seconds since 1970, GMT) of the listing's current entry; with a null
// state or no current entry, of `path`. 0, a mapped error, or 0x8200 for null arguments.
RESULT KtrioFileFindInfo(const char* path, KTRIO_FIND* find, uint64_t* size, uint32_t* modifyTime);

// ---- Files under unique short names -----------------------------------------------------------------------

// A create routine of KtrioPath31CreatePrim: _KtrioCreate has this shape. It receives the full path, the
// open flags (with 0x0040, exclusive create), the first pass-on value and the handle.
using KTRIO_CREATE_FUNC = RESULT (*)(const char* path, uint16_t flags, uintptr_t value, KTRIO_HANDLE* handle);

// Creates a file under a new unique 8.3 name (unique_name.h, KtrioCreateUniqueName with `extension` and
// `first`) in the folder held by `folder` (a KTRIO_MAX_PATH buffer) through `create` (null:
// _KtrioCreate) with `flags` plus 0x0040, and leaves the full path in `folder`. `value1` is passed to the
// routine; `value2` is not used. A create answer of 0x8204, 0x8209 or 0x8212 is returned at once; other
// failures (a name that exists) try a new name, up to 350 times, then 0x8210. 0x820B when the path does
// not fit; 0x8200 for a null folder or handle.
RESULT KtrioPath31CreatePrim(char* folder, const char* extension, uint16_t flags, KTRIO_HANDLE* handle,
                             char first, uintptr_t value1, uintptr_t value2, KTRIO_CREATE_FUNC create);
// Moves the file `path` to a new unique 8.3 name (as above) in the folder held by `newPath` (a
// KTRIO_MAX_PATH buffer), or in the file's own folder when `keepFolder` is set, and leaves the new full path
// in `newPath`. A name that exists is tried again, up to 350 times, then 0x8211; other move errors are
// returned at once.
RESULT _KtrioRename31Unique(const char* path, char* newPath, const char* extension, char first,
                            int keepFolder);
