// The archive agent program's command line: help, switch failures and the daemon start.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/agent/tests/agent_test_folder.h"
#include "tests/fixtures/agents/agent_process.h"

namespace {

using matest::AgentProcess;

// Runs the real qpaa program as a child process with a given command line and checks its exit code
// and the text it wrote. Each test has its own temporary folder for that text and waits for the
// exit before reading it. A refused command line still ends with 0, so a refusal shows only in the
// text; the one expected failure code is 1, for a daemon start without root.
TEST(ArchiveAgentProcessTest, HelpListsTheArchiveSwitchesInOrder)
{
    matest::TempFolder folder;
    AgentProcess agent(QPAA_PROGRAM, {"?"}, folder.str() + "/help.txt");
    EXPECT_EQ(agent.WaitExit(), 0);
    const std::string out = agent.Output();
    const char* const inOrder[] = {
        "Varden Quillpost Archive Agent Syntax: qpaa [@startupfile] [options]", "  -home=[DN Format]",
        "  -queue=", "  -nosnmp", "Security Options:", "Directory Options:", "LDAP Configuration Options:",
        "Message Transfer Protocol Options:", "  -mtpssl=[enable | disable]", "Logging Options:",
        "Web Console Options:", "  -httpssl[enable | disable]", "  -help, /?", "  @[startupfile]",
    };
    size_t at = 0;
    for (const char* line : inOrder) {
        SCOPED_TRACE(line);
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << out;
        // The next search starts here, so a line that occurs only before its predecessor counts as
        // missing.
        at = found;
    }
    // Searched from the beginning of the help, not from the last match; the next test expects
    // mtpconnecttimeout to be refused as unknown.
    EXPECT_EQ(out.find("httprefresh"), std::string::npos);
    EXPECT_EQ(out.find("mtpconnecttimeout"), std::string::npos);
}

TEST(ArchiveAgentProcessTest, SwitchesTheArchiveAgentLacksAreUnknown)
{
    matest::TempFolder folder;
    for (const char* word : {"-mtpconnecttimeout=5", "-mtpdatatimeout=5", "-keepalive=3", "-ssltimeout=9", "-bogus"}) {
        SCOPED_TRACE(word);
        AgentProcess agent(QPAA_PROGRAM, {word}, folder.str() + "/out.txt");
        EXPECT_EQ(agent.WaitExit(), 0);
        const std::string out = agent.Output();
        // The leading newline requires the message to begin a line of its own.
        EXPECT_NE(out.find("\nQPAA: Command line failure [0x9503]"), std::string::npos) << out;
        EXPECT_NE(out.find("QPAA: Unknown Parameter: "), std::string::npos) << out;
    }
}

TEST(ArchiveAgentProcessTest, APasswordInAFailingSwitchIsNeverShown)
{
    matest::TempFolder folder;
    // The length makes the switch fail, and the repeated letter lets the search for SSSS catch
    // even a four-character piece of the value.
    const std::string secret(300, 'S');
    // A value joined to its switch is masked after the switch name; a value passed as a separate
    // argument is masked whole.
    const struct {
        std::vector<std::string> arguments;
        const char* shown;
    } cases[] = {
        {{"-password=" + secret}, "Parameter too long: -password=****"},
        {{"-ldappwd", secret}, "Parameter too long: ****"},
        {{"/HttpPassword-" + secret}, "Parameter too long: /HttpPassword-****"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        AgentProcess agent(QPAA_PROGRAM, c.arguments, folder.str() + "/out.txt");
        EXPECT_EQ(agent.WaitExit(), 0);
        const std::string out = agent.Output();
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        EXPECT_EQ(out.find("SSSS"), std::string::npos) << out;
    }
}

TEST(ArchiveAgentProcessTest, DaemonStartNeedsRootAndReportsIntoAnOwnerOnlyErrorFile)
{
    matest::TempFolder root;
    // Set before the agent starts, because the child inherits the environment and the error file
    // is looked for under this folder.
    ASSERT_EQ(setenv("QP_ROOT", root.str().c_str(), 1), 0);
    AgentProcess agent(QPAA_PROGRAM, {"daemon", "-bogus"}, root.str() + "/out.txt");
    if (geteuid() != 0) {
        EXPECT_EQ(agent.WaitExit(), 1);
        EXPECT_NE(agent.Output().find("You must be root to run as a daemon."), std::string::npos);
        return;
    }
    // The parent returns at once; the detached agent reports into its error file and ends by itself.
    EXPECT_EQ(agent.WaitExit(), 0);
    const std::string errorFile = root.str() + "/var/opt/varden/log/quillpost/qpaa.err";
    std::string report;
    // Polls for at most 300 times 50 ms, about 15 seconds; a file that does not exist yet just
    // reads as empty.
    for (int i = 0; i < 300 && report.find("Unknown Parameter") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(errorFile);
        report.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(report.find("\nQPAA: Command line failure [0x9503]"), std::string::npos) << report;
    struct stat info {};
    ASSERT_EQ(stat(errorFile.c_str(), &info), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    unsetenv("QP_ROOT");
}

}  // namespace
