// Filesets over HTTP: a list of remote file names built from a web server's folder listings, and the
// copy of such a list into a local folder tree, resumable at any line. Synchronous, on the caller's
// thread, through the HTTP engine's connection setting (HttpConnect first).
#pragma once

#include <cstdint>

#include "install/hostxfer/hostxfer_codes.h"

struct HWND__;

// Lists `remoteFolder` (relative to the connection's folder; a '/' is added when it lacks one) and
// writes a line per file link into `listFile` (emptied first with `overwrite`, else appended to): the
// remote folder (left out when it begins with '/') and the link's last step. *count (may be null) grows
// by one per line. With `recurse` the folder links are listed too, at most XFER_MAX_FOLDER_LINKS per
// listing, XFER_MAX_LISTING_DEPTH levels deep and each folder once. 0, 107 when a file cannot be opened,
// or the HTTP engine's code; a failed build leaves the lines written so far.
XFER_RESULT HttpCreateFileset(const char* remoteFolder, const char* listFile, uint32_t* count, int recurse,
                              int overwrite);

// Copies every line of `listFile` after the first `skipLines` with HttpCopyFile into `localRoot` plus
// the line's folder part (each level made; a line ending in '*', or without a folder part, goes where
// the line before went). `currentLine` (null, or at least 260 bytes) holds the line being copied. The
// first non-zero code ends the copy; 107 when the list cannot be read, a line's folder is not a plain
// relative folder or the destination is too long.
XFER_RESULT HttpCopyFileset(const char* listFile, const char* localRoot, int skipLines, HWND__* window,
                            char* currentLine, int compareTime, int selector, int* redirected);
