// The main window against the agent fixture, in this process as the program runs it: the first start
// with the log-in dialog, log-in failures, Cancel in the connecting dialog, the lost connection with the
// reconnect on an agent of the test's own, and the end of the session by a second log-in of the user.
// The dialogs are answered from a second thread, as a user would.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/startup_options.h"
#include "client/win32/imclient/tests/close_notice_env.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"
#include "engine/session/qp_session.h"

namespace {

using namespace qpcltest;
using qpcom::ComPtr;

// A visible dialog of this process with `caption` that holds control `id`; null after `ms`.
HWND WaitForDialog(const wchar_t* caption, int id, DWORD ms = 30000)
{
    for (DWORD waited = 0; waited < ms; waited += 20) {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, L"#32770", caption)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(found, &pid);
            if (pid == GetCurrentProcessId() && IsWindowVisible(found) && GetDlgItem(found, id) != nullptr)
                return found;
        }
        Sleep(20);
    }
    return nullptr;
}

bool Visible(qpcom::Window& w)
{
    return w.IsWindow() && IsWindowVisible(w.Handle());
}

constexpr const wchar_t* kLoginCaption = L"Varden Quillpost Login";
constexpr const wchar_t* kBoxCaption = L"Varden Quillpost";

class MainWindowTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        SetUpProvider();
        ResetClientValues();
        qpcl::StartupValues() = {};
    }
    void TearDown() override
    {
        if (user_thread_.joinable()) user_thread_.join();
        CloseMain();
        ProviderTest::TearDown();
    }

    // The cached log-in the provider keeps (empty: a first start).
    void Cache(const qpcl::CLoginRecord& record, const std::wstring& password)
    {
        ASSERT_TRUE(Session().UpdateCachedLogin(record, password.c_str()));
    }

    // Creates the main window as the main run does; its start posts the log-in command.
    void OpenMain()
    {
        main_ = std::make_unique<qpcl::CMainWnd>();
        main_->SetStartOptions(false, false, false, false, false);
        ASSERT_NE(main_->CreateMainWindow(), nullptr);
        facade_ = std::make_unique<qpcl::CClientFacade>(main_->Handle());
        main_->InitActionsPane();
    }
    // Ends the main window through the Exit command and takes the quit it posts.
    void CloseMain()
    {
        CloseMainWindow(main_, facade_);
    }
    // Runs `user` on the second thread (the person in front of the dialogs).
    void AsUser(std::function<void()> user)
    {
        userDone_ = false;
        user_thread_ = std::thread([this, user] {
            user();
            userDone_ = true;
        });
    }
    // Pumps until the user's thread has ended and joins it.
    void WaitForUser(DWORD ms = 90000)
    {
        wintest::PumpUntil([&] { return userDone_.load(); }, ms);
        user_thread_.join();
        wintest::PumpFor(300);
    }
    bool PumpUntilLoggedIn(DWORD ms = 60000)
    {
        return wintest::PumpUntil([&] { return main_->User() != nullptr; }, ms);
    }

    // Fills the log-in dialog and presses OK.
    static void Answer(HWND dialog, const std::wstring& user, const std::wstring& password,
                       const std::wstring& server, long port)
    {
        SetDlgItemTextW(dialog, IDC_LOGIN_USER, user.c_str());
        SetDlgItemTextW(dialog, IDC_LOGIN_PASSWORD, password.c_str());
        SetDlgItemTextW(dialog, IDC_LOGIN_SERVER, server.c_str());
        SetDlgItemTextW(dialog, IDC_LOGIN_PORT, std::to_wstring(port).c_str());
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
    std::thread user_thread_;
    std::atomic<bool> userDone_{false};
};

