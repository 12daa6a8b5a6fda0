// The transfer sender of the messaging agent: a thread "QPMA-MTP-Sender_N" per connection (one by
// default, "QPMA-MTP-Sender_0") takes entries from the archive queue, keeps its connection to the archive
// agent open while there is work, sends each file and deletes it only after the receiver confirmed it as
// stored. A connection keeps a window of files on its way ahead of their confirmations (one at a time to
// a receiver older than 0x0507), and with several connections the files also go side by side, so the
// receiver's syncs of a burst are shared. A failed transfer keeps its files (every one not confirmed) and
// sends them again on a new connection; a failed connect waits (60 rounds) before the next attempt; an idle
// connection is closed after 300 rounds without work. Files left by an earlier run are sent first.
//
// The agent's start-up calls MTPQueueStart and MTPSenderStart, its shutdown MTPSenderShutdown (early),
// MTPSenderStop, and then destroys the queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/agent/archive_queue/archive_queue.h"
#include "server/agent/mtp/mtp_connection.h"
#include "server/agent/mtp/mtp_link.h"
#include "server/base/types.h"

struct MtpSenderSettings {
    bool enabled = true;                // false with /nomtp
    MtpConnectSettings connect;         // archive agent address, MTP port, time-outs (60 s each)
    bool tls = false;                   // the agent runs with SSL: ask the receiver for TLS
    std::string trustedCertificates;    // PEM file of the certificates trusted for the archive agent
    std::string certificateFile;        // the agent's own certificate (and key), shown to the receiver
    std::string keyFile;                // empty: the key is in the certificate file
    std::string keyCredentials;         // the key's pass phrase enciphered with key 0; empty when none
    uint32_t reconnectRounds = 60;      // rounds to wait after a failed connect
    uint32_t idleRounds = 300;          // rounds without work before the connection is closed
    uint32_t roundMilliseconds = 1000;  // length of one round
    uint32_t connections = 1;           // side by side, 1 to MTP_SENDER_CONNECTIONS_MAX
    // Files a connection sends ahead of their confirmations (a packet receiver, 0x0507, commits what
    // arrives together as one burst), 1 to MTP_SENDER_WINDOW_MAX. 16 keeps a burst's syncs shared
    // while a lost connection sends little again.
    uint32_t window = 16;
};

// The most files a connection has on their way: all of them are sent again after a lost connection.
inline constexpr uint32_t MTP_SENDER_WINDOW_MAX = 64;

// The most connections one sender opens: the archive agent's receivers (40) are shared by every
// messaging agent.
inline constexpr uint32_t MTP_SENDER_CONNECTIONS_MAX = 8;

struct MtpSenderRecord {
    MtpSenderSettings settings;
    ZdpQueue* queue = nullptr;          // the archive queue (owned by the caller)
    MM_VOID log = nullptr;              // event log, may be null
    MM_VOID language = nullptr;         // language module of the log's lines; none: nothing is logged
    std::vector<std::unique_ptr<Mtp>> links;  // one per connection, each used by its own thread
    std::vector<MM_VOID> threads;
    // Names of the files the threads are sending, guarded by inFlightLock.
    std::mutex inFlightLock;
    std::set<std::string> inFlight;
    std::atomic<uint64_t> filesSent{0};
    std::atomic<uint64_t> transferFailures{0};
    std::atomic<uint64_t> connectFailures{0};
    std::atomic<uint64_t> filesSetAside{0};
};

inline constexpr const char* MTP_SENDER_THREAD_NAME = "QPMA-MTP-Sender_0";

// Creates the queue folder (with its parents) and gives it to the agent's user alone (0700), then the
// archive queue over it (ring of 500 entries, a waiting reader per possible sender connection). Logs 870; on failure 868 (and 869 with
// the path) and returns the error. Lines need both `log` and `language`.
RESULT MTPQueueStart(const std::string& folder, MM_VOID log, ZdpQueue** queue, MM_VOID language = nullptr);
// Starts the sender's threads when enabled and a port is set; otherwise logs that transfer is disabled and
// returns 0. A link that cannot be made is logged and returned (then no thread runs).
RESULT MTPSenderStart(MtpSenderRecord* record);
// Sets the abort flag so that a connect or wait in progress gives up.
void MTPSenderShutdown(MtpSenderRecord* record);
// Wakes and stops the sender thread, waits for it, and closes the link. The queue stays (its owner
// destroys it afterwards).
void MTPSenderStop(MtpSenderRecord* record);
