// Line searcher: finds, in a text file of any size, the lines holding a primary pattern and (when further
// patterns are given) at least one of them, letters matched regardless of case. The file is read through
// a 256-KB window and the primary pattern located with Boyer-Moore shifts, so large event logs scan fast.
//
// A searcher is used by one thread at a time; separate searchers are independent.
#pragma once

#include <cstdint>

#include "server/base/types.h"
#include "server/net/net_result_codes.h"

// Longest pattern a searcher holds: its shift tables keep 8-bit values.
inline constexpr uint16_t BM_MAX_PATTERN = 127;

struct BMSearch;

// Builds a searcher into *out for `primary` (null or empty: "\n", i.e. every line) and the `count` further
// patterns of `further`. The caller owns *out and frees it with BMSearchDestroy. Returns 0; 1 (*out null,
// nothing left allocated) for a null out, a null further pattern, an empty further pattern or one longer
// than 127 bytes, or when memory runs out.
RESULT BMSearchCreate(BMSearch** out, const char* primary, const char* const* further, uint16_t count);

// Closes a file still open and opens `path` for reading, positioned at its start. Returns 0, 1 for a null
// searcher or path, or the file layer's code (then no file is open).
RESULT BMSearchOpenFile(BMSearch* search, const char* path);

// Replaces all patterns (as BMSearchCreate) and restarts at the beginning of the current window. Returns
// 0, or 1 when a pattern is refused (the old patterns stay).
RESULT BMSearchReset(BMSearch* search, const char* primary, const char* const* further, uint16_t count);

// The next matching line (without its line end) as zero-ended text inside the searcher's window, valid
// until the next call on this searcher; null at the end of the file, without an open file, or when the
// file cannot be read. A line longer than the window is cut at the window's end.
char* BMSearchNextLine(BMSearch* search);

// Closes the file and frees the searcher. A null searcher is ignored.
void BMSearchDestroy(BMSearch* search);
