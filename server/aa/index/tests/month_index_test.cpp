// The month index over the real engine and a real archive store: the dummy item of a new month, replays of
// the update list, compression, reset, searches, and what an update does with damaged input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/aa/index/host_stream.h"
#include "server/aa/index/month_index.h"
#include "server/aa/index/tests/index_test_archive.h"

namespace {

using idxtest::Query;
using idxtest::Stored;
using idxtest::TestArchive;

// Runs a real KSIndex on the month file 200608.idx inside a private archive and checks by search
// what it holds. Stored conversations go in through Add and Remove, which only queue records in
// the month's list file; Update replays that list into the index, and Count then shows the effect.
// The fixture owns one reference in index_: Open swaps it for a new index and TearDown drops it,
// so a test that releases the index itself must set index_ to null. Later tests add failing syncs
// and a notify site that stops the work, to see that the list and the old index survive.
class MonthIndexTest : public ::testing::Test {
  protected:
    void SetUp() override { Open(); }
    void TearDown() override
    {
        if (index_ != nullptr) index_->Release();
    }
    // Also serves as a reopen in the middle of a test: the old index is released before the new
    // one opens the same file, so what is found afterwards came from disk. A failed assertion here
    // returns only from this helper, not from the calling test body.
    void Open()
    {
        if (index_ != nullptr) index_->Release();
        index_ = new KSIndex();
        ASSERT_EQ(index_->Open(main_.c_str(), idxtest::TablePath().c_str(), 0x1000000, 0, nullptr), 0);
    }
    uint32_t Count(const std::string& query)
    {
        uint32_t n = 0;
        EXPECT_EQ(index_->CountHits(Query(query).data(), &n), 0);
        return n;
    }
    void Add(const Stored& s)
    {
        // The group is the path's bytes without a terminating zero, and the item is the Guid's 16
        // raw bytes, not its text. Lengths are cut to 16 bits, so a path or summary must stay
        // below 65536 bytes.
        ASSERT_EQ(index_->AddItem(reinterpret_cast<const uint8_t*>(s.file.data()), static_cast<uint16_t>(s.file.size()),
                                  reinterpret_cast<const uint8_t*>(&s.item), 16,
                                  reinterpret_cast<const uint8_t*>(s.summary.data()),
                                  static_cast<uint16_t>(s.summary.size())),
                  0);
    }
    void Remove(const Stored& s)
    {
        // Group and item together name the entry to remove and must be the same bytes Add passed;
        // the summary plays no part.
        ASSERT_EQ(index_->RemoveItem(reinterpret_cast<const uint8_t*>(s.file.data()),
                                     static_cast<uint16_t>(s.file.size()), reinterpret_cast<const uint8_t*>(&s.item),
                                     16),
                  0);
    }
    // Gives every conversation a second of its own inside August 2006: the first call yields 3601
    // seconds past the start of the month, the next 3602.
    uint32_t Time() { return idxtest::MonthTime(200608, 3600 + ++seconds_); }

