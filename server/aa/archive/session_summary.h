// The SessionSummary: the "<info>" text that stands for one archived conversation in the month indexes,
// search results and session requests:
//   <info><sid>SID</sid><aid>KEY</aid><file>PATH</file><slen>N</slen><part>...</part>
//   <conv a="v" ...>EXTRACT</conv></info>
// where the "<conv" start tag is the record's, rebuilt with double quotes, and EXTRACT the text of the
// record's message events (type 6), each followed by three blanks, cut to at most 255 bytes without
// leaving a broken entity or UTF-8 character. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/aa/store/archive_codes.h"
#include "server/base/types.h"

inline constexpr size_t ARC_EXTRACT_MAX = 255;

// The message-text extract of a record.
std::string ArcMessageExtract(std::string_view record);
// Builds the summary of `record` (stored as `storedLength` bytes under `keyText` in `filePath`) into
// *summary: 0 or 0x170E.
RESULT ArcBuildSummary(std::string_view sid, std::string_view keyText, std::string_view record,
                       uint32_t storedLength, std::string_view filePath, std::string* summary);
// The same into a caller's buffer: without a buffer only *length (the summary's length without the
// terminator) is computed; a buffer of fewer than *length + 1 bytes gives 0x1701. The record is the
// first `n` bytes of `data` (up to a NUL).
RESULT BuildSessionSummary(const char* sid, const char* keyText, const char* data, uint32_t n, const char* filePath,
                           char* buffer, uint32_t capacity, uint32_t* length);
