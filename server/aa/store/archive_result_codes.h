// The archive search service's result codes (0xD2xx), one name per code: the service's own refusals, and
// the codes that ArcMapModuleError translates the archive module's codes (archive_codes.h) into, each
// named after the module code it stands for. A client prints their texts by number.
#pragma once

#include "server/base/types.h"

// The service's own.
inline constexpr RESULT ARCP_ERR_PROGRAMMER = 0xD201;  // programmer error: a missing or bad argument
inline constexpr RESULT ARCP_ERR_ACCESS_DENIED = 0xD202;  // the user is not on the archive list
inline constexpr RESULT ARCP_ERR_NOT_SUPPORTED = 0xD203;
inline constexpr RESULT ARCP_ERR_CREDENTIALS_MISSING = 0xD204;
inline constexpr RESULT ARCP_ERR_CREDENTIALS_INVALID = 0xD205;
inline constexpr RESULT ARCP_ERR_UNKNOWN = 0xD206;  // a code without a translation
// Translations of the module's codes (0x1102 becomes ARCP_ERR_PROGRAMMER).
inline constexpr RESULT ARCP_ERR_UNEXPECTED = 0xD207;
inline constexpr RESULT ARCP_ERR_MEMORY = 0xD208;
inline constexpr RESULT ARCP_ERR_ARCHIVE_HANDLE = 0xD209;
inline constexpr RESULT ARCP_ERR_NOT_IMPLEMENTED = 0xD20A;
inline constexpr RESULT ARCP_ERR_BUFFER_SMALL = 0xD20B;
inline constexpr RESULT ARCP_ERR_FILE = 0xD20C;
inline constexpr RESULT ARCP_ERR_READ = 0xD20D;
inline constexpr RESULT ARCP_ERR_WRITE = 0xD20E;
inline constexpr RESULT ARCP_ERR_ACCESS = 0xD20F;
inline constexpr RESULT ARCP_ERR_NOT_FOUND = 0xD210;
inline constexpr RESULT ARCP_ERR_BAD_HANDLE = 0xD211;
inline constexpr RESULT ARCP_ERR_SEEK = 0xD212;
inline constexpr RESULT ARCP_ERR_END_OF_ENTRIES = 0xD213;
inline constexpr RESULT ARCP_ERR_LOCK = 0xD214;
inline constexpr RESULT ARCP_ERR_UNLOCK = 0xD215;
inline constexpr RESULT ARCP_ERR_CORRUPT = 0xD216;
inline constexpr RESULT ARCP_ERR_RENAME = 0xD217;
inline constexpr RESULT ARCP_ERR_KEY_NOT_INDEXED = 0xD218;
inline constexpr RESULT ARCP_ERR_INDEX_DAMAGED = 0xD219;
inline constexpr RESULT ARCP_ERR_SESSION_NOT_FOUND = 0xD21A;
inline constexpr RESULT ARCP_ERR_SESSION_ID = 0xD21B;
inline constexpr RESULT ARCP_ERR_SESSION_ID_TAKEN = 0xD21C;
inline constexpr RESULT ARCP_ERR_START_MARKER = 0xD21D;
inline constexpr RESULT ARCP_ERR_END_MARKER = 0xD21E;
inline constexpr RESULT ARCP_ERR_KEY_MISMATCH = 0xD21F;
inline constexpr RESULT ARCP_ERR_SESSION_READ = 0xD220;
inline constexpr RESULT ARCP_ERR_OUT_OF_ORDER = 0xD221;
inline constexpr RESULT ARCP_ERR_STORE_PATH = 0xD222;
inline constexpr RESULT ARCP_ERR_FILE_NAME = 0xD223;
inline constexpr RESULT ARCP_ERR_NEW_FILE = 0xD224;
inline constexpr RESULT ARCP_ERR_RESULTS_TOO_BIG = 0xD225;
inline constexpr RESULT ARCP_ERR_SEARCH = 0xD226;
inline constexpr RESULT ARCP_ERR_INDEXES = 0xD227;
inline constexpr RESULT ARCP_ERR_INDEX_UPDATE = 0xD228;
inline constexpr RESULT ARCP_ERR_INDEX_ADD = 0xD229;
inline constexpr RESULT ARCP_ERR_INDEX_REMOVE = 0xD22A;
inline constexpr RESULT ARCP_ERR_NO_SID = 0xD22B;  // a record without its session ID
inline constexpr RESULT ARCP_ERR_NO_AID = 0xD22C;  // a summary missing, or missing what names its session
inline constexpr RESULT ARCP_ERR_NO_START_TIME = 0xD22D;
inline constexpr RESULT ARCP_ERR_NO_END_TIME = 0xD22E;
inline constexpr RESULT ARCP_ERR_QUERY_TOO_LONG = 0xD22F;
inline constexpr RESULT ARCP_ERR_NO_INDEXER = 0xD230;
inline constexpr RESULT ARCP_ERR_MODULE_HANDLE = 0xD231;
inline constexpr RESULT ARCP_ERR_MALFORMED_RECORD = 0xD232;
inline constexpr RESULT ARCP_ERR_DECRYPT = 0xD233;
inline constexpr RESULT ARCP_ERR_ENCRYPT = 0xD234;
inline constexpr RESULT ARCP_ERR_NO_CHARACTER_TABLE = 0xD235;
inline constexpr RESULT ARCP_ERR_INDEX_STORE_PATH = 0xD236;
inline constexpr RESULT ARCP_ERR_INDEX_FOLDER = 0xD237;
inline constexpr RESULT ARCP_ERR_SEMAPHORE = 0xD238;
inline constexpr RESULT ARCP_ERR_SEMAPHORE_SIGNAL = 0xD239;
inline constexpr RESULT ARCP_ERR_SEMAPHORE_DESTROY = 0xD23A;
inline constexpr RESULT ARCP_ERR_SEMAPHORE_WAIT = 0xD23B;
inline constexpr RESULT ARCP_ERR_NOT_ARCHIVE = 0xD23C;
inline constexpr RESULT ARCP_ERR_VERSION = 0xD23D;
inline constexpr RESULT ARCP_ERR_DELETED = 0xD23E;
inline constexpr RESULT ARCP_ERR_REBUILDING = 0xD240;  // the month indexes are being rebuilt
inline constexpr RESULT ARCP_WARN_NOT_INDEXED = 0xD241;
// The agent's limits on open searches.
inline constexpr RESULT ARCP_ERR_USER_SEARCHES = 0xD242;   // the user's open searches are at their limit
inline constexpr RESULT ARCP_ERR_AGENT_SEARCHES = 0xD243;  // the agent's open searches are at their limit
