// Threads over POSIX threads (glibc on Linux, winpthreads under MinGW). The record is a memory-manager
// block allocated locked, so its address stays valid for the thread and its owner until VhbThrdDestroy.
#include "server/base/threads.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"

namespace {

// Starts detached threads and lets other code steer and watch them through a shared record.
// VhbThrdCreate fills the record, launches ThreadStart and waits on a short-lived StartContext
// until the thread has written its id. ThreadStart then runs the optional hook and the thread
// function, and ends by either freeing the record or reporting status 8. The accessors lock the
// record through RecordLock, which also checks the marker, before they touch a field. Status,
// command, type and id are shared between threads and go through atomic references, while the
// other fields are set before the thread starts and stay fixed until the record is destroyed.
constexpr char kThreadMarker[4] = {'b', 'c', 't', 'n'};
// How long VhbThrdCreate waits for the new thread to write its id (a thread starts in microseconds; the
// bound only keeps a starved system from blocking the creator for good).
constexpr uint32_t kStartWaitMs = 10000;

// The record's words stay plain integers, so the record can be zeroed and copied as raw bytes, and
// each concurrent access wraps the word for that moment. An access that bypasses this while
// another thread may write the word is a data race.
std::atomic_ref<uint32_t> Word(uint32_t& word) { return std::atomic_ref<uint32_t>(word); }

// Locks a thread record for its scope and checks the marker; result() is 0, KTRMM_ERR_MEMORY or 0x8701.
class RecordLock {
public:
    explicit RecordLock(MM_VOID handle, SourcePlace at = SourcePlace::Current())
        : handle_(handle), at_(at)
    {
        // A null handle leaves record_ null, which result() reports as KTRMM_ERR_MEMORY, the same
        // answer as for a handle that fails to lock.
        if (handle_ == nullptr) return;
        record_ = static_cast<VHB_THREAD*>(KtrmmTestULock(handle_, at_.file, Line()));
        // On a wrong marker the block stays locked and record_ stays set, so the destructor still
        // gives the lock back. Callers must therefore test result() and not just get() before
        // using the fields.
        if (record_ != nullptr && std::memcmp(record_->marker, kThreadMarker, sizeof kThreadMarker) != 0) {
            rc_ = VHB_ERR_THREAD_NOT_THREAD;
        }
    }
    ~RecordLock() { Unlock(); }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    // After Unlock() record_ is null and this answers KTRMM_ERR_MEMORY, so ask for the result
    // while the lock is held.
    RESULT result() const { return record_ == nullptr ? KTRMM_ERR_MEMORY : rc_; }
    VHB_THREAD* operator->() const { return record_; }
    VHB_THREAD* get() const { return record_; }
    void Unlock()
    {
        if (record_ != nullptr) KtrmmTestUUnlock(handle_, at_.file, Line());
        // Clearing the pointer makes a second call do nothing, so the destructor does not unlock a
        // block that VhbThrdDestroy has already unlocked and freed.
        record_ = nullptr;
    }

private:
    int Line() const { return at_.line; }

