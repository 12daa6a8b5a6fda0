// The event log's ring: a byte ring of records (8-byte header and data) between the threads that log and
// the writer thread. Every operation only tries the ring's semaphore, so a logging thread never waits on
// a lock here; callers retry.
#include <algorithm>
#include <cstring>

#include "server/base/event_log.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/semaphore.h"

namespace {

constexpr char kRingMarker[4] = {'L', 'O', 'G', '\0'};
constexpr uint8_t kRecordMarker[4] = {0xFF, 'Q', 'Z', 'V'};
constexpr uint32_t kHeaderSize = 8;
// The smallest ring holds one longest line.
constexpr uint32_t kMinimumSize = kHeaderSize + 256;

struct LogRing {
    MM_VOID owner;
    char marker[4];
    VHB_MSEM semaphore;
    MM_VOID bufferHandle;
    uint8_t* buffer;
    uint32_t size;
    uint32_t readPos;
    uint32_t writePos;
    uint32_t freeBytes;
    uint32_t queuedBytes;

    // Copies in and out of the ring, wrapping at its end.
    void Put(uint32_t& pos, const void* data, uint32_t n)
    {
        if (n == 0) return;
        const auto* bytes = static_cast<const uint8_t*>(data);
        const uint32_t first = std::min(n, size - pos);
        std::memcpy(buffer + pos, bytes, first);
        std::memcpy(buffer, bytes + first, n - first);
        pos = (pos + n) % size;
    }
    void Get(uint32_t pos, void* data, uint32_t n) const
    {
        if (n == 0) return;
        auto* bytes = static_cast<uint8_t*>(data);
        const uint32_t first = std::min(n, size - pos);
        std::memcpy(bytes, buffer + pos, first);
        std::memcpy(bytes + first, buffer, n - first);
    }
    void Reset()
    {
        readPos = writePos = queuedBytes = 0;
        freeBytes = size;
    }
};

// Locks the ring block and tries its semaphore for the scope.
constexpr uint32_t kWriteWaitMs = 100;

class RingAccess {
  public:
    // `waitMs`: how long to wait for another thread's access to end (0: only try).
    explicit RingAccess(MM_VOID handle, uint32_t waitMs = 0) : block_(handle)
    {
        LogRing* ring = block_.get();
        if (ring == nullptr || std::memcmp(ring->marker, kRingMarker, sizeof kRingMarker) != 0) {
            rc_ = ZDPLOG_ERR_NO_LOG;
            return;
        }
        const RESULT rc = VhbMSemWait(&ring->semaphore, waitMs);
        if (rc == VHB_ERR_SEM_NOT_OBTAINED)
            rc_ = ZDPLOG_ERR_BUSY;
        else if (rc != QP_OK)
            rc_ = ZDPLOG_ERR_RING;
        else
            ring_ = ring;
    }
    ~RingAccess()
    {
        if (ring_ != nullptr) VhbMSemSignal(&ring_->semaphore);
    }
    RingAccess(const RingAccess&) = delete;
    RingAccess& operator=(const RingAccess&) = delete;

    RESULT result() const { return rc_; }
    LogRing* operator->() const { return ring_; }

  private:
    KtrmmLockGuard<LogRing> block_;
    LogRing* ring_ = nullptr;
    RESULT rc_ = QP_OK;
};

}  // namespace

RESULT ZdpLogQueueCreate(MM_VOID owner, uint32_t size, MM_VOID* ring)
{
    if (ring == nullptr) return ZDPLOG_ERR_NO_LOG;
    *ring = nullptr;
    if (size == 0) size = ZDP_LOG_DEFAULT_RING_SIZE;
    if (size < kMinimumSize) return ZDPLOG_ERR_RING;

    MM_VOID handle = nullptr;
    auto* r = static_cast<LogRing*>(KtrmmAllocLocked(sizeof(LogRing), &handle, true));
    if (r == nullptr) return KTRMM_ERR_MEMORY;
    r->buffer = static_cast<uint8_t*>(KtrmmAllocLocked(size, &r->bufferHandle));
    if (r->buffer == nullptr) {
        KtrmmFreeLocked(handle);
        return KTRMM_ERR_MEMORY;
    }
    if (VhbMSemCreate(&r->semaphore) != QP_OK) {
        KtrmmFreeLocked(r->bufferHandle);
        KtrmmFreeLocked(handle);
        return ZDPLOG_ERR_RING;
    }
    r->owner = owner;
    std::memcpy(r->marker, kRingMarker, sizeof kRingMarker);
    r->size = size;
    r->Reset();
    KtrmmUnlock(handle);
    *ring = handle;
    return QP_OK;
}

