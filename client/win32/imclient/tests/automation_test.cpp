// QPClient objects made in the test's process beside a main window logged in on the agent fixture:
// starting conversations with and without a user and a text, the events of a conversation (a message
// sent from a sink raising MessageSending before the sink's call returns, a received message, the close)
// with the window never used once closed, the named settings, and a click on a NotifyWithEvent popup.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/imclient/automation_client.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/notify_popup.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/tests/automation_env.h"
#include "client/win32/imclient/tests/conversation_env.h"

namespace {

using namespace qpcltest;
using qpcl::CQPClient;

// Drives CQPClient objects through their COM interfaces, with a main window logged in by
// OpenMainAs and, where a conversation is needed, a ChatPeer as the other side. Tests judge the
// calls by return codes and out-parameters, and the events by log_, where each RecordingSink made
// by NewClient writes entries such as "s:7". Because a sink's own handler can add entries too, the
// order in log_ shows which call was still running when an event came. objects_ is made after the
// base fixture is set up and released before that fixture is torn down.
class AutomationTest : public ConversationWindowTest {
  protected:
    void SetUp() override
    {
        ConversationWindowTest::SetUp();
        objects_ = std::make_unique<qpcl::CClientObjectList>();
    }
    void TearDown() override
    {
        // Reverse of SetUp: the object list goes first, while what the base fixture set up is
        // still there.
        objects_.reset();
        ConversationWindowTest::TearDown();
    }
    // A new object with a sink of its own logging into log_.
    qpcom::ComPtr<IQPClient> NewClient(qpcom::ComPtr<RecordingSink>* sink = nullptr)
    {
        auto client = qpcom::ComPtr<IQPClient>::Adopt(CQPClient::Create());
        // Without a sink argument nothing is connected, so such a client adds nothing to log_.
        if (sink != nullptr) {
            *sink = qpcom::ComPtr<RecordingSink>::Adopt(RecordingSink::Create(&log_, "s"));
            qpcom::ComPtr<IConnectionPointContainer> container;
            qpcom::ComPtr<IConnectionPoint> point;
            DWORD cookie = 0;
            client->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Out()));
            container->FindConnectionPoint(DIID__IQPClientEvents, point.Out());
            // A failed Advise is only recorded as a test failure; the client is still returned,
            // and its events would then be absent from log_.
            EXPECT_EQ(point->Advise(sink->Get(), &cookie), S_OK);
        }
        return client;
    }
    bool Logged(const std::string& entry) const
    {
        // Whole entries are compared, so "s:1" is not found in a log that holds only "s:17".
        return std::find(log_.begin(), log_.end(), entry) != log_.end();
    }

    std::unique_ptr<qpcl::CClientObjectList> objects_;
    std::vector<std::string> log_;
};

// Takes ownership of the string: it is copied first and then freed, so the caller must not use the
// BSTR again. Null comes back as an empty string, which means a test that has to tell null from
// empty must look at the pointer itself.
std::wstring Text(BSTR text)
{
    std::wstring value = text != nullptr ? text : L"";
    SysFreeString(text);
    return value;
}

