// The GUI test harness end to end: a fixture user of the GUI tests' own logs in through the registered
// session library and provider (engine in memory-test mode, no report allowed), and a dialog of the
// English language library, in the client's dialog font, is shown, read in this process and saved as a
// screenshot.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "client/win32/imclient/archive_connecting_dlg.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/window_helpers.h"
#include "client/win32/tests/registration_util.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"
#include "engine/tests/agent_fixture_client.h"
#include "engine/tests/memory_test_sink.h"

namespace {

using namespace qpenvtest;
using qpcom::Bstr;
using qpcom::ComPtr;

// Takes one path through the client from COM registration to a visible dialog, with the engine's
// memory reports collected around it. SetUp hands the session and its provider to the process-wide
// CClientSession, from which the test fetches the provider to log in. The order matters at both
// ends: registration, fixture, settings and report sink come before the session is created, and
// TearDown drops the provider and session before it unloads libraries and reads the reports.
class GuiHarnessTest : public testing::Test {
  protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
        // CoCreateInstance below looks the session class up in the registry, so registration must
        // have succeeded by then.
        ASSERT_EQ(qpwintest::Regsvr32(L"", L"QPCA32.dll"), 0u);
        ASSERT_EQ(qpwintest::Regsvr32(L"", L"QPCP32.dll"), 0u);
        ASSERT_TRUE(fixture_.Load()) << "QP_AGENT_FIXTURE names no running agent fixture";
        // The settings text contains a path from the fixture, so the fixture has to be loaded
        // first.
        folder_ = std::make_unique<SettingsFolder>("client.agentcertificates = " + fixture_.Path("ca") + "\n");
        // An empty value removes the variable, so one inherited from the calling shell has no
        // effect.
        _putenv_s("ENG_MEMTST_REL", "");
        _putenv_s("ENG_MEMTST", "on");
        // Installed before the session exists, so reports from its creation onwards reach the
        // sink.
        KtrmmTestSetReportSink(&MemoryReports::Sink);
        ComPtr<IQPSession> session;
        ASSERT_EQ(CoCreateInstance(CLSID_QPSession, nullptr, CLSCTX_INPROC_SERVER, IID_IQPSession,
                                   reinterpret_cast<void**>(session.Out())),
                  S_OK);
        ComPtr<IQPIMProvider> provider;
        ASSERT_EQ(session->GetIMProvider(provider.Out()), S_OK);
        qpcl::CClientSession::Global().SetSession(session.Get());
        qpcl::CClientSession::Global().SetProvider(provider.Get());
    }
    void TearDown() override
    {
        qpcl::CClientSession::Global().SetProvider(nullptr);
        qpcl::CClientSession::Global().SetSession(nullptr);
        // A delay of 0 asks COM to unload unused libraries at once. This works only for libraries
        // whose objects have been released, hence the two calls before it.
        CoFreeUnusedLibrariesEx(0, 0);
        CoUninitialize();
        // Read after COM has shut down, so reports made during unloading count too; the sink is
        // removed only afterwards.
        EXPECT_TRUE(MemoryReports::Take().empty()) << "memory-test reports left";
        KtrmmTestSetReportSink(nullptr);
    }

    // Declared first, so it is constructed before the fixture and settings and destroyed after
    // them.
    Winsock winsock_;
    AgentFixture fixture_;
    std::unique_ptr<SettingsFolder> folder_;
};

TEST_F(GuiHarnessTest, AGuiUserLogsInAndADialogOfTheLanguageLibraryIsShown)
{
    // w189 on belong to the GUI tests alone.
    const FixtureUser& me = fixture_.User("w189");
    QPLoginStruct login{};
    login.strServerAddress = SysAllocString(L"127.0.0.1");
    login.lServerPort = fixture_.Port("tls");
    // Widens byte by byte, which is correct only for ASCII names; the password below is treated
    // the same way.
    login.strUserID = SysAllocString(std::wstring(me.name.begin(), me.name.end()).c_str());
    ComPtr<IQPUser> user;
    const HRESULT hr = qpcl::CClientSession::Global().Provider()->Login(
        &login, Bstr(std::wstring(me.password.begin(), me.password.end()).c_str()).Get(), user.Out());
    // The caller owns these strings. They are freed before the result is asserted, because a
    // failed assertion leaves the test at once.
    SysFreeString(login.strServerAddress);
    SysFreeString(login.strUserID);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(qpcl::CClientSession::Global().GetLastError(), QPErrNone);

    // The dialog is read in this process: its controls and the font it was given.
    qpcl::CArchiveConnectingDlg dialog;
    // Server and port are set before Open, since the status text is read right after it and must
    // already contain both.
    dialog.SetServer(L"127.0.0.1");
    dialog.SetPort(fixture_.Port("archive"));
    HWND hwnd = dialog.Open();
    ASSERT_NE(hwnd, nullptr);
    const std::wstring status = qpcltest::WindowText(GetDlgItem(hwnd, IDC_CONNECTING_STATUS));
    EXPECT_NE(status.find(L"127.0.0.1:" + std::to_wstring(fixture_.Port("archive"))), std::wstring::npos) << status;
    ShowWindow(hwnd, SW_SHOW);
    wintest::PumpFor(300);

    EXPECT_EQ(qpcltest::WindowText(hwnd), L"Varden Quillpost");
    EXPECT_NE(GetDlgItem(hwnd, IDC_CONNECTING_ANIMATION), nullptr);
    EXPECT_NE(GetDlgItem(hwnd, IDCANCEL), nullptr);
    LOGFONTW face{};
    // WM_GETFONT gives null for a control without a font of its own; the zeroed record then keeps
    // an empty face name and the comparison fails.
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(hwnd, IDCANCEL), WM_GETFONT, 0, 0)), sizeof face,
               &face);
    EXPECT_EQ(std::wstring(face.lfFaceName), qpcl::LoadResString(IDS_UI_FONT_FACE));
    EXPECT_FALSE(wintest::SaveScreenshot(hwnd).empty());
    dialog.Destroy();

    EXPECT_EQ(user->Logout(), S_OK);
    // Released after the logout and before TearDown, where a remaining reference would keep its
    // library loaded.
    user.Reset();
}

}  // namespace
