// The archive's entry to full-text indexing. KSIdxMan keeps the month indexes that are open, opening each at
// first need; KSAdmin decides which month a conversation belongs to, queues additions and removals in that
// month's update list, and runs the maintenance jobs (update, compress, rebuild) one at a time under its job
// lock, reporting what happens as events. Results are index-layer codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "server/aa/index/month_index.h"
#include "server/aa/store/archive_store.h"
#include "server/aa/store/shared_object.h"

namespace ksadmin {
inline constexpr uint32_t kKindError = 1001;
inline constexpr uint32_t kKindInfo = 1002;
// Event sources.
inline constexpr uint32_t kSourceArchiveFile = 1002;
inline constexpr uint32_t kSourceClosingFile = 1004;
inline constexpr uint32_t kSourceDecryption = 1005;
inline constexpr uint32_t kSourceXml = 1006;
inline constexpr uint32_t kSourceIndex = 1007;
inline constexpr uint32_t kSourceMemoryClock = 1009;
// Events.
inline constexpr uint32_t kUpdateStarted = 1010, kUpdateComplete = 1011, kUpdatingIndex = 1012,
                          kIndexUpdated = 1013, kIndexUpdateFailed = 1014, kUpdateAborted = 1015;
inline constexpr uint32_t kCompressStarted = 1016, kCompressComplete = 1017, kCompressingIndex = 1018,
                          kIndexCompressed = 1019, kIndexCompressFailed = 1020, kCompressAborted = 1021;
inline constexpr uint32_t kRebuildStarted = 1022, kRebuildComplete = 1023, kRebuildAborted = 1027;
inline constexpr uint32_t kStoreError = 1029, kParserError = 1031, kIndexError = 1032, kArchiveError = 1034;
inline constexpr uint32_t kIndexMemory = 0x1000000;  // bytes each month index may use
// A count or search asked while a rebuild runs (or one that a rebuild overtook): its answer would be short.
inline constexpr IndexLayerStatus kRebuildRunning = idx::Failure(idx::kClassAdmin, idx::kRebuilding);
}  // namespace ksadmin

// One event. `text` (a month name or none) is valid for the call only; `error` only with kind 1001.
struct KSEvent {
    uint32_t source;
    uint32_t event;
    uint32_t level;
    const char* text;
    int32_t error;
};
using KSEventSink = std::function<void(uint32_t kind, const KSEvent& event)>;

// What conversation storage gives the rebuild: the sid of a stored record and its session summary.
struct KSConversationParser {
    // The record's "<conv>" sid attribute (the 38-character text); 0 or a failure.
    std::function<RESULT(const uint8_t* data, uint32_t n, std::string* sid)> readSid;
    // The session summary of a record stored under the key text `keyText` in archive file `file`.
    std::function<RESULT(const std::string& sid, const std::string& keyText, const uint8_t* data, uint32_t n,
                         const std::string& file, std::string* summary)>
        summarize;
};

// The entries of a folder whose paths hold `extension` (any case; null: every entry), full paths, in
// listing order. An unreadable folder gives none.
std::vector<std::string> FolderEntries(const std::string& folder, const char* extension);

// The month N (YYYYMM) of an item info: its "<conv" element's "time" attribute, 8 hexadecimal digits of
// seconds since 1970. 0x8091f102 without "<conv", 0x8091f103 without "time", 0x8091f104 without the quote,
// 0x8091f105 for a date outside 2000-3000.
IndexLayerStatus ItemMonth(const uint8_t* itemInfo, uint32_t length, int32_t* month);
// The same element's time itself (seconds since 1970), with the same codes but 0x8091f105 only for a value
// that is not 8 hexadecimal digits.
IndexLayerStatus ItemTime(const uint8_t* itemInfo, uint32_t length, uint32_t* secs);

// Runs job(0) .. job(n - 1), each once, on up to four threads (never more than half the cores; the calling
// thread is one of them) and returns when all are done. For work on months, which share nothing but what
// their callers lock.
void KSMonthsSideBySide(size_t n, const std::function<void(size_t)>& job);

// One conversation of KSAdmin::AddItems (the arguments of AddItem), and its result.
struct KSAddition {
    const char* group = nullptr;
    const uint8_t* item = nullptr;
    uint16_t itemLength = 0;
    const uint8_t* itemInfo = nullptr;
    uint16_t itemInfoLength = 0;
    IndexLayerStatus rc = 0;
};

class KSIdxMan : public CSharedObj {
  public:
    KSIdxMan();
    ~KSIdxMan() override;

    // 0x808ff0ae without a folder or table path.
    virtual IndexLayerStatus Init(const char* indexFolder, const char* tablePath);
    // 1 when month N is open or its N.idx exists, else 0 (also for 0 and -1).
    virtual int Exists(int32_t month);
    // Month N's index with a reference for the caller (opened and listed at first need).
    virtual IndexLayerStatus GetIndex(int32_t month, KSIndex** index);

  private:
    std::string folder_, tablePath_;
    CIdxList* list_ = nullptr;
    IndexLock managerLock_;
};

