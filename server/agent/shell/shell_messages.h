// Start-up reports, log lines and console output of an agent, worded from its message table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/types.h"

// Starts the agent's language module in its profile's slot: binds the catalogue `domain`, takes the
// locale's two-letter language (else "en") into `code` and its number, creates the module over the
// profile's table, sets the flag words from the twelve messages starting at `firstFlagWord` and loads the
// calendar names. A failure is reported (naming "<domain>.msg") and its code returned.
RESULT ShellStartLanguage(const char* domain, uint16_t firstFlagWord, char (&code)[3], uint32_t* number);
// 0 and the text of a result code, or 0x9304 and an empty buffer.
RESULT AppGetErrorText(RESULT code, char* buffer, size_t size);
// A start-up report (kind 1 error, 2 warning): into the error file when running as a daemon, else on
// standard output, each line as "<prefix>: " + line. A result code with a text adds "Cause"; `detail` is
// appended when the code is 0x8209.
void AppReportError(int kind, const char* text, RESULT code, const char* detail);
// A log line of message `number` with the code as its one argument and, for a code, its text.
void AppLogMessage(uint16_t level, const char* category, uint16_t number, RESULT code);
// A protocol request's log line under `category`: message `number` with the code and the user text; level 3
// on success, else 1 with the code's text appended after " - ".
void AppLogRequest(const char* category, uint16_t number, RESULT result, const char* user);
// A formatted message into `out`; "" when the language module is missing.
void AppFormat(char* out, size_t size, unsigned number, ...);
// Writes a formatted message to the event log (nothing before the log exists).
void AppLogFormat(uint16_t level, const char* category, unsigned number, ...);
// The event log's display callback: the line on standard output unless running as a daemon.
void AppLogShowText(const char* text);
// "\r\n<prefix>: <message>" on standard output while the language module exists.
void AppConsoleMessage(uint16_t number);
// A failed check at start-up: message `number` logged and reported as an error; returns 1.
RESULT ShellReportCheckFailure(uint16_t number);
