// The formatting toolbar in a host window: size and face entries, the colour menu's check, the "»"
// button and its menu at narrow widths, and Left and Right between the boxes.
#include "client/win32/imclient/format_toolbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/win32/imclient/defer_pos.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace qpcl {
namespace {

// Runs a CFormatToolbar inside a real top-level window and checks it through the messages and
// menus a user's input would cause. The fixture creates the host, then the toolbar, then lays it
// out; the host's window procedure reaches the toolbar through this pointer, which is set before
// Create and cleared before the object is deleted. Owner-draw requests the toolbar accepts are
// counted on the way through, and the menu test reads that count. That test also needs a thread
// timer, because an open menu blocks the calling code until something closes it.
CFormatToolbar* g_toolbar = nullptr;
// Counts the WM_DRAWITEM messages the toolbar accepted. Nothing resets it between menus, so a test
// zeroes it before opening one.
int g_drawnItems = 0;

LRESULT CALLBACK ToolbarHostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pointer is null while the host is being created and destroyed, so messages sent then go
    // straight to DefWindowProcW.
    if (g_toolbar != nullptr) {
        if (message == WM_DRAWITEM && g_toolbar->OnDrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam))) {
            ++g_drawnItems;
            return TRUE;
        }
        if (message == WM_MEASUREITEM && g_toolbar->OnMeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)))
            return TRUE;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class FormatToolbarTest : public testing::Test {
  protected:
    void SetUp() override
    {
        qpcltest::UseEnglishLibrary();
        // Registers the common-control classes for toolbars and rebars, which must exist before
        // Create makes windows of them.
        INITCOMMONCONTROLSEX init{sizeof init, ICC_BAR_CLASSES | ICC_COOL_CLASSES};
        InitCommonControlsEx(&init);
        wintest::RegisterHostClass(L"qpcl_toolbar_host", ToolbarHostProc);
        host_ = wintest::CreateHost(L"qpcl_toolbar_host", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 20, 20,
                                    520, 200);
        ASSERT_NE(host_, nullptr);
        toolbar_ = std::make_unique<CFormatToolbar>(host_);
        // Set before Create, so an owner-draw request sent to the host during creation already
        // finds the toolbar.
        g_toolbar = toolbar_.get();
        ASSERT_EQ(toolbar_->Create(), 1);
        PlaceAt(500);
    }
    void TearDown() override
    {
        // googletest runs TearDown even when SetUp stopped at a fatal assertion, so toolbar_ can
        // still be null here. Destroy runs while the window procedure can still reach a live
        // object; the pointer is cleared before the object goes, and the host window goes last.
        if (toolbar_) toolbar_->Destroy();
        g_toolbar = nullptr;
        toolbar_.reset();
        DestroyWindow(host_);
    }
    void PlaceAt(int width)
    {
        CDeferPos batch(1);
        toolbar_->Move(RECT{0, 0, width, 30}, batch);
        batch.End();
        // Lets messages posted by the new layout be handled before a test measures anything.
        wintest::PumpFor(50);
    }
    // Gives the text of the selected entry, or "(none)" without a selection, so both outcomes
    // compare as plain strings. CB_GETLBTEXT takes no buffer size, so the 128 characters must hold
    // the longest entry; face names stay below LF_FACESIZE, which is 32.
    std::wstring Selected(HWND box)
    {
        const LRESULT index = SendMessageW(box, CB_GETCURSEL, 0, 0);
        if (index == CB_ERR) return L"(none)";
        wchar_t text[128] = {};
        SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
        return text;
    }

    HWND host_ = nullptr;
    std::unique_ptr<CFormatToolbar> toolbar_;
};

TEST_F(FormatToolbarTest, SizesAndFacesSelectTheirEntries)
{
    HWND sizes = toolbar_->SizeBox();
    EXPECT_EQ(SendMessageW(sizes, CB_GETCOUNT, 0, 0), 7);
    struct Case { long twentieths; const wchar_t* entry; int rc; int points; };
    // Sizes come in twentieths of a point: 240 / 20 = 12 selects "12", while 220 / 20 = 11 is not
    // in the list, so the selection is cleared and the size cannot be read.
    const Case cases[] = {{240, L"12", 0, 12}, {220, L"(none)", CB_ERR, 0}, {720, L"36", 0, 36}, {160, L"8", 0, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.twentieths);
        toolbar_->SelectFontSize(c.twentieths);
        EXPECT_EQ(Selected(sizes), c.entry);
        // A value no entry has; finding it unchanged shows that a failed read leaves the output
        // alone.
        int points = -5;
        EXPECT_EQ(toolbar_->GetSelectedSize(&points), c.rc);
        EXPECT_EQ(points, c.rc == 0 ? c.points : -5);
    }

    // Faces: every entry carries its family's record; an unknown face leaves no selection, an empty one
    // changes nothing.
    HWND faces = toolbar_->FontBox();
    // Entry 1 is used below, so the list needs at least two faces.
    ASSERT_GT(SendMessageW(faces, CB_GETCOUNT, 0, 0), 1);
    for (LRESULT i = 0, n = SendMessageW(faces, CB_GETCOUNT, 0, 0); i < n; ++i) {
        wchar_t name[LF_FACESIZE] = {};
        SendMessageW(faces, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name));
        EXPECT_NE(name[0], L'@') << "vertical face listed at " << i;
    }
    wchar_t second[LF_FACESIZE] = {};
    SendMessageW(faces, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(second));
    toolbar_->SelectFontName(second);
    EXPECT_EQ(Selected(faces), second);
    std::wstring face;
    BYTE pitch = 0xEE, charset = 0xEE;
    // Success is 1 here but 0 for GetSelectedSize; both answer CB_ERR when nothing is selected.
    EXPECT_EQ(toolbar_->GetSelectedFont(&face, &pitch, &charset), 1);
    EXPECT_EQ(face, second);
    toolbar_->SelectFontName(L"");
    EXPECT_EQ(Selected(faces), second);
    toolbar_->SelectFontName(L"No Such Face Here");
    EXPECT_EQ(SendMessageW(faces, CB_GETCURSEL, 0, 0), CB_ERR);
    face = L"kept";
    EXPECT_EQ(toolbar_->GetSelectedFont(&face, &pitch, &charset), CB_ERR);
    EXPECT_EQ(face, L"kept");
}

