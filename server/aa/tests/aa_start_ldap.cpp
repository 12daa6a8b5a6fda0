// The archive agent program against a private directory server seeded by the schema tool (its default
// system, server, archive agent and module entries) plus a few systems of its own: the settings' stop
// rules, the configuration dump, the missing log folder, the open-file limit, the pid file and the stop
// by signal.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/aa/aa_callback.h"
#include "server/aa/aa_data.h"
#include "server/aa/aa_mtp_peers.h"
#include "server/aa/aa_settings.h"
#include "server/aa/aa_switches.h"
#include "server/agent/shell/shell_process.h"
#include "server/agent/shell/shell_text.h"
#include "server/engine/engine.h"
#include "tests/fixtures/agents/agent_directory_setup.h"
#include "tests/fixtures/agents/agent_process.h"

namespace {

using matest::AgentProcess;

class ArchiveAgentStartTest : public matest::AgentSuite {
  protected:
    static void SetUpTestSuite()
    {
        StartAgentSuite();
        if (HasFatalFailure()) return;
        // The archive module needs the search engine's character table.
        std::filesystem::create_directories(root_->path() + "/opt/varden/lib");
        std::ofstream(root_->path() + "/opt/varden/lib/kschr215.dat") << "table";
        const std::string& s = slapd_->suffix();
        const std::string port = std::to_string(slapd_->ldap_port());
        // The schema tool's default entries, as an installation makes them.
        const std::string agents = root_->path() + "/agents";
        const std::string address = "127.0.0.1:" + port, service = "ou=Quillpost," + s;
        AgentProcess seed(SCHEMASEED_PROGRAM,
                          {"-r", address, "-u", slapd_->admin_dn(), "-p", slapd_->admin_password(), "-s", service,
                           "-m", "-a", "-i", "127.0.0.1", "-b", agents},
                          root_->path() + "/schemaseed.out");
        ASSERT_EQ(seed.WaitExit(120), 0) << seed.Output();
        // Systems of our own: `serverLines` and `agentLines` complete the server and the agent.
        std::string ldif;
        auto system = [&](const std::string& name, const std::string& systemLines, const std::string& serverLines,
                          const std::string& agentLines) {
            const std::string sys = "ou=" + name + "," + s;
            ldif += "dn: " + sys + "\nobjectClass: vqpSystem\nou: " + name + "\nvqpVersion: 1\n" + systemLines + "\n";
            ldif += "dn: ou=srv," + sys + "\nobjectClass: vqpServer\nou: srv\n" + serverLines + "\n";
            ldif += "dn: cn=aa,ou=srv," + sys + "\nobjectClass: vqpArchiveAgent\ncn: aa\nvqpVersion: 1\n" + agentLines +
                    "\n";
        };
        system("disabled", "vqpArchivePassphrase: pass\n", "", "");
        system("nopass", "", "vqpServices: 1\n", "");
        system("syspass", "vqpArchivePassphrase: only-here\n", "vqpServices: 1\nvqpSNMP: 1\n",
               "vqpPort: MTP:9312\nvqpAgentSettings: MTPSSL:0\n");
        system("nosnmp", "vqpArchivePassphrase: pass\n", "vqpServices: 1\n", "");
        // Messaging agents beside the archive agent: one with an address of its own, one on a second server
        // named by a host name; MTPALLOW adds an address and a name that does not resolve.
        system("peers", "vqpArchivePassphrase: pass\n", "vqpServices: 1\n",
               "vqpPort: MTP:9313\nvqpAgentSettings: MTPSSL:0\n"
               "vqpAgentSettings: MTPALLOW:192.0.2.1, no-such-host.invalid\n");
        ldif += "dn: cn=ma,ou=srv,ou=peers," + s + "\nobjectClass: vqpMessagingAgent\ncn: ma\nvqpVersion: 1\n"
                "vqpIPAddress: 10.1.2.3\n\n";
        ldif += "dn: ou=srv2,ou=peers," + s + "\nobjectClass: vqpServer\nou: srv2\nvqpIPAddress: localhost\n\n";
        ldif += "dn: cn=ma,ou=srv2,ou=peers," + s + "\nobjectClass: vqpMessagingAgent\ncn: ma\nvqpVersion: 1\n\n";
        // An LDAP profile whose second connection cannot be parsed.
        system("badprofile", "vqpArchivePassphrase: pass\nvqpLDAPProfileDN: cn=profile,ou=badprofile," + s + "\n",
               "vqpServices: 1\n", "");
        ldif += "dn: cn=profile,ou=badprofile," + s + "\nobjectClass: vqpLDAPProfile\ncn: profile\nvqpLDAPProxy: " +
                slapd_->admin_dn() + ":" + slapd_->admin_password() + "\nvqpLDAPConnection: 127.0.0.1," + port +
                ",0,,0\nvqpLDAPConnection: 127.0.0.1 only\n\n";
        ASSERT_TRUE(slapd_->AddLdif(ldif));
        // What the archive module needs of an installation: the search library's character table.
        const std::string lib = root_->path() + "/opt/varden/lib";
        std::filesystem::create_directories(lib);
        std::filesystem::copy_file(QPAA_CHAR_TABLES, lib + "/kschr215.dat",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    void SetUp() override
    {
        AgentSuite::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(log());
    }

    std::string log() const { return folder_.path() + "/log"; }
    std::string SeededAgent() const { return "cn=ArchiveAgent,ou=LINUXSERVER,ou=Quillpost," + slapd_->suffix(); }
    std::string Agent(const std::string& system) const { return "cn=aa,ou=srv,ou=" + system + "," + slapd_->suffix(); }
    std::vector<std::string> Switches(const std::string& home, const std::string& logFolder = "") const
    {
        return matest::AgentSwitches(*slapd_, home, port_, logFolder.empty() ? log() : logFolder);
    }
    std::string PidFile() const { return root_->path() + "/var/opt/varden/quillpost/temp/qpaa.pid"; }

    // Waits (bounded) until the agent's output holds `text`; false when it ended first or time ran out.
    static bool WaitForOutput(AgentProcess& agent, const std::string& text)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (agent.Output().find(text) != std::string::npos) return true;
            if (agent.WaitExit(0) != -1) return agent.Output().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // True when every text occurs in `out` after the one before it.
    static void ExpectInOrder(const std::string& out, const std::vector<std::string>& texts)
    {
        size_t at = 0;
        for (const auto& text : texts) {
            const size_t found = out.find(text, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << out;
            at = found + text.size();
        }
    }
};

constexpr const char* kRunning = "Web Console: Disabled";

TEST_F(ArchiveAgentStartTest, SettingChecksStopTheAgentWithTheirMessage)
{
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string home;
        const char* message;
    };
    const Case cases[] = {
        {"services disabled", {}, Agent("disabled"), " This service has been disabled."},
        {"no passphrase", {}, Agent("nopass"), "Error: An archive passphrase has not been specified for the system."},
        {"no directory", {"-nodir"}, Agent("syspass"), " This service has been disabled."},
        {"broken LDAP profile", {}, Agent("badprofile"), "LDAP validation failure: Error parsing LDAP connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto switches = Switches(c.home);
        switches.insert(switches.end(), c.extra.begin(), c.extra.end());
        AgentProcess agent(QPAA_PROGRAM, switches, folder_.path() + "/out.txt");
        EXPECT_EQ(agent.WaitExit(), 0);
        const std::string out = agent.Output();
        // Logged under "CFG" after the dump, and reported on the console with the agent's prefix.
        ExpectInOrder(out, {kRunning, std::string("CFG ") + c.message});
        ExpectInOrder(out, {std::string("QPAA: ") + c.message, "QPAA: Cleaning up..."});
    }
}

TEST_F(ArchiveAgentStartTest, TheDumpListsTheSettingsInOrderAndSigtermStopsInOrder)
{
    AgentProcess agent(QPAA_PROGRAM, Switches(SeededAgent()), folder_.path() + "/out.txt");
    ASSERT_TRUE(WaitForOutput(agent, kRunning)) << agent.Output();
    if (geteuid() == 0) {
        // Written once the services run, removed at the end.
        for (int i = 0; i < 200 && !std::filesystem::exists(PidFile()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream pid(PidFile());
        std::string text((std::istreambuf_iterator<char>(pid)), {});
        EXPECT_EQ(text, std::to_string(agent.pid()) + "\n");
    }
    EXPECT_EQ(agent.Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(PidFile()));
    const std::string port = std::to_string(port_);
    ExpectInOrder(agent.Output(),
                  {"************************* Initializing ************************", "Configured agent with",
                   "IP/DNS Address: 127.0.0.1", "IP Bind to Address: True", "Port: " + port, "Threads: 15",
                   "Maximum connections: ", "SSL: Disabled", "SSL Cert Path: ", "SSL Cert File: ", "SSL Key File: ",
                   "Work Path: ", "Archive Queue Path: " + root_->path() + "/agents", "Message Transfer Protocol: Enabled",
                   "Message Transfer Protocol Address: 127.0.0.1", "Message Transfer Protocol Port: 8312",
                   "Log Path: " + log(), "Log to disk: Yes", "Log Level: Diagnostic", "Log Max Age (in days): 14",
                   "Log Max Size (in MB): 128", kRunning, "QPAA: Unload requested!", "QPAA: Cleaning up...",
                   "QPAA: Unloading..."});
    // Without MTP SSL the seeded messaging agent's address (the directory's) may send besides loopback.
    EXPECT_NE(agent.Output().find("MTP SSL is off: besides loopback, only 127.0.0.1 may send"), std::string::npos)
        << agent.Output();
    // The lines also went to the log file.
    std::string logged;
    for (const auto& entry : std::filesystem::directory_iterator(log())) {
        std::ifstream in(entry.path());
        logged.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(logged.find("Message Transfer Protocol Port: 8312"), std::string::npos) << logged;
}

TEST_F(ArchiveAgentStartTest, TheArchiveModuleOpensItsStoreOrStopsTheStart)
{
    {
        // The seeded module settings put the store under the agents' folder; only the agent may enter it.
        AgentProcess agent(QPAA_PROGRAM, Switches(SeededAgent()), folder_.path() + "/out.txt");
        ASSERT_TRUE(WaitForOutput(agent, kRunning)) << agent.Output();
        const std::string store = root_->path() + "/agents/aa/store";
        for (const std::string& folder : {store, store + "/ksidx"}) {
            struct stat info {};
            ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
            EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
        }
        EXPECT_EQ(agent.Stop(), 0);
    }
    // A passphrase that is not the servers' cipher text stops the start; the text never shows.
    AgentProcess agent(QPAA_PROGRAM, Switches(Agent("syspass")), folder_.path() + "/out2.txt");
    EXPECT_EQ(agent.WaitExit(), 1);
    const std::string out = agent.Output();
    ExpectInOrder(out, {"QPAA: Agent initialization failure [0xD233]", "QPAA: Cleaning up..."});
    EXPECT_EQ(out.find("only-here"), std::string::npos);
}

TEST_F(ArchiveAgentStartTest, ALogFolderThatCannotBeMadeIsAWarningAndTheAgentRuns)
{
    // Under a plain file the folder can be made by nobody, root included.
    std::ofstream(folder_.path() + "/plain-file") << "x";
    const std::string missing = folder_.path() + "/plain-file/log";
    AgentProcess agent(QPAA_PROGRAM, Switches(SeededAgent(), missing), folder_.path() + "/out.txt");
    ASSERT_TRUE(WaitForOutput(agent, kRunning)) << agent.Output();
    EXPECT_EQ(agent.Stop(), 0);
    ExpectInOrder(agent.Output(), {"QPAA: Event log initialization warning", "QPAA: Cause:",
                                   "QPAA: The event log path does not exist.", "QPAA: Disk logging has been turned off.",
                                   "QPAA: " + missing, "Log to disk: No", kRunning});
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ArchiveAgentStartTest, ALoweredHardFileLimitLowersTheConnections)
{
    // The shell lowers both limits to 300 and, for root, takes away the right to raise them again.
    std::vector<std::string> arguments = {"-c", "ulimit -Sn 300 && ulimit -Hn 300 && exec \"$@\"", "sh"};
    if (geteuid() == 0) arguments.insert(arguments.end(), {"setpriv", "--bounding-set=-sys_resource", "--"});
    arguments.push_back(QPAA_PROGRAM);
    const auto switches = Switches(SeededAgent());
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    AgentProcess agent("/bin/sh", arguments, folder_.path() + "/out.txt");
    ASSERT_TRUE(WaitForOutput(agent, kRunning)) << agent.Output();
    EXPECT_EQ(agent.Stop(), 0);
    // 300 descriptors less 100 and the 5 directory connections leave 195 client connections.
    const std::string out = agent.Output();
    const bool told = out.find("Warning: Unable to increase maximum available file descriptors (no root permissions); "
                               "maximum connections set to 195") != std::string::npos ||
                      out.find("Warning: Unable to increase maximum available file descriptors; maximum connections "
                               "set to 195") != std::string::npos;
    EXPECT_TRUE(told) << out;
    ExpectInOrder(out, {"Unable to increase", "Maximum connections: 195"});
}

TEST_F(ArchiveAgentStartTest, ADaemonKeepsItsFilesToItsOwnerAndStopsBySigterm)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root runs the agent as a daemon";
    auto switches = Switches(SeededAgent());
    switches.push_back("-daemon");
    AgentProcess parent(QPAA_PROGRAM, switches, folder_.path() + "/out.txt");
    EXPECT_EQ(parent.WaitExit(), 0);
    // The detached agent writes its pid file once its services run.
    pid_t daemon = 0;
    for (int i = 0; i < 1500 && daemon == 0; ++i) {
        std::ifstream in(PidFile());
        if (!(in >> daemon)) daemon = 0;
        if (daemon == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(daemon, 0) << parent.Output();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(log())) files.push_back(entry.path());
    ASSERT_EQ(kill(daemon, SIGTERM), 0);
    for (int i = 0; i < 1500 && kill(daemon, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kill(daemon, 0), 0) << "the daemon did not stop";
    EXPECT_FALSE(std::filesystem::exists(PidFile()));
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    // Nothing of its start reached the console: a daemon has none.
    EXPECT_EQ(parent.Output().find("Initializing"), std::string::npos);
}

// The settings read in process, for what the dump does not show.
class ArchiveAgentSettingsTest : public ArchiveAgentStartTest {
  protected:
    void TearDown() override { Release(); }
    static void Release()
    {
        QP_EngineDestroy(&AppGetData()->engine);
        AppFreeData();
    }
    // A fresh read of the agent `home` with the suite's switches and `extra`.
    RESULT Read(const std::string& home, std::vector<std::string> extra = {})
    {
        Release();
        EXPECT_EQ(AppInitData(), 0);
        EXPECT_EQ(QP_EngineCreate(&AppCallback, 0, &AppGetData()->engine), 0);
        auto switches = Switches(home);
        switches.insert(switches.begin(), "qpaa");
        switches.insert(switches.end(), extra.begin(), extra.end());
        std::vector<const char*> argv;
        for (const auto& s : switches) argv.push_back(s.c_str());
        char error[256] = {};
        EXPECT_EQ(ParseSwitches(int(argv.size()), argv.data(), nullptr, nullptr, error, sizeof error), 0) << error;
        return AppReadSettings();
    }
};

TEST_F(ArchiveAgentSettingsTest, TheServersSnmpFlagReplacesTheDefaultAndSwitchesComeLast)
{
    ASSERT_EQ(Read(Agent("nosnmp")), 0);
    EXPECT_EQ(AppGetSettings()->snmp, 0u);
    EXPECT_EQ(AppGetSettings()->mtpPort, 0u);
    ASSERT_EQ(Read(Agent("syspass")), 0);
    EXPECT_EQ(AppGetSettings()->snmp, 1u);
    EXPECT_EQ(AppGetSettings()->mtpPort, 9312u);
    ASSERT_EQ(Read(Agent("syspass"), {"-nosnmp", "-mtpssl=enable", "-nomtp"}), 0);
    EXPECT_EQ(AppGetSettings()->snmp, 0u);
    EXPECT_EQ(AppGetSettings()->mtpSsl, 1u);
    EXPECT_EQ(AppGetSettings()->mtpPort, 0u);
}

TEST_F(ArchiveAgentSettingsTest, APassphraseOnlyOnTheSystemReachesTheCheckAndTheModule)
{
    ASSERT_EQ(Read(Agent("syspass")), 0);
    EXPECT_STREQ(AppGetSettings()->archivePassphrase, "only-here");
    std::string passphrase = "(none)";
    for (FIELD* f = AppGetSettings()->moduleSettings; f != nullptr && f->tag != nullptr; ++f)
        if (std::string(f->tag) == "AM_Passphrase") passphrase = reinterpret_cast<const char*>(f->value);
    EXPECT_EQ(passphrase, "only-here");
}

// Without MTP SSL the receiver serves, beside loopback, MTPALLOW's addresses and the addresses of the
// messaging agents of the agent's own system, names resolved; with no messaging agents only MTPALLOW's.
TEST_F(ArchiveAgentSettingsTest, ClearTextMtpPeersAreTheSettingsAndTheSystemsMessagingAgents)
{
    struct Case {
        const char* system;
        const char* allow;  // replaces MTPALLOW when not null
        std::vector<std::string> peers;  // sorted
    };
    const Case cases[] = {
        {"peers", nullptr, {"10.1.2.3", "127.0.0.1", "192.0.2.1"}},
        {"syspass", nullptr, {}},
        {"syspass", "192.0.2.9 ,192.0.2.10,,", {"192.0.2.10", "192.0.2.9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        ASSERT_EQ(Read(Agent(c.system)), 0);
        if (c.allow != nullptr) ShellCopyText(AppGetSettings()->mtpAllowedPeers, c.allow);
        std::vector<std::string> peers = MTPAllowedPeers();
        std::sort(peers.begin(), peers.end());
        EXPECT_EQ(peers, c.peers);
    }
}

}  // namespace
