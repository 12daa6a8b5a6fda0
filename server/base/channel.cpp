// In-process channels: a bounded queue of messages under one semaphore, with receive nodes on
// which empty-handed receivers block until a sender hands them a message.
#include "server/base/channel.h"

#include <algorithm>
#include <cstring>

#include "server/base/dates.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"

namespace {

constexpr uint8_t kRingMarker[4] = {0xFF, 'Q', 'Z', 'V'};

// The channel's semaphore for the length of an operation. `holding` is whether this thread has it now
// (taken by the caller or by Take); at scope end it is released when `releaseAtEnd` says so.
class ChannelHold {
  public:
    ChannelHold(SVRIPC* channel, bool callerHolds, bool releaseAtEnd)
        : channel_(channel), holding_(callerHolds), releaseAtEnd_(releaseAtEnd)
    {
    }
    ~ChannelHold()
    {
        if (releaseAtEnd_) Release();
    }
    ChannelHold(const ChannelHold&) = delete;
    ChannelHold& operator=(const ChannelHold&) = delete;

    RESULT Take()
    {
        if (holding_) return QP_OK;
        RESULT rc = VhbMSemWait(&channel_->semaphore, VHB_WAIT_FOREVER);
        if (rc == QP_OK) holding_ = true;
        return rc;
    }
    void Release()
    {
        if (!holding_) return;
        holding_ = false;
        VhbMSemSignal(&channel_->semaphore);
    }

