// Conversation storage: summaries, keys, the extract's cuts, store/read/remove round trips, refused records
// and a failed index hand-off.
#include "server/aa/archive/conversation_storage.h"

#include <gtest/gtest.h>

#include <ctime>

#include "server/aa/archive/archive_index_handoff.h"
#include "server/aa/archive/session_summary.h"
#include "server/aa/archive/tests/archive_test_env.h"
#include "server/aa/archive/xml_tags.h"
#include "server/aa/store/archive_codes.h"

namespace {

using namespace arctest;

std::string Field(const std::string& summary, const char* tag)
{
    char buffer[1100];
    uint32_t length = sizeof buffer;
    if (XmlGetElementText(summary.c_str(), tag, buffer, &length) != 0) return "<none>";
    return buffer;
}

// Pins how the extract is joined and where it may be cut: three spaces follow each text, and an
// entity or a multi-byte character that does not fit whole is left out.
TEST(SessionSummary, ExtractCuts)
{
    // With its three spaces this fills 253 bytes, and the longest extracts expected below are 255.
    // So two plain letters still fit, "&amp;" (5 bytes) does not, and after "b" (254) the two-byte
    // character would end at 256. With 247 letters the spaces end at 250 and "&amp;" fits exactly,
    // leaving no room for "x".
    const std::string full(250, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::string extract;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"two", {"hi", "there"}, "hi   there   "},
        {"cut plain", {full, "bcdefgh"}, full + "   bc"},
        {"cut inside an entity", {full, "&amp;x"}, full + "   "},
        {"entity whole", {std::string(247, 'a'), "&amp;x"}, std::string(247, 'a') + "   &amp;"},
        {"cut inside a character", {full, "b\xC3\xA9"}, full + "   b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string extract = ArcMessageExtract(Record(c.texts));
        EXPECT_EQ(extract, c.extract);
        EXPECT_LE(extract.size(), ARC_EXTRACT_MAX);
    }
}

// Compares the whole summary text, so a change in element order or quoting fails here. The part
// comes before the conv, the conv keeps its attributes but loses its content, single quotes become
// double ones, and the type 5 event leaves no trace.
TEST(SessionSummary, ExactLayoutAndLength)
{
    const std::string record = "<?xml?><conv time='5F5E1000' cid=\"c\" sid=\"s\"><part><usr uid=\"a\"/></part>"
                               "<evt type=\"5\"><txt>no</txt></evt></conv>";
    std::string summary;
    ASSERT_EQ(ArcBuildSummary("s", "k", record, 128, "/st/1.maf", &summary), 0);
    EXPECT_EQ(summary, "<info><sid>s</sid><aid>k</aid><file>/st/1.maf</file><slen>128</slen>"
                       "<part><usr uid=\"a\"/></part><conv time=\"5F5E1000\" cid=\"c\" sid=\"s\"></conv></info>");
    // A null buffer of size 0 asks for the length alone and succeeds. That length does not count a
    // terminating zero, and a buffer of exactly that size is refused below, so a caller must
    // allocate more than the length reported.
    uint32_t length = 0;
    ASSERT_EQ(BuildSessionSummary("s", "k", record.c_str(), 128, "/st/1.maf", nullptr, 0, &length), 0);
    EXPECT_EQ(length, summary.size());
    std::string buffer(length, '\0');
    EXPECT_EQ(BuildSessionSummary("s", "k", record.c_str(), 128, "/st/1.maf", buffer.data(), length, &length),
              ARC_ERR_RESULTS_TOO_BIG);
    EXPECT_EQ(ArcBuildSummary("s", "k", "<conv sid=\"s\">", 8, "/f", &summary), ARC_ERR_NOT_SUMMARISED);
}

// Runs module calls with an index sink that the test controls: it captures the summary handed on
// and decides whether the index accepts it.
class StorageTest : public ModuleTest {
protected:
    // Stores the record; its summary as the index would have received it.
    RESULT Store(const std::string& record, std::string* summary = nullptr)
    {
        std::vector<uint8_t> bytes = Padded(record);
        const RESULT rc = WithSink(
            [&] { return QPArcStoreSession(module_, bytes.data(), static_cast<uint32_t>(bytes.size())); });
        // If the store fails before its hand-off, this is still the summary of an earlier call,
        // since nothing here clears summary_.
        if (summary != nullptr) *summary = summary_;
        return rc;
    }
    // Runs `call` with a sink that keeps the last summary handed on in summary_ and answers indexResult_.
    template <typename Call>
    RESULT WithSink(Call call)
    {
        // The lambda captures nothing and reaches the test through context. The summary is copied
        // into the fixture, so it can be used after the call is over.
        sink_.add = [](void* context, const ArcIndexItem& item) -> int32_t {
            auto* self = static_cast<StorageTest*>(context);
            self->summary_ = std::string(item.summary);
            return self->indexResult_;
        };
        sink_.context = this;
        ArcSetIndexSink(&sink_);
        const RESULT rc = call();
        // Unset before returning: sink_ belongs to the fixture, and a sink left registered would
        // point into a destroyed test.
        ArcSetIndexSink(nullptr);
        return rc;
    }
    // Reads the conversation that the summary names and puts the result code in rc. The text means
    // something only when the code says that the read succeeded.
    std::string ReadBack(const std::string& summary, RESULT* rc)
    {
        std::vector<char> buffer(8192);
        uint32_t n = static_cast<uint32_t>(buffer.size());
        *rc = QPArcReadSession(module_, summary.c_str(), buffer.data(), &n);
        // The stored bytes include the padding, so the text ends at the first zero, or at n if
        // there is none.
        return std::string(buffer.data(), strnlen(buffer.data(), n));
    }

