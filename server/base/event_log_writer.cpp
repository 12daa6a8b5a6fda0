// The event log's writer thread: takes the lines out of the ring, appends them to the current log file,
// hands them to the display callback, starts new files (by request, by date, by size, by setting) and
// reports lines that were lost.
#include <chrono>
#include <cstdio>

#include "server/base/event_log_internal.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/threads.h"

namespace zdplog {

namespace {

constexpr uint32_t kIdleMs = 500;
constexpr uint32_t kBusyMs = 100;
// How long a line that finds the ring full waits for a writer at work to take a record out: a writer
// that is writing does so within moments; one held up is left to the caller's pause.
constexpr uint32_t kAtWorkWaitMs = 5;
// At its end the writer writes what the ring still holds, waiting this often for a busy ring.
constexpr int kDrainBusyTries = 20;

class LogWriter {
  public:
    explicit LogWriter(ZDP_LOG& log) : log_(log), files_(log) {}

    void Run()
    {
        DATIM now = Now();
        day_ = now.bDay;
        level_ = log_.level.load();
        disk_ = log_.diskLogging.load();
        if (level_ != 0 && disk_ != 0) OpenFile(now);

        while (log_.stopped.load() == 0) {
            // A flush asked before this pass is answered once the pass finds the ring empty.
            const uint32_t flushSeen = log_.flushRequest.load();
            ApplySettings();
            const RESULT rc = Read();
            now = Now();
            if (now.bDay != day_) {
                day_ = now.bDay;
                if (files_.IsOpen()) OpenFile(now);
            }
            if (rc == QP_OK) {
                Handle(now);
            } else if (rc == ZDPLOG_ERR_EMPTY) {
                ReportTroubles();
                log_.flushDone.store(flushSeen);
                IdlePause(log_, kIdleMs);
            } else if (rc == ZDPLOG_ERR_BUSY) {
                log_.clock->Delay(kBusyMs);
            } else {
                Note("Event log: the log buffer was damaged and has been emptied", ZDP_LOG_KIND_BOTH);
            }
        }
        Drain();
        ReportTroubles();
        files_.Close();
        log_.flushDone.store(log_.flushRequest.load());
    }

  private:
    DATIM Now() const
    {
        DATIM now{};
        log_.clock->Now(&now);
        return now;
    }

    RESULT Read()
    {
        const RESULT rc = ZdpLogQueueRead(log_.ring, record_, ZDP_LOG_LINE_MAX, &length_, &kind_);
        if (rc == QP_OK) {
            record_[length_] = '\0';
            RecordTaken(log_);
        }
        return rc;
    }

    // A record read: a control record or a line.
    void Handle(const DATIM& now)
    {
        if (kind_ == ZDP_LOG_KIND_NEW_FILE) {
            if (files_.IsOpen()) OpenFile(now);
        } else if (kind_ == ZDP_LOG_KIND_STOP) {
            log_.stopped.store(1);
        } else {
            Deliver(record_, length_, kind_, now);
        }
    }

    // Level and disk logging as set now: a file is open while both are non-zero.
    void ApplySettings()
    {
        const uint16_t level = log_.level.load();
        const uint32_t disk = log_.diskLogging.load();
        if (level == level_ && disk == disk_) return;
        level_ = level;
        disk_ = disk;
        const bool wanted = level != 0 && disk != 0;
        if (wanted && !files_.IsOpen())
            OpenFile(Now());
        else if (!wanted && files_.IsOpen())
            files_.Close();
    }

    void OpenFile(const DATIM& now)
    {
        const RESULT rc = files_.Open(now);
        if (rc == QP_OK) return;
        char text[ZDP_LOG_LINE_MAX + 1];
        std::snprintf(text, sizeof text, "Event log: no log file could be started [0x%04X]", rc);
        Note(text, ZDP_LOG_KIND_DISPLAY);
    }

