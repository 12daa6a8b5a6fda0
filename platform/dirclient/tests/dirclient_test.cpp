// The LDAP client library against a real directory server: it loads with global binding (as the
// back-end loads it) without capturing the calls libldap makes to itself, and binds, searches, walks
// entries and values, changes entries, compares passwords, follows referrals through the caller's rebind
// procedure and translates the referral option.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dirclient/tests/sdk_loader.h"
#include "tests/fixtures/slapd/slapd_fixture.h"

namespace {

using qptest::Result;
using qptest::Session;

// The server and its entries come from the suite and are shared by the tests, so a test that
// changes entries has to undo it. The library and its functions are loaded for each test.
class DirClientTest : public qptest::SlapdSuite {
  protected:
    void SetUp() override
    {
        qptest::SlapdSuite::SetUp();
        // Fatal failures in the base SetUp do not leave this function by themselves.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(lib_.loaded()) << dlerror();
    }
    // A new plain session, bound as `dn` unless it is null.
    std::unique_ptr<Session> Open(const char* dn = nullptr, const char* password = nullptr)
    {
        auto session = std::make_unique<Session>(sdk_, sdk_.ldap_init("127.0.0.1", server_->ldap_port()));
        int version = LDAP_VERSION3;
        EXPECT_EQ(sdk_.ldap_set_option(session->get(), LDAP_OPT_PROTOCOL_VERSION, &version), 0);
        // Without a DN no bind is sent and the session stays anonymous; the bind tests use this to
        // send their own first bind.
        if (dn) {
            EXPECT_EQ(sdk_.ldap_simple_bind_s(session->get(), dn, password), LDAP_SUCCESS);
        }
        return session;
    }
    std::unique_ptr<Session> OpenAdmin()
    {
        return Open(server_->admin_dn().c_str(), server_->admin_password().c_str());
    }
    // The text values of `attribute` of the entry `dn` (empty when it cannot be read).
    std::vector<std::string> Values(LDAP* ld, const std::string& dn, const char* attribute)
    {
        // The API wants a null-terminated array of non-const texts, hence the cast.
        char* attributes[] = {const_cast<char*>(attribute), nullptr};
        Result result(sdk_);
        std::vector<std::string> values;
        if (sdk_.ldap_search_ext_s(ld, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr,
                                   nullptr, nullptr, 1, &result.message) != LDAP_SUCCESS)
            return values;
        // Only the first entry counts, as a base search returns one at most. The values are null
        // when the entry lacks the attribute, which the loop turns into an empty vector.
        char** found = sdk_.ldap_get_values(ld, sdk_.ldap_first_entry(ld, result.message), attribute);
        for (int i = 0; found && found[i]; ++i)
            values.emplace_back(found[i]);
        sdk_.ldap_value_free(found);
        return values;
    }

