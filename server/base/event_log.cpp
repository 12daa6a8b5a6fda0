// The event log's life and settings: open (log, ring, writer thread), close, flush and the accessors.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "server/base/event_log_internal.h"
#include "server/base/language.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/threads.h"

namespace zdplog {

namespace {

constexpr const char* kDefaultThreadName = "ZDPLOG_THREAD";
constexpr const char* kDefaultTimePattern = "%7:9:%&";
constexpr uint32_t kWriterStack = 0x9000;
constexpr int kStopTries = 50;
// With kStopTries the pauses of a close add up to 10 s; the flush polls below make 2 s.
constexpr uint32_t kStopRetryMs = 200;
constexpr uint32_t kEndPollMs = 1000;
constexpr int kFlushPolls = 20;
constexpr uint32_t kFlushPollMs = 100;

class MachineClockImpl final : public ZdpLogClock {
  public:
    void Now(DATIM* local) override { KtrdGetLocalTime(local); }
    void Delay(uint32_t milliseconds) override { KtrioTimeDelay(milliseconds); }
};

// Frees a log that is being opened or closed: ring, log object and block (the writer has ended or never
// started).
struct LogDeleter {
    // The log was built by placement new, so its destructor is called by hand, after the ring
    // handle has been read from it and before its block is freed. Must not run while the writer
    // lives, as ring and log are its working state.
    void operator()(ZDP_LOG* log) const
    {
        if (log->ring != nullptr) ZdpLogQueueDestroy(&log->ring);
        log->~ZDP_LOG();
        KtrmmFreeLocked(log);
    }
};
using LogOwner = std::unique_ptr<ZDP_LOG, LogDeleter>;

// Runs `body` on the locked log: 0x9402 for a null log, 0x9403 when it cannot be locked.
template <class Body>
RESULT WithLog(MM_VOID log, Body body)
{
    if (log == nullptr) return ZDPLOG_ERR_NO_LOG;
    // The guard holds until `body` has returned, so `body` must not keep the reference it is
    // given.
    KtrmmLockGuard<ZDP_LOG> locked(log);
    if (!locked) return ZDPLOG_ERR_LOCK;
    return body(*locked.get());
}

// Path separators in a prefix would put files outside the folder.
void CopyPrefix(const char* prefix, char* out)
{
    // `out` needs ZDP_LOG_PREFIX_MAX + 1 bytes. "a/bcd" becomes "a_bc"; a null prefix gives an
    // empty one.
    size_t i = 0;
    for (; prefix != nullptr && i < ZDP_LOG_PREFIX_MAX && prefix[i] != '\0'; ++i)
        out[i] = (prefix[i] == '/' || prefix[i] == '\\' || prefix[i] == ':') ? '_' : prefix[i];
    out[i] = '\0';
}

}  // namespace

ZdpLogClock& MachineClock()
{
    static MachineClockImpl clock;
    return clock;
}

}  // namespace zdplog

RESULT ZdpLogOpen(MM_VOID* log, const char* folder, uint32_t ringSize, const char* prefix, uint32_t maxSizeMb,
                  uint16_t maxAgeDays, const char* threadName, uint16_t level, uint32_t diskLogging,
                  MM_VOID language, uint16_t timePatternMessage, ZDP_LOG_DISPLAY display)
{
    return ZdpLogOpenEx(log, folder, ringSize, prefix, maxSizeMb, maxAgeDays, threadName, level, diskLogging,
                        language, timePatternMessage, display, nullptr);
}

