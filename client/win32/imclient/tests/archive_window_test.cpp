// The archive search window and its dialogs under Wine without an archive session (no search can be
// made): the first criteria decide whether the window is shown, accepted criteria show it with nothing
// found and come back in the next criteria dialog (with a screenshot of a date field's calendar open),
// the searching progress dialogs each end alone, and the saved text files' bytes.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <string>
#include <thread>

#include "client/win32/datectrl/date_picker_api.h"
#include "client/win32/imclient/archive_search_window.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/searching_dialog.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/rich_edit_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcl;

constexpr const wchar_t kCriteriaCaption[] = L"Search the Archive";

std::wstring StatusText(HWND window)
{
    HWND bar = FindWindowExW(window, nullptr, STATUSCLASSNAMEW, nullptr);
    wchar_t text[512] = {};
    SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
    return text;
}

bool ButtonEnabled(HWND window, UINT command)
{
    HWND toolbar = wintest::FindChildById(window, IDC_FORMAT_TOOLBAR);
    return SendMessageW(toolbar, TB_ISBUTTONENABLED, command, 0) != 0;
}

// The criteria dialog once it is up (its date fields made and the dialog shown), or null.
HWND FindCriteriaDialog()
{
    HWND dialog = qpcltest::FindOwnWindow(L"#32770", kCriteriaCaption);
    for (int k = 0; dialog != nullptr && k < 500; ++k) {
        if (IsWindowVisible(dialog) && GetDlgItem(dialog, IDC_CRITERIA_END) != nullptr) return dialog;
        Sleep(10);
    }
    return nullptr;
}

// Runs `drive` on a second thread while this one pumps messages until it is done.
template <typename Drive>
void DriveWhilePumping(Drive drive)
{
    std::atomic<bool> done{false};
    std::thread driver([&] {
        drive();
        done = true;
    });
    wintest::PumpUntil([&] { return done.load(); }, 20000);
    driver.join();
}

class ArchiveWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { OleInitialize(nullptr); }
    static void TearDownTestSuite() { OleUninitialize(); }
    void SetUp() override { ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr); }
};

TEST_F(ArchiveWindowTest, AFirstCancelLeavesNoWindow)
{
    auto* window = new CArchiveSearchWnd(nullptr);
    HWND hwnd = window->Open();
    ASSERT_NE(hwnd, nullptr);
    RECT place{};
    GetWindowRect(hwnd, &place);
    EXPECT_LE(place.left, -4000);  // out of sight until criteria are accepted
    DriveWhilePumping([] {
        HWND dialog = FindCriteriaDialog();
        ASSERT_NE(dialog, nullptr);
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_TRUE(wintest::PumpUntil([&] { return !IsWindow(hwnd); }, 5000));
}

TEST_F(ArchiveWindowTest, AcceptedCriteriaShowTheWindowWithNothingFoundAndComeBack)
{
    auto* window = new CArchiveSearchWnd(nullptr);
    HWND hwnd = window->Open();
    ASSERT_NE(hwnd, nullptr);
    const SYSTEMTIME day{2020, 9, 0, 13, 0, 0, 0, 0};
    DriveWhilePumping([&] {
        HWND dialog = FindCriteriaDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_NE(GetDlgItem(dialog, IDC_CRITERIA_START), nullptr);
        EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_CRITERIA_START, HBDPM_ISUNCHECKED, 0, 0), 1);
        EXPECT_EQ(qpcltest::WindowText(GetDlgItem(dialog, IDC_CRITERIA_END)), LoadResString(IDS_ARCHIVE_NO_DATE));
        SetDlgItemTextW(dialog, IDC_CRITERIA_KEYWORD, L"narwhal");
        SendDlgItemMessageW(dialog, IDC_CRITERIA_START, HBDPM_SETDATE, 0, reinterpret_cast<LPARAM>(&day));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    ASSERT_TRUE(wintest::PumpUntil([&] { return !window->Busy() && StatusText(hwnd) != L""; }, 5000));
    RECT place{};
    GetWindowRect(hwnd, &place);
    EXPECT_GT(place.left, -1000);
    // Without an archive session no search could be made: nothing listed, Next and Previous off.
    EXPECT_EQ(StatusText(hwnd), LoadResString(IDS_ARCHIVE_STATUS_NONE));
    EXPECT_EQ(ListView_GetItemCount(GetDlgItem(hwnd, IDC_ARCHIVE_LIST)), 0);
    EXPECT_FALSE(ButtonEnabled(hwnd, ID_ARCHIVE_NEXT));
    EXPECT_FALSE(ButtonEnabled(hwnd, ID_ARCHIVE_PREVIOUS));
    EXPECT_FALSE(ButtonEnabled(hwnd, ID_ARCHIVE_STOP));
    EXPECT_TRUE(ButtonEnabled(hwnd, ID_ARCHIVE_NEW_SEARCH));
    EXPECT_EQ(window->Criteria().keyword, L"narwhal");
    EXPECT_EQ(window->Criteria().start.wDay, 13);
    EXPECT_EQ(window->Criteria().end.wYear, 0);

    // The next criteria dialog shows the previous criteria; a later Cancel keeps the window.
    PostMessageW(hwnd, WM_COMMAND, ID_ARCHIVE_NEW_SEARCH, 0);
    DriveWhilePumping([&] {
        HWND dialog = FindCriteriaDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(qpcltest::WindowText(GetDlgItem(dialog, IDC_CRITERIA_KEYWORD)), L"narwhal");
        EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_CRITERIA_START, HBDPM_ISUNCHECKED, 0, 0), 0);
        SYSTEMTIME shown{};
        SendDlgItemMessageW(dialog, IDC_CRITERIA_START, HBDPM_GETDATE, 0, reinterpret_cast<LPARAM>(&shown));
        EXPECT_EQ(shown.wYear, 2020);
        EXPECT_EQ(shown.wMonth, 9);
        EXPECT_EQ(shown.wDay, 13);
        EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_CRITERIA_END, HBDPM_ISUNCHECKED, 0, 0), 1);
        // The start field's calendar, dropped down, for the screenshot.
        HWND start = GetDlgItem(dialog, IDC_CRITERIA_START);
        PostMessageW(start, WM_KEYDOWN, VK_DOWN, 0);
        Sleep(800);
        EXPECT_FALSE(wintest::SaveScreenshot(nullptr, "calendar").empty());
        PostMessageW(start, WM_KEYDOWN, VK_ESCAPE, 0);
        Sleep(200);
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    wintest::PumpFor(200);
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(window->Criteria().keyword, L"narwhal");
    PostMessageW(hwnd, WM_COMMAND, ID_CONV_CLOSE, 0);
    EXPECT_TRUE(wintest::PumpUntil([&] { return !IsWindow(hwnd); }, 5000));
}

