// The event log's files: names, ages, the folder scan that deletes old and surplus files, and the open
// file the writer thread appends to. Only the writer thread uses these.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "server/base/double_byte_text.h"
#include "server/base/event_log_internal.h"
#include "server/base/list.h"
#include "server/base/result_codes.h"

namespace zdplog {

namespace {

// Starting a file drives everything here: Open closes the current file, lets CleanUp trim the
// folder by age and size, then creates a file numbered above the highest sequence found for today.
// CleanUp repeats ScanFolder, which dates files by their names and returns totals plus a short
// list of deletion candidates. Write appends to the file Open left and calls Open again when the
// size limit is reached, so a successful Open must come first. Limits, folder and prefix come from
// the shared ZDP_LOG, which gets back the total size and the current file name.
constexpr uint64_t kMegabyte = 1048576;
constexpr uint32_t kLastSequence = 0xFFF;
constexpr uint16_t kOldestKept = 10;
// A start of a file gives up after three scans that deleted nothing; this bounds the scans in any case.
constexpr int kIdleScanLimit = 3;
constexpr int kScanLimit = 100;
constexpr uint16_t kNewFileFlags = KTRIO_OPEN_READ_WRITE | KTRIO_OPEN_CREATE | KTRIO_OPEN_EXCLUSIVE;

// One of the oldest log files found by a scan.
struct OldFile {
    int32_t age;
    uint32_t sequence;
    uint64_t size;
    char path[KTRIO_MAX_PATH];
};

// Oldest first; files of one age by ascending sequence number.
bool SortsBefore(const OldFile& a, const OldFile& b)
{
    return a.age > b.age || (a.age == b.age && a.sequence < b.sequence);
}

// The list of the oldest files of one scan (a KTRLST), freed with its scan.
class OldestFiles {
  public:
    OldestFiles() : list_(KtrlstCreate(sizeof(OldFile))) {}
    ~OldestFiles() { KtrlstDestroy(list_); }
    OldestFiles(const OldestFiles&) = delete;
    OldestFiles& operator=(const OldestFiles&) = delete;

    // Keeps `file` in order when it is among the kOldestKept oldest seen.
    void Offer(const OldFile& file)
    {
        // Without a list no candidates are kept, so deletion by age still works but deletion by
        // total size finds nothing to take.
        if (list_ == nullptr) return;
        void* item = KtrlstFirst(list_);
        // Walks past entries of equal rank too, so of two equals the one offered first stays
        // first.
        while (item != nullptr && !SortsBefore(file, *static_cast<OldFile*>(item)))
            item = KtrlstNext(item);
        void* added = item != nullptr ? KtrlstInsertBefore(list_, item) : KtrlstAppend(list_);
        if (item != nullptr) KtrlstRelease(item);
        if (added != nullptr) {
            *static_cast<OldFile*>(added) = file;
            KtrlstRelease(added);
        }
        if (KtrlstCount(list_) > kOldestKept) KtrlstRemove(list_, KtrlstLast(list_));
    }
    // Removes the oldest file from the list into *file; false when the list is empty.
    bool TakeOldest(OldFile* file)
    {
        void* item = list_ != nullptr ? KtrlstFirst(list_) : nullptr;
        if (item == nullptr) return false;
        *file = *static_cast<OldFile*>(item);
        KtrlstRemove(list_, item);
        return true;
    }

