// Message numbers of the archive road (queue, hand-off, held records, transfer sender), by name. The texts
// are in the agent's message table (agent_message_texts.cpp).
#pragma once

#include <cstdint>

enum : uint16_t {
    MSG_QUEUE_INIT_FAILURE = 868,    // %r1
    MSG_QUEUE_PATH_ERROR = 869,      // %s1 the path
    MSG_QUEUE_INIT = 870,
    MSG_MTP_INIT_FAILURE = 871,      // %r1
    MSG_MTP_DISABLED = 872,
    MSG_MTP_INIT = 873,
    MSG_MTP_SHUTDOWN = 874,
    MSG_MTP_WAITING = 877,           // %s1 the thread's name
    MSG_DATE_TIME_PATTERN = 1160,
    MSG_HELD_WRITE_FAILED = 1220,    // %r1 code, %D2 held
    MSG_HELD_DISK_FULL = 1221,       // %r1 code, %D2 held
    MSG_HELD_WRITTEN = 1222,         // %D1 written, %D2 still held
    MSG_PIECES_LEFT_OUT = 1223,      // %D1 pieces
    MSG_SHUTDOWN_WAITING = 1224,     // %D1 held, %D2 seconds
    MSG_SHUTDOWN_FALLBACK = 1225,    // %D1 written, %s2 folder
    MSG_SHUTDOWN_REFUSED = 1226,     // %D1 held, %r2 code
    MSG_REQUEUED = 1227,             // %D1 moved, %s2 folder
    MSG_REQUEUE_FAILED = 1228,       // %D1 left, %s2 folder, %r3 code
    MSG_QUEUE_GROWING = 1229,        // %D1 files, %D2 threshold
    MSG_MTP_SET_ASIDE = 1230,        // %s1 name, %s2 folder
    MSG_MTP_SET_ASIDE_FAILED = 1231, // %s1 name, %r2 code
    MSG_MTP_TRANSFER_FAILED = 1232,  // %s1 name, %r2 code, %t3 the file's time
    MSG_MTP_NO_TRUST = 1233,
    MSG_HELD_LOST = 1234,            // %D1 held
};
