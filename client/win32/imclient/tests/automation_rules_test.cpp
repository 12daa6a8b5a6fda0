// QPClient's rules without a logged-in user, against a facade whose main window only records what is
// posted to it: 1244 with or without a log-in request, E_INVALIDARG for null outputs, E_NOTIMPL,
// 0x80040002, the posted rows, S_OK without effect once the exit has begun (SetFrameColor still acting),
// calls by name, the connection point's results, the events' delivery order and arguments, and the
// module lock of the objects.
#include <gtest/gtest.h>
#include <windows.h>
#include <olectl.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/win32/imclient/automation_client.h"
#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_main.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/automation_env.h"

namespace {

using qpcl::CQPClient;
using qpcltest::RecordingSink;

using Posted = std::vector<std::pair<UINT, WPARAM>>;

// Each test runs on a window owned by its own thread. Posted messages stay in that thread's queue
// because nothing here dispatches them, so Take() can read them back as the record of what a
// method asked the main window to do.
class AutomationRulesTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // A message-only window is never shown and gets no broadcast messages, so stray system
        // traffic does not end up among the recorded posts. The system's STATIC class saves
        // registering one.
        window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        facade_ = std::make_unique<qpcl::CClientFacade>(window_);
        // Adopt takes over the reference Create() returns without adding another, so resetting
        // client_ in TearDown gives up the fixture's only reference.
        client_ = qpcom::ComPtr<IQPClient>::Adopt(CQPClient::Create());
        ASSERT_TRUE(client_);
    }
    void TearDown() override
    {
        // The state is global and outlives the test. If the flag stayed true, the next test's
        // methods would answer S_OK without doing anything, so it is cleared here even when a test
        // stopped at a failed assertion.
        qpcl::State().shuttingDown = false;
        client_.Reset();
        facade_.reset();
        // Drains the queue while the window still exists: a URL text posted but never looked at is
        // a string that Take() frees, and destroying the window would drop the message without
        // freeing it.
        Take();
        DestroyWindow(window_);
    }
    // What was posted to the main window since the last look, taken from its queue.
    Posted Take()
    {
        Posted posted;
        MSG msg;
        // The window filter leaves messages for other windows of the thread alone, and PM_REMOVE
        // makes each look start where the last one ended.
        while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) {
            // The poster hands the string over with the message, so whoever takes the message from
            // the queue must free it.
            if (msg.message == qpcl::WM_QP_URL_COMMAND_TEXT) SysFreeString(reinterpret_cast<BSTR>(msg.lParam));
            // lParam is dropped, so comparisons cover the message and wParam only. The URLCommand
            // row therefore proves that a text was posted, not which text.
            posted.emplace_back(msg.message, msg.wParam);
        }
        return posted;
    }

    HWND window_ = nullptr;
    std::unique_ptr<qpcl::CClientFacade> facade_;
    qpcom::ComPtr<IQPClient> client_;
};

const Posted kLogIn = {{WM_COMMAND, ID_LOG_IN}};

