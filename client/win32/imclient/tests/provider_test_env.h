// What the client's tests against the agent fixture share: the registered session library and provider,
// the engine in memory-test mode (a test fails when the engine reports a leak), the English language
// library, the process's CClientSession connected to the provider, and a log-in of a fixture user
// straight through the provider.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/startup_options.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/registration_util.h"
#include "engine/tests/agent_fixture_client.h"
#include "engine/tests/memory_test_sink.h"

namespace qpcltest {

// The client's own values that other tests of the prefix leave behind and that change how the main
// window starts: not minimised, the client's colours, no "CurrentLanguage", the default contacts font,
// not always on top.
inline void ResetClientValues()
{
    qpcl::CClientSettings::Global().SetStartMinimized(false);
    qpcl::CClientSettings::Global().SetUseWindowsColors(false);
    qpcl::CRegistryKey key(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost");
    key.DeleteValue(L"CurrentLanguage");
    // The contact trees draw in the default font whatever an earlier test of the profile stored.
    key.DeleteValue(L"ContactsFontName");
    key.DeleteValue(L"ContactsFontHeight");
    // A main window left always on top by an earlier test would stay in front of every later one.
    key.DeleteValue(L"OnTop");
}

// The values a main window of the contact-list tests starts with: ResetClientValues, no start-up
// options, the list by presence with every contact, sounds muted, and the presence popups as `alerts`.
inline void ResetContactListValues(bool alerts)
{
    ResetClientValues();
    qpcl::StartupValues() = {};
    auto& settings = qpcl::CClientSettings::Global();
    settings.WriteProductValue(L"Sort", L"1");
    settings.WriteProductValue(L"Filter", L"0");
    settings.SetShowPresenceOpenAlert(alerts);
    settings.SetShowPresenceCloseAlert(alerts);
    qpcl::SetSoundMuted(true);
}

inline std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

class ProviderTest : public testing::Test {
  protected:
    // `settings` go into the engine's settings file after the trusted agent certificates.
    void SetUpProvider(const std::string& settings = "")
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_NE(UseEnglishLibrary(), nullptr);
        ASSERT_EQ(qpwintest::Regsvr32(L"", L"QPCA32.dll"), 0u);
        ASSERT_EQ(qpwintest::Regsvr32(L"", L"QPCP32.dll"), 0u);
        ASSERT_TRUE(fixture_.Load()) << "QP_AGENT_FIXTURE names no running agent fixture";
        folder_ = std::make_unique<qpenvtest::SettingsFolder>(
            "client.agentcertificates = " + fixture_.Path("ca") + "\n" + settings);
        _putenv_s("ENG_MEMTST_REL", "");
        _putenv_s("ENG_MEMTST", "on");
        KtrmmTestSetReportSink(&qpenvtest::MemoryReports::Sink);
        qpcom::ComPtr<IQPSession> session;
        ASSERT_EQ(CoCreateInstance(CLSID_QPSession, nullptr, CLSCTX_INPROC_SERVER, IID_IQPSession,
                                   reinterpret_cast<void**>(session.Out())),
                  S_OK);
        ASSERT_TRUE(Session().Connect(session.Get()));
        qpcl::State().loginCancel = false;
        qpcl::State().shuttingDown = false;
    }
    void SetUp() override { SetUpProvider(); }
    void TearDown() override
    {
        if (IQPUser* user = Session().GetUser()) user->Logout();
        Session().Disconnect();
        Session().SetSession(nullptr);
        CoFreeUnusedLibrariesEx(0, 0);
        CoUninitialize();
        EXPECT_TRUE(qpenvtest::MemoryReports::Take().empty()) << "memory-test reports left";
        KtrmmTestSetReportSink(nullptr);
    }

    static qpcl::CClientSession& Session() { return qpcl::CClientSession::Global(); }

    // The log-in record of fixture user `name` on the fixture's TLS agent (or `port`).
    qpcl::CLoginRecord RecordOf(const std::string& name, long port = 0)
    {
        qpcl::CLoginRecord record;
        record.serverAddress = L"127.0.0.1";
        record.serverPort = port != 0 ? port : fixture_.Port("tls");
        record.userId = Wide(fixture_.User(name).name);
        return record;
    }
    std::wstring PasswordOf(const std::string& name) { return Wide(fixture_.User(name).password); }

    // Logs `name` in through the session; the user with the caller's reference. A login answered busy
    // (the machine loaded) is tried again, as a user would.
    qpcom::ComPtr<IQPUser> LogIn(const std::string& name, long port = 0)
    {
        qpcom::ComPtr<IQPUser> user;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const HRESULT hr = Session().Login(RecordOf(name, port), PasswordOf(name).c_str(), user.Out());
            if (SUCCEEDED(hr) || Session().GetLastError() != QPErrServerBusy) break;
            Sleep(1000);
        }
        return user;
    }

    qpenvtest::Winsock winsock_;
    qpenvtest::AgentFixture fixture_;
    std::unique_ptr<qpenvtest::SettingsFolder> folder_;
};

// The reference count of `object` as it stands.
inline ULONG References(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

}  // namespace qpcltest
