// The update check for a user logged in to the agent fixture, whose agents name no client-version
// policy: nothing newer is found and nothing is shown. The updater of the program folder is started
// with that agent's address and port (a stand-in copied there as "qpau.exe" for the test).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/update_check.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;

class UpdateLoginTest : public ProviderTest {
  protected:
    void SetUp() override { SetUpProvider("client.plainconnections = allow\n"); }
    void TearDown() override
    {
        Session().ReleaseUser();
        DeleteFileW(updater_.c_str());
        DeleteFileW(record_.c_str());
        ProviderTest::TearDown();
    }
    std::wstring updater_ = qpwintest::ExeFolder() + L"qpau.exe";
    std::wstring record_ = qpwintest::ExeFolder() + L"qpcl_updater_login_record.txt";
};

TEST_F(UpdateLoginTest, AnAgentWithoutAPolicyNamesNothingNewerAndTheUpdaterGetsItsAddress)
{
    qpcom::ComPtr<IQPUser> user = LogIn("w582");
    ASSERT_TRUE(user);
    Session().HoldUser(user.Get());

    // All three start as true, so the false results below can only come from the call having
    // written them.
    bool available = true, accepted = true, mustLogOut = true;
    qpcl::CheckForClientUpdate(true, &available, &accepted, &mustLogOut, nullptr, nullptr);
    EXPECT_FALSE(available);
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(mustLogOut);
    EXPECT_EQ(OwnDialogWith(0xFFFF), nullptr) << "no message";

    ASSERT_TRUE(CopyFileW((qpwintest::ExeFolder() + L"qpcl_updater_standin.exe").c_str(), updater_.c_str(), FALSE));
    // A child process inherits the environment, so the record path and the exit code must be set
    // before the updater starts.
    SetEnvironmentVariableW(L"QP_UPDATER_RECORD", record_.c_str());
    const std::wstring expected = L"\"" + updater_ + L"\" -ipa 127.0.0.1 -ipp " + std::to_wstring(fixture_.Port("tls"));
    struct Case {
        const wchar_t* exitCode;
        bool wentAhead;
    };
    for (const Case& c : {Case{L"0", true}, Case{L"1", false}}) {
        SCOPED_TRACE(c.wentAhead ? "exit code 0" : "exit code 1");
        SetEnvironmentVariableW(L"QP_UPDATER_EXIT", c.exitCode);
        std::wstring boxText;
        std::atomic<bool> stop{false};
        // RunUpdater does not return while its failure box is open, so a second thread has to find
        // the box and press OK. It looks every 20 ms, at most 500 times, about ten seconds.
        std::thread person([&] {
            for (int k = 0; k < 500 && !stop; ++k, Sleep(20)) {
                if (HWND box = OwnDialogWith(0xFFFF)) {
                    boxText = WindowText(GetDlgItem(box, 0xFFFF));
                    PostMessageW(box, WM_COMMAND, IDOK, 0);
                    return;
                }
            }
        });
        EXPECT_EQ(qpcl::RunUpdater(), c.wentAhead);
        stop = true;  // a box comes and goes inside RunUpdater
        // The join orders the helper's write of boxText before the read below.
        person.join();
        EXPECT_EQ(boxText, c.wentAhead ? L"" : qpcl::LoadResString(IDS_UPDATER_FAILED));
        const std::string bytes = FileBytes(record_);
        // The record is raw UTF-16 without a terminator, so the length comes from the byte count
        // divided by the size of wchar_t.
        EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t)), expected);
    }
    SetEnvironmentVariableW(L"QP_UPDATER_RECORD", nullptr);
    SetEnvironmentVariableW(L"QP_UPDATER_EXIT", nullptr);
}

}  // namespace
