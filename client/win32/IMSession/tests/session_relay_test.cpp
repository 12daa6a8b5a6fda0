// The session relaying the events the provider QPCP32 raises, against the agents of the agent fixture:
// both libraries registered with regsvr32 in the test prefix under the client-registry lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/win32/IMSession/tests/session_sink.h"
#include "engine/QP.h"
#include "engine/tests/agent_fixture_client.h"

namespace {

using namespace qpenvtest;
using qpcatest::Advise;
using qpcatest::Regsvr32;
using qpcatest::Sink;
using qpcom::Bstr;
using qpcom::ComPtr;

// Both relay tests and the cancel test call Login on the provider the session hands out, then read
// what two sinks recorded. The sinks are advised on the session, not on the provider, so a
// recorded call has passed through the relay. The event comes from a second engine login in this
// process or from a server that stays mute. Events can arrive on another thread, so the first two
// tests call WaitFor before they read Calls.
class SessionRelayTest : public testing::Test {
  protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Both libraries must be registered before CoCreateInstance can find the session class. A
        // failed ASSERT leaves SetUp at once; gtest then skips the test body but still runs
        // TearDown, with the later pointers still null.
        ASSERT_EQ(Regsvr32(L"", L"QPCA32.dll"), 0u);
        ASSERT_EQ(Regsvr32(L"", L"QPCP32.dll"), 0u);
        ASSERT_TRUE(fixture_.Load()) << "QP_AGENT_FIXTURE names no running agent fixture";
        // Path is asked only after Load has succeeded, and the settings are in place before the
        // session and its provider exist.
        folder_ = std::make_unique<SettingsFolder>("client.agentcertificates = " + fixture_.Path("ca") + "\n");
        ASSERT_EQ(CoCreateInstance(CLSID_QPSession, nullptr, CLSCTX_INPROC_SERVER, IID_IQPSession,
                                   reinterpret_cast<void**>(session_.Out())),
                  S_OK);
        ASSERT_EQ(session_->GetIMProvider(provider_.Out()), S_OK);
        // The order counts: the cancel test expects first_ to be asked before second_.
        Advise(session_.Get(), first_->Unknown());
        Advise(session_.Get(), second_->Unknown());
    }
    void TearDown() override
    {
        // The COM objects go before their libraries are unloaded and before CoUninitialize; a
        // test's own IQPUser has to be gone by then too.
        provider_.Reset();
        session_.Reset();
        CoFreeUnusedLibrariesEx(0, 0);
        CoUninitialize();
    }

