// Archive queries as the client defines them, without an archive agent: the fields and their order, user
// IDs and texts enciphered under the results key, both time bounds always, the archive's codes as the
// engine reports them, and a user whose connection is gone.
#include <gtest/gtest.h>

#include <string>

#include "engine/archive/archive_records.h"
#include "engine/archive/qp_archive.h"
#include "engine/search/qp_search.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"

namespace {

using namespace qpenv;

std::string Opened(std::string_view text)
{
    std::string out;
    EXPECT_EQ(ArcOpenText(std::string(text), &out), 0u);
    return out;
}

// "tag=value;" of each query field, sealed values opened.
std::string Render(FIELD* fields)
{
    std::string out;
    for (FIELD* f = fields; f != nullptr && f->tag != nullptr; ++f) {
        const std::string tag = f->tag;
        const std::string_view value = qpfields::TextOf(*f);
        const bool sealed = tag == "QP_A_SZ_USERID" || tag == "QP_A_SZ_MESSAGE_BODY";
        out += tag + "=" + (sealed ? Opened(value) : std::string(value)) + ";";
    }
    return out;
}

class ArchiveClientQueryTest : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(QPInitialize(), 0u);
        // A user as a login leaves it, on a transport that never connected.
        auto user = std::make_shared<ArcUser>();
        std::unique_ptr<Transport> transport;
        ASSERT_EQ(Transport::Create(0, &transport), 0u);
        user->transport = std::move(transport);
        user_ = ArcUsers().Add(user);
        ASSERT_EQ(QPArcCreateSearch(user_, &search_), 0u);
    }
    void TearDown() override
    {
        EXPECT_EQ(QPArcReleaseSearch(&search_), 0u);
        std::shared_ptr<ArcUser> last;
        ArcUsers().Release(user_, &last);
        QPDeInitialize();
    }
    std::string Query() { return Render(ArcSearches().Find(search_)->query.get()); }

    QPArcUserHandle user_ = nullptr;
    QPArcSearchHandle search_ = nullptr;
};

TEST_F(ArchiveClientQueryTest, QueriesCarryBothTimesAndSealedValues)
{
    ASSERT_EQ(QPArcDefineQuery(search_, nullptr, 0, 0xFFFFFFFF, ""), 0u);
    EXPECT_EQ(Query(), "QP_A_SZ_START_TIME=0;QP_A_SZ_END_TIME=4294967295;");
    ASSERT_EQ(QPArcDefineQuery(search_, "ann", 5, 6, "walrus & co"), 0u);
    ASSERT_EQ(QPArcAddParticipant(search_, "bob"), 0u);
    EXPECT_EQ(Query(), "QP_A_SZ_USERID=ann;QP_A_SZ_MESSAGE_BODY=walrus & co;QP_A_SZ_START_TIME=5;"
                       "QP_A_SZ_END_TIME=6;QP_A_SZ_USERID=bob;");
    EXPECT_EQ(QPArcAddParticipant(search_, nullptr), 0xD101u);
    EXPECT_EQ(QPArcRangedSearch(search_, 1, 0, 1), 0xD101u);
    // A refused definition leaves the search without a query.
    EXPECT_EQ(QPArcDefineQuery(search_, std::string(384, 'u').c_str(), 0, 1, nullptr), 0xD11Du);
    EXPECT_EQ(QPArcSearch(search_, 100, 100), 0xD122u);
    // Not connected: the start fails with the transport's code and the search stays defined.
    ASSERT_EQ(QPArcDefineQuery(search_, std::string(383, 'u').c_str(), 0, 1, nullptr), 0u);
    EXPECT_EQ(QPArcSearch(search_, 100, 100), 0x890Fu);
    EXPECT_EQ(QPArcAddParticipant(search_, "cid"), 0u);
    uint32_t id = 7;
    EXPECT_EQ(QPArcGetSearchID(search_, &id), 0u);
    EXPECT_EQ(id, 0u);
}

