// The main window's menus against the agent fixture, in this process as the program runs it: where the
// window opens and what it saves, the session items of menu 288 logged out, logged in and disconnected,
// the plug-in items and tabs, and the notification-area icon's clicks and menu 302. Menus are prepared
// by sending the messages a menu sends as it opens; the menus that really open are watched by a timer
// of this thread, which the menu's own loop goes on dispatching, and ended by it.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/main_placement.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/plugin_loader.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;

// The open menu's window of this process, or null.
HWND OpenMenuWindow()
{
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(w)) return w;
    }
    return nullptr;
}

// Watches for a menu while it is installed: `seen` runs once with the menu's handle, a few rounds after
// the menu showed (so that it is painted), then the menu is ended.
class MenuWatch {
  public:
    explicit MenuWatch(std::function<void(HMENU)> seen = {})
    {
        Seen() = std::move(seen);
        Shown() = false;
        rounds_ = 0;
        timer_ = SetTimer(nullptr, 0, 50, &MenuWatch::Tick);
    }
    ~MenuWatch()
    {
        KillTimer(nullptr, timer_);
        Seen() = {};
    }
    bool shown() const { return Shown(); }

  private:
    static std::function<void(HMENU)>& Seen()
    {
        static std::function<void(HMENU)> seen;
        return seen;
    }
    static bool& Shown()
    {
        static bool shown = false;
        return shown;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        HWND menu = OpenMenuWindow();
        if (menu == nullptr || Shown()) return;
        if (++rounds_ < 6) return;
        Shown() = true;
        if (Seen()) Seen()(reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0)));
        EndMenu();
    }
    static inline int rounds_ = 0;
    UINT_PTR timer_ = 0;
};

std::wstring ItemText(HMENU menu, UINT id)
{
    wchar_t text[200] = {};
    GetMenuStringW(menu, id, text, 200, MF_BYCOMMAND);
    return text;
}

// "on", "off" or "-" (the menu lacks the item).
std::string ItemState(HMENU menu, UINT id, bool byPosition = false)
{
    const UINT state = GetMenuState(menu, id, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1)) return "-";
    return (state & MF_GRAYED) != 0 ? "off" : "on";
}

int CountItems(HMENU menu, UINT id)
{
    int n = 0;
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        if (GetMenuItemID(menu, i) == id) ++n;
    return n;
}

class MainMenusTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        SetUpProvider();
        ResetClientValues();
        qpcl::StartupValues() = {};
        StoreCloseNoticeChoice(L"0");
    }
    void TearDown() override
    {
        CloseMainWindow(main_, facade_);
        qpcl::UnloadPlugins();
        ProviderTest::TearDown();
    }
    static void StoreCloseNoticeChoice(const wchar_t* value)
    {
        qpcl::CClientSettings::Global().WriteProductValue(L"ShowCloseMessage", value);
    }

    // A logged-out main window, as automation starts it (no automatic log-in).
    void OpenLoggedOut()
    {
        main_ = std::make_unique<qpcl::CMainWnd>();
        main_->SetStartOptions(false, false, false, false, true);
        ASSERT_NE(main_->CreateMainWindow(), nullptr);
        facade_ = std::make_unique<qpcl::CClientFacade>(main_->Handle());
        main_->InitActionsPane();
    }
    void Close() { CloseMainWindow(main_, facade_); }

    HMENU Bar() { return GetMenu(main_->Handle()); }
    // Prepares the menu bar and each of its popups as opening them would.
    void PrepareMenus()
    {
        SendMessageW(main_->Handle(), WM_INITMENU, reinterpret_cast<WPARAM>(Bar()), 0);
        for (int i = 0; i < GetMenuItemCount(Bar()); ++i)
            if (HMENU popup = GetSubMenu(Bar(), i))
                SendMessageW(main_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), i);
    }
    HMENU PopupWith(UINT id)
    {
        for (int i = 0; i < GetMenuItemCount(Bar()); ++i)
            if (HMENU popup = GetSubMenu(Bar(), i); popup != nullptr && GetMenuState(popup, id, MF_BYCOMMAND) != UINT(-1))
                return popup;
        return nullptr;
    }
    // The session items of the prepared menu bar.
    std::string SessionItems()
    {
        HMENU file = PopupWith(ID_LOG_IN);
        if (file == nullptr) return "no item 557";
        std::wstring text = ItemText(file, ID_LOG_IN);
        return std::string(text.begin(), text.end()) + " " + ItemState(file, ID_LOG_IN) + "; 558 " +
               ItemState(file, ID_LOG_IN_AS) + "; 559 " + ItemState(file, ID_LOG_OUT) + "; status " +
               ItemState(file, 0, true) + "; 582 " + ItemState(Bar(), ID_PLUGINS);
    }
    std::string Expected(const std::wstring& text557, const char* rest)
    {
        return std::string(text557.begin(), text557.end()) + " " + rest;
    }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
};

