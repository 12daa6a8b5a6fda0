// Incoming invitations against the agent fixture: a peer invites the logged-in user into its conference
// with another peer; the invitation dialog asks, Join opens the conversation with its participants,
// Decline and the close box reach the inviter as a rejection, the box makes later invitations open at
// once, a conference that closes first takes its dialog along, and log-out destroys waiting dialogs (the agent declines for a user who left). The
// header of a very long inviter name is cut to its buffer.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "client/win32/imclient/invitation_dialog.h"
#include "client/win32/imclient/invitation_list.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/conversation_env.h"
#include "client/win32/tests/screenshot_util.h"

namespace qpcltest {
namespace {

using qpcl::CInvitationDlg;
using qpcl::CInvitationList;

constexpr uint32_t kJoinedEvent = 106;
constexpr uint32_t kDeclinedEvent = 119;

TEST(InvitationHeaderTest, TheHeaderIsTheFormatWithTheNameCutToItsBuffer)
{
    const std::wstring format = L"%s invites you to a conversation.";
    const struct {
        std::wstring name;
        std::wstring expected;
    } cases[] = {
        {L"Bob Jones", L"Bob Jones invites you to a conversation."},
        {L"", L" invites you to a conversation."},
        {L"100% sure %s", L"100% sure %s invites you to a conversation."},
        {std::wstring(250, L'x'), std::wstring(250, L'x') + L" invites "},
        {std::wstring(1000, L'y'), std::wstring(259, L'y')},
    };
    for (const auto& c : cases) EXPECT_EQ(qpcl::FormatInvitationHeader(format, c.name), c.expected);
}

class InvitationTest : public ConversationWindowTest {
  protected:
    void SetUp() override
    {
        ConversationWindowTest::SetUp();
        qpcl::CClientSettings::Global().SetAlwaysAccept(false);
    }
    void TearDown() override
    {
        CInvitationList::Global().DestroyAll();
        qpcl::CRegistryKey(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost").DeleteValue(L"AlwaysAccept");
        ConversationWindowTest::TearDown();
    }

    // `user` logs in through the main window and the peers `inviter` and `other` as engine sessions.
    std::pair<ChatPeer&, ChatPeer&> LogInWithPeers(const std::string& user, const std::string& inviter,
                                                   const std::string& other)
    {
        OpenMainAs(user);
        ChatPeer& a = AddPeer(inviter);
        ChatPeer& b = AddPeer(other);
        EXPECT_TRUE(a.LogIn());
        EXPECT_TRUE(b.LogIn());
        return {a, b};
    }
    // `inviter` and `other` hold a conference of their own (a first message), and `inviter` invites `user`.
    void InviteFrom(ChatPeer& inviter, const std::string& other, ChatPeer& otherPeer, const std::string& user)
    {
        ASSERT_TRUE(inviter.SendTo(other, L"shall we ask them?"));
        ASSERT_TRUE(otherPeer.WaitForMessage(L"shall we ask them?"));
        ASSERT_EQ(inviter.Invite(user), 0u);
    }
    // The listed dialog whose window shows, once there is one.
    CInvitationDlg* WaitForDialog(DWORD ms = 30000)
    {
        CInvitationDlg* found = nullptr;
        wintest::PumpUntil(
            [&] {
                CInvitationList& list = CInvitationList::Global();
                found = list.Count() > 0 ? list.At(list.Count() - 1) : nullptr;
                return found != nullptr && found->IsWindow() && IsWindowVisible(found->Handle());
            },
            ms);
        return found;
    }
    bool ListEmpties(DWORD ms = 30000)
    {
        return wintest::PumpUntil([] { return CInvitationList::Global().Count() == 0; }, ms);
    }
};

TEST_F(InvitationTest, JoinOpensTheConversationWithItsParticipants)
{
    auto [bob, carol] = LogInWithPeers("w441", "w442", "w443");
    ASSERT_FALSE(HasFailure());
    // With the main window in front and the sounds on, the dialog comes to the front, focused on Join,
    // and does not flash.
    qpcl::SetSoundMuted(false);
    SetForegroundWindow(main_->Handle());
    InviteFrom(bob, "w443", carol, "w441");
    CInvitationDlg* dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetForegroundWindow(), dialog->Handle());
    EXPECT_FALSE(dialog->Flashing());
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog->Handle(), IDYES));
    EXPECT_NE(dialog->HeaderText().find(L"w442"), std::wstring::npos);
    EXPECT_NE(dialog->InviterId().find(L"w442"), std::wstring::npos);
    EXPECT_FALSE(TextOf(GetDlgItem(dialog->Handle(), IDC_INVITATION_TIME)).empty());
    EXPECT_EQ(CInvitationList::Global().FindByConference(dialog->Conference()), dialog);
    wintest::PumpFor(500);
    EXPECT_FALSE(wintest::SaveScreenshot(dialog->Handle(), "invitation-dialog").empty());
    const HWND shown = dialog->Handle();

