// Conversation windows of the client's main window against the agent fixture, in this process: a double
// click on a contact opens a conversation whose messages reach the peer and whose answers appear; a first
// message from a peer opens a window (with the popup when asked for); with the peer gone a message is
// echoed with the notice of who cannot receive and nothing goes to the agent, and the peer's return is
// noted; a lost connection makes the window read-only and a two-party window sends again after the
// reconnect while a group window stays read-only; a third person joins and leaves with notices, the
// group header and the side panel; the view settings round trip through the registry. Peers are engine
// sessions of this process (several side by side).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/ptr_list.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/startup_options.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/conversation_env.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"
#include "engine/conference/qp_conference.h"
#include "engine/events/qp_events.h"
#include "engine/message/qp_message.h"
#include "engine/tests/request_tap.h"

namespace {

using namespace qpcltest;
using qpcl::CConversationWnd;

// The offline prompt of this process while it is shown, else null.
HWND FindOfflinePrompt()
{
    // The prompt is told from other dialogs by its e-mail control. The callers run on a second
    // thread and ask repeatedly, since the prompt may not be up yet.
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(found, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(found) && GetDlgItem(found, IDC_OFFLINE_EMAIL) != nullptr)
            return found;
    }
    return nullptr;
}

// The participant rows the window counts as unable to receive.
int OfflineRows(CConversationWnd* window)
{
    // The list receives names allocated as wchar_t arrays, and the caller has to free them. The
    // count is read first because the clean-up empties the list.
    qpcl::CPtrList names;
    window->ParticipantsPane().CollectOffline(names);
    const int count = names.Count();
    while (names.Count() > 0) delete[] static_cast<wchar_t*>(names.RemoveHead());
    return count;
}