    ArcIndexSink sink_;
    std::string summary_;
    // What the sink answers: 0 accepts the conversation, and the tests use -1 for a refusal.
    int32_t indexResult_ = 0;
};

TEST_F(StorageTest, StoresReadsAndRemovesWithAndWithoutPassphrase)
{
    for (const char* passphrase : {"", "secret words"}) {
        SCOPED_TRACE(passphrase);
        // Each passphrase gets a module started on an empty store, so nothing written under the
        // other one is met.
        StopModule();
        std::filesystem::remove_all(store_);
        StartModule(passphrase);
        const std::string record = Record({"hello"});
        std::string summary;
        const auto before = static_cast<uint32_t>(std::time(nullptr));
        ASSERT_EQ(Store(record, &summary), 0);
        // The key is the sid with its first group replaced by the store time.
        const std::string aid = Field(summary, "aid");
        // 32 hex digits, 4 hyphens and the 2 enclosing characters. The first group ends after 9
        // characters (the opening one and 8 digits), so the sid and the key must agree from there
        // on.
        ASSERT_EQ(aid.size(), 38u);
        EXPECT_EQ(aid.substr(9), std::string(kSid).substr(9));
        Guid key{};
        ASSERT_EQ(GuidFromString(aid.c_str(), &key), 1);
        EXPECT_GE(key.part1, before);
        // The clock may tick between taking the time and storing, hence the margin of two seconds.
        EXPECT_LE(key.part1, before + 2);
        EXPECT_EQ(Field(summary, "slen"), std::to_string(Padded(record).size()));
        uint32_t n = 0;
        EXPECT_EQ(QPArcGetSessionLength(module_, summary.c_str(), &n), 0);
        EXPECT_EQ(n, Padded(record).size());
        // The length is the stored segment's, whatever the summary's "<slen>" claims.
        std::string claimed = summary;
        // Skips the 6 characters of the opening tag, so that only the number is replaced, here by
        // the largest 32-bit value.
        const size_t slen = claimed.find("<slen>") + 6;
        claimed.replace(slen, claimed.find("</slen>") - slen, "4294967295");
        EXPECT_EQ(QPArcGetSessionLength(module_, claimed.c_str(), &n), 0);
        EXPECT_EQ(n, Padded(record).size());
        RESULT rc = 0;
        EXPECT_EQ(ReadBack(summary, &rc), record);
        EXPECT_EQ(rc, 0);
        ASSERT_EQ(QPArcRemoveSession(module_, summary.c_str()), 0);
        ReadBack(summary, &rc);
        EXPECT_EQ(rc, ARC_ERR_DELETED);
    }
}

// A stored conversation handed to the index again gets the summary its store gave it, with or without a
// passphrase; a refusal flags it not indexed, as the store does; a removed one is not handed on.
TEST_F(StorageTest, HandsAStoredConversationToTheIndexAgain)
{
    for (const char* passphrase : {"", "secret words"}) {
        SCOPED_TRACE(passphrase);
        StopModule();
        std::filesystem::remove_all(store_);
        StartModule(passphrase);
        indexResult_ = 0;
        std::string summary;
        ASSERT_EQ(Store(Record({"again"}), &summary), 0);
        std::vector<ArcStoredConversation> stored;
        ASSERT_EQ(QPArcRecentSids(module_, 10, &stored), 0);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].sid, kSid);
        struct Case {
            const char* what;
            int32_t indexResult;
            bool remove;  // removed before it is handed on again
            RESULT rc;
            RESULT readRc;
            bool handedOn;
        };
        // The cases run on one and the same conversation, so their order matters: removal comes
        // last because a removed conversation can no longer be handed on.
        const Case cases[] = {
            {"taken", 0, false, 0, 0, true},
            {"refused", -1, false, ARC_ERR_INDEX_ADD, ARC_WARN_NOT_INDEXED, true},
            {"removed", 0, true, ARC_ERR_DELETED, ARC_ERR_DELETED, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.remove) {
                ASSERT_EQ(QPArcRemoveSession(module_, summary.c_str()), 0);
            }
            indexResult_ = c.indexResult;
            // Cleared so that the removed case shows an empty summary and not the one left by the
            // case before.
            summary_.clear();
            EXPECT_EQ(WithSink([&] { return QPArcIndexStoredAgain(module_, stored[0].path, stored[0].key); }),
                      c.rc);
            EXPECT_EQ(summary_, c.handedOn ? summary : "");
            RESULT rc = 0;
            ReadBack(summary, &rc);
            EXPECT_EQ(rc, c.readRc);
        }
    }
}

