// The engine's directory model against a private directory server: login names resolved per scope
// context, logins with good, bad and expired passwords, effective settings merged from the default
// policy, the user's policy and the user's entry with administrator locks, and the contact-list check.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/engine_tags.h"
#include "server/engine/scope_contexts.h"
#include "server/engine/user_login.h"
#include "server/engine/user_policy.h"

namespace {

using namespace dirtest;

// Owns a string that an engine call writes through &text, and gives it back to MemFree_t when it
// goes out of scope. str() turns null into "", so a test that must tell "nothing handed out" from
// "empty string" has to look at text itself.
struct Text {
    char* text = nullptr;
    ~Text() { MemFree_t(&text); }
    std::string str() const { return text ? text : ""; }
};

class UserDirectoryTest : public DirectorySuite {
  protected:
    // Runs once for the suite, so the tests share these entries, and some write to them: a good
    // login stamps the user, and reading gina's settings shortens her contact list. A new test
    // should not rely on those attributes keeping the values given here.
    static void SetUpTestSuite()
    {
        DirectorySuite::SetUpTestSuite();
        // A fatal failure in the base set-up only returns from that function. Without this check
        // the next line would use slapd_ although no server may be there.
        if (HasFatalFailure()) return;
        const std::string s = slapd_->suffix();
        std::string ldif = "dn: ou=qp," + s + "\nobjectClass: organizationalUnit\nou: qp\n\n";
        ldif += "dn: cn=default,ou=qp," + s + "\nobjectClass: vqpPolicy\ncn: default\nvqpServices: 1\n"
                "vqpBlockingAdminAllowList: cn=alice,ou=users," + s + "\n\n";
        // Sets the services to 0 and locks them. Frank's own vqpServices is 1, so his refused
        // login shows that the lock wins over his entry.
        ldif += "dn: cn=locked,ou=qp," + s + "\nobjectClass: vqpPolicy\ncn: locked\nvqpServices: 0\n"
                "vqpLockedAttrList: vqpServices\n\n";
        // Gina's policy. It names bob where the default policy names alice, so a merged list
        // holding both proves that the two policies are gathered and neither replaces the other.
        ldif += "dn: cn=admins,ou=qp," + s + "\nobjectClass: vqpPolicy\ncn: admins\n"
                "vqpBlockingAdminAllowList: cn=bob,ou=users," + s + "\n\n";
        // Locks vqpBlocking but gives it no value. The privacy test refers to this entry by DN to
        // see what a lock without a value does to the default policy's setting.
        ldif += "dn: cn=lockblock,ou=qp," + s + "\nobjectClass: vqpPolicy\ncn: lockblock\n"
                "vqpLockedAttrList: vqpBlocking\n\n";
        // The profile holds ou=sales only and chathost points to it. A name ending in @chathost is
        // therefore looked up in sales alone, which finds dave but not alice.
        ldif += "dn: cn=salesscope,ou=qp," + s + "\nobjectClass: vqpScopeProfile\ncn: salesscope\n"
                "vqpScopeContextList: 1:ou=sales," + s + "\n\n";
        ldif += "dn: cn=chathost,ou=qp," + s + "\nobjectClass: vqpHost\ncn: chathost\nvqpHostName: chathost\n"
                "vqpScopeProfileDN: cn=salesscope,ou=qp," + s + "\n\n";
        // The same common name in two containers, so that only the order of the scope contexts
        // decides which eve a login name means.
        for (const char* parent : {"ou=users,", "ou=sales,"})
            ldif += "dn: cn=eve," + std::string(parent) + s +
                    "\nobjectClass: inetOrgPerson\ncn: eve\nsn: eve\nuserPassword: eve-pw\n\n";
        ldif += "dn: cn=frank,ou=users," + s + "\nobjectClass: inetOrgPerson\nobjectClass: qpTestUserExtension\n"
                "cn: frank\nsn: frank\nuserPassword: frank-pw\nvqpServices: 1\nvqpPolicyDN: cn=locked,ou=qp," + s +
                "\n\n";
        // Of gina's three contact items the first is gina herself, the second has no display name
        // and the third is complete, so each reason for dropping an item has one example. Her
        // default host is stored as a DN, while the settings are expected to show the host's name.
        ldif += "dn: cn=gina,ou=users," + s + "\nobjectClass: inetOrgPerson\nobjectClass: qpTestUserExtension\n"
                "cn: gina\nsn: gina\nuid: gina\nuserPassword: gina-pw\nvqpPolicyDN: cn=admins,ou=qp," + s + "\n"
                "vqpContactList: 1;0;1;2;0;cn=gina,ou=users," + s + ";Gina;\n"
                "vqpContactList: 2;0;2;2;0;cn=bob,ou=users," + s + ";;\n"
                "vqpContactList: 3;0;3;2;0;cn=alice,ou=users," + s + ";Alice;\n"
                "vqpDefaultHost: cn=chathost,ou=qp," + s + "\nvqpInformationDisplayList: Surname\n\n";
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }

