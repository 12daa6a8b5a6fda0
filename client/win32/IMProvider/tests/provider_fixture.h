// The base of the tests of QPCP32.dll under Wine: the DLL registered with regsvr32 in the test prefix
// (every test of the program holds the client-registry lock), the agent fixture with the engine's
// settings trusting its CA, memory-test mode with no report allowed at the end, a provider made by its
// ProgID, and logins of the fixture's users through it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/win32/IMProvider/provider_types.h"
#include "client/win32/tests/registration_util.h"
#include "engine/QP.h"
#include "engine/tests/agent_fixture_client.h"
#include "engine/tests/memory_test_sink.h"
#include "platform/com/com_ptr.h"

namespace qpcptest {

using namespace qpenvtest;
using qpcom::Bstr;
using qpcom::ComPtr;

inline constexpr wchar_t kLoginKey[] = L"SOFTWARE\\Varden\\Quillpost\\Login";

using qpwintest::ExeFolder;

inline DWORD Regsvr32(const std::wstring& switches)
{
    return qpwintest::Regsvr32(switches, L"QPCP32.dll");
}

class ProviderComTest : public testing::Test {
  protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(Regsvr32(L""), 0u);
        RegDeleteTreeW(HKEY_CURRENT_USER, kLoginKey);
    }
    void TearDown() override
    {
        provider_.Reset();
        CoFreeUnusedLibrariesEx(0, 0);
        CoUninitialize();
        if (engine_) {
            EXPECT_TRUE(MemoryReports::Take().empty()) << "memory-test reports left";
            KtrmmTestSetReportSink(nullptr);
        }
    }

    // The agent fixture, the engine's settings trusting its CA (or the fixture's other CA named by
    // `trusted`), memory-test mode, and a provider made by its ProgID.
    void StartWithAgents(const std::string& trusted = "ca")
    {
        ASSERT_TRUE(fixture_.Load()) << "QP_AGENT_FIXTURE names no running agent fixture";
        folder_ =
            std::make_unique<SettingsFolder>("client.agentcertificates = " + fixture_.Path(trusted) + "\n");
        _putenv_s("ENG_MEMTST_REL", "");
        _putenv_s("ENG_MEMTST", "on");
        KtrmmTestSetReportSink(&MemoryReports::Sink);
        engine_ = true;
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(L"Varden.QuillpostProvider", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQPIMProvider,
                                   reinterpret_cast<void**>(provider_.Out())),
                  S_OK);
    }

    QPLoginStruct LoginFor(const std::string& name, uint16_t port, long save)
    {
        const FixtureUser& u = fixture_.User(name);
        QPLoginStruct login{};
        login.strServerAddress = SysAllocString(L"127.0.0.1");
        login.lServerPort = port;
        login.strUserID = SysAllocString(std::wstring(u.name.begin(), u.name.end()).c_str());
        login.strUserDN = nullptr;
        login.bSavePassword = save;
        return login;
    }
    static void Free(QPLoginStruct& login)
    {
        SysFreeString(login.strServerAddress);
        SysFreeString(login.strUserID);
        SysFreeString(login.strUserDN);
    }
    Bstr Password(const std::string& name)
    {
        const std::string& p = fixture_.User(name).password;
        return Bstr(std::wstring(p.begin(), p.end()).c_str());
    }
    // A login of a fixture user through the provider at the TLS agent (or `port`); S_OK or the failure.
    HRESULT LoginUser(const std::string& name, ComPtr<IQPUser>* user, uint16_t port = 0)
    {
        QPLoginStruct login = LoginFor(name, port != 0 ? port : fixture_.Port("tls"), 0);
        const HRESULT hr = provider_->Login(&login, Password(name).Get(), user->Out());
        Free(login);
        return hr;
    }
    const std::string& Dn(const std::string& name) { return fixture_.User(name).dn; }
    // Replaces a directory attribute of a fixture user (values separated by tabs; none removes it).
    void Modify(const std::string& name, const std::string& attribute, const std::string& values)
    {
        ASSERT_EQ(fixture_.Control("modify " + Dn(name) + " " + attribute + " " + values), "ok");
    }
    QPErrorCode LastError()
    {
        QPErrorCode error = QPErrNone;
        provider_->GetLastError(&error);
        return error;
    }

    Winsock winsock_;
    AgentFixture fixture_;
    std::unique_ptr<SettingsFolder> folder_;
    bool engine_ = false;
    ComPtr<IQPIMProvider> provider_;
};

}  // namespace qpcptest