TEST_F(MainMenusTest, TheWindowOpensWhereItWasSavedAndSavesWhereItIsMoved)
{
    qpcl::CRegistryKey key(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost");
    const auto clear = [&] {
        for (const wchar_t* name : {L"X", L"Y", L"Width", L"Height"}) key.DeleteValue(name);
    };
    const auto write = [](const wchar_t* name, const wchar_t* value) {
        qpcl::CClientSettings::Global().WriteProductValue(name, value);
    };
    // The saved values as the placement reads them.
    struct Case {
        const char* what;
        const wchar_t *x, *width;
        int left, wide;
    };
    RECT desktop{};
    GetClientRect(GetDesktopWindow(), &desktop);
    const Case cases[] = {
        {"nothing saved", nullptr, nullptr, desktop.right - 254, 244},
        {"a width of 40", L"12", L"40", 12, 244},
        {"a width of 41", L"12", L"41", 12, 41},
        {"a negative left edge", L"-3", L"300", desktop.right - 254, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        if (c.x != nullptr) write(L"X", c.x);
        if (c.width != nullptr) write(L"Width", c.width);
        const RECT placed = qpcl::ApplySavedPlacement(qpcl::DefaultPlacement(desktop, false), qpcl::ReadSavedPlacement());
        EXPECT_EQ(placed.left, c.left);
        EXPECT_EQ(placed.right - placed.left, c.wide);
        EXPECT_EQ(placed.top, desktop.top + 10);
        EXPECT_EQ(placed.bottom - placed.top, 436);
    }

    // Nothing saved: 244 x 436 with its right edge 10 pixels left of the desktop's, 10 pixels from the top.
    clear();
    OpenLoggedOut();
    RECT r{};
    GetWindowRect(main_->Handle(), &r);
    EXPECT_EQ(r.left, desktop.right - 254);
    EXPECT_EQ(r.top, desktop.top + 10);
    EXPECT_EQ(r.right - r.left, 244);
    EXPECT_EQ(r.bottom - r.top, 436);
    // Dragged partly off the left: saved at 0 with its full width.
    SetWindowPos(main_->Handle(), nullptr, -60, 30, 244, 436, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(qpcl::CClientSettings::Global().ReadProductValue(L"X", L""), L"0");
    EXPECT_EQ(qpcl::CClientSettings::Global().ReadProductValue(L"Y", L""), L"30");
    EXPECT_EQ(qpcl::CClientSettings::Global().ReadProductValue(L"Width", L""), L"244");
    Close();

    // A left edge right of the screen comes back until the window's right edge meets the screen's.
    write(L"X", L"20000");
    OpenLoggedOut();
    GetWindowRect(main_->Handle(), &r);
    const RECT screen = qpcl::VirtualScreen(desktop);
    EXPECT_EQ(r.right, screen.right);
    EXPECT_EQ(r.top, 30);
    Close();
    clear();
}

TEST_F(MainMenusTest, TheSessionItemsFollowLoggedOutLoggedInAndDisconnected)
{
    const std::wstring logInAs = qpcl::LoadResString(IDS_LOG_IN_AS_FORMAT);
    const auto format = [&](const std::wstring& id) { return qpcl::FormatText(logInAs, 1024, id.c_str()); };

    // Logged out with a saved password, then without one.
    for (bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "logged out, password saved" : "logged out, nothing saved");
        qpcl::CLoginRecord record = RecordOf("w424");
        record.savePassword = saved ? 1 : 0;
        ASSERT_TRUE(Session().UpdateCachedLogin(record, saved ? PasswordOf("w424").c_str() : L""));
        OpenLoggedOut();
        PrepareMenus();
        EXPECT_EQ(SessionItems(), Expected(format(saved ? record.userId : L""),
                                           saved ? "on; 558 on; 559 off; status off; 582 off"
                                                 : "off; 558 on; 559 off; status off; 582 off"));
        // Without a user there is no archive search and no password change.
        EXPECT_EQ(ItemState(Bar(), ID_ARCHIVE_SEARCH), "-");
        EXPECT_EQ(ItemState(Bar(), ID_CHANGE_PASSWORD), "-");
        EXPECT_EQ(ItemState(Bar(), ID_ORGANIZE_CONTACTS), "off");
        Close();
    }

    // Logged in.
    {
        SCOPED_TRACE("logged in");
        OpenMainLoggedIn(Session(), RecordOf("w421"), PasswordOf("w421"), main_, facade_);
        ASSERT_NE(main_->User(), nullptr);
        PrepareMenus();
        EXPECT_EQ(SessionItems(), Expected(format(RecordOf("w421").userId), "off; 558 off; 559 on; status on; 582 off"));
        // The rights decide whether the archive search and the password change are offered, each once.
        const bool archive = qpcl::wrap::CanSearchArchive(main_->User()) != 0;
        const bool password = qpcl::wrap::CanModifyPassword(main_->User()) != 0;
        PrepareMenus();
        EXPECT_EQ(ItemState(Bar(), ID_ARCHIVE_SEARCH), archive ? "on" : "-");
        EXPECT_EQ(ItemState(Bar(), ID_CHANGE_PASSWORD), password ? "on" : "-");
        if (archive) {
            EXPECT_EQ(CountItems(PopupWith(ID_HIDE), ID_ARCHIVE_SEARCH), 1);
        }
        Close();
    }

    // Disconnected: the agent of the session stops.
    {
        SCOPED_TRACE("disconnected");
        const std::string answer = fixture_.Control("agent");
        ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
        const long port = std::stol(answer.substr(3));
        OpenMainLoggedIn(Session(), RecordOf("w422", port), PasswordOf("w422"), main_, facade_);
        ASSERT_EQ(fixture_.Control("stop " + std::to_string(port)), "ok");
        ASSERT_TRUE(wintest::PumpUntil([&] { return main_->User() == nullptr; }, 30000));
        ASSERT_TRUE(main_->SessionEstablished());
        PrepareMenus();
        EXPECT_EQ(SessionItems(), Expected(qpcl::LoadResString(IDS_RECONNECT_MENU), "on; 558 off; 559 off; status off; 582 off"));
        Close();
    }
}

TEST_F(MainMenusTest, PluginItemsAreAddedOnceAndTheTabCommandsWrap)
{
    auto& records = qpcl::PluginList();
    const auto add = [&](int kind, const wchar_t* caption, bool menu) -> const qpcl::CPluginInfo* {
        qpcl::CPluginInfo& record = records.emplace_back();
        record.kind = kind;
        record.caption = caption;
        record.menu = menu;
        return &record;
    };
    add(qpcl::CPluginInfo::kAction, L"Look up", true);
    add(qpcl::CPluginInfo::kAction, L"Only a pane row", false);
    const qpcl::CPluginInfo* first = add(qpcl::CPluginInfo::kTab, L"News", true);
    const qpcl::CPluginInfo* second = add(qpcl::CPluginInfo::kTab, L"Weather", true);
    OpenMainLoggedIn(Session(), RecordOf("w425"), PasswordOf("w425"), main_, facade_);
    ASSERT_NE(main_->User(), nullptr);

    HMENU contacts = PopupWith(ID_CONTACT_PROPERTIES);
    ASSERT_NE(contacts, nullptr);
    PrepareMenus();
    const int items = GetMenuItemCount(contacts);
    PrepareMenus();
    EXPECT_EQ(GetMenuItemCount(contacts), items);
    EXPECT_EQ(CountItems(contacts, qpcl::kPluginCommandFirst), 1);
    EXPECT_EQ(ItemState(contacts, qpcl::kPluginCommandFirst + 1), "-");
    EXPECT_EQ(ItemText(contacts, qpcl::kPluginCommandFirst), L"Look up");
    EXPECT_EQ(ItemState(contacts, qpcl::kPluginCommandFirst), "on");
    EXPECT_EQ(ItemState(Bar(), ID_PLUGINS), "on");
    // The item before the plug-in items is a separator.
    const int at = GetMenuItemCount(contacts) - 1;
    EXPECT_EQ(GetMenuItemID(contacts, at), qpcl::kPluginCommandFirst);
    EXPECT_NE(GetMenuState(contacts, static_cast<UINT>(at - 1), MF_BYPOSITION) & MF_SEPARATOR, 0u);

    // Next tab walks the tabs and returns to the contact list; previous goes from the list to the last.
    std::vector<const qpcl::CPluginInfo*> seen;
    for (int i = 0; i < 3; ++i) {
        SendMessageW(main_->Handle(), WM_COMMAND, ID_NEXT_TAB, 0);
        seen.push_back(main_->SelectedTab());
    }
    EXPECT_EQ(seen, (std::vector<const qpcl::CPluginInfo*>{first, second, nullptr}));
    SendMessageW(main_->Handle(), WM_COMMAND, ID_PREVIOUS_TAB, 0);
    EXPECT_EQ(main_->SelectedTab(), second);
    // With a tab shown the list's commands are greyed.
    PrepareMenus();
    EXPECT_EQ(ItemState(contacts, ID_NEW_FOLDER), "off");
    SendMessageW(main_->Handle(), WM_COMMAND, ID_PREVIOUS_TAB, 0);
    SendMessageW(main_->Handle(), WM_COMMAND, ID_PREVIOUS_TAB, 0);
    EXPECT_EQ(main_->SelectedTab(), nullptr);
    PrepareMenus();
    EXPECT_EQ(ItemState(contacts, ID_NEW_FOLDER), "on");

    // The view toggles change the options the window saves.
    SendMessageW(main_->Handle(), WM_COMMAND, ID_ALWAYS_ON_TOP, 0);
    SendMessageW(main_->Handle(), WM_COMMAND, ID_SHOW_ACTIONS, 0);
    EXPECT_NE(GetWindowLongW(main_->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    PrepareMenus();
    EXPECT_NE(GetMenuState(Bar(), ID_ALWAYS_ON_TOP, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(GetMenuState(Bar(), ID_SHOW_ACTIONS, MF_BYCOMMAND) & MF_CHECKED, 0u);
    main_->SaveViewOptions();
    EXPECT_EQ(qpcl::CClientSettings::Global().ReadProductValue(L"OnTop", L""), L"1");
    EXPECT_EQ(qpcl::CClientSettings::Global().ReadProductValue(L"ShowActions", L""), L"0");
    SendMessageW(main_->Handle(), WM_COMMAND, ID_ALWAYS_ON_TOP, 0);
    SendMessageW(main_->Handle(), WM_COMMAND, ID_SHOW_ACTIONS, 0);
    EXPECT_EQ(GetWindowLongW(main_->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

    // Menu 288 open, as the user sees it.
    std::string shot;
    {
        MenuWatch watch([&](HMENU) { shot = wintest::SaveScreenshot(nullptr, "contacts-menu"); });
        SetForegroundWindow(main_->Handle());
        PostMessageW(main_->Handle(), WM_SYSCOMMAND, SC_KEYMENU, 'c');
        EXPECT_TRUE(wintest::PumpUntil([&] { return watch.shown(); }, 10000));
    }
    EXPECT_FALSE(shot.empty());
}

TEST_F(MainMenusTest, EnterOpensOrClosesASelectedFolder)
{
    SeedContactList(fixture_, "w426", {FolderRecord(1, 0, "Team")});
    OpenMainLoggedIn(Session(), RecordOf("w426"), PasswordOf("w426"), main_, facade_);
    ASSERT_NE(main_->User(), nullptr);
    qpcl::CContactTreeWnd& tree = main_->ContactList().Tree();
    ASSERT_TRUE(wintest::PumpUntil([&] { return tree.IsLoaded() && tree.FolderRowByName(L"Team") != nullptr; }, 30000));
    tree.ClearSelection();
    tree.AddRowToSelection(tree.FolderRowByName(L"Team"));
    ASSERT_EQ(tree.IsFolderExpanded(L"Team"), 1);
    // The tree's Enter key is the window's Enter command.
    SendMessageW(tree.Handle(), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(tree.IsFolderExpanded(L"Team"), 0);
    SendMessageW(main_->Handle(), WM_COMMAND, ID_SEND_MESSAGE, 0);
    EXPECT_EQ(tree.IsFolderExpanded(L"Team"), 1);
}

TEST_F(MainMenusTest, IconClicksOpenTheMenuAfterTheDoubleClickTimeOrShowTheWindow)
{
    OpenLoggedOut();
    const auto notify = [&](UINT mouse) { SendMessageW(main_->Handle(), qpcl::WM_QP_TRAY_NOTIFY, 0, mouse); };
    qpcl::SetSoundMuted(true);

    // A right click opens menu 302 at once: the statuses' submenu, the session items, mute checked, and
    // the show command as the default.
    std::wstring logIn;
    UINT muted = 0, defaultItem = 0;
    std::string status;
    {
        MenuWatch watch([&](HMENU menu) {
            logIn = ItemText(menu, ID_LOG_IN);
            muted = GetMenuState(menu, ID_MUTE_SOUNDS, MF_BYCOMMAND) & MF_CHECKED;
            defaultItem = GetMenuDefaultItem(menu, FALSE, 0);
            status = ItemState(menu, 0, true);
        });
        notify(WM_RBUTTONUP);
        EXPECT_TRUE(watch.shown());
    }
    EXPECT_EQ(logIn.substr(0, 6), qpcl::LoadResString(IDS_LOG_IN_AS_FORMAT).substr(0, 6));
    EXPECT_NE(muted, 0u);
    EXPECT_EQ(defaultItem, static_cast<UINT>(ID_SHOW_MAIN_WINDOW));
    EXPECT_EQ(status, "off");
    // Its mute item toggles the sounds.
    SendMessageW(main_->Handle(), WM_COMMAND, ID_MUTE_SOUNDS, 0);
    EXPECT_FALSE(qpcl::IsSoundMuted());
    qpcl::SetSoundMuted(true);

    // A single click opens it only once the double-click time has passed.
    {
        MenuWatch watch;
        notify(WM_LBUTTONDOWN);
        notify(WM_LBUTTONUP);
        EXPECT_FALSE(watch.shown());
        EXPECT_TRUE(wintest::PumpUntil([&] { return watch.shown(); }, GetDoubleClickTime() + 10000));
    }

    // A double click shows the window and opens no menu.
    ShowWindow(main_->Handle(), SW_HIDE);
    {
        MenuWatch watch;
        notify(WM_LBUTTONDOWN);
        notify(WM_LBUTTONUP);
        notify(WM_LBUTTONDBLCLK);
        notify(WM_LBUTTONUP);
        wintest::PumpFor(GetDoubleClickTime() + 1000);
        EXPECT_FALSE(watch.shown());
    }
    EXPECT_TRUE(IsWindowVisible(main_->Handle()));
}

}  // namespace
