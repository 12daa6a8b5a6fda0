// Internals shared by the event log's source files; not for other modules.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "server/base/event_log.h"
#include "server/base/files.h"
#include "server/base/paths.h"

// The log: one memory-manager block holding this object (constructed in place). Settings are atomics that
// any thread may set and the writer reads on each pass; the name of the current file is guarded by
// `fileNameLock`.
struct ZDP_LOG {
    MM_VOID ring = nullptr;
    MM_VOID writer = nullptr;
    std::atomic<uint32_t> stopped{0};
    std::atomic<uint16_t> level{0};
    std::atomic<uint32_t> diskLogging{0};
    std::atomic<uint32_t> maxSizeMb{0};
    std::atomic<uint32_t> totalSizeMb{0};
    std::atomic<uint16_t> maxAgeDays{0};
    std::atomic<uint32_t> flushRequest{0};  // raised by each ZdpLogFlush
    std::atomic<uint32_t> flushDone{0};     // the last request the writer has answered
    char prefix[ZDP_LOG_PREFIX_MAX + 1] = {};
    ZDP_LOG_DISPLAY display = nullptr;
    char folder[KTRIO_MAX_PATH] = {};
    std::mutex fileNameLock;
    char currentFile[ZDP_LOG_FILE_NAME_SIZE] = {};
    char timePattern[20] = {};
    ZdpLogClock* clock = nullptr;
    std::atomic<uint32_t> lostPending{0};  // dropped lines not yet reported in the log
    std::atomic<uint32_t> lostTotal{0};    // dropped lines since open
    // The writer's idle pause ends early for what should not wait for it: a line that finds the ring full
    // (its thread, often one serving a client, would otherwise pause until the writer's next pass), a
    // flush, a close. Guarded by wakeLock; `roomWaiters` is read by the writer without it.
    std::mutex wakeLock;
    std::condition_variable wake;  // the idle writer waits on it
    std::condition_variable room;  // lines waiting for room wait on it
    bool writerIdle = false;
    bool wakeAsked = false;
    uint64_t recordsTaken = 0;  // counted only while lines wait for room
    std::atomic<uint32_t> roomWaiters{0};
};

namespace zdplog {

// The machine's clock: local time from the date layer, pauses through KtrioTimeDelay.
ZdpLogClock& MachineClock();

// Writes the stamped line (time, thread number, category, text) into `line` (ZDP_LOG_LINE_MAX + 1 bytes),
// the text's control characters escaped (\r, \n, \t, \xHH). 0, or 0x9405 when the unescaped line would pass
// ZDP_LOG_LINE_MAX bytes; the escaped text is cut to fit.
RESULT BuildLine(const ZDP_LOG& log, const char* category, const char* text, size_t length, char* line,
                 size_t* lineLength);
// Queues a record, waiting for room up to 50 times 100 ms; a line that still finds no room is counted as
// lost. The ring's code of the last try.
RESULT QueueRecord(ZDP_LOG& log, const char* data, uint16_t length, uint16_t kind);

// Ends the writer's idle pause, if it is in one.
void WakeWriter(ZDP_LOG& log);
// For a line that found the ring full: waits until the writer has taken a record out. An idle writer is
// woken and waited for up to `milliseconds` (true). One at work is waited for a few milliseconds: true
// when it took a record out meanwhile, false when it seems held up, which the caller's pause waits out.
bool AwaitRoom(ZDP_LOG& log, uint32_t milliseconds);
// The writer's idle pause: up to `milliseconds`, less when woken or stopped.
void IdlePause(ZDP_LOG& log, uint32_t milliseconds);
// The writer has taken a record out: tells the lines waiting for room.
void RecordTaken(ZDP_LOG& log);
// The writer thread's function; arg1 is the log's handle.
uint32_t LoggingThread(MM_VOID thread, uintptr_t log, uintptr_t, uintptr_t);

// A log file name's parts.
struct LogFileName {
    int month;  // 1-12
    int day;    // 1-31
    uint32_t sequence;
};
// Parses a file name (without folder) as a log file of `prefix`: four digits (a valid month and day),
// the prefix, "." and hexadecimal digits, case ignored. False for any other name.
bool ParseLogFileName(const char* name, const char* prefix, LogFileName* out);
// Writes the log file name of month (1-12), day, prefix and sequence (at most 0xFFF) in lower case into
// `out` (ZDP_LOG_FILE_NAME_SIZE bytes).
void MakeLogFileName(int month, int day, const char* prefix, uint32_t sequence, char* out);
// Days from a file's month and day (this year's date, or last year's when that lies after today) to today.
int LogFileAge(const DATIM& today, int month, int day);

// The writer's log files: the open file, its size, the folder scans that start a file.
class LogFiles {
  public:
    explicit LogFiles(ZDP_LOG& log) : log_(log) {}
    ~LogFiles() { Close(); }
    LogFiles(const LogFiles&) = delete;
    LogFiles& operator=(const LogFiles&) = delete;

    bool IsOpen() const { return KtrioIsFileOpen(&file_) != 0; }
    // Deletes old and surplus files and opens the next file of `today`. 0 or the failure (no file open).
    RESULT Open(const DATIM& today);
    void Close();
    // Appends the line and "\n", first starting a new file when the line would pass the size limit.
    RESULT Write(const char* line, size_t length, const DATIM& today);

  private:
    // Deletes files by age and by total size; stores the total and the highest sequence number of today.
    void CleanUp(const DATIM& today, bool* todayFound, uint32_t* todaySequence);
    void SetCurrentName(const char* name);

    ZDP_LOG& log_;
    KTRIO_HANDLE file_;
    uint64_t size_ = 0;
};

}  // namespace zdplog