    void Deliver(const char* line, size_t length, uint16_t kind, const DATIM& now)
    {
        if ((kind & ZDP_LOG_KIND_DISK) && files_.IsOpen() && files_.Write(line, length, now) != QP_OK)
            ++unwritten_;
        if ((kind & ZDP_LOG_KIND_DISPLAY) && log_.display != nullptr) log_.display(line);
    }

    // A line of the writer's own.
    void Note(const char* text, uint16_t kind)
    {
        char line[ZDP_LOG_LINE_MAX + 1];
        size_t length = 0;
        if (BuildLine(log_, nullptr, text, 0, line, &length) == QP_OK) Deliver(line, length, kind, Now());
    }

    // Tells of lines that were dropped for a full ring or failed to reach the file.
    void ReportTroubles()
    {
        char text[ZDP_LOG_LINE_MAX + 1];
        if (const uint32_t lost = log_.lostPending.exchange(0); lost != 0) {
            std::snprintf(text, sizeof text, "Event log: %u lines lost: the log buffer was full", lost);
            Note(text, ZDP_LOG_KIND_BOTH);
        }
        if (unwritten_ != 0 && files_.IsOpen()) {
            const uint32_t unwritten = unwritten_;
            unwritten_ = 0;
            std::snprintf(text, sizeof text, "Event log: %u lines could not be written to the log file",
                          unwritten);
            Note(text, ZDP_LOG_KIND_BOTH);
        }
    }

    // Writes what the ring still holds when the writer ends.
    void Drain()
    {
        const DATIM now = Now();
        for (int busy = 0; busy < kDrainBusyTries;) {
            const RESULT rc = Read();
            if (rc == ZDPLOG_ERR_BUSY) {
                ++busy;
                log_.clock->Delay(kBusyMs);
                continue;
            }
            if (rc != QP_OK) break;
            if (kind_ & ZDP_LOG_KIND_BOTH) Deliver(record_, length_, kind_, now);
        }
    }

    ZDP_LOG& log_;
    LogFiles files_;
    int day_ = 0;
    uint16_t level_ = 0;
    uint32_t disk_ = 0;
    uint32_t unwritten_ = 0;
    char record_[ZDP_LOG_LINE_MAX + 1] = {};
    uint16_t length_ = 0;
    uint16_t kind_ = 0;
};

}  // namespace

void WakeWriter(ZDP_LOG& log)
{
    {
        std::lock_guard lock(log.wakeLock);
        log.wakeAsked = true;
    }
    log.wake.notify_one();
}

bool AwaitRoom(ZDP_LOG& log, uint32_t milliseconds)
{
    std::unique_lock lock(log.wakeLock);
    const bool idle = log.writerIdle;
    if (idle) {
        log.wakeAsked = true;
        log.wake.notify_one();
    }
    const uint64_t seen = log.recordsTaken;
    log.roomWaiters.fetch_add(1);
    const bool taken = log.room.wait_for(lock, std::chrono::milliseconds(idle ? milliseconds : kAtWorkWaitMs),
                                         [&] { return log.recordsTaken != seen; });
    log.roomWaiters.fetch_sub(1);
    return idle || taken;
}

void IdlePause(ZDP_LOG& log, uint32_t milliseconds)
{
    std::unique_lock lock(log.wakeLock);
    log.writerIdle = true;
    log.wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [&] { return log.wakeAsked || log.stopped.load() != 0; });
    log.writerIdle = false;
    log.wakeAsked = false;
}

void RecordTaken(ZDP_LOG& log)
{
    // A waiter counts itself under the lock before it wakes the idle writer, so the record that makes its
    // room is seen here.
    if (log.roomWaiters.load() == 0) return;
    {
        std::lock_guard lock(log.wakeLock);
        ++log.recordsTaken;
    }
    log.room.notify_all();
}

uint32_t LoggingThread(MM_VOID thread, uintptr_t log, uintptr_t, uintptr_t)
{
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    {
        KtrmmLockGuard<ZDP_LOG> locked(reinterpret_cast<MM_VOID>(log));
        if (locked) LogWriter(*locked.get()).Run();
    }
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_STOPPING);
    return 0;
}

}  // namespace zdplog