TEST_F(AutomationRulesTest, WithoutAUserMethodsAnswerTheirRulesAndPostTheirRequests)
{
    // Both the result and the posts of a row are checked, so an empty `posted` is a claim too: the
    // method must leave the queue untouched.
    struct Case {
        const char* name;
        std::function<HRESULT(IQPClient*)> call;
        HRESULT result;
        Posted posted;
    };
    // The value 1 is only a marker for a stale, non-null output and must never be dereferenced. A
    // method that clears its output turns it into null, which a variable starting as null could
    // not show.
    IQPCConversation* conversation = reinterpret_cast<IQPCConversation*>(1);
    IQPCContact* contact = reinterpret_cast<IQPCContact*>(1);
    IQPCFolder* folder = reinterpret_cast<IQPCFolder*>(1);
    LONG number = 7;
    QPCPresenceState state = QPCPrsBusy;
    BSTR text = nullptr;
    qpcom::Bstr user(L"w341"), empty(L""), command(L"qpim:startIm?username=w341");
    // The calls capture the outputs above by reference, so all rows share them and a row sees what
    // earlier rows wrote. Rows that check an output's clearing need a marker that no earlier row
    // has overwritten.
    const Case cases[] = {
        // L: a log-in with the default settings is asked for.
        {"StartConversation", [&](IQPClient* c) { return c->StartConversation(user.Get(), empty.Get(), &conversation); }, 1244, kLogIn},
        {"AddContact", [&](IQPClient* c) { return c->AddContact(user.Get(), empty.Get()); }, 1244, kLogIn},
        {"InviteDlg", [](IQPClient* c) { return c->InviteDlg(); }, 1244, kLogIn},
        {"OptionsDlg", [](IQPClient* c) { return c->OptionsDlg(); }, 1244, kLogIn},
        {"SearchArchive", [](IQPClient* c) { return c->SearchArchive(); }, 1244, kLogIn},
        {"Export", [&](IQPClient* c) { return c->Export(empty.Get()); }, 1244, kLogIn},
        {"Import", [&](IQPClient* c) { return c->Import(empty.Get()); }, 1244, kLogIn},
        // U: nothing is asked for.
        {"GetRootFolder", [&](IQPClient* c) { return c->GetRootFolder(&folder); }, 1244, {}},
        {"GetCustomStatusCount", [&](IQPClient* c) { return c->GetCustomStatusCount(&number); }, 1244, {}},
        {"GetCustomStatus", [&](IQPClient* c) { return c->GetCustomStatus(0, &state, &text); }, 1244, {}},
        {"SelectCustomStatus", [](IQPClient* c) { return c->SelectCustomStatus(0); }, 1244, {}},
        {"LookupAvailability", [&](IQPClient* c) { return c->LookupAvailability(user.Get(), &state, &text); }, 1244, {}},
        // Lookups.
        {"GetSelectedContact", [&](IQPClient* c) { return c->GetSelectedContact(0, &contact); }, OLE_E_ENUM_NOMORE, {}},
        {"GetSelectedFolder", [&](IQPClient* c) { return c->GetSelectedFolder(0, &folder); }, OLE_E_ENUM_NOMORE, {}},
        {"GetConversation", [&](IQPClient* c) { return c->GetConversation(0, &conversation); }, E_FAIL, {}},
        {"GetCurrentConversation", [&](IQPClient* c) { return c->GetCurrentConversation(&conversation); }, E_FAIL, {}},
        // Not implemented, and the two that do nothing.
        {"RenameContact", [&](IQPClient* c) { return c->RenameContact(user.Get(), empty.Get(), empty.Get()); }, E_NOTIMPL, {}},
        {"RemoveContact", [&](IQPClient* c) { return c->RemoveContact(user.Get(), empty.Get()); }, E_NOTIMPL, {}},
        {"MoveContact", [&](IQPClient* c) { return c->MoveContact(user.Get(), empty.Get(), empty.Get()); }, E_NOTIMPL, {}},
        {"ExpandFolder", [&](IQPClient* c) { return c->ExpandFolder(empty.Get(), 1); }, E_NOTIMPL, {}},
        {"RenameFolder", [&](IQPClient* c) { return c->RenameFolder(empty.Get(), empty.Get()); }, E_NOTIMPL, {}},
        {"RemoveFolder", [&](IQPClient* c) { return c->RemoveFolder(empty.Get()); }, E_NOTIMPL, {}},
        {"WindowsColorScheme", [](IQPClient* c) { return c->WindowsColorScheme(1); }, S_OK, {}},
        {"CheckForNewVersion", [](IQPClient* c) { return c->CheckForNewVersion(); }, S_OK, {}},
        // Posted rows.
        {"Exit", [](IQPClient* c) { return c->Exit(); }, S_OK, {{WM_COMMAND, ID_EXIT}}},
        {"LogInDefault", [](IQPClient* c) { return c->LogInDefault(); }, S_OK, kLogIn},
        {"CustomStatusDlg", [](IQPClient* c) { return c->CustomStatusDlg(); }, S_OK, {{WM_COMMAND, ID_CUSTOM_STATUSES}}},
        {"MoveDlg", [](IQPClient* c) { return c->MoveDlg(); }, S_OK, {{WM_COMMAND, ID_MOVE_CONTACT}}},
        {"OrganizeDlg", [](IQPClient* c) { return c->OrganizeDlg(); }, S_OK, {{WM_COMMAND, ID_ORGANIZE_CONTACTS}}},
        {"ShowHelp", [](IQPClient* c) { return c->ShowHelp(); }, S_OK, {{WM_COMMAND, ID_HELP_TOPICS}}},
        {"AboutDlg", [](IQPClient* c) { return c->AboutDlg(); }, S_OK, {{WM_COMMAND, ID_HELP_ABOUT}}},
        {"PropertiesDlg", [](IQPClient* c) { return c->PropertiesDlg(); }, S_OK, {{qpcl::WM_QP_PROPERTIES, 0}}},
        {"URLCommand", [&](IQPClient* c) { return c->URLCommand(command.Get()); }, S_OK, {{qpcl::WM_QP_URL_COMMAND_TEXT, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exact value is compared because 1244 is positive and so passes SUCCEEDED(). A test
        // for success alone could not tell "log-in needed" from S_OK.
        EXPECT_EQ(c.call(client_.Get()), c.result);
        // Taking the posts after every call keeps rows apart. The comparison covers number, order
        // and content, so a request posted twice fails as well.
        EXPECT_EQ(Take(), c.posted);
    }
    // Object outputs are cleared before anything else, the log-in check among it.
    EXPECT_EQ(contact, nullptr);
    // The table's first row has already run StartConversation on this variable, so the marker is
    // set again. Only then does null afterwards prove that the call cleared it although it
    // answered 1244.
    conversation = reinterpret_cast<IQPCConversation*>(1);
    EXPECT_EQ(client_->StartConversation(user.Get(), empty.Get(), &conversation), 1244);
    EXPECT_EQ(conversation, nullptr);
    EXPECT_EQ(Take(), kLogIn);

    // State reads without a user.
    EXPECT_EQ(client_->IsLoggedIn(&number), S_OK);
    EXPECT_EQ(number, 0);
    state = QPCPrsBusy;
    EXPECT_EQ(client_->GetAvailability(&state, &text), S_OK);
    // S_OK with a null string is a valid answer, since a null BSTR counts as an empty string by
    // COM convention. Callers must not take it for a failure.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(client_->GetUserDN(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(client_->GetHWND(&number), S_OK);
    // The handle travels as a 32-bit LONG even in a 64-bit process. That loses nothing, because
    // Windows keeps only 32 significant bits in window handles; the expected value is narrowed the
    // same way.
    EXPECT_EQ(number, static_cast<LONG>(reinterpret_cast<LONG_PTR>(window_)));
    // An empty user ID opens the invite sheet only for a logged-in user: here it asks for the log-in.
    EXPECT_EQ(client_->StartConversation(empty.Get(), empty.Get(), nullptr), 1244);
    // The call above also passed a null conversation output and still got 1244, so for
    // StartConversation that output is optional, unlike the outputs in the null-output test below.
    EXPECT_EQ(Take(), kLogIn);
}

// Nobody is logged in here, so methods that would otherwise answer 1244 show that the null check
// comes before the log-in check.
TEST_F(AutomationRulesTest, NullOutputsGiveInvalidArg)
{
    // Serves as setting name and as user ID alike; its content does not matter where the null
    // output is refused first.
    qpcom::Bstr name(L"AwayMinutes");
    BSTR text = nullptr;
    QPCPresenceState state{};
    // Where a method has two outputs, only one is null and the other is valid, so a check that
    // looked at just the valid one would be caught. The last row passes a null input instead.
    const std::pair<const char*, std::function<HRESULT(IQPClient*)>> cases[] = {
        {"IsLoggedIn", [](IQPClient* c) { return c->IsLoggedIn(nullptr); }},
        {"GetSelectedContactCount", [](IQPClient* c) { return c->GetSelectedContactCount(nullptr); }},
        {"GetSelectedContact", [](IQPClient* c) { return c->GetSelectedContact(0, nullptr); }},
        {"GetSelectedFolder", [](IQPClient* c) { return c->GetSelectedFolder(0, nullptr); }},
        // Before the log-in rule.
        {"GetRootFolder", [](IQPClient* c) { return c->GetRootFolder(nullptr); }},
        {"GetCustomStatusCount", [](IQPClient* c) { return c->GetCustomStatusCount(nullptr); }},
        {"GetCustomStatus", [&](IQPClient* c) { return c->GetCustomStatus(0, &state, nullptr); }},
        {"LookupAvailability", [&](IQPClient* c) { return c->LookupAvailability(name.Get(), nullptr, &text); }},
        {"GetAvailability", [&](IQPClient* c) { return c->GetAvailability(nullptr, &text); }},
        {"GetConversationCount", [](IQPClient* c) { return c->GetConversationCount(nullptr); }},
        {"GetConversation", [](IQPClient* c) { return c->GetConversation(0, nullptr); }},
        {"GetCurrentConversation", [](IQPClient* c) { return c->GetCurrentConversation(nullptr); }},
        {"GetSetting", [&](IQPClient* c) { return c->GetSetting(name.Get(), nullptr); }},
        {"GetUserDN", [](IQPClient* c) { return c->GetUserDN(nullptr); }},
        {"GetUserDisplayName", [](IQPClient* c) { return c->GetUserDisplayName(nullptr); }},
        {"GetLanguage", [](IQPClient* c) { return c->GetLanguage(nullptr); }},
        {"GetActiveTab", [](IQPClient* c) { return c->GetActiveTab(nullptr); }},
        {"GetHWND", [](IQPClient* c) { return c->GetHWND(nullptr); }},
        {"GetIPAddress", [&](IQPClient* c) { return c->GetIPAddress(name.Get(), nullptr); }},
        {"GetIPAddress of no user", [&](IQPClient* c) { return c->GetIPAddress(nullptr, &text); }},
    };
    for (const auto& [method, call] : cases) {
        SCOPED_TRACE(method);
        EXPECT_EQ(call(client_.Get()), E_INVALIDARG);
    }
    // One look after the loop is enough: a single post by any of the rows would make the list
    // non-empty.
    EXPECT_EQ(Take(), Posted{});
}

TEST_F(AutomationRulesTest, OnceTheExitHasBegunMethodsDoNothingButSetFrameColor)
{
    // Setting the flag directly puts the methods into the state of a begun exit without running
    // one; TearDown clears it again.
    qpcl::State().shuttingDown = true;
    // 7 and the pointer value 1 are markers that must survive the calls. During the exit outputs
    // are not even cleared, so a caller that left its variable uninitialised would read garbage
    // despite S_OK.
    LONG number = 7;
    IQPCFolder* folder = reinterpret_cast<IQPCFolder*>(1);
    qpcom::Bstr empty(L"");
    EXPECT_EQ(client_->InviteDlg(), S_OK);
    EXPECT_EQ(client_->Exit(), S_OK);
    EXPECT_EQ(client_->LogInDefault(), S_OK);
    // RenameContact answers E_NOTIMPL at other times, and IsLoggedIn(nullptr) below E_INVALIDARG.
    // S_OK for both shows that the exit check comes ahead of every other rule.
    EXPECT_EQ(client_->RenameContact(empty.Get(), empty.Get(), empty.Get()), S_OK);
    EXPECT_EQ(client_->IsLoggedIn(&number), S_OK);
    EXPECT_EQ(client_->GetRootFolder(&folder), S_OK);
    EXPECT_EQ(client_->IsLoggedIn(nullptr), S_OK);
    EXPECT_EQ(client_->URLCommand(empty.Get()), S_OK);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(folder, reinterpret_cast<IQPCFolder*>(1));
    // InviteDlg, Exit and LogInDefault each post a command outside the exit, so an empty queue
    // shows they were really skipped.
    EXPECT_EQ(Take(), Posted{});

    EXPECT_EQ(client_->SetFrameColor(0x00123456), S_OK);
    EXPECT_EQ(qpcl::State().frameColor, 0x00123456u);
    EXPECT_TRUE(qpcl::State().frameColorSet);
    EXPECT_FALSE(qpcl::State().useWindowsColors);
    // -1 is not stored as a colour: it brings back 0x946300 and drops the mark that a colour was
    // set, whereas 0x00123456 above was stored unchanged with the mark raised.
    EXPECT_EQ(client_->SetFrameColor(-1), S_OK);
    EXPECT_EQ(qpcl::State().frameColor, 0x946300u);
    EXPECT_FALSE(qpcl::State().frameColorSet);
}

TEST_F(AutomationRulesTest, MethodsAreReachedByNameThroughTheTypeLibrary)
{
    qpcom::ComPtr<IDispatch> dispatch;
    ASSERT_EQ(client_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.Out())), S_OK);
    // Callers compiled against the type library carry these numbers in their binaries, so
    // renumbering a method would break them even though calls by name went on working.
    const std::pair<const wchar_t*, DISPID> ids[] = {
        {L"StartConversation", 1}, {L"Close", 5}, {L"LookupAvailability", 11}, {L"URLCommand", 49},
        {L"GetSetting", 52}, {L"NotifyWithEvent", 62}, {L"SetFrameColor", 64}, {L"GetIPAddress", 65},
    };
    for (const auto& [name, expected] : ids) {
        // 0 is none of the expected numbers, so a lookup that leaves the variable unwritten cannot
        // pass.
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, expected);
    }
    qpcom::Variant result;
    ASSERT_EQ(qpcltest::InvokeByName(dispatch.Get(), L"IsLoggedIn", {}, &result), S_OK);
    // IsLoggedIn takes a LONG pointer in C++, yet here it is called without arguments and its
    // value arrives as the call's result, as a script would see it.
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 0);
    // 1244 is a success: a late-bound caller sees none, and the log-in is asked for.
    EXPECT_TRUE(SUCCEEDED(qpcltest::InvokeByName(dispatch.Get(), L"InviteDlg", {}, nullptr)));
    EXPECT_EQ(Take(), kLogIn);
    HRESULT scode = S_OK;
    // Arguments go last first, so "w341" at the end of the list is the method's first parameter,
    // the user.
    std::vector<VARIANT> args = {qpcltest::TextArg(L""), qpcltest::TextArg(L""), qpcltest::TextArg(L"w341")};
    // E_NOTIMPL is a failure code, so unlike 1244 it reaches a late-bound caller as an exception,
    // with the method's own code in scode.
    EXPECT_EQ(qpcltest::InvokeByName(dispatch.Get(), L"RenameContact", args, nullptr, &scode), DISP_E_EXCEPTION);
    EXPECT_EQ(scode, E_NOTIMPL);
    // InvokeByName got a copy of the vector whose entries point to the same strings. They are
    // freed once, here; clearing them in the helper too would free them twice.
    for (VARIANT& arg : args) VariantClear(&arg);
    DISPID none = 0;
    EXPECT_EQ(qpcltest::InvokeByName(dispatch.Get(), L"NoSuchMethod", {}, nullptr, nullptr, &none), DISP_E_UNKNOWNNAME);
}

