// The character-set records of the conversion-table file (byte code to Unicode and back for every
// engine set number), taken from the C library's iconv converters. Build-time tool code.
#pragma once

#include "search/tools/table_file_writer.h"

#include <string>
#include <utility>

namespace kschr {

// The family-0 and family-1 records of set `set` (absent segments for numbers no character set
// has). False (with a message in *error) when iconv lacks a converter the set needs.
bool MakeCharSetRecords(short set, RecordContents* toUnicode, RecordContents* fromUnicode,
                        std::string* error);

// The number of records in families 0 and 1: sets 0 .. 66.
inline constexpr int kCharSetRecords = 67;

}  // namespace kschr
