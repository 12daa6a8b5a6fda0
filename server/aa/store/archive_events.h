// Events of the archive layer: what the archive module, its store and its index manager report to the
// agent (which turns them into numbered log lines). Reporting keeps no state; any thread.
#pragma once

#include <cstdint>

#include "server/base/types.h"

// Kinds of report.
inline constexpr uint32_t ARC_EVENT_ERROR = 1001;  // carries a result code
inline constexpr uint32_t ARC_EVENT_INFO = 1002;

// The module's own source number; the index manager reports under its own.
inline constexpr uint32_t ARC_SOURCE_MODULE = 1005;

// Event numbers used by the store and the module (the full list runs 1001-1040).
inline constexpr uint32_t ARC_EV_REPAIRING = 1007;       // text: the archive file
inline constexpr uint32_t ARC_EV_REPAIR_DONE = 1008;     // text: the archive file
inline constexpr uint32_t ARC_EV_REPAIR_FAILED = 1009;   // text and code
inline constexpr uint32_t ARC_EV_STORE_ERROR = 1029;     // code
// Beyond the list: an AM_KSUpdateInterval or AM_KSCompressInterval of 0 was replaced by its default.
inline constexpr uint32_t ARC_EV_INTERVAL_ZERO = 1041;  // text: the setting's name

// One report. `text` is valid for the call only.
struct ArcEventRecord {
    uint32_t source;
    uint32_t event;
    uint16_t level;  // 1 normal, 3 diagnostic
    const char* text;
    RESULT code;     // ARC_EVENT_ERROR only
};

using ArcEventCallback = void (*)(uint32_t kind, const ArcEventRecord* record);

// Passes one report to `callback`; nothing without a callback or for a kind other than the two above.
void ArcReportEvent(ArcEventCallback callback, uint32_t kind, uint32_t source, uint32_t event, uint16_t level,
                    const char* text, RESULT code);