TEST_F(AutomationRulesTest, TheConnectionPointAnswersItsResults)
{
    qpcom::ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(client_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Out())), S_OK);
    qpcom::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, point.Out()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IQPClientEvents, point.Out()), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID__IQPClientEvents);
    std::vector<std::string> log;
    const auto plain = qpcom::ComPtr<RecordingSink>::Adopt(RecordingSink::Create(&log, "plain", false));
    const auto sink = qpcom::ComPtr<RecordingSink>::Adopt(RecordingSink::Create(&log, "sink"));
    DWORD cookie = 0;
    // The plain sink is a working IDispatch but refuses the event interface when queried, and that
    // alone must make Advise turn it down.
    EXPECT_EQ(point->Advise(plain.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(point->Advise(sink.Get(), nullptr), E_POINTER);
    ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
    // A non-zero cookie lets callers keep 0 for "not connected".
    EXPECT_NE(cookie, 0u);
    // An unknown cookie is refused without touching the real connection, which the next line can
    // still remove.
    EXPECT_EQ(point->Unadvise(cookie + 100), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

// Connects a new sink named `name` to `client`.
qpcom::ComPtr<RecordingSink> Connect(IQPClient* client, std::vector<std::string>* log, const std::string& name,
                                     DWORD* cookie = nullptr)
{
    const auto sink = qpcom::ComPtr<RecordingSink>::Adopt(RecordingSink::Create(log, name));
    qpcom::ComPtr<IConnectionPointContainer> container;
    qpcom::ComPtr<IConnectionPoint> point;
    DWORD local = 0;
    // The conditions run left to right and stop at the first failure, so each step uses a pointer
    // the step before has filled. On failure the result is empty, and callers must check it before
    // use.
    if (FAILED(client->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Out()))) ||
        FAILED(container->FindConnectionPoint(DIID__IQPClientEvents, point.Out())) ||
        FAILED(point->Advise(sink.Get(), cookie != nullptr ? cookie : &local)))
        return {};
    // The connection stays until the client object goes or the cookie is used. Without a `cookie`
    // argument the number is lost, so a test that wants to unadvise must pass one.
    return sink;
}

TEST_F(AutomationRulesTest, EventsReachEverySinkInCreationOrderWhateverTheSinksDo)
{
    // The Fire functions are static and name no list, so this object must exist before the clients
    // that are to hear events are created.
    qpcl::CClientObjectList objects;
    // The fixture's object was made before the list: it receives nothing.
    std::vector<std::string> log;
    const auto outside = Connect(client_.Get(), &log, "outside");
    auto first = qpcom::ComPtr<IQPClient>::Adopt(CQPClient::Create());
    auto second = qpcom::ComPtr<IQPClient>::Adopt(CQPClient::Create());
    const auto a = Connect(first.Get(), &log, "a");
    const auto b = Connect(first.Get(), &log, "b");
    const auto c = Connect(second.Get(), &log, "c");
    ASSERT_TRUE(outside && a && b && c);
    a->answer = E_FAIL;  // an error changes nothing for the others nor for itself later

    // Order is by object, then by connection: a and b of the first object, then c of the second.
    // The failure a returns does not keep b from being called.
    qpcl::CClientObjectList::FireLoggedIn();
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1", "c:1"}));

    // A sink that releases its object during the event: the other object is still served, and the gone
    // object's sinks hear nothing more.
    log.clear();
    // Detach hands the reference over without releasing it, so the sink below can drop the test's
    // reference in the middle of an event.
    IQPClient* firstRaw = first.Detach();
    a->onEvent = [&](DISPID, DISPPARAMS*) {
        // The pointer is set to null before Release runs, so a later call of this handler cannot
        // release the object a second time.
        if (firstRaw != nullptr) std::exchange(firstRaw, nullptr)->Release();
    };
    qpcl::CClientObjectList::FirePresenceChanged();
    // b is still called although a has just released their common object. The delivery must
    // therefore keep what it is walking through alive until the round is over.
    EXPECT_EQ(log, (std::vector<std::string>{"a:7", "b:7", "c:7"}));
    log.clear();
    qpcl::CClientObjectList::FireLoggedOut();
    EXPECT_EQ(log, (std::vector<std::string>{"c:2"}));

    // A sink that unadvises another during the event: the other is skipped.
    DWORD dCookie = 0;
    const auto d = Connect(second.Get(), &log, "d", &dCookie);
    // d was connected after c, so its turn would come after this handler has removed it. dCookie
    // is captured by reference and was filled by Connect before any event fires.
    c->onEvent = [&](DISPID, DISPPARAMS*) {
        qpcom::ComPtr<IConnectionPointContainer> container;
        qpcom::ComPtr<IConnectionPoint> point;
        second->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Out()));
        container->FindConnectionPoint(DIID__IQPClientEvents, point.Out());
        point->Unadvise(dCookie);
    };
    log.clear();
    qpcl::CClientObjectList::FireShuttingDown();
    // No "d:3" appears: a connection must still be there when its turn comes, so calling every
    // sink from a list copied at the start would fail here.
    EXPECT_EQ(log, (std::vector<std::string>{"c:3"}));
}