TEST_F(StorageTest, RefusedRecords)
{
    StartModule();
    struct Case {
        const char* name;
        std::string record;
        RESULT rc;
    };
    // The last record has a valid sid, so that the missing part is what refuses it.
    const Case cases[] = {
        {"no sid", "<?xml?><conv time=\"1\"><part></part></conv>", ARC_ERR_NO_SID},
        {"sid not a GUID", Record({"a"}, "[../../etc/passwd]"), ARC_ERR_NO_SID},
        {"sid too long", Record({"a"}, std::string(kSid) + "0"), ARC_ERR_NO_SID},
        {"no part", "<?xml?><conv sid=\"" + std::string(kSid) + "\"></conv>", ARC_ERR_NOT_SUMMARISED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Store(c.record), c.rc);
    }
}

// A refusal by the index does not undo the store: the segment stays and can be found through its
// summary, but reading it gives a warning code.
TEST_F(StorageTest, FailedIndexHandOffFlagsTheSegmentNotIndexed)
{
    StartModule();
    indexResult_ = -1;
    std::string summary;
    EXPECT_EQ(Store(Record({"x"}), &summary), ARC_ERR_INDEX_ADD);
    RESULT rc = 0;
    ReadBack(summary, &rc);
    EXPECT_EQ(rc, ARC_WARN_NOT_INDEXED);
}

TEST_F(StorageTest, AClockThatWentBackStillStoresAfterTheFilesLastConversation)
{
    StartModule();
    std::string summary;
    ASSERT_EQ(Store(Record({"first"}), &summary), 0);
    // The file's last conversation was stored half a minute ahead of the clock (the clock was set back
    // since, by less than what makes the store start a new file).
    const auto later = static_cast<uint32_t>(std::time(nullptr)) + 30;
    ArchiveFile* file = nullptr;
    // Takes the very file the first conversation went into and appends to it directly, because a
    // store through the module would choose the key's time itself.
    ASSERT_EQ(ArcStoreAcquireFile(module_->store, Field(summary, "file").c_str(), &file), 0);
    ArchiveKey ahead{};
    ASSERT_EQ(GuidFromString(kSid, &ahead), 1);
    ahead.SetPart1(later);
    ahead.SetPart5(ahead.GetPart5() ^ 1u);  // another conversation
    const std::vector<uint8_t> bytes = Padded(Record({"ahead"}));
    ASSERT_EQ(ArcFileAppendSegment(file, ahead, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    ASSERT_EQ(ArcStoreReleaseFile(module_->store, file), 0);

    ASSERT_EQ(Store(Record({"after"}), &summary), 0);
    Guid key{};
    ASSERT_EQ(GuidFromString(Field(summary, "aid").c_str(), &key), 1);
    // The new key may not go below the last one in the file. If the clock reads 1000 and the last
    // key holds 1030, the new key must hold at least 1030.
    EXPECT_GE(key.part1, later);
    RESULT rc = 0;
    EXPECT_EQ(ReadBack(summary, &rc), Record({"after"}));
    EXPECT_EQ(rc, 0);
}

// The rest of the summary stays genuine, so the path alone causes the refusal: a file elsewhere,
// one reached through "..", and one in a subfolder of the store.
TEST_F(StorageTest, SummaryMustNameAFileOfTheStore)
{
    StartModule();
    std::string summary;
    ASSERT_EQ(Store(Record({"x"}), &summary), 0);
    const std::string file = Field(summary, "file");
    for (const std::string& other : {std::string("/etc/passwd"), store_ + "/../x.maf", store_ + "/sub/1.maf"}) {
        SCOPED_TRACE(other);
        std::string forged = summary;
        forged.replace(forged.find(file), file.size(), other);
        RESULT rc = 0;
        ReadBack(forged, &rc);
        EXPECT_EQ(rc, ARC_ERR_NO_AID);
    }
}

}  // namespace