TEST_F(ArchiveWindowTest, TwoSearchingDialogsEndAloneAndCountWithoutATotal)
{
    CSearchingDlg first, second;
    first.CreateEvents();
    second.CreateEvents();
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.WaitUntilUp());
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(second.WaitUntilUp());
    HWND secondWindow = second.Handle();
    ASSERT_TRUE(IsWindow(secondWindow));
    first.SetTotal(0);
    first.SetCount(5);  // a total of 0 never divides
    EXPECT_EQ(SendDlgItemMessageW(first.Handle(), IDC_SEARCHING_BAR, PBM_GETPOS, 0, 0), 0);
    second.SetTotal(250);
    second.SetCount(125);
    EXPECT_EQ(SendDlgItemMessageW(secondWindow, IDC_SEARCHING_BAR, PBM_GETPOS, 0, 0), 50);
    // Cancel sets the flag; the dialog stays until its owner stops it.
    PostMessageW(second.Handle(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(wintest::PumpUntil([&] { return second.Cancelled(); }, 3000));
    first.Stop();
    first.Destroy();
    Sleep(300);
    EXPECT_TRUE(IsWindow(secondWindow));  // the first one's end did not end the second
    second.Stop();
    EXPECT_FALSE(IsWindow(secondWindow));
}

TEST_F(ArchiveWindowTest, TextFilesAreUtf8WithTheMarkCrLfAndNoZeroOrReportedWhenNotWritten)
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"qpcl-archive-session.txt";
    ASSERT_TRUE(CArchiveSearchWnd::WriteTextFile(path, L"Ann (9/13/2020)\r\nnarwhal h\u00e9llo\r\n\r\n"));
    EXPECT_EQ(qpcltest::FileBytes(path), "\xEF\xBB\xBF" "Ann (9/13/2020)\r\nnarwhal h\xC3\xA9llo\r\n\r\n");
    ASSERT_TRUE(CArchiveSearchWnd::WriteSessionList(path, {}));
    EXPECT_EQ(qpcltest::FileBytes(path), "\xEF\xBB\xBF");
    DeleteFileW(path.c_str());

    const std::wstring missing = std::wstring(folder) + L"qpcl-no-such-folder\\session.txt";
    std::wstring shown;
    bool written = true;
    qpcltest::AnswerDialog(
        nullptr,
        [&](HWND box) {
            shown = qpcltest::BoxText(box);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        },
        [&] { written = CArchiveSearchWnd::WriteTextFile(missing, L"text"); });
    EXPECT_FALSE(written);
    EXPECT_NE(shown.find(missing), std::wstring::npos) << shown;
}

}  // namespace