// "First" and "last" in this test mean positions in rgvarg, which holds arguments in reverse. The
// contact at index 0 is thus the event's last declared parameter and the conversation at index 1
// its first.
TEST_F(AutomationRulesTest, TwoArgumentEventsPassTheConversationLast)
{
    qpcl::CClientObjectList objects;
    std::vector<std::string> log;
    auto client = qpcom::ComPtr<IQPClient>::Adopt(CQPClient::Create());
    const auto sink = Connect(client.Get(), &log, "s");
    ASSERT_TRUE(sink);
    bool contactFirst = false, conversationLast = false, invitation = false;
    sink->onEvent = [&](DISPID, DISPPARAMS* params) {
        // A failed ASSERT leaves only this handler, before the array is read past its end. The
        // flags then stay false and the checks after the event fail.
        ASSERT_EQ(params->cArgs, 2u);
        qpcom::ComPtr<IQPCContact> contact;
        qpcom::ComPtr<IQPCConversation> conversation;
        contactFirst = SUCCEEDED(params->rgvarg[0].pdispVal->QueryInterface(IID_IQPCContact,
                                                                            reinterpret_cast<void**>(contact.Out())));
        conversationLast = SUCCEEDED(params->rgvarg[1].pdispVal->QueryInterface(
            IID_IQPCConversation, reinterpret_cast<void**>(conversation.Out())));
        LONG flag = 0;
        if (conversation) conversation->IsInvitation(&flag);
        invitation = flag != 0;
        // Without a window the window methods fail.
        EXPECT_EQ(conversation->Close(), E_FAIL);
    };
    // Even with null sources the sink must get real objects, because the handler queries both
    // arguments without a null check.
    qpcl::CClientObjectList::FireConversationInvitation(nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"s:13"}));
    EXPECT_TRUE(contactFirst);
    EXPECT_TRUE(conversationLast);
    EXPECT_TRUE(invitation);
    qpcl::CClientObjectList::FireParticipantJoined(nullptr, nullptr);
    // The flag was true from the invitation, so false shows both that the second event arrived and
    // that its conversation is not marked as an invitation.
    EXPECT_FALSE(invitation);
}

