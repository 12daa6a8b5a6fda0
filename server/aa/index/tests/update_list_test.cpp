// The update list: records byte for byte, the reader's tolerance, and how damaged records are passed over.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/aa/index/host_stream.h"
#include "server/aa/index/update_list.h"
#include "server/aa/store/tests/store_test_folder.h"

namespace {

// Writes and reads the queue of pending index changes through KSIdxJobs on a real file and
// compares both the raw bytes and the records that come back. The fixture attaches a stream to the
// list; writes append to it, and ReadAll rewinds and reads until the end. A damaged record costs
// only itself, because the reader goes on behind it. The last fixture test also takes the replayed
// front out of the list while new records arrive. B and S turn strings into bytes and back, and a
// pointer from B lasts only as long as its string.
const uint8_t* B(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

std::string S(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

class UpdateListTest : public ::testing::Test {
  protected:
    void SetUp() override { Attach(); }
    void TearDown() override { jobs_->Release(); }
    void Attach()
    {
        // The old list is let go before its file is opened again.
        if (jobs_ != nullptr) jobs_->Release();
        auto* stream = new CKSStream();
        // Create mode is kept for a missing file, so whatever a test put under the name is read
        // and not replaced.
        const bool exists = std::filesystem::exists(path_);
        ASSERT_EQ(stream->Open(0, exists ? kshost::kStgmReadWrite : kshost::kStgmCreate | kshost::kStgmReadWrite,
                               path_.c_str()),
                  0);
        jobs_ = new KSIdxJobs();
        ASSERT_EQ(jobs_->Attach(stream), 0);
        // The list holds its own reference to the stream, so the one from creating it is dropped
        // here.
        stream->Release();
    }
    std::vector<UpdateRecord> ReadAll(int* skipped = nullptr)
    {
        std::vector<UpdateRecord> out;
        EXPECT_EQ(jobs_->Rewind(), 0);
        for (;;) {
            UpdateRecord r;
            const IndexLayerStatus rc = jobs_->ReadRecord(&r);
            // 1 marks the end of the list and is not an error.
            if (rc == 1) break;
            // The reader has already moved past the damage when it reports this, so asking again
            // gives the next record.
            if (rc == updlist::kMalformed || rc == updlist::kCipher) {
                if (skipped != nullptr) ++*skipped;
                continue;
            }
            EXPECT_EQ(rc, 0);
            // EXPECT does not leave the loop, so an unexpected status has to end it here.
            if (rc != 0) break;
            out.push_back(r);
        }
        return out;
    }

    StoreTestFolder folder_;
    std::string path_ = folder_.Path("200603.up1");
    KSIdxJobs* jobs_ = nullptr;
};

TEST_F(UpdateListTest, AddRecordWithoutItemInfoIsWrittenLineByLine)
{
    // The explicit length 16 keeps the bytes after the embedded zero. With a zero, 0xFF and angle
    // brackets inside, the item can only be read back by its stated length, not by looking for the
    // next tag.
    const std::string group = "/store/a.maf", item = std::string("0123456789\0\x01\x02\xff<>", 16);
    ASSERT_EQ(jobs_->WriteAdd(B(group), 12, B(item), 16, nullptr, 0), 0);
    EXPECT_EQ(ReadWhole(path_), "<additem>\n<group len=\"12\">\n" + group + "\n</group>\n<item len=\"16\">\n" +
                                    item + "\n</item>\n</additem>\n");
    const auto records = ReadAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, updlist::kAdd);
    EXPECT_EQ(S(records[0].item), item);
    EXPECT_TRUE(records[0].itemInfo.empty());
}

TEST_F(UpdateListTest, ItemInfoIsStoredEncipheredAndReadBackExactly)
{
    struct Case {
        std::string info;
        size_t cipherLength;  // base64 of the zero-padded enciphered bytes
    };
    // Bytes are padded to a multiple of 8 and base64 turns each started group of 3 into 4
    // characters: 10 pads to 16 and gives 24, 1 pads to 8 and gives 12, 322 pads to 328 and gives
    // 440.
    const Case cases[] = {{"0123456789", 24}, {"x", 12}, {std::string(300, 'i') + "<conv time=\"44D9A500\">", 440}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info.size());
        ASSERT_EQ(jobs_->Truncate(), 0);
        // The temporary strings live until the end of this statement, so the pointers B takes from
        // them are good for the whole call.
        ASSERT_EQ(jobs_->WriteAdd(B(std::string("g")), 1, B(std::string("i")), 1, B(c.info),
                                  static_cast<uint16_t>(c.info.size())),
                  0);
        const std::string file = ReadWhole(path_);
        // The tag states the plain length, not the base64 length; without it the padding zeros
        // could not be told from the info.
        EXPECT_NE(file.find("<iteminfo len=\"" + std::to_string(c.info.size()) + "\">\n"), std::string::npos);
        // The plain text must not show anywhere in the file. This works for the one-letter case
        // because no tag contains an "x"; an "i" would be found in "item".
        EXPECT_EQ(file.find(c.info), std::string::npos);
        EXPECT_EQ(UpdateListCipherLength(static_cast<uint32_t>(c.info.size())), c.cipherLength);
        const auto records = ReadAll();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(S(records[0].itemInfo), c.info);
    }
}

TEST_F(UpdateListTest, RecordsOfBothKindsComeBackInOrder)
{
    ASSERT_EQ(jobs_->WriteAdd(B(std::string("ga")), 2, B(std::string("ia")), 2, B(std::string("info")), 4), 0);
    ASSERT_EQ(jobs_->WriteRemove(B(std::string("gb")), 2, B(std::string("ib")), 2), 0);
    ASSERT_EQ(jobs_->WriteAdd(B(std::string("gc")), 2, B(std::string("ic")), 2, nullptr, 0), 0);
    const auto records = ReadAll();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].kind, updlist::kRemove);
    EXPECT_EQ(S(records[1].group), "gb");
    EXPECT_EQ(S(records[2].item), "ic");
    // After a read that stopped part-way, a write still appends.
    ASSERT_EQ(jobs_->Rewind(), 0);
    UpdateRecord first;
    ASSERT_EQ(jobs_->ReadRecord(&first), 0);
    // The reader stands behind the first of three records. A write at that position would damage
    // the second one; the count of 4 shows that it went to the end.
    ASSERT_EQ(jobs_->WriteRemove(B(std::string("gd")), 2, B(std::string("id")), 2), 0);
    EXPECT_EQ(ReadAll().size(), 4u);
}

