// Month-index files under an archive passphrase: enciphered in place, readable at any offset, unreadable
// under another key, and a month whose files were sealed under another passphrase starts again.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "server/aa/index/host_stream.h"
#include "server/aa/index/index_cipher.h"
#include "server/aa/index/index_manager.h"
#include "server/aa/index/tests/index_test_archive.h"

namespace {

using idxtest::TestArchive;

// Sets the process-wide key for one test and clears it afterwards.
class PassphraseScope {
  public:
    explicit PassphraseScope(const std::string& text) { Set(text); }
    // The key belongs to the process, so leaving it set would seal the files of later tests in the
    // same run.
    ~PassphraseScope() { KSSetIndexPassphrase(nullptr, 0); }
    // ASSERT_EQ returns from its function and so cannot stand in a constructor; it sits here and
    // the constructor calls it.
    void Set(const std::string& text)
    {
        ASSERT_EQ(KSSetIndexPassphrase(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
    }
};

TEST(IndexCipher, SealedStreamReadsAndWritesAnywhere)
{
    PassphraseScope passphrase("correct horse");
    StoreTestFolder folder;
    const std::string path = folder.Path("200610.idx");
    std::string plain(150000, '\0');
    // The fixed seed gives the same text in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& c : plain)
        c = static_cast<char>('a' + random() % 26);
    auto* s = new CKSStream();
    // The key has to be there before Open, because Open is where a wrong one is noticed: further
    // down it returns kStgInvalidHeader.
    s->Seal(KSIndexKey());
    ASSERT_EQ(s->Open(0, kshost::kStgmCreate | kshost::kStgmReadWrite, path.c_str()), 0);
    ASSERT_EQ(s->Write(plain.data(), static_cast<ULONG>(plain.size()), nullptr), 0);
    // Overwrite a stretch in the middle, at an offset inside a cipher block.
    const std::string patch = "overwritten in place";
    double position = 0;
    ASSERT_EQ(s->Seek(70001, 0, &position), 0);
    // Positions count the plain content only; the header that makes the file on disk longer is not
    // part of them.
    EXPECT_EQ(position, 70001.0);
    ASSERT_EQ(s->Write(patch.data(), static_cast<ULONG>(patch.size()), nullptr), 0);
    // Keeps the expected text in step with the file. The patch replaces as many bytes as it has,
    // so the size stays 150000.
    plain.replace(70001, patch.size(), patch);
    EXPECT_EQ(s->Seek(-1, 0, nullptr), kshost::kStgReadFault);
    s->Release();

    const std::string disk = ReadWhole(path);
    EXPECT_EQ(disk.size(), plain.size() + kIndexFileHeaderSize);
    EXPECT_EQ(disk.find(patch), std::string::npos);

    auto* r = new CKSStream();
    r->Seal(KSIndexKey());
    ASSERT_EQ(r->Open(0, kshost::kStgmDenyWrite, path.c_str()), 0);
    // The offsets take the first byte, both sides of the 16-byte boundary, a 40-byte read from
    // 69990 that covers the whole patch at 70001 to 70020, and a read near the end.
    for (const uint32_t at : {0u, 15u, 16u, 69990u, 149990u}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(r->Seek(at, 0, nullptr), 0);
        char got[40] = {};
        ULONG n = 0;
        ASSERT_EQ(r->Read(got, sizeof got, &n), 0);
        // At 149990 only 10 bytes are left, so n is 10 and substr is cut to the same length.
        EXPECT_EQ(std::string(got, n), plain.substr(at, sizeof got));
    }
    ASSERT_EQ(r->Seek(0, 2, &position), 0);
    EXPECT_EQ(position, static_cast<double>(plain.size()));
    r->Release();

    // Under another passphrase, or none, the file does not open.
    passphrase.Set("another one");
    for (bool keyed : {true, false}) {
        auto* other = new CKSStream();
        if (keyed) other->Seal(KSIndexKey());
        // Only the stream given a key is refused; one without Seal gets 0 from Open.
        EXPECT_EQ(other->Open(0, kshost::kStgmDenyWrite, path.c_str()), keyed ? kshost::kStgInvalidHeader : 0);
        other->Release();
        // This compares with the key now set for the process, not with the stream's, so both
        // passes expect OtherKey.
        EXPECT_EQ(ReadIndexFileSeal(path, KSIndexKey().get()), IndexFileSeal::OtherKey);
    }
}

// The tests start the manager themselves, so that one test can stop it, change the passphrase and
// start it again on the same folders.
class SealedArchiveTest : public ::testing::Test {
  protected:
    void Start()
    {
        if (admin_ != nullptr) admin_->Release();
        ASSERT_EQ(KSStartIndexManager(archive_.IndexFolder().c_str(), archive_.StoreFolder().c_str(),
                                      idxtest::TablePath().c_str(), archive_.store(), &admin_),
                  0);
        // The parser is set on the manager object, so each new one needs it again before a
        // rebuild.
        admin_->SetConversationParser(idxtest::TestParser());
    }
    void TearDown() override
    {
        if (admin_ != nullptr) admin_->Release();
    }
    uint32_t Count(const std::string& query)
    {
        KSIndex* index = nullptr;
        EXPECT_EQ(admin_->Manager()->GetIndex(200611, &index), 0);
        uint32_t n = 0;
        if (index != nullptr) {
            EXPECT_EQ(index->CountHits(idxtest::Query(query).data(), &n), 0);
            index->Release();
        }
        return n;
    }

    // Members are built in this order and destroyed in reverse: the key is set before the archive
    // exists and cleared after it is gone, and TearDown has released the manager before either.
    PassphraseScope passphrase_{"first passphrase"};
    TestArchive archive_;
    KSAdmin* admin_ = nullptr;
};

TEST_F(SealedArchiveTest, NoWordOfAConversationReachesTheIndexFolder)
{
    Start();
    const std::vector<std::string> words = {"xylophonist", "quarterdeck", "marmalade"};
    for (size_t i = 0; i < words.size(); ++i) {
        const idxtest::Stored s = archive_.Store(idxtest::MonthTime(200611, 3600 + static_cast<uint32_t>(i)), words[i]);
        ASSERT_EQ(admin_->AddItem(s.file.c_str(), reinterpret_cast<const uint8_t*>(&s.item), 16,
                                  reinterpret_cast<const uint8_t*>(s.summary.data()),
                                  static_cast<uint16_t>(s.summary.size())),
                  0);
        // Updating after each conversation, not once at the end, makes later ones join an index
        // that already exists. That brings in the incremental file checked below, so the scan
        // covers it too.
        ASSERT_EQ(admin_->UpdateIndexes(), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(archive_.IndexPath("200611.inc")));
    for (const auto& entry : std::filesystem::directory_iterator(archive_.IndexFolder())) {
        const std::string bytes = ReadWhole(entry.path().string());
        for (const std::string& word : words)
            EXPECT_EQ(bytes.find(word), std::string::npos) << word << " in " << entry.path();
    }
    // Shows that the words really were indexed; a folder without them would prove nothing if they
    // had never been taken in.
    EXPECT_EQ(Count("quarterdeck"), 1u);
    ASSERT_EQ(admin_->CompressIndexes(), 0);
    EXPECT_EQ(Count("marmalade"), 1u);

    // A new passphrase: the month starts afresh and the rebuild puts its conversations back.
    admin_->Release();
    // Start releases a non-null admin_, so without this the manager would be released twice.
    admin_ = nullptr;
    passphrase_.Set("second passphrase");
    Start();
    EXPECT_TRUE(admin_->KeyChanged());
    EXPECT_EQ(Count("marmalade"), 0u);
    ASSERT_EQ(admin_->RebuildIndexes(), 0);
    EXPECT_EQ(Count("marmalade"), 1u);
    EXPECT_EQ(Count("xylophonist"), 1u);
    // The rebuild clears the mark, and the restart below checks that this holds for a new manager
    // as well.
    EXPECT_FALSE(admin_->KeyChanged());
    admin_->Release();
    admin_ = nullptr;
    Start();
    EXPECT_FALSE(admin_->KeyChanged());
}

}  // namespace