TEST_F(AutomationRulesTest, LiveObjectsHoldTheModuleLock)
{
    qpcl::CClientModule& module = qpcl::CClientModule::Global();
    // The fixture's own client is already alive, so the test compares with a starting count rather
    // than with zero.
    const long before = module.Locks();
    {
        auto contact = qpcom::ComPtr<qpcl::CQPCContact>::Adopt(qpcl::CQPCContact::Create(nullptr));
        auto client = qpcom::ComPtr<IQPClient>::Adopt(CQPClient::Create());
        // One lock for each living object: the contact wrapper counts just as the client does.
        EXPECT_EQ(module.Locks(), before + 2);
        // A wrapper without its provider object answers E_FAIL.
        BSTR text = nullptr;
        EXPECT_EQ(contact->GetUserID(&text), E_FAIL);
        // Both faults are present here, a null output and a missing provider object, and the null
        // output decides the answer.
        EXPECT_EQ(contact->GetUserID(nullptr), E_INVALIDARG);
    }
    EXPECT_EQ(module.Locks(), before);
    // The conversation object's table holds the transcript after the library's methods.
    auto conversation = qpcom::ComPtr<qpcl::CQPCConversation>::Adopt(qpcl::CQPCConversation::InitFromWindow(nullptr));
    qpcom::ComPtr<IQPCConversation> asked;
    ASSERT_EQ(conversation->QueryInterface(IID_IQPCConversation, reinterpret_cast<void**>(asked.Out())), S_OK);
    BSTR transcript = nullptr;
    // The cast is valid only because the object behind this pointer implements the extended
    // interface. It reaches GetTranscript without a query of its own, and having no window makes
    // the call fail.
    EXPECT_EQ(static_cast<IQPCConversationWithTranscript*>(asked.Get())->GetTranscript(&transcript), E_FAIL);
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"GetTranscript")};
    // The extra method is missing from the names a late-bound caller can look up, so only callers
    // that know the extended interface can reach it.
    EXPECT_EQ(asked->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
}

}  // namespace
