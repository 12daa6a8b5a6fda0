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
        const std::string_view value = engine_fields::TextOf(*f);
        const bool sealed = tag == "QP_A_SZ_USERID" || tag == "QP_A_SZ_MESSAGE_BODY";
        out += tag + "=" + (sealed ? Opened(value) : std::string(value)) + ";";
    }
    return out;
}

class ArchiveQueryTest : public testing::Test {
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

TEST_F(ArchiveQueryTest, QueriesCarryBothTimesAndSealedValues)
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

TEST_F(ArchiveQueryTest, ArchiveCodesMapToTheEnginesOwn)
{
    const struct {
        uint32_t archive, engine;
    } cases[] = {{0x1501, 0xD13C}, {0x1509, 0xD13C}, {0xD21A, 0xD13C}, {0xD23E, 0xD13C}, {0x1702, 0xD148},
                 {0xD226, 0xD148}, {0x1707, 0xD147}, {0x1708, 0xD147}, {0xD22B, 0xD147}, {0xD22C, 0xD147},
                 {0xD202, 0xD202}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(ArcMapCode(c.archive), c.engine) << std::hex << c.archive;
}

TEST_F(ArchiveQueryTest, OtherKindsAndMissingArgumentsAreRefused)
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

}  // namespace
