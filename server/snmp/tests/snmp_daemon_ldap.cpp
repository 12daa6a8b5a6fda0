// The plug-in inside a private SNMP daemon (net-snmp's snmpd on a free loopback port, its own
// configuration and state folder), with a real messaging agent and a real archive agent registering
// against a private directory server and small status page fixtures standing in for further agents.
// Queried with the net-snmp tools.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/base/tests/temp_folder.h"
#include "server/base/text_cipher.h"
#include "server/ma/tests/agent_directory_setup.h"
#include "server/ma/tests/agent_process.h"
#include "server/ma/tests/login_body.h"
#include "server/ma/tests/protocol_client.h"
#include "server/snmp/tests/status_page_fixture.h"

namespace {

using matest::AgentProcess;
using matest::FreePort;
using snmptest::AgentFixture;
using snmptest::Reply;
using snmptest::StatusDocument;

// An instance is the table's prefix, a column and an index: kMa + ".3.1" is the uptime, column 3,
// of the messaging agent with index 1.
const std::string kBase = "1.3.6.1.4.1.32473.1.15";
const std::string kMa = kBase + ".1.1.1.1";  // + column + index
const std::string kAa = kBase + ".2.1.1.1";

// Standard output and error of a shell command (the net-snmp tools bound themselves with -t and -r).
std::string Shell(const std::string& command)
{
    std::string out;
    // The exit status is dropped and a pipe that can't be opened gives an empty text, so the tests
    // judge a tool by what it printed.
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A private snmpd loading the plug-in; stopped by its PID.
class SnmpDaemon {
  public:
    SnmpDaemon(const std::string& folder, const std::string& root) : folder_(folder), port_(FreePort())
    {
        // Creates the daemon's own folder along with the state folder; the configuration below
        // could not be written without it.
        std::filesystem::create_directories(folder + "/state");
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the daemon starts. The private community may write just the subtree of
        // the module table, which the unload test needs.
        std::ofstream(folder + "/snmpd.conf") << "[snmp] persistentDir " << folder << "/state\n"
                                              << "[snmp] mibs :\n"
                                              << "agentAddress udp:127.0.0.1:" << port_ << "\n"
                                              << "rocommunity public 127.0.0.1\n"
                                              << "rwcommunity private 127.0.0.1 .1.3.6.1.4.1.2021.13.14\n"
                                              << "dlmod Hbqweb " << QP_SNMP_PLUGIN << "\n";
        // The program started is /usr/bin/env, so the assignments must come before the daemon's
        // path. QP_ROOT leads to the root in which SetUp has put the plug-in's options file.
        std::vector<std::string> arguments{"QP_ROOT=" + root, "MIBS=", "SNMPCONFPATH=" + folder};
        if (QP_SANITIZE_RUNTIME) {
            // The daemon is not instrumented: the plug-in's sanitizer runtime must come first.
            arguments.push_back("LD_PRELOAD=" + Shell("gcc -print-file-name=libasan.so | tr -d '\\n'"));
            // Leak detection is switched off for the daemon process as a whole.
            arguments.push_back("ASAN_OPTIONS=detect_leaks=0");
        }
        // "-f" keeps snmpd in the foreground, so the process started here is the daemon itself and
        // can be stopped by its PID. "-C" with "-c" limits it to the configuration written above.
        for (const char* a : {QP_SNMPD, "-f", "-C", "-c"})
            arguments.push_back(a);
        arguments.push_back(folder + "/snmpd.conf");
        // "-I -smux" leaves out the daemon's smux module, and "-Lf" sends its log to the file that
        // Log reads.
        for (const char* a : {"-I", "-smux", "-Lf"})
            arguments.push_back(a);
        arguments.push_back(folder + "/snmpd.log");
        process_ = std::make_unique<AgentProcess>("/usr/bin/env", arguments, folder + "/snmpd.out");
    }
    ~SnmpDaemon() { process_->Stop(); }

    // What snmpget/snmpgetnext/snmpwalk print for the OIDs (numeric names).
    std::string Tool(const std::string& tool, const std::string& oids,
                     const std::string& community = "public") const
    {
        // With "-t 2 -r 1" a request is tried twice for two seconds each, so a silent daemon costs
        // about four seconds. "-On" prints numeric names, which is why the expected texts start
        // with ".1.3.6". QP_SNMP_MIBS has to be a string literal to be joined here.
        return Shell(tool + " -v2c -c " + community +
                     " -t 2 -r 1 -M " QP_SNMP_MIBS " -m QPMA-MIB:QPAA-MIB -On 127.0.0.1:" +
                     std::to_string(port_) + " " + oids);
    }
    std::string Get(const std::string& oids) const { return Tool("snmpget", oids); }
    // Waits (bounded) until `probe` answers text containing `expected`; the last answer.
    std::string WaitFor(const std::string& oids, const std::string& expected, int seconds = 30) const
    {
        std::string last;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The limit is tested between queries, so the last one may run past it. The query comes
        // before the sleep, and an answer that is already right returns at once.
        while (std::chrono::steady_clock::now() < end) {
            last = Get(oids);
            if (last.find(expected) != std::string::npos) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // On a timeout the daemon's log goes with the last answer, so that a failed expectation
        // prints both.
        return last + "\n[daemon log]\n" + Log();
    }
    std::string Log() const
    {
        // Reads the whole file afresh on each call; a file that isn't there yet gives an empty
        // text.
        std::ifstream in(folder_ + "/snmpd.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A negative answer from WaitExit with no waiting time is taken to mean that the process has
    // not ended.
    bool Running() { return process_->WaitExit(0) < 0; }
    uint16_t port() const { return port_; }

  private:
    std::string folder_;
    uint16_t port_;
    std::unique_ptr<AgentProcess> process_;
};

// One GET to the plug-in's registration port (curl, bounded).
std::string Register(uint16_t daemonPort, const std::string& query)
{
    // The single quotes keep the shell from splitting the query at its "&", so a query must not
    // contain a single quote itself. The tests ignore the reply and wait for the row's values
    // instead.
    return Shell("curl -s --max-time 5 'http://127.0.0.1:" + std::to_string(daemonPort) + "/snmptrap?" +
                 query + "'");
}

class SnmpDaemonTest : public matest::AgentSuite {
  protected:
    static void SetUpTestSuite()
    {
        StartAgentSuite();
        // A fatal assertion leaves just the function it stands in, so the failure has to be asked
        // for here before slapd_ is used.
        if (HasFatalFailure()) return;
        const std::string s = slapd_->suffix();
        // Beside the messaging agent an archive agent, whose system needs an archive passphrase.
        std::string ldif = matest::AgentSystemLdif(s, "vqpServices: 1\nvqpSNMP: 1\n");
        char passphrase[256] = {};
        // Enciphered under key 0, the key that parm1 uses as well.
        ASSERT_EQ(EncryptEncodeAttributeSize(0, "archive words", passphrase, sizeof passphrase), 0);
        // 14 is the length of "vqpVersion: 1\n", so the first such line is replaced by itself plus
        // the passphrase line. The text must occur in the LDIF, or replace would throw for a
        // position out of range.
        ldif.replace(ldif.find("vqpVersion: 1\n"), 14,
                     "vqpVersion: 1\nvqpArchivePassphrase: " + std::string(passphrase) + "\n");
        ldif += "dn: cn=aa,ou=srv,ou=system," + s + "\nobjectClass: vqpArchiveAgent\ncn: aa\nvqpVersion: 1\n"
                "vqpSNMP: 1\n\n";
        ASSERT_TRUE(slapd_->AddLdif(ldif));
        // The archive module of the archive agent needs the search library's character table.
        std::filesystem::create_directories(root_->path() + "/opt/varden/lib");
        // Overwriting is allowed so that a table already in this place doesn't make the copy fail.
        std::filesystem::copy_file(QPAA_CHAR_TABLES, root_->path() + "/opt/varden/lib/kschr215.dat",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void SetUp() override
    {
        AgentSuite::SetUp();
        // The base class may have failed an assertion, and what follows relies on the folders it
        // provides.
        if (HasFatalFailure()) return;
        daemonPort_ = FreePort();
        const std::string etc = root_->path() + "/etc/opt/varden/quillpost";
        std::filesystem::create_directories(etc);
        // Written before the daemon is created, with the registration port that the tests later
        // send their requests to.
        std::ofstream(etc + "/qpsnmp.conf") << "; the plug-in's options\n/daemonPort=" << daemonPort_
                                            << "\n/pollsecs=1\n/mibdir=" << QP_SNMP_MIBS << "\n";
        snmpd_ = std::make_unique<SnmpDaemon>(folder_.path() + "/snmpd", root_->path());
        // Ready once the plug-in's table answers (an error before the first pass counts) and its
        // registration port accepts.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Both conditions have to hold within 30 seconds; the assertion after the loop then tests
        // the port alone and prints the daemon's log if it is closed.
        while (std::chrono::steady_clock::now() < end &&
               (snmpd_->Get(kMa + ".1.1").find(kBase) == std::string::npos || !matest::Accepts(daemonPort_)))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(matest::Accepts(daemonPort_)) << snmpd_->Log();
    }
    void TearDown() override
    {
        // The agents go first, while the plug-in's registration port is still open for their
        // withdrawal; the daemon goes last.
        archive_.reset();
        agent_.reset();
        snmpd_.reset();
    }

    // The messaging agent with its web console on a free port; waits until its row is served.
    void StartAgent()
    {
        web_ = FreePort();
        std::vector<std::string> switches = matest::AgentSwitches(
            *slapd_, "cn=ma,ou=srv,ou=system," + slapd_->suffix(), port_, folder_.path() + "/log");
        // These switches give the console its own port and credentials. The plug-in's row carries
        // this console port, not the agent's port_.
        for (const std::string& s : {"-httpport=" + std::to_string(web_), std::string("-httpuser=admin"),
                                     std::string("-httppassword=console-pw")})
            switches.push_back(s);
        agent_ = matest::StartAgent(switches, port_, folder_.path() + "/qpma.out");
        ASSERT_NE(agent_, nullptr);
        // Column 11 is the HTTP port reported in the status document, so seeing web_ there shows
        // that the console was polled and not merely that a row was added.
        const std::string row = snmpd_->WaitFor(kMa + ".11.1", "INTEGER: " + std::to_string(web_));
        ASSERT_NE(row.find("INTEGER: " + std::to_string(web_)), std::string::npos) << row << agent_->Output();
    }

    // The archive agent with its web console (credentials required) on a free port and without MTP;
    // waits until its row is served.
    void StartArchiveAgent()
    {
        archiveWeb_ = FreePort();
        // The archive agent gets a free port of its own because port_ belongs to the messaging
        // agent, which may run beside it.
        std::vector<std::string> switches = matest::AgentSwitches(
            *slapd_, "cn=aa,ou=srv,ou=system," + slapd_->suffix(), FreePort(), folder_.path() + "/aalog");
        for (const std::string& s : {"-httpport=" + std::to_string(archiveWeb_), std::string("-httpuser=admin"),
                                     std::string("-httppassword=archive-pw"), std::string("-nomtp")})
            switches.push_back(s);
        // The log folder named in the switches has to exist before the agent starts.
        std::filesystem::create_directories(folder_.path() + "/aalog");
        archive_ = std::make_unique<AgentProcess>(QPAA_PROGRAM, switches, folder_.path() + "/qpaa.out");
        // Waits on column 11 as StartAgent does. A match also shows that the console's
        // credentials, which it requires, reached the plug-in.
        const std::string row = snmpd_->WaitFor(kAa + ".11.1", "INTEGER: " + std::to_string(archiveWeb_));
        ASSERT_NE(row.find("INTEGER: " + std::to_string(archiveWeb_)), std::string::npos) << row << archive_->Output();
    }

    uint16_t daemonPort_ = 0;
    uint16_t web_ = 0;
    uint16_t archiveWeb_ = 0;
    std::unique_ptr<SnmpDaemon> snmpd_;
    std::unique_ptr<AgentProcess> agent_;
    std::unique_ptr<AgentProcess> archive_;
};

TEST_F(SnmpDaemonTest, WalkShowsBothTablesWithLiveValues)
{
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    AgentFixture archive([](const std::string&, const HTTPCONTEXT_ENG&) {
        // The fixture reports an uptime of 3600 seconds, which is served in hundredths as 360000.
        return Reply{200, "", StatusDocument(3600, "QPAA")};
    });
    Register(daemonPort_, "agenttype=AGENT_QPAA&port=" + std::to_string(archive.port()));
    // Waits until the fixture has been polled, so that the walk below sees its values. The result
    // is not checked here, because the walk's expectations cover it.
    snmpd_->WaitFor(kAa + ".3.1", "Timeticks: (360000)");

    const std::string walk = snmpd_->Tool("snmpwalk", kBase);
    // "rror" matches both "Error" and "error".
    EXPECT_EQ(walk.find("rror"), std::string::npos) << walk;
    EXPECT_EQ(walk.find("No Such"), std::string::npos) << walk;
    std::vector<std::string> lines;
    // Cuts the output at line feeds; text after the last one would be dropped.
    for (size_t at = 0, nl; (nl = walk.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(walk.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 22u + 17u) << walk;
    // rfind with position 0 can match at the start alone, so a result of 0 means that the line
    // begins with this text.
    EXPECT_EQ(lines.front().rfind("." + kMa + ".1.1 = INTEGER: 1", 0), 0u) << walk;
    EXPECT_EQ(lines[21].rfind("." + kMa + ".22.1 = Gauge32: 0", 0), 0u) << walk;  // no records held
    EXPECT_EQ(lines[22].rfind("." + kAa + ".1.1 = INTEGER: 1", 0), 0u) << walk;
    EXPECT_EQ(lines.back().rfind("." + kAa + ".17.1 = Gauge32: 0", 0), 0u) << walk;
    EXPECT_NE(walk.find("." + kMa + ".2.1 = STRING: \"cn=ma,ou=srv,ou=system," + slapd_->suffix() + "\""),
              std::string::npos)
        << walk;
    EXPECT_NE(walk.find("." + kAa + ".10.1 = STRING: \"9.8.7\""), std::string::npos) << walk;

    // A login moves the agent's request count.
    const std::string before = snmpd_->Get(kMa + ".17.1");
    matest::Connection c(port_);
    ASSERT_TRUE(c.Send(matest::Post("login", matest::LoginBody("alice", "alice-pw"), port_)));
    EXPECT_EQ(c.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
    std::string after;
    // Up to 100 queries with a tenth of a second between them, as the new count shows up only
    // after another poll.
    for (int i = 0; i < 100 && (after = snmpd_->Get(kMa + ".17.1")) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(after, before);
    // An error text would differ from the earlier answer too, so this makes sure that the new
    // answer is still a counter.
    EXPECT_NE(after.find("Counter32: "), std::string::npos) << after;

    // The agent withdraws at its end.
    agent_->Stop();
    // "noSuchName" is what the plug-in's table answers for a row that is not there, while the
    // plug-in itself stays loaded.
    const std::string gone = snmpd_->WaitFor(kMa + ".1.1", "noSuchName");
    EXPECT_NE(gone.find("noSuchName"), std::string::npos) << gone;
    // The port in the log is the console's, since that is the one the agent registered with; #1 is
    // the index its row had.
    EXPECT_NE(snmpd_->Log().find("HBQSNMP: Removed AGENT_QPMA #1 at port " + std::to_string(web_)),
              std::string::npos)
        << snmpd_->Log();
}

TEST_F(SnmpDaemonTest, BothRealAgentsHaveRowsUntilTheArchiveAgentWithdraws)
{
    // StartAgent uses fatal assertions, which would end just that function; this wrapper ends the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(StartArchiveAgent());
    // One walk covers both tables, so the two rows are seen side by side before one of them goes.
    const std::string walk = snmpd_->Tool("snmpwalk", kBase);
    EXPECT_EQ(walk.find("rror"), std::string::npos) << walk;
    EXPECT_NE(walk.find("." + kMa + ".11.1 = INTEGER: " + std::to_string(web_)), std::string::npos) << walk;
    // The archive agent's row: its dotted name, its console's port and version, read with its credentials.
    EXPECT_NE(walk.find("." + kAa + ".1.1 = INTEGER: 1"), std::string::npos) << walk;
    EXPECT_NE(walk.find("." + kAa + ".2.1 = STRING: \".aa.srv.system."), std::string::npos) << walk;
    EXPECT_NE(walk.find("." + kAa + ".3.1 = Timeticks: "), std::string::npos) << walk;
    EXPECT_NE(walk.find("." + kAa + ".10.1 = STRING: \"1.0.5 \""), std::string::npos) << walk;
    EXPECT_NE(walk.find("." + kAa + ".11.1 = INTEGER: " + std::to_string(archiveWeb_)), std::string::npos) << walk;

    // At its end the archive agent withdraws ("&op=remove") and its row goes; the other stays.
    archive_->Stop();
    // Index 1 here belongs to the archive table; each table counts its own rows, so both agents
    // have index 1.
    const std::string gone = snmpd_->WaitFor(kAa + ".1.1", "noSuchName");
    EXPECT_NE(gone.find("noSuchName"), std::string::npos) << gone;
    EXPECT_NE(snmpd_->Log().find("HBQSNMP: Removed AGENT_QPAA #1 at port " + std::to_string(archiveWeb_)),
              std::string::npos)
        << snmpd_->Log();
    // The messaging agent's row must still carry its port, which shows that the removal went by
    // kind and port.
    EXPECT_NE(snmpd_->Get(kMa + ".11.1").find("INTEGER: " + std::to_string(web_)), std::string::npos);
}

TEST_F(SnmpDaemonTest, EdgeCasesOfGetAndGetNext)
{
    // Three messaging agents (the middle one withdrawn: indexes 1 and 3) and two archive agents.
    AgentFixture ma([](const std::string&, const HTTPCONTEXT_ENG&) {
        // Without a second argument the fixture's document is that of a messaging agent.
        return Reply{200, "", StatusDocument(3600)};
    });
    AgentFixture ma3([](const std::string&, const HTTPCONTEXT_ENG&) {
        return Reply{200, "", StatusDocument(5)};
    });
    AgentFixture aa([](const std::string&, const HTTPCONTEXT_ENG&) {
        return Reply{200, "", StatusDocument(7, "QPAA")};
    });
    Register(daemonPort_, "agenttype=AGENT_QPMA&port=" + std::to_string(ma.port()));
    // Port 1 has no fixture behind it. It is registered to take index 2 and withdrawn at once, and
    // the next agent gets index 3 because a freed index is not used again.
    Register(daemonPort_, "agenttype=AGENT_QPMA&port=1");
    Register(daemonPort_, "agenttype=AGENT_QPMA&port=1&op=remove");
    Register(daemonPort_, "agenttype=AGENT_QPMA&port=" + std::to_string(ma3.port()));
    Register(daemonPort_, "agenttype=AGENT_QPAA&port=" + std::to_string(aa.port()));
    // The same kind and port once more must not add a row; if it did, aa2 below would not get
    // index 2.
    Register(daemonPort_,
             "agenttype=AGENT_QPAA&port=" + std::to_string(aa.port() + 0) + "&ssl=0");  // refresh
    AgentFixture aa2([](const std::string&, const HTTPCONTEXT_ENG&) {
        return Reply{200, "", StatusDocument(8, "QPAA")};
    });
    Register(daemonPort_, "agenttype=AGENT_QPAA&port=" + std::to_string(aa2.port()));
    // These three waits make sure that the rows have been polled before the cases run, since the
    // cases query just once and don't retry.
    snmpd_->WaitFor(kAa + ".3.2", "Timeticks: (800)");
    snmpd_->WaitFor(kMa + ".3.1", "Timeticks: (360000)");
    snmpd_->WaitFor(kMa + ".3.3", "Timeticks: (500)");

    struct Case {
        const char* tool;
        std::string oids;
        std::vector<std::string> expected;
    };
    // The GETNEXT cases follow the order of columns first and indexes second: after 4.1 comes 4.3,
    // as index 2 is gone, then 5.1. After the last column, 22.3, the archive table begins with
    // 1.1.
    const Case cases[] = {
        {"snmpget", kMa + ".3.1", {"." + kMa + ".3.1 = Timeticks: (360000)"}},
        {"snmpget", kMa + ".1", {"." + kMa + ".1 = INTEGER: 3"}},  // no index: the latest registration
        {"snmpget", kMa + ".3.2", {"noSuchName"}},
        {"snmpgetnext", kMa + ".4.1", {"." + kMa + ".4.3 = INTEGER: 0"}},
        {"snmpgetnext", kMa + ".4.3", {"." + kMa + ".5.1 = INTEGER: 0"}},
        {"snmpgetnext", kMa + ".21.3", {"." + kMa + ".22.1 = Gauge32: 0"}},
        {"snmpgetnext", kMa + ".22.3", {"." + kAa + ".1.1 = INTEGER: 1"}},
        // Past the last value the walk leaves the tables for whatever the daemon serves next.
        {"snmpgetnext", kAa + ".17.2", {"\n.1.3.6.1.6."}},
        {"snmpget",
         kMa + ".3.1 " + kMa + ".3.3 " + kAa + ".10.1 " + kAa + ".3.2",
         {"." + kMa + ".3.1 = Timeticks: (360000)", "." + kMa + ".3.3 = Timeticks: (500)",
          "." + kAa + ".10.1 = STRING: \"9.8.7\"", "." + kAa + ".3.2 = Timeticks: (800)"}},
    };
    for (const Case& c : cases) {
        // The line feed put in front lets an expected text that starts with "\n", as in the case
        // past the last value, match on the first line too.
        const std::string out = "\n" + snmpd_->Tool(c.tool, c.oids);
        // Each expected text is searched for on its own, so the order of the answers in the last
        // case doesn't matter.
        for (const std::string& e : c.expected)
            EXPECT_NE(out.find(e), std::string::npos) << c.tool << " " << c.oids << "\n" << out;
    }
}

TEST_F(SnmpDaemonTest, HungAgentDoesNotStallTheDaemon)
{
    // The fourth member of this reply makes the fixture hold the request instead of answering it.
    AgentFixture hung([](const std::string&, const HTTPCONTEXT_ENG&) { return Reply{200, "", "", true}; });
    AgentFixture live([](const std::string&, const HTTPCONTEXT_ENG&) {
        return Reply{200, "", StatusDocument(1)};
    });
    // The live agent is registered and polled first, so it has index 1 and a value to serve before
    // the hung one is added.
    Register(daemonPort_, "agenttype=AGENT_QPMA&port=" + std::to_string(live.port()));
    snmpd_->WaitFor(kMa + ".3.1", "Timeticks: (100)");
    Register(daemonPort_, "agenttype=AGENT_QPMA&port=" + std::to_string(hung.port()));
    // Waits up to about five seconds for the poll to reach the hung fixture. Without this the
    // queries below could run before the plug-in is waiting on it.
    for (int i = 0; i < 100 && hung.Seen().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(hung.Seen().empty());
    // While a poll waits on the hung agent, requests are answered at once.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string out = snmpd_->Get(kMa + ".3.1");
        EXPECT_NE(out.find("Timeticks: (100)"), std::string::npos) << out;
        // The tool sends its second try after two seconds, so an answer that needed a retry fails
        // this limit as well.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

TEST_F(SnmpDaemonTest, UnloadThroughTheModuleTableLeavesTheDaemonRunning)
{
    AgentFixture ma([](const std::string&, const HTTPCONTEXT_ENG&) {
        return Reply{200, "", StatusDocument(2)};
    });
    Register(daemonPort_, "agenttype=AGENT_QPMA&port=" + std::to_string(ma.port()));
    snmpd_->WaitFor(kMa + ".3.1", "Timeticks: (200)");
    // The module's row in the daemon's module table (dlmodName), then dlmodStatus = unload (5).
    const std::string names = snmpd_->Tool("snmpwalk", ".1.3.6.1.4.1.2021.13.14.2.1.2");
    const size_t at = names.find(" = STRING: \"Hbqweb\"");
    ASSERT_NE(at, std::string::npos) << names;
    // The row number stands between the last dot before the match and the match itself:
    // "...14.2.1.2.1 = STRING: ..." gives "1".
    const std::string row = names.substr(names.rfind('.', at) + 1, at - names.rfind('.', at) - 1);
    const std::string set =
        snmpd_->Tool("snmpset", ".1.3.6.1.4.1.2021.13.14.2.1.5." + row + " i 5", "private");
    EXPECT_EQ(set.find("rror"), std::string::npos) << set;
    // "No Such Object" comes from the daemon once nothing serves this part of the tree, unlike the
    // "noSuchName" of a loaded plug-in with a missing row.
    const std::string after = snmpd_->WaitFor(kMa + ".3.1", "No Such Object");
    EXPECT_NE(after.find("No Such Object"), std::string::npos) << after;
    // The daemon has to outlive its module, so this is asked after the unload has taken effect.
    EXPECT_TRUE(snmpd_->Running());
    EXPECT_NE(snmpd_->Log().find("HBQSNMP: Harborset Quillpost SNMP plugin shutdown"), std::string::npos)
        << snmpd_->Log();
    // The registration server is gone with it.
    EXPECT_FALSE(matest::Accepts(daemonPort_));
}

}  // namespace
