// The index layer's lock record: a counting semaphore plus the status of its creation, so that a lock that
// could not be made fails every use with the same code instead of crashing.
#pragma once

#include "server/aa/store/index_status.h"
#include "server/base/semaphore.h"

struct IndexLock {
    IndexLayerStatus status = 0;
    VHB_MSEM sem = nullptr;

    // Makes the semaphore (count 1). 0, or 0x808ef0c5 (kept as the status) when it cannot be had.
    IndexLayerStatus Init();
    // Takes the lock; timeoutMs -1 waits forever. The status when not 0, 0x808ef0b5 when the wait fails, else 0.
    IndexLayerStatus Lock(uint32_t timeoutMs = VHB_WAIT_FOREVER);
    // Frees the lock: the status when not 0, 1 when signalling failed, else 0.
    IndexLayerStatus Unlock();
    // Destroys the semaphore when one exists.
    void Destroy();
};

// Holds an IndexLock for its scope; result() is the Lock result (0 when held).
class IndexLockGuard {
  public:
    explicit IndexLockGuard(IndexLock& lock) : lock_(lock), rc_(lock.Lock()) {}
    ~IndexLockGuard()
    {
        if (rc_ == 0) lock_.Unlock();
    }
    IndexLockGuard(const IndexLockGuard&) = delete;
    IndexLockGuard& operator=(const IndexLockGuard&) = delete;
    IndexLayerStatus result() const { return rc_; }

  private:
    IndexLock& lock_;
    IndexLayerStatus rc_;
};
