// The TCP agent framework hosted by the archive agent: its block of messages stands ten higher in the
// agent's table, with the agent's own thread names and warning, and a started framework names its threads
// and log lines from there.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/agent/shell/shell_process.h"
#include "server/base/event_log.h"
#include "server/base/language.h"
#include "server/net/socket/socket.h"
#include "server/net/tcp_agent/tcp_agent.h"
#include "tests/fixtures/agents/agent_process.h"

namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;

void Display(const char* line)
{
    std::lock_guard lock(g_linesLock);
    g_lines.emplace_back(line);
}

uint32_t Ignore(TCPA_REQUEST* /*request*/)
{
    return TCPA_RESULT_NOT_SOCKET;
}

TEST(ArchiveAgentFrameworkTest, TheFrameworkBlockStandsTenHigherWithTheAgentsNames)
{
    const char* const* agent = AppGetMessageTable();
    const char* const* framework = TcpAMessageTexts();
    const struct {
        unsigned number;
        const char* text;
    } own[] = {{911, "QPAA-TCP-LISTENER"},
               {912, "QPAA-TCP-DISPATCHER"},
               {913, "QPAA-TCP-HANDLER"},
               {951, "Warning, configured address may not match actual address."}};
    for (unsigned n = TCPA_MESSAGE_FIRST; n <= TCPA_MESSAGE_LAST; ++n) {
        SCOPED_TRACE(n + QPAA_FRAMEWORK_SHIFT);
        std::string expected = framework[n];
        for (const auto& o : own)
            if (o.number == n + QPAA_FRAMEWORK_SHIFT) expected = o.text;
        if (!expected.empty()) {
            EXPECT_EQ(agent[n + QPAA_FRAMEWORK_SHIFT], expected);
        }
    }
    // Outside the block the numbers are the same as the framework's; the SSL texts below it are the agent's.
    EXPECT_STREQ(agent[139], framework[139]);
    EXPECT_STREQ(agent[903], "Starting %e1");
    EXPECT_STREQ(agent[888], "SSL initialization failure %r1");
    EXPECT_STREQ(framework[901], "QPMA-TCP-LISTENER");
}

// Starts and stops the framework with `language` and the message shift; the lines it logged.
std::string RunFramework(MM_VOID language, uint16_t shift)
{
    {
        std::lock_guard lock(g_linesLock);
        g_lines.clear();
    }
    MM_VOID log = nullptr;
    EXPECT_EQ(ZdpLogOpen(&log, "/tmp", 0, "qaa", 1, 1, nullptr, ZDP_LOG_LEVEL_DIAGNOSTIC, 0, language, 0, &Display), 0);
    MM_VOID kernel = nullptr;
    EXPECT_EQ(svTcpLoad(nullptr, 0, &kernel), 0);
    TcpASetMessageShift(shift);
    EXPECT_EQ(TcpASetOption(TCPA_OPT_LANGUAGE, reinterpret_cast<uintptr_t>(language)), 0);
    EXPECT_EQ(TcpASetOption(TCPA_OPT_LOG, reinterpret_cast<uintptr_t>(log)), 0);
    EXPECT_EQ(TcpASetOption(TCPA_OPT_HANDLERS, 2), 0);
    EXPECT_EQ(TcpAStart(kernel, nullptr, "127.0.0.1", matest::FreePort(), 2, 10, &Ignore), 0);
    TcpAStop();
    TcpASetMessageShift(0);
    svTcpUnload(&kernel);
    ZdpLogClose(&log);
    std::lock_guard lock(g_linesLock);
    std::string all;
    for (const auto& line : g_lines) all += line + "\n";
    return all;
}

TEST(ArchiveAgentFrameworkTest, EachHostsTableNamesTheFrameworksThreadsAndLines)
{
    ASSERT_EQ(ShellStartMemory(), 0);
    ASSERT_EQ(AppInitData(), 0);
    ASSERT_EQ(AppStartLanguage(), 0);
    // The messaging agent's table holds the framework's texts at the framework's own numbers.
    MM_VOID messaging = nullptr;
    ASSERT_EQ(ZdpLangCreate("en", 0, 0, 0, 0, 0, &messaging, TcpAMessageTexts()), 0);
    const struct {
        const char* host;
        MM_VOID language;
        uint16_t shift;
        const char* other;
    } hosts[] = {{"QPAA", AppGetData()->language, QPAA_FRAMEWORK_SHIFT, "QPMA"}, {"QPMA", messaging, 0, "QPAA"}};
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.host);
        const std::string all = RunFramework(h.language, h.shift);
        for (const char* line : {"Starting %-TCP-LISTENER", "Starting %-TCP-DISPATCHER", "Starting %-TCP-HANDLER_1",
                                 "Starting %-TCP-HANDLER_2", "Exiting %-TCP-LISTENER", "Exiting %-TCP-DISPATCHER",
                                 "Exiting %-TCP-HANDLER_1"}) {
            std::string expected = line;
            expected.replace(expected.find('%'), 1, h.host);
            EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
        }
        EXPECT_EQ(all.find(h.other), std::string::npos) << all;
    }
    ZdpLangDestroy(&messaging);
    ZdpLangDestroy(&AppGetData()->language);
    AppFreeData();
    ShellStopMemory();
}

}  // namespace