    // Each test gets its own directory handle and connection on the shared server. The settings
    // must be complete before DirCreate, which takes them together with the address of log_ for
    // its callbacks.
    void SetUp() override
    {
        ASSERT_NE(slapd_, nullptr);
        Fields settings;
        AddPoolDefaults(settings, *slapd_);
        AddServer(settings, *slapd_, 0, 0);
        settings.Number("F_B_USE_USER_AUTH", 1);
        ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                            settings.get(), 0, CallbackLog::Record, reinterpret_cast<uintptr_t>(&log_),
                            &dir_.handle),
                  0);
        ASSERT_EQ(DirGetConnection(dir_.handle, &conn_.conn), 0);
    }

    std::string Dn(const std::string& rdn) const { return rdn + "," + slapd_->suffix(); }

    // The entry's attributes of table `table`.
    void Read(const std::string& dn, uint16_t table, Fields* out)
    {
        // The table's attribute list limits what is read. A failed ASSERT in this helper ends only
        // the helper: the calling test is marked as failed but runs on with out as it was.
        Fields list;
        ASSERT_EQ(BuildAttributeList(list.out(), table), 0);
        Objects found;
        // The entry's fields then move to out. The exchange leaves null behind in found, so the
        // array has one owner and is not released twice.
        ASSERT_EQ(DirReadEntry(conn_.conn, dn.c_str(), list.get(), &found.list), 0);
        *out = Fields(std::exchange(found.list->fields, nullptr));
    }

    // Scope contexts as the schema tool writes them.
    void Scopes(Fields* scopes, const std::vector<std::string>& contexts)
    {
        // Each context is "number:base", and the number sets the order of the search, not the
        // position in the list. Parsing works in place on the array, so the caller passes on the
        // same scopes object.
        scopes->Multi(ATTR_SCOPE_CONTEXT_LIST, contexts, FM_PLAIN);
        ASSERT_EQ(ParseScopeContextList(scopes->get()), 0);
    }

    // The host entries of the system: the one chat host.
    void Hosts(Fields* hosts)
    {
        Fields host;
        Read(Dn("cn=chathost,ou=qp"), TABLE_HOST, &host);
        // The new field's value is the pointer to the host's own array, so ownership goes to hosts
        // with it. release() comes only after the ASSERT: if adding fails, host still owns the
        // array and frees it.
        ASSERT_EQ(AddField(hosts->out(), QP_A_FA_HOST_FIELDS, 0, FM_PLAIN, 0,
                           reinterpret_cast<uintptr_t>(host.get()), FT_FA), 0);
        (void)host.release();
    }

    // Members are destroyed in reverse order, so conn_ goes before dir_, and both before log_.
    // Keep this order: the directory holds the address of log_ as its callback context.
    CallbackLog log_;
    Dir dir_;
    Connection conn_;
};