    // The caller owns the two strings and hands them back through Free, once, since Free leaves
    // the pointers as they are. The name is widened char by char, which suits plain ASCII names
    // such as "w39".
    QPLoginStruct LoginFor(const std::string& name, uint16_t port)
    {
        QPLoginStruct login{};
        login.strServerAddress = SysAllocString(L"127.0.0.1");
        login.lServerPort = port;
        login.strUserID = SysAllocString(std::wstring(name.begin(), name.end()).c_str());
        return login;
    }
    static void Free(QPLoginStruct& login)
    {
        SysFreeString(login.strServerAddress);
        SysFreeString(login.strUserID);
    }
    Bstr Password(const std::string& name)
    {
        const std::string& p = fixture_.User(name).password;
        return Bstr(std::wstring(p.begin(), p.end()).c_str());
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    Winsock winsock_;
    AgentFixture fixture_;
    std::unique_ptr<SettingsFolder> folder_;
    ComPtr<IQPSession> session_;
    ComPtr<IQPIMProvider> provider_;
    ComPtr<Sink> first_ = ComPtr<Sink>::Adopt(Sink::Create());
    ComPtr<Sink> second_ = ComPtr<Sink>::Adopt(Sink::Create());
};

TEST_F(SessionRelayTest, BothSinksHearOfALoginElsewhere)
{
    QPLoginStruct login = LoginFor("w39", fixture_.Port("tls"));
    ComPtr<IQPUser> user;
    // The temporary Bstr lives until the end of the full expression, so its pointer stays valid
    // throughout Login.
    ASSERT_EQ(provider_->Login(&login, Password("w39").Get(), user.Out()), S_OK);

    QPUserHandle other = nullptr;
    const Bstr password = Password("w39");
    ASSERT_EQ(QPLogin(L"w39", password.Get(), nullptr, L"127.0.0.1", fixture_.Port("tls"), nullptr, 0, &other), 0u);
    // Each sink is waited for separately, as a call to one does not prove that the other was
    // reached.
    ASSERT_TRUE(first_->WaitFor(1));
    ASSERT_TRUE(second_->WaitFor(1));
    // Only the latest call is compared, because the login may have recorded other events before
    // it.
    EXPECT_EQ(first_->Calls().back(), Sink::Call(1, QPDiscStation));
    EXPECT_EQ(second_->Calls().back(), Sink::Call(1, QPDiscStation));
    QPLogout(&other);
    user.Reset();
    Free(login);
}

TEST_F(SessionRelayTest, BothSinksGetAMessageSentThroughTheAgent)
{
    const uint16_t port = fixture_.Port("tls");
    QPLoginStruct login = LoginFor("w138", port);
    ComPtr<IQPUser> user;
    ASSERT_EQ(provider_->Login(&login, Password("w138").Get(), user.Out()), S_OK);
    ASSERT_EQ(user->SetAvailability(QPPrsAvailable, nullptr, nullptr), S_OK);

    // w139 writes to w138 through the engine in this process (texts are UTF-16: the provider set the
    // encoding), so the message comes back through the agent as the provider's event.
    QPUserHandle sender = nullptr;
    const Bstr password = Password("w139");
    ASSERT_EQ(QPLogin(L"w139", password.Get(), nullptr, L"127.0.0.1", port, nullptr, 0, &sender), 0u);
    QPConferenceHandle conference = nullptr;
    QPMessageHandle message = nullptr;
    // EXPECT rather than ASSERT from here on, so that a failing step still reaches the releases at
    // the end.
    EXPECT_EQ(QPCreateConference(sender, &conference), 0u);
    EXPECT_EQ(QPAddConferenceRecipient(conference, L"w138", nullptr), 0u);
    EXPECT_EQ(QPCreateMessage(conference, &message), 0u);
    EXPECT_EQ(QPSetMessageText(message, L"to both sinks"), 0u);
    EXPECT_EQ(QPSendMessage(message), 0u);
    EXPECT_TRUE(first_->WaitFor(2));
    EXPECT_TRUE(second_->WaitFor(2));
    const Sink::Call received(2, -1);  // MessageReceived: its last argument is the message object
    for (Sink* sink : {first_.Get(), second_.Get()}) {
        const std::vector<Sink::Call> calls = sink->Calls();
        // Other events may be recorded as well, so the test counts just this pair; a second
        // delivery already recorded would give 2.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), received), 1);
    }
    QPReleaseMessage(&message);
    QPReleaseConference(&conference);
    QPLogout(&sender);
    user->Logout();
    user.Reset();
    Free(login);
}

TEST_F(SessionRelayTest, TheFirstSinkToCancelEndsTheWaitForTheServer)
{
    // A listening socket that never accepts: the system completes the TCP connection from the
    // backlog, but no byte is answered, so Login is left waiting. Port 0 in the zeroed address
    // lets the system choose a free port, which getsockname reads back.
    SOCKET silent = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);

    // Set before Login, because Invoke copies the answer at the moment of the call. The two sinks
    // answer differently, 0 and 1, so the outcome shows whose answer decided.
    first_->answer.vt = VT_I4;
    first_->answer.lVal = 0;
    second_->answer.vt = VT_I4;
    second_->answer.lVal = 1;
    QPLoginStruct login = LoginFor("w40", ntohs(address.sin_port));
    const auto start = std::chrono::steady_clock::now();
    ComPtr<IQPUser> user;
    EXPECT_EQ(provider_->Login(&login, Password("w40").Get(), user.Out()), E_FAIL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Comparing the whole list proves that the first sink was asked exactly once; its 0 ended the
    // wait before the second was asked. The -1 means that rgvarg[0] held no VT_I4.
    EXPECT_EQ(first_->Calls(), std::vector<Sink::Call>{Sink::Call(15, -1)});
    EXPECT_TRUE(second_->Calls().empty());
    closesocket(silent);
    Free(login);
}

}  // namespace
