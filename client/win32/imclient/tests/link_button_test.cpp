// Link buttons in a host window: the three caption layouts (with a screenshot), the hit area, press,
// leave and return, right clicks, and the three actions. Mouse messages are sent to the button as the
// system would send them.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/win32/imclient/link_button.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/registration_util.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using qpcl::CLinkButton;

// The WM_COMMAND parameters the host received, in order. It is global because the window procedure
// has no access to the test object; SetUp empties it, and so do tests that count again within one
// run.
std::vector<std::pair<WPARAM, LPARAM>> g_commands;

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) g_commands.emplace_back(wParam, lParam);
    if (message == qpcl::WM_QP_GET_BACKGROUND) return 0;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class LinkButtonTest : public testing::Test {
  protected:
    // A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
        wintest::RegisterHostClass(L"QPCLLinkHost", &HostProc);
        host_ = wintest::CreateHost(L"QPCLLinkHost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 420, 260);
        ASSERT_NE(host_, nullptr);
        g_commands.clear();
    }
    void TearDown() override
    {
        // The button objects go while the host still exists; destroying the host then takes any
        // child window that remains.
        buttons_.clear();
        DestroyWindow(host_);
    }
    // A button with a picture of the default strip at (x, y, width, height) of the host.
    CLinkButton& Add(const wchar_t* caption, int id, RECT place, int picture = 0)
    {
        // The fixture owns the buttons through pointers, so the returned references stay valid
        // when the vector grows. Caption, picture and command id are set before the window exists,
        // and the id also becomes the child window's control id.
        auto button = std::make_unique<CLinkButton>();
        button->SetText(caption);
        button->SetImageIndex(picture);
        button->commandId = id;
        button->Create(host_, place, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, static_cast<UINT_PTR>(id));
        buttons_.push_back(std::move(button));
        return *buttons_.back();
    }
    // Coordinates are relative to the button. Moves carry no MK_LBUTTON even during a press, so
    // the button has to remember the press itself. SendMessageW returns after the handling, so the
    // state can be checked at once.
    static void Mouse(CLinkButton& b, UINT message, int x, int y)
    {
        SendMessageW(b, message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y));
    }

    HWND host_ = nullptr;
    std::vector<std::unique_ptr<CLinkButton>> buttons_;
};