TEST_F(UserDirectoryTest, ResolvesLoginNamesPerScopeContext)
{
    Fields scopes, hosts;
    // By number the order is missing (1), users (2), sales (3), although sales is listed first.
    // The base that does not exist comes first on purpose: the search has to get past it to find
    // anyone.
    Scopes(&scopes, {"3:ou=sales," + slapd_->suffix(), "1:ou=missing," + slapd_->suffix(),
                     "2:ou=users," + slapd_->suffix()});
    Hosts(&hosts);
    struct Case {
        std::string name;
        // The attribute the name is matched against, or null for the default. Bob is found by
        // "uid", but not by "mail".
        const char* userId;
        RESULT rc;
        std::string dn;  // empty with rc 0: the name itself is the DN
        // Becomes 1 when the part after @ matches no host entry, as in dave@elsewhere. For
        // alice@chathost it stays 0: the host is known and only the user is not found there.
        uint32_t hostFlag;
    };
    const std::string s = slapd_->suffix();
    const Case cases[] = {
        {"alice", nullptr, 0, "cn=alice,ou=users," + s, 0},
        {"DAVE", nullptr, 0, "cn=dave,ou=sales," + s, 0},
        {"eve", nullptr, 0, "cn=eve,ou=users," + s, 0},  // in two contexts: the earlier context wins
        {"nobody", nullptr, QP_ERR_USER_NOT_FOUND, "", 0},
        {"*", nullptr, QP_ERR_USER_NOT_FOUND, "", 0},  // filter characters are matched literally
        {"al*", nullptr, QP_ERR_USER_NOT_FOUND, "", 0},
        {"alice)(cn=*", nullptr, QP_ERR_USER_NOT_FOUND, "", 0},
        {"cn=alice,ou=users," + s, nullptr, 0, "", 0},
        {"cn=nobody,ou=users," + s, nullptr, QP_ERR_USER_NOT_FOUND, "", 0},
        {"dave@CHATHOST", nullptr, 0, "cn=dave,ou=sales," + s, 0},
        {"alice@chathost", nullptr, QP_ERR_USER_NOT_FOUND, "", 0},  // the host's profile holds sales only
        {"dave@elsewhere", nullptr, QP_ERR_UNKNOWN_HOST, "", 1},
        {"bob", "uid", 0, "cn=bob,ou=users," + s, 0},
        {"bob", "mail", QP_ERR_USER_NOT_FOUND, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 7 is neither 0 nor 1, so a call that leaves an output unset fails the checks below, on
        // its error paths too.
        uint32_t isDn = 7, hostFlag = 7;
        Text dn;
        EXPECT_EQ(UserResolveName(conn_.conn, scopes.get(), hosts.get(), nullptr, c.name.c_str(), c.userId, &isDn,
                                  &hostFlag, &dn.text, nullptr),
                  c.rc);
        EXPECT_EQ(dn.str(), c.dn);
        // Only a name that is itself the DN of an existing entry expects 1. For alice's full DN rc
        // is 0 and the expected dn is empty, which gives 1; for the DN of nobody rc is an error,
        // which gives 0.
        EXPECT_EQ(isDn, c.rc == 0 && c.dn.empty() ? 1u : 0u);
        EXPECT_EQ(hostFlag, c.hostFlag);
    }
    // The missing base is reported to the application and passed over.
    EXPECT_GE(log_.Count(QP_CB_MISSING_SCOPE_BASE), 1);
}

TEST_F(UserDirectoryTest, ResolveHandsOutWantedAttributes)
{
    Fields wanted;
    // vqpServices stands between two attributes that alice's entry supplies. It must be missing
    // from the output, not present as an empty field, and must not keep Surname after it from
    // being read.
    wanted.Want("Given Name").Want("vqpServices").Want("Surname");
    uint32_t isDn = 0;
    Text dn;
    Fields attributes;
    ASSERT_EQ(UserResolveName(conn_.conn, nullptr, nullptr, wanted.get(), "alice", nullptr, &isDn, nullptr, &dn.text,
                              attributes.out()),
              0);
    EXPECT_EQ(Values(attributes.get(), "Given Name"), std::vector<std::string>{"alice"});
    EXPECT_EQ(Values(attributes.get(), "Surname"), std::vector<std::string>{"alice"});
    EXPECT_EQ(LocateField("vqpServices", attributes.get(), nullptr), nullptr);
}

TEST_F(UserDirectoryTest, AuthenticatesUsers)
{
    Fields defaultPolicy, scopes, acl;
    Read(Dn("cn=default,ou=qp"), TABLE_POLICY, &defaultPolicy);
    Scopes(&scopes, {"1:ou=users," + slapd_->suffix(), "2:ou=sales," + slapd_->suffix()});
    // The list names alice in capitals while the directory has her DN in lower case, so the right
    // is granted only if DNs are compared without regard to case. Dave is not listed and gets no
    // right.
    acl.Text(ATTR_ARCHIVE_ACL, "CN=ALICE,OU=USERS," + slapd_->suffix());
    std::string address = "10.0.0.5";
    // The engine structure holds plain pointers into the locals above, such as the buffer of
    // address, so those must outlive every UserAuthenticate call below.
    QpEngineDirectory engine;
    engine.dir = dir_.handle;
    engine.loginContexts = scopes.get();
    engine.defaultPolicy = defaultPolicy.get();
    engine.archiveRights = acl.get();
    engine.archiveAddress = address.data();
    engine.archivePort = 8310;

    struct Case {
        const char* name;
        const char* password;
        RESULT rc;
        bool archive;
    };
    const Case cases[] = {
        {"alice", "alice-pw", 0, true},
        {"dave", "dave-pw", 0, false},
        {"alice", "wrong", DIRLDAP_ERR_CREDENTIALS, false},
        {"alice", "", DIRLDAP_ERR_CREDENTIALS, false},  // never an anonymous bind
        {"carol", "carol-pw", DIRLDAP_ERR_EXPIRED, false},
        {"nobody", "x", QP_ERR_USER_NOT_FOUND, false},
        {"frank", "frank-pw", QP_ERR_USER_DISABLED, false},  // his policy locks the services off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password);
        Text dn, userId;
        Fields settings;
        EXPECT_EQ(UserAuthenticate(&engine, c.name, c.password, &dn.text, &userId.text, settings.out()), c.rc);
        // A refused login must hand out neither a DN nor settings. That includes frank, whose
        // password is right and who is turned down only because of his policy.
        if (c.rc != 0) {
            EXPECT_EQ(dn.text, nullptr);
            EXPECT_EQ(settings.get(), nullptr);
            continue;
        }
        EXPECT_FALSE(dn.str().empty());
        // The default policy sets the services to 1, so the field was there during the merge. It
        // only decides whether the login may go on and must not reach the settings.
        EXPECT_EQ(LocateField(ATTR_SERVICES, settings.get(), nullptr), nullptr);
        EXPECT_EQ(Values(settings.get(), QP_A_SZ_ARCHIVE_RIGHTS_GRANTED),
                  c.archive ? std::vector<std::string>{"1"} : std::vector<std::string>{});
        if (c.archive) {
            EXPECT_EQ(Values(settings.get(), QP_A_SZ_ARC_ADDRESS), std::vector<std::string>{"10.0.0.5"});
            // The port is a number kept in the field's value itself, so it is compared directly
            // and not through Values, which gives text.
            FIELD* port = LocateField(QP_A_UW_ARC_PORT, settings.get(), nullptr);
            ASSERT_NE(port, nullptr);
            EXPECT_EQ(port->value, 8310u);
        }
        // The login was stamped.
        Fields stamp;
        // Reads the entry again from the server, so the stamp is proved to be stored and not just
        // set in memory. The time differs on each run, hence only the number of values is
        // compared.
        Read(dn.str(), TABLE_USER, &stamp);
        EXPECT_EQ(Values(stamp.get(), ATTR_LAST_LOGIN).size(), 1u);
    }
}

TEST_F(UserDirectoryTest, ReadSettingsMergesPoliciesAndChecksTheContactList)
{
    Fields defaultPolicy;
    Read(Dn("cn=default,ou=qp"), TABLE_POLICY, &defaultPolicy);
    DirUserAuth* raw = nullptr;
    ASSERT_EQ(DirAuthenticateUser(conn_.conn, Dn("cn=gina,ou=users").c_str(), "gina-pw", &raw), 0);
    // Takes over raw at once, so the user is freed even when one of the ASSERTs below leaves the
    // test early.
    struct Free {
        DirUserAuth* auth;
        ~Free() { DirUserAuthFree(&auth); }
    } user{raw};
    // Works on the user that the authentication returned and puts the merged settings in its
    // fields. "uid" is the user-ID attribute: its value from gina's entry is expected both as a
    // setting and in auth->text.
    ASSERT_EQ(UserReadSettings(dir_.handle, nullptr, defaultPolicy.get(), "uid", user.auth), 0);
    // Fetched only after the call above, which changes the fields. The pointer is borrowed: the
    // arrays still belong to user.auth.
    FIELD* settings = user.auth->fields;
    // Administrator allow lists of the default policy and of gina's policy are gathered.
    EXPECT_EQ(Values(settings, ATTR_BLOCKING_ADMIN_ALLOW_LIST),
              (std::vector<std::string>{Dn("cn=alice,ou=users"), Dn("cn=bob,ou=users")}));
    EXPECT_EQ(Values(settings, QP_A_SZ_DEFAULT_HOST_NAME), std::vector<std::string>{"chathost"});
    EXPECT_EQ(Values(settings, QP_A_SZ_AUTH_ATTRIBUTE), std::vector<std::string>{"gina"});
    EXPECT_STREQ(user.auth->text, "gina");
    // The information-display attributes are read from gina's entry under their direct-access names.
    EXPECT_EQ(LocateField(ATTR_INFORMATION_DISPLAY_LIST, settings, nullptr), nullptr);
    FIELD* display = LocateField(QP_A_FA_INFO_DISPLAY_ARRAY, settings, nullptr);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(Values(reinterpret_cast<FIELD*>(display->value), "Surname"), std::vector<std::string>{"gina"});
    // Only the complete item that is not gina herself stays, in the settings and in the directory.
    FIELD* list = LocateField(QP_A_FA_CONTACT_LIST, settings, nullptr);
    ASSERT_NE(list, nullptr);
    // Lists are nested twice: the value of the list field points to an array of items, and the
    // value of each item points to that contact's own fields.
    FIELD* items = reinterpret_cast<FIELD*>(list->value);
    ASSERT_EQ(CountFields(items), 1);
    EXPECT_EQ(Values(reinterpret_cast<FIELD*>(items[0].value), QP_A_SZ_DISPLAY_NAME),
              std::vector<std::string>{"Alice"});
    // Reads the entry afresh to see that the shortened list was written back. The remaining item
    // keeps its number 3; it is not renumbered to 1.
    Fields stored;
    Read(Dn("cn=gina,ou=users"), TABLE_USER, &stored);
    EXPECT_EQ(Values(stored.get(), ATTR_CONTACT_LIST),
              std::vector<std::string>{"3;0;3;2;0;" + Dn("cn=alice,ou=users") + ";Alice;"});
}

// Effective privacy settings from in-memory levels (the connection serves only the user's policy).
TEST_F(UserDirectoryTest, MergesThePrivacyGroupWithLocks)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> policy;  // default policy: attribute, value
        std::vector<std::pair<std::string, std::string>> user;
        std::string blocking;  // effective vqpBlocking ("" empty), "-" absent
        bool blockingLocked;
        std::vector<std::string> deny;
        bool noPrivacy;
    };
    // The privacy attributes count as one group. In the first case the user sets only a deny list,
    // yet the policy's vqpBlocking of 1 no longer applies and comes out empty. With a lock on
    // vqpBlocking it is the other way round: the user's 0 and the deny list are both dropped. A
    // lock without a value in the user's policy gives an empty, locked field, not the default
    // policy's 1.
    const Case cases[] = {
        {"user sets only a deny list",
         {{"vqpBlocking", "1"}, {"vqpBlockingAllowList", "cn=x"}},
         {{"vqpBlockingDenyList", "cn=y"}},
         "", false, {"cn=y"}, false},
        {"default policy locks vqpBlocking",
         {{"vqpBlocking", "1"}, {"vqpLockedAttrList", "vqpBlocking"}},
         {{"vqpBlocking", "0"}, {"vqpBlockingDenyList", "cn=y"}},
         "1", true, {}, true},
        {"the user's policy locks vqpBlocking without setting it",
         {{"vqpBlocking", "1"}},
         {{"vqpPolicyDN", "cn=lockblock,ou=qp," + slapd_->suffix()}, {"vqpBlocking", "0"}},
         "", true, {}, true},
        {"no policy touches the group",
         {},
         {{"vqpBlockingDenyList", "cn=y"}},
         "", false, {"cn=y"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fields policy, user;
        // Switches the services on in every case, so that disabled is expected to be 0 and only
        // the privacy group varies.
        policy.Text("vqpServices", "1");
        for (const auto& [tag, value] : c.policy) policy.Text(tag.c_str(), value);
        for (const auto& [tag, value] : c.user) user.Text(tag.c_str(), value);
        uint32_t disabled = 9;
        Fields settings;
        ASSERT_EQ(UserMergePolicy(conn_.conn, policy.get(), user.get(), &disabled, settings.out()), 0);
        EXPECT_EQ(disabled, 0u);
        FIELD* blocking = LocateField(ATTR_BLOCKING, settings.get(), nullptr);
        // The field has to exist even when no level gives it a value: a value of 0 means "empty",
        // which is not the same as a missing field. The comparison below tests for it first,
        // because at(0) would throw on an empty list.
        ASSERT_NE(blocking, nullptr);
        std::vector<std::string> blockingValues = Values(settings.get(), ATTR_BLOCKING);
        EXPECT_EQ(blocking->value == 0 ? std::string() : blockingValues.at(0), c.blocking);
        EXPECT_EQ((blocking->flags & QP_FIELD_LOCKED) != 0, c.blockingLocked);
        FIELD* deny = LocateField(ATTR_BLOCKING_DENY_LIST, settings.get(), nullptr);
        ASSERT_NE(deny, nullptr);
        EXPECT_EQ(deny->value == 0 ? std::vector<std::string>{} : Values(settings.get(), ATTR_BLOCKING_DENY_LIST),
                  c.deny);
        EXPECT_EQ(LocateField(QP_A_B_NO_PRIVACY, settings.get(), nullptr) != nullptr, c.noPrivacy);
    }
}

TEST_F(UserDirectoryTest, LockedServicesOverrideTheUser)
{
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "not locked");
        Fields policy, user;
        // Policy and user disagree on purpose. Unlocked, the user's 1 wins and disabled is 0;
        // locked, the policy's 0 stands and disabled is 1. The merge itself returns 0 both times,
        // so callers have to look at the flag.
        policy.Text("vqpServices", "0");
        if (locked) policy.Multi("vqpLockedAttrList", {"vqpServices", "vqpQuery"}, FM_PLAIN);
        user.Text("vqpServices", "1").Text("vqpQuery", "1");
        uint32_t disabled = 9;
        Fields settings;
        ASSERT_EQ(UserMergePolicy(conn_.conn, policy.get(), user.get(), &disabled, settings.out()), 0);
        EXPECT_EQ(disabled, locked ? 1u : 0u);
        // The lock on vqpServices is used up by the merge and leaves the list, while the lock on
        // vqpQuery is passed on with the settings.
        EXPECT_EQ(Values(settings.get(), ATTR_LOCKED_ATTR_LIST),
                  locked ? std::vector<std::string>{"vqpQuery"} : std::vector<std::string>{});
        // A locked attribute the user sets keeps the policy's (absent) value: an empty locked field.
        FIELD* query = LocateField("vqpQuery", settings.get(), nullptr);
        ASSERT_NE(query, nullptr);
        EXPECT_EQ(query->value == 0, locked);
    }
}

}  // namespace
