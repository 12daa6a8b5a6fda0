// Counting semaphores over POSIX semaphores (glibc on Linux, winpthreads under MinGW).
#include "server/base/semaphore.h"

#include <semaphore.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "server/base/result_codes.h"

namespace {

constexpr char kSemMarker[4] = {'m', 'e', 's', 'w'};

// The record a VHB_MSEM handle points at: the marker, then the system semaphore.
struct SemRecord {
    char marker[4];
    sem_t sem;
};

// The record behind a handle, or null when the handle is null or carries no semaphore marker.
SemRecord* RecordOf(VHB_MSEM handle)
{
    auto* rec = static_cast<SemRecord*>(handle);
    if (rec == nullptr || std::memcmp(rec->marker, kSemMarker, sizeof kSemMarker) != 0) return nullptr;
    return rec;
}

// The absolute deadline of a timed wait: time of day plus `timeoutMs`, nanoseconds carried into seconds.
timespec DeadlineAfter(uint32_t timeoutMs)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeoutMs / 1000);
    long nsec = static_cast<long>(timeoutMs % 1000) * 1000000L + static_cast<long>(now.tv_usec) * 1000L;
    while (nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        nsec -= 1000000000L;
    }
    deadline.tv_nsec = nsec;
    return deadline;
}

}  // namespace

RESULT VhbMSemCreate(VHB_MSEM* sem)
{
    if (sem == nullptr) return KTRMM_ERR_MEMORY;
    *sem = nullptr;
    auto* rec = new (std::nothrow) SemRecord;
    if (rec == nullptr) return VHB_ERR_SEM_CREATE;
    if (sem_init(&rec->sem, 0, 1) != 0) {
        delete rec;
        return VHB_ERR_SEM_CREATE;
    }
    std::memcpy(rec->marker, kSemMarker, sizeof kSemMarker);
    *sem = rec;
    return QP_OK;
}

RESULT VhbMSemCreateEx(VHB_MSEM* sem, int doNotTake)
{
    RESULT rc = VhbMSemCreate(sem);
    if (rc != QP_OK || doNotTake) return rc;
    return VhbMSemWait(sem, VHB_WAIT_FOREVER);
}

RESULT VhbMSemDestroy(VHB_MSEM* sem)
{
    if (sem == nullptr) return KTRMM_ERR_MEMORY;
    SemRecord* rec = RecordOf(*sem);
    *sem = nullptr;
    if (rec == nullptr) return VHB_ERR_SEM_NOT_SEM;
    std::memset(rec->marker, 0, sizeof rec->marker);  // a stale handle is then "not a semaphore"
    sem_destroy(&rec->sem);
    delete rec;
    return QP_OK;
}

RESULT VhbMSemWait(VHB_MSEM* sem, uint32_t timeoutMs)
{
    if (sem == nullptr) return KTRMM_ERR_MEMORY;
    SemRecord* rec = RecordOf(*sem);
    if (rec == nullptr) return VHB_ERR_SEM_NOT_SEM;

    int rc;
    if (timeoutMs == VHB_WAIT_FOREVER) {
        while ((rc = sem_wait(&rec->sem)) != 0 && errno == EINTR) {
        }
    } else if (timeoutMs == 0) {
        rc = sem_trywait(&rec->sem);
    } else {
        const timespec deadline = DeadlineAfter(timeoutMs);
        while ((rc = sem_timedwait(&rec->sem, &deadline)) != 0 && errno == EINTR) {
        }
    }
    return rc == 0 ? QP_OK : VHB_ERR_SEM_NOT_OBTAINED;
}

RESULT VhbMSemSignal(VHB_MSEM* sem)
{
    if (sem == nullptr) return KTRMM_ERR_MEMORY;
    SemRecord* rec = RecordOf(*sem);
    if (rec == nullptr) return VHB_ERR_SEM_NOT_SEM;
    return sem_post(&rec->sem) == 0 ? QP_OK : VHB_ERR_SEM_NOT_OBTAINED;
}
