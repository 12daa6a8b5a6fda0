// The agent's built-in message table (English texts by number; the language module looks each up in
// the "qpma" catalogue), the result-code text table, the language module start, start-up reports, log
// lines with result-code texts and the console output.
#pragma once

#include <cstddef>
#include <cstdint>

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
    MSG_SSL_NO_CERTIFICATE = 883,
    MSG_STARTED = 994,
    MSG_TIME_FORMAT = 1159,
};

// The table: QPMA_MESSAGE_COUNT texts ("" where this program has none) and a null.
const char* const* AppGetMessageTable();
// 0 and the text of a result code, or 0x9304 and an empty buffer.
RESULT AppGetErrorText(RESULT code, char* buffer, size_t size);
// Binds the catalogue, creates the language module with the locale's language and loads its names.
RESULT AppLoadLanguage();
// A start-up report (kind 1 error, 2 warning): into the error file when running as a daemon, else on
// standard output, each line as "QPMA: " + line. A result code with a text adds "Cause"; `detail` is
// appended when the code is 0x8209.
void AppReportError(int kind, const char* text, RESULT code, const char* detail);
// A log line of message `number` with the code as its one argument and, for a code, its text.
void AppLogMessage(uint16_t level, const char* category, uint16_t number, RESULT code);
// A formatted message into `out`; "" when the language module is missing.
void AppFormat(char* out, size_t size, unsigned number, ...);
// Writes a formatted message to the event log (nothing before the log exists).
void AppLogFormat(uint16_t level, const char* category, unsigned number, ...);
// The event log's display callback: the line on standard output unless running as a daemon.
void AppLogShowText(const char* text);
// "\r\nQPMA: <message>" on standard output while the language module exists.
void AppConsoleMessage(uint16_t number);
