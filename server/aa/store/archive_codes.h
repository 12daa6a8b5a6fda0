// Result codes of the archive files and the store folder. 0 is success; 0x150A is a warning (the data came).
#pragma once

#include <cstdint>

#include "server/base/types.h"

inline constexpr RESULT ARC_ERR_MEMORY = 0x1103;
inline constexpr RESULT ARC_ERR_NOT_IMPLEMENTED = 0x1105;
inline constexpr RESULT ARC_ERR_BUFFER_SMALL = 0x1106;
inline constexpr RESULT ARC_ERR_FILE = 0x1201;
inline constexpr RESULT ARC_ERR_READ = 0x1202;
inline constexpr RESULT ARC_ERR_WRITE = 0x1203;
inline constexpr RESULT ARC_ERR_ACCESS = 0x1204;
inline constexpr RESULT ARC_ERR_NOT_FOUND = 0x1205;
inline constexpr RESULT ARC_ERR_BAD_HANDLE = 0x1206;
inline constexpr RESULT ARC_ERR_END_OF_ENTRIES = 0x1208;
inline constexpr RESULT ARC_ERR_LOCK = 0x1301;
inline constexpr RESULT ARC_ERR_UNLOCK = 0x1302;
inline constexpr RESULT ARC_ERR_CORRUPT = 0x1303;
inline constexpr RESULT ARC_ERR_RENAME = 0x1304;
inline constexpr RESULT ARC_ERR_NOT_ARCHIVE = 0x1305;
inline constexpr RESULT ARC_ERR_VERSION = 0x1306;
inline constexpr RESULT ARC_ERR_KEY_NOT_INDEXED = 0x1401;
inline constexpr RESULT ARC_ERR_INDEX_DAMAGED = 0x1402;
inline constexpr RESULT ARC_ERR_START_MARKER = 0x1504;
inline constexpr RESULT ARC_ERR_END_MARKER = 0x1505;
inline constexpr RESULT ARC_ERR_KEY_MISMATCH = 0x1506;
inline constexpr RESULT ARC_ERR_OUT_OF_ORDER = 0x1508;
inline constexpr RESULT ARC_ERR_DELETED = 0x1509;
inline constexpr RESULT ARC_WARN_NOT_INDEXED = 0x150A;
inline constexpr RESULT ARC_ERR_SEMAPHORE = 0x1801;

// The archive code of a file-layer failure to open, create or close: access 0x1204, missing 0x1205, bad
// handle 0x1206, anything else 0x1201.
RESULT ArcMapFileError(RESULT ktrioCode);
