// Schema work of the LDAP back-end: the syntax tables, and the system's test attributes and class
// defined on a private directory server with their extension fields, checked after a restart and
// removed again.
#include <gtest/gtest.h>

#include <string>

#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_schema.h"
#include "server/directory/tests/directory_behaviour.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/directory/tests/schema_tables_behaviour.h"

namespace {

using namespace dirtest;

// Runs without a server, on the syntax tables alone. Writing and reading are checked apart because
// they are not inverses: SYN_INTERVAL is written as the text ending in 27, and that text reads
// back as SYN_INTEGER.
TEST(DirectorySchemaSyntax, NumbersAndTexts)
{
    const std::string l = "1.3.6.1.4.1.1466.115.121.1.";
    const std::string m = "2.16.840.1.187253.1.1.5.1.";
    struct Case {
        uint32_t number;
        const char* text;  // null: none
    };
    // Only the tail of each text is listed. SYN_UNKNOWN, SYN_NU_STRING and SYN_HOLD have no text
    // at all, and SYNTAX_COUNT and 99 check that a number past the table gives null too.
    const Case written[] = {
        {SYN_UNKNOWN, nullptr}, {SYN_DIST_NAME, "12"}, {SYN_CI_STRING, "15"}, {SYN_NU_STRING, nullptr},
        {SYN_CI_LIST, "M6"},    {SYN_INTEGER, "27"},   {SYN_INTERVAL, "27"}, {SYN_TIMESTAMP, "M19"},
        {SYN_HOLD, nullptr},    {SYNTAX_COUNT, nullptr}, {99, nullptr},
    };
    for (const auto& c : written) {
        SCOPED_TRACE(c.number);
        const char* text = DirLDAPSyntaxOid(DIRLDAP_SERVER_OTHER, c.number);
        if (!c.text) {
            EXPECT_EQ(text, nullptr);
            continue;
        }
        // A leading M picks the second prefix, so "M19" expects 2.16.840.1.187253.1.1.5.1.19,
        // while "12" expects 1.3.6.1.4.1.1466.115.121.1.12.
        const std::string wanted = c.text[0] == 'M' ? m + (c.text + 1) : l + c.text;
        // Has to stop the test here, because the comparison below would read a null pointer as a
        // string.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text, wanted);
    }
    // Reading accepts more texts than writing produces. A length bound is cut off at the brace, so
    // "15{32768}" counts as 15 and even the unclosed "27{" as 27. With nothing before the brace,
    // or with trailing letters as in "1x", the result is SYN_UNKNOWN.
    const std::pair<std::string, uint32_t> read[] = {
        {l + "27", SYN_INTEGER},  {l + "21", SYN_INTEGER},     {l + "40", SYN_OCTET_STRING},
        {l + "15{32768}", SYN_CI_STRING}, {l + "27{", SYN_INTEGER}, {"{15}", SYN_UNKNOWN},
        {l + "58", SYN_OCTET_STRING}, {l + "57", SYN_CI_STRING}, {l + "12", SYN_DIST_NAME},
        {l + "59", SYN_UNKNOWN},  {l + "1x", SYN_UNKNOWN},     {m + "25", SYN_TYPED_NAME},
        {m + "24", SYN_UNKNOWN},  {"1.2.3", SYN_UNKNOWN},      {"", SYN_UNKNOWN},
    };
    for (const auto& [text, number] : read) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DirLDAPSyntaxFromOid(DIRLDAP_SERVER_OTHER, text.c_str()), number);
    }
    EXPECT_STREQ(DirLDAPSyntaxOid(DIRLDAP_SERVER_AD, SYN_CI_STRING), "2.5.5.12");
    EXPECT_EQ(DirLDAPSyntaxFromOid(DIRLDAP_SERVER_AD, "1.2.840.113556.1.4.905"), SYN_CI_STRING);
    // The server kind decides the reading: the text ending in 27 is SYN_INTERVAL here but
    // SYN_INTEGER for DIRLDAP_SERVER_OTHER above.
    EXPECT_EQ(DirLDAPSyntaxFromOid(DIRLDAP_SERVER_AD, (l + "27").c_str()), SYN_INTERVAL);
}

