// The panes of a logged-in main window against the agent fixture, with plug-ins read from a descriptor
// before the actions pane is built, as the program does at start: the actions pane at the bottom with
// eight rows, collapsed and expanded by its caption; the tab strip beside the contact list, whose
// clicks show a plug-in tab in the HTML view in place of the contact list and back; the next and
// previous tab wrapping through the contact list; a screenshot with a plug-in tab shown.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/plugin_loader.h"
#include "client/win32/imclient/plugin_tabs.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/plugin_test_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;

RECT ChildRect(HWND child)
{
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class MainWindowPanesTest : public ProviderTest {
  protected:
    void TearDown() override
    {
        CloseMainWindow(main_, facade_);
        qpcl::UnloadPlugins();
        std::error_code ec;
        std::filesystem::remove_all(icons_, ec);
        ProviderTest::TearDown();
    }

    void OpenWithPlugins(const std::string& name)
    {
        StoreCloseNoticeChoice(L"0");
        // The first tab's icon: a 16 x 16 picture of one colour.
        std::filesystem::create_directories(icons_);
        const std::filesystem::path icon = icons_ / "news.bmp";
        WriteFileBytes(icon.wstring(), SolidBitmap(16, 16, RGB(230, 120, 0)));
        OpenMainLoggedIn(Session(), RecordOf(name), PasswordOf(name), main_, facade_, [&] {
            std::string actions;
            for (int i = 0; i < 6; ++i)
                actions += "<action pane=\"true\"><text>Plug-in action " + std::to_string(i + 1) +
                           "</text><url>https://example.test/" + std::to_string(i) + "</url></action>";
            LoadDescriptorText("<Quillpost><plugin><tab><text>News</text><image>" + icon.string() +
                               "</image><url>about:blank</url></tab>"
                               "<tab><text>Directory</text><url>about:blank#2</url></tab>" +
                               actions + "</plugin></Quillpost>");
        });
        if (HasFatalFailure()) return;
        ShowWindow(main_->Handle(), SW_SHOWNORMAL);
        SetWindowPos(main_->Handle(), nullptr, 20, 20, 260, 520, SWP_NOZORDER);
        wintest::PumpFor(200);
    }
    bool Visible(HWND window) { return window != nullptr && IsWindowVisible(window); }
    void ClickStrip(int y)
    {
        SendMessageW(main_->TabStrip().Handle(), WM_LBUTTONUP, 0, MAKELPARAM(10, y));
        wintest::PumpFor(50);
    }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
    const std::filesystem::path icons_ = std::filesystem::temp_directory_path() / "qpcl-panes-icons";
};

TEST_F(MainWindowPanesTest, TheActionsPaneAndTheTabsShowAPluginTabInPlaceOfTheContactList)
{
    OpenWithPlugins("w460");
    if (HasFatalFailure()) return;
    RECT client{};
    GetClientRect(main_->Handle(), &client);

    // The actions pane: eight rows, full height 186 at the bottom of the content.
    qpcl::CActionsPane& pane = main_->ActionsPane();
    ASSERT_TRUE(Visible(pane.Handle()));
    EXPECT_EQ(pane.RowCount(), 8);
    RECT r = ChildRect(pane.Handle());
    EXPECT_EQ(r.bottom, client.bottom - 3);
    EXPECT_EQ(r.bottom - r.top, 186);
    EXPECT_EQ(r.left, 3);
    // The strip sits left of the contact list, above the pane.
    HWND strip = main_->TabStrip().Handle();
    ASSERT_TRUE(Visible(strip));
    const RECT s = ChildRect(strip);
    EXPECT_EQ(s.left, 3);
    EXPECT_EQ(s.top, 26);
    EXPECT_EQ(s.right - s.left, 22);
    EXPECT_EQ(s.bottom, r.top);
    HWND list = main_->ContactList().Handle();
    EXPECT_TRUE(Visible(list));
    EXPECT_EQ(ChildRect(list).left, 25);
    HWND browser = main_->Browser().Handle();
    ASSERT_NE(browser, nullptr) << "the browser control could not be hosted";
    EXPECT_FALSE(Visible(browser));

    // Clicks on the strip: y 40 the first tab, 70 the second, 100 nothing, 10 the contact list.
    const auto tabs = qpcl::PluginTabs();
    ASSERT_EQ(tabs.size(), 2u);
    struct Click {
        int y;
        int position;
    };
    for (const Click& c : {Click{40, 1}, Click{70, 2}, Click{100, 2}, Click{10, 0}, Click{40, 1}}) {
        SCOPED_TRACE(c.y);
        ClickStrip(c.y);
        EXPECT_EQ(qpcl::CClientFacade::GetActiveTab(), c.position);
        EXPECT_EQ(Visible(browser), c.position != 0);
        EXPECT_EQ(Visible(list), c.position == 0);
    }
    EXPECT_EQ(qpcl::State().activeTab, tabs[0]);
    const RECT b = ChildRect(browser);
    EXPECT_EQ(b.left, 25);
    EXPECT_EQ(b.top, 26);
    EXPECT_EQ(b.bottom, r.top);
    wintest::PumpFor(300);
    EXPECT_FALSE(wintest::SaveScreenshot(main_->Handle(), "tab-and-actions").empty());

    // Next and previous wrap through the contact list.
    for (const auto& [previous, position] : {std::pair{false, 2}, std::pair{false, 0}, std::pair{true, 2},
                                             std::pair{true, 1}, std::pair{true, 0}}) {
        main_->SelectAdjacentTab(previous);
        EXPECT_EQ(qpcl::CClientFacade::GetActiveTab(), position) << previous;
    }
    EXPECT_TRUE(Visible(list));

    // The caption collapses the pane to 20 pixels and expands it again; the rows below do not.
    SendMessageW(pane.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(30, 60));
    wintest::PumpFor(50);
    EXPECT_FALSE(main_->ActionsPaneCollapsed());
    SendMessageW(pane.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(30, 10));
    ASSERT_TRUE(wintest::PumpUntil([&] { return main_->ActionsPaneCollapsed(); }));
    r = ChildRect(pane.Handle());
    EXPECT_EQ(r.bottom - r.top, 20);
    EXPECT_EQ(ChildRect(list).bottom, r.top);
    main_->ShowActionsPane(false);
    EXPECT_FALSE(Visible(pane.Handle()));
    EXPECT_EQ(ChildRect(list).bottom, client.bottom - 3);
    main_->ShowActionsPane(true);
    main_->SetActionsPaneCollapsed(false);
    EXPECT_EQ(ChildRect(pane.Handle()).bottom - ChildRect(pane.Handle()).top, 186);
}

}  // namespace