  private:
    SVRIPC* channel_;
    bool holding_;
    bool releaseAtEnd_;
};

// Copies n bytes into the ring at pos, going on at offset 0 past the end; returns the position after them.
// n never exceeds the capacity.
uint32_t RingPut(SVRIPC* ch, uint32_t pos, const void* src, uint32_t n)
{
    if (n == 0) return pos;
    const uint32_t first = std::min(n, ch->capacity - pos);
    std::memcpy(ch->buffer + pos, src, first);
    if (n > first) std::memcpy(ch->buffer, static_cast<const uint8_t*>(src) + first, n - first);
    uint64_t next = static_cast<uint64_t>(pos) + n;
    if (next >= ch->capacity) next -= ch->capacity;
    return static_cast<uint32_t>(next);
}

// Copies n bytes out of the ring from pos, joining them across the end; returns the position after them.
uint32_t RingGet(const SVRIPC* ch, uint32_t pos, void* dst, uint32_t n)
{
    if (n == 0) return pos;
    const uint32_t first = std::min(n, ch->capacity - pos);
    std::memcpy(dst, ch->buffer + pos, first);
    if (n > first) std::memcpy(static_cast<uint8_t*>(dst) + first, ch->buffer, n - first);
    uint64_t next = static_cast<uint64_t>(pos) + n;
    if (next >= ch->capacity) next -= ch->capacity;
    return static_cast<uint32_t>(next);
}

// Makes the node's buffer hold at least n bytes: a first buffer gets max(n, 256) bytes, a later one is
// resized to n. KTRMM_ERR_MEMORY on failure (the old buffer is kept).
RESULT GrowNodeBuffer(SVRIPC_NODE* node, uint32_t n)
{
    if (node->bufferCapacity >= n) return QP_OK;
    if (node->bufferHandle == nullptr) {
        const uint32_t size = std::max(n, SVRIPC_NODE_MIN_BUFFER);
        MM_VOID handle = nullptr;
        void* data = KtrmmAllocLocked(size, &handle);
        if (data == nullptr) return KTRMM_ERR_MEMORY;
        node->bufferHandle = handle;
        node->buffer = static_cast<uint8_t*>(data);
        node->bufferCapacity = size;
        return QP_OK;
    }
    KtrmmUnlock(node->bufferHandle);  // the test model resizes only unlocked blocks
    MM_VOID resized = KtrmmRealloc(node->bufferHandle, n);
    if (resized != nullptr) {
        node->bufferHandle = resized;
        node->bufferCapacity = n;
    }
    node->buffer = static_cast<uint8_t*>(KtrmmLock(node->bufferHandle));
    if (node->buffer == nullptr) node->bufferCapacity = 0;
    return resized != nullptr && node->buffer != nullptr ? QP_OK : KTRMM_ERR_MEMORY;
}

void SetNodeMessage(SVRIPC_NODE* node, uint32_t kind, uintptr_t data, uint32_t length, uintptr_t reply,
                    uintptr_t value)
{
    node->kind = kind;
    node->data = data;
    node->length = length;
    node->reply = reply;
    node->value = value;
}

// Gives the first waiting receiver the message and wakes it. Under the channel's semaphore.
RESULT HandOver(SVRIPC* ch, uint32_t kind, uintptr_t data, uint32_t length, uintptr_t reply, uintptr_t value)
{
    SVRIPC_NODE* node = ch->waiting;
    if (ch->mode == SVRIPC_MODE_SLOTS) {
        SetNodeMessage(node, kind, data, length, reply, value);
    } else {
        if (data == 0) length = 0;
        RESULT rc = GrowNodeBuffer(node, length);
        if (rc != QP_OK) return rc;
        if (length != 0) std::memcpy(node->buffer, reinterpret_cast<const void*>(data), length);
        SetNodeMessage(node, kind, data == 0 ? 0 : reinterpret_cast<uintptr_t>(node->buffer), length, 0, 0);
    }
    ch->waiting = node->next;
    node->next = nullptr;
    ch->waitingCount--;
    ch->handed++;
    // The node belongs to its receiver again once signalled: nothing touches it after this.
    return VhbMSemSignal(&node->semaphore);
}

// Stores the message in the buffer. Under the channel's semaphore.
RESULT Store(SVRIPC* ch, uint32_t kind, uintptr_t data, uint32_t length, uintptr_t reply, uintptr_t value)
{
    if (ch->mode == SVRIPC_MODE_SLOTS) {
        if (ch->queued >= ch->capacity) return SVRIPC_ERR_FULL;
        auto* slots = reinterpret_cast<SVRIPC_SLOT*>(ch->buffer);
        slots[ch->writePosition] = SVRIPC_SLOT{kind, data, length, reply, value};
        if (++ch->writePosition >= ch->capacity) ch->writePosition = 0;
    } else {
        if (data == 0) length = 0;
        if (static_cast<uint64_t>(ch->freeBytes) < static_cast<uint64_t>(length) + SVRIPC_RING_HEADER)
            return SVRIPC_ERR_FULL;
        uint8_t header[SVRIPC_RING_HEADER];
        std::memcpy(header, kRingMarker, 4);
        std::memcpy(header + 4, &length, 4);
        std::memcpy(header + 8, &kind, 4);
        uint32_t pos = RingPut(ch, ch->writePosition, header, SVRIPC_RING_HEADER);
        ch->writePosition = RingPut(ch, pos, reinterpret_cast<const void*>(data), length);
        ch->freeBytes -= length + SVRIPC_RING_HEADER;
    }
    ch->queued++;
    ch->stored++;
    return QP_OK;
}

// Takes the next queued message into the node. Under the channel's semaphore; queued is above 0.
RESULT Take(SVRIPC* ch, SVRIPC_NODE* node)
{
    if (ch->mode == SVRIPC_MODE_SLOTS) {
        const auto* slots = reinterpret_cast<const SVRIPC_SLOT*>(ch->buffer);
        const SVRIPC_SLOT& slot = slots[ch->readPosition];
        SetNodeMessage(node, slot.kind, slot.data, slot.length, slot.reply, slot.value);
        if (++ch->readPosition >= ch->capacity) ch->readPosition = 0;
    } else {
        uint8_t header[SVRIPC_RING_HEADER];
        const uint32_t dataPos = RingGet(ch, ch->readPosition, header, SVRIPC_RING_HEADER);
        uint32_t length = 0;
        uint32_t kind = 0;
        std::memcpy(&length, header + 4, 4);
        std::memcpy(&kind, header + 8, 4);
        const uint64_t used = static_cast<uint64_t>(ch->capacity) - ch->freeBytes;
        if (std::memcmp(header, kRingMarker, 4) != 0 ||
            static_cast<uint64_t>(length) + SVRIPC_RING_HEADER > used)
            return KTRMM_ERR_MEMORY;
        RESULT rc = GrowNodeBuffer(node, length);
        if (rc != QP_OK) return rc;  // the message stays queued
        ch->readPosition = RingGet(ch, dataPos, node->buffer, length);
        ch->freeBytes += length + SVRIPC_RING_HEADER;
        SetNodeMessage(node, kind, reinterpret_cast<uintptr_t>(node->buffer), length, 0, 0);
    }
    ch->queued--;
    ch->taken++;
    return QP_OK;
}

// Takes the node off the waiting list; false when it is not on it. Under the channel's semaphore.
bool Unlink(SVRIPC* ch, SVRIPC_NODE* node)
{
    for (SVRIPC_NODE** link = &ch->waiting; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            node->next = nullptr;
            ch->waitingCount--;
            return true;
        }
    }
    return false;
}