TEST_F(LinkButtonTest, CaptionsTakeTheOneLineEllipsisOrWrappedLayout)
{
    // `cut` and `wraps` share caption and width (140 pixels) and differ in height, 16 against 70,
    // so the height alone chooses between ellipsis and wrapping. `feed` has room to spare in its
    // width and still wraps, because of the line feed.
    CLinkButton& fits = Add(L"Send a file", 1, RECT{10, 10, 310, 40}, 1);
    CLinkButton& cut = Add(L"Invite another person to this conversation", 2, RECT{10, 50, 150, 66}, 4);
    CLinkButton& wraps = Add(L"Invite another person to this conversation", 3, RECT{10, 80, 150, 150}, 2);
    CLinkButton& feed = Add(L"First line\nSecond line", 4, RECT{10, 160, 310, 210}, 3);
    wintest::PumpFor(200);

    struct Case {
        const char* name;
        CLinkButton* button;
        UINT flags;
    };
    const Case cases[] = {
        {"fits", &fits, DT_SINGLELINE},
        {"too wide, one line high", &cut, DT_SINGLELINE | DT_END_ELLIPSIS},
        {"too wide, room for two lines", &wraps, DT_WORDBREAK | DT_WORD_ELLIPSIS},
        {"line feed", &feed, DT_WORDBREAK | DT_WORD_ELLIPSIS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HDC dc = GetDC(*c.button);
        // Measured with the system font here: the layout's choice does not depend on the face.
        const CLinkButton::Layout layout = c.button->ComputeLayout(dc, c.button->ClientRect());
        ReleaseDC(*c.button, dc);
        EXPECT_EQ(layout.flags, c.flags);
        // The text starts at 26 in all four layouts, whatever the picture, and ends at least one
        // pixel short of the right edge.
        EXPECT_EQ(layout.text.left, 16 + 10);
        EXPECT_LE(layout.text.right, c.button->ClientRect().right - 1);
    }
    // The one-line caption is centred in its 30 pixels.
    const RECT hit = fits.HitRect();
    EXPECT_EQ(hit.left, 0);
    // The button is 40 - 10 = 30 high. A band 16 high would start at (30 - 16) / 2 = 7; an odd
    // height rounds down.
    EXPECT_EQ(hit.top, (30 - (hit.bottom - hit.top)) / 2);
    // The button is 300 wide, so this shows that the hit area ends near the caption and not at the
    // window's edge.
    EXPECT_LT(hit.right, 150);

    SetForegroundWindow(host_);
    // RDW_UPDATENOW paints host and buttons before the call returns, so the screenshot does not
    // depend on pending paint messages.
    RedrawWindow(host_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    wintest::PumpFor(300);
    EXPECT_FALSE(wintest::SaveScreenshot(host_).empty());
}

TEST_F(LinkButtonTest, OnlyThePictureAndCaptionTakeClicks)
{
    CLinkButton& b = Add(L"Go", 10, RECT{10, 10, 310, 60});
    wintest::PumpFor(100);
    const RECT hit = b.HitRect();
    struct Case {
        const char* name;
        int x, y;
        bool acts;
    };
    // The points lie inside the 300 by 50 window, and the refused ones miss in one direction each:
    // (250, 25) is at mid-height but too far right, while x = 5 is over the picture but above or
    // below the band.
    const Case cases[] = {
        {"right of the caption", 250, 25, false},
        {"above the text band", 5, hit.top - 2, false},
        {"below the text band", 5, hit.bottom + 1, false},
        {"on the picture", 5, (hit.top + hit.bottom) / 2, true},
        {"on the caption", hit.right - 2, (hit.top + hit.bottom) / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_commands.clear();
        Mouse(b, WM_MOUSEMOVE, c.x, c.y);
        Mouse(b, WM_LBUTTONDOWN, c.x, c.y);
        Mouse(b, WM_LBUTTONUP, c.x, c.y);
        // Pumping lets a command that was posted rather than sent reach the host before the count.
        wintest::PumpFor(50);
        EXPECT_EQ(g_commands.size(), c.acts ? 1u : 0u);
    }
    // Right clicks and the context-menu key do nothing.
    g_commands.clear();
    // A left click at this height on the picture acts, so the silence is due to the button used.
    // The -1, -1 further down is how Windows marks a context menu asked for by keyboard.
    Mouse(b, WM_RBUTTONDOWN, 5, 25);
    Mouse(b, WM_RBUTTONUP, 5, 25);
    SendMessageW(b, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(HWND(b)), MAKELPARAM(-1, -1));
    wintest::PumpFor(50);
    EXPECT_TRUE(g_commands.empty());
}

TEST_F(LinkButtonTest, APressFollowsThePointerAndOnlyAReleaseOverTheLinkActs)
{
    // 32855 is above 32767, so the id must travel as an unsigned word; read as a signed short it
    // would be -32681.
    CLinkButton& b = Add(L"Send a file", 32855, RECT{10, 10, 310, 40});
    wintest::PumpFor(100);
    const RECT hit = b.HitRect();
    const int y = (hit.top + hit.bottom) / 2;

    Mouse(b, WM_MOUSEMOVE, 5, y);
    EXPECT_TRUE(b.IsHovered());
    // LoadCursorW returns the same shared handle for a cursor already loaded, so comparing handles
    // is enough.
    EXPECT_EQ(GetCursor(), LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_HAND_POINTER)));
    Mouse(b, WM_LBUTTONDOWN, 5, y);
    EXPECT_TRUE(b.IsPressed());
    // 280 is still inside the 300 pixel window but right of the hit area, so leaving means leaving
    // the link and not the window.
    Mouse(b, WM_MOUSEMOVE, 280, y);  // leaves: no longer pressed
    EXPECT_FALSE(b.IsPressed());
    Mouse(b, WM_LBUTTONUP, 280, y);
    wintest::PumpFor(50);
    EXPECT_TRUE(g_commands.empty());

    Mouse(b, WM_MOUSEMOVE, 5, y);
    Mouse(b, WM_LBUTTONDOWN, 5, y);
    Mouse(b, WM_MOUSEMOVE, 280, y);
    // Leaving suspends the press without ending it; the release ends it, wherever it happens.
    Mouse(b, WM_MOUSEMOVE, 6, y);  // comes back before the release: pressed again
    EXPECT_TRUE(b.IsPressed());
    Mouse(b, WM_LBUTTONUP, 6, y);
    wintest::PumpFor(50);
    // Has to be fatal, since the next lines index the first entry. The high word 0 is the code of
    // an ordinary button click, and lParam names the sender.
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0].first, MAKEWPARAM(32855, 0));
    EXPECT_EQ(g_commands[0].second, reinterpret_cast<LPARAM>(HWND(b)));
}

