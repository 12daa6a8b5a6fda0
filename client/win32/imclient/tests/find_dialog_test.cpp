// The find dialog over a transcript in a host window: OK only with a text, Down finding one occurrence
// after the other, case matching, message 88 for a missing text, and the notice to the parent when the
// dialog goes.
#include "client/win32/imclient/find_dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "client/win32/imclient/message_hooks.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/rich_edit_ctl.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace qpcl {
namespace {

int g_closedNotices = 0;
HWND g_findDialog = nullptr;
std::wstring g_messageText;

LRESULT CALLBACK FindHostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kFindDialogClosed) ++g_closedNotices;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

BOOL CALLBACK FindMessageBox(HWND hwnd, LPARAM out)
{
    wchar_t cls[16] = {};
    GetClassNameW(hwnd, cls, 16);
    if (hwnd != g_findDialog && std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) {
        *reinterpret_cast<HWND*>(out) = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Reads and closes a message box the search shows (it runs its own loop, which dispatches this timer).
void CALLBACK AnswerMessageBox(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindMessageBox, reinterpret_cast<LPARAM>(&box));
    if (box == nullptr) return;
    KillTimer(nullptr, id);
    g_messageText = qpcltest::WindowText(GetDlgItem(box, 0xFFFF));
    SendMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST(ClientFindDialog, FindsOccurrencesInTurnAndTellsWhenThereIsNone)
{
    qpcltest::UseEnglishLibrary();
    wintest::RegisterHostClass(L"qpcl_find_host", FindHostProc);
    HWND host = wintest::CreateHost(L"qpcl_find_host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 460, 240);
    ASSERT_NE(host, nullptr);
    CRichEditCtl transcript;
    ASSERT_NE(transcript.Create(host, RECT{5, 5, 440, 190}, WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY), nullptr);
    SetWindowTextW(transcript.Handle(), L"one apple, two Apples and an apple pie");
    SetForegroundWindow(host);
    SetFocus(transcript.Handle());

    CRadioChoiceDlg find(&transcript);
    g_findDialog = find.Open(host);
    ASSERT_NE(g_findDialog, nullptr);
    wintest::PumpFor(100);
    EXPECT_TRUE(DialogHookInstalled());
    EXPECT_EQ(IsDlgButtonChecked(g_findDialog, IDC_FIND_DOWN), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(GetFocus(), GetDlgItem(g_findDialog, IDC_FIND_TEXT));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(g_findDialog, IDOK)));
    SetDlgItemTextW(g_findDialog, IDC_FIND_TEXT, L"x");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(g_findDialog, IDOK)));
    SetDlgItemTextW(g_findDialog, IDC_FIND_TEXT, L"");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(g_findDialog, IDOK)));

    const std::wstring notFound = FormatText(LoadResString(IDS_FIND_NOT_FOUND), 1024, L"pear");
    const std::wstring noCapital = FormatText(LoadResString(IDS_FIND_NOT_FOUND), 1024, L"Apple");
    ASSERT_NE(notFound.find(L"pear"), std::wstring::npos);
    struct Step { const wchar_t* text; bool matchCase; long first, last; const wchar_t* message; };
    const Step steps[] = {
        {L"apple", false, 4, 9, L""},
        {L"apple", false, 15, 20, L""},   // the second occurrence, whatever its case
        {L"Apple", true, -1, -1, noCapital.c_str()},  // no capital one after the second
        {L"Apple", false, 29, 34, L""},                // without case the third, from where the last ended
        {L"pear", false, -1, -1, notFound.c_str()},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.text << (s.matchCase ? " matching case" : ""));
        SetDlgItemTextW(g_findDialog, IDC_FIND_TEXT, s.text);
        CheckDlgButton(g_findDialog, IDC_FIND_MATCH_CASE, s.matchCase ? BST_CHECKED : BST_UNCHECKED);
        g_messageText.clear();
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, AnswerMessageBox);
        SendMessageW(g_findDialog, WM_COMMAND, IDOK, 0);
        KillTimer(nullptr, timer);
        EXPECT_EQ(g_messageText, s.message);
        if (s.first >= 0) {
            CHARRANGE selection{};
            transcript.Send(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
            EXPECT_EQ(selection.cpMin, s.first);
            EXPECT_EQ(selection.cpMax, s.last);
        }
    }
    EXPECT_FALSE(wintest::SaveScreenshot(g_findDialog, "find").empty());

    // Cancel ends the dialog: the parent hears of it and the dialog hook goes with the last dialog.
    g_closedNotices = 0;
    SendMessageW(g_findDialog, WM_COMMAND, IDCANCEL, 0);
    wintest::PumpFor(100);
    EXPECT_FALSE(IsWindow(g_findDialog));
    EXPECT_EQ(g_closedNotices, 1);
    EXPECT_FALSE(DialogHookInstalled());
    DestroyWindow(host);
}

}  // namespace
}  // namespace qpcl
