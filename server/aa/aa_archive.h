// The archive agent's glue to its archive module: the module's start from the settings list and its
// stop, the module's events written into the log as numbered messages, and the statistics counters that
// the archive worker and the archive search service move and the consoles read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/aa/store/archive_events.h"
#include "server/base/fields.h"
#include "server/base/types.h"

// The longest module-setting name or value taken (each pair's text lives in a 512-byte buffer).
inline constexpr size_t AA_MODULE_SETTING_MAX = 511;

using AaModulePairs = std::vector<std::pair<std::string, std::string>>;

// The module's name/value pairs from the settings list: a vqpModuleSettings text is split at its first
// colon, any other field gives its tag and its text. A name or value over 511 bytes is refused, not cut:
// 0xD201 and *refused names it (a cut store path would write elsewhere).
RESULT AppBuildModulePairs(FIELD* list, AaModulePairs* pairs, std::string* refused);
// Starts the archive module from the settings list, then its month indexes and its maintenance thread: 0
// or an archive protocol code (the module's code mapped). A refused setting is logged first.
RESULT AppStartArchiveModule();
// Frees the settings list and stops the maintenance thread, the month indexes and the module when it runs.
void AppStopArchiveModule();

// The archive module's event callback: the event's message under category "ARC"; unknown events log
// nothing. Any thread.
void AppArcCallback(uint32_t kind, const ArcEventRecord* record);

// Counter codes (others change nothing).
enum : uint16_t {
    AA_COUNT_LOGIN = 1,           // archive search service: a user logged in
    AA_COUNT_LOGOUT = 2,          // a user left (never below 0)
    AA_COUNT_REQUEST_OK = 3,
    AA_COUNT_REQUEST_FAILED = 4,
    AA_COUNT_ARCHIVED = 7,        // archive worker: a conversation was stored
    AA_COUNT_SEARCH = 8,          // a search was created
    AA_COUNT_ARCHIVE_FAILED = 9,  // archive worker: storing a conversation failed
};
// Counts one event, whole, from any thread.
void AppUpdateCounters(uint16_t code);
