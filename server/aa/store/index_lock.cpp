/*
 * Wraps a semaphore so that a failed creation is remembered and returned by each later Lock and
 * Unlock.
 */
#include "server/aa/store/index_lock.h"

IndexLayerStatus IndexLock::Init()
{
    status = 0;
    if (VhbMSemCreate(&sem) != 0) {
        // Null tells Destroy that there is nothing to destroy.
        sem = nullptr;
        status = idx::Failure(idx::kClassLock, idx::kLockCreate);
    }
    return status;
}

IndexLayerStatus IndexLock::Lock(uint32_t timeoutMs)
{
    if (status != 0) return status;
    return VhbMSemWait(&sem, timeoutMs) == 0 ? 0 : idx::Failure(idx::kClassLock, idx::kLockWait);
}

IndexLayerStatus IndexLock::Unlock()
{
    if (status != 0) return status;
    // 1 is not negative, yet idx::Continues rejects it.
    return VhbMSemSignal(&sem) == 0 ? 0 : 1;
}

void IndexLock::Destroy()
{
    if (sem) VhbMSemDestroy(&sem);
    sem = nullptr;
}
