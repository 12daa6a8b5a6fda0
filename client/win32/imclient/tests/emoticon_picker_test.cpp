// The emoticon picker, menu and text-to-picture conversion under Wine: the grid's geometry, arrow keys
// wrapping in rows and columns, choosing by key, click or menu command into the compose view, the
// owner's notice, the tooltips, the owner-drawn menu, codes in a display view turned into pictures,
// and a screenshot of the open picker.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "client/win32/imclient/emoticon_picker.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/rich_edit_env.h"
#include "client/win32/tests/screenshot_util.h"

namespace {

using namespace qpcl;

// Drives a picker on the test's own thread with sent messages, so an effect is there when the call
// returns. The fixture joins the picker to an owner window and two rich edit views. A choice
// becomes an OLE object in the compose view, TextToPictures makes such objects in the display
// view, and Users reads both back as cell numbers. The count below is shared between the owner's
// window procedure and the tests, so SetUp zeroes it before any window exists.
int g_closedNotices = 0;

LRESULT CALLBACK OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kPickerClosed) ++g_closedNotices;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class EmoticonPickerTest : public testing::Test {
  protected:
    // OLE is initialised per thread, and the rich edit interfaces taken in SetUp rely on it. The
    // screenshot fixture is a suite of its own, so this pair runs again for it.
    static void SetUpTestSuite() { OleInitialize(nullptr); }
    static void TearDownTestSuite() { OleUninitialize(); }
    void SetUp() override
    {
        // The tests compare an English window title. A failed assertion here skips the test body,
        // but TearDown still runs.
        ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
        g_closedNotices = 0;
        wintest::RegisterHostClass(L"QPPickerOwner", &OwnerProc);
        owner_ = wintest::CreateHost(L"QPPickerOwner", WS_OVERLAPPEDWINDOW, 30, 30, 300, 200);
        // Shown is virtual and is asked here rather than in a constructor, where a derived
        // fixture's override would not yet apply.
        compose_ = std::make_unique<qpcltest::RichEditHost>(composeView_, Shown(), 40, 260, 420, 120);
        display_ = std::make_unique<qpcltest::RichEditHost>(displayView_);
        ASSERT_TRUE(composeView_.GetOleInterface());
        ASSERT_TRUE(displayView_.GetOleInterface());
        ASSERT_NE(picker_.CreatePicker(owner_), nullptr);
        picker_.SetComposeView(&composeView_);
        picker_.SetDisplayView(&displayView_);
    }
    void TearDown() override
    {
        if (picker_.IsWindow()) DestroyWindow(picker_.Handle());
        // The interfaces are given up while the rich edit hosts still exist; the hosts go next and
        // the owner window last.
        composeView_.ReleaseOleInterface();
        displayView_.ReleaseOleInterface();
        compose_.reset();
        display_.reset();
        DestroyWindow(owner_);
    }
    virtual bool Shown() const { return false; }
    static CHARRANGE Selection(const CRichEditCtl& view)
    {
        CHARRANGE range{};
        view.Send(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
        return range;
    }
    // The list follows the objects' places in the text, not the order they were inserted:
    // TextToPictures works from the end, yet its test reads {0, 3, 8} from left to right.
    std::vector<long> Users(CRichEditCtl& view)
    {
        std::vector<long> users;
        for (long i = 0; i < view.OleInterface()->GetObjectCount(); ++i)
            users.push_back(view.GetOleObjectUser(i));
        return users;
    }

    HWND owner_ = nullptr;
    CRichEditCtl composeView_;
    CRichEditCtl displayView_;
    std::unique_ptr<qpcltest::RichEditHost> compose_;
    std::unique_ptr<qpcltest::RichEditHost> display_;
    // Declared last so that it is destroyed first, while the views it was given pointers to are
    // still alive.
    CEmoticonPicker picker_;
};

TEST_F(EmoticonPickerTest, TheGridIsFourColumnsOfThirtyTwoByThreeRowsOfThirtyThree)
{
    // The outer size has one pixel more than the cells: 4 * 32 + 1 = 129 and 3 * 33 + 1 = 100.
    EXPECT_EQ(CEmoticonPicker::GetWidth(), 129);
    EXPECT_EQ(CEmoticonPicker::GetHeight(), 100);
    RECT window{};
    GetWindowRect(picker_.Handle(), &window);
    EXPECT_EQ(window.right - window.left, 129);
    EXPECT_EQ(window.bottom - window.top, 100);
    wchar_t title[32] = {};
    GetWindowTextW(picker_.Handle(), title, 32);
    EXPECT_STREQ(title, L"Emoticons");
    struct Case {
        int x, y, cell;
    };
    // The cell is y / 33 * 4 + x / 32: (127, 98) gives row 2, column 3, so 11. At x = 128 only the
    // extra pixel is left, which belongs to no cell.
    const Case cases[] = {{0, 0, 0}, {31, 32, 0}, {32, 0, 1}, {127, 98, 11}, {0, 33, 4}, {100, 70, 11}, {128, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(PickerCellAt(c.x, c.y), c.cell);
    }
    // Cell 6 is row 1, column 2, so its corner is at 2 * 32 and 1 * 33.
    EXPECT_EQ(PickerCellRect(6).left, 64);
    EXPECT_EQ(PickerCellRect(6).top, 33);
}

TEST_F(EmoticonPickerTest, ArrowKeysWrapInRowsAndColumns)
{
    struct Case {
        int from;
        UINT key;
        int to;
    };
    // Left and Right stay in their row (3 goes to 0, not 4), Up and Down in their column (1 goes
    // up to 9). From -1, no cell, the arrows tried here lead to cell 0.
    const Case cases[] = {{3, VK_RIGHT, 0}, {1, VK_UP, 9},    {0, VK_LEFT, 3},  {8, VK_LEFT, 11}, {5, VK_RIGHT, 6},
                          {8, VK_DOWN, 0},  {11, VK_DOWN, 3}, {5, VK_DOWN, 9},  {9, VK_UP, 5},    {-1, VK_DOWN, 0},
                          {-1, VK_LEFT, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " key " << c.key);
        EXPECT_EQ(MovePickerHover(c.from, c.key), c.to);
    }
    // The window's own keys: the first press picks cell 0, then Right from the row's end wraps.
    for (UINT key : {VK_DOWN, VK_RIGHT, VK_RIGHT, VK_RIGHT})
        picker_.Send(WM_KEYDOWN, key, 0);
    EXPECT_EQ(picker_.HoverIndex(), 3);
    picker_.Send(WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(picker_.HoverIndex(), 0);
    // Right moves from 0 to 1, and Up from the top row then lands two rows lower: 1 + 2 * 4 = 9.
    picker_.Send(WM_KEYDOWN, VK_RIGHT, 0);
    picker_.Send(WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(picker_.HoverIndex(), 9);
    picker_.Send(WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(picker_.HoverIndex(), -1);
}

TEST_F(EmoticonPickerTest, ChoosingInsertsIntoTheComposeViewAndTellsTheOwner)
{
    SetWindowTextW(composeView_.Handle(), L"ab");
    // The pictures go in at the caret, so with it at the end they follow "ab" in the order they
    // are chosen.
    composeView_.SetCaretToEnd();
    for (UINT key : {VK_DOWN, VK_LEFT})  // cell 0, then the row's last: 3
        picker_.Send(WM_KEYDOWN, key, 0);
    picker_.Send(WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_GE(g_closedNotices, 1);
    EXPECT_FALSE(IsWindowVisible(picker_.Handle()));
    // A click on cell 6 (x 64-95, y 33-65).
    picker_.Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(70, 40));
    // A menu command carries its cell as the distance from ID_EMOTICON_FIRST. Like the click
    // before it, it works although Enter has hidden the picker.
    picker_.OnEmoticonCommand(ID_EMOTICON_FIRST + 11);
    EXPECT_EQ(Users(composeView_), (std::vector<long>{3, 6, 11}));
    // A picture counts as one character: 2 letters and 3 pictures.
    EXPECT_EQ(composeView_.GetTextLength(), 5);
    // Keys other than the arrows and Enter are left to the window's default handling.
    picker_.Send(WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(Users(composeView_).size(), 3u);
}

TEST_F(EmoticonPickerTest, EveryCellHasATooltipWithItsName)
{
    HWND tip = nullptr;
    // The lambda captures nothing, as a Windows callback must be a plain function, so the result
    // travels through the LPARAM. Returning FALSE ends the search at the first tooltip window that
    // has an owner.
    EnumThreadWindows(GetCurrentThreadId(), [](HWND w, LPARAM found) {
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        if (lstrcmpiW(cls, TOOLTIPS_CLASSW) == 0 && GetWindow(w, GW_OWNER) != nullptr) {
            *reinterpret_cast<HWND*>(found) = w;
            return FALSE;
        }
        return TRUE;
    }, reinterpret_cast<LPARAM>(&tip));
    ASSERT_NE(tip, nullptr);
    // One tool for each of the 4 * 3 cells.
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 12);
}

TEST_F(EmoticonPickerTest, TheMenuHasTwelveOwnerDrawnItemsAtPositionTen)
{
    HMENU menu = CreatePopupMenu();
    // Twelve plain items, so that position 10 lies inside the menu and the submenu's place can be
    // told from appending at the end.
    for (UINT id = 100; id < 112; ++id)
        AppendMenuW(menu, MF_STRING, id, L"item");
    HMENU popup = CreateEmoticonMenu(menu);
    ASSERT_NE(popup, nullptr);
    // GetMenuItemID gives -1 for an item that opens a submenu, so the item's own ID has to be read
    // through MENUITEMINFO below.
    EXPECT_EQ(GetMenuItemID(menu, 10), static_cast<UINT>(-1));  // a submenu
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_ID | MIIM_SUBMENU;
    ASSERT_TRUE(GetMenuItemInfoW(menu, 10, TRUE, &item));
    EXPECT_EQ(item.wID, static_cast<UINT>(ID_EMOTICON_MENU));
    EXPECT_EQ(item.hSubMenu, popup);
    ASSERT_EQ(GetMenuItemCount(popup), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(GetMenuItemID(popup, i), static_cast<UINT>(ID_EMOTICON_FIRST + i));
        EXPECT_TRUE(GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION) & MF_OWNERDRAW);
    }
    // The picture's 20 pixels and a margin of 4 above and below, the offset at which the drawing
    // test finds it.
    EXPECT_EQ(GetEmoticonItemHeight(), 20 + 8);
    EXPECT_GT(picker_.GetMenuWidth(), 20);
    // Destroys the submenu too, so popup needs no call of its own.
    DestroyMenu(menu);
}

TEST_F(EmoticonPickerTest, CodesInTheDisplayViewBecomePictures)
{
    // A picker that was given no display view refuses.
    EXPECT_FALSE(CEmoticonPicker().TextToPictures(0, 0));
    SetWindowTextW(displayView_.Handle(), L"old text. a :-) b http://x :O:) O:)");
    // Starting at 10 skips "old text. ", and a count of 0 scans to the end of the text.
    ASSERT_TRUE(picker_.TextToPictures(10, 0));
    // From the end: the angel, the surprised face (the ":)" after it stays text), and the smile; the
    // address keeps its "://".
    EXPECT_EQ(Users(displayView_), (std::vector<long>{0, 3, 8}));
    const std::wstring text = displayView_.GetText();
    EXPECT_NE(text.find(L"http://x "), std::wstring::npos);
    EXPECT_NE(text.find(L":) "), std::wstring::npos);
    // Each code shrinks to one character: the angel loses 2, the surprised face 1 and the smile 2,
    // which leaves 30.
    EXPECT_EQ(displayView_.GetTextLength(), 35 - 2 - 1 - 2);
    // A start beyond the end (the view was cut meanwhile) scans the last `count` characters only.
    SetWindowTextW(displayView_.Handle(), L";) kept :( new");
    // The last 8 of the 14 characters are "t :( new", so the wink at the start is out of reach and
    // stays text.
    ASSERT_TRUE(picker_.TextToPictures(500, 8));
    EXPECT_EQ(Users(displayView_), (std::vector<long>{1}));
    EXPECT_EQ(displayView_.GetTextRange(0, 2), L";)");
}

TEST_F(EmoticonPickerTest, ASmileBetweenTwoWordsBecomesAPictureAndTheSpaceStays)
{
    SetWindowTextW(displayView_.Handle(), L"hello :-) world");
    ASSERT_TRUE(picker_.TextToPictures(0, 0));
    EXPECT_EQ(Users(displayView_), (std::vector<long>{0}));
    // Three characters became one: 15 - 2 = 13, with the picture at position 6 between the two
    // blanks.
    EXPECT_EQ(displayView_.GetTextLength(), 13);
    EXPECT_EQ(displayView_.GetTextRange(0, 6), L"hello ");
    EXPECT_EQ(displayView_.GetTextRange(7, 13), L" world");
    REOBJECT object{};
    object.cbStruct = sizeof object;
    // No interfaces are asked for, so nothing in the structure has to be released.
    ASSERT_EQ(displayView_.OleInterface()->GetObject(0, &object, REO_GETOBJ_NO_INTERFACES), S_OK);
    EXPECT_EQ(object.cp, 6);
    // The conversion leaves the caret at the end of the text.
    EXPECT_EQ(Selection(displayView_).cpMin, 13);
}

TEST_F(EmoticonPickerTest, AMenuItemDrawsItsPictureAndName)
{
    struct Case {
        UINT state;
        int sys;  // the background's system colour
    };
    for (const Case& c : {Case{0, COLOR_MENU}, Case{ODS_SELECTED, COLOR_HIGHLIGHT}}) {
        SCOPED_TRACE(c.state);
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // Made from the screen's DC: a new memory DC holds a one-pixel monochrome bitmap, and a
        // bitmap compatible with that would have no colours.
        HBITMAP canvas = CreateCompatibleBitmap(screen, 200, 28);
        ReleaseDC(nullptr, screen);
        HGDIOBJ old = SelectObject(dc, canvas);
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_MENU;
        item.itemID = ID_EMOTICON_FIRST + 4;  // the angry face, red
        item.itemState = c.state;
        item.hDC = dc;
        item.rcItem = {0, 0, 200, 28};
        picker_.OnDrawItem(item);
        // The far corner lies beyond picture and name, so it shows the plain background.
        EXPECT_EQ(GetPixel(dc, 199, 27), GetSysColor(c.sys));
        EXPECT_EQ(GetPixel(dc, 4 + 10, 4 + 12), RGB(235, 90, 60));  // inside the face
        EXPECT_EQ(GetPixel(dc, 4, 4), GetSysColor(c.sys));          // the strip's magenta corner is see-through
        // The picture ends at x = 24, so from 36 on other colours can only come from the name. A
        // low threshold keeps the check independent of the font.
        int ink = 0;  // the name's pixels right of the picture
        for (int x = 36; x < 120; ++x)
            for (int y = 4; y < 24; ++y)
                ink += GetPixel(dc, x, y) != GetSysColor(c.sys);
        EXPECT_GT(ink, 20);
        // A bitmap cannot be deleted while it is selected into a DC.
        SelectObject(dc, old);
        DeleteObject(canvas);
        DeleteDC(dc);
    }
}

class EmoticonPickerScreenshot : public EmoticonPickerTest {
  protected:
    bool Shown() const override { return true; }
};

TEST_F(EmoticonPickerScreenshot, ThePickerOpenOverTheComposeView)
{
    SetWindowTextW(composeView_.Handle(), L"Hello ");
    composeView_.SetCaretToEnd();
    composeView_.InsertEmoticonPicture(0, kEmoticonStripCells);
    // SWP_NOSIZE makes the two zeros for the size ignored.
    SetWindowPos(picker_.Handle(), HWND_TOP, 60, 140, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    picker_.Send(WM_KEYDOWN, VK_DOWN, 0);
    picker_.Send(WM_KEYDOWN, VK_RIGHT, 0);
    wintest::PumpFor(300);
    EXPECT_EQ(picker_.HoverIndex(), 1);
    EXPECT_FALSE(wintest::SaveScreenshot(nullptr).empty());

    // Losing the focus hides the picker and tells the owner.
    g_closedNotices = 0;
    SetForegroundWindow(picker_.Handle());
    SetFocus(picker_.Handle());
    // Without the focus on the picker first, the next SetFocus would take nothing from it and the
    // checks below would prove nothing.
    ASSERT_EQ(GetFocus(), picker_.Handle());
    SetFocus(composeView_.Handle());
    EXPECT_FALSE(IsWindowVisible(picker_.Handle()));
    EXPECT_EQ(g_closedNotices, 1);
}

}  // namespace