// Gives each test a directory server of its own, so definitions left behind by one test cannot
// reach the next. Tests call Open for a handle and a pooled connection, and may call it again
// after a restart with fresh objects.
class DirectorySchemaTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        slapd_ = qptest::SlapdServer::Start();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use slapd_
        // without checking it.
        ASSERT_TRUE(slapd_);
    }
    // A handle and a connection over the server; the schema identity is the configuration administrator.
    void Open(Dir& dir, Connection& conn, bool schemaIdentity = true)
    {
        // This array is freed when Open returns, while the handle and the connection live on in
        // the caller's objects.
        Fields settings;
        AddPoolDefaults(settings, *slapd_);
        AddServer(settings, *slapd_, 0, 0);
        // Leaving out these two fields is the only difference for a test without the schema
        // identity; the pool still logs in as the data administrator.
        if (schemaIdentity)
            settings.Text("F_SZ_SCHEMA_USER", slapd_->config_dn()).Text("F_SZ_SCHEMA_PASSWORD", slapd_->config_password());
        ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                            settings.get(), 0, nullptr, 0, &dir.handle),
                  0);
        ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    }
    // Returns {defined, matches}. Both start at -1, so an output the call left unwritten cannot
    // pass for a real 0 or 1.
    std::pair<int, int> CheckAttribute(DirRequest* request, const char* name, uint32_t syntax, int single)
    {
        int defined = -1, matches = -1;
        EXPECT_EQ(DirLDAPCheckAttribute(request, name, syntax, single, &defined, &matches), 0);
        return {defined, matches};
    }

    // Declared before the server, so QP_ROOT is already set when SetUp starts it and is put back
    // only after the server object is gone.
    DirectoryRoot root_;
    std::unique_ptr<qptest::SlapdServer> slapd_;
};

// These lists carry no count; the closing null ends them and must stay last when a name is added.
constexpr const char* kContainment[] = {"Organizational Unit", "organization", nullptr};
constexpr const char* kMandatory[] = {"cn", nullptr};
constexpr const char* kOptional[] = {"qpSchemaText", nullptr};

