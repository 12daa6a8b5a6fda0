// The archive module's result codes, of every layer (files, store, month indexes, searches), one name each.
// 0 is success; 0x150A is a warning (the data came). The archive search service's codes that these
// translate into are in archive_result_codes.h.
#pragma once

#include <cstdint>

#include "server/base/types.h"

// 0x11xx general
inline constexpr RESULT ARC_ERR_UNEXPECTED = 0x1101;
inline constexpr RESULT ARC_ERR_ARGUMENT = 0x1102;  // a missing or bad argument (the caller's fault)
inline constexpr RESULT ARC_ERR_MEMORY = 0x1103;
inline constexpr RESULT ARC_ERR_ARCHIVE_HANDLE = 0x1104;
inline constexpr RESULT ARC_ERR_NOT_IMPLEMENTED = 0x1105;
inline constexpr RESULT ARC_ERR_BUFFER_SMALL = 0x1106;
// 0x12xx files
inline constexpr RESULT ARC_ERR_FILE = 0x1201;
inline constexpr RESULT ARC_ERR_READ = 0x1202;
inline constexpr RESULT ARC_ERR_WRITE = 0x1203;
inline constexpr RESULT ARC_ERR_ACCESS = 0x1204;
inline constexpr RESULT ARC_ERR_NOT_FOUND = 0x1205;
inline constexpr RESULT ARC_ERR_BAD_HANDLE = 0x1206;
inline constexpr RESULT ARC_ERR_SEEK = 0x1207;
inline constexpr RESULT ARC_ERR_END_OF_ENTRIES = 0x1208;
// 0x13xx archive files
inline constexpr RESULT ARC_ERR_LOCK = 0x1301;
inline constexpr RESULT ARC_ERR_UNLOCK = 0x1302;
inline constexpr RESULT ARC_ERR_CORRUPT = 0x1303;
inline constexpr RESULT ARC_ERR_RENAME = 0x1304;
inline constexpr RESULT ARC_ERR_NOT_ARCHIVE = 0x1305;
inline constexpr RESULT ARC_ERR_VERSION = 0x1306;
// 0x14xx an archive file's index
inline constexpr RESULT ARC_ERR_KEY_NOT_INDEXED = 0x1401;
inline constexpr RESULT ARC_ERR_INDEX_DAMAGED = 0x1402;
// 0x15xx sessions (segments)
inline constexpr RESULT ARC_ERR_SESSION_NOT_FOUND = 0x1501;
inline constexpr RESULT ARC_ERR_SESSION_ID = 0x1502;
inline constexpr RESULT ARC_ERR_SESSION_ID_TAKEN = 0x1503;
inline constexpr RESULT ARC_ERR_START_MARKER = 0x1504;
inline constexpr RESULT ARC_ERR_END_MARKER = 0x1505;
inline constexpr RESULT ARC_ERR_KEY_MISMATCH = 0x1506;
inline constexpr RESULT ARC_ERR_SESSION_READ = 0x1507;
inline constexpr RESULT ARC_ERR_OUT_OF_ORDER = 0x1508;
inline constexpr RESULT ARC_ERR_DELETED = 0x1509;
inline constexpr RESULT ARC_WARN_NOT_INDEXED = 0x150A;  // a warning: the data came
// 0x16xx the store folder
inline constexpr RESULT ARC_ERR_STORE_PATH = 0x1601;
inline constexpr RESULT ARC_ERR_FILE_NAME = 0x1602;
inline constexpr RESULT ARC_ERR_NEW_FILE = 0x1603;  // a new archive file cannot be made
// 0x17xx the module: summaries, the month indexes, searches, the passphrase
inline constexpr RESULT ARC_ERR_RESULTS_TOO_BIG = 0x1701;  // the result does not fit the caller's buffer
inline constexpr RESULT ARC_ERR_SEARCH = 0x1702;
inline constexpr RESULT ARC_ERR_INDEXES = 0x1703;  // the month indexes cannot be started, or do not run
inline constexpr RESULT ARC_ERR_INDEX_UPDATE = 0x1704;
inline constexpr RESULT ARC_ERR_INDEX_ADD = 0x1705;  // stored, but the index refused it (flagged not indexed)
inline constexpr RESULT ARC_ERR_INDEX_REMOVE = 0x1706;
inline constexpr RESULT ARC_ERR_NO_SID = 0x1707;  // no sid, or one that is not a 38-character GUID text
inline constexpr RESULT ARC_ERR_NO_AID = 0x1708;  // no usable "<aid>" or "<file>" in a summary
inline constexpr RESULT ARC_ERR_NO_START_TIME = 0x1709;
inline constexpr RESULT ARC_ERR_NO_END_TIME = 0x170A;
inline constexpr RESULT ARC_ERR_QUERY_TOO_LONG = 0x170B;
inline constexpr RESULT ARC_ERR_NO_INDEXER = 0x170C;
inline constexpr RESULT ARC_ERR_MODULE_HANDLE = 0x170D;
inline constexpr RESULT ARC_ERR_NOT_SUMMARISED = 0x170E;  // malformed: no "<part>" or "<conv" start tag
inline constexpr RESULT ARC_ERR_DECRYPT = 0x170F;
inline constexpr RESULT ARC_ERR_ENCRYPT = 0x1710;
inline constexpr RESULT ARC_ERR_NO_CHARACTER_TABLE = 0x1711;
inline constexpr RESULT ARC_ERR_INDEX_STORE_PATH = 0x1712;
inline constexpr RESULT ARC_ERR_INDEX_FOLDER = 0x1713;
inline constexpr RESULT ARC_ERR_REBUILDING = 0x1714;  // the month indexes are being rebuilt: no answer yet
// 0x18xx the store's lock
inline constexpr RESULT ARC_ERR_SEMAPHORE = 0x1801;
inline constexpr RESULT ARC_ERR_SEMAPHORE_SIGNAL = 0x1802;
inline constexpr RESULT ARC_ERR_SEMAPHORE_DESTROY = 0x1803;
inline constexpr RESULT ARC_ERR_SEMAPHORE_WAIT = 0x1804;

// The archive code of a file-layer failure to open, create or close: access 0x1204, missing 0x1205, bad
// handle 0x1206, anything else 0x1201.
RESULT ArcMapFileError(RESULT ktrioCode);