TEST_F(ConversationWindowTest, ADoubleClickOpensAConversationThatCarriesMessagesBothWays)
{
    // The list is stored before the log-in so that it is there when the main window opens. Its
    // display name, Bob Peer, is what the title, the transcript and the typing notice are checked
    // against.
    SeedContactList(fixture_, "w371", {ContactRecord(1, 0, 0, Dn("w372"), "Bob Peer")});
    OpenMainAs("w371");
    ChatPeer& bob = AddPeer("w372");
    ASSERT_TRUE(bob.LogIn());
    DoubleClickRow(Dn("w372"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(TextOf(window->Handle()).find(L"Bob Peer"), std::wstring::npos) << "title";
    wchar_t className[32] = {};
    GetClassNameW(window->Handle(), className, 32);
    EXPECT_EQ(std::wstring(className), L"QPConversation");
    // The child IDs are checked as plain numbers, so renumbering a control fails here.
    EXPECT_EQ(GetDlgItem(window->Handle(), 336), window->ComposeBox().Handle());
    EXPECT_EQ(GetDlgItem(window->Handle(), 337), window->Transcript().Handle());

    SendFrom(window, L"hello bob");
    EXPECT_TRUE(bob.WaitForMessage(L"hello bob"));
    EXPECT_TRUE(TranscriptHas(window, L"hello bob"));
    EXPECT_EQ(window->ComposeBox().GetTextLength(), 0);
    ASSERT_TRUE(bob.Reply(L"hi there, alice"));
    EXPECT_TRUE(TranscriptHas(window, L"hi there, alice"));
    EXPECT_NE(window->Transcript().GetText().find(L"Bob Peer"), std::wstring::npos);
    // One message sent and one received make two history entries; the one sent with Enter below
    // makes the third.
    EXPECT_EQ(window->History().Count(), 2);
    // Enter in the compose box sends what it holds, without the line break.
    window->SetComposeText(L"sent with enter");
    // The compose box needs the focus as for a user's typing, and the messages of one Enter press
    // are posted in their natural order to pass through the message loop.
    SetFocus(window->ComposeBox().Handle());
    PostMessageW(window->ComposeBox().Handle(), WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(window->ComposeBox().Handle(), WM_CHAR, L'\r', 0x001C0001);
    PostMessageW(window->ComposeBox().Handle(), WM_KEYUP, VK_RETURN, 0xC01C0001);
    // The keys are posted: the window takes them while the test pumps.
    EXPECT_TRUE(TranscriptHas(window, L"sent with enter"));
    EXPECT_TRUE(wintest::PumpUntil([&] { return window->ComposeBox().GetTextLength() == 0; }, 5000));
    EXPECT_TRUE(bob.WaitForMessage(L"sent with enter")) << bob.Texts();
    EXPECT_EQ(window->History().Count(), 3);
    // A letter typed tells the peer once; sending ends it.
    PostMessageW(window->ComposeBox().Handle(), WM_CHAR, L'x', 0x002D0001);
    PostMessageW(window->ComposeBox().Handle(), WM_KEYUP, 'X', 0xC02D0001);
    PostMessageW(window->ComposeBox().Handle(), WM_CHAR, L'y', 0x00150001);
    PostMessageW(window->ComposeBox().Handle(), WM_KEYUP, 'Y', 0xC0150001);
    wintest::PumpFor(200);
    // Two letters were typed but the peer has got a single 112, so the second letter told it
    // nothing new. The send that follows adds one 113, and the list is compared whole, so a
    // repeated event would fail.
    EXPECT_TRUE(bob.TypingEventsBecome({112}));
    SendMessageW(window->Handle(), WM_COMMAND, ID_SEND_COMPOSED, 0);
    EXPECT_TRUE(bob.TypingEventsBecome({112, 113}));
    EXPECT_TRUE(bob.WaitForMessage(L"xy"));
    // The peer's typing shows in the status bar and goes with its end.
    ASSERT_TRUE(bob.Typing(true));
    // The notice has to begin with the peer's name, hence the comparison with position 0.
    EXPECT_TRUE(wintest::PumpUntil([&] { return TextOf(window->StatusText()).find(L"Bob Peer is typing") == 0; }, 10000));
    ASSERT_TRUE(bob.Typing(false));
    EXPECT_TRUE(wintest::PumpUntil([&] { return !window->TypingShown(); }, 10000));
    // The same contact again reuses the window.
    DoubleClickRow(Dn("w372"));
    // Pumping gives a wrongly opened second window time to appear before the windows are counted.
    wintest::PumpFor(300);
    EXPECT_EQ(qpcl::CConversationList::Global().LiveWindows().size(), 1u);
    wintest::PumpFor(300);
    EXPECT_FALSE(wintest::SaveScreenshot(window->Handle(), "conversation-two-party").empty());
}

TEST_F(ConversationWindowTest, AFirstMessageOpensAWindowWithThePopupWhenAskedFor)
{
    // The popup is switched on before the peer writes, because it comes with the arrival of the
    // first message.
    qpcl::CClientSettings::Global().SetShowFirstMessageInAlert(true);
    qpcl::SetSoundMuted(false);
    ChatPeer& bob = AddPeer("w374");
    OpenMainAs("w373");
    ASSERT_TRUE(bob.LogIn());
    // The user has done nothing towards this peer yet: the incoming message alone has to open the
    // window.
    ASSERT_TRUE(bob.SendTo("w373", L"are you there?"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(TranscriptHas(window, L"are you there?"));
    EXPECT_NE(main_->NotifyPopup().Text().find(L"are you there?"), std::wstring::npos);
    // A second message goes to the same window.
    ASSERT_TRUE(bob.SendTo("w373", L"second one"));
    EXPECT_TRUE(TranscriptHas(window, L"second one"));
    EXPECT_EQ(qpcl::CConversationList::Global().LiveWindows().size(), 1u);
    // The status bar tells when the last message came.
    EXPECT_FALSE(TextOf(window->StatusText()).empty());
}

TEST_F(ConversationWindowTest, WithThePeerGoneAMessageIsEchoedWithTheNoticeAndNothingIsSent)
{
    // The user's connection runs through the tap while the peer logs in at the agent's own port,
    // so the commands recorded are the user's alone.
    qpenvtest::RequestTap tap(fixture_.Port("plain"));
    SeedContactList(fixture_, "w375", {ContactRecord(1, 0, 0, Dn("w376"), "Offline Olaf")});
    OpenMainAs("w375", tap.port());
    ChatPeer& bob = AddPeer("w376");
    ASSERT_TRUE(bob.LogIn(fixture_.Port("plain")));
    DoubleClickRow(Dn("w376"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    // This message is sent while the peer is reachable, which shows that the conversation works
    // before the peer goes.
    SendFrom(window, L"first while here");
    ASSERT_TRUE(bob.WaitForMessage(L"first while here"));

    bob.LogOut();
    EXPECT_TRUE(TranscriptHas(window, L"Offline Olaf went offline at "));
    // The notice in the transcript is not enough to go on: sending is held back by the offline
    // state of the participant rows, so the test waits for that row.
    ASSERT_TRUE(wintest::PumpUntil([&] { return OfflineRows(window) == 1; }, 30000));
    // Clearing drops the sendmessage of the first text, so that the count of 0 below speaks of the
    // second one alone.
    tap.Clear();
    SendFrom(window, L"nobody hears this");
    EXPECT_TRUE(TranscriptHas(window, L"nobody hears this"));
    EXPECT_TRUE(TranscriptHas(window, qpcl::LoadResString(IDS_CONV_CANNOT_RECEIVE) + L"Offline Olaf"));
    // A message sent by mistake would need a moment to reach the tap, so the commands are read
    // after some pumping.
    wintest::PumpFor(500);
    const auto commands = tap.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "sendmessage"), 0);
    // The compose box is emptied as after a real send, although the text went no further than the
    // transcript.
    EXPECT_EQ(window->ComposeBox().GetTextLength(), 0);

    ASSERT_TRUE(bob.LogIn(fixture_.Port("plain")));
    // The return is noted in the same window, without a new message from either side.
    EXPECT_TRUE(TranscriptHas(window, L"Offline Olaf is back online at "));
}

TEST_F(ConversationWindowTest, ALostConnectionMakesTheWindowReadOnlyUntilTheReconnect)
{
    // The fixture answers with ok, a blank and a port number, hence the three characters skipped.
    // Both sides log in at this port, and the agent there can be stopped and started again by its
    // number.
    const std::string answer = fixture_.Control("agent");
    ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
    const uint16_t port = static_cast<uint16_t>(std::stoul(answer.substr(3)));
    SeedContactList(fixture_, "w377", {ContactRecord(1, 0, 0, Dn("w378"), "Reco Nect")});
    OpenMainAs("w377", port);
    ChatPeer& bob = AddPeer("w378");
    ASSERT_TRUE(bob.LogIn(port));
    DoubleClickRow(Dn("w378"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    SendFrom(window, L"before the break");
    ASSERT_TRUE(bob.WaitForMessage(L"before the break"));

    ASSERT_EQ(fixture_.Control("stop " + std::to_string(port)), "ok");
    // The main window's user turns null once the loss has been noticed. The window's state is
    // checked after that, since before it the window may still be enabled.
    ASSERT_TRUE(wintest::PumpUntil([&] { return main_->User() == nullptr; }, 30000));
    EXPECT_TRUE(window->Disconnected());
    EXPECT_FALSE(IsWindowEnabled(window->ComposeBox().Handle()));
    EXPECT_EQ(window->Conference(), nullptr);
    // The peer was connected to the same stopped agent, so its session is ended here and logged in
    // afresh after the restart.
    bob.LogOut();

    ASSERT_EQ(fixture_.Control("start " + std::to_string(port)), "ok");
    // Posting the timer message starts the reconnect at once instead of waiting for the timer to
    // run out.
    PostMessageW(main_->Handle(), WM_TIMER, qpcl::kReconnectTimer, 0);
    ASSERT_TRUE(wintest::PumpUntil([&] { return main_->User() != nullptr; }, 60000));
    EXPECT_FALSE(window->Disconnected());
    EXPECT_TRUE(IsWindowEnabled(window->ComposeBox().Handle()));
    // The window gave up its conference at the loss and must have one again before it can send.
    ASSERT_NE(window->Conference(), nullptr);
    ASSERT_TRUE(bob.LogIn(port));
    // A send while the peer's row is still offline would be echoed without going out, so the test
    // waits until no row counts as offline.
    ASSERT_TRUE(wintest::PumpUntil([&] { return OfflineRows(window) == 0; }, 30000));
    SendFrom(window, L"after the break");
    EXPECT_TRUE(bob.WaitForMessage(L"after the break"));
}

TEST_F(ConversationWindowTest, AThirdPersonJoinsAndLeavesWithNoticesAndTheGroupHeader)
{
    OpenMainAs("w379");
    ChatPeer& bob = AddPeer("w380");
    ChatPeer& carol = AddPeer("w381");
    ASSERT_TRUE(bob.LogIn());
    ASSERT_TRUE(carol.LogIn());
    ASSERT_TRUE(bob.SendTo("w379", L"let us ask carol"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(TranscriptHas(window, L"let us ask carol"));
    EXPECT_FALSE(window->HeaderShowsGroup());

    // Bob's reply comes into his conference with the user, and he invites carol into it.
    SendFrom(window, L"good idea");
    // The peer has to have the user's reply before inviting: the reply is what brings the user
    // into the peer's conference, and the invitation goes out from there.
    ASSERT_TRUE(bob.WaitForMessage(L"good idea"));
    ASSERT_EQ(bob.Invite("w381"), 0u);
    ASSERT_TRUE(carol.WaitForInvitation());
    // The count reaches 3 with the invitation, before carol has joined. Until she does, the side
    // panel holds her name among the invitees, and joining takes it out again.
    ASSERT_TRUE(wintest::PumpUntil([&] { return window->Participants().Count() == 3; }, 30000));
    EXPECT_TRUE(window->HeaderShowsGroup());
    EXPECT_FALSE(window->SidePanel().Names(qpcl::CConversationSidePanel::kInvited).empty());
    ASSERT_TRUE(carol.JoinInvitation());
    const std::wstring joined = qpcl::LoadResString(IDS_CONV_JOINED);
    EXPECT_TRUE(TranscriptHas(window, joined));
    EXPECT_TRUE(wintest::PumpUntil(
        [&] { return window->SidePanel().Names(qpcl::CConversationSidePanel::kInvited).empty(); }, 10000));
    // A conversation of three is nobody's one-to-one window.
    qpcl::CConversationList& list = qpcl::CConversationList::Global();
    EXPECT_EQ(list.FindByConference(window->Conference()), window);
    // Bob is still in the window, yet a look-up by his ID finds nothing: with three participants
    // the window no longer stands for him alone. The look-up by conference still finds it.
    EXPECT_EQ(list.FindByUserID(Wide(Dn("w380")).c_str()), nullptr);
    EXPECT_EQ(list.FindOneToOneByConference(Wide(Dn("w379")).c_str(), window->Conference()), nullptr);
    // The user opens the control panel; a busy participant gets a side-panel line.
    window->ShowControlPanel(true);
    EXPECT_TRUE(window->ControlPanelShown());
    ASSERT_TRUE(carol.SetStatus(3));
    // Status 3 is busy, and index 2 of the side panel's lines is the busy line. The search is for
    // her user name, as she has no entry in a seeded contact list here.
    EXPECT_TRUE(wintest::PumpUntil(
        [&] { return window->SidePanel().Lines()[2].find(L"w381") != std::wstring::npos; }, 10000));
    wintest::PumpFor(500);
    EXPECT_FALSE(wintest::SaveScreenshot(window->Handle(), "conversation-group").empty());

    ASSERT_TRUE(carol.LeaveInvitation());
    EXPECT_TRUE(TranscriptHas(window, qpcl::LoadResString(IDS_CONV_LEFT)));
    // Leaving removes the record itself, so the count goes from 3 back to 2.
    EXPECT_TRUE(wintest::PumpUntil([&] { return window->Participants().Count() == 2; }, 10000));
}

TEST_F(ConversationWindowTest, ViewSettingsRoundTripAndABadSavedPlaceGivesTheDefaultSize)
{
    qpcl::CRegistryKey key(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost");
    // Writes a number under the client's registry key, before the main window and its
    // conversations are opened.
    const auto put = [&](const wchar_t* name, DWORD value) { key.SetValue(name, REG_DWORD, &value, sizeof value); };
    // The number is stored as an unsigned DWORD, and read back as a signed one it is -20 again.
    // That one bad value spoils the whole saved place: the width of 600 and height of 450 are
    // dropped too, and the window opens at 525 by 500.
    put(L"MsgX", static_cast<DWORD>(-20));
    put(L"MsgY", 40);
    put(L"MsgWidth", 600);
    put(L"MsgHeight", 450);
    put(L"MsgSideWndWidth", 150);
    OpenMainAs("w382");
    ChatPeer& bob = AddPeer("w383");
    ASSERT_TRUE(bob.LogIn());
    ASSERT_TRUE(bob.SendTo("w382", L"where does it open?"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    RECT r{};
    GetWindowRect(window->Handle(), &r);
    EXPECT_EQ(r.right - r.left, 525);
    EXPECT_EQ(r.bottom - r.top, 500);

    window->ShowTimestamp(true);
    // Closing the window writes its view settings, so the timestamp and the new place are set just
    // before.
    SetWindowPos(window->Handle(), nullptr, 30, 40, 610, 470, SWP_NOZORDER);
    // The handle is kept because the look-up below needs it after the window is gone.
    const HWND closed = window->Handle();
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    // The window object can still be asked after its window is destroyed, as it stays until it is
    // purged.
    ASSERT_TRUE(wintest::PumpUntil([&] { return window->Destroyed(); }, 5000));
    // A closed window is found by no look-up until it is purged.
    EXPECT_EQ(qpcl::CConversationList::Global().IsConversationWindow(closed), 0);
    EXPECT_TRUE(qpcl::CConversationList::Global().LiveWindows().empty());
    EXPECT_EQ(qpcl::CConversationList::Global().FindByUserID(Wide(Dn("w383")).c_str()), nullptr);
    wchar_t text[8] = {};
    DWORD type = 0, size = sizeof text;
    // This setting is stored as text, the width as a DWORD, and the checks read each in its own
    // form.
    ASSERT_TRUE(key.QueryValue(L"MsgShowTimestamp", &type, text, &size));
    EXPECT_EQ(std::wstring(text), L"1");
    DWORD width = 0;
    // The size goes in as the room in the buffer and comes back as the bytes read, so it has to be
    // set again before each query.
    size = sizeof width;
    ASSERT_TRUE(key.QueryValue(L"MsgWidth", &type, &width, &size));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(width, 610u);
    size = sizeof text;
    ASSERT_TRUE(key.QueryValue(L"MsgZoom", &type, text, &size));
    // Two bytes are one wide character: the zoom digit is stored without a closing null.
    EXPECT_EQ(size, 2u);

    // The next window takes them.
    ASSERT_TRUE(bob.SendTo("w382", L"and now?"));
    // The closed window no longer counts as live, so a count of 1 means that the new one is there.
    ASSERT_TRUE(wintest::PumpUntil([&] { return qpcl::CConversationList::Global().LiveWindows().size() == 1; }, 30000));
    CConversationWnd* next = WaitForConversation();
    ASSERT_NE(next, nullptr);
    GetWindowRect(next->Handle(), &r);
    EXPECT_EQ(r.right - r.left, 610);
    // Width 610 and left edge 30 are those set before closing; a place that passes the checks is
    // used as saved.
    EXPECT_EQ(r.left, 30);
    EXPECT_TRUE(TranscriptHas(next, L"and now?"));
}

TEST_F(ConversationWindowTest, WhileAppearingOfflineNothingIsSentOrEchoed)
{
    SeedContactList(fixture_, "w385", {ContactRecord(1, 0, 0, Dn("w386"), "Quiet Quinn")});
    OpenMainAs("w385");
    ChatPeer& bob = AddPeer("w386");
    ASSERT_TRUE(bob.LogIn());
    DoubleClickRow(Dn("w386"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    // The contact's window is opened first and the presence changed afterwards, so the open window
    // has to take over the new state.
    ASSERT_EQ(main_->SetAvailability(QPPrsOffline, L"", L""), 1);
    EXPECT_EQ(window->OwnPresence(), QPPrsOffline);
    std::wstring shown;
    // The send stops in a message box, so a second thread has to answer it. The text it stores is
    // read after the join, when the thread is done with it.
    std::thread user([&] { shown = AnswerNextBox(); });
    SendFrom(window, L"you will not see this");
    user.join();
    EXPECT_EQ(shown, qpcl::LoadResString(IDS_CONV_SEND_OFFLINE));
    EXPECT_EQ(window->Transcript().GetText().find(L"you will not see this"), std::wstring::npos);
    // The refused text stays in the compose box, in contrast to a send with the peer offline,
    // which empties it. Neither the transcript nor the history gets an entry.
    EXPECT_EQ(window->ComposeBox().GetText(), L"you will not see this");
    EXPECT_EQ(window->History().Count(), 0);
    // Available again, the text goes.
    ASSERT_EQ(main_->SetAvailability(QPPrsAvailable, L"", L""), 1);
    // The text is not set again: what goes out now is what the refused send left behind.
    SendMessageW(window->Handle(), WM_COMMAND, ID_SEND_COMPOSED, 0);
    EXPECT_TRUE(bob.WaitForMessage(L"you will not see this"));
}

TEST_F(ConversationWindowTest, SeveralSelectedContactsStartOneConversationWithTheReachableOnes)
{
    // The suffix is what follows the users part of the user's own directory name; 10 is the length
    // of ,ou=users, itself. Gus and Abe are entries of the bulk branch under the same suffix, and
    // the test logs neither of them in.
    const std::string suffix = Dn("w317").substr(Dn("w317").find(",ou=users,") + 10);
    SeedContactList(fixture_, "w317",
                    {ContactRecord(1, 0, 0, Dn("w318"), "Online Ona"), ContactRecord(2, 0, 1, "cn=bulk002,ou=bulk," + suffix, "Gone Gus"),
                     ContactRecord(3, 0, 2, "cn=bulk003,ou=bulk," + suffix, "Away Abe")});
    OpenMainAs("w317");
    ChatPeer& ona = AddPeer("w318");
    ASSERT_TRUE(ona.LogIn());
    // The test waits until a contact row shows as available, or Ona would be asked about as
    // offline like the other two.
    ASSERT_TRUE(wintest::PumpUntil(
        [&] {
            for (qpcl::CContactTreeItem* r : main_->ContactList().Tree().AllRows())
                if (r->IsContact() && r->state == QPPrsAvailable) return true;
            return false;
        },
        30000));
    // Everybody selected: asked with the offline names (851, 853); Yes opens one window with Ona only.
    main_->ContactList().SelectAll();
    std::wstring asked;
    // The question is a modal box inside StartConversation, so the answering thread is started
    // first. It writes the text into asked, which is read after the join.
    std::thread user([&] { asked = AnswerNextBox(IDYES); });
    EXPECT_EQ(main_->StartConversation(), 1);
    user.join();
    const std::wstring notOnline = qpcl::LoadResString(IDS_CONV_NOT_ONLINE);
    // Position 0 means that the box opens with the fixed text; the names of the offline contacts
    // come behind it, and Ona's must not be among them.
    EXPECT_EQ(asked.find(notOnline), 0u);
    EXPECT_NE(asked.find(L"Gone Gus"), std::wstring::npos);
    EXPECT_NE(asked.find(L"Away Abe"), std::wstring::npos);
    EXPECT_EQ(asked.find(L"Online Ona"), std::wstring::npos);
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    // The two are the user and Ona: the offline contacts are left out, not invited for later.
    EXPECT_EQ(window->Participants().Count(), 2);
    EXPECT_NE(TextOf(window->Handle()).find(L"Online Ona"), std::wstring::npos);
    // This window has to go, because the second half ends by checking that no live window is left.
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);

    // Only the offline ones selected: the warning, and nothing starts.
    main_->ContactList().ClearSelection();
    // The rows are marked directly, without clicks, and the selected count confirms that the list
    // sees both marks.
    for (qpcl::CContactTreeItem* r : main_->ContactList().Tree().AllRows())
        if (r->IsContact() && r->state != QPPrsAvailable) r->selected = true;
    ASSERT_EQ(main_->ContactList().GetSelectedCount(), 2);
    std::thread warned([&] { asked = AnswerNextBox(IDOK); });
    // With nobody reachable the box begins with the same text, but even its OK starts nothing, and
    // the result is 0 instead of 1.
    EXPECT_EQ(main_->StartConversation(), 0);
    warned.join();
    EXPECT_EQ(asked.find(notOnline), 0u);
    // A window opened by mistake gets time to show up before the list is checked.
    wintest::PumpFor(300);
    EXPECT_TRUE(qpcl::CConversationList::Global().LiveWindows().empty());
}

TEST_F(ConversationWindowTest, EditFormatAndZoomCommandsActOnTheirView)
{
    OpenMainAs("w319");
    ChatPeer& bob = AddPeer("w320");
    ASSERT_TRUE(bob.LogIn());
    ASSERT_TRUE(bob.SendTo("w319", L"edit me"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(TranscriptHas(window, L"edit me"));
    const HWND w = window->Handle();
    qpcl::CComposeBox& compose = window->ComposeBox();
    window->SetComposeText(L"hello world");
    // The edit commands go to the view that has the focus, so it is set before they are sent.
    SetFocus(compose.Handle());
    // Select all, cut and paste act on the focused compose box.
    SendMessageW(w, WM_COMMAND, ID_CONV_SELECT_ALL_KEY, 0);
    EXPECT_TRUE(compose.HasSelection());
    SendMessageW(w, WM_COMMAND, ID_CONV_CUT, 0);
    // The empty box shows that the cut worked; the paste then has to bring back the same text from
    // the clipboard.
    EXPECT_EQ(compose.GetTextLength(), 0);
    SendMessageW(w, WM_COMMAND, ID_CONV_PASTE, 0);
    EXPECT_EQ(compose.GetText(), L"hello world");
    // Bold and a colour for the selection.
    SendMessageW(w, WM_COMMAND, ID_CONV_SELECT_ALL, 0);
    SendMessageW(w, WM_COMMAND, ID_FORMAT_BOLD, 0);
    SendMessageW(w, WM_COMMAND, ID_TEXT_COLOR_FIRST + 8, 0);  // 32823: red
    bool bold = false, italic = false, underline = false;
    std::wstring face;
    long twips = 0;
    BYTE pitch = 0, charSet = 0;
    compose.GetCharFormat(&bold, &italic, &underline, &face, &twips, &pitch, &charSet);
    EXPECT_TRUE(bold);
    // A COLORREF holds red in its lowest byte, so 0x0000FF is pure red.
    EXPECT_EQ(compose.GetTextColor(), static_cast<COLORREF>(0x0000FF));
    // A key's bold toggle with the focus elsewhere does nothing.
    SetFocus(window->Transcript().Handle());
    SendMessageW(w, WM_COMMAND, ID_CONV_BOLD_KEY, 0);
    // The format is read again into the same variables. Had the key's command reached the compose
    // box, its toggle would have turned bold off.
    compose.GetCharFormat(&bold, &italic, &underline, &face, &twips, &pitch, &charSet);
    EXPECT_TRUE(bold);
    // With the transcript focused the menu greys what would change the compose box.
    HMENU menu = GetMenu(w);
    // A window gets this message just before its menu opens. Sending it lets the window update its
    // items without a menu on the screen, and GetMenuState reads the result.
    SendMessageW(w, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    EXPECT_TRUE((GetMenuState(menu, ID_CONV_CUT, MF_BYCOMMAND) & MF_GRAYED) != 0);
    EXPECT_TRUE((GetMenuState(menu, ID_CONV_PASTE, MF_BYCOMMAND) & MF_GRAYED) != 0);
    // Selecting stays possible in the transcript, since it changes no text.
    EXPECT_FALSE((GetMenuState(menu, ID_CONV_SELECT_ALL, MF_BYCOMMAND) & MF_GRAYED) != 0);
    // Zoom: the largest level, checked, and kept for the next window.
    SendMessageW(w, WM_COMMAND, ID_CONV_ZOOM_FIRST, 0);
    EXPECT_EQ(window->ZoomLevel(), 1);
    WPARAM numerator = 0;
    LPARAM denominator = 0;
    window->Transcript().Send(EM_GETZOOM, reinterpret_cast<WPARAM>(&numerator), reinterpret_cast<LPARAM>(&denominator));
    // EM_GETZOOM gives the zoom as a fraction: level 1 is 3 / 2, or 150 percent.
    EXPECT_EQ(numerator, 3u);
    EXPECT_EQ(denominator, 2);
    // No new WM_INITMENU was sent since the zoom command, so the command itself has to set the
    // check mark.
    EXPECT_TRUE((GetMenuState(menu, ID_CONV_ZOOM_FIRST, MF_BYCOMMAND) & MF_CHECKED) != 0);
    SendMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_TRUE(bob.SendTo("w319", L"again"));
    ASSERT_TRUE(wintest::PumpUntil([&] { return qpcl::CConversationList::Global().LiveWindows().size() == 1; }, 30000));
    CConversationWnd* next = WaitForConversation();
    ASSERT_NE(next, nullptr);
    // The level was saved when the first window closed, and the next one starts with it.
    EXPECT_EQ(next->ZoomLevel(), 1);
    // Levels count from 1 at the first command, so the first plus 2 is level 3.
    SendMessageW(next->Handle(), WM_COMMAND, ID_CONV_ZOOM_FIRST + 2, 0);  // back to normal for the others
}

TEST_F(ConversationWindowTest, TheOfflinePromptStartsAConversationWithAnOfflineContactOrNothing)
{
    // A directory person who never logs in: offline.
    const std::string suffix = Dn("w384").substr(Dn("w384").find(",ou=users,") + 10);
    const std::string offline = "cn=bulk001,ou=bulk," + suffix;
    SeedContactList(fixture_, "w384", {ContactRecord(1, 0, 0, offline, "Never Here")});
    // The setting has to be on before the conversation is asked for, or no prompt would come up.
    qpcl::CClientSettings::Global().SetPromptWhenOffline(true);
    OpenMainAs("w384");
    IQPContact* contact = nullptr;
    ASSERT_TRUE(wintest::PumpUntil(
        [&] {
            // The pointer is borrowed from the row, which holds the reference; the test releases
            // nothing. The wait is needed as the rows come in after the main window opens.
            for (qpcl::CContactTreeItem* r : main_->ContactList().Tree().AllRows())
                if (r->IsContact()) contact = r->contact.Get();
            return contact != nullptr;
        },
        10000));
    // The prompt depends on the contact being offline, so this is made certain before any thread
    // waits for it.
    ASSERT_EQ(qpcl::wrap::GetAvailability(contact), QPPrsOffline);

    // Cancel: nothing opens and the setting stays.
    std::thread user([] {
        // Up to 1500 rounds of 20 ms give the prompt about 30 seconds to appear.
        for (int k = 0; k < 1500; ++k, Sleep(20))
            if (HWND dialog = FindOfflinePrompt()) {
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                return;
            }
    });
    // The call blocks in the prompt until the thread cancels it, and the null result says that no
    // conversation was started.
    EXPECT_EQ(main_->StartConversationWithContact(contact, L"", false), nullptr);
    user.join();
    EXPECT_TRUE(qpcl::CClientSettings::Global().GetPromptWhenOffline());

    // The conversation anyway, and no more asking.
    bool conversationEnabled = false;
    std::thread again([&] {
        for (int k = 0; k < 1500; ++k, Sleep(20))
            if (HWND dialog = FindOfflinePrompt()) {
                // The state is noted here and checked on the test's own thread after the join.
                conversationEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_OFFLINE_CONVERSATION)) != FALSE;
                // The clicks are sent, so both choices are in place before the posted OK is
                // handled.
                SendMessageW(GetDlgItem(dialog, IDC_OFFLINE_CONVERSATION), BM_CLICK, 0, 0);
                SendMessageW(GetDlgItem(dialog, IDC_OFFLINE_DONT_ASK), BM_CLICK, 0, 0);
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                return;
            }
    });
    CConversationWnd* window = main_->StartConversationWithContact(contact, L"", false);
    again.join();
    EXPECT_TRUE(conversationEnabled);
    ASSERT_NE(window, nullptr);
    // The ticked box switches the prompt off, and the e-mail setting stays false because the
    // conversation was the choice to remember.
    EXPECT_FALSE(qpcl::CClientSettings::Global().GetPromptWhenOffline());
    EXPECT_FALSE(qpcl::CClientSettings::Global().GetEmailWhenOffline());
    ASSERT_NE(WaitForConversation(), nullptr);
    // The title carries the contact's name from the list although the contact has never been
    // online.
    EXPECT_NE(TextOf(window->Handle()).find(L"Never Here"), std::wstring::npos);
}

}  // namespace