// Frees what a channel owns and the channel block itself (its semaphore must not be held by anyone).
void FreeChannel(SVRIPC* ch)
{
    if (ch->bufferHandle != nullptr) KtrmmFreeLocked(ch->bufferHandle);
    if (ch->semaphore != nullptr) VhbMSemDestroy(&ch->semaphore);
    KtrmmFreeLocked(ch->handle);
}

// The common receive: timeoutMs 0 = do not wait.
RESULT Receive(SVRIPC* ch, int held, uint32_t timeoutMs, SVRIPC_NODE* node)
{
    if (ch == nullptr || node == nullptr) return SVRIPC_ERR_NO_CHANNEL;
    const bool wait = timeoutMs != 0;
    ChannelHold hold(ch, held != 0, held == 0 || wait);
    RESULT rc = hold.Take();
    if (rc != QP_OK) return rc;

    if (ch->queued > 0) return Take(ch, node);

    if (!wait) {
        SetNodeMessage(node, SVRIPC_KIND_CHANNEL, SVRIPC_DATA_NOTHING, 0, 0, 0);
        return QP_OK;
    }

    node->next = ch->waiting;
    ch->waiting = node;
    ch->waitingCount++;
    ch->waits++;
    hold.Release();

    rc = VhbMSemWait(&node->semaphore, timeoutMs);
    if (rc == QP_OK) return QP_OK;  // a sender (or the channel's destruction) filled the node

    RESULT again = hold.Take();
    if (again != QP_OK) return again;
    if (Unlink(ch, node)) return rc;
    // A sender took the node off the list between the time-out and now: its signal is posted (senders
    // signal under the channel's semaphore), so this wait returns at once with the message in the node.
    return VhbMSemWait(&node->semaphore, VHB_WAIT_FOREVER);
}

}  // namespace

RESULT Svripc(SVRIPC** channel, uint16_t mode, uint32_t capacity)
{
    if (channel == nullptr) return SVRIPC_ERR_NO_CHANNEL;
    *channel = nullptr;
    if (mode != SVRIPC_MODE_SLOTS && mode != SVRIPC_MODE_RING) return SVRIPC_ERR_BAD_MODE;

    uint64_t bytes = capacity;
    if (mode == SVRIPC_MODE_SLOTS) bytes *= sizeof(SVRIPC_SLOT);
    if (bytes > 0xFFFFFFF0u) return KTRMM_ERR_MEMORY;

    MM_VOID handle = nullptr;
    auto* ch = static_cast<SVRIPC*>(KtrmmAllocLocked(sizeof(SVRIPC), &handle, true));
    if (ch == nullptr) return KTRMM_ERR_MEMORY;
    ch->handle = handle;
    ch->mode = mode;
    ch->capacity = capacity;
    if (mode == SVRIPC_MODE_RING) ch->freeBytes = capacity;

    if (bytes != 0) {
        void* buffer = KtrmmAllocLocked(static_cast<uint32_t>(bytes), &ch->bufferHandle, true);
        if (buffer == nullptr) {
            FreeChannel(ch);
            return KTRMM_ERR_MEMORY;
        }
        ch->buffer = static_cast<uint8_t*>(buffer);
    }
    RESULT rc = VhbMSemCreate(&ch->semaphore);
    if (rc != QP_OK) {
        FreeChannel(ch);
        return rc;
    }
    KtrdateGetGMT(&ch->created);
    *channel = ch;
    return QP_OK;
}