// Goes through four runs of one server: define, check and reduce, delete, and confirm. Each block
// closes its connection and handle before the restart, and the next one opens new ones, so what it
// sees comes from the server's stored configuration and not from a live session.
TEST_F(DirectorySchemaTest, DefineRestartCheckAndReduce)
{
    {
        // The handle is declared before the connection on purpose: destruction runs in reverse, so
        // the connection goes back to the pool before the pool is destroyed.
        Dir dir;
        Connection conn;
        Open(dir, conn);
        DirRequest* request = conn.conn->request;
        int kind = -1;
        ASSERT_EQ(DirLDAPGetServerKind(request, &kind), 0);
        EXPECT_EQ(kind, DIRLDAP_SERVER_OTHER);
        EXPECT_EQ(DirLDAPSchemaEnd(request), 0);  // no batch open

        ASSERT_EQ(DirLDAPSchemaBegin(request, DIRLDAP_BATCH_SAVE_EACH | DIRLDAP_BATCH_DETECT), 0);
        EXPECT_EQ(DirLDAPDefineAttribute(request, "qpSchemaText", SYN_CI_STRING, 1, 0, "a test text", nullptr), 0);
        EXPECT_EQ(DirLDAPDefineAttribute(request, "qpSchemaNumber", SYN_INTERVAL, 0, 1, nullptr,
                                         "1.3.6.1.4.1.32473.1.17.9"), 0);
        EXPECT_EQ(DirLDAPDefineClass(request, "qpSchemaClass", 0, 1, "top", kContainment, "cn", kMandatory,
                                     kOptional, "a test class", nullptr), 0);
        // The class was defined a moment ago in the same batch, so a second definition is refused
        // even though it leaves out nearly everything. The refusals here do not spoil the batch,
        // which still ends with 0 below.
        EXPECT_EQ(DirLDAPDefineClass(request, "qpSchemaClass", 0, 1, "top", nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr), DIRLDAP_ERR_MANY);
        EXPECT_EQ(DirLDAPDefineAttribute(request, std::string(508, 'a').c_str(), SYN_CI_STRING, 0, 1, nullptr,
                                         nullptr), DIRLDAP_ERR_BAD_ARGUMENT);
        EXPECT_EQ(DirLDAPDefineAttribute(request, nullptr, SYN_CI_STRING, 0, 1, nullptr, nullptr),
                  DIRLDAP_ERR_BAD_ARGUMENT);
        EXPECT_EQ(DirLDAPSchemaEnd(request), 0);
    }
    ASSERT_TRUE(slapd_->Restart());
    {
        Dir dir;
        Connection conn;
        Open(dir, conn);
        DirRequest* request = conn.conn->request;
        struct AttributeCase {
            const char* name;
            uint32_t syntax;
            int single;
            std::pair<int, int> result;
        };
        // Each result is {defined, matches}. Names are found whatever their case, and a wrong
        // syntax or a wrong single-value flag leaves the attribute defined but not matching. A
        // missing attribute is no error: the call succeeds and reports {0, 0}.
        const AttributeCase attributes[] = {
            {"qpSchemaText", SYN_CI_STRING, 1, {1, 1}},
            {"QPSCHEMATEXT", SYN_CI_STRING, 0, {1, 0}},    // single-valued on the server
            {"qpSchemaText", SYN_CE_STRING, 1, {1, 0}},
            {"qpSchemaNumber", SYN_INTERVAL, 0, {1, 0}},   // its syntax reads back as an integer
            {"qpSchemaNumber", SYN_INTEGER, 0, {1, 1}},
            {"qpSchemaMissing", SYN_CI_STRING, 0, {0, 0}},
        };
        for (const auto& c : attributes) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(CheckAttribute(request, c.name, c.syntax, c.single), c.result);
        }
        constexpr const char* kTwo[] = {"cn", "sn", nullptr};
        constexpr const char* kOtherCase[] = {"CN", nullptr};
        constexpr const char* kWrongContainer[] = {"locality", nullptr};
        struct ClassCase {
            int container, effective;
            const char* super;
            const char* const* containment;
            const char* naming;
            const char* const* mandatory;
            int matches;
        };
        // The first row describes the class in full and the second shows that null means "do not
        // compare" and that "CN" equals "cn". Each later row changes one property, in turn the
        // container flag, the effective flag, the superclass, the naming attribute, the
        // containment and the mandatory list, and that alone must turn the match to 0.
        const ClassCase classes[] = {
            {0, 1, "top", kContainment, "cn", kMandatory, 1},
            {0, 1, "top", nullptr, nullptr, kOtherCase, 1},
            {1, 1, "top", nullptr, nullptr, nullptr, 0},
            {0, 0, "top", nullptr, nullptr, nullptr, 0},
            {0, 1, "person", nullptr, nullptr, nullptr, 0},
            {0, 1, "top", nullptr, "ou", nullptr, 0},
            {0, 1, "top", kWrongContainer, nullptr, nullptr, 0},
            {0, 1, "top", nullptr, nullptr, kTwo, 0},
        };
        // The rows have no name of their own, so a failure is traced by its index in the table.
        for (size_t i = 0; i < std::size(classes); ++i) {
            SCOPED_TRACE(i);
            const auto& c = classes[i];
            int defined = -1, matches = -1;
            EXPECT_EQ(DirLDAPCheckClass(request, "qpSchemaClass", c.container, c.effective, c.super, c.containment,
                                        c.naming, c.mandatory, &defined, &matches), 0);
            EXPECT_EQ(defined, 1);
            EXPECT_EQ(matches, c.matches);
        }
        int defined = -1;
        // An unknown class is an answer, not an error, and the matches output may be null when the
        // caller does not want it.
        EXPECT_EQ(DirLDAPCheckClass(request, "qpNoClass", 0, 1, nullptr, nullptr, nullptr, nullptr, &defined, nullptr), 0);
        EXPECT_EQ(defined, 0);

        // Reduce: optional attributes in and out, then the definitions go.
        EXPECT_EQ(DirLDAPAddOptionalAttribute(request, "cn", "qpSchemaClass"), DIRLDAP_ERR_CONSTRAINT);
        // Here the attribute exists and the class does not, which gives the name error; the
        // constraint error above comes from a class that does exist and already has cn as
        // mandatory.
        EXPECT_EQ(DirLDAPAddOptionalAttribute(request, "qpSchemaNumber", "qpNoClass"), DIRLDAP_ERR_NAME);
        EXPECT_EQ(DirLDAPAddOptionalAttribute(request, "qpSchemaNumber", "qpSchemaClass"), 0);
        EXPECT_EQ(DirLDAPRemoveOptionalAttribute(request, "qpSchemaText", "qpSchemaClass"), 0);
        int present = -1, optional = -1;
        EXPECT_EQ(DirLDAPClassHasAttribute(request, "qpSchemaClass", "qpSchemaNumber", &present, &optional), 0);
        // The pair is {present, optional}: the attribute just added gives {1, 1}, the one taken
        // out {0, 0}, and the mandatory cn {1, 0}.
        EXPECT_EQ(std::make_pair(present, optional), std::make_pair(1, 1));
        EXPECT_EQ(DirLDAPClassHasAttribute(request, "qpSchemaClass", "qpSchemaText", &present, &optional), 0);
        EXPECT_EQ(std::make_pair(present, optional), std::make_pair(0, 0));
        EXPECT_EQ(DirLDAPClassHasAttribute(request, "qpSchemaClass", "CN", &present, &optional), 0);
        EXPECT_EQ(std::make_pair(present, optional), std::make_pair(1, 0));
    }
    ASSERT_TRUE(slapd_->Restart());
    {
        Dir dir;
        Connection conn;
        Open(dir, conn);
        DirRequest* request = conn.conn->request;
        int present = -1, optional = -1;
        EXPECT_EQ(DirLDAPClassHasAttribute(request, "qpSchemaClass", "qpSchemaNumber", &present, &optional), 0);
        EXPECT_EQ(std::make_pair(present, optional), std::make_pair(1, 1));
        // The class goes first, because a directory server may refuse to drop an attribute that a
        // class still names. Deleting qpSchemaText twice shows that the first deletion took effect
        // at once, without a restart.
        EXPECT_EQ(DirLDAPDeleteClass(request, "qpSchemaClass"), 0);
        EXPECT_EQ(DirLDAPDeleteAttribute(request, "qpSchemaText"), 0);
        EXPECT_EQ(DirLDAPDeleteAttribute(request, "qpSchemaText"), DIRLDAP_ERR_NAME);
    }
    ASSERT_TRUE(slapd_->Restart());
    Dir dir;
    Connection conn;
    Open(dir, conn);
    EXPECT_EQ(CheckAttribute(conn.conn->request, "qpSchemaText", SYN_CI_STRING, 1), std::make_pair(0, 0));
    // This attribute was never deleted, so it must survive; that shows the deletions above removed
    // only what they named.
    EXPECT_EQ(CheckAttribute(conn.conn->request, "qpSchemaNumber", SYN_INTEGER, 0), std::make_pair(1, 1));
    int defined = -1;
    EXPECT_EQ(DirLDAPCheckClass(conn.conn->request, "qpSchemaClass", 0, 1, nullptr, nullptr, nullptr, nullptr, &defined,
                                nullptr), 0);
    EXPECT_EQ(defined, 0);
}

