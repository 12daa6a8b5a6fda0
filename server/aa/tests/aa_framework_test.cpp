// The TCP agent framework hosted by the archive agent: its block of messages stands ten higher in the
// agent's table, with the agent's own thread names and warning, and a started framework names its threads
// and log lines from there.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/base/event_log.h"
#include "server/base/language.h"
#include "server/ma/agent_shell/shell_process.h"
#include "server/ma/tests/agent_process.h"
#include "server/net/tcp_agent.h"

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

TEST(ArchiveAgentFrameworkTest, StartedUnderTheAgentsTableItsThreadsAndLinesCarryTheAgentsNames)
{
    ASSERT_EQ(ShellStartMemory(), 0);
    ASSERT_EQ(AppInitData(), 0);
    ASSERT_EQ(AppStartLanguage(), 0);
    MM_VOID language = AppGetData()->language;
    MM_VOID log = nullptr;
    ASSERT_EQ(ZdpLogOpen(&log, "/tmp", 0, "qaa", 1, 1, nullptr, ZDP_LOG_LEVEL_DIAGNOSTIC, 0, language, 0, &Display), 0);
    TcpASetMessageShift(QPAA_FRAMEWORK_SHIFT);
    ASSERT_EQ(TcpASetOption(TCPA_OPT_LANGUAGE, reinterpret_cast<uintptr_t>(language)), 0);
    ASSERT_EQ(TcpASetOption(TCPA_OPT_LOG, reinterpret_cast<uintptr_t>(log)), 0);
    ASSERT_EQ(TcpASetOption(TCPA_OPT_HANDLERS, 2), 0);
    ASSERT_EQ(TcpAStart(AppGetData()->socketKernel, nullptr, "127.0.0.1", matest::FreePort(), 2, 10, &Ignore), 0);
    TcpAStop();
    TcpASetMessageShift(0);
    ZdpLogClose(&log);
    std::string all;
    for (const auto& line : g_lines) all += line + "\n";
    for (const char* line : {"Starting QPAA-TCP-LISTENER", "Starting QPAA-TCP-DISPATCHER", "Starting QPAA-TCP-HANDLER_1",
                             "Starting QPAA-TCP-HANDLER_2", "Exiting QPAA-TCP-LISTENER", "Exiting QPAA-TCP-DISPATCHER",
                             "Exiting QPAA-TCP-HANDLER_1"}) {
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
    }
    EXPECT_EQ(all.find("QPMA"), std::string::npos) << all;
    ZdpLangDestroy(&AppGetData()->language);
    AppFreeData();
    ShellStopMemory();
}

}  // namespace
