// The notification-area icon inside a real VM, a private X server and the tests' notification area:
// pictures by presence, scaling, clicks, the menu, blinking, the rebuild after the panel goes, and the
// desktop questions.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/java/idle/tests/idle_session.h"

namespace idletest {
namespace {

// Plain colours that differ from one another, because `ColourBox` looks for exact pixel values.
constexpr unsigned long kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kMagenta = 0xFF00FF,
                        kYellow = 0xFFFF00;

void WriteIcon(const std::string& path, int width, int height, unsigned long rgb)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    // The fill colour is 0xRRGGBBAA: 0x00FF00 becomes 0x00FF00FF. Full opacity keeps the
    // background from mixing into the colour that is later read from the screen.
    gdk_pixbuf_fill(pixbuf, static_cast<guint32>(rgb << 8 | 0xFF));
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
}

class TrayIconTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure in `SetUp` keeps the test body from running, so the tests below can use
        // the connection without checking it.
        ASSERT_FALSE(x_.Name().empty());
        std::filesystem::create_directories(icons_ + "icons");
        const std::pair<const char*, unsigned long> pictures[] = {
            {"Quillpost", kRed}, {"offline", kGreen}, {"online", kBlue}, {"busy", kMagenta}, {"away", kYellow}};
        for (const auto& [name, rgb] : pictures) WriteIcon(icons_ + "icons/" + name + ".png", 16, 16, rgb);
        StartHost();
    }

    void StartHost(const char* orientation = "horizontal")
    {
        // The new host starts before the assignment destroys the old one, so a test that replaces
        // a running host calls `Stop` on it first. The counter gives each host an error file of
        // its own.
        host_ = std::make_unique<ChildProcess>(std::vector<std::string>{TrayHostPath(), orientation},
                                               std::vector<std::string>{"DISPLAY=" + x_.Name()},
                                               folder_.Path() + "/host-" + std::to_string(++hosts_) + ".err");
        // Programs start only after the host has announced itself. The assertion ends this helper
        // alone, not the test that called it.
        ASSERT_TRUE(host_->Take([](const std::string& l) { return l.rfind("ready ", 0) == 0; }, 10s));
    }

    // The window of the next icon the notification area docks, or 0.
    Window Docked()
    {
        // Taking the line uses it up, so a second call waits for another icon and does not return
        // the old window.
        auto line = host_->Take([](const std::string& l) { return l.rfind("docked ", 0) == 0; }, 10s);
        // The number after the seven characters of "docked " is read as hexadecimal.
        return line ? static_cast<Window>(std::stoul(line->substr(7), nullptr, 16)) : 0;
    }

    // The pictures must be in place before this call. A wrong result is noted but does not stop
    // the test, so callers check the window for 0 themselves.
    Window StartTray(JavaProgram& java)
    {
        EXPECT_EQ(java.Call("trayStart " + icons_ + "|Quit|Show|Mute|Options"), 0);
        return Docked();
    }

    // Polls because another process does the drawing. The box must match exactly, so a picture
    // that is partly drawn or has the wrong size does not pass.
    bool Shows(Window icon, unsigned long rgb, int width = 16, int height = 16)
    {
        return WaitUntil([&] {
            const Box box = ColourBox(x_.Connection(), icon, rgb);
            return box.width == width && box.height == height;
        }, 5s);
    }

    // An open menu: a mapped override-redirect window taller than any tooltip.
    bool MenuOpen()
    {
        Display* display = x_.Connection();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        bool open = false;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !open; ++i) {
                XWindowAttributes a;
                // A window can vanish after the tree was read; the call then returns 0 and the
                // attributes, never filled in, are not looked at.
                open = XGetWindowAttributes(display, children[i], &a) && a.override_redirect &&
                       a.map_state == IsViewable && a.height > 60;
            }
            XFree(children);
        }
        return open;
    }

    // The order matters: members are built from top to bottom and destroyed in reverse. The server
    // needs the folder for its log, and the host is stopped before the server it is connected to.
    TempFolder folder_;
    XServer x_{folder_.Path()};
    std::string icons_ = folder_.Path() + "/";
    std::unique_ptr<ChildProcess> host_;
    int hosts_ = 0;
};

