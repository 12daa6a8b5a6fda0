// The schema tool against private directory servers: its exit codes, the schema extension on a server
// that lacks the system's schema, the default entries of a first run, a repeated run that changes nothing,
// runs that change only what their options name, and the single steps: the classes alone, one entry removed.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/directory/directory_operations.h"
#include "server/directory/directory_schema.h"
#include "server/directory/ldap_ldif.h"
#include "server/directory/ldap_schema.h"
#include "server/directory/tests/directory_test_env.h"
#include "tools/schemaseed/default_objects.h"
#include "tools/schemaseed/schema_apply.h"
#include "tools/schemaseed/schema_tables.h"
#include "tools/schemaseed/schemaseed_flow.h"

namespace {

using namespace dirtest;

int RunTool(std::vector<std::string> args)
{
    // The program name goes in first, because ReadArguments starts at index 1. The pointers are
    // taken only afterwards: the insertion may move the strings, and c_str() of a moved string can
    // dangle.
    args.insert(args.begin(), "schemaseed");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return RunSchemaseed(static_cast<int>(argv.size()), argv.data());
}

// Each case ends in ReadArguments or in Run's test for required parameters, before OpenDirectory
// is reached, so no server is needed.
TEST(SchemaseedCommandLine, ExitCodesWithoutAServer)
{
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"-h"}, 1},
        {{"--version"}, 1},
        {{"-r", "127.0.0.1", "-q"}, 4},
        {{"-r", "127.0.0.1", "-u", "cn=a,o=b", "-s", "ou=s,o=b"}, 5},             // no password
        {{"-r", "127.0.0.1", "-u", "cn=a,o=b", "-p", "", "-s", "ou=s,o=b"}, 5},   // empty password
        {{"-r", "127.0.0.1", "-u", "cn=a,o=b", "-s", "ou=s,o=b", "-p"}, 5},      // value missing at the end
        {{"-r", "127.0.0.1", "-u", "cn=a,o=b", "-p", "pw"}, 5},                  // neither -s nor -d
        {{"-u", "cn=a,o=b", "-p", "pw", "-s", "ou=s,o=b"}, 5},                   // no address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Keeps the usage text and error messages out of the test log; the captured text is
        // discarded.
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunTool(c.args), c.code);
        testing::internal::GetCapturedStdout();
    }
}