TEST_F(LinkButtonTest, KindOneOpensAProgramWithTheShell)
{
    // The event exists before the click and is reset by hand, so once the started program signals
    // it, it stays set until a poll sees it.
    HANDLE ran = CreateEventW(nullptr, TRUE, FALSE, L"QPCLLinkTargetRan");
    CLinkButton& b = Add(L"Open", 11, RECT{10, 10, 310, 40});
    b.SetActionKind(CLinkButton::kOpen);
    b.SetOpenTarget((qpwintest::ExeFolder() + L"qpcl_link_target.exe").c_str());
    wintest::PumpFor(100);
    Mouse(b, WM_LBUTTONDOWN, 5, 20);
    Mouse(b, WM_LBUTTONUP, 5, 20);
    // A wait of zero only polls, which keeps this thread's messages moving while the shell starts
    // the program.
    EXPECT_TRUE(wintest::PumpUntil([&] { return WaitForSingleObject(ran, 0) == WAIT_OBJECT_0; }, 30000));
    EXPECT_TRUE(g_commands.empty());
    CloseHandle(ran);
}

TEST_F(LinkButtonTest, KindTwoCallsALibraryFunctionNamedByAFullPath)
{
    const std::wstring library = qpwintest::ExeFolder() + L"qpcl_link_action.dll";
    struct Case {
        const char* name;
        std::wstring path;
        const wchar_t* function;
        bool calls;
    };
    // The relative path names the same DLL that the last case calls by its full path, so the
    // refusal comes from the form of the path and not from a missing file.
    const Case cases[] = {
        {"relative path", L"qpcl_link_action.dll", L"LinkAction", false},
        {"missing function", library, L"NoSuchAction", false},
        {"missing library", qpwintest::ExeFolder() + L"no_such_library.dll", L"LinkAction", false},
        {"full path", library, L"LinkAction", true},
    };
    int id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Null deletes the variable, so a mark left by an earlier call cannot count for this case.
        SetEnvironmentVariableW(L"QPCL_LINK_ACTION", nullptr);
        CLinkButton& b = Add(L"Call", ++id, RECT{10, 10, 310, 40});
        b.SetActionKind(CLinkButton::kCallLibrary);
        b.SetLibraryAction(c.path.c_str(), c.function);
        wintest::PumpFor(50);
        Mouse(b, WM_LBUTTONDOWN, 5, 20);
        Mouse(b, WM_LBUTTONUP, 5, 20);
        wchar_t mark[8] = {};
        // Read without pumping first: the call has to finish while the release is being handled.
        // If the variable is missing, `mark` stays empty.
        GetEnvironmentVariableW(L"QPCL_LINK_ACTION", mark, 8);
        EXPECT_EQ(std::wstring(mark) == L"ran", c.calls);
        EXPECT_EQ(GetModuleHandleW(library.c_str()), nullptr);  // freed after the call
        // The next case puts its button in the same place. The object itself stays in `buttons_`
        // until TearDown.
        DestroyWindow(b);
    }
    EXPECT_TRUE(g_commands.empty());
}

TEST_F(LinkButtonTest, PicturesComeFromTheStripOrAFile)
{
    // Never given a window: pictures load without one.
    CLinkButton b;
    b.SetImageIndex(2);
    EXPECT_NE(b.Picture(), nullptr);
    HBITMAP before = b.Picture();
    b.SetImageFile(nullptr);  // keeps the picture, drops the strip id
    EXPECT_EQ(b.Picture(), before);
    EXPECT_EQ(b.ImageStripId(), -1);
    b.SetImageFile(L"C:\\no\\such.bmp");
    // A file that fails to load clears the picture, unlike the null name above, which keeps it.
    EXPECT_EQ(b.Picture(), nullptr);
}

}  // namespace