    MM_VOID handle_;
    SourcePlace at_;
    VHB_THREAD* record_ = nullptr;
    RESULT rc_ = QP_OK;
};

// What the creator hands the new thread: the record and a semaphore, born taken, that the thread posts
// once it has written its id. Both sides hold a reference; the last one out frees it, so a creator whose
// bounded wait ran out never leaves the thread touching freed memory.
struct StartContext {
    std::atomic<int> refs{2};
    VHB_MSEM started = nullptr;
    VHB_THREAD* record = nullptr;
};

void Release(StartContext* ctx)
{
    // Only the caller that takes the count from 1 to 0 goes on. The acquire-release order makes
    // the other side's last use of the context happen before the delete.
    if (ctx->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (ctx->started != nullptr) VhbMSemDestroy(&ctx->started);
    delete ctx;
}

// The start routine of every thread.
void* ThreadStart(void* arg)
{
    auto* ctx = static_cast<StartContext*>(arg);
    VHB_THREAD* record = ctx->record;
    // The id must be stored before the semaphore is posted, because the creator returns on that
    // post and its caller may ask for the id at once.
    std::atomic_ref<VHB_THREAD_ID>(record->threadId).store(VhbThrdId(), std::memory_order_release);
    VhbThrdNameCurrent(record->name);
    VhbMSemSignal(&ctx->started);
    // The reference is dropped before the thread function runs, so the context does not live as
    // long as the thread. ctx must not be used below this line.
    Release(ctx);

    // Running now: the "created, not yet running" bit goes (so that with VHB_THREAD_STATUS_OR the thread's
    // own reports 1 and 4 read 5, and its end 13).
    Word(record->status).fetch_and(~VHB_THREAD_STATUS_CREATED, std::memory_order_release);
    if (record->startHook != nullptr) record->startHook(record);
    const uint32_t flags = record->createFlags;
    record->threadFunc(record->handle, record->arg1, record->arg2, record->arg3);

    // Self-destroy wins over VHB_THREAD_STATUS_OR: such a thread never writes status 8, so no
    // owner can wait for it.
    if (flags & VHB_THREAD_SELF_DESTROY) {
        // VhbThrdDestroy clears the variable it is given and then frees the record, so it gets a
        // local copy and not the field inside the record.
        MM_VOID self = record->handle;
        VhbThrdDestroy(&self);
    } else if (flags & VHB_THREAD_STATUS_OR) {
        Word(record->status).fetch_or(VHB_THREAD_STATUS_ENDED, std::memory_order_release);
    } else {
        // Writing the end status has to be the last touch of the record, since an owner that sees
        // bit 8 may destroy it immediately. The release store pairs with the acquire load in
        // VhbThrdGetStatus, so the owner also sees what the thread wrote before ending.
        Word(record->status).store(VHB_THREAD_STATUS_ENDED, std::memory_order_release);
    }
    return nullptr;
}

// Owns a half-built record in VhbThrdCreate: on every failure path it destroys the record's semaphore,
// frees the record and clears the caller's handle.
class PendingRecord {
public:
    PendingRecord(MM_VOID* ref, VHB_THREAD* record) : ref_(ref), record_(record) {}
    ~PendingRecord()
    {
        if (record_ == nullptr) return;
        if (record_->semaphore != nullptr) VhbMSemDestroy(&record_->semaphore);
        // The handle is read out before the record is zeroed, as the free below still needs it.
        // For the same reason the semaphore is destroyed first.
        MM_VOID handle = record_->handle;
        std::memset(record_, 0, sizeof *record_);
        KtrmmFreeLocked(handle);
        *ref_ = nullptr;
    }
    PendingRecord(const PendingRecord&) = delete;
    PendingRecord& operator=(const PendingRecord&) = delete;

    // Called once the thread has started; after that the destructor leaves record and handle
    // alone.
    void Commit() { record_ = nullptr; }

private:
    MM_VOID* ref_;
    VHB_THREAD* record_;
};

class ThreadAttr {
public:
    ThreadAttr() { ok_ = pthread_attr_init(&attr_) == 0; }
    ~ThreadAttr()
    {
        if (ok_) pthread_attr_destroy(&attr_);
    }
    ThreadAttr(const ThreadAttr&) = delete;
    ThreadAttr& operator=(const ThreadAttr&) = delete;

    bool Configure(size_t stackSize)
    {
        // A failed pthread_attr_init or a refused setting gives false, and the caller reports it
        // as a failed start. Detached threads cannot be joined, so their end is seen only through
        // the status word.
        return ok_ && pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_DETACHED) == 0 &&
               pthread_attr_setstacksize(&attr_, stackSize) == 0;
    }
    const pthread_attr_t* get() const { return &attr_; }

private:
    pthread_attr_t attr_{};
    bool ok_ = false;
};

}  // namespace