RESULT SvripcDestroy(SVRIPC** channel)
{
    if (channel == nullptr || *channel == nullptr) return QP_OK;
    SVRIPC* ch = *channel;
    *channel = nullptr;
    RESULT rc = VhbMSemWait(&ch->semaphore, VHB_WAIT_FOREVER);
    if (rc != QP_OK) return rc;

    if (ch->bufferHandle != nullptr) {
        KtrmmFreeLocked(ch->bufferHandle);
        ch->bufferHandle = nullptr;
        ch->buffer = nullptr;
    }
    SVRIPC_NODE* node = ch->waiting;
    ch->waiting = nullptr;
    ch->waitingCount = 0;
    while (node != nullptr) {
        SVRIPC_NODE* next = node->next;  // read before the signal hands the node back to its thread
        node->next = nullptr;
        SetNodeMessage(node, SVRIPC_KIND_CHANNEL, SVRIPC_DATA_CLOSED, 0, 0, 0);
        VhbMSemSignal(&node->semaphore);
        node = next;
    }
    VhbMSemSignal(&ch->semaphore);
    FreeChannel(ch);
    return QP_OK;
}

RESULT SvripcSend(SVRIPC* channel, int held, uint32_t kind, uintptr_t data, uint32_t length, uintptr_t reply,
                  uintptr_t value)
{
    if (channel == nullptr) return SVRIPC_ERR_NO_CHANNEL;
    ChannelHold hold(channel, held != 0, held == 0);
    RESULT rc = hold.Take();
    if (rc != QP_OK) return rc;
    if (channel->waiting != nullptr) return HandOver(channel, kind, data, length, reply, value);
    return Store(channel, kind, data, length, reply, value);
}

RESULT SvripcReceive(SVRIPC* channel, int held, int wait, SVRIPC_NODE* node)
{
    return Receive(channel, held, wait ? VHB_WAIT_FOREVER : 0, node);
}

RESULT SvripcReceiveTimed(SVRIPC* channel, int held, uint32_t timeoutMs, SVRIPC_NODE* node)
{
    return Receive(channel, held, timeoutMs, node);
}

RESULT SvripcNodeCreate(SVRIPC_NODE** node)
{
    if (node == nullptr) return KTRMM_ERR_MEMORY;
    *node = nullptr;
    MM_VOID handle = nullptr;
    auto* n = static_cast<SVRIPC_NODE*>(KtrmmAllocLocked(sizeof(SVRIPC_NODE), &handle, true));
    if (n == nullptr) return KTRMM_ERR_MEMORY;
    n->handle = handle;
    RESULT rc = VhbMSemCreateEx(&n->semaphore, 0);
    if (rc != QP_OK) {
        SvripcNodeDestroy(&n);
        return rc;
    }
    *node = n;
    return QP_OK;
}

RESULT SvripcNodeDestroy(SVRIPC_NODE** node)
{
    if (node == nullptr || *node == nullptr) return QP_OK;
    SVRIPC_NODE* n = *node;
    *node = nullptr;
    if (n->semaphore != nullptr) VhbMSemDestroy(&n->semaphore);
    if (n->bufferHandle != nullptr) KtrmmFreeLocked(n->bufferHandle);
    return KtrmmFreeLocked(n->handle);
}
