// The month calendar "HBSmallMonth" under Wine: created by a host window that records every WM_NOTIFY,
// driven by its messages and by key and mouse messages at hit-tested points.
#include "client/win32/datectrl/qpcd32.h"
#include "client/win32/datectrl/small_month_api.h"
#include "client/win32/tests/window_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Drives one month calendar per test with dates, keys and clicks, and checks both the state it
// reports and the notices it sends. The host procedure copies the notices into a global list in
// order of arrival and answers requests for bold days from a second global, so a test sets that
// answer before the step that triggers the request. Tests clear the list just before the action
// they examine. Points to click are found by hit-testing, which keeps the tests independent of
// font and cell sizes.
std::vector<HBSMNOTIFY> g_notices;
DWORD g_boldAnswer = 0;

LRESULT CALLBACK HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_NOTIFY) {
        auto* n = reinterpret_cast<HBSMNOTIFY*>(lp);
        // The copy is taken before the answer is filled in, so the list holds the notice as the
        // control sent it. The answer itself travels back in the sender's structure, not in the
        // return value.
        g_notices.push_back(*n);
        if (static_cast<int>(n->hdr.code) == HBSMN_GETBOLDDAYS) n->boldDays = g_boldAnswer;
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

class SmallMonthTest : public testing::Test {
protected:
    void SetUp() override
    {
        InitHBDateCtrls(GetModuleHandleW(nullptr));
        wintest::RegisterHostClass(L"QpSmallMonthHost", HostProc);
        host_ = wintest::CreateHost(L"QpSmallMonthHost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400);
        g_notices.clear();
        g_boldAnswer = 0;
    }
    void TearDown() override { DestroyWindow(host_); }

    HWND Create(const HBSMCREATE* params = nullptr)
    {
        HWND w = CreateWindowExW(0, L"HBSmallMonth", L"", WS_CHILD | WS_VISIBLE, 10, 10, 10, 10, host_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(42)), GetModuleHandleW(nullptr),
                                 const_cast<HBSMCREATE*>(params));
        // The control is created at a nominal 10 by 10, then asked for the size it needs.
        // SWP_NOMOVE makes the zero position ignored, so it stays at (10, 10).
        int size[2] = {};
        SendMessageW(w, HBSMM_GETSIZE, 0, reinterpret_cast<LPARAM>(size));
        SetWindowPos(w, nullptr, 0, 0, size[0], size[1], SWP_NOMOVE | SWP_NOZORDER);
        return w;
    }
    static bool SetDate(HWND w, int y, int m, int d)
    {
        SYSTEMTIME st{};
        st.wYear = static_cast<WORD>(y);
        st.wMonth = static_cast<WORD>(m);
        st.wDay = static_cast<WORD>(d);
        return SendMessageW(w, HBSMM_SETDATE, 0, reinterpret_cast<LPARAM>(&st)) == 1;
    }
    static SYSTEMTIME GetDate(HWND w)
    {
        SYSTEMTIME st{};
        SendMessageW(w, HBSMM_GETDATE, 0, reinterpret_cast<LPARAM>(&st));
        return st;
    }
    static HBSMHITTEST Hit(HWND w, int x, int y)
    {
        HBSMHITTEST h{};
        h.x = x;
        h.y = y;
        EXPECT_EQ(SendMessageW(w, HBSMM_HITTEST, 0, reinterpret_cast<LPARAM>(&h)), 1);
        return h;
    }
    // The cell of a shown day, found by hit-testing the client area.
    static RECT DayCell(HWND w, int day)
    {
        int size[2] = {};
        SendMessageW(w, HBSMM_GETSIZE, 0, reinterpret_cast<LPARAM>(size));
        // Probing every second pixel is enough, because a hit returns the whole cell rectangle and
        // not just the point. Only the day number is compared, so the caller must have set the
        // wanted month first. A day that is not found fails the test but lets it run on with an
        // empty rectangle.
        for (int y = 0; y < size[1]; y += 2)
            for (int x = 0; x < size[0]; x += 2) {
                const HBSMHITTEST h = Hit(w, x, y);
                if (h.hit == HBSMHT_DAY && h.date.wDay == day) return h.cell;
            }
        ADD_FAILURE() << "no cell for day " << day;
        return {};
    }
    static std::vector<int> Codes()
    {
        std::vector<int> codes;
        for (const auto& n : g_notices) codes.push_back(static_cast<int>(n.hdr.code));
        return codes;
    }

    HWND host_ = nullptr;
};

TEST_F(SmallMonthTest, DefaultsAndDates)
{
    HWND w = Create();
    EXPECT_EQ(SendMessageW(w, HBSMM_GETSTYLE, 0, 0), 0x67424);
    SYSTEMTIME today{};
    GetLocalTime(&today);
    const SYSTEMTIME shown = GetDate(w);
    EXPECT_EQ(shown.wYear, today.wYear);
    EXPECT_EQ(shown.wMonth, today.wMonth);
    EXPECT_EQ(shown.wDay, today.wDay);

    g_notices.clear();
    // February 30 is refused and the old date stays. It sends no notice either, since the list
    // checked after the next SetDate holds a single entry.
    EXPECT_FALSE(SetDate(w, 2005, 2, 30));
    EXPECT_EQ(GetDate(w).wMonth, today.wMonth);
    g_boldAnswer = 0x5;
    EXPECT_TRUE(SetDate(w, 2005, 2, 14));
    EXPECT_EQ(Codes(), std::vector<int>{HBSMN_GETBOLDDAYS});  // no change notice for a set date
    EXPECT_EQ(g_notices[0].year, 2005);
    EXPECT_EQ(g_notices[0].month, 2);
    EXPECT_EQ(SendMessageW(w, HBSMM_GETBOLDDAYS, 0, 0), 0x5);

    EXPECT_EQ(SendMessageW(w, HBSMM_SETWEEKEND, 0, 0xFF), 1);
    // The weekend is a mask with one bit per weekday, so the eighth bit of 0xFF is dropped.
    EXPECT_EQ(SendMessageW(w, HBSMM_GETWEEKEND, 0, 0), 0x7F);
    // First days run from 0 (Sunday) to 6, so 7 is refused.
    EXPECT_EQ(SendMessageW(w, HBSMM_SETFIRSTDAY, 0, 7), 0);
    EXPECT_EQ(SendMessageW(w, HBSMM_SETSTYLE, 0, HBSMS_WEEKNUMBERS), 1);
    // Setting week numbers alone still leaves three more styles in force: the control adds them
    // itself.
    EXPECT_EQ(SendMessageW(w, HBSMM_GETSTYLE, 0, 0), HBSMS_WEEKNUMBERS | HBSMS_TITLEMONTHYEAR | HBSMS_BORDERLINE | HBSMS_SELNONE);
    wchar_t title[64] = {};
    GetWindowTextW(w, title, 64);
    EXPECT_STREQ(title, L"February 2005");
}

TEST_F(SmallMonthTest, AugustTwoThousandFiveAndTheBlankCell)
{
    HWND w = Create();
    ASSERT_TRUE(SetDate(w, 2005, 8, 15));
    const RECT first = DayCell(w, 1), sunday = DayCell(w, 7);  // August 7, 2005: a Sunday
    const int column = first.right - first.left, row = first.bottom - first.top;
    EXPECT_EQ(first.left, sunday.left + column);  // second column with Sunday first
    EXPECT_EQ(first.top, sunday.top - row);

    // Half a column left of August 1 is the middle of the cell where July 31 would stand. That
    // cell is blank and carries a zero date.
    const HBSMHITTEST blank = Hit(w, first.left - column / 2, (first.top + first.bottom) / 2);
    EXPECT_EQ(blank.hit, HBSMHT_BLANKCELL);
    EXPECT_EQ(blank.date.wYear, 0);
    EXPECT_EQ(blank.date.wDay, 0);

    ASSERT_EQ(SendMessageW(w, HBSMM_SETFIRSTDAY, 0, 1), 1);
    const RECT monday = DayCell(w, 8);
    EXPECT_EQ(DayCell(w, 1).left, monday.left);  // first column with Monday first
}

TEST_F(SmallMonthTest, PageUpKeepsTheRememberedDay)
{
    HWND w = Create();
    ASSERT_TRUE(SetDate(w, 2005, 1, 31));
    g_notices.clear();
    // Page Up goes forward here: January 31 becomes February 28, then March 31. The second step
    // shows that the control keeps 31 as the wanted day and shortens it only for display in a
    // shorter month; otherwise March would show 28.
    SendMessageW(w, WM_KEYDOWN, VK_PRIOR, 0);
    SYSTEMTIME d = GetDate(w);
    EXPECT_EQ(d.wMonth, 2);
    EXPECT_EQ(d.wDay, 28);
    SendMessageW(w, WM_KEYDOWN, VK_PRIOR, 0);
    d = GetDate(w);
    EXPECT_EQ(d.wMonth, 3);
    EXPECT_EQ(d.wDay, 31);
    EXPECT_EQ(Codes(), (std::vector<int>{HBSMN_GETBOLDDAYS, HBSMN_CHANGED, HBSMN_GETBOLDDAYS, HBSMN_CHANGED}));
    // The arrow goes back by a week, from 31 to 24.
    SendMessageW(w, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(GetDate(w).wDay, 24);
}

TEST_F(SmallMonthTest, TodayRowMovesToTodayWithOnlyAChange)
{
    HWND w = Create();
    ASSERT_TRUE(SetDate(w, 2005, 8, 15));
    int size[2] = {};
    SendMessageW(w, HBSMM_GETSIZE, 0, reinterpret_cast<LPARAM>(size));
    POINT row{-1, -1};
    // The search runs upward from the bottom edge and stops at the first hit; a y still at -1
    // means that no row was found.
    for (int y = size[1] - 1; y >= 0 && row.y < 0; --y)
        if (Hit(w, size[0] / 2, y).hit == HBSMHT_TODAYROW) row = {size[0] / 2, y};
    ASSERT_GE(row.y, 0);
    g_notices.clear();
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(row.x, row.y));
    std::vector<int> codes = Codes();
    // Leaving August 2005 may make the control ask for the new month's bold days, which is not
    // what is tested here.
    std::erase(codes, HBSMN_GETBOLDDAYS);
    EXPECT_EQ(codes, std::vector<int>{HBSMN_CHANGED});
    SYSTEMTIME today{};
    GetLocalTime(&today);
    const SYSTEMTIME d = GetDate(w);
    EXPECT_EQ(d.wYear, today.wYear);
    EXPECT_EQ(d.wMonth, today.wMonth);
    EXPECT_EQ(d.wDay, today.wDay);
}

TEST_F(SmallMonthTest, DropDownChoiceNotifiesAndHides)
{
    const HBSMCREATE params{HBSMS_DEFAULT | HBSMS_DROPDOWN, nullptr, nullptr};
    HWND w = Create(&params);
    ASSERT_TRUE(SetDate(w, 2005, 8, 15));
    const RECT cell = DayCell(w, 20);
    g_notices.clear();
    const LPARAM at = MAKELPARAM((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(w, WM_LBUTTONUP, 0, at);
    std::vector<int> codes = Codes();
    // A click may also report the focus, so that notice is left out. The change must come before
    // the selection.
    codes.erase(std::remove(codes.begin(), codes.end(), HBSMN_SETFOCUS), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{HBSMN_CHANGED, HBSMN_SELECT}));
    EXPECT_EQ(g_notices.back().day, 20);
    // 42 is the control id given in Create.
    EXPECT_EQ(g_notices.back().hdr.idFrom, 42u);
    // The calendar is still visible when the click messages return. It hides later, while messages
    // are being dispatched, and has PumpUntil's default 2000 ms to do so.
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_TRUE(wintest::PumpUntil([&] { return !IsWindowVisible(w); }));
}

}  // namespace
