// The agent's built-in message table (English texts by number; the language module looks each up in
// the "qpma" catalogue), its shell profile and the language module start. Reports, log lines and console
// output come from the shared shell (shell_messages.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/agent/shell/shell_messages.h"
#include "server/base/types.h"

inline constexpr uint16_t QPMA_MESSAGE_COUNT = 1340;  // numbers 0-1339; the table has one more, null

// Message numbers used by name.
enum : uint16_t {
    MSG_LONG_NAME = 644,
    MSG_ABORTING = 660,
    MSG_CTRL_C = 661,
    MSG_UNLOAD = 662,
    MSG_UNLOADING = 663,
    MSG_CLEANING_UP = 664,
    MSG_BLANK_LINE = 1006,
    MSG_CAUSE = 837,
    MSG_CAUSE_NEWLINE = 836,
    MSG_SERVICE_DISABLED = 843,
    MSG_INIT_FAILURE = 844,
    MSG_CONFIG_FAILURE = 846,
    MSG_LOG_FAILURE = 856,
    MSG_LOG_WARNING = 857,
    MSG_LOG_PATH_MISSING = 858,
    MSG_CS_FAILURE = 860,
    MSG_CS_PORT_IN_USE = 861,
    MSG_CS_INIT = 862,
    MSG_SSL_FAILURE = 878,
    MSG_SSL_CERT = 879,
    MSG_SSL_KEY = 880,
    MSG_SSL_DISABLED = 881,
    MSG_TCP_START = 882,
    MSG_SSL_NO_CERTIFICATE = 1200,  // 883 is the TCP agent framework's
    MSG_STARTED = 994,
    MSG_TIME_FORMAT = 1159,
    MSG_LOGIN_THREADS_FULL = 1260,
    MSG_LOGIN_THREADS_FREE = 1261,
    MSG_LOGIN_THREADS_LATE = 1263,
    MSG_LOGIN_NAME_HELD = 1264,
    MSG_LOGIN_LOCKED_OUT = 1280,
    MSG_LOG_LEVEL_CHANGED = 796,
    MSG_LOG_DISK_LOGGING = 800,
    MSG_LOG_MAX_AGE_CHANGED = 802,
    MSG_LOG_MAX_SIZE_CHANGED = 803,
    MSG_WEB_CONSOLE_FAILED = 863,
    MSG_WEB_CONSOLE_STARTING = 864,
    MSG_SNMP_FAILED = 865,
    MSG_SNMP_STARTING = 866,
    MSG_SNMP_STOPPING = 867,
    MSG_LEVEL_NONE = 787,  // then Normal, Verbose, Diagnostic
    MSG_LEVEL_UNKNOWN = 791,
    // The configuration dump's lines, at start-up.
    MSG_CFG_LOG_PATH = 793,
    MSG_CFG_LOG_TO_DISK = 794,
    MSG_CFG_LOG_LEVEL = 795,
    MSG_CFG_LOG_MAX_AGE = 797,
    MSG_CFG_LOG_MAX_SIZE = 798,
    MSG_CFG_ADDRESS = 809,
    MSG_CFG_BIND_ADDRESS = 810,
    MSG_CFG_PORT = 811,
    MSG_CFG_MAX_CONNECTIONS = 812,
    MSG_CFG_THREADS = 813,
    MSG_CFG_SSL = 814,
    MSG_CFG_CERT_PATH = 815,
    MSG_CFG_CERT_FILE = 816,
    MSG_CFG_KEY_FILE = 817,
    MSG_CFG_WORK_PATH = 822,
    MSG_CFG_SOFTWARE_PATH = 824,
    MSG_CFG_QUEUE_PATH = 825,
    MSG_CFG_MTP = 826,
    MSG_CFG_MTP_PORT = 827,
    MSG_CFG_MTP_ADDRESS = 828,
    MSG_CFG_CLIENT_DOWNLOAD = 829,
    MSG_CFG_DOWNLOAD_REDIRECTED = 830,
    MSG_CFG_WEB_CONSOLE = 831,
    MSG_CFG_WEB_PORT = 832,
    MSG_CFG_WEB_SSL = 833,
    MSG_NO_SCOPE = 840,  // warnings at start-up
    MSG_NO_POLICY = 841,
    // The client/server service's requests.
    MSG_CS_LOGIN = 947,
    MSG_CS_LOGIN_FAILED = 948,
    MSG_CS_DISCONNECTED = 949,
    MSG_CS_TERMINATE = 950,
    MSG_CS_LOGOUT = 952,
    MSG_CS_GET_ATTRIBUTES = 953,
    MSG_CS_UPDATE_ATTRIBUTES = 954,
    MSG_CS_GET_STATUS = 955,
    MSG_CS_SET_STATUS = 956,
    MSG_CS_CREATE_CONTACT = 957,
    MSG_CS_CREATE_FOLDER = 958,
    MSG_CS_DELETE_CONTACT = 959,
    MSG_CS_CREATE_CONFERENCE = 960,
    MSG_CS_SEND_TYPING = 961,
    MSG_CS_JOIN_CONFERENCE = 962,
    MSG_CS_REJECT_CONFERENCE = 963,
    MSG_CS_LEAVE_CONFERENCE = 964,
    MSG_CS_SEND_INVITE = 965,
    MSG_CS_SEND_FILE = 967,
    MSG_CS_GET_SEARCH_RESULTS = 969,
    MSG_CS_GET_DETAILS = 970,
    MSG_CS_CREATE_BLOCK = 971,
    MSG_CS_UPDATE_SEQUENCE = 972,
    MSG_CS_SUBSCRIBE = 973,
    MSG_CS_UPDATE_ITEM = 974,
    MSG_CS_MOVE_CONTACT = 975,
    MSG_CS_UPDATE_PARAMS = 976,
    MSG_CS_UPDATE_BLOCKING = 977,
    MSG_CS_UNSUBSCRIBE = 978,
    MSG_CS_DOWNLOAD_INVALID = 979,
    MSG_CS_GET_ADDRESS = 980,
    MSG_CS_UNKNOWN_REQUEST = 981,
    // The default directory connection.
    MSG_FAILOVER = 1000,
    MSG_FAILOVER_ADDRESS = 1001,
    MSG_CS_FAILOVER = 1002,
    MSG_CS_FAILOVER_ADDRESS = 1003,
    MSG_DIRECTORY_ADDRESS = 1005,
};

// The table: QPMA_MESSAGE_COUNT texts ("" where this program has none) and a null.
const char* const* AppGetMessageTable();
// Binds the catalogue, creates the language module with the locale's language and loads its names.
RESULT AppStartLanguage();
