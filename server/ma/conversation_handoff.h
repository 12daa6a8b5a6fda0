// Archive hand-off of finished conversation records: the engine's callback code 10 lands here. The
// record is written as conversation XML, enciphered with Blowfish under built-in key 2 (no base64),
// stored as a new uniquely named file in the archive queue folder and added to the archive queue, from
// which the transfer sender delivers it.
//
// A record whose file cannot be written (disk full, folder gone) is logged, counted and kept in memory
// in arrival order; a retry thread writes the kept records as soon as the folder accepts them, and every
// new record first waits its turn behind them. Nothing is dropped while the agent runs.
//
// Thread safety: Archive may be called from any number of engine threads at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "server/base/fields.h"
#include "server/base/types.h"
#include "server/ma/archive_queue/archive_queue.h"

class ConversationArchive {
public:
    // Consulted before each queue file is written: a non-zero answer fails the write with that code, as a
    // full disk would. For tests; none by default.
    using WriteHook = std::function<RESULT(std::span<const uint8_t> data)>;

    // `queue` and `log` (may be null) must outlive the object.
    ConversationArchive(ZdpQueue* queue, std::string folder, MM_VOID log);
    // Stops the retry thread after one last attempt for kept records.
    ~ConversationArchive();
    ConversationArchive(const ConversationArchive&) = delete;
    ConversationArchive& operator=(const ConversationArchive&) = delete;

    // Hands one record on. Returns 0 once the file is in the queue folder, or the first failure's code
    // (the record is then kept in memory and written later).
    RESULT Archive(FIELD* record);
    // Writes kept records while the folder accepts them; the first failure stops and is returned.
    RESULT RetryPending();

    size_t PendingCount();
    uint64_t WriteFailures() const { return writeFailures_; }
    // Records written into the queue folder (the "sessions transferred" statistic).
    uint64_t Transferred() const { return transferred_; }

    void SetWriteHook(WriteHook hook);
    // Milliseconds between retries of kept records (default 5000).
    void SetRetryInterval(uint32_t milliseconds);

private:
    RESULT WriteQueueFile(const std::vector<uint8_t>& bytes);
    RESULT FlushLocked();
    void RetryLoop(std::stop_token stop);
    void Log(uint16_t level, const std::string& text);

    ZdpQueue* queue_;
    std::string folder_;
    MM_VOID log_;
    std::mutex lock_;  // orders writes of kept and new records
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
// Gives the temporary queue file its final name: 8 upper-case hex digits of the GMT time, "." and a
// 3-digit hex counter. Returns 0 with *finalPath set, or the move's failure (the temporary file stays).
RESULT AppQueueFileRename(const std::string& temporaryPath, std::string* finalPath);
// Enciphers the padded document in place with key 2 (8-byte blocks). 0 or the cipher's error.
RESULT EncipherConversation(std::span<uint8_t> bytes);