    // Join, and a decline that comes before the main window took the join (the conference closing):
    // the dialog has answered once, the join stands.
    SendMessageW(shown, WM_COMMAND, IDYES, 0);
    SendMessageW(shown, WM_COMMAND, IDNO, 0);
    EXPECT_TRUE(dialog->Answered());
    MSG queued;
    EXPECT_TRUE(PeekMessageW(&queued, main_->Handle(), qpcl::WM_QP_ACCEPT_INVITATION, qpcl::WM_QP_ACCEPT_INVITATION, PM_NOREMOVE));
    EXPECT_FALSE(PeekMessageW(&queued, main_->Handle(), qpcl::WM_QP_REJECT_INVITATION, qpcl::WM_QP_REJECT_INVITATION, PM_NOREMOVE));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(ListEmpties());
    EXPECT_FALSE(IsWindow(shown));
    EXPECT_TRUE(wintest::PumpUntil([&] { return window->Participants().Count() == 3; }, 30000));
    EXPECT_TRUE(bob.WaitForEvents(kJoinedEvent, 1));
    EXPECT_FALSE(qpcl::CClientSettings::Global().GetAlwaysAccept());
    // The conversation carries messages both ways.
    SendFrom(window, L"glad to join");
    EXPECT_TRUE(carol.WaitForMessage(L"glad to join"));
}

TEST_F(InvitationTest, DeclineAndTheCloseBoxReachTheInviterAsARejection)
{
    auto [bob, carol] = LogInWithPeers("w444", "w445", "w446");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(bob.SendTo("w446", L"a question for w444"));
    ASSERT_TRUE(carol.WaitForMessage(L"a question for w444"));
    size_t declined = 0;
    for (const WPARAM button : {static_cast<WPARAM>(IDNO), static_cast<WPARAM>(IDCANCEL)}) {
        SCOPED_TRACE(button);
        ASSERT_EQ(bob.Invite("w444"), 0u);
        CInvitationDlg* dialog = WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        const HWND shown = dialog->Handle();
        SendMessageW(shown, WM_COMMAND, button, 0);
        EXPECT_TRUE(ListEmpties());
        EXPECT_FALSE(IsWindow(shown));
        EXPECT_TRUE(bob.WaitForEvents(kDeclinedEvent, ++declined));
        EXPECT_TRUE(carol.WaitForEvents(kDeclinedEvent, declined));
    }
    EXPECT_TRUE(qpcl::CConversationList::Global().LiveWindows().empty());
}

TEST_F(InvitationTest, WithTheBoxTickedTheNextInvitationOpensItsConversationWithoutADialog)
{
    auto [bob, carol] = LogInWithPeers("w447", "w448", "w449");
    ASSERT_FALSE(HasFailure());
    ChatPeer& dave = AddPeer("w450");
    ASSERT_TRUE(dave.LogIn());
    InviteFrom(bob, "w449", carol, "w447");
    CInvitationDlg* dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    CheckDlgButton(dialog->Handle(), IDC_INVITATION_ALWAYS, BST_CHECKED);
    SendMessageW(dialog->Handle(), WM_COMMAND, IDYES, 0);
    ASSERT_TRUE(ListEmpties());
    EXPECT_TRUE(qpcl::CClientSettings::Global().GetAlwaysAccept());
    ASSERT_TRUE(wintest::PumpUntil([] { return qpcl::CConversationList::Global().LiveWindows().size() == 1; }, 30000));

    // Carol invites the user into her own conference with dave: no dialog window, the conversation opens.
    InviteFrom(carol, "w450", dave, "w447");
    bool dialogShown = false;
    EXPECT_TRUE(wintest::PumpUntil(
        [&] {
            CInvitationList& list = CInvitationList::Global();
            for (int i = 0; i < list.Count(); ++i) dialogShown = dialogShown || list.At(i)->Handle() != nullptr;
            return qpcl::CConversationList::Global().LiveWindows().size() == 2;
        },
        30000));
    EXPECT_FALSE(dialogShown);
    EXPECT_TRUE(ListEmpties());
    EXPECT_TRUE(carol.WaitForEvents(kJoinedEvent, 1));
}

