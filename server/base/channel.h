// In-process channels (Svripc): bounded queues of small messages between the threads of one process.
//
// A channel is one memory-manager block guarded by one semaphore (count 1). A receiver that finds it empty
// may block on its own receive node; the next sender then hands the message straight into that node and
// wakes it (the waiting list is a stack: the receiver that began waiting last is served first).
//
// A message is five words: kind (32-bit), data, length (32-bit), reply, value. Data, reply and value may
// carry pointers and are uintptr_t wide. Two storage modes:
//   1  fixed slots, one per message, holding the five words; the data is not copied: the pointer travels
//      and the receiver owns what it points to by the caller's convention. No allocation on send/receive.
//   2  a byte ring that copies `length` bytes from `data`; only kind, length and the bytes travel (reply
//      and value are received as 0). Each record is a 12-byte header (0xFF "QZV", length, kind) and the
//      bytes, both wrapping at the end of the ring. The receiver gets the bytes in its node's own buffer.
//
// Kind 1 is reserved for the channel's own answers: data 1 = the channel was closed (or, by the callers'
// convention, stop), data 2 = nothing there. All other kinds are the callers'.
//
// Threads: every operation may be called from any thread; each receiving thread owns one node, and a node
// is never on two waiting lists. A caller may also hold the channel's semaphore itself
// (VhbMSemWait(&channel->semaphore, ...)) and make several sends or non-waiting receives with held = 1
// in between, reading `waitingCount` or `queued` under the same hold.
#pragma once

#include <cstdint>

#include "server/base/semaphore.h"
#include "server/base/types.h"

inline constexpr uint16_t SVRIPC_MODE_SLOTS = 1;  // fixed slots, five words each
inline constexpr uint16_t SVRIPC_MODE_RING = 2;   // byte ring that copies the data

inline constexpr uint32_t SVRIPC_KIND_CHANNEL = 1;   // kind of the channel's own answers
inline constexpr uintptr_t SVRIPC_DATA_CLOSED = 1;   // with kind 1: closed (or stop)
inline constexpr uintptr_t SVRIPC_DATA_NOTHING = 2;  // with kind 1: nothing there (receive without wait)

// Size of a ring record's header in mode 2.
inline constexpr uint32_t SVRIPC_RING_HEADER = 12;
// The smallest buffer a receive node gets in mode 2.
inline constexpr uint32_t SVRIPC_NODE_MIN_BUFFER = 256;

// One message as mode 1 stores it (kind, data, length, reply, value in that order). 20 bytes on a 32-bit
// build; on a 64-bit build the pointer-wide words make it 40.
struct SVRIPC_SLOT {
    uint32_t kind;
    uintptr_t data;
    uint32_t length;
    uintptr_t reply;
    uintptr_t value;
};

// A receive node: one per receiving thread, reused for every receive. After a successful receive the
// message fields hold what was received; in mode 2 `data` points at the node's buffer, valid until the
// next receive on this node.
struct SVRIPC_NODE {
    MM_VOID handle;      // the node's own block
    VHB_MSEM semaphore;  // born taken: a wait on it blocks until a sender signals it
    SVRIPC_NODE* next;   // next node on the channel's waiting list
    uint32_t kind;
    uintptr_t data;
    uint32_t length;
    uintptr_t reply;
    uintptr_t value;
    MM_VOID bufferHandle;  // mode 2: the node's copy of the received bytes (kept locked)
    uint8_t* buffer;
    uint32_t bufferCapacity;
};

