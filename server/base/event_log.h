// Event log (Zdp): one per program. Any thread adds a line by level and category; the line is stamped with
// the local time and the calling thread's number and put into an in-memory ring; one writer thread takes
// the lines out, appends them to the current log file and hands them to a display callback.
//
// Line: time (the time pattern, numbers only), " ", thread number (3 upper-case hex digits), " ", the
// category's first three characters and " " (only with a category), the text; at most 255 bytes. Control
// characters of the text (CR, LF, tab, the other C0 and the C1 controls, DEL) are written as escapes
// ("\r", "\n", "\t", "\xHH"), so a text never forges a line of its own, in a file or on the display.
// Files: month, day, prefix, "." and a three-digit lower-case hex sequence number (1215qpa.001), in the
// log's folder. The writer starts a new file at open, on ZdpLogCycle, when the local day changes and
// before a line would take the file past 1,048,576 bytes; each start deletes files older than the maximum
// age and the oldest files beyond the maximum total size.
//
// A full ring: a writing thread waits for room up to 50 times 100 ms (5 s); then the line is dropped and
// counted, the call answers 0x9406, and the writer thread later writes a line telling how many lines were
// lost ("Event log: N lines lost: the log buffer was full"). No line is dropped without that notice.
//
// Thread safety: every routine may be called from any thread, except that ZdpLogClose must not race with
// other calls on the same log. Only the writer thread touches the files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "server/base/dates.h"
#include "server/base/types.h"

// Level word bits of ZdpLogWriteText and ZdpLogWriteMessage.
inline constexpr uint16_t ZDP_LOG_DISPLAY_ONLY = 0x1000;
inline constexpr uint16_t ZDP_LOG_DISK_ONLY = 0x2000;
// Levels.
inline constexpr uint16_t ZDP_LOG_LEVEL_NONE = 0;
inline constexpr uint16_t ZDP_LOG_LEVEL_NORMAL = 1;
inline constexpr uint16_t ZDP_LOG_LEVEL_VERBOSE = 2;
inline constexpr uint16_t ZDP_LOG_LEVEL_DIAGNOSTIC = 3;

// Ring record kinds.
inline constexpr uint16_t ZDP_LOG_KIND_NEW_FILE = 1;  // control: start a new file
inline constexpr uint16_t ZDP_LOG_KIND_STOP = 2;      // control: end the writer
inline constexpr uint16_t ZDP_LOG_KIND_DISPLAY = 0x10;
inline constexpr uint16_t ZDP_LOG_KIND_DISK = 0x20;
inline constexpr uint16_t ZDP_LOG_KIND_BOTH = 0x30;

inline constexpr uint32_t ZDP_LOG_DEFAULT_RING_SIZE = 32768;
inline constexpr uint32_t ZDP_LOG_FILE_LIMIT = 1048576;  // bytes of one log file
inline constexpr uint16_t ZDP_LOG_MAX_AGE_LIMIT = 350;   // days
inline constexpr size_t ZDP_LOG_LINE_MAX = 255;          // bytes of a stamped line
inline constexpr size_t ZDP_LOG_FILE_NAME_SIZE = 13;     // a file name and its NUL
inline constexpr size_t ZDP_LOG_PREFIX_MAX = 4;

// Called on the writer thread with each displayed line (NUL-ended).
using ZDP_LOG_DISPLAY = void (*)(const char* line);

// The log's notion of time: the local date and time for stamps, file names and ages, and the pauses of
// the log's waits. ZdpLogOpen uses the machine's clock; tests give their own. Called from any thread.
class ZdpLogClock {
  public:
    virtual ~ZdpLogClock() = default;
    // The local date and time now.
    virtual void Now(DATIM* local) = 0;
    // Pauses the calling thread.
    virtual void Delay(uint32_t milliseconds) = 0;
};

// Opens a log: creates it and its ring (`ringSize` bytes, 0 for 32 KB) and starts the writer thread
// (`threadName`, null for "ZDPLOG_THREAD"). `prefix` is cut to 4 characters (path separators become "_");
// `maxAgeDays` is cut to 350; the time pattern is message `timePatternMessage` of `language` (null module,
// unknown message or a pattern of 20 characters or more: "%7:9:%&"). With `diskLogging` the folder is
// created with its parents. The caller owns *log and closes it with ZdpLogClose.
// 0; 0x9409 when the folder could not be created (the log runs, without disk logging); 0x9402 for a null
// `log`; 0x9408 for a null folder; 0x9405 for a folder that does not fit a path; KTRMM_ERR_MEMORY or 0x9401 when
// the ring cannot be made; the thread layer's code. On failure *log is null.
RESULT ZdpLogOpen(MM_VOID* log, const char* folder, uint32_t ringSize, const char* prefix, uint32_t maxSizeMb,
                  uint16_t maxAgeDays, const char* threadName, uint16_t level, uint32_t diskLogging,
                  MM_VOID language, uint16_t timePatternMessage, ZDP_LOG_DISPLAY display);
// As ZdpLogOpen, with the clock the log uses (null: the machine's); it must outlive the log.
RESULT ZdpLogOpenEx(MM_VOID* log, const char* folder, uint32_t ringSize, const char* prefix,
                    uint32_t maxSizeMb, uint16_t maxAgeDays, const char* threadName, uint16_t level,
                    uint32_t diskLogging, MM_VOID language, uint16_t timePatternMessage,
                    ZDP_LOG_DISPLAY display, ZdpLogClock* clock);