TEST_F(AutomationTest, StartConversationWithAndWithoutUserAndText)
{
    OpenMainAs("w341");
    ChatPeer& bob = AddPeer("w342");
    ASSERT_TRUE(bob.LogIn());
    const auto client = NewClient();
    // Starts at 0 so that a call which returned S_OK without writing the value would fail the next
    // check.
    LONG loggedIn = 0;
    EXPECT_EQ(client->IsLoggedIn(&loggedIn), S_OK);
    EXPECT_EQ(loggedIn, 1);
    BSTR dn = nullptr;
    EXPECT_EQ(client->GetUserDN(&dn), S_OK);
    EXPECT_EQ(Text(dn), Wide(Dn("w341")));

    qpcom::Bstr user(L"w342"), hello(L"hello from a program"), empty(L"");
    qpcom::ComPtr<IQPCConversation> conversation;
    ASSERT_EQ(client->StartConversation(user.Get(), hello.Get(), conversation.Out()), S_OK);
    ASSERT_TRUE(conversation);
    EXPECT_TRUE(bob.WaitForMessage(L"hello from a program"));
    // The count is taken only after the first message has arrived; taken earlier, that message
    // could be mistaken for one sent by the second StartConversation.
    const size_t received = bob.MessageCount();

    // With a user and no text the same window comes up and nothing is sent.
    qpcom::ComPtr<IQPCConversation> again;
    ASSERT_EQ(client->StartConversation(user.Get(), empty.Get(), again.Out()), S_OK);
    ASSERT_TRUE(again);
    LONG count = 0;
    EXPECT_EQ(client->GetConversationCount(&count), S_OK);
    // Two calls for the same user leave one conversation, although the test holds two interface
    // pointers, conversation and again.
    EXPECT_EQ(count, 1);
    BSTR compose = nullptr;
    EXPECT_EQ(again->GetComposeText(QPCFmtPlain, &compose), S_OK);
    EXPECT_EQ(Text(compose), L"");
    // The condition is never true, so this pumps for the whole timeout and gives an unwanted
    // message time to reach the peer before the counts are compared.
    wintest::PumpUntil([] { return false; }, 500);
    EXPECT_EQ(bob.MessageCount(), received);

    // Without a user: the invite sheet is asked for and no conversation comes back.
    IQPCConversation* none = reinterpret_cast<IQPCConversation*>(1);
    EXPECT_EQ(client->StartConversation(empty.Get(), empty.Get(), &none), S_OK);
    // The pointer started as the invalid value 1, so null here proves that the call wrote it. S_OK
    // alone does not mean that a conversation came back, and callers have to check the pointer.
    EXPECT_EQ(none, nullptr);
    MSG msg;
    // The request is still waiting in the queue because nothing has pumped since the call.
    // PM_REMOVE takes it out, so the main window does not act on it later.
    EXPECT_TRUE(PeekMessageW(&msg, main_->Handle(), qpcl::WM_QP_INVITE, qpcl::WM_QP_INVITE, PM_REMOVE));
}