RESULT ZdpLogQueueDestroy(MM_VOID* ring)
{
    if (ring == nullptr || *ring == nullptr) return ZDPLOG_ERR_NO_LOG;
    auto* r = static_cast<LogRing*>(KtrmmLock(*ring));
    if (r == nullptr || std::memcmp(r->marker, kRingMarker, sizeof kRingMarker) != 0) {
        if (r != nullptr) KtrmmUnlock(*ring);
        return ZDPLOG_ERR_NO_LOG;
    }
    VhbMSemDestroy(&r->semaphore);
    KtrmmFreeLocked(r->bufferHandle);
    std::memset(r, 0, sizeof *r);
    KtrmmFreeLocked(*ring);
    *ring = nullptr;
    return QP_OK;
}

RESULT ZdpLogQueueWrite(MM_VOID ring, const void* data, uint16_t length, uint16_t kind)
{
    if (ring == nullptr || (data == nullptr && length != 0)) return ZDPLOG_ERR_NO_LOG;
    if (length > ZDP_LOG_LINE_MAX) return ZDPLOG_ERR_TOO_LONG;
    // Another writer holds the ring only while it copies one line in: waiting that out costs far less
    // than the caller's retry a tenth of a second later (a line logged by many threads at once).
    RingAccess r(ring, kWriteWaitMs);
    if (r.result() != QP_OK) return r.result();
    if (r->freeBytes < length + kHeaderSize) return ZDPLOG_ERR_FULL;
    uint8_t header[kHeaderSize];
    std::memcpy(header, kRecordMarker, sizeof kRecordMarker);
    std::memcpy(header + 4, &length, 2);
    std::memcpy(header + 6, &kind, 2);
    r->Put(r->writePos, header, kHeaderSize);
    r->Put(r->writePos, data, length);
    r->freeBytes -= length + kHeaderSize;
    r->queuedBytes += length + kHeaderSize;
    return QP_OK;
}

RESULT ZdpLogQueueRead(MM_VOID ring, void* buffer, uint16_t size, uint16_t* length, uint16_t* kind)
{
    if (ring == nullptr || buffer == nullptr || length == nullptr || kind == nullptr)
        return ZDPLOG_ERR_NO_LOG;
    RingAccess r(ring);
    if (r.result() != QP_OK) return r.result();
    if (r->queuedBytes == 0) return ZDPLOG_ERR_EMPTY;
    uint8_t header[kHeaderSize];
    r->Get(r->readPos, header, kHeaderSize);
    uint16_t dataLength = 0;
    std::memcpy(&dataLength, header + 4, 2);
    if (std::memcmp(header, kRecordMarker, sizeof kRecordMarker) != 0 ||
        dataLength + kHeaderSize > r->queuedBytes) {
        r->Reset();  // nothing after a damaged header can be trusted
        return ZDPLOG_ERR_RING;
    }
    *length = dataLength;
    if (dataLength > size) return ZDPLOG_ERR_TOO_LONG;
    std::memcpy(kind, header + 6, 2);
    r->Get((r->readPos + kHeaderSize) % r->size, buffer, dataLength);
    r->readPos = (r->readPos + kHeaderSize + dataLength) % r->size;
    r->queuedBytes -= dataLength + kHeaderSize;
    r->freeBytes += dataLength + kHeaderSize;
    return QP_OK;
}