// Runs the shared schema checks through the general Dir calls instead of the LDAP ones. The error
// codes are passed by position, so their order has to follow what the shared helper expects.
TEST_F(DirectorySchemaTest, SchemaDefinitionThroughThePool)
{
    Dir dir;
    Connection conn;
    Open(dir, conn);
    ExpectSchemaDefinition(conn.conn, *slapd_, {DIRLDAP_ERR_NAMING, DIRLDAP_ERR_MANY, DIRLDAP_ERR_CONSTRAINT,
                                                DIRLDAP_ERR_NAME, DIRLDAP_ERR_NAME});
    EXPECT_EQ(DirSchemaSave(conn.conn), 0);
    EXPECT_EQ(DirSchemaEnd(conn.conn), 0);
}

TEST_F(DirectorySchemaTest, SchemaTablesThroughThePool)
{
    Dir dir;
    Connection conn;
    Open(dir, conn);
    ExpectSchemaTables(conn.conn);
    ExpectSchemaExtensionStops(conn.conn);
}

TEST_F(DirectorySchemaTest, WithoutTheSchemaIdentityNothingIsWritten)
{
    Dir dir;
    Connection conn;
    Open(dir, conn, false);
    // The data administrator cannot even see the server's configuration.
    EXPECT_EQ(DirLDAPDefineAttribute(conn.conn->request, "qpSchemaText", SYN_CI_STRING, 1, 0, nullptr, nullptr),
              DIRLDAP_ERR_NAME);
    // The check itself succeeds under this identity, so {0, 0} is a real reading of the schema and
    // proves that the refused definition left nothing behind.
    EXPECT_EQ(CheckAttribute(conn.conn->request, "qpSchemaText", SYN_CI_STRING, 1), std::make_pair(0, 0));
}

}  // namespace