// Calls the callback directly, with records built by hand, and fixes both the exact text and the
// answer. The answer matters as much as the text: 0xA715 ends a check, 0 lets the work continue.
TEST(SchemaseedCallback, PrintsTheReportsAndStopsAtDefinitionsThatDiffer)
{
    struct Case {
        uint16_t type;
        DirSchemaReport record;
        const char* printed;
        uint32_t result;
    };
    const Case cases[] = {
        {DIR_CB_ATTRIBUTE_WRONG, {0, "vqpA", nullptr}, "Attribute vqpA is defined incorrectly!\n", 0xA715},
        {DIR_CB_CLASS_WRONG, {0, nullptr, "vqpC"}, "Class vqpC is defined incorrectly!\n", 0xA715},
        {DIR_CB_OPTIONAL_IS_MANDATORY, {0, "vqpA", "vqpC"}, "Optional attribute vqpA is mandatory on class vqpC!\n",
         0xA715},
        {DIR_CB_ATTRIBUTE_NOT_DEFINED, {0xAD10, "vqpA", nullptr}, "Attribute vqpA could not be defined (0xad10)!\n", 0},
        {DIR_CB_CLASS_NOT_DEFINED, {0xAD10, nullptr, "vqpC"}, "Class vqpC could not be defined (0xad10)!\n", 0},
        {DIR_CB_OPTIONAL_NOT_ADDED, {0xA708, "vqpA", "vqpC"},
         "Attribute vqpA could not be added to class vqpC (0xa708)!\n", 0},
        {DIR_CB_ATTRIBUTE_MISSING, {0, "vqpA", nullptr}, "", 0},
        {DIR_CB_OPTIONAL_MISSING, {0, "vqpA", "vqpC"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The callback takes a pointer to non-const data, so the const case is copied first.
        DirSchemaReport record = c.record;
        testing::internal::CaptureStdout();
        EXPECT_EQ(DirClientCallback(0, c.type, &record), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
    // Entry reports use a different record. With no attribute in it, the text must say "None"
    // instead of passing a null pointer to printf.
    DirLdifFailure failure{0xAD44, nullptr, "cn=x,o=y"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(DirClientCallback(0, DIR_CB_LDIF_ADD_FAILED, &failure), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error defining object cn=x,o=y (pAddValue None) (0xad44)!\n");
}

TEST(SchemaseedPassphrase, DrawnFromTheRandomSourceAndEnciphered)
{
    // The buffers are zeroed and one byte longer than the 31 characters asked for, so the text is
    // terminated whatever happens to the last byte.
    char a[32] = {}, b[32] = {};
    ASSERT_EQ(MakeRandomPassphrase(a, 31), 31u);
    ASSERT_EQ(MakeRandomPassphrase(b, 31), 31u);
    // Two draws of 31 characters do not meet by chance in practice; equal texts would mean a fixed
    // sequence.
    EXPECT_STRNE(a, b);
    for (char c : std::string(a)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;

    // This test does not go through RunSchemaseed, so it starts and ends the directory library
    // itself.
    ASSERT_EQ(DirLibraryInit(), 0);
    char* value = nullptr;
    // The size counts the ending zero: 32 gives a passphrase of 31 characters once it is
    // deciphered.
    ASSERT_EQ(SetRandomPassphraseValue(&value, 32), 0);
    char* plain = nullptr;
    ASSERT_EQ(DecodeDecryptAttribute(0, value, &plain), 0);
    EXPECT_EQ(std::string(plain).size(), 31u);
    MemFree_t(&plain);
    MemFree_t(&value);
    // Without a place for the result the call must report an error.
    EXPECT_NE(SetRandomPassphraseValue(nullptr, 32), 0);
    DirLibraryExit();
}

// Gives each test its own directory server. A test calls Start first, since the other helpers use
// slapd_ and service_, then runs the tool through RunQuiet and looks at the result through Entry,
// which uses a separate connection and not the tool's own.
class SchemaseedTest : public ::testing::Test {
  protected:
    // With `systemSchema` false the server starts without the system's classes and attributes,
    // which the extension tests need. The ASSERT leaves only this function, not the calling test.
    void Start(bool systemSchema)
    {
        qptest::SlapdOptions options;
        options.system_schema = systemSchema;
        slapd_ = qptest::SlapdServer::Start(options);
        ASSERT_TRUE(slapd_);
        service_ = "ou=Quillpost," + slapd_->suffix();
    }
    // The options every run needs, over LDAP (or direct access) as the data administrator.
    std::vector<std::string> Base(bool ldap = true) const
    {
        // The order matters to ServiceDnMustBeAnOrganizationalUnit, which replaces the password by
        // its index, 3.
        std::vector<std::string> args{"-u", slapd_->admin_dn(), "-p", slapd_->admin_password(), "-s", service_};
        // LDAP gets the port through -t, while direct access gets it inside the address, because
        // Run passes no port for that back-end.
        if (ldap) return Append(args, {"-l", "-r", "127.0.0.1", "-t", std::to_string(slapd_->ldap_port())});
        return Append(args, {"-r", "127.0.0.1:" + std::to_string(slapd_->ldap_port())});
    }
    static std::vector<std::string> Append(std::vector<std::string> a, const std::vector<std::string>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // Runs the tool and keeps what it printed in output_, which holds the text of the latest run
    // only. Tests that look at an earlier run must do so before the next one.
    int RunQuiet(const std::vector<std::string>& args)
    {
        testing::internal::CaptureStdout();
        const int code = RunTool(args);
        output_ = testing::internal::GetCapturedStdout();
        return code;
    }

    // Every attribute of the entry as values, read over LDAP as the administrator (with the operational
    // attribute that changes on every write).
    std::map<std::string, std::vector<std::string>> Entry(const std::string& dn, bool withCsn = false)
    {
        // An empty map is the answer when the entry cannot be read, so the tests use empty() to
        // tell whether an entry exists.
        std::map<std::string, std::vector<std::string>> out;
        Dir dir;
        // Declared after `dir` and so destroyed before it, the same order DisconnectDirectory
        // keeps.
        Connection conn;
        Fields settings;
        AddPoolDefaults(settings, *slapd_);
        AddServer(settings, *slapd_, 0, 0);
        EXPECT_EQ(DirCreate(DIR_BACKEND_LDAP, slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                            settings.get(), 0, nullptr, 0, &dir.handle), 0);
        EXPECT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
        if (!conn.conn) return out;
        Fields wanted;
        // A server returns operational attributes only when they are asked for, so entryCSN has to
        // be named in the request.
        if (withCsn) wanted.Want("entryCSN");
        Objects objects;
        if (DirReadEntry(conn.conn, dn.c_str(), withCsn ? wanted.get() : nullptr, &objects.list) != 0) return out;
        // Values gathers every value under the tag, so meeting the same tag again merely stores
        // the same list once more.
        for (FIELD* f = objects.list[0].fields; f && f->tag; ++f) out[f->tag] = Values(objects.list[0].fields, f->tag);
        return out;
    }
    // The entries a run with -m and -a leaves behind. A run without these options makes no agent
    // entries, so Csns is meant for use after a full run.
    std::vector<std::string> Dns() const
    {
        const std::string server = "ou=LINUXSERVER," + service_;
        return {service_, server, "cn=MessagingAgent," + server, "cn=ArchiveAgent," + server,
                "cn=FileModule,cn=ArchiveAgent," + server, "ou=LDAPContainer," + service_,
                "ou=HostContainer," + service_, "ou=PolicyContainer," + service_,
                "cn=DefaultPolicy,ou=PolicyContainer," + service_, "ou=ScopeContainer," + service_,
                "cn=DefaultScopeProfile,ou=ScopeContainer," + service_};
    }
    std::map<std::string, std::string> Csns()
    {
        std::map<std::string, std::string> out;
        for (const std::string& dn : Dns()) {
            auto entry = Entry(dn, true);
            // An entry that is missing gives an empty text, which the caller must rule out;
            // otherwise two missing entries would compare as unchanged.
            out[dn] = entry["entryCSN"].empty() ? "" : entry["entryCSN"][0];
        }
        return out;
    }

    // The server keeps the extension across a restart: every attribute type and class is in its live schema
    // as the tables say, with the optional attributes on the existing classes, and a check needs nothing.
    void ExpectWholeSchemaAfterRestart()
    {
        // Opening the new connection after the restart makes the checks read the schema the server
        // loaded again, not what it held in memory while the tool ran.
        ASSERT_TRUE(slapd_->Restart());
        Dir dir;
        Connection conn;
        ASSERT_EQ(OpenDirectory(slapd_->config_dn().c_str(), slapd_->config_password().c_str(), DIR_BACKEND_LDAP,
                                "127.0.0.1", slapd_->ldap_port(), nullptr, &dir.handle, &conn.conn), 0);
        for (const DirSchemaAttrRecord* a = pQPAttrs; a->name; ++a) {
            // Both start at 0, so a check that succeeds without setting them still fails the test.
            int defined = 0, matches = 0;
            EXPECT_EQ(DirLDAPCheckAttribute(conn.conn->request, a->name, a->syntax, a->singleValued, &defined,
                                            &matches), 0);
            EXPECT_EQ(defined, 1) << a->name;
            EXPECT_EQ(matches, 1) << a->name;
        }
        for (const DirSchemaClassRecord* c = pQPClasses; c->name; ++c) {
            int defined = 0, matches = 0;
            EXPECT_EQ(DirLDAPCheckClass(conn.conn->request, c->name, c->container, c->effective, c->superClass,
                                        c->containment, c->naming, c->mandatory, &defined, &matches), 0);
            EXPECT_EQ(defined, 1) << c->name;
            EXPECT_EQ(matches, 1) << c->name;
        }
        // "Group" is the directory's groupOfNames; the server has no "RVP Server" class, which gets nothing.
        for (const char* existing : {"User", "Organization", "Organizational Unit", "Group"}) {
            // One attribute stands for the group here; it must be present and optional on each of
            // the four classes.
            int present = 0, optional = 0;
            EXPECT_EQ(DirLDAPClassHasAttribute(conn.conn->request, existing, "vqpPolicyDN", &present, &optional), 0);
            EXPECT_EQ(present, 1) << existing;
            EXPECT_EQ(optional, 1) << existing;
        }
        // Starts at -1 so that 0 can only come from the check itself.
        int needed = -1;
        EXPECT_EQ(CheckSchema(conn.conn, &needed), 0);
        EXPECT_EQ(needed, 0);
    }

    // Declared before slapd_, so it is destroyed after the server object.
    DirectoryRoot root_;
    std::unique_ptr<qptest::SlapdServer> slapd_;
    std::string service_;
    std::string output_;
};

TEST_F(SchemaseedTest, ExtendsTheSchemaOfAServerWithoutIt)
{
    Start(false);
    const std::string port = std::to_string(slapd_->ldap_port());
    // Before the extension the entries cannot be made.
    EXPECT_EQ(RunQuiet(Base()), 7);
    // Schema only, as the configuration administrator; no service DN needed.
    ASSERT_EQ(RunQuiet({"-l", "-r", "127.0.0.1", "-t", port, "-u", slapd_->config_dn(), "-p",
                        slapd_->config_password(), "-e", "-d"}), 0) << output_;
    // The password must not show up in anything the tool prints.
    EXPECT_EQ(output_.find(slapd_->config_password()), std::string::npos);
    // The server lacks one of the existing classes: said once, plainly, and not as failures of its attributes.
    const std::string lacking = "The directory server has no class RVP Server; the attributes meant for it are left out.\n";
    const size_t said = output_.find(lacking);
    EXPECT_NE(said, std::string::npos) << output_;
    // Searching again from one character past the first hit finds a second copy of the message, if
    // there is one.
    EXPECT_EQ(output_.find(lacking, said + 1), std::string::npos) << output_;
    EXPECT_EQ(output_.find("could not be added"), std::string::npos) << output_;
    ExpectWholeSchemaAfterRestart();
    // Extending again changes nothing, and the entries can now be made.
    EXPECT_EQ(RunQuiet({"-l", "-r", "127.0.0.1", "-t", port, "-u", slapd_->config_dn(), "-p",
                        slapd_->config_password(), "-e", "-d"}), 0) << output_;
    // The note about the absent class is printed while extending. Its absence shows that the check
    // found nothing needed and that ExtendSchema was not called again.
    EXPECT_EQ(output_.find("RVP Server"), std::string::npos) << output_;
    EXPECT_EQ(RunQuiet(Append(Base(), {"-m", "-a"})), 0) << output_;
    // The file module sits deepest, below the archive agent and the server entry, so finding it
    // shows that the whole chain above it was made.
    EXPECT_FALSE(Entry("cn=FileModule,cn=ArchiveAgent,ou=LINUXSERVER," + service_).empty());
}

TEST_F(SchemaseedTest, DirectAccessExtendsTheSchemaOfAServerWithoutIt)
{
    Start(false);
    // Direct access has no separate port option, so the port is joined to the address.
    const std::string address = "127.0.0.1:" + std::to_string(slapd_->ldap_port());
    ASSERT_EQ(RunQuiet({"-r", address, "-u", slapd_->config_dn(), "-p", slapd_->config_password(), "-e", "-d"}), 0)
        << output_;
    ExpectWholeSchemaAfterRestart();
    // Checked again over direct access, nothing is missing; the entries can now be made.
    EXPECT_EQ(RunQuiet(Append(Base(false), {"-e", "-m"})), 0) << output_;
    EXPECT_FALSE(Entry("cn=MessagingAgent,ou=LINUXSERVER," + service_).empty());
}

TEST_F(SchemaseedTest, CreatesTheEntriesAndRepeatsWithoutChanges)
{
    Start(true);
    const std::string first = "o=first", second = "ou=users," + slapd_->suffix();
    // The context list arrives wrapped in real quote characters, and the base path ends in "/".
    // The values expected below show that the quotes are dropped and that no "//" appears in the
    // folders.
    ASSERT_EQ(RunQuiet(Append(Base(), {"-m", "-a", "-c", "\"" + first + ";" + second + "\"", "-b", "/srv/qp/",
                                       "-i", "10.1.2.3"})), 0) << output_;
    const std::string server = "ou=LINUXSERVER," + service_;
    const std::string archive = "cn=ArchiveAgent," + server;
    auto system = Entry(service_);
    // The service entry must point to the default policy, the default scope profile and the
    // archive agent made in the same run.
    EXPECT_EQ(system["vqpPolicyDN"], std::vector<std::string>{"cn=DefaultPolicy,ou=PolicyContainer," + service_});
    EXPECT_EQ(system["vqpScopeProfileDN"],
              std::vector<std::string>{"cn=DefaultScopeProfile,ou=ScopeContainer," + service_});
    EXPECT_EQ(system["vqpArchiveMaster"], std::vector<std::string>{archive});
    // Must be an ASSERT, because the first value is indexed below.
    ASSERT_EQ(system["vqpArchivePassphrase"].size(), 1u);
    {
        // RunSchemaseed shut the library down when it returned, so deciphering here needs a start
        // and an end of its own.
        ASSERT_EQ(DirLibraryInit(), 0);
        char* plain = nullptr;
        EXPECT_EQ(DecodeDecryptAttribute(0, system["vqpArchivePassphrase"][0].c_str(), &plain), 0);
        // Building a std::string from a null pointer is undefined, so a failed decoding is
        // reported by the EXPECT above and goes no further.
        if (plain) {
            EXPECT_EQ(std::string(plain).size(), 31u);
        }
        MemFree_t(&plain);
        DirLibraryExit();
    }
    // Contexts are stored with their position in the list, counted from 1, so the order on the
    // command line is kept.
    EXPECT_EQ(Entry("cn=DefaultScopeProfile,ou=ScopeContainer," + service_)["vqpScopeContextList"],
              (std::vector<std::string>{"1:" + first, "2:" + second}));
    auto ma = Entry("cn=MessagingAgent," + server);
    // No port option was given, so the agents get their defaults: 8300 here, 8310 and 8312 for the
    // archive agent.
    EXPECT_EQ(ma["vqpPort"], std::vector<std::string>{"C/S:8300"});
    EXPECT_EQ(ma["vqpQueuePath"], std::vector<std::string>{"/srv/qp/ma/queue"});
    EXPECT_EQ(ma["vqpIPAddress"], std::vector<std::string>{"10.1.2.3"});
    EXPECT_EQ(Entry(archive)["vqpPort"], (std::vector<std::string>{"C/S:8310", "MTP:8312"}));
    // The first setting follows the base path given with -b; the other four do not depend on the
    // command line.
    EXPECT_EQ(Entry("cn=FileModule," + archive)["vqpModuleSettings"],
              (std::vector<std::string>{"AM_StorePath:/srv/qp/aa/store", "AM_KSDelay:2", "AM_KSUpdateInterval:4",
                                        "AM_KSCompressInterval:24", "AM_MaxFileSize:10"}));
    EXPECT_EQ(Entry("cn=DefaultPolicy,ou=PolicyContainer," + service_)["vqpSystemDN"],
              std::vector<std::string>{service_});

    // Again with only the required options (and with -m and -a): nothing is written.
    const auto before = Csns();
    // Rules out entries that were not there, whose empty texts would make the comparison below
    // meaningless.
    for (const auto& [dn, csn] : before) EXPECT_FALSE(csn.empty()) << dn;
    EXPECT_EQ(RunQuiet(Base()), 0) << output_;
    EXPECT_EQ(RunQuiet(Append(Base(), {"-m", "-a"})), 0) << output_;
    EXPECT_EQ(Csns(), before);

    // The same base folder without its trailing "/" gives the same folders; -x alone keeps the MTP port.
    ASSERT_EQ(RunQuiet(Append(Base(), {"-a", "-b", "/srv/qp", "-x", "9310"})), 0) << output_;
    EXPECT_EQ(Entry(archive)["vqpPort"], (std::vector<std::string>{"MTP:8312", "C/S:9310"}));
    EXPECT_EQ(Entry(archive)["vqpQueuePath"], std::vector<std::string>{"/srv/qp/aa/queue"});
    // The store path was the first setting after the first run and is the last one now, as a
    // replaced value goes to the end.
    EXPECT_EQ(Entry("cn=FileModule," + archive)["vqpModuleSettings"].back(), "AM_StorePath:/srv/qp/aa/store");
}

TEST_F(SchemaseedTest, DirectAccessCreatesTheEntriesWithoutAnArchiveAgent)
{
    Start(true);
    ASSERT_EQ(RunQuiet(Append(Base(false), {"-m", "-c", "o=one"})), 0) << output_;
    auto system = Entry(service_);
    // Looking up an absent attribute in the map gives an empty list, so this says that the
    // attribute is not there at all.
    EXPECT_EQ(system["vqpArchiveMaster"], std::vector<std::string>{});
    EXPECT_EQ(system["vqpVersion"], std::vector<std::string>{"1.0"});
    EXPECT_FALSE(Entry("cn=MessagingAgent,ou=LINUXSERVER," + service_).empty());
    // Without -a no archive agent is made, which fits the missing vqpArchiveMaster above.
    EXPECT_TRUE(Entry("cn=ArchiveAgent,ou=LINUXSERVER," + service_).empty());
    // A -t port is ignored with direct access; the scope list is replaced by the new one.
    ASSERT_EQ(RunQuiet(Append(Base(false), {"-t", "1", "-c", "o=two;o=three"})), 0) << output_;
    EXPECT_EQ(Entry("cn=DefaultScopeProfile,ou=ScopeContainer," + service_)["vqpScopeContextList"],
              (std::vector<std::string>{"1:o=two", "2:o=three"}));
    EXPECT_EQ(Entry(service_)["vqpArchiveMaster"], std::vector<std::string>{});
}

TEST_F(SchemaseedTest, ServiceDnMustBeAnOrganizationalUnit)
{
    Start(true);
    // Base reads service_ when it is called, so changing it after Start is enough to give the tool
    // a DN that begins with cn=.
    service_ = "cn=Quillpost," + slapd_->suffix();
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunTool(Base()), 7);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(slapd_->admin_password()), std::string::npos);
    // The refusal must leave nothing behind under the refused name.
    EXPECT_TRUE(Entry(service_).empty());
    // A wrong password fails the connection and is never printed.
    std::vector<std::string> args = Base();
    // Index 3 is the text after "-p" in the list that Base builds.
    args[3] = "wrong-secret-value";
    EXPECT_EQ(RunQuiet(args), 6);
    EXPECT_EQ(output_.find("wrong-secret-value"), std::string::npos);
}

// DefineSchemaClasses is tried twice over: first without the attribute types, where some classes
// must fail, then with them, where nothing may be reported.
TEST_F(SchemaseedTest, DefinesTheClassesAlone)
{
    Start(false);
    const std::string port = std::to_string(slapd_->ldap_port());
    // An ASSERT inside the lambda leaves only the lambda. The joined address is a temporary, which
    // lives until the call that uses it has returned.
    auto open = [&](bool ldap, Dir& dir, Connection& conn) {
        ASSERT_EQ(OpenDirectory(slapd_->config_dn().c_str(), slapd_->config_password().c_str(),
                                ldap ? DIR_BACKEND_LDAP : DIR_BACKEND_DIRECT,
                                ldap ? "127.0.0.1" : ("127.0.0.1:" + port).c_str(), ldap ? slapd_->ldap_port() : 0,
                                nullptr, &dir.handle, &conn.conn), 0);
    };
    {
        // Without the attribute types a class that needs them cannot be defined: it is reported and the
        // rest go on.
        Dir dir;
        Connection conn;
        open(true, dir, conn);
        testing::internal::CaptureStdout();
        // Success although a class failed: the callback answers 0 for a class that cannot be
        // defined, so the failure is printed and not returned.
        EXPECT_EQ(DefineSchemaClasses(conn.conn), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Class vqpSystem could not be defined"), std::string::npos) << out;
        int exists = 0;
        EXPECT_EQ(DirSchemaCheckClass(conn.conn, "vqpSystem", 1, 1, nullptr, nullptr, nullptr, nullptr, &exists,
                                      nullptr), 0);
        EXPECT_EQ(exists, 0);
        // This class can be defined without the missing attribute types, which proves that the
        // work went on past the failed ones.
        EXPECT_EQ(DirSchemaCheckClass(conn.conn, "vqpHostContainer", 1, 1, nullptr, nullptr, nullptr, nullptr,
                                      &exists, nullptr), 0);
        EXPECT_EQ(exists, 1);
        // With no class tables given, only the attribute types are defined, which is what the
        // second half needs before it starts.
        ASSERT_EQ(DirSchemaExtend(conn.conn, pQPAttrs, nullptr, nullptr, nullptr, 0), 0);  // the types alone
    }
    EXPECT_EQ(DefineSchemaClasses(nullptr), 0xD101);
    Dir dir;
    Connection conn;
    open(false, dir, conn);
    // The first pass defines what was missing and the second finds it there; neither may print a
    // report, so repeating the step is harmless.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        testing::internal::CaptureStdout();
        EXPECT_EQ(DefineSchemaClasses(conn.conn), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    for (const DirSchemaClassRecord* c = pQPClasses; c->name; ++c) {
        // A class without a superclass in the table is left out of the comparison.
        if (!c->superClass) continue;
        SCOPED_TRACE(c->name);
        int exists = 0, matches = 0;
        EXPECT_EQ(DirSchemaCheckClass(conn.conn, c->name, c->container, c->effective, c->superClass, c->containment,
                                      c->naming, c->mandatory, &exists, &matches), 0);
        EXPECT_EQ(exists, 1);
        EXPECT_EQ(matches, 1);
        for (const DirSchemaAttrRecord* a = pQPAttrs; a->name; ++a) {
            // Looks only at the attributes whose mask names this class; each must have been added
            // to it as well.
            if (!(a->classMask & c->classBit)) continue;
            int present = 0;
            EXPECT_EQ(DirSchemaClassHasAttribute(conn.conn, c->name, a->name, &present, nullptr), 0);
            EXPECT_EQ(present, 1) << a->name;
        }
    }
    // The directory's own classes were left alone: the schema still needs their optional attributes.
    int needed = 0;
    testing::internal::CaptureStdout();
    // Reports during the check are captured to keep the log quiet. Missing optional attributes do
    // not make the check fail; they only set `needed`.
    EXPECT_EQ(CheckSchema(conn.conn, &needed), 0);
    testing::internal::GetCapturedStdout();
    // DefineSchemaClasses does not pass pQPOtherClasses on, so User, Group and the like still lack
    // their attributes and a full extension is still due.
    EXPECT_EQ(needed, 1);
}

TEST_F(SchemaseedTest, DeletesOneEntryOverEitherBackEnd)
{
    Start(true);
    ASSERT_EQ(RunQuiet(Base()), 0) << output_;
    const std::string policies = "ou=PolicyContainer," + service_;
    struct Case {
        bool ldap;
        std::string dn;
    };
    // One leaf entry for each back-end, and different ones, so that the second case does not
    // depend on what the first removed.
    const Case cases[] = {{true, "cn=DefaultPolicy," + policies},
                          {false, "cn=DefaultScopeProfile,ou=ScopeContainer," + service_}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn);
        Dir dir;
        Connection conn;
        const std::string address = "127.0.0.1" + (c.ldap ? "" : ":" + std::to_string(slapd_->ldap_port()));
        ASSERT_EQ(OpenDirectory(slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                                c.ldap ? DIR_BACKEND_LDAP : DIR_BACKEND_DIRECT, address.c_str(),
                                c.ldap ? slapd_->ldap_port() : 0, nullptr, &dir.handle, &conn.conn), 0);
        // The entry must exist beforehand; otherwise finding it gone after the removal would prove
        // nothing.
        ASSERT_FALSE(Entry(c.dn).empty());
        EXPECT_EQ(DeleteObject(conn.conn, c.dn.c_str()), 0);
        EXPECT_TRUE(Entry(c.dn).empty());
        EXPECT_EQ(DeleteObject(conn.conn, c.dn.c_str()), 0xA707);  // gone already
        // The service entry still has entries below it, and a directory server refuses to delete
        // an entry that is not a leaf.
        EXPECT_EQ(DeleteObject(conn.conn, service_.c_str()), 0xA707);  // one entry only, never a subtree
        EXPECT_FALSE(Entry(service_).empty());
        // A null argument is refused before the directory is asked, hence 0xD101 and not 0xA707.
        EXPECT_EQ(DeleteObject(conn.conn, nullptr), 0xD101);
        EXPECT_EQ(DeleteObject(nullptr, c.dn.c_str()), 0xD101);
    }
    // A later run of the tool puts back what was removed.
    ASSERT_EQ(RunQuiet(Base()), 0) << output_;
    for (const Case& c : cases) EXPECT_FALSE(Entry(c.dn).empty()) << c.dn;
}

}  // namespace