TEST_F(ArchiveClientQueryTest, ArchiveCodesMapToTheEnginesOwn)
{
    const struct {
        uint32_t archive, engine;
    } cases[] = {{0x1501, 0xD13C}, {0x1509, 0xD13C}, {0xD21A, 0xD13C}, {0xD23E, 0xD13C}, {0x1702, 0xD148},
                 {0xD226, 0xD148}, {0x1707, 0xD147}, {0x1708, 0xD147}, {0xD22B, 0xD147}, {0xD22C, 0xD147},
                 {0xD202, 0xD202}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(ArcMapCode(c.archive), c.engine) << std::hex << c.archive;
}

TEST_F(ArchiveClientQueryTest, OtherKindsAndMissingArgumentsAreRefused)
{
    uint16_t state = 9;
    QPArcResultsHandle results = reinterpret_cast<QPArcResultsHandle>(1);
    uint32_t count = 9;
    // Defined, never started, and without a query: a poll is refused, its outputs cleared first.
    EXPECT_EQ(QPArcGetResults(search_, &state, &results, &count), 0xD101u);
    EXPECT_EQ(state, 5u);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QPArcStopSearch(search_), 0u);  // state 0: nothing to stop
    EXPECT_EQ(QPArcReleaseSearch(nullptr), 0u);
    EXPECT_EQ(QPArcGetSearchID(nullptr, &count), 0xD101u);
    QPArcSearchHandle none = nullptr;
    EXPECT_EQ(QPArcCreateSearch(nullptr, &none), 0xD101u);
    EXPECT_EQ(none, nullptr);
}

// Hits read from summaries as a results page gives them: the summary text, the start time and the
// conversation identity read through their fixed buffers.
TEST_F(ArchiveClientQueryTest, SummariesGiveTextTimeAndRefuseOverlongValues)
{
    struct Case {
        std::string conv;  // the summary's "conv" element
        uint32_t timeRc, time;
        std::string text;
        uint32_t conferenceRc;
    };
    const Case cases[] = {
        // Entities decoded, line ends removed: a letter, "&", a letter.
        {"<conv time=\"5F5E1000\" cid=\"c1\">a&amp;b\r\n</conv>", 0, 0x5F5E1000, "a&b", 0x890F},
        // A time of nine digits and an identity of 39 characters do not fit their buffers.
        {"<conv time=\"15F5E1000\" cid=\"" + std::string(39, 'c') + "\">x</conv>", 0xD11D, 0, "x", 0xD11D},
        {"<conv time=\"5F5E1000\" cid=\"" + std::string(38, 'c') + "\"></conv>", 0, 0x5F5E1000, "", 0x890F},
    };
    for (const Case& c : cases) {
        auto page = std::make_shared<ArcResults>();
        page->user = ArcUsers().Find(user_);
        page->summaries.push_back("<info><sid>s</sid><part><usr dn=\"cn=a\" /></part>" + c.conv + "</info>");
        QPArcResultsHandle results = ArcResultsTable().Add(page);
        QPArcResultHandle hit = nullptr;
        ASSERT_EQ(QPArcGetSearchResult(results, 0, &hit), 0u);
        uint32_t time = 1;
        EXPECT_EQ(QPArcGetSessionStartTime(hit, &time), c.timeRc) << c.conv;
        EXPECT_EQ(time, c.time) << c.conv;
        char text[8] = "?";
        EXPECT_EQ(QPArcGetSummaryText(hit, text, sizeof text), 0u) << c.conv;
        EXPECT_EQ(std::string(text), c.text) << c.conv;
        uint32_t participants = 0;
        EXPECT_EQ(QPArcGetParticipantCount(hit, &participants), 0u);
        EXPECT_EQ(participants, 1u);
        // The transport never connected: a valid identity gets as far as the request.
        QPArcSearchHandle conference = nullptr;
        EXPECT_EQ(QPArcCreateConferenceSearch(hit, 1, 1, &conference), c.conferenceRc) << c.conv;
        EXPECT_EQ(conference, nullptr);
        EXPECT_EQ(QPArcReleaseSearchResult(&hit), 0u);
        EXPECT_EQ(QPArcReleaseResults(&results), 0u);
    }
}

}  // namespace
