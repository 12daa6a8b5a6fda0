// The date field "HBDatePicker" under Wine: a host window creates fields, drives them with their
// messages and with key and mouse messages, and records every WM_NOTIFY.
#include "client/win32/datectrl/date_picker_api.h"
#include "client/win32/datectrl/qpcd32.h"
#include "client/win32/datectrl/small_month_api.h"
#include "client/win32/tests/window_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A copy of what one notification carried. The text is copied into a wstring, so it can be checked
// after the sender's buffer has gone.
struct Seen {
    int code;
    int year, month, day;
    std::wstring text;
};
std::vector<Seen> g_seen;
// Runs inside HostProc while the field is still waiting in its notification. It gets the structure
// by reference, so what it writes, such as accepted or a date, is what the field reads on return.
// Empty means that the host leaves the structure as it came.
std::function<void(HBDPNOTIFY&)> g_answer;

LRESULT CALLBACK HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_NOTIFY) {
        auto* n = reinterpret_cast<HBDPNOTIFY*>(lp);
        // Recorded before g_answer runs, so g_seen shows what the field sent and not what the host
        // replied. The text pointer is read only for HBDPN_USERSTRING and may be null even then.
        g_seen.push_back({static_cast<int>(n->hdr.code), n->year, n->month, n->day,
                          n->hdr.code == HBDPN_USERSTRING && n->text ? n->text : L""});
        if (g_answer) g_answer(*n);
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

std::wstring TextOf(HWND w)
{
    wchar_t buffer[128] = {};
    GetWindowTextW(w, buffer, 128);
    return buffer;
}

// Formats with the user's own short date, so the expected texts follow whatever locale the tests
// run under.
std::wstring ShortDate(const SYSTEMTIME& st)
{
    wchar_t buffer[80] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, 80);
    return buffer;
}

// Checks nothing, which lets a test build February 30. The time and the day of the week stay zero.
SYSTEMTIME Date(int y, int m, int d)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    return st;
}

// The recorded notifications and the answer are globals shared by all tests, so SetUp resets both.
// host_ tracks one host at a time: a test that calls Create twice must first destroy the old one
// and clear host_. Destroying the host takes the field with it.
class DatePickerTest : public testing::Test {
protected:
    void SetUp() override
    {
        InitHBDateCtrls(GetModuleHandleW(nullptr));
        wintest::RegisterHostClass(L"QpDatePickerHost", HostProc);
        g_seen.clear();
        g_answer = nullptr;
    }
    void TearDown() override
    {
        if (host_) DestroyWindow(host_);
        g_answer = nullptr;
    }
    // A host at (x, y) on the screen with one field of 160 x 24 at its client origin.
    HWND Create(int x = 300, int y = 200)
    {
        host_ = wintest::CreateHost(L"QpDatePickerHost", WS_POPUP | WS_VISIBLE, x, y, 200, 40);
        HWND field = CreateWindowExW(0, L"HBDatePicker", L"", WS_CHILD | WS_VISIBLE, 0, 0, 160, 24, host_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(7)), GetModuleHandleW(nullptr), nullptr);
        // Drops whatever the field sent while it was being created, so a test sees only what it
        // causes itself.
        g_seen.clear();
        return field;
    }
    static std::vector<int> Codes()
    {
        std::vector<int> codes;
        for (const auto& s : g_seen) codes.push_back(s.code);
        return codes;
    }
    static void ClickButton(HWND field)
    {
        // Ten pixels from the right edge of the 160 wide field and halfway down its 24, which is
        // on the button. SendMessageW returns after the field has handled each message, so no
        // pumping is needed between press and release.
        const LPARAM at = MAKELPARAM(150, 12);
        SendMessageW(field, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(field, WM_LBUTTONUP, 0, at);
    }

    HWND host_ = nullptr;
};

