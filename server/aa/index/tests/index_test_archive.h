// A private archive for the index layer's tests: an open archive store in a test folder, its "ksidx" index
// folder, conversations stored as segments the way conversation storage stores them (an XML conversation
// record and its session summary), and the summary builder the rebuild is given.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/aa/index/index_manager.h"
#include "server/aa/store/archive_store.h"
#include "server/aa/store/tests/store_test_folder.h"

namespace idxtest {

// One stored conversation as the index manager is told about it.
struct Stored {
    std::string file;     // archive file path (the item's group)
    std::string sid;      // 38-character text
    Guid item{};          // the sid's 16 bytes (the item ID)
    std::string summary;  // the item info
    uint64_t offset = 0;  // where its segment starts in the archive file
};

// The conversation record of `time` (seconds since 1970) whose one message says `words`.
std::string ConversationRecord(uint32_t time, const std::string& sid, const std::string& words);
// The session summary of a record stored under `keyText` in `file`.
std::string SessionSummaryOf(const std::string& sid, const std::string& keyText, const std::string& record,
                             const std::string& file);
// The parser the rebuild needs from conversation storage, for these records.
KSConversationParser TestParser();
// A query text as the engine takes it.
std::vector<uint16_t> Query(const std::string& text);
// Overwrites the data length stored in the conversation's segment (a damaged segment), behind the store.
void DamageStoredLength(const Stored& s, uint32_t length);
// Seconds since 1970 of the first day of month YYYYMM, plus `extra`.
uint32_t MonthTime(int32_t month, uint32_t extra = 3600);

class TestArchive {
  public:
    TestArchive();
    ~TestArchive();

    // Stores a conversation of `time` saying `words` in the current archive file (the record is padded to a
    // multiple of 8); `record` replaces the record's bytes when given (a damaged segment).
    Stored Store(uint32_t time, const std::string& words, const std::string* record = nullptr);

    // Closes and opens the store again (after another process wrote to it).
    void Reopen();

    std::string IndexFolder() const { return index_; }
    std::string StoreFolder() const { return root_; }
    std::string IndexPath(const std::string& name) const { return index_ + "/" + name; }
    ArchiveStore* store() { return store_; }

    StoreTestFolder folder;

  private:
    std::string root_ = folder.Path("store");
    std::string index_ = folder.Path("store/ksidx");
    ArcStoreOwner owner_;
    ArchiveStore* store_ = nullptr;
    uint32_t next_ = 1;
};

// The path of the generated conversion table.
std::string TablePath();

}  // namespace idxtest