class KSAdmin : public CSharedObj {
  public:
    KSAdmin();
    ~KSAdmin() override;

    // All four required (0x8091f0ae). `store` must outlive the object.
    IndexLayerStatus Init(const char* indexFolder, const char* storeFolder, const char* tablePath,
                          ArchiveStore* store);
    void SetEventSink(KSEventSink sink) { sink_ = std::move(sink); }
    void SetConversationParser(KSConversationParser parser) { parser_ = std::move(parser); }

    // Queue the addition (removal) of a conversation in its month's update list. `group` is the archive
    // file's path (zero-terminated), `item` the sid's 16 bytes, `itemInfo` its session summary.
    IndexLayerStatus AddItem(const char* group, const uint8_t* item, uint16_t itemLength, const uint8_t* itemInfo,
                             uint16_t itemInfoLength);
    IndexLayerStatus RemoveItem(const char* group, const uint8_t* item, uint16_t itemLength,
                                const uint8_t* itemInfo, uint16_t itemInfoLength);
    // AddItem for each of `items` (a group of stored conversations), with one sync of each month's update
    // list for all of that month's: each rc is what AddItem would have answered.
    void AddItems(std::span<KSAddition> items);
    // The maintenance jobs. Month failures are reported as events and the job goes on. An update or
    // compression runs up to four months side by side on threads of its own, and returns when every month
    // is done; the sink is then called from those threads, one event at a time, each month's in order.
    IndexLayerStatus UpdateIndexes();
    IndexLayerStatus CompressIndexes();
    // Empties every month index and queues every stored conversation again, then updates. Needs the
    // conversation parser (0x8091f039, event 1027, nothing touched without it).
    IndexLayerStatus RebuildIndexes();
    // Deletes what is not an index file, update list or the engine's items.tmp / groups.tmp.
    IndexLayerStatus CleanIndexFolder();

    // Searches over the month indexes of a query's time range (qpaa_search, server/aa/search). The query
    // (`length` bytes of UTF-8) begins with the time clause "((/summary = <conv<time >S<E)"; further
    // conditions follow as " & (...)". Any thread, in parallel with each other and with the jobs.
    // Both answer 0x8091f111 while a rebuild runs, and when one began during the call: the month indexes
    // then hold only part of the archive.
    // *count = the hits that can be delivered; 0 or the first failure (count then holds the sum reached).
    IndexLayerStatus CountHits(const char* query, uint32_t length, uint32_t* count);
    // Writes hits first.. (from 1 over the whole range, newest first; 0 counts as 1), at most `wanted`, as a
    // search results document into `buffer`. *size: in the buffer's size; out the bytes used, or needed with
    // 0x8091f0cf. *written = hits written. 0, 0x8091f0cf, 0x8091f000 (memory), or a month's failure.
    IndexLayerStatus Search(const char* query, uint32_t length, uint32_t first, uint32_t wanted,
                            uint32_t* written, char* buffer, uint32_t* size);

    // True when Init found month-index files sealed under another passphrase (or none): the module then
    // asks for a rebuild, which refills every month from the archive files.
    bool KeyChanged() const { return keyChanged_; }
    // Odd while a rebuild runs (from its start to the end of the update that closes it); it moves at both.
    uint32_t RebuildEpoch() const { return rebuildEpoch_.load(); }

    // True when an addition or removal was queued since the last update began (or since the start, when
    // none ran): an update would have work. Any thread.
    bool UpdateWaiting() const { return queued_.load() != updatedUpTo_.load(); }

    KSIdxMan* Manager() { return manager_; }
    ArchiveStore* Store() { return store_; }

  private:
    IndexLayerStatus SearchAllMonths(const char* query, uint32_t length, uint32_t first, uint32_t wanted,
                                     uint32_t* written, char* buffer, uint32_t* size);
    void ReportEvent(uint32_t kind, uint32_t source, uint32_t event, const char* text, int32_t error = 0);
    IndexLayerStatus RunOverMonths(const char* extension, bool compress);
    void RunMonth(const std::string& path, const char* extension, bool compress);
    IndexLayerStatus ResetMonths();
    IndexLayerStatus ReAddFile(const std::string& path, IndexLayerStatus* lastAdd);

    KSIdxMan* manager_ = nullptr;
    ArchiveStore* store_ = nullptr;
    std::string indexFolder_, storeFolder_;
    KSEventSink sink_;
    std::mutex sinkLock_;
    KSConversationParser parser_;
    bool keyChanged_ = false;
    std::atomic<uint32_t> rebuildEpoch_{0};
    std::atomic<uint64_t> queued_{0}, updatedUpTo_{0};
    IndexLock jobLock_;
};

// Start-up of the archive's index manager: makes the index folder owner-only and a KSAdmin over it
// (*admin, one reference for the caller). 0, or 0x1703 when the manager cannot be started.
RESULT KSStartIndexManager(const char* indexFolder, const char* storeFolder, const char* tablePath,
                           ArchiveStore* store, KSAdmin** admin);