// The channel. Its address is the handle that the callers hold. Every field after `semaphore` is guarded
// by it; the fields are shown for callers that read counts under their own hold and for statistics.
struct SVRIPC {
    MM_VOID handle;        // the channel's own block (kept locked)
    VHB_MSEM semaphore;    // count 1
    MM_VOID bufferHandle;  // slot array (mode 1) or byte ring (mode 2); null for capacity 0 in mode 1
    uint8_t* buffer;
    uint32_t capacity;       // mode 1: slots; mode 2: bytes of the ring
    uint32_t queued;         // messages waiting in the buffer
    uint32_t readPosition;   // slot index or byte offset of the next message to take
    uint32_t writePosition;  // slot index or byte offset where the next message goes
    uint32_t freeBytes;      // mode 2 only: bytes still free in the ring
    SVRIPC_NODE* waiting;    // first node of the receivers that wait (newest first)
    uint32_t waitingCount;   // nodes on the waiting list
    uint32_t created;        // KtrdateGetGMT time stamp of the creation
    uint32_t waits;          // statistics: receives that had to wait
    uint32_t taken;          // statistics: messages taken from the buffer
    uint32_t handed;         // statistics: messages handed straight to a waiting receiver
    uint32_t stored;         // statistics: messages stored in the buffer
    uint16_t mode;           // 1 slots, 2 byte ring
};

// Creates a channel into *channel: mode 1 with `capacity` slots (0 makes a channel that only hands
// messages to waiting receivers), mode 2 with a ring of `capacity` bytes. The caller destroys it with
// SvripcDestroy. Returns 0; 0x8F02 for a null reference; 0x8F03 for an unknown mode; KTRMM_ERR_MEMORY when memory
// cannot be had; the semaphore layer's code when the semaphore cannot be created. On failure nothing is
// left behind and *channel is null.
RESULT Svripc(SVRIPC** channel, uint16_t mode, uint32_t capacity);

// Clears *channel, takes the channel's semaphore (without limit), wakes every waiting receiver with kind 1,
// data 1, then frees the buffer, the semaphore and the channel. A null reference or channel is success; a
// failure to take the semaphore is returned and nothing more is done. No other thread may be inside a send
// or receive on the channel (receivers blocked without time limit are the exception: they are woken), and
// none may call it afterwards.
RESULT SvripcDestroy(SVRIPC** channel);

// Sends one message. held = 1 tells that the caller already holds the channel's semaphore (it is then
// neither taken nor released). In mode 2 `length` bytes are copied from `data` (a null `data` sends no
// bytes: length 0); reply and value are not carried. Returns 0; 0x8F02 for a null channel; 0x8F01 when
// the buffer is full (nothing queued is lost; the refused message is the sender's to deal with); KTRMM_ERR_MEMORY
// when a waiting receiver's buffer cannot grow (that receiver keeps waiting); the semaphore's code when it
// cannot be taken.
RESULT SvripcSend(SVRIPC* channel, int held, uint32_t kind, uintptr_t data, uint32_t length, uintptr_t reply,
                  uintptr_t value);

// Takes the next message into `node`. wait = 1 blocks until a message arrives (or the channel is
// destroyed: kind 1, data 1); wait = 0 returns at once, with kind 1 and data 2 when there is none. With
// held = 1 the caller holds the channel's semaphore; when wait = 1 the semaphore is released on return
// even then. Returns 0; 0x8F02 for a null channel or node; KTRMM_ERR_MEMORY for a damaged ring record or when the
// node's buffer cannot grow (the message stays queued); the semaphore layer's code when a wait fails.
RESULT SvripcReceive(SVRIPC* channel, int held, int wait, SVRIPC_NODE* node);

// As SvripcReceive with wait = 1, but waits at most `timeoutMs` milliseconds for a sender
// (VHB_WAIT_FOREVER: without limit; 0: as wait = 0). On time-out the node leaves the waiting list and
// 0x8605 is returned (unless a sender handed it a message meanwhile: then 0 and the message). A channel
// must not be destroyed while a receive with a time limit may be running on it.
RESULT SvripcReceiveTimed(SVRIPC* channel, int held, uint32_t timeoutMs, SVRIPC_NODE* node);

// Creates a zero-filled receive node into *node with its semaphore born taken. The caller destroys it
// with SvripcNodeDestroy once it is on no waiting list. Returns 0; KTRMM_ERR_MEMORY for a null reference or when
// memory cannot be had; the semaphore layer's code. On failure *node is null.
RESULT SvripcNodeCreate(SVRIPC_NODE** node);

// Destroys the node's semaphore, frees its buffer and the node, and clears *node. A null reference or node
// is success.
RESULT SvripcNodeDestroy(SVRIPC_NODE** node);