    // Must stay the first member: main_ is initialized from archive_, and members are set up in
    // the order they are declared.
    TestArchive archive_;
    std::string main_ = archive_.IndexPath("200608.idx");
    KSIndex* index_ = nullptr;
    uint32_t seconds_ = 0;
};

TEST_F(MonthIndexTest, NewMonthHoldsTheDummyItemAndAnEmptyList)
{
    EXPECT_TRUE(std::filesystem::exists(main_));
    EXPECT_TRUE(std::filesystem::exists(archive_.IndexPath("200608.up1")));
    EXPECT_EQ(std::filesystem::file_size(archive_.IndexPath("200608.up1")), 0u);
    // Nothing was added by the test, so this one hit comes from opening a month that did not
    // exist.
    EXPECT_EQ(Count("dummyxgroupxitemxstream"), 1u);
    // Nothing pending: the files stay as they are.
    const auto written = std::filesystem::last_write_time(main_);
    EXPECT_EQ(index_->Update(), 0);
    EXPECT_EQ(std::filesystem::last_write_time(main_), written);
    EXPECT_EQ(index_->Compress(), 0);
    EXPECT_GE(index_->Check(), 0);
}

TEST_F(MonthIndexTest, AddRemoveAndReplaceReachTheSearches)
{
    const Stored a = archive_.Store(Time(), "alpha zebra"), b = archive_.Store(Time(), "bravo zebra");
    Add(a);
    Add(b);
    EXPECT_EQ(Count("zebra"), 0u);  // only queued
    ASSERT_EQ(index_->Update(), 0);
    // A finished update empties the list, so the next one does not replay the same records.
    EXPECT_EQ(std::filesystem::file_size(archive_.IndexPath("200608.up1")), 0u);
    EXPECT_EQ(Count("zebra"), 2u);
    EXPECT_EQ(Count("alpha"), 1u);

    // An add for an item already indexed replaces it.
    Add(a);
    ASSERT_EQ(index_->Update(), 0);
    // One hit, not two: the earlier copy went when the second add was replayed. "zebra" likewise
    // stays at 2 instead of rising to 3.
    EXPECT_EQ(Count("alpha"), 1u);
    EXPECT_EQ(Count("zebra"), 2u);

    Remove(a);
    ASSERT_EQ(index_->Update(), 0);
    EXPECT_EQ(Count("alpha"), 0u);
    // Only the removed item's words go; "zebra" falls from 2 to 1 because the other conversation
    // still says it.
    EXPECT_EQ(Count("zebra"), 1u);

    // Compression keeps what the two parts held; reopening finds the same.
    ASSERT_EQ(index_->Compress(), 0);
    EXPECT_FALSE(std::filesystem::exists(archive_.IndexPath("200608.inc")));
    EXPECT_EQ(Count("bravo"), 1u);
    Open();
    EXPECT_EQ(Count("bravo"), 1u);
    EXPECT_EQ(Count("alpha"), 0u);
}

TEST_F(MonthIndexTest, QueuedItemsSurviveAReopen)
{
    const Stored a = archive_.Store(Time(), "charlie");
    Add(a);
    // The index that took the add is gone before any update ran, so the item can reach the new one
    // only through the list file.
    Open();
    ASSERT_EQ(index_->Update(), 0);
    EXPECT_EQ(Count("charlie"), 1u);
}

TEST_F(MonthIndexTest, ResetLeavesOnlyTheDummyItem)
{
    const Stored a = archive_.Store(Time(), "delta");
    Add(a);
    ASSERT_EQ(index_->Update(), 0);
    // Still only queued when the reset runs. The reset has to clear the list as well, or the
    // update below would bring "echo" back.
    Add(archive_.Store(Time(), "echo"));
    ASSERT_EQ(index_->Reset(), 0);
    EXPECT_EQ(Count("delta"), 0u);
    EXPECT_EQ(Count("dummyxgroupxitemxstream"), 1u);
    ASSERT_EQ(index_->Update(), 0);
    EXPECT_EQ(Count("echo"), 0u);
}

TEST_F(MonthIndexTest, UnreadableConversationDoesNotHoldUpTheMonth)
{
    const std::string garbage(64, '\x5a');
    const Stored bad = archive_.Store(Time(), "foxtrot", &garbage);
    const Stored good = archive_.Store(Time(), "golf");
    // The bad conversation is queued ahead of the good one, so finding "golf" shows that the
    // update went on after the failure.
    Add(bad);
    Add(good);
    ASSERT_EQ(index_->Update(), 0);
    EXPECT_EQ(index_->Report().unreadable, 1u);
    EXPECT_EQ(Count("golf"), 1u);
    // The bad segment is flagged for the verify-and-repair retry.
    ArchiveFile* file = nullptr;
    ASSERT_EQ(ArcStoreAcquireFile(archive_.store(), bad.file.c_str(), &file), 0);
    ArchiveKey key{};
    // The bad conversation was the first one stored in this fresh archive, so it is entry 0 of its
    // file.
    ASSERT_EQ(ArcFileGetEntry(file, 0, &key), 0);
    char buffer[256];
    uint32_t n = 0;
    EXPECT_EQ(ArcFileReadSegment(file, key, buffer, sizeof buffer, &n), 0x150A);
    ArcStoreReleaseFile(archive_.store(), file);
}

// A segment whose stored length is damaged is not read by that length: the update passes it over as
// unreadable and indexes the rest.
TEST_F(MonthIndexTest, DamagedSegmentLengthIsPassedOver)
{
    struct Case {
        uint32_t length;
        const char* bad;
        const char* good;
    };
    // 0xFFFFFFFF is -1 when read as signed, 0x7FFFFFF0 is still positive but 16 short of the sign
    // bit, and 8 is shorter than the record. Each case has its own words because the index is
    // shared by all rounds; a repeated word would upset the counts.
    const Case cases[] = {
        {0xFFFFFFFFu, "hotel", "india"}, {0x7FFFFFF0u, "juliett", "kilo"}, {8, "lima", "mike"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Stored bad = archive_.Store(Time(), c.bad);
        const Stored good = archive_.Store(Time(), c.good);
        idxtest::DamageStoredLength(bad, c.length);
        Add(bad);
        Add(good);
        ASSERT_EQ(index_->Update(), 0);
        // One in every round, not 1, 2, 3: the report covers the latest update and is no running
        // total.
        EXPECT_EQ(index_->Report().unreadable, 1u);
        EXPECT_EQ(Count(c.bad), 0u);
        EXPECT_EQ(Count(c.good), 1u);
    }
}

TEST_F(MonthIndexTest, DamagedListRecordsArePassedOver)
{
    const Stored a = archive_.Store(Time(), "hotel");
    Add(a);
    // A crash while appending leaves half a record at the end.
    {
        // The record promises a 90-byte group and ends after the 4 bytes "/sto". The inner block
        // closes the stream, which flushes these bytes before the update reads the list.
        std::ofstream list(archive_.IndexPath("200608.up1"), std::ios::binary | std::ios::app);
        list << "<additem>\n<group len=\"90\">\n/sto";
    }
    ASSERT_EQ(index_->Update(), 0);
    EXPECT_EQ(index_->Report().skippedRecords, 1u);
    EXPECT_EQ(Count("hotel"), 1u);
    // The half record is cleared away with the good one, so later appends do not land behind it.
    EXPECT_EQ(std::filesystem::file_size(archive_.IndexPath("200608.up1")), 0u);
}

TEST_F(MonthIndexTest, InterruptedSwapIsFinishedAtOpen)
{
    Add(archive_.Store(Time(), "india"));
    ASSERT_EQ(index_->Update(), 0);
    Add(archive_.Store(Time(), "juliet"));
    ASSERT_EQ(index_->Update(), 0);
    ASSERT_TRUE(std::filesystem::exists(archive_.IndexPath("200608.inc")));
    // Moves both words into the main index, so the copy made of it below is complete without the
    // incremental file.
    index_->Compress();
    index_->Release();
    // Keeps Open from releasing the same index a second time; the files are changed only while no
    // index has them open.
    index_ = nullptr;
    // As if a crash came after the new main index was complete under the swap name: the old main index and
    // a stale incremental index are still there.
    std::filesystem::copy_file(main_, main_ + ".new");
    // These bytes are no index. Opening has to drop the file along with the old main index instead
    // of reading it.
    WriteWhole(archive_.IndexPath("200608.inc"), "stale");
    Open();
    EXPECT_FALSE(std::filesystem::exists(main_ + ".new"));
    EXPECT_FALSE(std::filesystem::exists(archive_.IndexPath("200608.inc")));
    EXPECT_EQ(Count("india"), 1u);
    EXPECT_EQ(Count("juliet"), 1u);
}

TEST_F(MonthIndexTest, SearchResultsDocument)
{
    const Stored a = archive_.Store(Time(), "kilo lima");
    Add(a);
    ASSERT_EQ(index_->Update(), 0);
    std::vector<uint8_t> buffer(8192);
    auto* stream = new CKSIStrmBuff(buffer.data(), static_cast<uint32_t>(buffer.size()), false);
    KSSearchRequest request;
    const auto query = Query("kilo");
    request.query = query.data();
    request.first = 1;
    request.count = 10;
    ASSERT_EQ(index_->SearchToXml(request, stream), 0);
    // The stream writes straight into the buffer, and only its position tells how much is filled,
    // so the text is taken before the release.
    const std::string text(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(stream->Position()));
    stream->Release();
    // 70 characters are the three opening lines with their newlines: 39 + 16 + 15.
    EXPECT_EQ(text.substr(0, 70), "<?xml version=\"1.0\" standalone=\"yes\"?>\n<searchresults>\n<searchstring>\n");
    EXPECT_NE(text.find("<hit number=\"1\">\n<group len=\"" + std::to_string(a.file.size()) + "\">\n" + a.file),
              std::string::npos);
    EXPECT_NE(text.find("<iteminfo len=\"" + std::to_string(a.summary.size()) + "\">\n" + a.summary + "\n</iteminfo>"),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 17), "</searchresults>\n");

    // A result that does not fit the caller's buffer is a failure the caller can see.
    uint8_t small[40];
    // 40 bytes hold the 39-byte XML line and one byte more, so the document cannot fit.
    auto* tight = new CKSIStrmBuff(small, sizeof small, false);
    EXPECT_EQ(index_->SearchToXml(request, tight), kshost::kBuffDoesNotFit);
    tight->Release();
}

// A notify site that stops the engine's work while `failing` is set.
class StoppingSite final : public IKSNotifySite {
  public:
    // Clears the caller's pointer and fails for every interface, without adding a reference.
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return MakeHResult(0x8000F038u);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack
    // The arguments are ignored, so while `failing` is set the first report of any kind stops the
    // work.
    HRESULT UpdateStatus(ULONG, ULONG_PTR, ULONG_PTR) override { return failing ? MakeHResult(0x80040016u) : 0; }
    HRESULT MakeLogEntry(ULONG, ULONG, ULONG, ULONG) override { return 0; }
    bool failing = false;
    // Starts at 1 for the test itself; back at 1 after the index is released means that every
    // reference taken was given back.
    ULONG refs = 1;
};

TEST_F(MonthIndexTest, FailedUpdateLeavesTheMonthAbleToUpdateAgain)
{
    StoppingSite site;
    // The index from SetUp was opened with a null site. The site is handed over in Open, so a new
    // index takes its place.
    index_->Release();
    index_ = new KSIndex();
    ASSERT_EQ(index_->Open(main_.c_str(), idxtest::TablePath().c_str(), 0x1000000, 0, &site), 0);
    const Stored a = archive_.Store(Time(), "mike");
    Add(a);
    site.failing = true;
    EXPECT_LT(index_->Update(), 0);
    site.failing = false;
    // Nothing is added again in between, so finding "mike" proves that the stopped update left the
    // list intact.
    EXPECT_EQ(index_->Update(), 0);
    EXPECT_EQ(Count("mike"), 1u);
    // Has to happen here and not in TearDown: the site lives on this function's stack and is gone
    // by then.
    index_->Release();
    index_ = nullptr;
    EXPECT_EQ(site.refs, 1u);
}

// Fails every sync of the file layer while set, so no new index file can be put in place.
RESULT FailSyncs(KtrioCall call)
{
    // Zero lets the other calls through, so an attempt gets as far as its first sync and fails
    // there.
    return call == KtrioCall::Sync ? 0x8204 : 0;
}

TEST_F(MonthIndexTest, IndexThatCannotBePutInPlaceIsAFailureAndTheOldOneStays)
{
    Add(archive_.Store(Time(), "november"));
    ASSERT_EQ(index_->Update(), 0);
    Add(archive_.Store(Time(), "oscar"));

    // Taken off again right after the one call, so the counts and the retry below run with working
    // syncs.
    KtrioSetFaultHook(FailSyncs);
    EXPECT_EQ(index_->Update(), monthidx::kRenameFailed);
    KtrioSetFaultHook(nullptr);
    EXPECT_EQ(Count("november"), 1u);
    EXPECT_EQ(Count("oscar"), 0u);
    ASSERT_EQ(index_->Update(), 0);  // the list was kept
    EXPECT_EQ(Count("oscar"), 1u);

    // The second update left an incremental part, which gives the compression something to merge
    // and so a new file to put in place.
    ASSERT_TRUE(std::filesystem::exists(archive_.IndexPath("200608.inc")));
    KtrioSetFaultHook(FailSyncs);
    EXPECT_EQ(index_->Compress(), monthidx::kRenameFailed);
    KtrioSetFaultHook(nullptr);
    EXPECT_EQ(Count("november"), 1u);
    EXPECT_EQ(Count("oscar"), 1u);
    EXPECT_EQ(index_->Compress(), 0);
    EXPECT_FALSE(std::filesystem::exists(archive_.IndexPath("200608.inc")));
    EXPECT_EQ(Count("oscar"), 1u);
    // No new file was left behind by the failed attempts.
    for (const auto& entry : std::filesystem::directory_iterator(archive_.IndexFolder()))
        EXPECT_NE(entry.path().extension(), "") << entry.path();
}

TEST(QueryRendering, MarkupAndWideUnitsAreEscaped)
{
    struct Case {
        std::vector<uint16_t> query;
        std::string rendered;
    };
    // A unit becomes its four hex digits in brackets: '&' is 0x26 and gives [0026], while letters
    // and spaces stay. RenderQuery gets a bare pointer, so the hand-written query needs its
    // closing 0.
    const Case cases[] = {
        {Query("a & b"), "a [0026] b"},
        {{'<', 'x', '>', 0xE9, 0x4E2D, 0}, "[003C]x[003E][00E9][4E2D]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderQuery(c.query.data()), c.rendered);
    const std::string rendered = RenderQuery(Query(std::string(2000, 'q')).data());
    // Of the 2000 letters 1015 are kept and three dots follow, 1018 in all.
    EXPECT_EQ(rendered.size(), 1015u + 3u);
    EXPECT_EQ(rendered.substr(rendered.size() - 3), "...");
}

TEST(MonthIndexClosed, OperationsAnswerNotOpen)
{
    auto* index = new KSIndex();
    uint32_t n = 7;
    const auto q = Query("x");
    EXPECT_EQ(index->Update(), monthidx::kNotOpen);
    EXPECT_EQ(index->Compress(), monthidx::kNotOpen);
    EXPECT_EQ(index->Reset(), monthidx::kNotOpen);
    EXPECT_EQ(index->CountHits(q.data(), &n), monthidx::kNotOpen);
    // Group and item are non-empty here, so the index being closed is what turns the add away.
    EXPECT_EQ(index->AddItem(reinterpret_cast<const uint8_t*>("g"), 1, reinterpret_cast<const uint8_t*>("i"), 1,
                             nullptr, 0),
              monthidx::kNotOpen);
    EXPECT_EQ(index->Open("/x/200601.idx", "/x/table", 0x100000, 0, nullptr), monthidx::kBadArgument);
    index->Release();
}

}  // namespace
