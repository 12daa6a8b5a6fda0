// Directory searches as the client defines them: the query fields, their operators and the search IDs.
#include <gtest/gtest.h>

#include <string>

#include "engine/search/qp_search.h"
#include "engine/search/search_record.h"
#include "engine/session/qp_session.h"
#include "engine/session/user_record.h"
#include "server/base/field_owner.h"

namespace {

// "tag/method=text" of each query field, nested groups in braces.
std::string Render(FIELD* fields)
{
    // Recurses into FT_FA fields, whose value is the address of another field array. Each array
    // ends at the first null tag; a null array gives "".
    std::string out;
    for (FIELD* f = fields; f != nullptr && f->tag != nullptr; ++f) {
        out += std::string(f->tag) + "/" + std::to_string(f->method);
        out += f->type == FT_FA ? "{" + Render(reinterpret_cast<FIELD*>(f->value)) + "}"
                                : "=" + std::string(qpfields::TextOf(*f));
        out += ";";
    }
    return out;
}

// Every test starts with a user that may search and an empty-handed search handle, and builds its
// queries on that.
class SearchQueryTest : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(QPInitialize(), 0u);
        ASSERT_EQ(QPCreateUser(&user_), 0u);
        ASSERT_EQ(QPCreateSearch(user_, &search_), 0xD11Cu);  // searches not allowed yet
        auto record = qpenv::UserOf(user_);
        // The permission is read from the user's own data: with "vqpQuery" set to "1", the same
        // create call that just gave 0xD11C succeeds.
        ASSERT_EQ(qpfields::AddTextField(&record->userData, "vqpQuery", "1", FT_SZ), 0);
        ASSERT_EQ(QPCreateSearch(user_, &search_), 0u);
    }
    void TearDown() override
    {
        // Taken down in reverse order of creation: the search belongs to the user, and both need
        // the initialized engine.
        QPReleaseSearch(&search_);
        QPReleaseUser(&user_);
        QPDeInitialize();
    }
    // Looked up afresh on each call, since every define replaces the search's previous query.
    std::string Query() { return Render(qpenv::SearchOf(search_)->query); }

    QPUserHandle user_ = nullptr;
    QPSearchHandle search_ = nullptr;
};

TEST_F(SearchQueryTest, QueriesLoseTheirAsterisksAndCarryTheirOperators)
{
    ASSERT_EQ(QPDefineBasicQuery(search_, "Sm*th"), 0u);
    EXPECT_EQ(Query(), "QP_A_FA_SEARCH/41{Given Name/19=Smth;Surname/19=Smth;Full Name/19=Smth;};");
    ASSERT_EQ(QPDefineQuery(search_, 17, "", "Ann", nullptr), 0u);
    EXPECT_EQ(Query(), "Given Name/17=Ann;");
    // Each text is followed by its operator. The null and the "*" leave no text and drop out with
    // their operators, so three of five pairs remain.
    ASSERT_EQ(QPDefineFullQuery(search_, nullptr, 19, "*", 19, "a*b", 4, "Boss", 17, "Sales", 19), 0u);
    EXPECT_EQ(Query(), "QP_A_SZ_USERID/4=ab;Title/17=Boss;OU/19=Sales;");
    // Nothing left to search for: no query, so nothing to start.
    ASSERT_EQ(QPDefineBasicQuery(search_, "**"), 0u);
    EXPECT_EQ(Query(), "");
    EXPECT_EQ(QPSearch(search_), 0xD122u);
    // An empty text is an argument error, unlike "**", which is accepted and only then becomes
    // empty.
    EXPECT_EQ(QPDefineBasicQuery(search_, ""), 0xD101u);
}

TEST_F(SearchQueryTest, SearchIdsStartedWithinOneSecondDiffer)
{
    const uint32_t first = qpenv::QPNextSearchId();
    const uint32_t second = qpenv::QPNextSearchId();
    EXPECT_NE(first, second);
    EXPECT_GT(second, first);
}

}  // namespace
