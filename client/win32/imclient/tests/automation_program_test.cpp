// QPClient of the client program run as a process of its own, registered on the prefix with the URL
// protocol library: another process drives it through the registered local server, and a "qpim:startIm"
// link bound through a URL moniker opens the conversation with its message unsent in the compose box.
#include <gtest/gtest.h>
#include <windows.h>
#include <urlmon.h>

#include <string>

#include "VardenQuillpostClient.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/client_program_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/registration_util.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;

class AutomationProgramTest : public ProviderTest {
  protected:
    void TearDown() override
    {
        // The server's keys go again; the user's settings stay.
        RunProgram(L"/Clean");
        qpwintest::Regsvr32(L"/u", L"QPCG32.dll");
        ProviderTest::TearDown();
    }
};

TEST_F(AutomationProgramTest, TheRegisteredClientIsDrivenFromOutsideAndByALink)
{
    ResetClientValues();
    StoreCloseNoticeChoice(L"0");
    qpcl::CClientSettings::Global().SetAskToSave(false);
    ASSERT_EQ(RunProgram(L"/RegServer"), 0u);
    // Wine's type-library marshalling looks the library up under locale 0 only.
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"TypeLib\\{4184F6AC-5302-11D6-82F4-00B0D011982F}\\1.0\\0\\win64", 0,
                                  nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::wstring program = qpwintest::ExeFolder() + L"QPCL32.exe";
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                       static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    HKEY handlers = nullptr;  // the protocol library registers its scheme only where this key exists
    RegCreateKeyExW(HKEY_CLASSES_ROOT, L"PROTOCOLS\\Handler", 0, nullptr, 0, KEY_READ, nullptr, &handlers, nullptr);
    RegCloseKey(handlers);
    ASSERT_EQ(qpwintest::Regsvr32(L"", L"QPCG32.dll"), 0u);

    qpcl::CLoginRecord record = RecordOf("w347");
    record.savePassword = 1;
    ASSERT_TRUE(Session().UpdateCachedLogin(record, PasswordOf("w347").c_str()));
    ProgramRun program(L"");
    ASSERT_TRUE(program.Started());
    HWND main = WaitForProcessWindow(program.Pid(), L"QPMain", true, 60000);
    ASSERT_NE(main, nullptr);
    // The client ends through its Exit command however the test ends: a killed server would leave its
    // class registered with the system's COM service, and later creations would reach nobody.
    struct ExitOnLeave {
        HWND main;
        const ProgramRun& program;
        ~ExitOnLeave()
        {
            PostMessageW(main, WM_COMMAND, ID_EXIT, 0);
            program.Ended(30000);
        }
    } exitOnLeave{main, program};
    // The peer logs in once the client has taken its saved log-in.
    const qpcom::ComPtr<IQPUser> peer = LogIn("w348");
    ASSERT_TRUE(peer);

    // Another process's object: the running client answers through the registered local server.
    {
        qpcom::ComPtr<IQPClient> client;
        ASSERT_EQ(CoCreateInstance(CLSID_QPClient, nullptr, CLSCTX_LOCAL_SERVER, IID_IQPClient,
                                   reinterpret_cast<void**>(client.Out())),
                  S_OK);
        LONG loggedIn = 0;
        for (int k = 0; k < 100 && loggedIn == 0; ++k, Sleep(100)) client->IsLoggedIn(&loggedIn);
        EXPECT_EQ(loggedIn, 1);
        LONG handle = 0;
        EXPECT_EQ(client->GetHWND(&handle), S_OK);
        EXPECT_EQ(handle, static_cast<LONG>(reinterpret_cast<LONG_PTR>(main)));
        qpcom::Bstr name(L"awayminutes");
        BSTR minutes = nullptr;
        EXPECT_EQ(client->GetSetting(name.Get(), &minutes), S_OK);
        EXPECT_NE(minutes, nullptr);
        SysFreeString(minutes);
    }

    // A link: the protocol library hands it to the running client, which opens the conversation and
    // leaves the message for the user to send.
    qpcom::ComPtr<IStream> stream;
    URLOpenBlockingStreamW(nullptr, L"qpim:startIm?username=w348&message=hi", stream.Out(), 0, nullptr);
    HWND conversation = WaitForProcessWindow(program.Pid(), L"QPConversation", true, 30000);
    if (conversation == nullptr) wintest::SaveScreenshot(nullptr, "no-conversation");
    ASSERT_NE(conversation, nullptr);
    HWND compose = wintest::FindChildById(conversation, IDC_CONV_COMPOSE);
    ASSERT_NE(compose, nullptr);
    EXPECT_TRUE(wintest::PumpUntil([&] { return ControlText(compose) == L"hi"; }, 10000)) << ControlText(compose);
    Sleep(500);
    EXPECT_FALSE(wintest::SaveScreenshot(conversation, "url-link-start-im").empty());

}

}  // namespace