TEST_F(AutomationTest, ConversationEventsAndAMessageSentFromASink)
{
    OpenMainAs("w343");
    ChatPeer& bob = AddPeer("w344");
    ASSERT_TRUE(bob.LogIn());
    qpcom::ComPtr<RecordingSink> sink;
    const auto client = NewClient(&sink);
    qpcom::Bstr user(L"w344"), empty(L""), status(L"out for lunch");
    qpcom::ComPtr<IQPCConversation> conversation;
    ASSERT_EQ(client->StartConversation(user.Get(), empty.Get(), conversation.Out()), S_OK);
    ASSERT_TRUE(conversation);

    // A sink sends from inside PresenceChanged: MessageSending arrives before its own call returns, with
    // a message that has the compose text and neither time nor sender.
    std::wstring sendingText;
    // Both results start as S_OK, so the E_FAIL checks below pass only if the MessageSending
    // branch really ran.
    HRESULT dateResult = S_OK, senderResult = S_OK;
    // The handler captures locals of this test by reference, so it has to be replaced or cleared
    // while they still exist; both happen further down.
    sink->onEvent = [&](DISPID id, DISPPARAMS* params) {
        if (id == 7) {
            qpcom::Bstr text(L"sent from a sink");
            conversation->SendInstantMessage(QPCFmtRTF, text.Get());
            log_.push_back("returned");
        } else if (id == 5 && params->cArgs == 1) {
            // The argument is passed as an IDispatch pointer. QueryInterface gives the message
            // interface, with a reference that the ComPtr releases at the end of the branch.
            qpcom::ComPtr<IQPCInstantMessage> message;
            params->rgvarg[0].pdispVal->QueryInterface(IID_IQPCInstantMessage, reinterpret_cast<void**>(message.Out()));
            BSTR text = nullptr;
            message->GetText(QPCFmtPlain, &text);
            sendingText = Text(text);
            DATE date = 1.0;
            dateResult = message->GetDateTime(&date);
            BSTR sender = nullptr;
            senderResult = message->GetSenderID(&sender);
        }
    };
    ASSERT_EQ(client->SetAvailability(QPCPrsAway, status.Get(), empty.Get()), S_OK);
    // SetAvailability raises 7, and the sink logs "s:7" before it runs the handler. The handler
    // sends, which raises 5 from inside that call, and only then is "returned" added. If sending
    // were deferred, "returned" would come before "s:5". Nothing is pumped in between, so all of
    // this happens before SetAvailability returns.
    EXPECT_EQ(log_, (std::vector<std::string>{"s:7", "s:5", "returned"}));
    EXPECT_EQ(sendingText, L"sent from a sink");
    EXPECT_EQ(dateResult, E_FAIL);
    EXPECT_EQ(senderResult, E_FAIL);
    EXPECT_TRUE(bob.WaitForMessage(L"sent from a sink"));
    // Starts as QPCPrsInvalid, so the check for QPCPrsAway depends on the call having written it.
    QPCPresenceState state = QPCPrsInvalid;
    BSTR text = nullptr;
    EXPECT_EQ(client->GetAvailability(&state, &text), S_OK);
    EXPECT_EQ(state, QPCPrsAway);
    EXPECT_EQ(Text(text), L"out for lunch");

    // A received message: its sender and text reach the sink.
    std::wstring receivedSender;
    // Replacing the handler also stops the sending one, so a later presence event cannot send
    // another message.
    sink->onEvent = [&](DISPID id, DISPPARAMS* params) {
        if (id != 4 || params->cArgs != 1) return;
        qpcom::ComPtr<IQPCInstantMessage> message;
        params->rgvarg[0].pdispVal->QueryInterface(IID_IQPCInstantMessage, reinterpret_cast<void**>(message.Out()));
        BSTR sender = nullptr;
        message->GetSenderID(&sender);
        receivedSender = Text(sender);
    };
    // Emptied so that the wait below sees only what happens from the reply on.
    log_.clear();
    ASSERT_TRUE(bob.Reply(L"thanks"));
    // Looks for the entry instead of comparing the whole log, since other events may arrive while
    // the test waits for the peer.
    EXPECT_TRUE(wintest::PumpUntil([&] { return Logged("s:4"); }, 30000));
    EXPECT_FALSE(receivedSender.empty());

    // The close is an event; afterwards the object never uses the closed window.
    sink->onEvent = nullptr;
    EXPECT_EQ(conversation->Close(), S_OK);
    // Checked without pumping: the event is raised before Close returns. The sink keeps logging
    // although its handler is now null.
    EXPECT_TRUE(Logged("s:8"));
    // Waits until the window has left the global list, so the calls below meet a conversation
    // whose window is gone. The ComPtr keeps the COM object itself alive, and its methods must
    // answer E_FAIL.
    wintest::PumpUntil([] { return qpcl::CConversationList::Global().LiveWindows().empty(); }, 5000);
    BSTR compose = nullptr;
    EXPECT_EQ(conversation->GetComposeText(QPCFmtPlain, &compose), E_FAIL);
    EXPECT_EQ(conversation->SendInstantMessage(QPCFmtPlain, empty.Get()), E_FAIL);

    // The log-out is an event too.
    log_.clear();
    EXPECT_EQ(client->LogOut(), S_OK);
    // The whole log is compared: logging out raises exactly one event, and does so before LogOut
    // returns.
    EXPECT_EQ(log_, (std::vector<std::string>{"s:2"}));
}

