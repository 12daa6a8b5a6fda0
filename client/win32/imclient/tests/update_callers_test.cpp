// The update check where the client runs it by itself: after the log-in of the main window and after a
// reconnect, against agents of the test's own whose software folder names a newer client (and, for a
// required update, whose system container names the oldest client allowed). The notices and boxes are
// answered on the test's thread while it pumps; the program folder's updater is the stand-in.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/startup_options.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/imclient/tests/update_notice_env.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;

// The newest client of the agents below: newer than this client's 1.0.5.
constexpr char kNewer[] = "version=1.0.6";

class UpdateCallersTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        SetUpProvider();
        ResetClientValues();
        qpcl::StartupValues() = {};
        StoreCounter(nullptr);
        ASSERT_TRUE(CopyFileW((qpwintest::ExeFolder() + L"qpcl_updater_standin.exe").c_str(), updater_.c_str(), FALSE));
        SetEnvironmentVariableW(L"QP_UPDATER_RECORD", record_.c_str());
    }
    void TearDown() override
    {
        CloseMainWindow(main_, facade_);
        StoreCounter(nullptr);
        SetEnvironmentVariableW(L"QP_UPDATER_RECORD", nullptr);
        SetEnvironmentVariableW(L"QP_UPDATER_EXIT", nullptr);
        DeleteFileW(updater_.c_str());
        DeleteFileW(record_.c_str());
        ProviderTest::TearDown();
    }

    // The port of an agent of this test with the policy `settings` (the fixture's "agent SETTINGS"), one
    // per policy; 0 when it did not start or its policy names no newer client.
    long PolicyAgent(const std::string& settings, const std::string& user)
    {
        if (const auto known = agents_.find(settings); known != agents_.end()) return known->second;
        const std::string answer = fixture_.Control("agent " + settings);
        EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
        if (answer.substr(0, 3) != "ok ") return 0;
        const long port = std::stol(answer.substr(3));
        // The agent's own policy, read back as a log-in sees it.
        qpcom::ComPtr<IQPUser> probe = LogIn(user, port);
        EXPECT_TRUE(probe);
        if (!probe) return 0;
        qpcom::Bstr required, requiredDate, current, currentDate, description;
        long grace = 0;
        qpcl::wrap::GetAutoUpdateSettings(probe.Get(), required.Out(), requiredDate.Out(), current.Out(),
                                          currentDate.Out(), description.Out(), &grace);
        probe->Logout();
        Session().ReleaseUser();
        if (std::wstring(current.Text() ? current.Text() : L"") != L"1.0.6") return 0;
        agents_[settings] = port;
        return port;
    }

    // Opens a main window whose start logs `user` in on `port` through its saved log-in.
    void OpenMain(const std::string& user, long port)
    {
        OpenMainWithSavedLogIn(Session(), RecordOf(user, port), PasswordOf(user), main_, facade_);
    }
    bool MainOpen() const { return main_ && main_->IsWindow(); }

    // The updater's command line as it recorded it (empty when it did not run), and the record removed.
    std::wstring UpdaterCommandLine()
    {
        const std::string bytes = FileBytes(record_);
        DeleteFileW(record_.c_str());
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    }
    std::wstring ExpectedCommandLine(long port) const
    {
        return L"\"" + updater_ + L"\" -ipa 127.0.0.1 -ipp " + std::to_wstring(port);
    }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
    std::map<std::string, long> agents_;
    std::wstring updater_ = qpwintest::ExeFolder() + L"qpau.exe";
    std::wstring record_ = qpwintest::ExeFolder() + L"qpcl_updater_callers_record.txt";
};

std::vector<UINT> Notices(const NoticeAnswers& answers)
{
    std::vector<UINT> shown;
    for (const auto& seen : answers.Seen_()) shown.push_back(seen.notice);
    return shown;
}

