// The agent's built-in message table (English texts by number; the language module looks each up in
// the "qpma" catalogue), its shell profile and the language module start. Reports, log lines and console
// output come from the shared shell (shell_messages.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/types.h"
#include "server/ma/agent_shell/shell_messages.h"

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
};

// The table: QPMA_MESSAGE_COUNT texts ("" where this program has none) and a null.
const char* const* AppGetMessageTable();
// Binds the catalogue, creates the language module with the locale's language and loads its names.
RESULT AppLoadLanguage();
