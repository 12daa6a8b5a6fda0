// The client utilities: colour lightening, font heights, option prefixes, the provider error table and
// one real error box, the About menu item, module paths and the Run value rule.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "client/win32/imclient/com_error.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"
#include "client/win32/imclient/window_helpers.h"
#include "client/win32/imclient/tests/client_test_env.h"

namespace {

using namespace qpcl;

// Checks the client's small helpers one at a time, most of them by running a table of inputs and
// expected results through a loop. The tests share no fixture. Those that compare texts from the
// string resources first load the English library. The error box, menu and font tests work on real
// Windows objects, and the box is answered from a second thread because it blocks the one that
// shows it.
TEST(ClientUtilities, LightenColorRaisesEachChannel)
{
    struct Case {
        COLORREF in, out;
    };
    // Each channel gains 70 and stops at 255: 185 becomes exactly 255, and 186 would reach 256 but
    // is held at 255 without spilling into the next channel.
    const Case cases[] = {
        {RGB(0, 100, 185), RGB(70, 170, 255)},
        {RGB(186, 0, 255), RGB(255, 70, 255)},
        {0xFF000000 | RGB(10, 20, 30), RGB(80, 90, 100)},  // the top byte is dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(LightenColor(c.in), c.out) << std::hex << c.in;
}

TEST(ClientUtilities, PointsToFontHeightRoundsAboveFourNineNineNine)
{
    struct Case {
        int points, dpi, height;
    };
    // The height is points x dpi / 72, rounded and made negative: 8 x 96 / 72 = 10.67 gives -11,
    // and 10 x 96 / 72 = 13.33 gives -13. Zero points gives the same height as 10 points at 96
    // dpi.
    const Case cases[] = {
        {0, 96, -13}, {8, 96, -11}, {9, 96, -12}, {10, 96, -13}, {8, 120, -13}, {12, 72, -12},
        // 3 x 6 / 72 = 0.25: rounds down; 3 x 12 / 72 = 0.5: up.
        {3, 6, 0}, {3, 12, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PointsToFontHeightAt(c.points, c.dpi), c.height) << c.points << " pt at " << c.dpi;
    EXPECT_EQ(PointsToFontHeight(0), -13);
}

TEST(ClientUtilities, ComparePrefixNoCaseComparesTheShorterLength)
{
    // Both texts have 81 characters and differ only after the first 78, yet must compare equal.
    // The comparison therefore has an upper limit on its length besides that of the shorter text.
    const std::wstring long1 = std::wstring(78, L'a') + L"xyz";
    const std::wstring long2 = std::wstring(78, L'A') + L"abc";
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    };
    const Case cases[] = {
        {L"regserver", L"RegServer", 0},
        {L"reg", L"REGSERVER", 0},
        {L"regserver", L"unregserver", -1},
        {L"b", L"a", 1},
        {long1.c_str(), long2.c_str(), 0},
        {L"", L"anything", 0},
    };
    for (const Case& c : cases) {
        const int r = ComparePrefixNoCase(c.a, c.b);
        // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 before comparing.
        // An empty text has no characters to compare and so equals anything.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::wstring(c.a).size();
    }
}

TEST(ClientUtilities, ProviderErrorsMapToTheirMessages)
{
    ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
    struct Case {
        long code;
        UINT stringId;
        UINT icon;
    };
    // Several codes share a message: 14 and 24 use string 18, while 22 and 27 use string 202.
    const Case cases[] = {
        {4, 122, MB_ICONSTOP},        {9, 120, MB_ICONEXCLAMATION},  {14, 18, MB_ICONEXCLAMATION},
        {24, 18, MB_ICONEXCLAMATION}, {20, 19, MB_ICONEXCLAMATION},  {22, 202, MB_ICONEXCLAMATION},
        {27, 202, MB_ICONEXCLAMATION}, {29, 20, MB_ICONEXCLAMATION}, {44, 911, MB_ICONEXCLAMATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const ProviderErrorMessage m = ProviderErrorMessageFor(c.code, 0);
        EXPECT_EQ(m.text, LoadResString(c.stringId));
        // Without this, a string missing from the resources could pass as two equal empty texts.
        EXPECT_FALSE(m.text.empty());
        EXPECT_EQ(m.style, c.icon);
    }
    // Codes without a message of their own get the general text. The number in it is the second
    // argument, -2 here, and not the provider's code.
    for (long code : {1L, 2L, 3L, 5L, 6L, 7L, 8L, 10L, 11L, 19L, 45L, 46L, 300L}) {
        SCOPED_TRACE(code);
        const ProviderErrorMessage m = ProviderErrorMessageFor(code, -2);
        EXPECT_EQ(m.text, L"Varden Quillpost could not complete the action (error -2).");
        EXPECT_EQ(m.style, static_cast<UINT>(MB_ICONINFORMATION));
    }
}

TEST(ClientUtilities, AProviderErrorBoxShowsItsMessage)
{
    ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
    std::wstring shown;
    // The reader has to be running before the box opens, because ShowProviderError does not return
    // until the box is closed.
    std::thread reader([&] {
        HWND box = qpcltest::FindOwnWindow(L"#32770", L"Varden Quillpost");
        if (box == nullptr) return;
        // The box's text is its static control 0xFFFF.
        shown = qpcltest::WindowText(GetDlgItem(box, 0xFFFF));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    ShowProviderError(QPErrTCPIP);
    // After the join the reader no longer touches the text, so it can be compared.
    reader.join();
    EXPECT_EQ(shown, LoadResString(IDS_SERVER_UNREACHABLE));
}

TEST(ClientUtilities, ProviderErrorZeroWithoutAProviderRaisesThePointerError)
{
    try {
        ShowProviderError(QPErrNone);
        // Reached only when the call returns normally. An exception of another type is not caught
        // here, and the test framework reports it as a failure.
        ADD_FAILURE() << "no error raised";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Code(), E_POINTER);
    }
}

TEST(ClientUtilities, FixAboutMenuItemRewritesOnlyAnExistingItem)
{
    ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
    HMENU menu = CreatePopupMenu();
    // Eleven items, 100 to 110, make the menu long enough for the About item's expected place at
    // position 9.
    for (UINT id = 100; id < 111; ++id)
        AppendMenuW(menu, MF_STRING, id, L"item");
    FixAboutMenuItem(menu);  // no item 32813: nothing changes
    EXPECT_EQ(GetMenuItemCount(menu), 11);
    EXPECT_FALSE(MenuHasItem(menu, ID_HELP_ABOUT));

    // The item starts at position 2 with a plain caption, so both its place and its text have to
    // change.
    InsertMenuW(menu, 2, MF_BYPOSITION | MF_STRING, ID_HELP_ABOUT, L"About");
    FixAboutMenuItem(menu);
    // Eleven items plus the inserted one: the count stays at 12, so the item was moved and not
    // added a second time.
    EXPECT_EQ(GetMenuItemCount(menu), 12);
    EXPECT_EQ(GetMenuItemID(menu, 9), static_cast<UINT>(ID_HELP_ABOUT));
    wchar_t text[200] = {};
    GetMenuStringW(menu, ID_HELP_ABOUT, text, 200, MF_BYCOMMAND);
    EXPECT_STREQ(text, L"&About Varden Quillpost");
    DestroyMenu(menu);
}

TEST(ClientUtilities, ModulePathsKeepTheLastComponent)
{
    const std::wstring folder = GetFolderOfPath(ProgramPath());
    // The folder given in the path is dropped and the program's own is put in its place;
    // GetFolderOfPath returns no trailing backslash, so one is added here.
    EXPECT_EQ(MakeModulePath(L"C:\\elsewhere\\QPCB32.DLL"), folder + L"\\QPCB32.DLL");
    EXPECT_EQ(MakeModulePath(L"invite.wav"), folder + L"\\invite.wav");
    EXPECT_EQ(GetFolderOfPath(L"name.dll"), L"");
    // Only what follows the last backslash is cut off, so a path that ends in one loses just that
    // character. A name without a backslash has no folder and gives an empty text.
    EXPECT_EQ(GetFolderOfPath(L"C:\\a\\b\\"), L"C:\\a\\b");
}

TEST(ClientUtilities, TheRunValueNamesThisProgramOnlyAsAWholePath)
{
    const std::wstring me = L"C:\\Program Files\\Varden\\QPCL32.EXE";
    const std::wstring overlong = L"\"" + std::wstring(300, L'x') + L"\"";
    struct Case {
        std::wstring value;
        bool names;
    };
    // Case is ignored, and a quoted path ends at the closing quote or, without one, at the end of
    // the text, so arguments after the quote do not matter. The folder must match as well as the
    // file name. The last row begins with the right path, 34 characters, but 280 spaces bring it
    // to 314 and it is refused.
    const Case cases[] = {
        {L"\"C:\\Program Files\\Varden\\QPCL32.EXE\"", true},
        {L"\"c:\\program files\\varden\\qpcl32.exe\" -minimized", true},
        {L"C:\\Program Files\\Varden\\QPCL32.EXE", true},
        {L"\"C:\\Other\\QPCL32.EXE\"", false},
        {L"\"C:\\Program Files\\Varden\\QPCL32.EXE", true},  // no closing quote
        {L"\"", false},
        {L"", false},
        {overlong, false},
        {me + std::wstring(280, L' '), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunValueNamesProgram(c.value, me), c.names) << c.value.size();
}

}  // namespace

namespace {

TEST(ClientUtilities, TheDialogFontIsStringSixtyWhenTheSystemHasIt)
{
    ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
    // The window is never made visible; it exists only to be passed to the font functions.
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HFONT font = qpcl::CreateDialogFont(window);
    ASSERT_NE(font, nullptr) << testing::PrintToString(qpcl::SelectedFace(window, qpcl::LoadResString(60), -11));
    LOGFONTW face{};
    GetObjectW(font, sizeof face, &face);
    // String 60 of the resources holds the face name, so the test follows the resource and not a
    // name written here.
    EXPECT_EQ(std::wstring(face.lfFaceName), qpcl::LoadResString(60));
    EXPECT_EQ(face.lfHeight, qpcl::PointsToFontHeight(8));
    // The test owns the font it was given and has to delete it.
    DeleteObject(font);
    DestroyWindow(window);
}

}  // namespace
