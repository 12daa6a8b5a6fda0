// Rules of the main window that need no session: where it opens (the default rectangle, the saved
// values, another instance's window, the screen's edges), what it saves, and the tab positions the next
// and previous tab commands walk.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/imclient/main_placement.h"
#include "client/win32/imclient/plugin_tabs.h"

namespace {

std::string Text(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

constexpr RECT kDesktop{0, 0, 1280, 1024};

TEST(MainPlacementTest, SavedValuesOverrideTheDefaultWhereTheyAreAccepted)
{
    struct Case {
        const char* what;
        qpcl::SavedPlacement saved;
        const char* placed;
    };
    const Case cases[] = {
        {"nothing saved", {}, "1026,10 244x436"},
        {"all four", {100, 200, 300, 400}, "100,200 300x400"},
        {"a width of 40 is ignored", {std::nullopt, std::nullopt, 40, std::nullopt}, "1026,10 244x436"},
        {"a width of 41 is taken", {std::nullopt, std::nullopt, 41, std::nullopt}, "1026,10 41x436"},
        {"a height of 30 is ignored", {std::nullopt, std::nullopt, std::nullopt, 30}, "1026,10 244x436"},
        {"a height of 31 is taken", {std::nullopt, std::nullopt, std::nullopt, 31}, "1026,10 244x31"},
        {"negative edges are ignored", {-1, -5, std::nullopt, std::nullopt}, "1026,10 244x436"},
        {"edges of 0 are taken", {0, 0, std::nullopt, std::nullopt}, "0,0 244x436"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Text(qpcl::ApplySavedPlacement(qpcl::DefaultPlacement(kDesktop, false), c.saved)), c.placed);
    }
    EXPECT_EQ(Text(qpcl::DefaultPlacement(RECT{0, 0, 800, 600}, true)), "0,0 244x384");
}

TEST(MainPlacementTest, TheScreensEdgesMoveTheWindowBackWithoutResizingIt)
{
    const RECT screen{0, 0, 1280, 1024};
    struct Case {
        RECT placement;
        const char* clamped;
    };
    const Case cases[] = {
        {{1300, 10, 1544, 446}, "1036,10 244x436"},   // right of the screen: its right edge meets the screen's
        {{-50, 10, 194, 446}, "0,10 244x436"},        // left of the screen
        {{100, 1100, 344, 1536}, "100,588 244x436"},  // below the screen
        {{100, -20, 344, 416}, "100,0 244x436"},      // above it
        {{1200, 900, 1444, 1336}, "1200,900 244x436"},  // partly off, its corner on the screen: stays
    };
    for (const Case& c : cases) EXPECT_EQ(Text(qpcl::ClampPlacement(c.placement, screen)), c.clamped) << Text(c.placement);
    // A second screen left of the first is part of the virtual screen.
    EXPECT_EQ(Text(qpcl::ClampPlacement(RECT{-900, 10, -656, 446}, RECT{-1024, 0, 1280, 1024})), "-900,10 244x436");
}

TEST(MainPlacementTest, AWindowPartlyOffTheLeftIsSavedAtZeroWithItsFullWidth)
{
    const qpcl::SavedPlacement saved = qpcl::PlacementToSave(RECT{-60, -4, 184, 432});
    EXPECT_EQ(*saved.x, 0);
    EXPECT_EQ(*saved.y, 0);
    EXPECT_EQ(*saved.width, 244);
    EXPECT_EQ(*saved.height, 436);
}

// Another instance's main window, as the placement finds it among the top-level windows.
TEST(MainPlacementTest, ASecondInstanceTakesTheFirstFreeSpotOfTheGrid)
{
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"QPMain";
    ASSERT_NE(RegisterClassW(&cls), 0);
    const RECT desktop{0, 0, 1280, 1024};
    const RECT place = qpcl::DefaultPlacement(desktop, true);
    EXPECT_EQ(Text(qpcl::FindFreePlacement(place, desktop, qpcl::OtherMainWindows(nullptr))), "0,0 244x384");
    HWND other = CreateWindowExW(0, L"QPMain", L"", WS_POPUP, 0, 0, 244, 384, nullptr, nullptr, cls.hInstance, nullptr);
    ASSERT_NE(other, nullptr) << GetLastError();
    EXPECT_EQ(qpcl::OtherMainWindows(other).size(), 0u);
    EXPECT_EQ(Text(qpcl::FindFreePlacement(place, desktop, qpcl::OtherMainWindows(nullptr))), "250,0 244x384");
    DestroyWindow(other);
    UnregisterClassW(L"QPMain", cls.hInstance);

    // A row full of windows goes on to the next row; a desktop without room keeps the default.
    std::vector<RECT> row;
    for (int x = 0; x < 1280; x += 244) row.push_back(RECT{x, 0, x + 244, 384});
    EXPECT_EQ(Text(qpcl::FindFreePlacement(place, desktop, row)), "0,400 244x384");
    EXPECT_EQ(Text(qpcl::FindFreePlacement(place, RECT{0, 0, 1280, 500}, row)), "0,0 244x384");
}

TEST(PluginTabsTest, NextAndPreviousWrapThroughTheContactList)
{
    struct Case {
        int position, count;
        bool forward;
        int next;
    };
    const Case cases[] = {
        {0, 2, true, 1}, {1, 2, true, 2}, {2, 2, true, 0},    // the last tab returns to the contact list
        {0, 2, false, 2}, {2, 2, false, 1}, {1, 2, false, 0},  // the contact list goes to the last tab
        {0, 0, true, 0}, {0, 0, false, 0},                      // no tabs: the contact list stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(qpcl::StepTabPosition(c.position, c.count, c.forward), c.next)
            << c.position << " of " << c.count << (c.forward ? " next" : " previous");

    auto& records = qpcl::PluginList();
    records.emplace_back().kind = qpcl::CPluginInfo::kAction;
    records.emplace_back().kind = qpcl::CPluginInfo::kTab;
    records.emplace_back().kind = qpcl::CPluginInfo::kListener;
    records.emplace_back().kind = qpcl::CPluginInfo::kTab;
    const qpcl::CPluginInfo* first = &*std::next(records.begin(), 1);
    const qpcl::CPluginInfo* second = &*std::next(records.begin(), 3);
    EXPECT_EQ(qpcl::PluginTabCount(), 2);
    EXPECT_EQ(qpcl::PluginTabPosition(nullptr), 0);
    EXPECT_EQ(qpcl::PluginTabPosition(first), 1);
    EXPECT_EQ(qpcl::PluginTabPosition(second), 2);
    EXPECT_EQ(qpcl::PluginTabPosition(&records.front()), 0);  // an action is no tab
    EXPECT_EQ(qpcl::PluginTabAt(0), nullptr);
    EXPECT_EQ(qpcl::PluginTabAt(2), second);
    EXPECT_EQ(qpcl::PluginTabAt(3), nullptr);
    records.clear();
}

}  // namespace