TEST_F(MainWindowTest, AFirstStartAsksWithTheServerRowsAndLogsTheUserIn)
{
    Cache({}, L"");
    qpcl::CClientSettings::Global().SetSetAway(true);
    qpcl::CClientSettings::Global().SetAwayMinutes(10);
    const std::wstring name = RecordOf("w197").userId, password = PasswordOf("w197");
    const long tls = fixture_.Port("tls");
    std::wstring port, server;
    bool serverRowShown = false, passwordStyle = false;
    std::string shot;
    AsUser([&] {
        HWND dialog = WaitForDialog(kLoginCaption, IDC_LOGIN_USER);
        if (dialog == nullptr) return;
        port = WindowText(GetDlgItem(dialog, IDC_LOGIN_PORT));
        server = WindowText(GetDlgItem(dialog, IDC_LOGIN_SERVER));
        serverRowShown = IsWindowVisible(GetDlgItem(dialog, IDC_LOGIN_SERVER)) != FALSE;
        passwordStyle =
            (GetWindowLongW(GetDlgItem(dialog, IDC_LOGIN_PASSWORD), GWL_STYLE) & ES_PASSWORD) != 0;
        Sleep(300);
        shot = wintest::SaveScreenshot(dialog, "login-dialog");
        Answer(dialog, name, password, L"127.0.0.1", tls);
    });
    OpenMain();
    WaitForUser();
    ASSERT_NE(main_->User(), nullptr);
    EXPECT_EQ(port, L"8300");
    EXPECT_EQ(server, L"");
    EXPECT_TRUE(serverRowShown);
    EXPECT_TRUE(passwordStyle);
    EXPECT_FALSE(shot.empty());

    // The logged-in layout: the log-in and reconnect links are gone, the user is available.
    wintest::PumpFor(500);
    EXPECT_TRUE(IsWindowVisible(main_->Handle()));
    EXPECT_FALSE(Visible(main_->LogInLink()));
    EXPECT_FALSE(Visible(main_->ReconnectLink()));
    EXPECT_TRUE(main_->SessionEstablished());
    EXPECT_EQ(main_->OwnPresence(), QPPrsAvailable);
    EXPECT_FALSE(wintest::SaveScreenshot(main_->Handle(), "logged-in").empty());
    // The typed record became the cached log-in, without a saved password.
    EXPECT_EQ(Session().GetCachedLogin(true).serverPort, fixture_.Port("tls"));
    EXPECT_EQ(Session().GetCachedLogin(false).savePassword, 0);

    // Idle and back, as the activity hook reports them: available turns idle, idle turns available.
    EXPECT_TRUE(main_->ActivityHookInstalled());
    SendMessageW(main_->Handle(), qpcl::WM_QP_ACTIVITY, 0, 1);
    EXPECT_EQ(main_->OwnPresence(), QPPrsIdle);
    EXPECT_EQ(qpcl::wrap::GetAvailability(main_->User()), QPPrsIdle);
    SendMessageW(main_->Handle(), qpcl::WM_QP_ACTIVITY, 0, 0);
    EXPECT_EQ(main_->OwnPresence(), QPPrsAvailable);
    // Busy stays busy when the user goes idle.
    ASSERT_EQ(main_->SetAvailability(QPPrsBusy, L"", L""), 1);
    SendMessageW(main_->Handle(), qpcl::WM_QP_ACTIVITY, 0, 1);
    EXPECT_EQ(main_->OwnPresence(), QPPrsBusy);

    // The close box only hides, and says so until the user asks not to be told again; Exit ends the
    // window and logs the user out.
    qpcltest::StoreCloseNoticeChoice(nullptr);
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "the first close" : "the next close");
        ShowWindow(main_->Handle(), SW_SHOW);
        qpcltest::CloseNoticeAnswer answer(main_->Handle(), qpcltest::CloseNoticeAnswer::kTickAndOK);
        SendMessageW(main_->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(answer.Result().shown, first);
        EXPECT_EQ(qpcltest::StoredCloseNoticeChoice(), L"0");
        EXPECT_FALSE(IsWindowVisible(main_->Handle()));
        EXPECT_TRUE(main_->IsWindow());
    }
}

