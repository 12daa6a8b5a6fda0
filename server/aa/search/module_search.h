// The archive module's count and page search over its month indexes, with the index codes turned into
// archive codes. Any thread while the module's indexes run.
#pragma once

#include <cstdint>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_module.h"
#include "server/base/types.h"

// *count = the deliverable hits of the query (`length` bytes). 0, 0x1102, 0x1103, 0x1702, 0x1703 or 0x1714.
RESULT QPArcCountHits(ArchiveModule* module, const char* query, uint32_t length, uint32_t* count);
// Writes hits first.. (at most `count`) as a zero-terminated "<searchresults>" text into `buffer`;
// *capacity: in its size, out the text's length plus 1 (or the size needed with 0x1701). *returned = hits
// written. 0, 0x1102, 0x1103, 0x1701, 0x1702, 0x1703 or 0x1714.
RESULT QPArcSearchIndexes(ArchiveModule* module, const char* query, uint32_t length, uint32_t first,
                          uint32_t count, uint32_t* returned, char* buffer, uint32_t* capacity);
