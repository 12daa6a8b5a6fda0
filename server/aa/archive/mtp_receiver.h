// The MTP receiver: the archive agent's side of the message transfer protocol. A master thread "MTP
// Master Receiver" listens on the MTP port and starts one receiver thread "ipR-<slot>" per accepted
// connection, at most `limit` at a time (a further peer waits in the listen queue). Each receiver answers
// the protocol's packets, writes an incoming file into the work folder under a temporary name beginning
// with "x", syncs it, moves it to its queue name "%08lx.%02x%c" (time, slot, turn character; never
// replacing a file), syncs the folder (one sync for the names every receiver made meanwhile: a group
// commit), and only then answers "stored" and calls the callback. A packet sender (0x0507) may send its
// next files before the earlier ones are answered (a window): the files that are waiting in the socket
// when one is complete are received too, and the burst is synced together, the folder once, and each file
// confirmed in order; a burst that fails before it is committed confirms none (the sender still has them).
//
// Peers are checked: with TLS configured (an SSL kernel) a peer must ask for TLS in its hello and present
// a certificate the kernel verifies (MTPReceiverRequirePeerCertificates); nothing is taken in clear text.
// Without TLS only loopback peers and the listed addresses are served. Refusals are logged.
//
// A peer identifies itself with its hello (and, with TLS, the handshake that follows it). One that has not
// within the data time-out of its arrival is closed; and while every slot is taken, a new peer takes the
// place of the oldest connection that has not identified itself yet. So silent connections cannot keep
// the messaging agents out; an identified peer may stay connected and idle as long as it likes.
//
// MTPReceiverCreate and MTPReceiverDestroy are called by the agent's start-up and shutdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/aa/archive/folder_sync_group.h"
#include "server/base/types.h"
#include "server/net/socket/socket.h"

inline constexpr const char* MTP_MASTER_THREAD_NAME = "MTP Master Receiver";
inline constexpr uint32_t MTP_RECEIVER_STACK = 36864;
inline constexpr uint32_t MTP_DEFAULT_MAX_FILE = 16 * 1024 * 1024;

// Results.
inline constexpr RESULT MTP_ERR_TRANSFER = 0x9800;    // the transfer failed (or a file under 51 bytes)
inline constexpr RESULT MTP_ERR_WRITE = 0x9803;       // a piece could not be written (answered 7)
inline constexpr RESULT MTP_ERR_REFUSED_FILE = 0x9806;  // refused before writing (too large, disk full; answered 7)
inline constexpr RESULT MTP_ERR_STOPPING = 0x9808;
inline constexpr RESULT MTP_ERR_PORT_IN_USE = 0x9809;
inline constexpr RESULT MTP_ERR_ARGUMENT = 0x980B;

// Called on the receiver's thread for each file stored under its queue name.
using MTPReceiveCallback = void (*)(const char* path, uint32_t length, uintptr_t user);

// What the receiver needs beyond the protocol's settings.
struct MTPReceiverContext {
    uintptr_t user = 0;                   // handed to the callback
    std::vector<std::string> allowedPeers;  // dotted addresses served without TLS (loopback always is)
    uint32_t maxFileSize = MTP_DEFAULT_MAX_FILE;  // larger announcements are answered 7
    MM_VOID log = nullptr;                // event log and language module; lines need both
    MM_VOID language = nullptr;
};

struct MTPReceiverSlot {
    MM_VOID thread = nullptr;
    char peerName[256] = {};
    char peerAddress[16] = {};
    std::atomic<bool> active{false};
    uint32_t startTime = 0;
    uint32_t nameSecond = 0;  // the second of the last queue name and the turn within it
    uint32_t nameTurn = 0;
    // The peer has sent its hello (and completed TLS where it is required).
    std::atomic<bool> identified{false};
    // The connection's descriptor while its receiver may use it (-1 once it closes it), its arrival number
    // (older ones are lower), and whether the master has ended it to make room; under `lock`, so the master
    // never shuts down a descriptor number that a newer connection has taken.
    std::mutex lock;
    intptr_t descriptor = -1;
    uint64_t arrival = 0;
    bool ending = false;
};

struct MTPReceiver {
    std::string address;
    uint16_t port = 0;
    int32_t acceptWait = 20;
    int32_t dataTimeout = 20;
    uint32_t limit = 40;
    MTPReceiveCallback callback = nullptr;
    std::string workFolder;
    std::string agentName;
    MM_VOID sslKernel = nullptr;  // the caller's; TLS required when set
    MTPReceiverContext context;
    std::atomic<bool> stop{false};
    MM_VOID master = nullptr;
    std::atomic<int> started{0};
    RESULT startResult = 0;
    std::unique_ptr<MTPReceiverSlot[]> slots;
    std::mutex activeLock;
    uint32_t active = 0;  // guarded by activeLock
    std::atomic<uint64_t> filesReceived{0}, peersRefused{0};
    // The work folder's names are synced once for the files that the receivers moved meanwhile.
    std::unique_ptr<FolderSyncGroup> folderSync;
    uint64_t arrivals = 0;  // the master's count of accepted connections
};

// Creates the receiver and starts its master thread; returns the master's start result (0x9809 when the
// port is taken, the socket layer's bind errors). Port 0, no callback or no work folder give 0x980B. Zero
// accept wait, data time-out or limit take 20, 20 and 40. On failure *receiver is null.
RESULT MTPReceiverCreate(MTPReceiver** receiver, const char* address, uint16_t port, int32_t acceptWait,
                         int32_t dataTimeout, uint32_t limit, MTPReceiveCallback callback, const char* workFolder,
                         const char* agentName, uint32_t stackSize, const char* threadName, MM_VOID sslKernel,
                         const MTPReceiverContext& context = {});
// Stops the master and every receiver (an open transfer ends, its temporary file deleted), waits for them
// and frees the receiver; *receiver becomes null.
void MTPReceiverDestroy(MTPReceiver** receiver);
// Makes the SSL kernel's accepting side demand a client certificate that chains to the PEM file's
// certificates. 0, 0x891B for a null path, 0x891C when the file cannot be read.
RESULT MTPReceiverRequirePeerCertificates(MM_VOID sslKernel, const char* trustedPem);
// The queue name of the turn-th file a slot receives within one second: "%08lx.%02x%c" with the
// characters of "01234567890abcdefghijklmnopqrstu" for turns 0-31, then two such characters (still
// within the queue's 15 characters) so a busy slot never waits for the next second.
std::string ArchiveQueueFileName(uint32_t seconds, uint32_t slot, uint32_t turn);
