// Caption panes and the conversation's action bar in a host window of their own: the layout of the
// caption and the hosted child (expanded with and without fill, collapsed), the caption click that
// tells the owner once and leaves the layout to it, and the bar's links (the two standard ones, then the
// qualifying plug-in actions up to six in all), their heights, and the commands it passes on to the
// window two levels up.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "client/win32/imclient/action_bar.h"
#include "client/win32/imclient/caption_pane.h"
#include "client/win32/imclient/plugin_loader.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/plugin_test_env.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using qpcl::CActionBar;
using qpcl::CCaptionPane;

// Builds caption panes and action bars as real windows and checks where their children end up and
// which messages leave them. The fixture puts panel_ between host_ and the pane, so host_ is the
// window two levels up that receives the bar's commands. Toggle notices go to the pane's owner
// field instead, and HostProc counts them in g_toggles, which SetUp resets for each test. Tests
// fill in a pane's public fields before CreatePane, which builds and lays out the windows from
// them.
int g_toggles = 0;

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == qpcl::WM_CAPTION_PANE_TOGGLED) ++g_toggles;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

RECT ChildRect(HWND child)
{
    // GetWindowRect gives screen coordinates. MapWindowPoints turns them into the parent's client
    // coordinates, taking the RECT as two points, so a child's top can be compared with the
    // caption height.
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class CaptionPaneTest : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
        wintest::RegisterHostClass(L"QPCLCaptionHost", &HostProc);
        host_ = wintest::CreateHost(L"QPCLCaptionHost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 420);
        ASSERT_NE(host_, nullptr);
        // The conversation window holds its panes in a plain control panel.
        panel_ = CreateWindowExW(0, L"static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 400, host_, nullptr, nullptr, nullptr);
        ASSERT_NE(panel_, nullptr);
        g_toggles = 0;
    }
    void TearDown() override
    {
        // The plug-in list is global. Unloading it here, which also happens after a failed
        // assertion, keeps the actions of one test from becoming extra links in the next.
        qpcl::UnloadPlugins();
        // Destroying the host also destroys panel_ and any pane windows still below it.
        DestroyWindow(host_);
    }

    HWND host_ = nullptr;
    HWND panel_ = nullptr;
};

TEST_F(CaptionPaneTest, TheChildTakesTheContentHeightTheRestOrNothing)
{
    struct Case {
        const char* what;
        bool expanded, fill;
        int childHeight;
    };
    // fill matters only while the pane is expanded: the child then gets the 300 pixels less the
    // caption, 278, instead of contentHeight. A collapsed pane gives it no height either way.
    const Case cases[] = {
        {"expanded, content height", true, false, 70},
        {"expanded, filling", true, true, 300 - 22},
        {"collapsed", false, false, 0},
        {"collapsed, filling", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCaptionPane pane;
        pane.captionHeight = 22;
        pane.contentHeight = 70;
        pane.expanded = c.expanded;
        pane.fill = c.fill;
        pane.ownerDrawnCaption = true;
        pane.owner = host_;
        pane.SetCaption(L"Participants");
        ASSERT_NE(pane.CreatePane(panel_, RECT{0, 0, 180, 300}), nullptr);
        EXPECT_EQ(GetDlgCtrlID(pane.CaptionButton()), IDC_CAPTION_BUTTON);
        EXPECT_EQ(GetDlgCtrlID(pane.HostedChild()), IDC_CAPTION_CHILD);
        const RECT caption = ChildRect(pane.CaptionButton()), child = ChildRect(pane.HostedChild());
        EXPECT_EQ(caption.bottom - caption.top, 22);
        EXPECT_EQ(caption.right - caption.left, 180);
        EXPECT_EQ(child.top, 22);
        EXPECT_EQ(child.bottom - child.top, c.childHeight);
        // Destroyed within each pass, so the panel never holds two panes with the same control
        // ids.
        pane.Destroy();
    }
}

TEST_F(CaptionPaneTest, ACaptionClickFlipsTheStateAndTellsTheOwnerOnce)
{
    CCaptionPane pane;
    pane.captionHeight = 22;
    pane.contentHeight = 70;
    pane.expanded = true;
    pane.ownerDrawnCaption = true;
    pane.owner = host_;
    ASSERT_NE(pane.CreatePane(panel_, RECT{0, 0, 180, 300}), nullptr);
    // The click is sent and no messages are pumped before the count is read, so the owner has to
    // be told before this call returns.
    SendMessageW(pane.CaptionButton(), BM_CLICK, 0, 0);
    EXPECT_EQ(g_toggles, 1);
    EXPECT_FALSE(pane.expanded);
    // The owner lays out: until then the child keeps its place.
    const RECT child = ChildRect(pane.HostedChild());
    // expanded is already false, yet the child still has its 70 pixels. An owner that ignored the
    // notice would leave the pane looking open.
    EXPECT_EQ(child.bottom - child.top, 70);
    SendMessageW(pane.CaptionButton(), BM_CLICK, 0, 0);
    EXPECT_EQ(g_toggles, 2);
    EXPECT_TRUE(pane.expanded);
    // Other commands from the caption (a notification) do not toggle.
    SendMessageW(pane.Handle(), WM_COMMAND, MAKEWPARAM(IDC_CAPTION_BUTTON, BN_SETFOCUS), reinterpret_cast<LPARAM>(pane.CaptionButton()));
    EXPECT_EQ(g_toggles, 2);
    pane.Destroy();
}

TEST_F(CaptionPaneTest, TheBarHoldsTheStandardLinksAndTheFirstFourQualifyingActions)
{
    // The records come from a descriptor, as the client reads them at start.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qpcltest::LoadDescriptorText(R"(<Quillpost><plugin>
  <tab><text>A tab</text></tab>
  <action conversation="true"><text>Menu only</text></action>
  <action pane="true"><text>Main window only</text></action>
  <action conversation="true" pane="true"><text>One</text><dll actionfunction="Run">one.dll</dll></action>
  <action conversation="true" pane="true"><text>Two</text><url>https://example.test/two</url></action>
  <action conversation="true" pane="true"><text>Three</text><dll actionfunction="Run">three.dll</dll></action>
  <action conversation="true" pane="true"><text>Four</text><dll actionfunction="Run">four.dll</dll></action>
  <action conversation="true" pane="true"><text>Five</text><dll actionfunction="Run">five.dll</dll></action>
</plugin></Quillpost>)");
    CoUninitialize();
    // One tab and seven actions are all kept in the list; choosing the ones for the bar is left to
    // the bar.
    ASSERT_EQ(qpcl::PluginList().size(), 8u);

    CActionBar bar;
    bar.captionHeight = 22;
    bar.ownerDrawnCaption = true;
    bar.expanded = true;
    bar.owner = host_;
    bar.buttonWidth = 180;
    ASSERT_NE(bar.CreatePane(panel_, RECT{0, 0, 180, 300}), nullptr);
    // Two standard links and four actions. Five qualifies as well but would be the seventh link,
    // while "Menu only" and "Main window only" each lack one of the two attributes.
    ASSERT_EQ(bar.ButtonCount(), 6);
    std::vector<std::wstring> captions;
    std::vector<int> kinds;
    for (int i = 0; i < bar.ButtonCount(); ++i) {
        captions.emplace_back(bar.Button(i)->Caption());
        kinds.push_back(bar.Button(i)->ActionKind());
    }
    EXPECT_EQ(captions, (std::vector<std::wstring>{qpcl::LoadResString(IDS_ACTION_INVITE), qpcl::LoadResString(IDS_ACTION_EMAIL),
                                                    L"One", L"Two", L"Three", L"Four"}));
    // The standard links have kind 0, the action with a url kind 1 and those with a dll kind 2.
    EXPECT_EQ(kinds, (std::vector<int>{0, 0, 2, 1, 2, 2}));
    HWND container = bar.HostedChild();
    // The standard links carry their command ids as control ids, so they can be found in the
    // container by command.
    EXPECT_EQ(GetDlgItem(container, ID_CONV_INVITE), bar.Button(0)->Handle());
    EXPECT_EQ(GetDlgItem(container, ID_CONV_EMAIL), bar.Button(1)->Handle());
    // Every link has an id of its own.
    std::vector<int> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(GetDlgCtrlID(bar.Button(i)->Handle()));
    std::sort(ids.begin(), ids.end());
    // After sorting, equal ids would stand next to each other, so finding no such pair proves them
    // all different.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());

    // Heights: a short caption one line of at least 20 pixels; a narrow bar wraps the long ones.
    const int wide = bar.MeasureButtons(180);
    // CreatePane has already measured the links at 180 pixels, and measuring again at that width
    // gives the same total.
    EXPECT_EQ(bar.contentHeight, wide);
    EXPECT_GE(wide, 6 * 20);
    const int narrow = bar.MeasureButtons(60);
    EXPECT_GT(narrow, wide);
    // Set to the total for 180 pixels again after the narrow measurement, so that the layout below
    // is checked against the matching height.
    bar.contentHeight = wide;
    // Resizing the pane to caption plus links makes it lay out the links again at full width.
    SetWindowPos(bar.Handle(), nullptr, 0, 0, 180, 22 + wide, SWP_NOZORDER);
    int y = 0;
    for (int i = 0; i < 6; ++i) {
        const RECT r = ChildRect(bar.Button(i)->Handle());
        // y carries the bottom of the previous link, so the links must follow each other without
        // gap or overlap, and the last bottom must equal the measured total.
        EXPECT_EQ(r.top, y) << i;
        EXPECT_EQ(r.right - r.left, 180) << i;
        EXPECT_GE(r.bottom - r.top, 20) << i;
        y = r.bottom;
    }
    EXPECT_EQ(y, wide);
}

TEST_F(CaptionPaneTest, TheBarPassesTheConversationCommandsToTheWindowTwoLevelsUp)
{
    // owner is not set in this test: the commands find host_ through the parent windows, from the
    // bar to panel_ to host_.
    CActionBar bar;
    bar.captionHeight = 22;
    bar.ownerDrawnCaption = true;
    bar.expanded = true;
    bar.buttonWidth = 180;
    ASSERT_NE(bar.CreatePane(panel_, RECT{0, 0, 180, 200}), nullptr);
    // With no plug-ins loaded only the two standard links are there.
    EXPECT_EQ(bar.ButtonCount(), 2);
    // Lets messages from creating the windows drain first, so that the queue checks below see only
    // what each case causes.
    wintest::PumpFor(100);
    struct Case {
        UINT id;
        bool passed;
    };
    const Case cases[] = {{ID_CONV_INVITE, true}, {ID_CONV_EMAIL, true}, {ID_CONV_SEND_FILE, true},
                          {ID_CONV_FEEDBACK, true}, {ID_CONV_PARTICIPANT_INFO, false}, {ID_CONV_CLOSE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Sent to the container, where a command from a link arrives, so ids without a link of
        // their own can be tried too.
        SendMessageW(bar.HostedChild(), WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), 0);
        MSG msg{};
        // The bar posts the command on, so it waits in the queue and is read there before HostProc
        // could get it. PM_REMOVE keeps it from being counted for the next case.
        const bool posted = PeekMessageW(&msg, host_, WM_COMMAND, WM_COMMAND, PM_REMOVE) != FALSE;
        EXPECT_EQ(posted, c.passed);
        if (posted) {
            EXPECT_EQ(msg.wParam, MAKEWPARAM(c.id, 0));
            // The forwarded command names the bar as its source, not the link or the container.
            EXPECT_EQ(reinterpret_cast<HWND>(msg.lParam), bar.Handle());
        }
    }
    // A click on the invite link goes the same way.
    const RECT r = ChildRect(bar.Button(0)->Handle());
    // Five pixels in from the left and halfway down the link; press and release use the same point
    // so that they make one click.
    const LPARAM at = MAKELPARAM(5, (r.bottom - r.top) / 2);
    SendMessageW(bar.Button(0)->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(bar.Button(0)->Handle(), WM_LBUTTONUP, 0, at);
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, host_, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(LOWORD(msg.wParam), ID_CONV_INVITE);
}

}  // namespace
