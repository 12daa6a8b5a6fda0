// Preparation of archive searches against the private directory server: a DN given as user id searches the
// participants' DNs, an e-mail address is first resolved to its user's DN.
#include <gtest/gtest.h>

#include <utility>

#include "server/aa/search/tests/archive_search_fixture.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/engine/engine.h"
#include "server/engine/scope_contexts.h"

namespace {

using namespace searchtest;

class SearchLdapTest : public SearchTest {
  protected:
    static void SetUpTestSuite()
    {
        slapd_ = qptest::SlapdServer::Start();
        ASSERT_NE(slapd_, nullptr);
    }
    static void TearDownTestSuite() { slapd_.reset(); }

    void SetUp() override
    {
        ASSERT_NE(slapd_, nullptr);
        SearchTest::SetUp();
        qptest::InstallDirectoryLibraries(folder_.Path("root"));
        ASSERT_EQ(QP_EngineCreate(nullptr, 0, &engine_), 0);
        dirtest::Fields settings;
        dirtest::AddPoolDefaults(settings, *slapd_);
        dirtest::AddServer(settings, *slapd_, 0, 0);
        ASSERT_EQ(QP_EngineConfigure(engine_, DIR_BACKEND_LDAP, settings.get()), 0);
        dirtest::Fields scopes;
        scopes.Multi(ATTR_SCOPE_CONTEXT_LIST, {"1:ou=users," + slapd_->suffix()}, FM_PLAIN);
        ASSERT_EQ(ParseScopeContextList(scopes.get()), 0);
        engine_->directory.loginContexts = scopes.release();
        ASSERT_EQ(engine_fields::NewTextCopy("mail", &engine_->directory.userIdAttribute), 0);
    }
    void TearDown() override
    {
        SearchTest::TearDown();  // the monitor first: it uses the engine
        if (engine_ != nullptr) QP_EngineDestroy(&engine_);
    }
    // Ids of the stored conversations a search for `userId` finds, by their text.
    std::string Found(const std::string& userId)
    {
        Request r;
        r.Pages(10, 1, 10).Range(Secs(2006, 8, 1, 0), Secs(2006, 8, 31)).Secret(QP_A_SZ_USERID, userId);
        const Page page = Await(Create(r));
        EXPECT_EQ(page.rc, 0) << userId;
        std::string words;
        for (const std::string& results : page.results)
            for (const char* w : {"from-alice", "from-bob", "from-admin"})
                if (results.find(w) != std::string::npos) words += std::string(words.empty() ? "" : " ") + w;
        return words;
    }

    static inline std::unique_ptr<qptest::SlapdServer> slapd_;
    QP_Engine* engine_ = nullptr;
};

TEST_F(SearchLdapTest, DnAndAddressSearchTheParticipantsDn)
{
    Store(Secs(2006, 8, 2), "alice", slapd_->user_dn("alice"), "from-alice");
    Store(Secs(2006, 8, 3), "bob", slapd_->user_dn("bob"), "from-bob");
    Store(Secs(2006, 8, 4), "root", "cn=admin,o=corp", "from-admin");
    Update();
    StartMonitor(engine_);
    EXPECT_EQ(Found("cn=admin,o=corp"), "from-admin");
    EXPECT_EQ(Found(slapd_->user_dn("bob")), "from-bob");
    EXPECT_EQ(Found("alice@example.test"), "from-alice");  // resolved through the directory
    EXPECT_EQ(Found("bob"), "from-bob");                   // a plain user id
    EXPECT_EQ(Found("nobody@example.test"), "");           // not resolved: searched as a user id
}

}  // namespace
