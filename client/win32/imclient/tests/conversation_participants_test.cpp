// A conversation window's participants against the agent fixture, in this process: the information
// dialog of the selected participant (read-only) or of the first participant record, and the control
// panel of a group conversation with its participants pane over the action bar.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/conversation_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;

// Sends `command` to `window` while a second thread, as the user, reads the information dialog that
// shows (its user ID, whether OK shows, a screenshot when `shot` is given) and closes it. The user ID
// read, or "-" when no dialog showed within `ms`.
std::wstring InformationShown(HWND window, UINT command, const char* shot = nullptr, int ms = 10000)
{
    std::wstring seen = L"-";
    std::atomic<bool> finished{false};
    std::thread user([&] {
        for (int k = 0; k < ms / 20 && !finished; ++k, Sleep(20)) {
            HWND dialog = OwnDialogWith(IDC_INFO_PROPERTIES);
            if (dialog == nullptr) continue;
            seen = TextOf(GetDlgItem(dialog, IDC_INFO_USER_ID));
            if (IsWindowVisible(GetDlgItem(dialog, IDOK))) seen += L" (editable)";
            if (shot != nullptr) {
                RedrawWindow(dialog, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                Sleep(500);
                wintest::SaveScreenshot(dialog, shot);
            }
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            return;
        }
    });
    SendMessageW(window, WM_COMMAND, command, 0);
    // Without a dialog the command returns at once: give the user thread its time.
    wintest::PumpFor(ms == 10000 ? 0 : ms);
    finished = true;
    user.join();
    return seen;
}

TEST_F(ConversationWindowTest, ParticipantInformationShowsTheSelectedOrFirstParticipantReadOnly)
{
    SeedContactList(fixture_, "w481", {ContactRecord(1, 0, 0, Dn("w482"), "Pia Peer")});
    ASSERT_EQ(fixture_.Control("modify " + Dn("w482") + " title Night Porter"), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w482") + " vqpInformationDisplayList Title"), "ok");
    OpenMainAs("w481");
    ChatPeer& pia = AddPeer("w482");
    ASSERT_TRUE(pia.LogIn());
    DoubleClickRow(Dn("w482"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    auto& pane = window->ParticipantsPane();
    ASSERT_TRUE(wintest::PumpUntil([&] { return !pane.List().Tree().AllRows().empty(); }, 10000));
    qpcl::CContactTreeItem* row = pane.List().Tree().AllRows().front();
    const std::wstring piaId = qpcl::wrap::GetDisplayUserID(row->contact.Get()).Text();
    ASSERT_FALSE(piaId.empty());

    // The selected participant, read-only.
    pane.List().Tree().ClearSelection();
    pane.List().Tree().AddRowToSelection(row);
    EXPECT_EQ(InformationShown(window->Handle(), ID_CONV_PARTICIPANT_INFO, "participant-info"), piaId);

    // No selection: the first participant record (the user's own here), when the user's list finds it.
    pane.List().Tree().ClearSelection();
    qpcl::CConversationParticipant* first = window->Participants().At(0);
    ASSERT_NE(first, nullptr);
    qpcom::ComPtr<IQPContact> listed;
    qpcl::wrap::FindContactByUserID(main_->User(), first->userId.c_str(), listed.Out());
    const std::wstring expected = listed ? qpcl::wrap::GetDisplayUserID(listed.Get()).Text() : L"-";
    EXPECT_EQ(InformationShown(window->Handle(), ID_CONV_PARTICIPANT_INFO, nullptr, listed ? 10000 : 1500), expected)
        << "first record " << std::string(first->userId.begin(), first->userId.end());
}

TEST_F(ConversationWindowTest, AGroupConversationShowsItsParticipantsAndActionsInTheControlPanel)
{
    OpenMainAs("w483");
    ChatPeer& bob = AddPeer("w484");
    ChatPeer& carol = AddPeer("w485");
    ASSERT_TRUE(bob.LogIn());
    ASSERT_TRUE(carol.LogIn());
    ASSERT_TRUE(bob.SendTo("w483", L"shall we ask carol?"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(TranscriptHas(window, L"shall we ask carol?"));
    SendFrom(window, L"yes, please");
    ASSERT_TRUE(bob.WaitForMessage(L"yes, please"));
    ASSERT_EQ(bob.Invite("w485"), 0u);
    ASSERT_TRUE(carol.WaitForInvitation());
    ASSERT_TRUE(carol.JoinInvitation());
    ASSERT_TRUE(wintest::PumpUntil([&] { return window->Participants().Count() == 3; }, 30000));
    ASSERT_TRUE(carol.SetStatus(3));
    window->ShowControlPanel(true);
    auto& pane = window->ParticipantsPane();
    auto& bar = window->ActionBar();
    ASSERT_TRUE(wintest::PumpUntil([&] { return pane.List().Tree().AllRows().size() == 2; }, 10000));

    // The panel: the participants pane from the top, the action bar with its two links at the bottom.
    RECT panel{}, paneRect{}, barRect{};
    GetWindowRect(GetParent(pane.Handle()), &panel);
    GetWindowRect(pane.Handle(), &paneRect);
    GetWindowRect(bar.Handle(), &barRect);
    EXPECT_EQ(paneRect.top, panel.top);
    EXPECT_EQ(paneRect.bottom, barRect.top);
    EXPECT_EQ(barRect.bottom, panel.bottom);
    EXPECT_EQ(bar.ButtonCount(), 2);
    EXPECT_EQ(barRect.bottom - barRect.top, 22 + bar.MeasureButtons(panel.right - panel.left));
    EXPECT_EQ(GetParent(GetParent(bar.Handle())), window->Handle());

    // Collapsing the bar leaves its caption; the participants pane takes the room.
    SendMessageW(bar.CaptionButton(), BM_CLICK, 0, 0);
    GetWindowRect(bar.Handle(), &barRect);
    EXPECT_EQ(barRect.bottom - barRect.top, 22);
    GetWindowRect(pane.Handle(), &paneRect);
    EXPECT_EQ(paneRect.bottom, barRect.top);
    SendMessageW(bar.CaptionButton(), BM_CLICK, 0, 0);

    // Carol's busy state fits beside her name in the pane's rows, drawn in the default contacts font
    // (a larger one left by another test once cut it off).
    EXPECT_EQ(qpcl::CClientSettings::Global().GetContactsFontHeight(), -13);
    ASSERT_TRUE(wintest::PumpUntil(
        [&] {
            for (qpcl::CContactTreeItem* row : pane.List().Tree().AllRows())
                if (row->state == QPPrsBusy) return true;
            return false;
        },
        10000));
    wintest::PumpFor(500);
    RedrawWindow(window->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    wintest::PumpFor(300);
    EXPECT_FALSE(wintest::SaveScreenshot(window->Handle(), "group-control-panel").empty());
}

}  // namespace
