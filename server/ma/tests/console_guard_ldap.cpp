// The agent program's web console against a private directory server: the pages that change state refuse
// a GET, a POST without the form token or with a wrong one, and a POST from another site; a good POST
// changes only the settings it carries and the log names who made the change; the same over TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/agent/tests/console_test_util.h"
#include "server/base/tests/temp_folder.h"
#include "server/directory/tests/directory_test_env.h"
#include "tests/fixtures/agents/agent_directory_setup.h"
#include "tests/fixtures/agents/agent_process.h"

namespace {

using namespace dirtest;
using consoletest::FormTokenOf;
using consoletest::Reply;
using consoletest::Request;

constexpr const char* kAdmin = "admin:console-pw";

class ConsoleGuardTest : public matest::AgentSuite {
  protected:
    static void SetUpTestSuite()
    {
        StartAgentSuite();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(slapd_->AddLdif(matest::AgentSystemLdif(slapd_->suffix(), "vqpServices: 1\nvqpThreads: 4\n")));
    }
    void SetUp() override
    {
        AgentSuite::SetUp();
        if (HasFatalFailure()) return;
        web_ = matest::FreePort();
    }

    // The agent with its console on web_, the console password in a start-up file as an operator keeps it.
    std::unique_ptr<matest::AgentProcess> Start(bool tls)
    {
        std::vector<std::string> switches = matest::AgentSwitches(
            *slapd_, "cn=ma,ou=srv,ou=system," + slapd_->suffix(), port_, folder_.path() + "/log");
        const std::string secrets = folder_.path() + "/qpma.secrets";
        std::ofstream(secrets) << "-httpuser=admin\n-httppassword=console-pw\n";
        std::filesystem::permissions(secrets, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        switches.push_back("@" + secrets);
        switches.push_back("-httpport=" + std::to_string(web_));
        if (tls) {
            switches.push_back("-ssl=enable");
            switches.push_back("-certfile=" + slapd_->folder() + "/server.pem");
            switches.push_back("-keyfile=" + slapd_->folder() + "/server.key");
            switches.push_back("-keypassword=key-secret-19");
            switches.push_back("-httpssl=enable");
        }
        auto agent = matest::StartAgent(switches, port_, folder_.path() + "/out.txt");
        for (int i = 0; agent && i < 200 && !matest::Accepts(web_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return agent;
    }

    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(web_) + "\r\n"; }
    std::string Self(bool tls) const { return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(web_); }

    // A value of the configuration page, by its label.
    std::string Setting(const std::string& label, bool tls = false) const
    {
        const std::string page = Request(web_, "GET", "/settings", false, kAdmin, tls).body;
        const std::string cell = label + "</td><td>";
        const size_t at = page.find(cell);
        if (at == std::string::npos) return "(missing)";
        const size_t start = at + cell.size();
        return page.substr(start, page.find("</td>", start) - start);
    }

    // The agent's log files, once they hold `text` (bounded wait; what there is otherwise).
    std::string LogWith(const std::string& text) const
    {
        std::string all;
        for (int i = 0; i < 100; ++i) {
            all.clear();
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(folder_.path() + "/log", ec)) {
                std::ifstream in(entry.path());
                all += std::string(std::istreambuf_iterator<char>(in), {});
            }
            if (all.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return all;
    }

    size_t LogFiles() const
    {
        size_t count = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder_.path() + "/log", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++count;
        return count;
    }

    uint16_t web_ = 0;
};

TEST_F(ConsoleGuardTest, ChangesNeedAPostWithTheUsersFormTokenFromTheConsoleItself)
{
    auto agent = Start(false);
    ASSERT_NE(agent, nullptr);
    const std::string token = FormTokenOf(Request(web_, "GET", "/logsettings", false, kAdmin).body);
    ASSERT_EQ(token.size(), 64u);
    std::string wrong = token;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    EXPECT_EQ(Setting("Log Max Age:"), "14");
    const size_t files = LogFiles();

    struct Case {
        const char* name;
        std::string method, path, body, headers;
        RESULT status;
    };
    const Case refused[] = {
        {"cycle by GET", "GET", "/cyclelog", "", Host(), 405},
        {"settings by GET", "GET", "/logsettings?FormToken=" + token + "&MAXAge=7&LogEnable=2", "", Host(), 405},
        {"no token", "POST", "/logsettings", "MAXAge=7&LogEnable=2", Host(), 403},
        {"wrong token", "POST", "/logsettings", "FormToken=" + wrong + "&MAXAge=7", Host(), 403},
        {"cycle without token", "POST", "/cyclelog", "x=1", Host(), 403},
        {"other origin", "POST", "/logsettings", "FormToken=" + token + "&MAXAge=7",
         Host() + "Origin: http://evil.example\r\n", 403},
        {"other port", "POST", "/cyclelog", "FormToken=" + token,
         Host() + "Origin: http://127.0.0.1:" + std::to_string(web_ + 1) + "\r\n", 403},
        {"other referer", "POST", "/logsettings", "FormToken=" + token + "&MAXAge=7",
         Host() + "Referer: http://evil.example/console.html\r\n", 403},
        {"origin without host", "POST", "/logsettings", "FormToken=" + token + "&MAXAge=7",
         "Origin: " + Self(false) + "\r\n", 403},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const Reply reply = Request(web_, c.method, c.path, false, kAdmin, false, c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(Setting("Log Max Age:"), "14");
        EXPECT_EQ(Setting("Log to disk:"), "Enabled");
    }
    EXPECT_EQ(LogFiles(), files);

    // From the console's own page: only the age changes, and the log says who changed it.
    const Reply good = Request(web_, "POST", "/logsettings", false, kAdmin, false, "FormToken=" + token + "&MAXAge=7",
                               Host() + "Origin: " + Self(false) + "\r\nReferer: " + Self(false) + "/logsettings\r\n");
    EXPECT_EQ(good.status, 200) << good.body;
    EXPECT_EQ(Setting("Log Max Age:"), "7");
    EXPECT_EQ(Setting("Log to disk:"), "Enabled");
    EXPECT_EQ(Setting("Log Level:"), "Diagnostic");
    EXPECT_EQ(Setting("Log Max Size:"), "1");
    const std::string who = "LOG Web Console: log settings changed by admin from 127.0.0.1";
    const std::string log = LogWith("Maximum Log File Age: 7 Days");
    const size_t line = log.find(who);
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find("LOG   Maximum Log File Age: 7 Days", line), std::string::npos);
    EXPECT_EQ(log.find("Disk Logging:", line), std::string::npos);
    EXPECT_EQ(log.find(who, line + 1), std::string::npos);  // no refused request got as far as a change
    EXPECT_EQ(agent->Stop(), 0);
}

TEST_F(ConsoleGuardTest, ConsoleOverTls)
{
    auto agent = Start(true);
    ASSERT_NE(agent, nullptr);
    const Reply home = Request(web_, "GET", "/home", false, kAdmin, true);
    ASSERT_EQ(home.status, 200);
    EXPECT_EQ(home.body.find("crosses the network in Base64"), std::string::npos);
    EXPECT_EQ(Request(web_, "GET", "/home", false, "", true).status, 401);
    const std::string list = Request(web_, "GET", "/eventlog", false, kAdmin, true).body;
    const std::string token = FormTokenOf(list);
    ASSERT_EQ(token.size(), 64u) << list;
    // A plain-http page is another origin than the console over TLS.
    EXPECT_EQ(Request(web_, "POST", "/cyclelog", false, kAdmin, true, "FormToken=" + token,
                      Host() + "Origin: " + Self(false) + "\r\n")
                  .status,
              403);
    const Reply cycled = Request(web_, "POST", "/cyclelog", false, kAdmin, true, "FormToken=" + token,
                                 Host() + "Origin: " + Self(true) + "\r\n");
    EXPECT_EQ(cycled.status, 200) << cycled.body;
    EXPECT_NE(LogWith("new log file started by admin from 127.0.0.1").find("new log file started by admin from 127.0.0.1"),
              std::string::npos);
    EXPECT_EQ(Request(web_, "POST", "/logsettings", false, kAdmin, true, "FormToken=" + token + "&LogLevel=1",
                      Host() + "Referer: " + Self(true) + "/logsettings\r\n")
                  .status,
              200);
    EXPECT_EQ(Setting("Log Level:", true), "Normal");
    EXPECT_EQ(agent->Stop(), 0);
}

}  // namespace
