// The month grid "HBMonthGrid" under Wine: arrangement, months shown, navigation and a click into a member.
#include "client/win32/datectrl/calendar.h"
#include "client/win32/datectrl/month_grid_api.h"
#include "client/win32/datectrl/qpcd32.h"
#include "client/win32/datectrl/small_month_api.h"
#include "client/win32/tests/window_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Creates month grids of chosen client sizes inside a host window and checks through their
// messages how many months they show, which ones, and how a key or a click moves the date. Months
// are compared as running numbers from AbsoluteOf, so neighbours differ by 1 even across a year's
// end. SetUp has to measure one calendar block first, since GridFor computes its client sizes from
// that measurement. The host procedure stores notice codes in a global list, which is emptied
// before the step whose notices are checked.
std::vector<int> g_codes;

LRESULT CALLBACK HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_NOTIFY) {
        g_codes.push_back(static_cast<int>(reinterpret_cast<NMHDR*>(lp)->code));
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

// The running number is year * 12 + month - 1, as the tests below take it apart again: February
// 2005 gives 24061, where 24061 / 12 = 2005 and 24061 % 12 + 1 = 2.
int AbsoluteOf(const SYSTEMTIME& st)
{
    return qpcd::AbsoluteMonth(st.wYear, st.wMonth);
}

class MonthGridTest : public testing::Test {
protected:
    void SetUp() override
    {
        InitHBDateCtrls(GetModuleHandleW(nullptr));
        wintest::RegisterHostClass(L"QpMonthGridHost", HostProc);
        host_ = wintest::CreateHost(L"QpMonthGridHost", WS_POPUP | WS_VISIBLE, 0, 0, 1600, 1200);
        SetForegroundWindow(host_);
        // A probe grid tells the size of one calendar block.
        HWND probe = Grid(10, 10);
        SendMessageW(probe, HBMGM_GETSIZEFOR, 1 * 65536 + 1, reinterpret_cast<LPARAM>(one_));
        DestroyWindow(probe);
        GetLocalTime(&today_);
        g_codes.clear();
    }
    void TearDown() override { DestroyWindow(host_); }

    HWND Grid(int width, int height)
    {
        return CreateWindowExW(0, L"HBMonthGrid", L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, host_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(3)), GetModuleHandleW(nullptr), nullptr);
    }
    // Client size for `columns` x `rows` calendars.
    HWND GridFor(int columns, int rows)
    {
        // one_ includes a gap on both sides, so the bare calendar is 8 smaller. With a block 200
        // wide, cw is 192 and five columns need 4 + 5 * 196 = 984.
        const int gap = 4, cw = one_[0] - 2 * gap, ch = one_[1] - 2 * gap;
        return Grid(gap + columns * (gap + cw), gap + rows * (gap + ch));
    }
    static int MemberMonth(HWND grid, int index)
    {
        SYSTEMTIME st{};
        EXPECT_EQ(SendMessageW(grid, HBMGM_GETMONTHDATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&st)), 1);
        return AbsoluteOf(st);
    }
    static std::pair<int, int> Arrangement(HWND grid)
    {
        int a[2] = {};
        SendMessageW(grid, HBMGM_GETARRANGEMENT, 0, reinterpret_cast<LPARAM>(a));
        return {a[0], a[1]};
    }

    HWND host_ = nullptr;
    int one_[2] = {};
    SYSTEMTIME today_{};
};

TEST_F(MonthGridTest, Arrangements)
{
    HWND single = GridFor(1, 1);
    EXPECT_EQ(SendMessageW(single, HBMGM_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(MemberMonth(single, 0), AbsoluteOf(today_));

    HWND row = GridFor(5, 1);
    ASSERT_EQ(SendMessageW(row, HBMGM_GETCOUNT, 0, 0), 5);
    // The current month sits in the middle: index 2 of 5 is this month, index 0 two months
    // earlier. Index -1 asks for the month of the current date instead of a position.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(MemberMonth(row, i), AbsoluteOf(today_) - 2 + i) << i;
    EXPECT_EQ(MemberMonth(row, -1), AbsoluteOf(today_));

    HWND twelve = GridFor(4, 3);
    ASSERT_EQ(SendMessageW(twelve, HBMGM_GETCOUNT, 0, 0), 12);
    EXPECT_EQ(Arrangement(twelve), std::make_pair(4, 3));
    // Twelve members show the calendar year from January, not a span around today.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(MemberMonth(twelve, i), today_.wYear * 12 + i) << i;

    HWND column = GridFor(1, 13);
    // Room for 13 in one column does not give 13 members: the grid settles on 6 by 2, which is 12.
    EXPECT_EQ(Arrangement(column), std::make_pair(6, 2));

    int size[2] = {};
    EXPECT_EQ(SendMessageW(row, HBMGM_GETSIZEFOR, 3 * 65536 + 5, reinterpret_cast<LPARAM>(size)), 0);
    EXPECT_EQ(SendMessageW(row, HBMGM_GETSIZEFOR, 3 * 65536 + 4, reinterpret_cast<LPARAM>(size)), 1);
    EXPECT_EQ(SendMessageW(row, HBMGM_GETBOLDDAYS, 7, 0), 0);  // outside the shown members
}

TEST_F(MonthGridTest, RightArrowFromTheLastShownDayShiftsOneMonth)
{
    HWND row = GridFor(5, 1);
    const int first = MemberMonth(row, 0);
    const int last = first + 4;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(last / 12);
    st.wMonth = static_cast<WORD>(last % 12 + 1);
    // Starting on the last day of the last member makes one step right leave the shown range.
    st.wDay = static_cast<WORD>(qpcd::DaysInMonth(st.wYear, st.wMonth));
    ASSERT_EQ(SendMessageW(row, HBMGM_SETDATE, 0, reinterpret_cast<LPARAM>(&st)), 1);
    EXPECT_EQ(MemberMonth(row, 0), first);
    g_codes.clear();
    SendMessageW(row, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(MemberMonth(row, 0), first + 1);
    EXPECT_EQ(MemberMonth(row, -1), last + 1);
    EXPECT_EQ(g_codes, std::vector<int>{HBMGN_CHANGED});
}

TEST_F(MonthGridTest, ClickTwoMonthsOnMovesTheDate)
{
    HWND row = GridFor(5, 1);
    const int current = MemberMonth(row, -1);
    HWND target = nullptr;
    for (HWND child = GetWindow(row, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (GetDlgCtrlID(child) == 4) target = child;
    ASSERT_NE(target, nullptr);
    SendMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(target, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    // The current month is at index 2, so the child with id 4 is the last of the five and lies two
    // months on.
    EXPECT_EQ(MemberMonth(row, -1), current + 2);
    EXPECT_EQ(SendMessageW(row, HBMGM_GETFOCUSMONTH, 0, 0), reinterpret_cast<LRESULT>(target));
}

}  // namespace