TEST_F(UpdateCallersTest, AfterTheLogInTheNoticeDecidesWhetherTheUserStaysAndTheUpdaterEndsTheClient)
{
    const std::string required = std::string(kNewer) + "\tvqpClientVersion=1.0.6\tvqpClientGraceLogins=";
    struct Case {
        const char* name;
        std::string settings;
        std::vector<int> buttons;
        const wchar_t* exitCode;        // the updater's; null when it must not run
        std::vector<UINT> shown;        // 0: a message box
        bool loggedIn, clientEnds;
        const wchar_t* counter;
    };
    const Case cases[] = {
        {"a newer client declined", kNewer, {IDCANCEL}, nullptr, {IDD_UPDATE_AVAILABLE}, true, false, L"(none)"},
        {"accepted, the updater fails", kNewer, {IDOK, IDOK}, L"1", {IDD_UPDATE_AVAILABLE, 0}, false, false, L"(none)"},
        {"accepted, the update goes ahead", kNewer, {IDOK}, L"0", {IDD_UPDATE_AVAILABLE}, false, true, L"(none)"},
        {"required, a grace log-in declined", required + "2", {IDCANCEL}, nullptr, {IDD_UPDATE_GRACE}, true, false, L"1"},
        {"required, no grace log-in left, declined", required + "0", {IDCANCEL}, nullptr, {IDD_UPDATE_REQUIRED}, false,
         false, L"(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long port = PolicyAgent(c.settings, "w427");
        ASSERT_NE(port, 0) << "the agent fixture started no agent with a client-version policy";
        StoreCounter(nullptr);
        SetEnvironmentVariableW(L"QP_UPDATER_EXIT", c.exitCode ? c.exitCode : L"0");
        NoticeAnswers answers(c.buttons);
        OpenMain("w427", port);
        ASSERT_TRUE(wintest::PumpUntil([&] { return answers.Seen_().size() >= c.shown.size(); }, 60000));
        // The log-in's end: a user held, the client's exit, or the log-in given up.
        wintest::PumpUntil([&] { return !MainOpen() || main_->User() != nullptr || IsWindowEnabled(main_->Handle()); },
                           30000);
        wintest::PumpFor(300);
        EXPECT_EQ(Notices(answers), c.shown);
        if (c.shown.size() > 1 && answers.Seen_().size() > 1) {
            EXPECT_EQ(answers.Seen_()[1].text, qpcl::LoadResString(IDS_UPDATER_FAILED));
        }
        if (c.shown[0] == IDD_UPDATE_GRACE && !answers.Seen_().empty()) {
            EXPECT_NE(answers.Seen_()[0].text.find(L"2"), std::wstring::npos) << "the server's grace log-ins";
        }
        EXPECT_EQ(!MainOpen(), c.clientEnds);
        EXPECT_EQ(MainOpen() && main_->User() != nullptr, c.loggedIn);
        EXPECT_EQ(Session().GetUser() != nullptr, c.loggedIn);
        EXPECT_EQ(UpdaterCommandLine(), c.exitCode ? ExpectedCommandLine(port) : L"");
        EXPECT_EQ(StoredCounter(), c.counter);
        CloseMainWindow(main_, facade_);
        Session().ReleaseUser();
    }
}

TEST_F(UpdateCallersTest, AReconnectChecksAgainAndAnAcceptedUpdateClosesTheClient)
{
    const long port = PolicyAgent(kNewer, "w428");
    ASSERT_NE(port, 0) << "the agent fixture started no agent with a client-version policy";
    NoticeAnswers answers({IDCANCEL, IDCANCEL, IDOK});
    OpenMain("w428", port);
    ASSERT_TRUE(wintest::PumpUntil([&] { return main_->User() != nullptr; }, 60000));
    ASSERT_EQ(Notices(answers), std::vector<UINT>{IDD_UPDATE_AVAILABLE});

    // The agent goes and comes back; the retry timer's expiry reconnects now.
    const auto reconnect = [&] {
        ASSERT_EQ(fixture_.Control("stop " + std::to_string(port)), "ok");
        ASSERT_TRUE(wintest::PumpUntil([&] { return main_->User() == nullptr; }, 30000));
        ASSERT_EQ(fixture_.Control("start " + std::to_string(port)), "ok");
        PostMessageW(main_->Handle(), WM_TIMER, qpcl::kReconnectTimer, 0);
    };
    reconnect();
    // Declined: the session goes on.
    ASSERT_TRUE(wintest::PumpUntil([&] { return main_->User() != nullptr; }, 60000));
    EXPECT_EQ(Notices(answers), (std::vector<UINT>{IDD_UPDATE_AVAILABLE, IDD_UPDATE_AVAILABLE}));
    EXPECT_TRUE(main_->SessionEstablished());

    reconnect();
    // Accepted and gone ahead: the main window closes itself.
    EXPECT_TRUE(wintest::PumpUntil([&] { return !MainOpen(); }, 60000));
    EXPECT_EQ(answers.Seen_().size(), 3u);
    EXPECT_EQ(UpdaterCommandLine(), ExpectedCommandLine(port));
}

}  // namespace