TEST_F(TrayIconTest, PictureFollowsPresence)
{
    JavaProgram java(x_, folder_.Path());
    // The answers while there is no icon. Once it is docked they change to 30, which is this 6
    // plus the 24 of the icon's area, and to 4.
    EXPECT_EQ(java.Call("getNativeTaskBarSize"), 6);
    EXPECT_EQ(java.Call("getNativeTaskBarLocation"), 0);
    const Window icon = StartTray(java);
    ASSERT_NE(icon, 0u);
    EXPECT_TRUE(Shows(icon, kRed));
    EXPECT_EQ(java.Call("isTrayShowing"), 1);
    // Neighbouring entries differ in colour, the first one from the red at the start too, so a
    // picture left over from the step before cannot pass. Keep this when adding a status.
    const std::pair<int, unsigned long> cases[] = {{5, kYellow}, {7, kRed},   {1, kGreen}, {3, kMagenta},
                                                   {-1, kRed},   {2, kBlue}, {4, kYellow}, {0, kRed}};
    for (const auto& [status, rgb] : cases) {
        SCOPED_TRACE(status);
        ASSERT_EQ(java.Call("updatePresence " + std::to_string(status) + " Text"), 0);
        EXPECT_TRUE(Shows(icon, rgb));
    }
    // The panel is 24 pixels high; the 16-pixel icon leaves its area 24 square.
    EXPECT_TRUE(WaitUntil([&] { return java.Call("getNativeTaskBarSize") == 30; }, 3s));
    EXPECT_EQ(java.Call("getNativeTaskBarLocation"), 4);
    // A second start keeps the one tray thread and its icon.
    EXPECT_EQ(java.Call("trayStart " + icons_ + "|Quit|Show|Mute|Options"), 0);
    // A wait that is meant to fail: for 1.5 s the number of threads must not be seen to differ
    // from 1.
    EXPECT_FALSE(WaitUntil([&] { return java.Call("threads") != 1; }, 1500ms));
}

// The picture is replaced before the program starts. The sides are clamped apart from each other,
// so 48 by 16 gives 24 by 16; scaling in proportion would give 24 by 8.
TEST_F(TrayIconTest, WidePictureIsClampedToThePanel)
{
    WriteIcon(icons_ + "icons/Quillpost.png", 48, 16, kRed);
    JavaProgram java(x_, folder_.Path());
    const Window icon = StartTray(java);
    ASSERT_NE(icon, 0u);
    EXPECT_TRUE(Shows(icon, kRed, 24, 16));
}

TEST_F(TrayIconTest, TallPictureIsClampedToAVerticalPanel)
{
    // `SetUp` has already started a horizontal host, which must be gone before the vertical one
    // takes its place.
    host_->Stop();
    StartHost("vertical");
    WriteIcon(icons_ + "icons/Quillpost.png", 16, 48, kRed);
    JavaProgram java(x_, folder_.Path());
    const Window icon = StartTray(java);
    ASSERT_NE(icon, 0u);
    // The panel's width is the icon size here: the height is clamped to 24, the width kept.
    EXPECT_TRUE(Shows(icon, kRed, 16, 24));
}

TEST_F(TrayIconTest, LeftClicksToggleOrAnswerTheFlash)
{
    JavaProgram java(x_, folder_.Path());
    const Window icon = StartTray(java);
    ASSERT_TRUE(Shows(icon, kRed));
    Display* display = x_.Connection();

    Click(display, icon, 1);
    EXPECT_TRUE(java.Receives("onToggleShow"));
    // A double click toggles once. The menu of a later right click opens only after the tray thread has
    // handled the double click's events.
    Click(display, icon, 1, 2);
    Click(display, icon, 3);
    ASSERT_TRUE(WaitUntil([&] { return MenuOpen(); }, 5s));
    PressKey(display, "Escape");
    ASSERT_TRUE(WaitUntil([&] { return !MenuOpen(); }, 5s));
    // One from the single click and one from the double click. `Count` includes lines already
    // taken, so the `Receives` above does not lower it.
    EXPECT_EQ(java.Process().Count("onToggleShow"), 2);

    // While the icon flashes, a left click is answered with `onFlashClick` in place of the toggle.
    ASSERT_EQ(java.Call("flashWindow 1"), 0);
    Click(display, icon, 1);
    EXPECT_TRUE(java.Receives("onFlashClick"));

    ASSERT_EQ(java.Call("flashWindow 0"), 0);
    Click(display, icon, 1);
    EXPECT_TRUE(java.Receives("onToggleShow"));
    EXPECT_EQ(java.Process().Count("onFlashClick"), 1);
}