// The record is complete and *thread is set before pthread_create, because the new thread may read
// both at once. Each return before Commit() lets PendingRecord undo the work. After a successful
// start only ctx may be touched here, not record.
RESULT VhbThrdCreate(MM_VOID* thread, uint32_t createFlags, const char* name, VHB_THREAD_FUNC func,
                     VHB_THREAD_HOOK hook, uint32_t stackSize, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3)
{
    if (thread == nullptr) return KTRMM_ERR_MEMORY;
    *thread = nullptr;
    if (func == nullptr) return KTRMM_ERR_MEMORY;

    MM_VOID handle = nullptr;
    auto* record = static_cast<VHB_THREAD*>(KtrmmAllocLocked(sizeof(VHB_THREAD), &handle, true));
    if (record == nullptr) return KTRMM_ERR_MEMORY;
    *thread = handle;
    PendingRecord pending(thread, record);

    std::memcpy(record->marker, kThreadMarker, sizeof kThreadMarker);
    record->handle = handle;
    record->createFlags = createFlags;
    record->command = VHB_THREAD_CMD_INITIAL;
    record->status = VHB_THREAD_STATUS_CREATED;
    record->arg1 = arg1;
    record->arg2 = arg2;
    record->arg3 = arg3;
    record->threadFunc = func;
    record->startHook = hook;

    if (!(createFlags & VHB_THREAD_NO_SEMAPHORE)) {
        if (RESULT rc = VhbMSemCreate(&record->semaphore); rc != QP_OK) return rc;
    }
    // strncpy adds no NUL when the name has 23 characters or more, so the ending of a cut name is
    // the last byte of the field, which must still be zero from the allocation. A null name leaves
    // the field as allocated.
    if (name != nullptr) std::strncpy(record->name, name, VHB_THREAD_NAME_MAX);
    // A request of 0 becomes 0x40000 bytes, and the raised value is what VhbThrdRestart passes on
    // later.
    record->stackSize = std::max(stackSize, VHB_THREAD_MIN_STACK);

    auto* ctx = new (std::nothrow) StartContext;
    if (ctx == nullptr) return KTRMM_ERR_MEMORY;
    ctx->record = record;
    if (RESULT rc = VhbMSemCreateEx(&ctx->started, 0); rc != QP_OK) {
        // No thread exists to drop the second reference, so the count is set to 1 and Release
        // frees the context now. Left at 2, it would leak.
        ctx->refs = 1;
        Release(ctx);
        return rc;
    }

    ThreadAttr attr;
    pthread_t id{};
    if (!attr.Configure(record->stackSize) || pthread_create(&id, attr.get(), ThreadStart, ctx) != 0) {
        ctx->refs = 1;
        Release(ctx);
        return VHB_ERR_THREAD_START;
    }
    // From here on the thread owns the record (a self-destroying thread may already have freed it).
    pending.Commit();
    // The result is not looked at: if the wait runs out, the call still succeeds, but the thread
    // may not have written its id yet.
    VhbMSemWait(&ctx->started, kStartWaitMs);
    Release(ctx);
    return QP_OK;
}

// The caller's variable is cleared even when the call then fails, so a handle of another kind of
// block gives 0x8701 and the block itself is not freed.
RESULT VhbThrdDestroy(MM_VOID* thread)
{
    if (thread == nullptr) return KTRMM_ERR_MEMORY;
    MM_VOID handle = *thread;
    *thread = nullptr;

    RecordLock lock(handle);
    if (lock.result() != QP_OK) return lock.result();
    VHB_THREAD* record = lock.get();
    if (!(record->createFlags & VHB_THREAD_NO_SEMAPHORE) && record->semaphore != nullptr) {
        VhbMSemDestroy(&record->semaphore);
    }
    // Zeroing also wipes the marker, so a caller that locks the block before it is freed gets
    // 0x8701 and not a half-destroyed thread.
    std::memset(record, 0, sizeof *record);
    // This gives back only the lock taken in this function; the one held since creation goes with
    // KtrmmFreeLocked.
    lock.Unlock();
    return KtrmmFreeLocked(handle);
}

RESULT VhbThrdRestart(MM_VOID* thread)
{
    if (thread == nullptr) return KTRMM_ERR_MEMORY;
    // The start parameters must outlive the old record, so they are copied to the stack and the
    // lock is dropped before the record is destroyed. If the new start fails, the old record is
    // already gone and *thread is null.
    VHB_THREAD copy;
    {
        RecordLock lock(*thread);
        if (lock.result() != QP_OK) return lock.result();
        std::memcpy(&copy, lock.get(), sizeof copy);
    }
    if (RESULT rc = VhbThrdDestroy(thread); rc != QP_OK) return rc;
    return VhbThrdCreate(thread, copy.createFlags, copy.name, copy.threadFunc, copy.startHook, copy.stackSize,
                         copy.arg1, copy.arg2, copy.arg3);
}

RESULT VhbThrdGetStatus(MM_VOID thread, uint32_t* status)
{
    if (status == nullptr) return KTRMM_ERR_MEMORY;
    RecordLock lock(thread);
    if (lock.result() != QP_OK) return lock.result();
    *status = Word(lock->status).load(std::memory_order_acquire);
    return QP_OK;
}

RESULT VhbThrdSetStatus(MM_VOID thread, uint32_t bits)
{
    RecordLock lock(thread);
    if (lock.result() != QP_OK) return lock.result();
    // With VHB_THREAD_STATUS_OR, reporting 1 and then 4 reads 5, and bits cannot be taken back
    // here. Without it the second report replaces the first and reads 4.
    if (lock->createFlags & VHB_THREAD_STATUS_OR) {
        Word(lock->status).fetch_or(bits, std::memory_order_release);
    } else {
        Word(lock->status).store(bits, std::memory_order_release);
    }
    return QP_OK;
}