    // sdk_ takes its functions from lib_ and must be declared after it.
    qptest::LoadedLibrary lib_{QP_DIRCLIENT_LIB};
    qptest::Sdk sdk_{lib_};
};

TEST_F(DirClientTest, ExportsEveryEntryPointTheBackEndResolves)
{
    // A name is listed for each function that the back-end looks up at run time; a missing one
    // would show only when the back-end loads the library, not when either is linked.
    const char* const names[] = {"ldap_set_option",
                                 "ldap_init",
                                 "ldap_get_option",
                                 "ldap_simple_bind_s",
                                 "ldap_compare_s",
                                 "ldap_modify_ext_s",
                                 "ldap_search_ext_s",
                                 "ldap_first_entry",
                                 "ldap_next_entry",
                                 "ldap_count_entries",
                                 "ldap_get_dn",
                                 "ldap_unbind_s",
                                 "ldap_memfree",
                                 "ldap_msgfree",
                                 "ldap_err2string",
                                 "ldap_first_attribute",
                                 "ldap_next_attribute",
                                 "ldap_get_values",
                                 "ber_free",
                                 "ldap_value_free",
                                 "ldap_url_parse",
                                 "ldap_free_urldesc",
                                 "ldap_set_rebind_proc",
                                 "ldap_get_values_len",
                                 "ldap_value_free_len",
                                 "ldap_count_values",
                                 "ldap_count_values_len",
                                 "ldap_rename_s",
                                 "ldap_add_ext_s",
                                 "ldap_delete_ext_s",
                                 "ldap_dn2ufn",
                                 "ldap_result",
                                 "ldap_search_ext"};
    for (const char* name : names) {
        EXPECT_NE(lib_.Find(name), nullptr) << name;
        // Our own version node: libldap's calls to its versioned names never bind to these exports,
        // even with global binding.
        EXPECT_EQ(lib_.FindVersion(name, "DIRCLIENT_1"), lib_.Find(name)) << name;
    }
    // Only the interface is exported.
    EXPECT_EQ(lib_.Find("ldap_initialize"), nullptr);
    // Secure sessions belong to the companion library, so their entry point must not appear here.
    EXPECT_EQ(lib_.Find("ldapssl_init"), nullptr);
}

// Besides the returned code, each case checks the code that the session remembers, since callers
// may ask for it later through the option.
TEST_F(DirClientTest, SimpleBind)
{
    struct Case {
        const char* what;
        std::string dn;
        const char* password;
        int rc;
    };
    const Case cases[] = {
        {"admin", server_->admin_dn(), server_->admin_password().c_str(), LDAP_SUCCESS},
        {"user", server_->user_dn("alice"), "alice-pw", LDAP_SUCCESS},
        {"wrong password", server_->user_dn("alice"), "alice-pw2", LDAP_INVALID_CREDENTIALS},
        {"unknown user", "cn=nobody,ou=users," + server_->suffix(), "alice-pw", LDAP_INVALID_CREDENTIALS},
        // A DN without a password proves nothing and must not pass as a successful bind.
        {"empty password", server_->user_dn("alice"), "", LDAP_INVALID_CREDENTIALS},
        {"null password", server_->user_dn("alice"), nullptr, LDAP_INVALID_CREDENTIALS},
        {"anonymous", "", "", LDAP_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session per case, so that neither the identity nor the result code of an earlier
        // bind can influence this one.
        auto session = Open();
        ASSERT_TRUE(*session);
        EXPECT_EQ(sdk_.ldap_simple_bind_s(session->get(), c.dn.c_str(), c.password), c.rc);
        // Starts with a value that no case expects, so an option call that reports success without
        // writing anything is noticed.
        int last = -1;
        ASSERT_EQ(sdk_.ldap_get_option(session->get(), LDAP_OPT_RESULT_CODE, &last), 0);
        EXPECT_EQ(last, c.rc);
    }
    // Null for both arguments means an anonymous bind, just like the two empty texts in the table.
    // Only a DN with a missing password is refused.
    auto anonymous = Open();
    EXPECT_EQ(sdk_.ldap_simple_bind_s(anonymous->get(), nullptr, nullptr), LDAP_SUCCESS);
}

// Walks a result in the way a caller has to: entries from the message, attributes by cursor,
// values by name, each piece released with its matching function.
TEST_F(DirClientTest, SearchWalksEntriesAttributesAndValues)
{
    auto session = OpenAdmin();
    LDAP* ld = session->get();
    char* attributes[] = {const_cast<char*>("uid"), const_cast<char*>("objectClass"), nullptr};
    Result result(sdk_);
    timeval limit{10, 0};
    // One level below ou=users gives alice, bob and carol. The fourth user, dave, is elsewhere in
    // the tree and is found only by the subtree search further down.
    ASSERT_EQ(sdk_.ldap_search_ext_s(ld, ("ou=users," + server_->suffix()).c_str(), LDAP_SCOPE_ONELEVEL,
                                     "(uid=*)", attributes, 0, nullptr, nullptr, &limit, 0, &result.message),
              LDAP_SUCCESS);
    EXPECT_EQ(sdk_.ldap_count_entries(ld, result.message), 3);
    std::set<std::string> dns, uids;
    for (LDAPMessage* entry = sdk_.ldap_first_entry(ld, result.message); entry;
         entry = sdk_.ldap_next_entry(ld, entry)) {
        // The DN is an allocated copy that the caller releases, whereas the entry is part of the
        // message and is not released on its own.
        char* dn = sdk_.ldap_get_dn(ld, entry);
        ASSERT_NE(dn, nullptr);
        dns.insert(dn);
        sdk_.ldap_memfree(dn);
        // The first call creates the cursor and the following ones advance it. Each returned name
        // is a separate allocation and is released in the loop.
        BerElement* cursor = nullptr;
        std::set<std::string> names;
        for (char* name = sdk_.ldap_first_attribute(ld, entry, &cursor); name;
             name = sdk_.ldap_next_attribute(ld, entry, cursor)) {
            names.insert(name);
            sdk_.ldap_memfree(name);
        }
        // The cursor is released with 0 because its buffer belongs to the message; freeing the
        // buffer as well would damage the result still being walked.
        sdk_.ber_free(cursor, 0);
        // Only the two requested attributes may come back, although the entries hold more.
        EXPECT_EQ(names, (std::set<std::string>{"uid", "objectClass"}));

        char** uid = sdk_.ldap_get_values(ld, entry, "uid");
        ASSERT_EQ(sdk_.ldap_count_values(uid), 1);
        uids.insert(uid[0]);
        sdk_.ldap_value_free(uid);
        berval** classes = sdk_.ldap_get_values_len(ld, entry, "objectClass");
        EXPECT_EQ(sdk_.ldap_count_values_len(classes), 2);  // inetOrgPerson and the test extension
        sdk_.ldap_value_free_len(classes);
    }
    EXPECT_EQ(uids, (std::set<std::string>{"alice", "bob", "carol"}));
    EXPECT_EQ(dns.count(server_->user_dn("alice")), 1u);

    // The asynchronous form delivers the same entries through ldap_result.
    int id = -1;
    // This call only sends the request and returns its id; the entries are collected by
    // ldap_result under that id.
    ASSERT_EQ(sdk_.ldap_search_ext(ld, server_->suffix().c_str(), LDAP_SCOPE_SUBTREE, "(uid=dave)",
                                   attributes, 0, nullptr, nullptr, &limit, 0, &id),
              LDAP_SUCCESS);
    Result async(sdk_);
    // The 1 asks for the complete answer in one chain. The type returned is therefore that of the
    // final result message, and the entry can be counted in the same chain.
    EXPECT_EQ(sdk_.ldap_result(ld, id, 1, &limit, &async.message), LDAP_RES_SEARCH_RESULT);
    EXPECT_EQ(sdk_.ldap_count_entries(ld, async.message), 1);

    // A missing base is an error with the server's result code.
    Result missing(sdk_);
    EXPECT_EQ(sdk_.ldap_search_ext_s(ld, ("ou=none," + server_->suffix()).c_str(), LDAP_SCOPE_BASE, nullptr,
                                     nullptr, 0, nullptr, nullptr, nullptr, -1, &missing.message),
              LDAP_NO_SUCH_OBJECT);
    // The session remembers the failure too, and a caller can read it after the call under this
    // option.
    int last = 0;
    EXPECT_EQ(sdk_.ldap_get_option(ld, LDAP_OPT_ERROR_NUMBER, &last), 0);
    EXPECT_EQ(last, LDAP_NO_SUCH_OBJECT);
}

// A limit set on a null session becomes the default of sessions opened afterwards. The test also
// shows how the size argument of a search works with it: -1 uses the session's limit and 0 lifts
// it.
TEST_F(DirClientTest, ProcessWideSizeLimitAppliesToLaterSessions)
{
    int one = 1;
    ASSERT_EQ(sdk_.ldap_set_option(nullptr, LDAP_OPT_SIZELIMIT, &one), 0);
    auto session = OpenAdmin();
    // The default is reset at once so that other tests are not limited. The open session took over
    // the 1 when it was created and keeps it, which the first search relies on.
    int zero = 0;
    sdk_.ldap_set_option(nullptr, LDAP_OPT_SIZELIMIT, &zero);
    Result limited(sdk_);
    EXPECT_EQ(sdk_.ldap_search_ext_s(session->get(), server_->suffix().c_str(), LDAP_SCOPE_SUBTREE, "(uid=*)",
                                     nullptr, 0, nullptr, nullptr, nullptr, -1, &limited.message),
              LDAP_SIZELIMIT_EXCEEDED);
    // Exceeding the limit is an error that still delivers entries: one of the four matches arrives
    // with the code.
    EXPECT_EQ(sdk_.ldap_count_entries(session->get(), limited.message), 1);
    Result unlimited(sdk_);
    EXPECT_EQ(sdk_.ldap_search_ext_s(session->get(), server_->suffix().c_str(), LDAP_SCOPE_SUBTREE, "(uid=*)",
                                     nullptr, 0, nullptr, nullptr, nullptr, 0, &unlimited.message),
              LDAP_SUCCESS);
    EXPECT_EQ(sdk_.ldap_count_entries(session->get(), unlimited.message), 4);
}

TEST_F(DirClientTest, ComparesPasswords)
{
    auto session = OpenAdmin();
    struct Case {
        const char* user;
        const char* attribute;
        const char* value;
        int rc;
    };
    // The trailing space makes the second password a different one. An attribute missing from the
    // entry and a missing entry must be told apart from a plain mismatch.
    const Case cases[] = {
        {"bob", "userPassword", "bob-pw", LDAP_COMPARE_TRUE},
        {"bob", "userPassword", "bob-pw ", LDAP_COMPARE_FALSE},
        {"bob", "vqpContactList", "x", LDAP_NO_SUCH_ATTRIBUTE},
        {"nobody", "userPassword", "x", LDAP_NO_SUCH_OBJECT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.attribute);
        EXPECT_EQ(sdk_.ldap_compare_s(session->get(), server_->user_dn(c.user).c_str(), c.attribute, c.value),
                  c.rc);
    }
}

// One entry goes through its whole life: added, modified, renamed, moved and deleted. The deletion
// at the end also restores the shared tree, in which another test expects exactly three users
// under ou=users.
TEST_F(DirClientTest, AddsModifiesRenamesAndDeletes)
{
    auto session = OpenAdmin();
    LDAP* ld = session->get();
    const std::string dn = "cn=frank,ou=users," + server_->suffix();
    char* classes[] = {const_cast<char*>("inetOrgPerson"), nullptr};
    char* names[] = {const_cast<char*>("frank"), nullptr};
    // The leading zero byte would end a C string at length 0, so the photo can only survive if its
    // length is passed along, as berval does.
    char photo_bytes[] = {'\0', '\x01', '\xff'};
    berval photo{sizeof photo_bytes, photo_bytes};
    berval* photos[] = {&photo, nullptr};
    LDAPMod object_class{LDAP_MOD_ADD, const_cast<char*>("objectClass"), {classes}};
    LDAPMod cn{LDAP_MOD_ADD, const_cast<char*>("cn"), {names}};
    LDAPMod sn{LDAP_MOD_ADD, const_cast<char*>("sn"), {names}};
    // The values are a union, and braces can initialize only its first member, the text array. The
    // binary array is therefore assigned separately, and LDAP_MOD_BVALUES tells the library which
    // of the two to read.
    LDAPMod binary{LDAP_MOD_ADD | LDAP_MOD_BVALUES, const_cast<char*>("jpegPhoto"), {}};
    binary.mod_bvalues = photos;
    LDAPMod* add[] = {&object_class, &cn, &sn, &binary, nullptr};
    ASSERT_EQ(sdk_.ldap_add_ext_s(ld, dn.c_str(), add, nullptr, nullptr), LDAP_SUCCESS);
    EXPECT_EQ(sdk_.ldap_add_ext_s(ld, dn.c_str(), add, nullptr, nullptr), LDAP_ALREADY_EXISTS);

    char* mails[] = {const_cast<char*>("frank@example.test"), const_cast<char*>("f@example.test"), nullptr};
    // A replace sets the attribute to exactly these values. It also works here, where the entry
    // has no mail yet.
    LDAPMod mail{LDAP_MOD_REPLACE, const_cast<char*>("mail"), {mails}};
    LDAPMod* modify[] = {&mail, nullptr};
    ASSERT_EQ(sdk_.ldap_modify_ext_s(ld, dn.c_str(), modify, nullptr, nullptr), LDAP_SUCCESS);
    EXPECT_EQ(Values(ld, dn, "mail").size(), 2u);
    Result read(sdk_);
    char* photo_attribute[] = {const_cast<char*>("jpegPhoto"), nullptr};
    ASSERT_EQ(sdk_.ldap_search_ext_s(ld, dn.c_str(), LDAP_SCOPE_BASE, nullptr, photo_attribute, 0, nullptr,
                                     nullptr, nullptr, 1, &read.message),
              LDAP_SUCCESS);
    berval** stored = sdk_.ldap_get_values_len(ld, sdk_.ldap_first_entry(ld, read.message), "jpegPhoto");
    ASSERT_EQ(sdk_.ldap_count_values_len(stored), 1);
    // Compared by length and not as C strings, which would both be empty because of the leading
    // zero byte.
    EXPECT_EQ(std::string(stored[0]->bv_val, stored[0]->bv_len),
              std::string(photo_bytes, sizeof photo_bytes));
    sdk_.ldap_value_free_len(stored);

    // Rename within the parent, then move under another parent.
    ASSERT_EQ(sdk_.ldap_rename_s(ld, dn.c_str(), "cn=frances", nullptr, 1, nullptr, nullptr), LDAP_SUCCESS);
    const std::string renamed = "cn=frances,ou=users," + server_->suffix();
    EXPECT_EQ(Values(ld, renamed, "cn"), std::vector<std::string>{"frances"});
    const std::string moved = "cn=frances,ou=sales," + server_->suffix();
    // The name stays the same and only the parent changes; the new parent has to exist already.
    ASSERT_EQ(sdk_.ldap_rename_s(ld, renamed.c_str(), "cn=frances", ("ou=sales," + server_->suffix()).c_str(),
                                 1, nullptr, nullptr),
              LDAP_SUCCESS);
    EXPECT_EQ(sdk_.ldap_delete_ext_s(ld, moved.c_str(), nullptr, nullptr), LDAP_SUCCESS);
    EXPECT_EQ(sdk_.ldap_delete_ext_s(ld, moved.c_str(), nullptr, nullptr), LDAP_NO_SUCH_OBJECT);
}

// These functions work without a session or a server.
TEST_F(DirClientTest, TextHelpers)
{
    EXPECT_STRNE(sdk_.ldap_err2string(LDAP_INVALID_CREDENTIALS), "");
    char* ufn = sdk_.ldap_dn2ufn("cn=alice,ou=users,o=quillpost");
    ASSERT_NE(ufn, nullptr);
    EXPECT_NE(std::string(ufn).find("alice"), std::string::npos);
    // The readable form of the DN is allocated for the caller, unlike the error text above, which
    // is not released.
    sdk_.ldap_memfree(ufn);
    LDAPURLDesc* url = nullptr;
    ASSERT_EQ(sdk_.ldap_url_parse("ldap://127.0.0.1:389/o=quillpost?cn?sub", &url), 0);
    sdk_.ldap_free_urldesc(url);
    // A refused URL yields no description, so there is nothing to release after this call.
    EXPECT_NE(sdk_.ldap_url_parse("not a url", &url), 0);
}

// Referral rebind: the procedure binds the referred session with the second server's credentials.
struct RebindState {
    // The rebind procedure receives nothing but the session, so the credentials, the counter and
    // the bind function of the loaded library have to reach it through a global object.
    std::string dn, password;
    int calls = 0;
    decltype(&::ldap_simple_bind_s) bind = nullptr;
};
RebindState g_rebind;
int RecordingRebind(LDAP* ld)
{
    // Counted before the bind, so that the test sees the call even if the bind fails. The returned
    // code tells the library whether it may go on with the referred search.
    ++g_rebind.calls;
    return g_rebind.bind(ld, g_rebind.dn.c_str(), g_rebind.password.c_str());
}

// The first server answers a search below ou=moved with a referral to the second one. Whether the
// client follows it depends on the session's option, and following it means binding there through
// the procedure.
TEST_F(DirClientTest, FollowsReferralsThroughTheRebindProcedure)
{
    // Own servers: a referral in the shared tree would change what other tests' searches return.
    qptest::SlapdOptions options;
    // A different suffix keeps the two trees apart, so the users found can only come from the
    // second server.
    options.suffix = "dc=elsewhere";
    auto first = qptest::SlapdServer::Start();
    auto other = qptest::SlapdServer::Start(options);
    ASSERT_TRUE(first && other);
    const std::string referral = "ou=moved," + first->suffix();
    // The ref attribute names both the server and the base to continue at, so the search for
    // ou=moved becomes one for ou=users,dc=elsewhere.
    ASSERT_TRUE(first->AddLdif("dn: " + referral +
                               "\nobjectClass: referral\nobjectClass: extensibleObject\n"
                               "ou: moved\nref: " +
                               other->ldap_url() + "/ou=users,dc=elsewhere\n"));
    // The bind function is taken from the loaded library, as the referred session is one of that
    // library's handles.
    g_rebind = {other->admin_dn(), other->admin_password(), 0, sdk_.ldap_simple_bind_s};

    struct Case {
        int referrals;
        int rc;
        int entries;
    };
    // With the option on, the search returns the second server's three users and the procedure is
    // called. With it off, the caller gets LDAP_REFERRAL, no entries and no call.
    const Case cases[] = {{1, LDAP_SUCCESS, 3}, {0, LDAP_REFERRAL, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.referrals);
        // The counter is global and would otherwise carry the calls of the first case into the
        // second, which expects none.
        g_rebind.calls = 0;
        Session session(sdk_, sdk_.ldap_init("127.0.0.1", first->ldap_port()));
        LDAP* ld = session.get();
        int version = LDAP_VERSION3;
        ASSERT_EQ(sdk_.ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version), 0);
        ASSERT_EQ(sdk_.ldap_simple_bind_s(ld, first->admin_dn().c_str(), first->admin_password().c_str()), 0);
        ASSERT_EQ(sdk_.ldap_set_option(ld, LDAP_OPT_REFERRALS, &c.referrals), 0);
        int read_back = -1;
        ASSERT_EQ(sdk_.ldap_get_option(ld, LDAP_OPT_REFERRALS, &read_back), 0);
        // Only on or off is compared, since the value read back need not be the number that was
        // set.
        EXPECT_EQ(read_back != 0, c.referrals != 0);
        ASSERT_EQ(sdk_.ldap_set_rebind_proc(ld, &RecordingRebind), 0);
        Result result(sdk_);
        EXPECT_EQ(sdk_.ldap_search_ext_s(ld, referral.c_str(), LDAP_SCOPE_SUBTREE, "(uid=*)", nullptr, 0,
                                         nullptr, nullptr, nullptr, 0, &result.message),
                  c.rc);
        EXPECT_EQ(sdk_.ldap_count_entries(ld, result.message), c.entries);
        // Checks that the procedure was used at all and not how often, as the number of rebinds is
        // up to the library.
        EXPECT_EQ(g_rebind.calls > 0, c.referrals != 0);
    }
}

}  // namespace
