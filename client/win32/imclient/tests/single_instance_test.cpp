// One client per desktop, with the program started as processes of its own against the agent fixture:
// later starts end at once and hand over to the running client (which "Back" leaves behind, a plain
// start brings forward, and a command text of several thousand characters reaches whole), and "Multi"
// starts a second client.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/client_program_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;

class SingleInstanceTest : public ProviderTest {};

TEST_F(SingleInstanceTest, LaterStartsHandOverAndEndAndMultiStartsAnotherClient)
{
    ResetClientValues();
    StoreCloseNoticeChoice(L"0");
    qpcl::CClientSettings::Global().SetAskToSave(false);  // the exit closes the conversation silently
    qpcl::CLoginRecord record = RecordOf("w571");
    record.savePassword = 1;
    ASSERT_TRUE(Session().UpdateCachedLogin(record, PasswordOf("w571").c_str()));
    ProgramRun client(L"");
    ASSERT_TRUE(client.Started());
    HWND main = WaitForProcessWindow(client.Pid(), L"QPMain", true, 60000);
    ASSERT_NE(main, nullptr);
    SendMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_FALSE(IsWindowVisible(main));

    // "Back" hands over and leaves the client where it was; a plain start brings it forward.
    {
        ProgramRun back(L"/Back");
        EXPECT_EQ(back.ExitCode(30000), 0u);
        EXPECT_FALSE(IsWindowVisible(main));
        ProgramRun plain(L"");
        EXPECT_EQ(plain.ExitCode(30000), 0u);
        EXPECT_TRUE(IsWindowVisible(main));
    }

    // A command text reaches the running client whole: the conversation opens with the message unsent.
    const qpcom::ComPtr<IQPUser> peer = LogIn("w572");
    ASSERT_TRUE(peer);
    const std::wstring message(5000, L'm');
    {
        ProgramRun link(L"qpim:startIm?username=w572&message=" + message);
        EXPECT_EQ(link.ExitCode(60000), 0u);
    }
    HWND conversation = WaitForProcessWindow(client.Pid(), L"QPConversation", true, 30000);
    ASSERT_NE(conversation, nullptr);
    HWND compose = wintest::FindChildById(conversation, IDC_CONV_COMPOSE);
    ASSERT_NE(compose, nullptr);
    EXPECT_EQ(ControlText(compose), message);

    // "Multi" starts a client of its own, which stays.
    {
        ProgramRun multi(L"/Multi");
        EXPECT_NE(WaitForProcessWindow(multi.Pid(), L"QPMain", false, 60000), nullptr);
        EXPECT_FALSE(multi.Ended(0));
    }

    PostMessageW(main, WM_COMMAND, ID_EXIT, 0);
    EXPECT_EQ(client.ExitCode(30000), 0u);
}

}  // namespace