TEST_F(UpdateListTest, DamagedRecordsArePassedOverAndTheRestIsRead)
{
    const std::string good = "<additem>\n<group len=\"1\">\ng\n</group>\n<item len=\"1\">\ni\n</item>\n</additem>\n";
    struct Case {
        const char* name;
        std::string file;
        size_t records;
        int skipped;
    };
    // Text outside a record is passed over without counting as skipped. The cut record comes last
    // because its 40-byte claim would swallow a good record placed behind it. The twelve "!" have
    // the right length for 3 bytes of info, so only their characters are wrong.
    const Case cases[] = {
        {"empty", "", 0, 0},
        {"junk and unknown tags first", "junk\n<other>\n" + good, 1, 0},
        {"cut inside the group", good + "<additem>\n<group len=\"40\">\nabc", 1, 1},
        {"zero group length", "<additem>\n<group len=\"0\">\n\n</group>\n" + good, 1, 1},
        {"remove with no item", "<removeitem>\n<group len=\"1\">\ng\n</group>\n<item len=\"0\">\n\n</item>\n"
                                "</removeitem>\n" + good, 1, 1},
        {"unknown tag inside an add", "<additem>\n<group len=\"1\">\ng\n</group>\n<item len=\"1\">\ni\n</item>\n"
                                      "<bogus>\n" + good, 1, 1},
        {"item info not base64", "<additem>\n<group len=\"1\">\ng\n</group>\n<item len=\"1\">\ni\n</item>\n"
                                 "<iteminfo len=\"3\">\n!!!!!!!!!!!!\n</iteminfo>\n</additem>\n" + good, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(jobs_->Truncate(), 0);
        // Written past the open list, so the list is attached again before it is read.
        WriteWhole(path_, c.file);
        Attach();
        int skipped = 0;
        EXPECT_EQ(ReadAll(&skipped).size(), c.records);
        EXPECT_EQ(skipped, c.skipped);
    }
}

TEST(UpdateListStream, WithoutStreamEveryOperationFails)
{
    auto* jobs = new KSIdxJobs();
    UpdateRecord r;
    // This is the damaged-record status, not the end status 1, so a loop that skips damaged
    // records needs an attached stream to come to an end.
    EXPECT_EQ(jobs->ReadRecord(&r), updlist::kMalformed);
    EXPECT_EQ(jobs->Truncate(), updlist::kMalformed);
    EXPECT_EQ(jobs->Attach(nullptr), idx::Failure(idx::kClassShared, idx::kBadArgument));
    jobs->Release();
}

// A replay reads part of the list while records are appended behind it; what it read is taken out and
// the rest stays, in order, in a list file of its own that takes the name (none left: the file empties).
TEST_F(UpdateListTest, DroppingTheReplayedFrontKeepsWhatWasAppendedMeanwhile)
{
    const std::string group = "/store/a.maf";
    auto item = [](char c) { return std::string(16, c); };
    // Only 'b' passes false as the last argument, so this record waits for the explicit Sync.
    auto add = [&](char c) { ASSERT_EQ(jobs_->WriteAdd(B(group), 12, B(item(c)), 16, nullptr, 0, c != 'b'), 0); };
    add('a');
    add('b');  // left for the sync below
    ASSERT_EQ(jobs_->Sync(), 0);
    ASSERT_EQ(jobs_->Rewind(), 0);
    UpdateRecord r;
    ASSERT_EQ(jobs_->ReadRecord(&r), 0);
    add('c');  // appended while the reader is inside the list: it reads on in order
    ASSERT_EQ(jobs_->ReadRecord(&r), 0);
    EXPECT_EQ(S(r.item), item('b'));
    ASSERT_EQ(jobs_->ReadRecord(&r), 0);
    EXPECT_EQ(S(r.item), item('c'));
    // Covers a, b and c. It is taken before d and e are appended, so those two count as the rest
    // to be kept.
    const uint64_t replayed = jobs_->Consumed();
    add('d');
    add('e');
    const std::string rest = folder_.Path("200603.upt");
    // Gets the bytes that remain, writes them to a second file and renames it over the list. The
    // stream stays open across the rename and is handed back with its reference, so the list
    // carries on writing in the file that now has its name.
    auto replace = [&](const std::vector<uint8_t>& bytes, IStream** out) -> IndexLayerStatus {
        auto* stream = new CKSStream();
        EXPECT_EQ(stream->Open(0, kshost::kStgmCreate | kshost::kStgmReadWrite, rest.c_str()), 0);
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), 0);
        EXPECT_EQ(std::rename(rest.c_str(), path_.c_str()), 0);
        *out = stream;
        return 0;
    };
    ASSERT_EQ(jobs_->DropFront(replayed, replace), 0);
    add('f');  // goes on in the new file
    std::vector<std::string> left;
    for (const UpdateRecord& k : ReadAll())
        left.push_back(S(k.item));
    EXPECT_EQ(left, (std::vector<std::string>{item('d'), item('e'), item('f')}));
    Attach();  // the file under the list's name holds them
    EXPECT_EQ(ReadAll().size(), 3u);
    ASSERT_EQ(jobs_->Rewind(), 0);
    // Stops at any status but 0; the list holds no damaged record here, so that is its end and
    // everything has been consumed.
    while (jobs_->ReadRecord(&r) == 0) {
    }
    ASSERT_EQ(jobs_->DropFront(jobs_->Consumed(), replace), 0);
    EXPECT_TRUE(jobs_->Empty());
    EXPECT_EQ(ReadWhole(path_), "");
}

}  // namespace