RESULT ZdpLogOpenEx(MM_VOID* log, const char* folder, uint32_t ringSize, const char* prefix,
                    uint32_t maxSizeMb, uint16_t maxAgeDays, const char* threadName, uint16_t level,
                    uint32_t diskLogging, MM_VOID language, uint16_t timePatternMessage,
                    ZDP_LOG_DISPLAY display, ZdpLogClock* clock)
{
    if (log == nullptr) return ZDPLOG_ERR_NO_LOG;
    *log = nullptr;
    if (folder == nullptr) return ZDPLOG_ERR_NO_FOLDER;
    if (std::strlen(folder) >= KTRIO_MAX_PATH) return ZDPLOG_ERR_TOO_LONG;

    MM_VOID handle = nullptr;
    void* block = KtrmmAllocLocked(sizeof(ZDP_LOG), &handle, true);
    if (block == nullptr) return KTRMM_ERR_MEMORY;
    // From here each early return frees the ring, the log object and the block through `owner`.
    zdplog::LogOwner owner(new (block) ZDP_LOG);
    ZDP_LOG& l = *owner;
    l.level = level;
    l.diskLogging = diskLogging;
    l.maxSizeMb = maxSizeMb;
    l.maxAgeDays = std::min(maxAgeDays, ZDP_LOG_MAX_AGE_LIMIT);
    zdplog::CopyPrefix(prefix, l.prefix);
    l.display = display;
    std::memcpy(l.folder, folder, std::strlen(folder) + 1);
    l.clock = clock != nullptr ? clock : &zdplog::MachineClock();
    if (language == nullptr ||
        ZdpLangGetMessage(language, timePatternMessage, l.timePattern, sizeof l.timePattern) != QP_OK)
        std::snprintf(l.timePattern, sizeof l.timePattern, "%s", zdplog::kDefaultTimePattern);

    // The ring and every setting are in place before the thread is created, because the writer may
    // run at once.
    RESULT rc = ZdpLogQueueCreate(handle, ringSize, &l.ring);
    if (rc != QP_OK) return rc;
    RESULT result = QP_OK;
    if (diskLogging != 0 && KtrioDirCreate(folder) != QP_OK) {
        l.diskLogging = 0;
        result = ZDPLOG_ERR_NO_DISK;
    }
    rc = VhbThrdCreate(&l.writer, 0, threadName != nullptr ? threadName : zdplog::kDefaultThreadName,
                       zdplog::LoggingThread, nullptr, zdplog::kWriterStack,
                       reinterpret_cast<uintptr_t>(handle), 0, 0);
    if (rc != QP_OK) return rc;
    // Ownership passes to the handle: the writer now uses the log, so `owner` must not free it on
    // return. ZdpLogClose takes it back.
    owner.release();
    KtrmmUnlock(handle);
    *log = handle;
    return result;
}

RESULT ZdpLogClose(MM_VOID* log)
{
    if (log == nullptr || *log == nullptr) return ZDPLOG_ERR_NO_LOG;
    MM_VOID handle = *log;
    *log = nullptr;
    // No unlock follows this lock: `owner` frees the block while it is still locked, when the
    // function returns.
    auto* l = static_cast<ZDP_LOG*>(KtrmmLock(handle));
    if (l == nullptr) return ZDPLOG_ERR_LOCK;
    zdplog::LogOwner owner(l);

    // The stop record goes through the ring like a line, so what was queued before it is read
    // first. A full ring refuses it until the writer has made room, hence the retries.
    bool queued = false;
    for (int attempt = 0; attempt < zdplog::kStopTries && !queued; ++attempt) {
        queued = ZdpLogQueueWrite(l->ring, nullptr, 0, ZDP_LOG_KIND_STOP) == QP_OK;
        if (!queued) l->clock->Delay(zdplog::kStopRetryMs);
    }
    // Set before the wake-up, so that the writer finds it when it comes out of its pause.
    if (!queued) l->stopped.store(1);
    zdplog::WakeWriter(*l);
    // Has no time limit, since `owner` frees the ring and the log the writer works on as soon as
    // this returns.
    for (;;) {
        uint32_t status = 0;
        if (VhbThrdGetStatus(l->writer, &status) != QP_OK || (status & VHB_THREAD_STATUS_ENDED)) break;
        l->clock->Delay(zdplog::kEndPollMs);
    }
    VhbThrdDestroy(&l->writer);
    return QP_OK;
}

// Each flush draws its own number and waits until `flushDone` has reached it, so several threads
// can flush at once and one later answer serves every earlier request.
RESULT ZdpLogFlush(MM_VOID log)
{
    return zdplog::WithLog(log, [](ZDP_LOG& l) -> RESULT {
        const uint32_t request = l.flushRequest.fetch_add(1) + 1;
        zdplog::WakeWriter(l);  // answered on the writer's next pass, not after its idle pause
        for (int poll = 0; poll < zdplog::kFlushPolls; ++poll) {
            l.clock->Delay(zdplog::kFlushPollMs);
            // The signed difference keeps the order when the counter wraps: request 0xFFFFFFFF and
            // done 1 differ by 2, so the flush counts as done, where a plain >= would fail.
            if (static_cast<int32_t>(l.flushDone.load() - request) >= 0) return QP_OK;
        }
        return ZDPLOG_ERR_BUSY;
    });
}

