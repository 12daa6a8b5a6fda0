// Archive hand-off of finished conversation records: the engine's callback code 10 lands here. The
// record is written as conversation XML, enciphered with Blowfish under built-in key 2 (no base64),
// stored as a new uniquely named file in the archive queue folder and added to the archive queue, from
// which the transfer sender delivers it. A queue file is readable by the agent's user only (0600), and it
// is on the disk (synced) before it gets its final name, and its name before the record counts as written.
//
// A record whose file cannot be written (disk full, folder gone) is logged with the number held, counted
// and kept in memory in arrival order; a retry thread writes the kept records as soon as the folder
// accepts them, and every new record first waits its turn behind them. At shutdown the agent waits a
// bounded time for room and then writes what it still holds into a fallback folder, from which the next
// start moves the files back into the queue; when even that fails it does not stop (DrainForShutdown).
// Only a kill while records are held loses them, and the log has said how many.
//
// Thread safety: Archive may be called from any number of engine threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "server/agent/archive_queue/archive_queue.h"
#include "server/base/fields.h"
#include "server/base/types.h"

class ConversationArchive {
public:
    // Consulted before each queue file is written: a non-zero answer fails the write with that code, as a
    // full disk would (of the queue folder: the fallback folder's writes do not ask it). For tests (set it
    // before records arrive); none by default.
    using WriteHook = std::function<RESULT(std::span<const uint8_t> data)>;

    // `queue`, `log` and `language` (either may be null: then nothing is logged) must outlive the object.
    ConversationArchive(ZdpQueue* queue, std::string folder, MM_VOID log, MM_VOID language = nullptr);
    // Stops the retry thread after one last attempt for kept records; logs how many are lost.
    ~ConversationArchive();
    ConversationArchive(const ConversationArchive&) = delete;
    ConversationArchive& operator=(const ConversationArchive&) = delete;

    // Hands one record on. Returns 0 once the file is in the queue folder, or the first failure's code
    // (the record is then kept in memory and written later).
    RESULT Archive(FIELD* record);
    // Writes kept records while the folder accepts them; the first failure stops and is returned.
    RESULT RetryPending();
    // For shutdown: retries the queue folder until `wait` has passed, then writes what is still held into
    // `fallbackFolder` (made 0700 when missing) for the next start (AppRequeueHeldRecords). When that fails
    // too it logs so (once a minute) and keeps trying both, every `retry`, without end: the caller does not
    // stop while records are held. Records handed over meanwhile join the held ones. Returns once none is
    // held.
    void DrainForShutdown(std::chrono::milliseconds wait, const std::string& fallbackFolder,
                          std::chrono::milliseconds retry = std::chrono::seconds(5));

    size_t PendingCount();
    uint64_t WriteFailures() const { return writeFailures_; }
    // Records written into the queue folder (the "sessions transferred" statistic).
    uint64_t Transferred() const { return transferred_; }

    void SetWriteHook(WriteHook hook);
    // Milliseconds between retries of kept records (default 5000).
    void SetRetryInterval(uint32_t milliseconds);

private:
    RESULT WriteQueueFile(const std::vector<uint8_t>& bytes, const WriteHook& hook);
    RESULT FlushLocked();
    RESULT Hold(std::vector<uint8_t> bytes, RESULT rc);
    size_t WriteHeldInto(const std::string& folder, RESULT* rc);
    void ReportQueueLength();
    void RetryLoop(std::stop_token stop);
    template <typename... Args>
    void Say(uint16_t level, uint16_t number, Args... args);

    ZdpQueue* queue_;
    std::string folder_;
    MM_VOID log_;
    MM_VOID language_;
    std::atomic<size_t> reportedLevel_{0};  // growing-queue thresholds already reported
    std::mutex lock_;  // guards pending_ and writeHook_; orders writes of kept records before new ones
    std::deque<std::vector<uint8_t>> pending_;
    std::atomic<uint64_t> writeFailures_{0};
    std::atomic<uint64_t> transferred_{0};
    WriteHook writeHook_;
    std::atomic<uint32_t> retryMilliseconds_{5000};
    std::condition_variable_any wake_;
    std::jthread retryThread_;
};

// The handler of engine callback code 10: archives *record (the engine keeps and frees it).
RESULT AppArchiveConversation(ConversationArchive* archive, FIELD** record);
// Gives the temporary queue file its final name (15 characters): 8 upper-case hex digits of the GMT time
// in seconds, "." and a 6-digit upper-case hex sequence number that starts at 000000 in each second and
// counts every name this process makes in it, so that names sort in the order they were made (also
// after names of the older form "HHHHHHHH.NNN" of an earlier second). A name that exists is passed over;
// nothing waits. Returns 0 with *finalPath set, or the move's failure (the temporary file stays).
RESULT AppQueueFileRename(const std::string& temporaryPath, std::string* finalPath);
// The start-up half of DrainForShutdown: moves every file of `fallbackFolder` (but names beginning
// with "x") into the queue folder `queueFolder`, keeping its name where it is free, and logs how many
// moved; a file that cannot be moved stays for the next start (logged with the count). 0 or the first
// failure. Nothing to do (0) when the fallback folder does not exist.
RESULT AppRequeueHeldRecords(const std::string& fallbackFolder, const std::string& queueFolder, MM_VOID log,
                             MM_VOID language);
// The fallback folder of held records under the agent's work path.
inline constexpr const char QPMA_HELD_RECORDS_FOLDER[] = "archive-held";
// Enciphers the padded document in place with key 2 (8-byte blocks). 0 or the cipher's error.
RESULT EncipherConversation(std::span<uint8_t> bytes);