TEST_F(InvitationTest, AConferenceClosedBeforeTheAnswerTakesItsFlashingDialogAlong)
{
    auto [bob, carol] = LogInWithPeers("w451", "w452", "w453");
    ASSERT_FALSE(HasFailure());
    // Muted, the dialog goes to the bottom without the activation and flashes.
    qpcl::SetSoundMuted(true);
    InviteFrom(bob, "w453", carol, "w451");
    CInvitationDlg* dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    const HWND shown = dialog->Handle();
    EXPECT_NE(GetForegroundWindow(), shown);
    EXPECT_TRUE(dialog->Flashing());

    ASSERT_TRUE(bob.LeaveOwn());
    ASSERT_TRUE(carol.LeaveLast());
    EXPECT_TRUE(ListEmpties());
    EXPECT_FALSE(IsWindow(shown));
    EXPECT_TRUE(qpcl::CConversationList::Global().LiveWindows().empty());
}

TEST_F(InvitationTest, TheFlashingStopsOnceTheDialogIsInFrontAndLogOutDestroysIt)
{
    auto [bob, carol] = LogInWithPeers("w454", "w455", "w456");
    ASSERT_FALSE(HasFailure());
    qpcl::SetSoundMuted(true);
    InviteFrom(bob, "w456", carol, "w454");
    CInvitationDlg* dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->Flashing());
    const HWND shown = dialog->Handle();
    SetForegroundWindow(shown);
    EXPECT_TRUE(wintest::PumpUntil([&] { return !dialog->Flashing(); }, 10000));
    EXPECT_EQ(GetFocus(), GetDlgItem(shown, IDYES));

    SendMessageW(main_->Handle(), WM_COMMAND, ID_LOG_OUT, 0);
    EXPECT_EQ(CInvitationList::Global().Count(), 0);
    EXPECT_FALSE(IsWindow(shown));
    EXPECT_TRUE(wintest::PumpUntil([&] { return main_->User() == nullptr; }, 10000));
}

TEST_F(InvitationTest, ASessionEndedElsewhereDestroysTheWaitingDialog)
{
    auto [bob, carol] = LogInWithPeers("w457", "w458", "w459");
    ASSERT_FALSE(HasFailure());
    InviteFrom(bob, "w459", carol, "w457");
    CInvitationDlg* dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    const HWND shown = dialog->Handle();

    // The disconnection's message box is answered from another thread; its loop runs on this one.
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> answered{false};
    std::thread closer([&] {
        for (int k = 0; k < 400 && !answered; ++k) {
            EnumThreadWindows(
                uiThread,
                [](HWND w, LPARAM flag) {
                    wchar_t name[16] = {};
                    GetClassNameW(w, name, 16);
                    if (lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(w) || GetDlgItem(w, IDOK) == nullptr) return TRUE;
                    PostMessageW(w, WM_COMMAND, IDOK, 0);
                    reinterpret_cast<std::atomic<bool>*>(flag)->store(true);
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&answered));
            Sleep(50);
        }
    });
    PostMessageW(main_->Handle(), qpcl::WM_QP_USER_DISCONNECTED, QPDiscStation, 0);
    EXPECT_TRUE(wintest::PumpUntil([&] { return main_->User() == nullptr && answered.load(); }, 20000));
    closer.join();
    EXPECT_EQ(CInvitationList::Global().Count(), 0);
    EXPECT_FALSE(IsWindow(shown));
}

TEST_F(InvitationTest, AVeryLongInviterNameIsCutInTheHeader)
{
    CInvitationDlg dialog;
    dialog.SetInviter(std::wstring(1200, L'n'), L"long");
    ASSERT_NE(dialog.Open(), nullptr);
    EXPECT_EQ(dialog.HeaderText(), std::wstring(259, L'n'));
    SendMessageW(dialog.Handle(), WM_COMMAND, IDYES, 0);  // no facade: nothing to ask, nothing breaks
    EXPECT_TRUE(dialog.IsWindow());
}

}  // namespace
}  // namespace qpcltest