TEST_F(FormatToolbarTest, TheColourMenuChecksTheCurrentColour)
{
    struct Case { COLORREF color; UINT command; };
    // 0x123456 is not one of the menu's colours and falls back to the automatic command, as black
    // does. A COLORREF keeps red in its low byte, so 0x0000FF is red. Running the cases on one
    // toolbar also shows that the previous check is removed.
    const Case cases[] = {{0x123456, ID_TEXT_COLOR_AUTO}, {0x0000FF, 32823}, {0x000000, ID_TEXT_COLOR_AUTO},
                          {0xFFFFFF, ID_TEXT_COLOR_LAST}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color);
        EXPECT_EQ(toolbar_->SetTextColorId(c.color), c.command);
        HMENU menu = toolbar_->PrepareColorMenu();
        ASSERT_EQ(GetMenuItemCount(menu), 16);
        EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(ID_TEXT_COLOR_FIRST));
        EXPECT_EQ(GetMenuItemID(menu, 15), static_cast<UINT>(ID_TEXT_COLOR_AUTO));
        // The automatic command has the lowest id although it stands last in the menu, so this
        // range covers all 16 entries and exactly one may be checked. GetMenuState returns all
        // bits set for an id it cannot find, so a missing entry would look like a wrong check.
        for (UINT id = ID_TEXT_COLOR_AUTO; id <= ID_TEXT_COLOR_LAST; ++id)
            EXPECT_EQ((GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0, id == c.command) << id;
    }
}

// The "»" menu's items as commands (0 for a separator).
std::vector<UINT> MenuItems(HMENU menu)
{
    std::vector<UINT> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID;
        // Asked by position, because a separator cannot be told apart by its id.
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        items.push_back((info.fType & MFT_SEPARATOR) ? 0 : info.wID);
    }
    return items;
}

