// Counting semaphores: every lock of the server programs. The handle is the address of a small heap
// record (marker "mesw" + a process-private counting semaphore); a variable that holds none is null.
// The same semaphore serves as a mutex (count 1) and as a signal (born taken, posted by another thread).
#pragma once

#include <cstdint>

#include "server/base/types.h"

using VHB_MSEM = void*;

inline constexpr uint32_t VHB_WAIT_FOREVER = 0xFFFFFFFF;

// Creates a free semaphore (count 1) into *sem. KTRMM_ERR_MEMORY for a null reference; 0x8601 when it cannot be
// had (then *sem is null). Destroy it with VhbMSemDestroy.
RESULT VhbMSemCreate(VHB_MSEM* sem);
// As VhbMSemCreate; unless `doNotTake` is set the new semaphore is born taken.
RESULT VhbMSemCreateEx(VHB_MSEM* sem, int doNotTake);
// Destroys the semaphore and clears *sem in every case. KTRMM_ERR_MEMORY for a null reference, 0x8604 when *sem is
// null or not a semaphore. No thread may be waiting on it.
RESULT VhbMSemDestroy(VHB_MSEM* sem);
// Takes the semaphore: time-out VHB_WAIT_FOREVER waits without limit, 0 only tries, other values wait at
// most that many milliseconds. 0, KTRMM_ERR_MEMORY (null reference), 0x8604 (not a semaphore) or 0x8605 (not
// obtained). Any thread.
RESULT VhbMSemWait(VHB_MSEM* sem, uint32_t timeoutMs);
// Posts the semaphore: 0, KTRMM_ERR_MEMORY or 0x8604. Any thread.
RESULT VhbMSemSignal(VHB_MSEM* sem);

// Holds a semaphore taken for its scope; `owns()` tells whether the wait succeeded.
class VhbMSemGuard {
  public:
    explicit VhbMSemGuard(VHB_MSEM* sem, uint32_t timeoutMs = VHB_WAIT_FOREVER)
        : sem_(sem), rc_(VhbMSemWait(sem, timeoutMs))
    {
    }
    ~VhbMSemGuard()
    {
        if (rc_ == 0) VhbMSemSignal(sem_);
    }
    VhbMSemGuard(const VhbMSemGuard&) = delete;
    VhbMSemGuard& operator=(const VhbMSemGuard&) = delete;

    bool owns() const { return rc_ == 0; }
    RESULT result() const { return rc_; }

  private:
    VHB_MSEM* sem_;
    RESULT rc_;
};

// Owns a semaphore born taken, for its scope: a thread sleeps on it until another posts it (a queue's
// reader waiting for work). `ok()` tells whether it could be created; `result()` says why not.
class VhbWaitSemaphore {
  public:
    VhbWaitSemaphore() : rc_(VhbMSemCreateEx(&sem_, 0)) {}
    ~VhbWaitSemaphore()
    {
        if (sem_ != nullptr) VhbMSemDestroy(&sem_);
    }
    VhbWaitSemaphore(const VhbWaitSemaphore&) = delete;
    VhbWaitSemaphore& operator=(const VhbWaitSemaphore&) = delete;

    VHB_MSEM* get() { return &sem_; }
    bool ok() const { return sem_ != nullptr; }
    RESULT result() const { return rc_; }

  private:
    VHB_MSEM sem_ = nullptr;
    RESULT rc_;
};