// Clears *log, stops the writer (a stop record, tried every 200 ms up to 50 times, else the stopped flag),
// waits until it has ended, polling every second (the writer first writes what the ring still holds),
// and frees the thread record, the ring and the log. 0; 0x9402 for a null reference or handle.
RESULT ZdpLogClose(MM_VOID* log);

// Queues a line when `level` (less the bits 0x1000 display only and 0x2000 disk only) is at most the log's
// level; otherwise does nothing and answers 0. `length` 0 takes the NUL-ended length of `text`; a null
// category (or an empty one) adds nothing. 0; 0x9405 when the stamped line would pass 255 bytes (nothing
// queued); 0x9406 or 0x9407 when the ring stayed full or busy for 5 s (the line is counted as lost);
// 0x9402 for a null log; 0x9403 when it cannot be locked.
RESULT ZdpLogWriteText(MM_VOID log, uint16_t level, const char* category, const char* text, size_t length);
// The same with the text formatted from message `number` of `language` (message_format.h); the formatter's
// codes are returned as they are (0x9304 for a number above 0xFFFF). The number is taken as unsigned int
// because the argument list follows it.
RESULT ZdpLogWriteMessage(MM_VOID log, uint16_t level, const char* category, MM_VOID language,
                          unsigned number, ...);
RESULT ZdpLogWriteMessageV(MM_VOID log, uint16_t level, const char* category, MM_VOID language,
                           uint16_t number, va_list args);

// Asks the writer to close the current file and start the next. Codes as ZdpLogWriteText.
RESULT ZdpLogCycle(MM_VOID log);
// Waits up to 20 times 100 ms until the writer has written every line queued so far. 0; 0x9407 when it
// did not finish in that time; 0x9402, 0x9403.
RESULT ZdpLogFlush(MM_VOID log);

// Settings and state. The writer picks changed settings up on its next pass. Each answers 0; 0x9402 for a
// null log; 0x9403 when it cannot be locked; 0x9405 for a null out-argument or a buffer too small.
RESULT ZdpLogSetLevel(MM_VOID log, uint16_t level);
RESULT ZdpLogGetLevel(MM_VOID log, uint16_t* level);
RESULT ZdpLogSetDiskLogging(MM_VOID log, uint32_t diskLogging);
RESULT ZdpLogGetDiskLogging(MM_VOID log, uint32_t* diskLogging);
RESULT ZdpLogSetMaxSize(MM_VOID log, uint32_t maxSizeMb);
RESULT ZdpLogGetMaxSize(MM_VOID log, uint32_t* maxSizeMb);
// Cut to 350 days.
RESULT ZdpLogSetMaxAge(MM_VOID log, uint16_t maxAgeDays);
RESULT ZdpLogGetMaxAge(MM_VOID log, uint16_t* maxAgeDays);
// Total size of the log files at the last start of a file, in MB (0 when none, else whole MB plus 1).
RESULT ZdpLogGetTotalSize(MM_VOID log, uint32_t* totalSizeMb);
// Lines dropped since the log was opened because the ring stayed full.
RESULT ZdpLogGetLostLines(MM_VOID log, uint32_t* lostLines);
RESULT ZdpLogGetFilePrefix(MM_VOID log, char* buffer, size_t size);
// The name of the open file, empty when none; `size` at least 13.
RESULT ZdpLogGetCurrentFile(MM_VOID log, char* buffer, size_t size);
// The folder of the log files; `buffer` holds a path (KTRIO_MAX_PATH bytes, paths.h).
RESULT ZdpLogGetPath(MM_VOID log, char* buffer);

// The ring: records of an 8-byte header (0xFF "QZV", 16-bit length, 16-bit kind, host order) and their
// data, wrapping at the end of the buffer. Every operation only tries the ring's semaphore.
// Creates a ring of `size` bytes (0 for 32 KB) for `owner` (recorded, not used) into *ring; the caller
// frees it with ZdpLogQueueDestroy. 0; 0x9402 for a null `ring`; 0x9401 for a size below 264 bytes or a
// semaphore that cannot be made; KTRMM_ERR_MEMORY without memory.
RESULT ZdpLogQueueCreate(MM_VOID owner, uint32_t size, MM_VOID* ring);
// Frees the ring and clears *ring. 0; 0x9402 for a null reference or a handle that is not a ring.
RESULT ZdpLogQueueDestroy(MM_VOID* ring);
// Appends a record. 0; 0x9405 for data longer than 255 bytes (a line never is); 0x9406 when fewer than
// length + 8 bytes are free; 0x9407 when another thread held the ring for 100 ms; 0x9402 for no ring (or
// data null with a length).
RESULT ZdpLogQueueWrite(MM_VOID ring, const void* data, uint16_t length, uint16_t kind);
// Takes the oldest record: its data into `buffer`, its length and kind into *length and *kind.
// 0; 0x9404 when empty; 0x9405 when the data is longer than `size` (the record stays; *length tells its
// length); 0x9401 when a header's marker is wrong (the ring is then emptied); 0x9407 when busy; 0x9402.
RESULT ZdpLogQueueRead(MM_VOID ring, void* buffer, uint16_t size, uint16_t* length, uint16_t* kind);

// 1 when `name` (without folder) has the form of a log file name of `prefix` (month and day, the prefix,
// "." and hexadecimal digits, case ignored), else 0. Such a name never holds a path separator.
int ZdpLogIsLogFileName(const char* name, const char* prefix);