TEST_F(MainWindowTest, AWrongPasswordShowsTheProviderErrorAndTheDialogAgain)
{
    qpcl::CLoginRecord record = RecordOf("w198");
    Cache(record, L"");
    const std::wstring name = record.userId;
    const long tls = fixture_.Port("tls");
    std::wstring shown, userAgain;
    bool again = false;
    AsUser([&] {
        HWND dialog = WaitForDialog(kLoginCaption, IDC_LOGIN_USER);
        if (dialog == nullptr) return;
        Answer(dialog, name, L"not-the-password", L"127.0.0.1", tls);
        HWND box = WaitForDialog(kBoxCaption, 0xFFFF);
        if (box == nullptr) return;
        shown = WindowText(GetDlgItem(box, 0xFFFF));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        dialog = WaitForDialog(kLoginCaption, IDC_LOGIN_USER);
        again = dialog != nullptr;
        if (dialog == nullptr) return;
        userAgain = WindowText(GetDlgItem(dialog, IDC_LOGIN_USER));
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    OpenMain();
    WaitForUser();
    EXPECT_EQ(shown, qpcl::ProviderErrorMessageFor(QPInvalidLogin, 0).text);
    EXPECT_TRUE(again);
    EXPECT_EQ(userAgain, name);
    EXPECT_EQ(main_->User(), nullptr);
    EXPECT_FALSE(main_->SessionEstablished());
    EXPECT_TRUE(Visible(main_->LogInLink()));
}

TEST_F(MainWindowTest, AnExpiredPasswordIsRefusedWithItsText)
{
    Cache({}, L"");
    // A user of this test's own, marked expired in the directory as the fixture's carol is (carol herself
    // belongs to other suites' tests).
    ASSERT_EQ(fixture_.Control("modify " + fixture_.User("w204").dn + " qpTestPasswordExpired TRUE"), "ok");
    const std::wstring password = PasswordOf("w204");
    const long tls = fixture_.Port("tls");
    std::wstring shown;
    AsUser([&] {
        HWND dialog = WaitForDialog(kLoginCaption, IDC_LOGIN_USER);
        if (dialog != nullptr) {
            Answer(dialog, L"w204", password, L"127.0.0.1", tls);
            if (HWND box = WaitForDialog(kBoxCaption, 0xFFFF)) {
                shown = WindowText(GetDlgItem(box, 0xFFFF));
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
            if ((dialog = WaitForDialog(kLoginCaption, IDC_LOGIN_USER)) != nullptr)
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
    OpenMain();
    WaitForUser();
    EXPECT_EQ(shown, qpcl::ProviderErrorMessageFor(37, 0).text);
    EXPECT_EQ(main_->User(), nullptr);
}

TEST_F(MainWindowTest, CancelInTheConnectingDialogLogsALateUserOut)
{
    Cache({}, L"");
    const std::wstring name = RecordOf("w199").userId, password = PasswordOf("w199");
    const long tls = fixture_.Port("tls");
    bool cancelled = false, asked = false;
    AsUser([&] {
        HWND dialog = WaitForDialog(kLoginCaption, IDC_LOGIN_USER);
        if (dialog == nullptr) return;
        Answer(dialog, name, password, L"127.0.0.1", tls);
        if (HWND connecting = WaitForDialog(kBoxCaption, IDC_CONNECTING_STATUS, 10000)) {
            PostMessageW(connecting, WM_COMMAND, IDCANCEL, 0);
            cancelled = true;
        }
        // After the cancel the log-in dialog comes again.
        if ((dialog = WaitForDialog(kLoginCaption, IDC_LOGIN_USER)) != nullptr) {
            asked = true;
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
    OpenMain();
    WaitForUser();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(asked);
    EXPECT_EQ(main_->User(), nullptr);
    EXPECT_EQ(Session().GetUser(), nullptr);
}

TEST_F(MainWindowTest, ALostConnectionCountsDownAndReconnectsWithThePresence)
{
    const std::string answer = fixture_.Control("agent");
    ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
    const long port = std::stol(answer.substr(3));
    qpcl::CLoginRecord record = RecordOf("w200", port);
    record.savePassword = 1;
    Cache(record, PasswordOf("w200"));
    OpenMain();
    ASSERT_TRUE(PumpUntilLoggedIn());
    ASSERT_EQ(main_->SetAvailability(QPPrsBusy, L"in a meeting", L""), 1);

    ASSERT_EQ(fixture_.Control("stop " + std::to_string(port)), "ok");
    ASSERT_TRUE(wintest::PumpUntil([&] { return main_->User() == nullptr; }, 30000));
    EXPECT_TRUE(main_->SessionEstablished());
    EXPECT_TRUE(Visible(main_->ReconnectLink()));
    EXPECT_TRUE(Visible(main_->ReconnectWindow()));
    const int delay = main_->NextRetryDelay();
    EXPECT_GE(delay, 5000);
    EXPECT_LT(delay, 35000);
    EXPECT_EQ(main_->ReconnectWindow().Count(), delay / 1000);
    EXPECT_NE(main_->ReconnectWindow().ShownText().find(std::to_wstring(delay / 1000)), std::wstring::npos);
    wintest::PumpFor(300);
    EXPECT_FALSE(wintest::SaveScreenshot(main_->Handle(), "disconnected").empty());

    ASSERT_EQ(fixture_.Control("start " + std::to_string(port)), "ok");
    // The retry timer's expiry, now rather than after the drawn delay.
    PostMessageW(main_->Handle(), WM_TIMER, qpcl::kReconnectTimer, 0);
    ASSERT_TRUE(PumpUntilLoggedIn());
    EXPECT_FALSE(main_->ReconnectWindow().TextShown());
    EXPECT_EQ(qpcl::wrap::GetAvailability(main_->User()), QPPrsBusy);
    EXPECT_EQ(std::wstring(qpcl::GetContactAvailabilityText(main_->User()).Text()), L"in a meeting");
    EXPECT_FALSE(Visible(main_->ReconnectLink()));
}

// A listener on 127.0.0.1:`port` that takes connections into its backlog and never answers.
SOCKET SilentListener(uint16_t port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL reuse = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 8) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

TEST_F(MainWindowTest, ClosingDuringAReconnectLeavesTheWorkerToEndByItself)
{
    const std::string answer = fixture_.Control("agent");
    ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
    const uint16_t port = static_cast<uint16_t>(std::stoul(answer.substr(3)));
    qpcl::CLoginRecord record = RecordOf("w203", port);
    record.savePassword = 1;
    Cache(record, PasswordOf("w203"));
    OpenMain();
    ASSERT_TRUE(PumpUntilLoggedIn());
    ASSERT_EQ(fixture_.Control("stop " + std::to_string(port)), "ok");
    ASSERT_TRUE(wintest::PumpUntil([&] { return main_->User() == nullptr; }, 30000));

    // The agent's port now takes connections and never answers: the reconnect worker waits in the engine.
    SOCKET silent = SilentListener(port);
    ASSERT_NE(silent, INVALID_SOCKET);
    PostMessageW(main_->Handle(), WM_TIMER, qpcl::kReconnectTimer, 0);
    ASSERT_TRUE(wintest::PumpUntil([&] { return main_->ReconnectWorker() != nullptr; }, 5000));
    HANDLE worker = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), main_->ReconnectWorker(), GetCurrentProcess(), &worker,
                                SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0));
    wintest::PumpFor(500);
    ASSERT_EQ(WaitForSingleObject(worker, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the attempt did not wait";

    // The window goes; the worker inside the engine is not killed: it ends through its own return (code 0;
    // a kill would give it the killer's code), once the cancel flag of the closing window stops the engine's
    // wait or the port refuses.
    CloseMain();
    closesocket(silent);
    EXPECT_EQ(WaitForSingleObject(worker, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 99;
    GetExitCodeThread(worker, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(worker);
    // The engine was left in order: the session logs in again.
    Session().ReleaseUser();
    ASSERT_EQ(fixture_.Control("start " + std::to_string(port)), "ok");
    ComPtr<IQPUser> again = LogIn("w203", port);
    EXPECT_TRUE(again);
    if (again) again->Logout();
}

TEST_F(MainWindowTest, TheSameUserLoggedInElsewhereEndsTheSessionWithText7)
{
    qpcl::CLoginRecord record = RecordOf("w201");
    record.savePassword = 1;
    Cache(record, PasswordOf("w201"));
    OpenMain();
    ASSERT_TRUE(PumpUntilLoggedIn());

    // A second engine session of the same user, as another computer would log in: on a thread of its own
    // while this thread goes on pumping the main window, which handles the end of its session whenever
    // it comes. The box is looked for once that log-in has returned, whatever its result (the agent may
    // have ended the first session before the reply failed), so a slow log-in (the agent busy under load)
    // cannot use up the wait for the box and leave it open with nobody to answer it.
    const std::wstring name = Wide(fixture_.User("w201").name), password = PasswordOf("w201"),
                       server = L"127.0.0.1";
    const uint16_t port = fixture_.Port("tls");
    QPUserHandle second = nullptr;
    QPResultCode rc = 0;
    std::wstring shown;
    AsUser([&] {
        for (int attempt = 0; attempt < 20; ++attempt) {
            rc = QPLogin(name.c_str(), password.c_str(), nullptr, server.c_str(), port, nullptr, 0, &second);
            if (rc != 0xD123u) break;
            Sleep(250);
        }
        if (HWND box = WaitForDialog(kBoxCaption, 0xFFFF)) {
            shown = WindowText(GetDlgItem(box, 0xFFFF));
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    });
    WaitForUser();
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(shown, qpcl::LoadResString(IDS_LOGGED_IN_ELSEWHERE));
    EXPECT_EQ(main_->User(), nullptr);
    EXPECT_FALSE(main_->SessionEstablished());
    QPLogout(&second);
}

// An agent played by the test over plain TCP: it answers every request at once with result 0 and the
// log-in with result 0xD10B (accepted, the password has expired), the user's DN and the right to change
// the password. TLS attempts are refused.
class ExpiredPasswordAgent {
  public:
    ExpiredPasswordAgent()
    {
        listener_ = qpenvtest::LoopbackListener(&port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ExpiredPasswordAgent()
    {
        closesocket(listener_);
        {
            std::lock_guard guard(lock_);
            if (client_ != INVALID_SOCKET) shutdown(client_, SD_BOTH);
        }
        thread_.join();
    }
    uint16_t port() const { return port_; }

  private:
    static std::string Le32(uint32_t v)
    {
        return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
    }
    static std::string TextField(const std::string& tag, const std::string& value)
    {
        return std::string{10, 0} + Le32(uint32_t(tag.size() + 1)) + tag + '\0' +
               Le32(uint32_t(value.size() + 1)) + value + '\0';
    }
    void Serve()
    {
        for (;;) {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            {
                std::lock_guard guard(lock_);
                client_ = client;
            }
            std::string pending;
            char buffer[4096];
            int n = 0;
            while ((n = recv(client, buffer, sizeof buffer, 0)) > 0) {
                pending.append(buffer, n);
                if (static_cast<uint8_t>(pending[0]) == 0x16) break;  // a TLS handshake: refused
                Answer(&pending);
            }
            std::lock_guard guard(lock_);
            shutdown(client, SD_BOTH);
            closesocket(client);
            client_ = INVALID_SOCKET;
        }
    }
    void Answer(std::string* pending)
    {
        static const std::regex id("&tag=QP_A_SZ_TRANSACTION_ID&cmd=.&val=([0-9]+)&");
        for (;;) {
            const size_t head = pending->find("\r\n\r\n");
            if (head == std::string::npos) return;
            const size_t end = pending->find("\r\n", head + 4);
            if (end == std::string::npos) return;
            const std::string command = pending->substr(6, pending->find(' ', 6) - 6);
            const std::string body = pending->substr(head + 4, end - head - 4);
            pending->erase(0, end + 2);
            std::smatch match;
            const std::string transaction = std::regex_search(body, match, id) ? match[1].str() : "0";
            const bool login = command == "login";
            std::string reply = "HTTP/1.0 200 \r\n\r\n" +
                                TextField("QP_A_SZ_RESULT_CODE", login ? "53515" : "0") +
                                TextField("QP_A_SZ_TRANSACTION_ID", transaction);
            reply += login ? TextField("QP_A_SZ_DN", "cn=expiring,o=q") + TextField("vqpPasswordChange", "1")
                           : TextField("QP_A_SZ_STATUS", "2");
            reply += '\0';
            std::lock_guard guard(lock_);
            send(client_, reply.data(), static_cast<int>(reply.size()), 0);
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    SOCKET client_ = INVALID_SOCKET;
};

class ExpiredPasswordTest : public MainWindowTest {
  protected:
    void SetUp() override
    {
        SetUpProvider("client.plainconnections = allow\n");
        ResetClientValues();
        qpcl::StartupValues() = {};
    }
    // The saved log-in of the agent's user, so that the main window logs in to it as it starts.
    void CacheExpiringLogin(const ExpiredPasswordAgent& agent)
    {
        qpcl::CLoginRecord record;
        record.serverAddress = L"127.0.0.1";
        record.serverPort = agent.port();
        record.userId = L"expiring";
        record.savePassword = 1;
        Cache(record, L"old-password");
    }
};

TEST_F(ExpiredPasswordTest, TheChangeIsOfferedOnceAndNoKeepsTheUserLoggedIn)
{
    ExpiredPasswordAgent agent;
    CacheExpiringLogin(agent);
    const std::wstring question = qpcl::LoadResString(IDS_CHANGE_EXPIRED_PASSWORD);
    std::atomic<int> asked{0};
    std::atomic<bool> stop{false};
    std::vector<std::wstring> others;
    AsUser([&] {
        // Every box of the run: the question is answered No, anything else noted and closed.
        while (!stop) {
            if (HWND box = WaitForDialog(kBoxCaption, 0xFFFF, 200)) {
                const std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
                if (text == question) {
                    ++asked;
                    PostMessageW(box, WM_COMMAND, IDNO, 0);
                } else {
                    others.push_back(text);
                    PostMessageW(box, WM_COMMAND, IDOK, 0);
                }
                Sleep(200);
            }
        }
    });
    OpenMain();
    ASSERT_TRUE(PumpUntilLoggedIn(30000));
    wintest::PumpFor(2000);
    stop = true;
    WaitForUser(10000);
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(others.empty()) << (others.empty() ? "" : std::string(others[0].begin(), others[0].end()));
    EXPECT_NE(main_->User(), nullptr);
    EXPECT_TRUE(main_->SessionEstablished());
}

// Yes to the question opens the change-password dialog for the user just logged in, in its first stage;
// cancelling it keeps the user logged in.
TEST_F(ExpiredPasswordTest, YesOpensTheChangePasswordDialogForTheNewUser)
{
    ExpiredPasswordAgent agent;
    CacheExpiringLogin(agent);
    const std::wstring question = qpcl::LoadResString(IDS_CHANGE_EXPIRED_PASSWORD);
    std::atomic<bool> asked{false}, opened{false}, firstStage{false};
    AsUser([&] {
        if (HWND box = WaitForDialog(kBoxCaption, 0xFFFF)) {
            asked = WindowText(GetDlgItem(box, 0xFFFF)) == question;
            PostMessageW(box, WM_COMMAND, IDYES, 0);
        }
        if (HWND dialog = WaitForDialog(L"Change Password", IDC_PASSWORD_OLD, 20000)) {
            opened = true;
            Sleep(300);
            firstStage = IsWindowEnabled(GetDlgItem(dialog, IDC_PASSWORD_OLD)) &&
                         !IsWindowEnabled(GetDlgItem(dialog, IDC_PASSWORD_NEW)) && !IsWindowEnabled(GetDlgItem(dialog, IDOK));
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
    OpenMain();
    ASSERT_TRUE(PumpUntilLoggedIn(30000));
    WaitForUser(30000);
    EXPECT_TRUE(asked.load());
    EXPECT_TRUE(opened.load());
    EXPECT_TRUE(firstStage.load());
    EXPECT_NE(main_->User(), nullptr);
}

}  // namespace