TEST_F(FormatToolbarTest, NarrowWidthsListTheCutOffButtons)
{
    toolbar_->SetBoldState(true);
    HWND tb = toolbar_->ToolbarWindow();
    const int count = static_cast<int>(SendMessageW(tb, TB_BUTTONCOUNT, 0, 0));
    ASSERT_EQ(count, 12);
    // The 40 spare pixels exceed the 13 taken off below for the "»" button, so no button counts as
    // cut off at this width.
    const int wide = toolbar_->IdealWidth() + 40;
    for (int width : {wide, toolbar_->IdealWidth() - 20, 260, 150}) {
        SCOPED_TRACE(width);
        PlaceAt(width);
        RECT rebar{};
        GetClientRect(toolbar_->Handle(), &rebar);
        EXPECT_EQ(IsWindowVisible(toolbar_->OverflowButton()) != FALSE, width < toolbar_->IdealWidth());
        // The buttons past the rebar's width less the "»" button's, in toolbar order.
        std::vector<UINT> cut;
        for (int i = 0; i < count; ++i) {
            RECT r{};
            SendMessageW(tb, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
            TBBUTTON b{};
            SendMessageW(tb, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
            // With a client width of 150 the limit is 137: a button ending at 137 stays, one
            // ending at 138 is listed. Separators become 0 to match MenuItems.
            if (r.right > rebar.right - 13) cut.push_back((b.fsStyle & BTNS_SEP) ? 0 : static_cast<UINT>(b.idCommand));
        }
        HMENU menu = toolbar_->BuildOverflowMenu();
        EXPECT_EQ(MenuItems(menu), cut);
        if (width == wide) {
            EXPECT_TRUE(cut.empty());
        }
        if (width == 150) {
            // At 150 pixels the size box and everything after it are cut; bold keeps its check.
            ASSERT_FALSE(cut.empty());
            EXPECT_EQ(cut.back(), static_cast<UINT>(ID_SEND_COMPOSED));
            EXPECT_NE(GetMenuState(menu, ID_FORMAT_BOLD, MF_BYCOMMAND) & MF_CHECKED, 0u);
            // The menu has just been found equal to `cut`, so an index in `cut` is also a menu
            // position. The submenu must be the very handle PrepareColorMenu returns, not a copy.
            EXPECT_EQ(GetSubMenu(menu, static_cast<int>(std::find(cut.begin(), cut.end(), ID_FORMAT_TEXT_COLOR) -
                                                         cut.begin())),
                      toolbar_->PrepareColorMenu());
        }
        // Ends this pass's menu before the next width builds another.
        toolbar_->EndOverflowMenu();
    }
    // The colour menu went with the "»" menu and comes back on next use.
    EXPECT_EQ(GetMenuItemCount(toolbar_->PrepareColorMenu()), 16);
}

TEST_F(FormatToolbarTest, LeftAndRightSwitchBoxes)
{
    HWND faces = toolbar_->FontBox(), sizes = toolbar_->SizeBox();
    const LRESULT face = SendMessageW(faces, CB_GETCURSEL, 0, 0);
    const LRESULT size = SendMessageW(sizes, CB_GETCURSEL, 0, 0);
    struct Case { WPARAM key; HWND from; HWND to; };
    // With only two boxes both keys wrap: Right from the size box goes back to the font box, and
    // Left from the font box goes to the size box.
    const Case cases[] = {{VK_RIGHT, faces, sizes}, {VK_RIGHT, sizes, faces}, {VK_LEFT, faces, sizes},
                          {VK_LEFT, sizes, faces}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << (c.from == faces ? " from the font box" : " from the size box"));
        // The key is handled at once, so the focus is read before any other window can take the activation.
        SetForegroundWindow(host_);
        SetFocus(c.from);
        ASSERT_EQ(GetFocus(), c.from);
        SendMessageW(c.from, WM_KEYDOWN, c.key, 0);
        EXPECT_EQ(GetFocus(), c.to);
    }
    // A drop-down list normally changes its selection on Left and Right, so unchanged selections
    // show that the keys did not get through to the boxes.
    EXPECT_EQ(SendMessageW(faces, CB_GETCURSEL, 0, 0), face);
    EXPECT_EQ(SendMessageW(sizes, CB_GETCURSEL, 0, 0), size);
    // Down still reaches the box: it steps to the next size.
    toolbar_->FocusSizeCombo();
    SendMessageW(sizes, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(SendMessageW(sizes, CB_GETCURSEL, 0, 0), size + 1);
}

// Takes a screenshot of the open menu and closes it (the menu's loop dispatches this timer).
const char* g_menuShot = "";

void CALLBACK ShootMenu(HWND, UINT, UINT_PTR id, DWORD)
{
    // "#32768" is the system's window class for popup menus.
    HWND menu = FindWindowW(L"#32768", nullptr);
    // The menu is not up yet; the timer keeps running and tries again at the next tick.
    if (menu == nullptr || !IsWindowVisible(menu)) return;
    KillTimer(nullptr, id);
    wintest::SaveScreenshot(menu, g_menuShot);
    // Ends the menu's modal loop, which lets the call that opened the menu return.
    EndMenu();
}

TEST_F(FormatToolbarTest, MenusDrawTheirItemsThroughTheWindow)
{
    // The menu's owner is the rebar; its drawing requests reach the conversation window, which passes them
    // to the toolbar.
    toolbar_->SetTextColorId(0x0000FF);
    SetForegroundWindow(host_);
    NMTOOLBARW info{};
    info.iItem = ID_FORMAT_TEXT_COLOR;
    g_drawnItems = 0;
    g_menuShot = "colour-menu";
    // Without a window the system picks the timer's id and passes it to ShootMenu, which uses it
    // to stop the timer. It must be started before the menu opens, since the next call returns
    // only once the menu is closed.
    UINT_PTR timer = SetTimer(nullptr, 0, 100, ShootMenu);
    EXPECT_EQ(toolbar_->OnColorDropDown(&info), 1);
    // Stops the timer if the menu never appeared; otherwise ShootMenu has already done so.
    KillTimer(nullptr, timer);
    // At least one drawing for each of the 16 entries; repainting may add more.
    EXPECT_GE(g_drawnItems, 16);
    info.iItem = ID_FORMAT_BOLD;
    // A button other than the colour one is refused without opening a menu, so no timer is needed
    // here.
    EXPECT_EQ(toolbar_->OnColorDropDown(&info), 0);

    // The "»" menu at a narrow width draws its buttons' pictures and names the same way.
    PlaceAt(200);
    toolbar_->SetBoldState(true);
    g_drawnItems = 0;
    g_menuShot = "overflow-menu";
    timer = SetTimer(nullptr, 0, 100, ShootMenu);
    toolbar_->ShowOverflowMenu();
    KillTimer(nullptr, timer);
    EXPECT_GE(g_drawnItems, 4);
}

}  // namespace
}  // namespace qpcl