  private:
    MM_VOID list_;
};

// `total` counts the files that stayed, and `deleted` covers deletions by age; CleanUp carries on
// from both when it deletes by size.
struct ScanResult {
    uint64_t total = 0;
    bool deleted = false;
    bool todayFound = false;
    uint32_t todaySequence = 0;
};

// Lists the folder once: deletes log files older than `maxAge`, adds up the rest and keeps the oldest.
ScanResult ScanFolder(const ZDP_LOG& log, const DATIM& today, int maxAge, OldestFiles& oldest)
{
    ScanResult result;
    KTRIO_FIND find;
    OldFile file{};
    for (RESULT rc = KtrioFileFindFirst(log.folder, 0, &find, file.path, nullptr);
         rc == QP_OK || rc == KTRIO_ERR_NAME_TOO_LONG; rc = KtrioFileFindNext(&find, file.path, nullptr)) {
        LogFileName name{};
        // An entry whose name is too long is skipped without ending the scan; testing rc first
        // keeps its path from being parsed.
        if (rc != QP_OK ||
            !ParseLogFileName(_KtrioFindFileNameStart(file.path, 0, KTRIO_LANG_EN), log.prefix, &name))
            continue;
        // `file` is reused for each entry, so the size is cleared lest the previous file's be
        // counted again.
        file.size = 0;
        uint32_t modified = 0;
        KtrioFileFindInfo(file.path, &find, &file.size, &modified);
        file.age = LogFileAge(today, name.month, name.day);
        file.sequence = name.sequence;
        // A file that cannot be deleted stays and still counts.
        if (file.age > maxAge && KtrioDelete(file.path) == QP_OK) {
            result.deleted = true;
            continue;
        }
        result.total += file.size;
        // Sequence 0 is a valid number, so todayFound, not a zero todaySequence, tells whether
        // there is a file of today.
        if (file.age == 0 && (!result.todayFound || file.sequence > result.todaySequence)) {
            result.todayFound = true;
            result.todaySequence = file.sequence;
        }
        oldest.Offer(file);
    }
    return result;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

int64_t DaysSince1970(int year, int month, int day)
{
    DATIM date{};
    date.wYear = static_cast<uint16_t>(year);
    // DATIM months count from 0 while callers pass 1-12; days count from 1 in both.
    date.bMonth = static_cast<uint8_t>(month - 1);
    date.bDay = static_cast<uint8_t>(day);
    uint32_t secs = 0;
    KtrdateDate2Secs(&date, &secs, nullptr);
    return secs / 86400;
}

}  // namespace

bool ParseLogFileName(const char* name, const char* prefix, LogFileName* out)
{
    // A name that is too short fails at its terminating zero, which is not a digit, so nothing
    // past its end is read.
    for (int i = 0; i < 4; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    const int month = (name[0] - '0') * 10 + (name[1] - '0');
    const int day = (name[2] - '0') * 10 + (name[3] - '0');
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    const char* p = name + 4;
    for (; *prefix != '\0'; ++prefix, ++p)
        if (std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    if (*p++ != '.' || *p == '\0') return false;
    uint32_t sequence = 0;
    for (; *p != '\0'; ++p) {
        const int digit = HexValue(*p);
        if (digit < 0) return false;
        // Sticks at 0xFFFFFFFF instead of wrapping, so an overlong number cannot pass for a small
        // one.
        sequence = sequence > 0x0FFFFFFF ? 0xFFFFFFFF : sequence * 16 + static_cast<uint32_t>(digit);
    }
    *out = {month, day, sequence};
    return true;
}

void MakeLogFileName(int month, int day, const char* prefix, uint32_t sequence, char* out)
{
    char lower[ZDP_LOG_PREFIX_MAX + 1] = {};
    for (size_t i = 0; i < ZDP_LOG_PREFIX_MAX && prefix[i] != '\0'; ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(prefix[i])));
    // The remainders and the mask keep the numbers to two, two and three characters: month 3, day
    // 7, prefix "ABC" and sequence 26 give "0307abc.01a".
    std::snprintf(out, ZDP_LOG_FILE_NAME_SIZE, "%02d%02d%s.%03x", month % 100, day % 100, lower,
                  sequence & kLastSequence);
}

// Names carry no year, so a date after today is taken as last year's: on 5 January a file named
// 1230 is 6 days old, and one dated tomorrow counts as almost a year old.
int LogFileAge(const DATIM& today, int month, int day)
{
    const int64_t now = DaysSince1970(today.wYear, today.bMonth + 1, today.bDay);
    int64_t then = DaysSince1970(today.wYear, month, day);
    if (then > now) then = DaysSince1970(today.wYear - 1, month, day);
    return static_cast<int>(now - then);
}

void LogFiles::SetCurrentName(const char* name)
{
    std::lock_guard<std::mutex> lock(log_.fileNameLock);
    std::snprintf(log_.currentFile, sizeof log_.currentFile, "%s", name);
}

void LogFiles::CleanUp(const DATIM& today, bool* todayFound, uint32_t* todaySequence)
{
    const uint64_t maxBytes = uint64_t{log_.maxSizeMb.load()} * kMegabyte;
    const int maxAge = log_.maxAgeDays.load();
    ScanResult scan;
    int idleScans = 0;
    // One scan offers at most kOldestKept files, so a large surplus takes several: with 30 files
    // of 1 MB and a limit of 5 MB, the scans delete 10, 10 and 5.
    for (int scans = 0; scans < kScanLimit; ++scans) {
        OldestFiles oldest;
        scan = ScanFolder(log_, today, maxAge, oldest);
        bool deleted = scan.deleted;
        OldFile file{};
        while (scan.total > maxBytes && oldest.TakeOldest(&file)) {
            // TakeOldest has already dropped the file from the list, so a failed deletion moves on
            // to the next oldest and leaves the total as it was.
            if (KtrioDelete(file.path) != QP_OK) continue;
            scan.total -= file.size;
            deleted = true;
        }
        if (scan.total <= maxBytes) break;
        // Idle scans add up over the whole loop; a scan that deletes something does not reset the
        // count.
        if (!deleted && ++idleScans >= kIdleScanLimit) break;
    }
    // Whole megabytes plus one, with 0 kept for no bytes at all: 2.5 MB is stored as 3, and
    // exactly 1 MB as 2.
    log_.totalSizeMb = scan.total == 0 ? 0u : static_cast<uint32_t>(scan.total / kMegabyte + 1);
    *todayFound = scan.todayFound;
    *todaySequence = scan.todaySequence;
}

RESULT LogFiles::Open(const DATIM& today)
{
    // Closing first means that every failure below leaves no file open.
    Close();
    bool todayFound = false;
    uint32_t todaySequence = 0;
    CleanUp(today, &todayFound, &todaySequence);

    char name[ZDP_LOG_FILE_NAME_SIZE];
    char path[KTRIO_MAX_PATH];
    for (uint32_t sequence = todayFound ? todaySequence + 1 : 1;; ++sequence) {
        if (sequence > kLastSequence) return KTRIO_ERR_GENERAL;
        MakeLogFileName(today.bMonth + 1, today.bDay, log_.prefix, sequence, name);
        const RESULT rc = KtrioPathBuild(log_.folder, name, nullptr, nullptr, path);
        if (rc != QP_OK) return rc;
        // Names already taken are stepped over, up to sequence 0xFFF; past that Open fails.
        if (KtrioExist(path) != QP_OK) break;
    }
    const RESULT rc = _KtrioOpen(path, kNewFileFlags, &file_, 0);
    if (rc != QP_OK) return rc;
    size_ = 0;
    SetCurrentName(name);
    return QP_OK;
}

void LogFiles::Close()
{
    if (IsOpen()) KtrioClose(&file_);
    SetCurrentName("");
}

RESULT LogFiles::Write(const char* line, size_t length, const DATIM& today)
{
    // Tested with the length before it is cut. When Open fails here the old file is already
    // closed, so later lines get KTRIO_ERR_BAD_HANDLE until an Open succeeds.
    if (IsOpen() && size_ + length + 2 > ZDP_LOG_FILE_LIMIT) {
        const RESULT rc = Open(today);
        if (rc != QP_OK) return rc;
    }
    if (!IsOpen()) return KTRIO_ERR_BAD_HANDLE;
    char buffer[ZDP_LOG_LINE_MAX + 2];
    // The cut must precede the copy: buffer has room for ZDP_LOG_LINE_MAX bytes and the newline.
    length = std::min(length, ZDP_LOG_LINE_MAX);
    std::memcpy(buffer, line, length);
    buffer[length] = '\n';
    uint16_t written = 0;
    const RESULT rc =
        KtrioWrite(&file_, KTRIO_SEEK_CUR, 0, static_cast<uint16_t>(length + 1), buffer, &written);
    // Added even when the write failed, so that bytes reported as written still count towards the
    // limit.
    size_ += written;
    return rc;
}

}  // namespace zdplog
