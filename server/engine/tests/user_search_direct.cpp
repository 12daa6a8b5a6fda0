// User search on the direct-access back-end against a private directory server: a user ID is searched as
// a name and as the entry's relative name, and the users found come back as contacts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/tests/field_render.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/user_search.h"
#include "server/engine/user_sessions.h"

namespace {

using namespace dirtest;
using engine_fields::FieldArray;

class DirectUserSearchTest : public DirectorySuite {
  protected:
    // The engine has to be created, configured and started in this order before the searcher can
    // use it. No login takes place: the searcher's record is made directly, and its engine pointer
    // and vqpQuery setting are filled in by hand.
    void SetUp() override
    {
        ASSERT_NE(slapd_, nullptr);
        ASSERT_EQ(QP_EngineCreate(nullptr, 0, &engine_), 0);
        Fields settings;
        AddPoolDefaults(settings, *slapd_);
        settings.Text("F_SZ_SERVER_ADDRESS", "127.0.0.1:" + std::to_string(slapd_->ldap_port()))
            .Number("F_UB_DEFAULT_SCOPE", 3);  // the searcher has no scope profile: the whole tree
        ASSERT_EQ(QP_EngineConfigure(engine_, DIR_BACKEND_DIRECT, settings.get()), 0);
        ASSERT_EQ(QP_EngineStart(engine_, 0), 0);
        int created = 0;
        ASSERT_EQ(QP_FindOrCreateUser(slapd_->user_dn("bob").c_str(), &searcher_, &created), 0);
        // A new record comes back locked by its creator, which is why it can be filled in here and
        // has to be unlocked at the end. If the record already existed, the test would stop at
        // this check.
        ASSERT_EQ(created, 1);
        searcher_->engine = engine_;
        field_test::AddText(&searcher_->settings, "vqpQuery", "1");
        QP_UserUnlock(searcher_);
    }
    void TearDown() override
    {
        // The engine is stopped before it is destroyed.
        QP_EngineStop(engine_);
        QP_EngineDestroy(&engine_);
    }

    // The DNs of the users one search of `userId` with `method` finds.
    std::vector<std::string> Search(const std::string& userId, uint8_t method, RESULT* rc)
    {
        FIELD* request = nullptr;
        field_test::AddText(&request, QP_A_SZ_USERID, userId, method);
        *rc = QP_CreateSearch(searcher_, &request);
        // Takes charge of whatever QP_CreateSearch left in request, so it is freed on the early
        // return as well.
        FieldArray left(request);
        if (*rc != 0) return {};
        // The search runs in three steps on the same record: create, run, then fetch the results.
        QP_RunSearch(searcher_);
        FIELD* raw = nullptr;
        *rc = QP_GetSearchResults(searcher_, 0, nullptr, &raw, nullptr);
        FieldArray results(raw);
        std::vector<std::string> found;
        for (FIELD* contact = results.get(); contact != nullptr && contact->tag != nullptr; ++contact) {
            // Each contact's value points to its own field array. A contact without a DN is passed
            // over and so would show up as a missing entry in the comparison.
            FIELD* dn = engine_fields::FindPresent(reinterpret_cast<FIELD*>(contact->value), QP_A_SZ_DN);
            if (dn != nullptr) found.emplace_back(engine_fields::TextOf(*dn));
        }
        return found;
    }

    QP_Engine* engine_ = nullptr;
    QP_UserRecord* searcher_ = nullptr;
};

TEST_F(DirectUserSearchTest, UserIdIsSearchedAsNameAndRelativeName)
{
    struct Case {
        std::string userId;
        uint8_t method;
        std::vector<std::string> found;
    };
    // Finding nobody is a success with an empty list, so rc has to be 0 in every case. Alice can
    // match both by name and by relative name, but must come back only once because the whole
    // vectors are compared.
    const Case cases[] = {
        {"alice", FM_PLAIN, {slapd_->user_dn("alice")}},
        {"dav", FM_BEGINS_WITH, {slapd_->user_dn("dave")}},
        {"nobody", FM_EQUAL, {}},
        {"*)(", FM_PLAIN, {}},                                             // a value is never filter text
        {slapd_->user_dn("carol"), FM_PLAIN, {slapd_->user_dn("carol")}},  // a DN is read directly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userId);
        RESULT rc = 1;
        EXPECT_EQ(Search(c.userId, c.method, &rc), c.found);
        EXPECT_EQ(rc, 0u);
    }
}

// Needs no server and no engine: the filter is built from the request alone, so the choice of
// terms can be checked by itself.
TEST(DirectUserSearchFilter, UserIdTermsFollowTheBackEnd)
{
    struct Case {
        bool direct;
        const char* userIdAttribute;
        std::vector<std::string> tags;
    };
    // Without a configured attribute the direct back-end gets a second term for the relative name,
    // and the other one searches CN alone.
    const Case cases[] = {
        {true, nullptr, {"CN", "F_SZ_RDN"}},
        {false, nullptr, {"CN"}},
        {true, "uid", {"uid"}},  // a configured user-ID attribute names the users by itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.direct) + (c.userIdAttribute ? c.userIdAttribute : ""));
        FieldArray request;
        field_test::AddText(request.out(), QP_A_SZ_USERID, "ali", FM_BEGINS_WITH);
        FieldArray filter;
        std::string readDn;
        ASSERT_EQ(QP_BuildSearchFilter(request.get(), c.userIdAttribute, c.direct, filter.out(), &readDn), 0);
        std::vector<std::string> tags;
        for (FIELD* term = filter.get(); term != nullptr && term->tag != nullptr; ++term) {
            tags.emplace_back(term->tag);
            // Every term has to repeat the method and the value of the request, otherwise the
            // alternatives would search for different things.
            EXPECT_EQ(term->method, FM_BEGINS_WITH);
            EXPECT_EQ(engine_fields::TextOf(*term), "ali");
        }
        EXPECT_EQ(tags, c.tags);
    }
    // A DN is read directly, with no terms at all.
    FieldArray request;
    // This value has the form of a DN, so it goes to readDn unchanged and the filter stays empty.
    // A caller has to look at readDn before it takes an empty filter for a search without
    // conditions.
    field_test::AddText(request.out(), QP_A_SZ_USERID, "cn=alice,o=x");
    FieldArray filter;
    std::string readDn;
    ASSERT_EQ(QP_BuildSearchFilter(request.get(), nullptr, true, filter.out(), &readDn), 0);
    EXPECT_TRUE(filter.empty());
    EXPECT_EQ(readDn, "cn=alice,o=x");
}

}  // namespace