TEST_F(DatePickerTest, NewFieldShowsTodayAndTheUncheckedText)
{
    HWND f = Create();
    EXPECT_EQ(SendMessageW(f, HBDPM_GETSTYLE, 0, 0), 0x811);
    SYSTEMTIME today{};
    GetLocalTime(&today);
    EXPECT_EQ(TextOf(f), ShortDate(today));
    // Starts at a value the field would not return, so the 0 checked below must have been written
    // by it.
    DWORD state = 99;
    SYSTEMTIME got{};
    EXPECT_EQ(SendMessageW(f, HBDPM_GETDATE, reinterpret_cast<WPARAM>(&state), reinterpret_cast<LPARAM>(&got)), 1);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(got.wDay, today.wDay);
    EXPECT_EQ(got.wHour, 0);
    EXPECT_EQ(SendMessageW(f, HBDPM_SETUNCHECKED, 0, 1), 0);  // no check box yet

    SendMessageW(f, HBDPM_SETSTYLE, 0, 0x811 | HBDPS_CHECKBOX);
    EXPECT_EQ(SendMessageW(f, HBDPM_SETUNCHECKED, 0, 1), 1);
    EXPECT_EQ(TextOf(f), ShortDate(today));  // no unchecked text: the date (painted grey)
    SendMessageW(f, HBDPM_SETUNCHECKEDTEXT, 0, reinterpret_cast<LPARAM>(L"any date"));
    wchar_t buffer[64] = {};
    // The field counts the terminator, so the 8 characters of "any date" give 9.
    EXPECT_EQ(SendMessageW(f, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(buffer)), 9);
    EXPECT_STREQ(buffer, L"any date");
    EXPECT_EQ(SendMessageW(f, HBDPM_ISUNCHECKED, 0, 0), 1);

    // Setting a date sets the box; February 30 is ignored; neither notifies.
    const SYSTEMTIME bad = Date(2005, 2, 30), good = Date(2005, 3, 4);
    SendMessageW(f, HBDPM_SETDATE, 0, reinterpret_cast<LPARAM>(&bad));
    EXPECT_EQ(SendMessageW(f, HBDPM_ISUNCHECKED, 0, 0), 1);
    SendMessageW(f, HBDPM_SETDATE, 0, reinterpret_cast<LPARAM>(&good));
    EXPECT_EQ(SendMessageW(f, HBDPM_ISUNCHECKED, 0, 0), 0);
    EXPECT_EQ(TextOf(f), ShortDate(good));
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(DatePickerTest, PictureFormat)
{
    HWND f = Create();
    EXPECT_EQ(SendMessageW(f, HBDPM_GETFORMAT, 3, 0), 0);
    SendMessageW(f, HBDPM_SETFORMAT, 0, reinterpret_cast<LPARAM>(L"M/d/yy"));
    wchar_t buffer[8] = {L'x', L'x', L'x', L'x', 0};
    // With room for 3 characters the field copies exactly 3 and adds no terminator, so the x at
    // index 3 survives. With room for 8 the whole "M/d/yy" fits and the result is 6 + 1 = 7,
    // terminator included.
    EXPECT_EQ(SendMessageW(f, HBDPM_GETFORMAT, 3, reinterpret_cast<LPARAM>(buffer)), 3);
    EXPECT_EQ(std::wstring(buffer, 4), L"M/dx");
    EXPECT_EQ(SendMessageW(f, HBDPM_GETFORMAT, 8, reinterpret_cast<LPARAM>(buffer)), 7);
    SendMessageW(f, HBDPM_SETSTYLE, 0, HBDPS_PUSHBUTTON | HBDPS_PICTURE);
    const SYSTEMTIME d = Date(2005, 8, 9);
    SendMessageW(f, HBDPM_SETDATE, 0, reinterpret_cast<LPARAM>(&d));
    EXPECT_EQ(TextOf(f), L"8/9/05");
}

TEST_F(DatePickerTest, BlankFieldAsksOnRelease)
{
    HWND f = Create();
    SendMessageW(f, HBDPM_SETSTYLE, 0, 0x811 | HBDPS_ALLOWBLANK | HBDPS_BUTTONBLANK);
    SendMessageW(f, HBDPM_SETBLANK, 0, 1);
    EXPECT_EQ(TextOf(f), L"(none)");
    // Accepts the request and takes the blank state away, so the field holds a date afterwards.
    // The host has dealt with the click itself, and the calendar stays hidden.
    g_answer = [](HBDPNOTIFY& n) {
        if (n.hdr.code == HBDPN_BLANKREQUEST) {
            n.accepted = 1;
            n.blank = 0;
        }
    };
    g_seen.clear();
    ClickButton(f);
    std::vector<int> codes = Codes();
    // The click may also bring a focus notification, which is not what this test is about.
    std::erase(codes, HBDPN_SETFOCUS);
    EXPECT_EQ(codes, std::vector<int>{HBDPN_BLANKREQUEST});
    EXPECT_EQ(SendMessageW(f, HBDPM_ISBLANK, 0, 0), 0);
    HWND calendar = reinterpret_cast<HWND>(SendMessageW(f, HBDPM_GETMONTHWND, 0, 0));
    EXPECT_FALSE(IsWindowVisible(calendar));
    EXPECT_EQ(SendMessageW(f, HBDPM_GETMONTHSTYLE, 0, 0), 0x175424);
}

TEST_F(DatePickerTest, TypedText)
{
    HWND f = Create();
    SendMessageW(f, HBDPM_SETSTYLE, 0, 0x811 | HBDPS_EDITABLE);
    HWND edit = GetDlgItem(f, 101);
    ASSERT_NE(edit, nullptr);
    const SYSTEMTIME start = Date(2005, 8, 9);
    SendMessageW(f, HBDPM_SETDATE, 0, reinterpret_cast<LPARAM>(&start));
    EXPECT_EQ(TextOf(edit), ShortDate(start));

    g_answer = [](HBDPNOTIFY& n) { n.accepted = 0; };  // refused
    SetWindowTextW(edit, L"someday");
    // Setting the text from code does not mark an edit control as changed the way typing does. The
    // field asks the host only about changed text, so the flag is set by hand.
    SendMessageW(edit, EM_SETMODIFY, TRUE, 0);
    g_seen.clear();
    SYSTEMTIME got{};
    // Reading the date is what makes the field settle the typed text: it sends HBDPN_USERSTRING
    // and waits for the answer. A refusal puts the old date back, and no HBDPN_CHANGED follows.
    SendMessageW(f, HBDPM_GETDATE, 0, reinterpret_cast<LPARAM>(&got));
    ASSERT_EQ(Codes(), std::vector<int>{HBDPN_USERSTRING});
    EXPECT_EQ(g_seen[0].text, L"someday");
    EXPECT_EQ(TextOf(edit), ShortDate(start));  // restored
    EXPECT_EQ(got.wDay, 9);

    g_answer = [](HBDPNOTIFY& n) {
        // The HBDPN_CHANGED that follows an accepted text also passes through here and must be
        // left as it is.
        if (n.hdr.code != HBDPN_USERSTRING) return;
        n.accepted = 1;
        n.year = 2006;
        n.month = 1;
        n.day = 2;
    };
    SetWindowTextW(edit, L"2 Jan 2006");
    SendMessageW(edit, EM_SETMODIFY, TRUE, 0);
    g_seen.clear();
    SendMessageW(f, HBDPM_GETDATE, 0, reinterpret_cast<LPARAM>(&got));
    EXPECT_EQ(Codes(), (std::vector<int>{HBDPN_USERSTRING, HBDPN_CHANGED}));
    EXPECT_EQ(got.wYear, 2006);
    EXPECT_EQ(TextOf(edit), ShortDate(Date(2006, 1, 2)));
}

TEST_F(DatePickerTest, CalendarPlacementAtTheScreenEdges)
{
    const int screenHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    struct Case { int x, y; bool atLeftEdge, above; };
    // At x = 0 a calendar lined up with the button would stick out on the left, so it is moved to
    // 0. At 50 pixels above the bottom only 26 remain under the 24 high field, so it opens
    // upwards.
    const Case cases[] = {{0, 100, true, false}, {300, screenHeight - 50, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        HWND f = Create(c.x, c.y);
        SendMessageW(f, WM_KEYDOWN, VK_DOWN, 0);
        HWND calendar = reinterpret_cast<HWND>(SendMessageW(f, HBDPM_GETMONTHWND, 0, 0));
        EXPECT_TRUE(wintest::PumpUntil([&] { return IsWindowVisible(calendar) != FALSE; }));
        RECT cal{}, field{};
        GetWindowRect(calendar, &cal);
        GetWindowRect(f, &field);
        if (c.atLeftEdge) EXPECT_EQ(cal.left, 0);
        else EXPECT_EQ(cal.right, field.right - (17 + 2 * GetSystemMetrics(SM_CXEDGE)) - GetSystemMetrics(SM_CXEDGE));
        // Here and in the other branch the calendar may overlap the field by one border width.
        if (c.above) EXPECT_LE(cal.bottom, field.top + GetSystemMetrics(SM_CYEDGE));
        else EXPECT_GE(cal.top, field.bottom - GetSystemMetrics(SM_CYEDGE));
        DestroyWindow(host_);
        host_ = nullptr;
    }
}

TEST_F(DatePickerTest, ChoosingInTheCalendarSetsTheDate)
{
    HWND f = Create();
    SendMessageW(f, HBDPM_SETSTYLE, 0, 0x811 | HBDPS_CHECKBOX);
    SendMessageW(f, HBDPM_SETUNCHECKED, 0, 1);
    const SYSTEMTIME start = Date(2005, 8, 9);
    SendMessageW(f, HBDPM_SETDATE, 0, reinterpret_cast<LPARAM>(&start));
    // Setting the date has just set the box again, so it is cleared once more; otherwise the check
    // after the click would pass without the click doing anything.
    SendMessageW(f, HBDPM_SETUNCHECKED, 0, 1);
    ClickButton(f);
    EXPECT_EQ(SendMessageW(f, HBDPM_ISUNCHECKED, 0, 0), 0);  // opening sets the box
    HWND calendar = reinterpret_cast<HWND>(SendMessageW(f, HBDPM_GETMONTHWND, 0, 0));
    wintest::PumpFor(50);
    ASSERT_TRUE(IsWindowVisible(calendar));
    g_seen.clear();
    // Right moves from August 9 to the 10th and Space chooses it. The test looks at the last
    // notification only, so others before it do no harm.
    SendMessageW(calendar, WM_KEYDOWN, VK_RIGHT, 0);
    SendMessageW(calendar, WM_KEYDOWN, VK_SPACE, 0);
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen.back().code, HBDPN_CHANGED);
    EXPECT_EQ(g_seen.back().day, 10);
    EXPECT_EQ(TextOf(f), ShortDate(Date(2005, 8, 10)));
    EXPECT_TRUE(wintest::PumpUntil([&] { return !IsWindowVisible(calendar); }));
}

}  // namespace