RESULT ZdpLogSetLevel(MM_VOID log, uint16_t level)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) -> RESULT {
        l.level = level;
        return QP_OK;
    });
}

RESULT ZdpLogGetLevel(MM_VOID log, uint16_t* level)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) -> RESULT {
        // Reached only with a locked log, so a null log is reported before a null `level`. The
        // other getters keep this order.
        if (level == nullptr) return ZDPLOG_ERR_TOO_LONG;
        *level = l.level;
        return QP_OK;
    });
}

RESULT ZdpLogSetDiskLogging(MM_VOID log, uint32_t diskLogging)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) -> RESULT {
        // Only the flag changes: unlike ZdpLogOpenEx, this creates no folder.
        l.diskLogging = diskLogging;
        return QP_OK;
    });
}

RESULT ZdpLogGetDiskLogging(MM_VOID log, uint32_t* diskLogging)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) -> RESULT {
        if (diskLogging == nullptr) return ZDPLOG_ERR_TOO_LONG;
        *diskLogging = l.diskLogging;
        return QP_OK;
    });
}

RESULT ZdpLogSetMaxSize(MM_VOID log, uint32_t maxSizeMb)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) -> RESULT {
        l.maxSizeMb = maxSizeMb;
        return QP_OK;
    });
}

RESULT ZdpLogGetMaxSize(MM_VOID log, uint32_t* maxSizeMb)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) -> RESULT {
        if (maxSizeMb == nullptr) return ZDPLOG_ERR_TOO_LONG;
        *maxSizeMb = l.maxSizeMb;
        return QP_OK;
    });
}

RESULT ZdpLogSetMaxAge(MM_VOID log, uint16_t maxAgeDays)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) -> RESULT {
        // The same cut as at open, so 400 is stored as 350 and a read gives back 350.
        l.maxAgeDays = std::min(maxAgeDays, ZDP_LOG_MAX_AGE_LIMIT);
        return QP_OK;
    });
}

RESULT ZdpLogGetMaxAge(MM_VOID log, uint16_t* maxAgeDays)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) -> RESULT {
        if (maxAgeDays == nullptr) return ZDPLOG_ERR_TOO_LONG;
        *maxAgeDays = l.maxAgeDays;
        return QP_OK;
    });
}

RESULT ZdpLogGetTotalSize(MM_VOID log, uint32_t* totalSizeMb)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) -> RESULT {
        if (totalSizeMb == nullptr) return ZDPLOG_ERR_TOO_LONG;
        *totalSizeMb = l.totalSizeMb;
        return QP_OK;
    });
}

RESULT ZdpLogGetLostLines(MM_VOID log, uint32_t* lostLines)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) -> RESULT {
        if (lostLines == nullptr) return ZDPLOG_ERR_TOO_LONG;
        *lostLines = l.lostTotal;
        return QP_OK;
    });
}

namespace {

RESULT CopyOut(const char* text, char* buffer, size_t size)
{
    // One byte beyond the length is needed for the NUL: 12 characters fit 13 bytes but not 12.
    // Nothing is written on failure.
    const size_t length = std::strlen(text);
    if (buffer == nullptr || size <= length) return ZDPLOG_ERR_TOO_LONG;
    std::memcpy(buffer, text, length + 1);
    return QP_OK;
}

}  // namespace

RESULT ZdpLogGetFilePrefix(MM_VOID log, char* buffer, size_t size)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) { return CopyOut(l.prefix, buffer, size); });
}

RESULT ZdpLogGetCurrentFile(MM_VOID log, char* buffer, size_t size)
{
    return zdplog::WithLog(log, [&](ZDP_LOG& l) -> RESULT {
        // Checked against the longest name and not the current one, so a small buffer fails the
        // same way while no file is open and the name is empty.
        if (size < ZDP_LOG_FILE_NAME_SIZE) return ZDPLOG_ERR_TOO_LONG;
        // Keeps the name whole while it is copied, as the writer changes it from its own thread.
        std::lock_guard<std::mutex> lock(l.fileNameLock);
        return CopyOut(l.currentFile, buffer, size);
    });
}

RESULT ZdpLogGetPath(MM_VOID log, char* buffer)
{
    // The open refused folders that do not fit this size, so the copy fails only for a null
    // `buffer`.
    return zdplog::WithLog(log, [&](ZDP_LOG& l) { return CopyOut(l.folder, buffer, KTRIO_MAX_PATH); });
}