TEST_F(AutomationTest, NamedSettingsIgnoreCaseAndParseFlagsAsNumbers)
{
    OpenMainAs("w345");
    const auto client = NewClient();
    // A value is stored under name and read under readAs, which differs only in letter case;
    // readBack is the text expected then.
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        const wchar_t* readAs;
        const wchar_t* readBack;
    };
    // Values are normalised on the way through. Text that is not a number counts as 0, so "abc"
    // minutes read back as "0" and the flag "true" as "0", not "1". Any flag number other than 0
    // becomes "1", as "2" shows. A path comes back unchanged.
    const Case cases[] = {
        {L"AwayMinutes", L"12", L"awayminutes", L"12"},
        {L"AWAYMINUTES", L"abc", L"AwayMinutes", L"0"},
        {L"useemoticons", L"true", L"UseEmoticons", L"0"},
        {L"UseEmoticons", L"2", L"useemoticons", L"1"},
        {L"ConversationSavePath", L"C:\\Saved chats", L"conversationsavepath", L"C:\\Saved chats"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name) + L"=" + c.value));
        qpcom::Bstr name(c.name), value(c.value), readAs(c.readAs);
        EXPECT_EQ(client->SetSetting(name.Get(), value.Get()), S_OK);
        BSTR read = nullptr;
        EXPECT_EQ(client->GetSetting(readAs.Get(), &read), S_OK);
        EXPECT_EQ(Text(read), c.readBack);
    }
    qpcom::Bstr unknown(L"AlwaysAccept"), one(L"1");
    EXPECT_EQ(client->SetSetting(unknown.Get(), one.Get()), S_OK);
    BSTR read = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(client->GetSetting(unknown.Get(), &read), S_OK);
    // An unknown name is no error in either direction; the sign of it is a null string. The
    // pointer is compared directly because Text would turn null into an empty string, and it
    // started as 1 to show that the call wrote it.
    EXPECT_EQ(read, nullptr);
    // The settings object is shared by the whole process and the loop left AwayMinutes at 0, so
    // later tests would otherwise run with that value.
    qpcl::CClientSettings::Global().SetAwayMinutes(10);
    qpcl::CClientSettings::Global().SetUseEmoticons(true);
}

TEST_F(AutomationTest, AClickOnANotifyWithEventPopupCallsItsSinkBack)
{
    OpenMainAs("w346");
    // The provider tests mute sounds, and popups with them.
    qpcl::SetSoundMuted(false);
    qpcom::ComPtr<RecordingSink> sink;
    const auto client = NewClient(&sink);
    qpcom::Bstr caption(L"Build finished"), text(L"All tests passed"), noBitmap(L"");
    // The same sink is already connected to the client by NewClient and is passed here again as
    // the popup's own callback. The log check below therefore also shows that one click gives one
    // call, not two.
    ASSERT_EQ(client->NotifyWithEvent(caption.Get(), text.Get(), noBitmap.Get(), sink.Get()), S_OK);
    qpcl::CNotifyPopup& popup = main_->NotifyPopup();
    // The popup does not have to be visible when NotifyWithEvent returns, so messages are pumped
    // until it is.
    ASSERT_TRUE(wintest::PumpUntil([&] { return IsWindowVisible(popup.Handle()) != FALSE; }, 5000));
    EXPECT_EQ(popup.Title(), L"Build finished");
    RECT area{};
    GetClientRect(popup.Handle(), &area);
    // The middle of the body between caption and footer, so that the click hits neither. With a
    // client area from 0 to 100, a caption of 20 and a footer of 30, this gives (0 + 20 + 100 -
    // 30) / 2 = 45, halfway between 20 and 70.
    const int y = (area.top + qpcl::CNotifyPopup::kCaptionHeight + area.bottom - qpcl::CNotifyPopup::kFooterHeight) / 2;
    // Sent, not posted, so the click is fully handled before the log and the popup's visibility
    // are checked.
    SendMessageW(popup.Handle(), WM_LBUTTONUP, 0, MAKELPARAM((area.left + area.right) / 2, y));
    EXPECT_EQ(log_, (std::vector<std::string>{"s:17"}));
    EXPECT_FALSE(IsWindowVisible(popup.Handle()));
}

}  // namespace
