// The archive agent's built-in message table (English texts by number; the language module looks each up
// in the "qpaa" catalogue), its shell profile and the language module start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/agent/shell/shell_message_texts.h"
#include "server/agent/shell/shell_messages.h"
#include "server/base/types.h"

inline constexpr uint16_t QPAA_MESSAGE_COUNT = 1360;  // numbers 0-1359; the table has one more, null

// Where the TCP agent framework's messages stand in this table against the messaging agent's.
inline constexpr uint16_t QPAA_FRAMEWORK_SHIFT = 10;

// Message numbers used by name.
enum : uint16_t {
    MSG_AA_LONG_NAME = 644,
    MSG_AA_UNLOADING = 663,
    MSG_AA_CLEANING_UP = 664,
    MSG_AA_LEVEL_NONE = 792,  // then Normal, Verbose, Diagnostic; 796 Unknown
    MSG_AA_LEVEL_UNKNOWN = 796,
    MSG_AA_LOG_LEVEL_CHANGED = 801,
    MSG_AA_LOG_DISK_LOGGING = 805,
    MSG_AA_LOG_MAX_AGE_CHANGED = 807,
    MSG_AA_LOG_MAX_SIZE_CHANGED = 808,
    // The configuration dump's lines, at start-up.
    MSG_AA_CFG_LOG_PATH = 798,
    MSG_AA_CFG_LOG_TO_DISK = 799,
    MSG_AA_CFG_LOG_LEVEL = 800,
    MSG_AA_CFG_LOG_MAX_AGE = 802,
    MSG_AA_CFG_LOG_MAX_SIZE = 803,
    MSG_AA_CFG_ADDRESS = 814,
    MSG_AA_CFG_BIND_ADDRESS = 815,
    MSG_AA_CFG_PORT = 816,
    MSG_AA_CFG_MAX_CONNECTIONS = 817,
    MSG_AA_CFG_THREADS = 818,
    MSG_AA_CFG_SSL = 819,
    MSG_AA_CFG_CERT_PATH = 820,
    MSG_AA_CFG_CERT_FILE = 821,
    MSG_AA_CFG_KEY_FILE = 822,
    MSG_AA_CFG_WORK_PATH = 827,
    MSG_AA_CFG_QUEUE_PATH = 828,
    MSG_AA_CFG_MTP = 829,
    MSG_AA_CFG_MTP_PORT = 830,
    MSG_AA_CFG_MTP_ADDRESS = 831,
    MSG_AA_CFG_WEB_CONSOLE = 832,
    MSG_AA_CFG_WEB_PORT = 833,
    MSG_AA_CFG_WEB_SSL = 834,
    MSG_AA_CAUSE_NEWLINE = 837,
    MSG_AA_CAUSE = 838,
    MSG_AA_NO_SCOPE = 841,
    MSG_AA_NO_PASSPHRASE = 842,
    MSG_AA_SCOPE_CONTEXT = 843,
    MSG_AA_SERVICE_DISABLED = 844,
    MSG_AA_INIT_FAILURE = 845,
    MSG_AA_CONFIG_FAILURE = 847,
    MSG_AA_PROFILE_INVALID = 848,  // to 856: the LDAP profile check
    MSG_AA_LOG_FAILURE = 857,
    MSG_AA_LOG_WARNING = 858,
    MSG_AA_LOG_PATH_MISSING = 859,
    MSG_AA_ARCP_FAILURE = 861,
    MSG_AA_ARCP_PORT_IN_USE = 862,
    MSG_AA_ARCP_INIT = 863,
    MSG_AA_WEB_FAILED = 864,
    MSG_AA_WEB_STARTING = 865,
    MSG_AA_SNMP_FAILED = 866,
    MSG_AA_SNMP_STARTING = 867,
    MSG_AA_SNMP_STOPPING = 868,
    MSG_AA_SSL_FAILURE = 888,
    MSG_AA_SSL_CERT = 889,
    MSG_AA_SSL_KEY = 890,
    MSG_AA_SSL_DISABLED = 891,
    MSG_AA_ARCP_LOGIN = 957,
    MSG_AA_ARCP_LOGIN_FAILED = 958,
    MSG_AA_ARCP_LOGOUT = 960,
    MSG_AA_ARCP_TERMINATE = 961,
    MSG_AA_ARCP_CREATE_SEARCH = 962,
    MSG_AA_ARCP_GET_RESULTS = 963,
    MSG_AA_ARCP_STOP_SEARCH = 964,
    MSG_AA_ARCP_GET_SESSION = 965,
    MSG_AA_ARCP_UNKNOWN = 966,
    MSG_AA_EXPIRING_OLDER_THAN = 1004,  // its argument is a date
    MSG_AA_FLAG_WORDS = 1009,  // twelve: True, False, On, Off, ... Up, Down
    MSG_AA_INITIALIZING = 1021,
    MSG_AA_FAILOVER = 1027,
    MSG_AA_FAILOVER_ADDRESS = 1028,
    MSG_AA_ARCP_FAILOVER = 1029,
    MSG_AA_ARCP_FAILOVER_ADDRESS = 1030,
    MSG_AA_PRIMARY_FAILED = 1031,
    MSG_AA_DIRECTORY_ADDRESS = 1032,
    MSG_AA_DATE_PICTURE = 1183,
    MSG_AA_TIME_FORMAT = 1185,
    MSG_AA_DATE_TIME_PATTERN = 1186,
    MSG_AA_FILE_LIMIT = 1188,  // four: no root, unable, too few, increased
    MSG_AA_LOGIN_LOCKED_OUT = 1280,  // 1300-1302: the console's change lines, as the messaging agent's
    MSG_AA_ARCHIVE_ACTION = 1303,
    MSG_AA_SSL_NO_CERTIFICATE = 1340,
    MSG_AA_SETTING_TOO_LONG = 1341,
    MSG_AA_ARCP_AUDIT_SEARCH = 1343,
    MSG_AA_ARCP_AUDIT_READ = 1344,
    MSG_AA_ARCP_NO_SSL = 1359,
};

extern const AgentMessageText kArchiveMessageTexts[];
extern const size_t kArchiveMessageTextCount;

// The table: QPAA_MESSAGE_COUNT texts ("" where this program has none) and a null.
const char* const* AppGetMessageTable();
// Starts the language module of the "qpaa" catalogue.
RESULT AppStartLanguage();