RESULT VhbThrdSetCommand(MM_VOID thread, uint32_t bits)
{
    RecordLock lock(thread);
    if (lock.result() != QP_OK) return lock.result();
    if (lock->createFlags & VHB_THREAD_NO_SEMAPHORE) {
        Word(lock->command).fetch_or(bits, std::memory_order_acq_rel);
        return QP_OK;
    }
    // Declared after the record lock, the guard is destroyed first, so the semaphore is released
    // while the record is still locked. If it cannot be taken, the command word stays unchanged.
    VhbMSemGuard guard(&lock->semaphore);
    if (!guard.owns()) return guard.result();
    Word(lock->command).fetch_or(bits, std::memory_order_acq_rel);
    return QP_OK;
}

RESULT VhbThrdGetCommand(MM_VOID thread, uint32_t* command)
{
    if (command == nullptr) return KTRMM_ERR_MEMORY;
    RecordLock lock(thread);
    if (lock.result() != QP_OK) return lock.result();
    // Reading and clearing is one atomic step, so a bit set at the same moment is either returned
    // now or kept for the next poll. A fresh record holds 1; after a stop request the first poll
    // returns 5 and the next 0, so threads should test bits and not compare the whole value.
    if (lock->createFlags & VHB_THREAD_NO_SEMAPHORE) {
        *command = Word(lock->command).exchange(0, std::memory_order_acq_rel);
        return QP_OK;
    }
    VhbMSemGuard guard(&lock->semaphore);
    if (!guard.owns()) return guard.result();
    *command = Word(lock->command).exchange(0, std::memory_order_acq_rel);
    return QP_OK;
}

RESULT VhbThrdGetCreateFlags(MM_VOID thread, uint32_t* flags)
{
    if (flags == nullptr) return KTRMM_ERR_MEMORY;
    RecordLock lock(thread);
    if (lock.result() != QP_OK) return lock.result();
    *flags = lock->createFlags;
    return QP_OK;
}

RESULT VhbThrdGetName(MM_VOID thread, char* buffer)
{
    if (buffer == nullptr) return KTRMM_ERR_MEMORY;
    // The buffer is emptied before the handle is checked, so it holds an empty string when the
    // call fails. The copy below takes 23 bytes and leaves the last one as the NUL.
    std::memset(buffer, 0, VHB_THREAD_NAME_SIZE);
    RecordLock lock(thread);
    if (lock.result() != QP_OK) return lock.result();
    std::memcpy(buffer, lock->name, VHB_THREAD_NAME_MAX);
    return QP_OK;
}

RESULT VhbThrdSetThreadType(MM_VOID thread, uint32_t type)
{
    RecordLock lock(thread);
    if (lock.result() != QP_OK) return lock.result();
    // Relaxed order is enough because the number stands alone; reading it says nothing about other
    // data being ready.
    Word(lock->threadType).store(type, std::memory_order_relaxed);
    return QP_OK;
}

RESULT VhbThrdGetThreadType(MM_VOID thread, uint32_t* type)
{
    if (type == nullptr) return KTRMM_ERR_MEMORY;
    RecordLock lock(thread);
    if (lock.result() != QP_OK) return lock.result();
    *type = Word(lock->threadType).load(std::memory_order_relaxed);
    return QP_OK;
}

VHB_THREAD_ID VhbThrdGetId(MM_VOID thread)
{
    RecordLock lock(thread);
    if (lock.result() != QP_OK) return 0;
    return std::atomic_ref<VHB_THREAD_ID>(lock->threadId).load(std::memory_order_acquire);
}

VHB_THREAD_ID VhbThrdId()
{
#if defined(_WIN32)
    return static_cast<VHB_THREAD_ID>(GetCurrentThreadId());
#else
    return static_cast<VHB_THREAD_ID>(gettid());
#endif
}

// Names the calling thread for debuggers and administrators' tools (best effort).
void VhbThrdNameCurrent(const char* name)
{
#if defined(_WIN32)
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up at run time because older Windows versions lack the function; there the thread
    // just stays unnamed. The static keeps the answer, so the lookup runs once per process.
    static const auto setDescription = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetThreadDescription")));
    if (setDescription == nullptr) return;
    wchar_t wide[VHB_THREAD_NAME_SIZE] = {};
    // A name of up to 23 UTF-8 bytes needs at most 23 wide characters plus the NUL and fits. A
    // text that does not fit makes the conversion return 0, and no name is set.
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, VHB_THREAD_NAME_SIZE) == 0) return;
    setDescription(GetCurrentThread(), wide);
#else
    char shortName[16] = {};  // Linux keeps 15 characters
    // The name has to be cut here, since pthread_setname_np refuses longer ones outright. The
    // zeroed sixteenth byte ends the string.
    std::memcpy(shortName, name, strnlen(name, sizeof shortName - 1));
    pthread_setname_np(pthread_self(), shortName);
#endif
}