TEST_F(TrayIconTest, MenuItemsCallBackAndMuteToggles)
{
    JavaProgram java(x_, folder_.Path());
    const Window icon = StartTray(java);
    ASSERT_TRUE(Shows(icon, kRed));
    Display* display = x_.Connection();
    struct Case {
        // The first Down selects the first item, so 1 is Options and 4 is Quit, the separator
        // taking no step.
        int downs;  // Options, Mute, Show, then Quit past the separator
        const char* callback;
    };
    // Mute comes three times because the item keeps its state: it reports 1, then 0, and 1 again
    // after other items were used in between.
    const Case cases[] = {{1, "onOptions"}, {2, "onMute 1"}, {2, "onMute 0"}, {3, "onShow"}, {4, "onQuit"},
                          {2, "onMute 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callback);
        Click(display, icon, 3);
        ASSERT_TRUE(WaitUntil([&] { return MenuOpen(); }, 5s));
        // Away from the menu, so that no item is chosen by the pointer.
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 630, 470);
        XSync(display, False);
        for (int i = 0; i < c.downs; ++i) PressKey(display, "Down");
        PressKey(display, "Return");
        EXPECT_TRUE(java.Receives(c.callback));
        // The menu must be gone before the next round, or `MenuOpen` would take the old one for
        // the new.
        ASSERT_TRUE(WaitUntil([&] { return !MenuOpen(); }, 5s));
    }
}

TEST_F(TrayIconTest, BlinksWithOneTimerAndStopsShowingThePicture)
{
    JavaProgram java(x_, folder_.Path());
    const Window icon = StartTray(java);
    ASSERT_TRUE(Shows(icon, kRed));
    ASSERT_EQ(java.Call("flashWindow 1"), 0);
    // The second call is deliberate: asking again while the icon blinks must not add another
    // timer.
    ASSERT_EQ(java.Call("flashWindow 1"), 0);
    // One 500 ms timer shows the picture and the blank about half the time each; two timers would flip
    // back what the other flipped.
    int shown = 0, blank = 0;
    // Thirty looks 100 ms apart cover about 3 s, or six phases of the timer. An even split would
    // be 15 and 15; the bound of 8 leaves room for delays.
    for (int i = 0; i < 30; ++i) {
        (ColourBox(x_.Connection(), icon, kRed).width > 0 ? shown : blank)++;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(shown, 8);
    EXPECT_GE(blank, 8);

    ASSERT_EQ(java.Call("flashWindow 0"), 0);
    EXPECT_TRUE(Shows(icon, kRed));
    // Twelve looks over 1.2 s span two periods of 500 ms, so a timer still running would show a
    // blank in one of them.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(ColourBox(x_.Connection(), icon, kRed).width, 16);
        std::this_thread::sleep_for(100ms);
    }
}

TEST_F(TrayIconTest, IconComesBackWhenTheNotificationAreaRestarts)
{
    JavaProgram java(x_, folder_.Path());
    ASSERT_NE(StartTray(java), 0u);
    // Blue differs from the red that a fresh icon starts with, so the check at the end shows that
    // the presence outlives the rebuild.
    ASSERT_EQ(java.Call("updatePresence 2 Online"), 0);
    host_->Stop();
    // Seeing 0 before the new host starts makes sure that the 1 at the end belongs to the new
    // icon.
    EXPECT_TRUE(WaitUntil([&] { return java.Call("isTrayShowing") == 0; }, 3s));
    StartHost();
    // The icon gets a new window, announced by the new host; the one from `StartTray` is of no use
    // any more.
    const Window icon = Docked();
    ASSERT_NE(icon, 0u);
    EXPECT_TRUE(Shows(icon, kBlue));
    EXPECT_EQ(java.Call("isTrayShowing"), 1);
}

