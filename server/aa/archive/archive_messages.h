// Numbers of the archive agent's messages that the MTP receiver and the archive worker log (category
// "MTP" or "ARC"); the texts are in the agent's message table.
#pragma once

#include <cstdint>

enum : uint16_t {
    MSG_ARC_QUEUE_INIT_FAILURE = 869,   // "Archive queue initialization failure %r1"
    MSG_ARC_QUEUE_PATH_ERROR = 870,     // "Error accessing archive queue path - %s1"
    MSG_ARC_QUEUE_INIT = 871,           // "Archive queue initialization..."
    MSG_ARC_PROBLEM_MOVED = 872,        // "Moved problem file %p1 to %p2"
    MSG_ARC_PROBLEM_MOVE_FAILED = 873,  // "Error moving problem file %p1 to %p2 %r3"
    MSG_ARC_PROBLEM_PATH_ERROR = 874,   // "Error accessing archive queue problem path %r1"
    MSG_ARC_WORKER_INIT_FAILURE = 875,  // "Archive worker thread initialization failure %r1"
    MSG_MTP_INIT_FAILURE = 876,         // "Message Transfer Protocol initialization failure %r1"
    MSG_MTP_DISABLED = 877,
    MSG_MTP_INIT = 878,
    MSG_MTP_SHUTDOWN = 879,
    MSG_ARC_WAITING = 882,              // "Waiting for %s1 to terminate..."
    MSG_ARC_OPEN_ERROR = 883,           // "Error opening file %s1 %r2"
    MSG_ARC_READ_ERROR = 884,           // "Error reading file %s1 %r2"
    MSG_ARC_SESSION_ERROR = 885,        // "Error archiving session %r1"
    MSG_MTP_RECEIVED = 886,             // "Received file %s1 (%d2 Bytes)"
    MSG_ARC_SESSION_STORED = 887,       // "Archived session %s1 (%d2 Bytes)"
    // The agent's own additions.
    MSG_MTP_PEER_REFUSED = 1350,        // "MTP connection from %s1 refused: %s2"
    MSG_ARC_NOT_A_RECORD = 1351,        // queue file that does not decipher to a record
    MSG_ARC_DISK_FULL = 1352,           // "The disk is full: %s1 stays until there is room"
    MSG_MTP_FILE_TOO_LARGE = 1353,      // "MTP file of %u1 bytes from %s2 refused: the limit is %u3 bytes"
    MSG_MTP_DISK_FULL = 1354,           // "MTP file from %s1 refused: the disk is full ..."
    MSG_MTP_NO_TRUST = 1355,            // MTP SSL on without certificates to check senders against
    MSG_MTP_AGENTS_UNREAD = 1356,       // the messaging agents' addresses not read from the directory %r1
    MSG_MTP_PEER_UNRESOLVED = 1357,     // "MTP peer address %s1 cannot be resolved ..."
    MSG_MTP_CLEAR_PEERS = 1358,         // the addresses served without MTP SSL, beside loopback
    MSG_ARC_DUPLICATE = 1360,           // a queue file whose conversation is stored already
};
