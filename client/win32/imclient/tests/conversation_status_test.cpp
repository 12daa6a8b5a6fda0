// The conversation status panel in a host window's status bar (text and typing notice taking turns, the
// icons' tips and where they go) and the save prompt and hint dialogs, answered from a second thread.
#include "client/win32/imclient/conversation_status_panel.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <thread>

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/save_prompt.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace qpcl {
namespace {

// At most 511 characters are copied, well over the 260 that the typing test checks against, so
// this buffer cannot hide a notice that grew too long.
std::wstring TextOf(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

class StatusPanelTest : public testing::Test {
  protected:
    void SetUp() override
    {
        qpcltest::UseEnglishLibrary();
        // This registers the status bar's window class, which the CreateWindowExW below needs.
        INITCOMMONCONTROLSEX init{sizeof init, ICC_BAR_CLASSES};
        InitCommonControlsEx(&init);
        wintest::RegisterHostClass(L"qpcl_status_host", DefWindowProcW);
        host_ = wintest::CreateHost(L"qpcl_status_host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 420, 120);
        // A fatal failure in SetUp keeps the test body from running, while TearDown still runs.
        ASSERT_NE(host_, nullptr);
        // The position and size can be zero because a status bar fits itself to the bottom of its
        // parent.
        bar_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", 0x56000800, 0, 0, 0, 0, host_, nullptr, nullptr, nullptr);
        ASSERT_NE(bar_, nullptr);
        ASSERT_TRUE(panel_.Create(bar_));
        wintest::PumpFor(50);
    }
    void TearDown() override
    {
        // The animations go first, while the windows still exist. The panel object outlives its
        // window, since the fixture's members are destroyed after TearDown.
        panel_.DestroyAnimations();
        DestroyWindow(host_);
    }
    HWND host_ = nullptr;
    HWND bar_ = nullptr;
    CConversationStatusPanel panel_;
};

TEST_F(StatusPanelTest, TheTextUnderATypingNoticeComesBack)
{
    // The result is 1 when a notice was up and has been taken down, and 0 when there was none.
    EXPECT_EQ(panel_.ClearTypingNotice(), 0);
    panel_.SetText(L"Last message received at noon.");
    EXPECT_EQ(TextOf(panel_.Handle()), L"Last message received at noon.");
    panel_.ShowTypingNotice(L"Bob");
    EXPECT_TRUE(panel_.TypingShown());
    EXPECT_EQ(TextOf(panel_.Handle()), L"Bob is typing a message...");
    // The icons change while the notice is up, which must not cost the text kept underneath: it is
    // checked again once the notice is cleared.
    panel_.SetLogged(true);
    panel_.SetSecure(true);
    wintest::PumpFor(300);
    EXPECT_FALSE(wintest::SaveScreenshot(host_, "status-panel-typing").empty());
    EXPECT_EQ(panel_.ClearTypingNotice(), 1);
    EXPECT_FALSE(panel_.TypingShown());
    EXPECT_EQ(TextOf(panel_.Handle()), L"Last message received at noon.");
    EXPECT_EQ(panel_.ClearTypingNotice(), 0);
    // A new text ends a typing notice.
    panel_.ShowTypingNotice(std::wstring(400, L'x'));
    // A name of 400 characters must not make the notice grow with it.
    EXPECT_LT(TextOf(panel_.Handle()).size(), 260u);
    // Unlike clearing, a new text ends the notice for good, so the clear after it finds nothing to
    // take down and gives 0.
    panel_.SetText(L"later");
    EXPECT_FALSE(panel_.TypingShown());
    EXPECT_EQ(panel_.ClearTypingNotice(), 0);
}

TEST_F(StatusPanelTest, OnlyTheIconsHaveTips)
{
    const long r = panel_.ClientRect().right;
    struct Case {
        long x;
        bool icon;
    };
    // The icons are placed from the right edge: one from r - 54 to r - 36, the other from r - 27
    // to r - 9, both ends included. The gap between them and the margin at the right belong to no
    // icon.
    const Case cases[] = {{r - 54, true}, {r - 36, true}, {r - 35, false}, {r - 28, false},
                          {r - 27, true}, {r - 9, true},  {r - 8, false},  {10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(r - c.x);
        EXPECT_EQ(panel_.HitTestIcons(static_cast<int>(c.x)), c.icon);
    }
    panel_.SetSecure(true);
    // r - 20 lies in the right icon, which tells about security; r - 40 further down lies in the
    // left one, which tells about logging.
    panel_.ShowIconTip(static_cast<int>(r - 20));
    ASSERT_NE(panel_.Tip(), nullptr);
    EXPECT_EQ(TextOf(panel_.Tip()), L" " + LoadResString(IDS_CONV_SECURE));
    RECT tip{};
    GetWindowRect(panel_.Tip(), &tip);
    EXPECT_LE(tip.right, GetSystemMetrics(SM_CXFULLSCREEN));
    panel_.HideIconTip();
    EXPECT_EQ(panel_.Tip(), nullptr);
    // Moved to the right screen edge, the tip is shifted back inside.
    SetWindowPos(host_, nullptr, GetSystemMetrics(SM_CXFULLSCREEN) - 60, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // A move with SWP_NOSIZE brings no size message, so the bar is sent one before the tip is
    // asked for.
    SendMessageW(bar_, WM_SIZE, 0, 0);
    panel_.ShowIconTip(static_cast<int>(r - 40));
    ASSERT_NE(panel_.Tip(), nullptr);
    GetWindowRect(panel_.Tip(), &tip);
    EXPECT_EQ(tip.right, GetSystemMetrics(SM_CXFULLSCREEN));
    EXPECT_EQ(TextOf(panel_.Tip()), L" " + LoadResString(IDS_CONV_NOT_LOGGED));
}

// Presses `button` in the next dialog of this process with control `id`, after ticking box `box` when given.
void AnswerDialog(int id, int box, int button)
{
    // This runs on a second thread, because the modal dialog holds the test's own thread until it
    // is answered. It gives up after 500 rounds of 20 ms, about 10 seconds.
    for (int k = 0; k < 500; ++k, Sleep(20)) {
        HWND found = nullptr;
        // The search goes on behind the last window found, as #32770 is the class of standard
        // dialogs in any process. The process ID and the control pick out the right one.
        while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(found, &pid);
            if (pid != GetCurrentProcessId() || !IsWindowVisible(found) || GetDlgItem(found, id) == nullptr) continue;
            // The tick is sent, so it is in place before the button's command arrives. The command
            // is posted, so this thread does not wait for the dialog to close.
            if (box != 0) SendMessageW(GetDlgItem(found, box), BM_SETCHECK, BST_CHECKED, 0);
            PostMessageW(found, WM_COMMAND, button, 0);
            return;
        }
    }
}

TEST(ConversationDialogs, TheSavePromptKeepsAskingUnlessAnsweredWithTheBoxTicked)
{
    qpcltest::UseEnglishLibrary();
    struct Case {
        bool tick;
        int button;
        bool askAgain;
    };
    // A tick counts with Yes or No. With Cancel it is dropped, and the prompt goes on asking.
    const Case cases[] = {{true, IDCANCEL, true}, {true, IDYES, false}, {true, IDNO, false}, {false, IDYES, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        CSavePromptDlg prompt;
        // The thread has to start before Run, which does not return until the dialog is answered.
        // Joining it in each round keeps it from answering the next row's dialog.
        std::thread user(AnswerDialog, IDC_SAVE_PROMPT_DONT_ASK, c.tick ? IDC_SAVE_PROMPT_DONT_ASK : 0, c.button);
        EXPECT_EQ(prompt.Run(nullptr), c.button);
        user.join();
        EXPECT_EQ(prompt.AskAgain(), c.askAgain);
    }
}

TEST(ConversationDialogs, TheHintSwitchesTheArrangeHintOffWhenTicked)
{
    qpcltest::UseEnglishLibrary();
    // The setting is shared by the whole process: it gets a known value here and is switched on
    // again at the end for other tests.
    CClientSettings::Global().SetShowArrangeNotice(true);
    CHintDlg hint;
    std::thread cancel(AnswerDialog, IDC_HINT_DONT_SHOW, IDC_HINT_DONT_SHOW, IDCANCEL);
    // Cancel comes back as 0, not as IDCANCEL, and leaves the setting alone although the box was
    // ticked.
    EXPECT_EQ(hint.DoModal(IDS_ARRANGE_HINT), 0);
    cancel.join();
    EXPECT_TRUE(CClientSettings::Global().GetShowArrangeNotice());
    std::thread ok(AnswerDialog, IDC_HINT_DONT_SHOW, IDC_HINT_DONT_SHOW, IDOK);
    EXPECT_EQ(hint.DoModal(IDS_ARRANGE_HINT), IDOK);
    ok.join();
    EXPECT_FALSE(CClientSettings::Global().GetShowArrangeNotice());
    CClientSettings::Global().SetShowArrangeNotice(true);
}

}  // namespace
}  // namespace qpcl
