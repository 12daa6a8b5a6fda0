// The index manager: months of item infos, the open month indexes, the maintenance jobs and their events,
// and the rebuild from the archive files.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "server/aa/index/index_manager.h"
#include "server/aa/index/tests/index_admin_fixture.h"

namespace {

using idxtest::IndexManagerTest;
using idxtest::Stored;

// Drives the index manager from outside: conversations are stored, queued with Add or AddItems,
// taken in by a maintenance job and then looked for with Count, by the events and by the files in
// the folder. Storing alone does not queue a conversation, and the rebuild tests rely on that.
// Tests that compare events clear events_ just before the job they watch. The first test needs no
// manager and calls ItemMonth alone.
TEST(ItemMonth, TimeAttributeGivesTheMonth)
{
    struct Case {
        const char* info;
        IndexLayerStatus rc;
        int32_t month;
    };
    // 44D9A500 is a hexadecimal count of seconds that falls in August 2006, hence 200608. Either
    // letter case works, the closing tags may be missing, and a longer name ending in time is
    // accepted. The attribute has to stand in the conv element: one on info is not used. Failures
    // are told apart as no conv (F102), no time (F103), no quotes (F104) and an unusable value
    // (F105), such as four digits or 65535 seconds.
    const Case cases[] = {
        {"<info><conv time=\"44D9A500\" sid=\"x\"></conv></info>", 0, 200608},
        {"<info><conv cid=\"c\" time=\"44d9a500\"></conv>", 0, 200608},
        {"<<conv ttime=\"44D9A500\">", 0, 200608},
        {"<info time=\"44D9A500\"><conv sid=\"x\"></conv></info>", MakeHResult(0x8091F103u), 0},
        {"<info><part/></info>", MakeHResult(0x8091F102u), 0},
        {"<info><conv sid=\"x\"></conv></info>", MakeHResult(0x8091F103u), 0},
        {"<info><conv time=44D9A500></conv></info>", MakeHResult(0x8091F104u), 0},
        {"<info><conv time=\"0000FFFF\"></conv></info>", MakeHResult(0x8091F105u), 0},
        {"<info><conv time=\"44D9\"></conv></info>", MakeHResult(0x8091F105u), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        int32_t month = 0;
        EXPECT_EQ(ItemMonth(reinterpret_cast<const uint8_t*>(c.info), static_cast<uint32_t>(std::strlen(c.info)),
                            &month),
                  c.rc);
        EXPECT_EQ(month, c.month);
    }
}

TEST_F(IndexManagerTest, StartMakesTheIndexFolderOwnerOnly)
{
    struct stat st{};
    ASSERT_EQ(stat(archive_.IndexFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    KSAdmin* none = nullptr;
    // A missing folder is answered with the bare code 0x1703, not one wrapped by MakeHResult, and
    // the out pointer stays null.
    EXPECT_EQ(KSStartIndexManager(nullptr, "/x", "/t", archive_.store(), &none), 0x1703);
    EXPECT_EQ(none, nullptr);
}

TEST_F(IndexManagerTest, SameMonthTwiceIsOneIndex)
{
    KSIndex* first = nullptr;
    KSIndex* second = nullptr;
    ASSERT_EQ(admin_->Manager()->GetIndex(200601, &first), 0);
    ASSERT_EQ(admin_->Manager()->GetIndex(200601, &second), 0);
    // Both calls give the same object, but each adds a reference, so each needs its own Release.
    EXPECT_EQ(first, second);
    first->Release();
    second->Release();
    EXPECT_EQ(admin_->Manager()->Exists(200601), 1);
    EXPECT_EQ(admin_->Manager()->Exists(200602), 0);
    // Month 0 is no month: Exists simply says no, while GetIndex returns an error.
    EXPECT_EQ(admin_->Manager()->Exists(0), 0);
    EXPECT_EQ(admin_->Manager()->GetIndex(0, &first), MakeHResult(0x808FF0AEu));
}

TEST_F(IndexManagerTest, AddWithoutTimeWritesNothing)
{
    const std::string info = "<info><conv sid=\"x\"></conv></info>";
    const Guid key{};
    EXPECT_EQ(admin_->AddItem("/store/a.maf", reinterpret_cast<const uint8_t*>(&key), 16,
                              reinterpret_cast<const uint8_t*>(info.data()), static_cast<uint16_t>(info.size())),
              MakeHResult(0x8091F103u));
    // The refusal comes before any list file is made. The check also shows that starting the
    // manager leaves no file in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(archive_.IndexFolder()));
}

TEST_F(IndexManagerTest, UpdateCleansTheFolderAndUpdatesEveryListedMonth)
{
    const Stored jan = archive_.Store(idxtest::MonthTime(200601), "january words");
    const Stored feb = archive_.Store(idxtest::MonthTime(200602), "february words");
    ASSERT_EQ(Add(jan), 0);
    ASSERT_EQ(Add(feb), 0);
    // Neither a foreign file nor a leftover temporary one belongs to a month, and the update
    // removes both while keeping the two months' lists.
    WriteWhole(archive_.IndexPath("notes.txt"), "x");
    WriteWhole(archive_.IndexPath("tempidxf.xwn"), "x");
    events_.clear();
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    EXPECT_FALSE(std::filesystem::exists(archive_.IndexPath("notes.txt")));
    EXPECT_FALSE(std::filesystem::exists(archive_.IndexPath("tempidxf.xwn")));
    const std::vector<uint32_t> events = EventNumbers();
    // One start, an updating and an updated event for each of the two months, and one completion
    // make six.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events.front(), ksadmin::kUpdateStarted);
    // The middle events are counted, not compared in order, because months are updated side by
    // side and their events may interleave.
    EXPECT_EQ(std::count(events.begin(), events.end(), ksadmin::kUpdatingIndex), 2);
    EXPECT_EQ(std::count(events.begin(), events.end(), ksadmin::kIndexUpdated), 2);
    EXPECT_EQ(events.back(), ksadmin::kUpdateComplete);
    EXPECT_EQ(Count(200601, "january"), 1u);
    EXPECT_EQ(Count(200602, "february"), 1u);
    EXPECT_EQ(Count(200602, "january"), 0u);
}

// A stored group goes to the month indexes at once: each conversation into its own month's list (one
// sync per month), a bad one refused alone with AddItem's code, the others found after the update.
TEST_F(IndexManagerTest, AGroupOfAdditionsLandsInEachMonthAndRefusesOnlyTheBadOnes)
{
    const Stored jan1 = archive_.Store(idxtest::MonthTime(200601), "grouped alpha");
    const Stored feb = archive_.Store(idxtest::MonthTime(200602), "grouped beta");
    const Stored jan2 = archive_.Store(idxtest::MonthTime(200601, 7200), "grouped gamma");
    const std::string noTime = "<info><conv sid=\"x\"></conv></info>";
    // The addition only points into the Stored it is given, so the Stored objects must outlive the
    // group and no temporary may be passed.
    auto addition = [](const Stored& s) {
        return KSAddition{s.file.c_str(), reinterpret_cast<const uint8_t*>(&s.item), 16,
                          reinterpret_cast<const uint8_t*>(s.summary.data()), static_cast<uint16_t>(s.summary.size())};
    };
    // The last two entries repeat good conversations and are then spoiled: number 3 gets a summary
    // without a time and number 4 a null group.
    std::vector<KSAddition> group = {addition(jan1), addition(feb), addition(jan2), addition(jan1), addition(feb)};
    group[3].itemInfo = reinterpret_cast<const uint8_t*>(noTime.data());
    group[3].itemInfoLength = static_cast<uint16_t>(noTime.size());
    group[4].group = nullptr;
    admin_->AddItems(group);
    // AddItems returns nothing itself; each addition carries its own code, so one refusal does not
    // hide the others' success.
    const std::vector<IndexLayerStatus> expected = {0, 0, 0, MakeHResult(0x8091F103u), MakeHResult(0x8091F0AEu)};
    for (size_t k = 0; k < group.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(group[k].rc, expected[k]);
    }
    EXPECT_TRUE(admin_->UpdateWaiting());
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    EXPECT_FALSE(admin_->UpdateWaiting());
    // Two, not three: jan1 and jan2 count, and the refused repeat of jan1 added nothing.
    EXPECT_EQ(Count(200601, "grouped"), 2u);
    EXPECT_EQ(Count(200601, "gamma"), 1u);
    EXPECT_EQ(Count(200602, "grouped"), 1u);
}

TEST_F(IndexManagerTest, UpperCaseListNameCounts)
{
    const Stored mar = archive_.Store(idxtest::MonthTime(200603), "march");
    ASSERT_EQ(Add(mar), 0);
    // The manager is stopped before the rename and started again by SetUp, so it meets the
    // upper-case name as a fresh start would. Setting admin_ to null keeps TearDown from releasing
    // it again should that start fail.
    admin_->Release();
    admin_ = nullptr;
    std::filesystem::rename(archive_.IndexPath("200603.up1"), archive_.IndexPath("200603.UP1"));
    SetUp();
    events_.clear();
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    ASSERT_GE(events_.size(), 2u);
    // Event 0 is the start of the update, so the first month is event 1.
    EXPECT_EQ(events_[1].event, ksadmin::kUpdatingIndex);
    EXPECT_EQ(events_[1].text, "200603");
}

TEST_F(IndexManagerTest, CompressRunsOverIncrementalIndexes)
{
    ASSERT_EQ(Add(archive_.Store(idxtest::MonthTime(200604), "april one")), 0);
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    ASSERT_EQ(Add(archive_.Store(idxtest::MonthTime(200604, 7200), "april two")), 0);
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    // The second update found an index already there and wrote its addition beside it; without
    // this file CompressIndexes would have nothing to fold in.
    ASSERT_TRUE(std::filesystem::exists(archive_.IndexPath("200604.inc")));
    events_.clear();
    ASSERT_EQ(admin_->CompressIndexes(), 0);
    // With a single month the whole sequence is fixed and can be compared in order.
    EXPECT_EQ(EventNumbers(), (std::vector<uint32_t>{ksadmin::kCompressStarted, ksadmin::kCompressingIndex,
                                                     ksadmin::kIndexCompressed, ksadmin::kCompressComplete}));
    EXPECT_FALSE(std::filesystem::exists(archive_.IndexPath("200604.inc")));
    EXPECT_EQ(Count(200604, "april"), 2u);
}

TEST_F(IndexManagerTest, RebuildIndexesEveryStoredConversationOfEveryMonth)
{
    const Stored may = archive_.Store(idxtest::MonthTime(200605), "may rebuilt");
    const Stored jun = archive_.Store(idxtest::MonthTime(200606), "june rebuilt");
    const Stored jun2 = archive_.Store(idxtest::MonthTime(200606, 9000), "june again");
    // Only one was queued; an index of another month holds a conversation the store no longer has.
    ASSERT_EQ(Add(may), 0);
    const Stored gone = archive_.Store(idxtest::MonthTime(200607), "vanished");
    ASSERT_EQ(Add(gone), 0);
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    ArchiveFile* file = nullptr;
    ASSERT_EQ(ArcStoreAcquireFile(archive_.store(), gone.file.c_str(), &file), 0);
    ArchiveKey key{};
    // Entries count from 0 in the order of storing: may, jun, jun2, gone. Another Store call
    // before gone would shift the number, and the wrong conversation would be deleted.
    ASSERT_EQ(ArcFileGetEntry(file, 3, &key), 0);
    ASSERT_EQ(ArcFileMarkDeleted(file, key), 0);
    ArcStoreReleaseFile(archive_.store(), file);

    events_.clear();
    ASSERT_EQ(admin_->RebuildIndexes(), 0);
    EXPECT_EQ(events_.front().event, ksadmin::kRebuildStarted);
    EXPECT_EQ(events_.back().event, ksadmin::kRebuildComplete);
    EXPECT_EQ(Count(200605, "rebuilt"), 1u);
    // This conversation was never queued, so it can only have come from the archive files.
    EXPECT_EQ(Count(200606, "rebuilt"), 1u);
    EXPECT_EQ(Count(200606, "june"), 2u);
    EXPECT_EQ(Count(200607, "vanished"), 0u);
    // A month left without conversations keeps an index, which then holds one placeholder entry
    // with this word.
    EXPECT_EQ(Count(200607, "dummyxgroupxitemxstream"), 1u);
}

// A segment whose stored length is damaged is reported and passed over; the rest of its file is rebuilt.
TEST_F(IndexManagerTest, RebuildPassesOverADamagedSegment)
{
    archive_.Store(idxtest::MonthTime(200605), "quebec before");
    const Stored damaged = archive_.Store(idxtest::MonthTime(200605, 7200), "romeo");
    const Stored after = archive_.Store(idxtest::MonthTime(200605, 9000), "quebec after");
    // All three must share a file, or the rebuild would not have to get past the damage to reach
    // the last one.
    ASSERT_EQ(damaged.file, after.file);
    idxtest::DamageStoredLength(damaged, 0xFFFFFFFFu);
    events_.clear();
    ASSERT_EQ(admin_->RebuildIndexes(), 0);
    EXPECT_EQ(events_.back().event, ksadmin::kRebuildComplete);
    size_t storeErrors = 0;
    // The comparison adds 1 for each error event that reports the store and 0 for the rest.
    for (const idxtest::Seen& e : events_)
        storeErrors += e.kind == ksadmin::kKindError && e.event == ksadmin::kStoreError;
    EXPECT_EQ(storeErrors, 1u);
    EXPECT_EQ(Count(200605, "romeo"), 0u);
    EXPECT_EQ(Count(200605, "quebec"), 2u);
}

TEST_F(IndexManagerTest, RebuildWithoutParserTouchesNothing)
{
    const Stored jul = archive_.Store(idxtest::MonthTime(200607), "july kept");
    ASSERT_EQ(Add(jul), 0);
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    admin_->SetConversationParser({});
    events_.clear();
    EXPECT_EQ(admin_->RebuildIndexes(), MakeHResult(0x8091F039u));
    // The rebuild stops straight after its start event, before any month is emptied, which is why
    // july is still found.
    EXPECT_EQ(EventNumbers(), (std::vector<uint32_t>{ksadmin::kRebuildStarted, ksadmin::kRebuildAborted}));
    EXPECT_EQ(Count(200607, "july"), 1u);
}

}  // namespace