TEST_F(TrayIconTest, WithoutTheTrayLibraryThereIsNoIcon)
{
    // A copy of the library alone in a folder finds no libeggtray.so beside it.
    const std::string alone = folder_.Path() + "/alone";
    std::filesystem::create_directories(alone);
    std::filesystem::copy_file(LibIdlePath(), alone + "/libidle.so");
    JavaProgram java(x_, folder_.Path(), JavaOptions{alone + "/libidle.so", "", {}});
    // The result is still 0: the missing library is reported on standard error, not to the Java
    // caller.
    EXPECT_EQ(java.Call("trayStart " + icons_ + "|Quit|Show|Mute|Options"), 0);
    EXPECT_TRUE(WaitUntil([&] {
        return java.Process().ErrorText().find("Unable to load libeggtray.so - can't show system tray icon\n\r") !=
               std::string::npos;
    }, 5s));
    EXPECT_EQ(java.Call("isTrayShowing"), 0);
    EXPECT_EQ(java.Call("updatePresence 2 Online"), 0);
    EXPECT_EQ(java.Call("flashWindow 1"), 0);
}

TEST_F(TrayIconTest, OverlongTextsAreCutToTheirBuffers)
{
    // 598 ASCII bytes and a two-byte character: the folder keeps 598 bytes, never half a character.
    const std::string folder = icons_ + std::string(598 - icons_.size(), 'd') + "\xC3\xA9/";
    // 126 bytes and a two-byte character, 128 in all, so that here too the cut can fall at a
    // character of more than one byte.
    const std::string label = std::string(126, 'm') + "\xC3\xA9";
    JavaProgram java(x_, folder_.Path());
    ASSERT_EQ(java.Call("trayStart " + folder + "|" + label + "|" + label + "|" + label + "|" + label), 0);
    ASSERT_NE(Docked(), 0u);
    EXPECT_EQ(java.Call("updatePresence 4 " + std::string(400, 's')), 0);
    // The folder's own closing slash is cut off with the last character, so "icons/" follows the
    // 598 bytes directly. That path does not exist, and the resulting message shows where the cut
    // fell.
    const std::string cut = "Failed to load '" + folder.substr(0, 598) + "icons/";
    EXPECT_TRUE(WaitUntil([&] { return java.Process().ErrorText().find(cut) != std::string::npos; }, 5s))
        << java.Process().ErrorText();
    EXPECT_EQ(java.Call("threads"), 1);  // the tray thread runs on
}

TEST_F(TrayIconTest, KdeFromTheStartProgramOrTheRootProperty)
{
    struct Case {
        const char* windowManager;  // nullptr: not set
        bool kwinRunning;
        int expected;
    };
    // Either sign is enough: "/usr/bin/kde4" alone gives 0, but 1 once the root property is there,
    // which also works with no start program set.
    const Case cases[] = {
        {"/usr/bin/startkde", false, 1}, {"/opt/bin/STARTKDE", false, 1}, {"/usr/bin/kde4", false, 0},
        {"/usr/bin/kde4", true, 1},      {nullptr, true, 1},              {nullptr, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.windowManager ? c.windowManager : "(unset)") << " " << c.kwinRunning);
        // The property lives on the server and outlasts the program, so each case sets or removes
        // it anew.
        if (c.kwinRunning)
            SetRootProperty(x_.Connection(), "KWIN_RUNNING", "KWIN_RUNNING", {1});
        else
            RemoveRootProperty(x_.Connection(), "KWIN_RUNNING");
        JavaOptions options;
        if (c.windowManager) options.environment.push_back(std::string("WINDOWMANAGER=") + c.windowManager);
        // The environment is handed over at the start of the process, hence a new program for each
        // case.
        JavaProgram java(x_, folder_.Path(), options);
        EXPECT_EQ(java.Call("isKDE"), c.expected);
    }
}

}  // namespace
}  // namespace idletest
