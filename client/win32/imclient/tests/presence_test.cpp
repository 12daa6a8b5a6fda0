// The presence pieces against the agent fixture, in this process: the status list built from a user's
// saved statuses, the privacy lists loaded and saved, and the presence button in the logged-in main
// window, whose chosen status a peer engine session in this process reads back.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/privacy_lists.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/startup_options.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"
#include "engine/QP.h"

namespace {

using namespace qpcltest;
using qpcom::ComPtr;

// Tests here log users in through the inherited provider fixture and then compare the client's
// shared settings with what was stored in the directory for them. A user's attributes are changed
// before the log-in, and pointers obtained from the user are released before the session lets the
// user go.
class PresenceTest : public ProviderTest {
  protected:
    // Sets the saved statuses stored for `name` in the directory ("kind;title;reply" records, tab
    // separated; empty removes them).
    void StoreStatuses(const std::string& name, const std::string& records)
    {
        // The fixture command takes the attribute name and then its value. With no records the
        // value and its separating space are both left off, which clears the attribute. A failed
        // assertion here ends this helper but not the test that called it.
        ASSERT_EQ(fixture_.Control("modify " + fixture_.User(name).dn + " vqpCustomStatusList" +
                                   (records.empty() ? "" : " " + records)),
                  "ok");
    }
    // Copies the list as the last RefreshSavedStatuses left it, so a test refreshes first. State
    // and title become a pair, which lets a whole list be compared, order included, in one
    // expectation.
    static std::vector<std::pair<int, std::wstring>> Entries()
    {
        std::vector<std::pair<int, std::wstring>> entries;
        for (const qpcl::CSavedStatus& s : qpcl::CClientSettings::Global().Statuses())
            entries.emplace_back(static_cast<int>(s.state), s.title);
        return entries;
    }
    // The result belongs to the logged-in user, so callers drop it before that user is logged out.
    static ComPtr<IQPUserSettings> SettingsOf(IQPUser* user)
    {
        return ComPtr<IQPUserSettings>::Adopt(qpcl::wrap::GetUserSettings(user));
    }
};

TEST_F(PresenceTest, TheStatusListHoldsTheStandardEntriesAndTheSavedStatusesInOrder)
{
    // The offline title comes from the resources because the client shows it in the language in
    // use. The expected lists must hold the same text.
    const std::wstring offline = qpcl::LoadResString(IDS_APPEAR_OFFLINE);
    struct Case {
        const char* user;
        std::string saved;  // as stored in the directory
        // Tells two empty lists apart: with 0 the client offers its four defaults, with 1 it takes
        // the emptiness as the user's choice and keeps the two standard entries.
        long customCreated;
        std::vector<std::pair<int, std::wstring>> entries;
    };
    // Stored kinds are not the client's state values: a record of kind 3 comes back as state 8 and
    // kind 4 as state 16. The w362 records are stored as Out, Meeting, call and must come back
    // grouped by state, with titles sorted inside a state. A case-sensitive sort would put Meeting
    // before call, since capitals have lower codes.
    const Case cases[] = {
        // Never made a status: the four defaults.
        {"w360", "", 0, {{64, L"Available"}, {8, L"Busy"}, {16, L"Away"}, {1, offline}}},
        // Made some and removed them all: the two standard entries alone.
        {"w361", "", 1, {{64, L"Available"}, {1, offline}}},
        // Busy titles that differ from alphabetical order only in letter case.
        {"w362",
         "4;Out;back at two\t3;Meeting;\t3;call;",
         1,
         {{64, L"Available"}, {8, L"call"}, {8, L"Meeting"}, {16, L"Out"}, {1, offline}}},
    };
    EXPECT_EQ(qpcl::CClientSettings::Global().RefreshSavedStatuses(), 0) << "nobody logged in";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        StoreStatuses(c.user, c.saved);
        ComPtr<IQPUser> user = LogIn(c.user);
        ASSERT_TRUE(user);
        ComPtr<IQPUserSettings> settings = SettingsOf(user.Get());
        ASSERT_TRUE(settings);
        // Set on every pass, since the list depends on this value as well as on the records, and a
        // value left from an earlier run would change the result.
        ASSERT_EQ(settings->SetCustomCreated(c.customCreated), S_OK);
        // The return value is the number of entries, standard ones included: 4, 2 and 5 for the
        // three cases.
        EXPECT_EQ(qpcl::CClientSettings::Global().RefreshSavedStatuses(),
                  static_cast<long>(c.entries.size()));
        EXPECT_EQ(Entries(), c.entries);
        // The pair list carries no reply text, so it is checked here. Index 3 counts from zero
        // through Available, call, Meeting to Out, the one record stored with a reply.
        if (c.user == std::string("w362")) {
            QPPresenceState state = QPPrsInvalid;
            std::wstring title, reply;
            qpcl::CClientSettings::Global().GetSavedStatus(3, &state, &title, &reply);
            EXPECT_EQ(state, QPPrsAway);
            EXPECT_EQ(reply, L"back at two");
        }
        // The settings go before the log-out and the user pointer before ReleaseUser, so nothing
        // from this user is still held when the next case logs in.
        settings.Reset();
        user->Logout();
        user.Reset();
        Session().ReleaseUser();
    }
    // With the last user released the refresh yields 0 again, so entries of an earlier user do not
    // linger.
    EXPECT_EQ(qpcl::CClientSettings::Global().RefreshSavedStatuses(), 0);
}

TEST_F(PresenceTest, PrivacyListsSendOnlyTheMarkedChanges)
{
    qpcl::CClientSettings& settings = qpcl::CClientSettings::Global();
    // Both lists are references to objects shared beyond this test, so they may hold rows from
    // earlier use and are emptied again at the end.
    qpcl::CPrivacyList& allowed = qpcl::PrivacyAllowedList();
    qpcl::CPrivacyList& denied = qpcl::PrivacyDeniedList();
    EXPECT_EQ(settings.LoadPrivacyAllowedList(allowed), 0) << "nobody logged in";
    EXPECT_EQ(allowed.Count(), 0u);

    ComPtr<IQPUser> user = LogIn("w363");
    ASSERT_TRUE(user);
    const auto reload = [&] {
        // Emptying both lists first makes sure that the rows seen afterwards were loaded from the
        // server and are not local edits.
        allowed.DeleteAll();
        denied.DeleteAll();
        EXPECT_EQ(settings.LoadPrivacyAllowedList(allowed), 0);
        EXPECT_EQ(settings.LoadPrivacyDeniedList(denied), 0);
    };
    // Turns a list into plain names for comparison. The everyone-else row has no contact name to
    // compare, so it is shown as an asterisk.
    const auto names = [](qpcl::CPrivacyList& list) {
        std::vector<std::wstring> shown;
        for (size_t i = 0; i < list.Count(); ++i)
            shown.push_back(list.At(i).everyoneElse ? L"*" : list.At(i).name);
        return shown;
    };
    // A run before this one may have left entries: remove them first.
    reload();
    // Marking a row does not take it out of the list; the save acts on the marks. The
    // everyone-else row stays unmarked, so the default remains in force while the named rows go.
    for (size_t i = 0; i < allowed.Count(); ++i)
        allowed.At(i).removed = !allowed.At(i).everyoneElse;
    EXPECT_EQ(settings.SavePrivacyAllowedList(allowed), 0);
    reload();
    EXPECT_EQ(names(allowed), std::vector<std::wstring>{L"*"}) << "everyone else is allowed by default";
    EXPECT_TRUE(names(denied).empty());

    // One row added, one added and removed again: only the first reaches the server.
    const auto row = [&](const wchar_t* id) {
        // The contact comes from the live session, so this works only while the user is logged in.
        // The row is marked as added, because the save passes on marked changes.
        auto entry = std::make_unique<qpcl::CPrivacyEntry>();
        entry->contact = ComPtr<IQPContact>::Adopt(Session().LookupUser(id));
        EXPECT_TRUE(entry->contact);
        entry->name = qpcl::GetContactDisplayName(entry->contact.Get()).Text();
        entry->added = 1;
        return entry;
    };
    const std::wstring kept = Wide(fixture_.User("w364").name);
    allowed.Append(row(kept.c_str())).added = 1;
    // This row carries both marks, added and removed, which cancel each other out. Append returns
    // the stored entry, so the mark can be set on it directly.
    allowed.Append(row(Wide(fixture_.User("w365").name).c_str())).removed = 1;
    EXPECT_EQ(settings.SavePrivacyAllowedList(allowed), 0);
    reload();
    // Two rows are w364 and everyone else. A third would mean that the cancelled row for w365 had
    // been sent.
    ASSERT_EQ(allowed.Count(), 2u);
    // The expected name is looked up afresh and passed through the same display-name function the
    // row used, so the check holds whatever form that name takes.
    EXPECT_EQ(allowed.At(0).name,
              qpcl::GetContactDisplayName(ComPtr<IQPContact>::Adopt(Session().LookupUser(kept.c_str())).Get())
                  .Text());
    EXPECT_TRUE(allowed.EveryoneElse() != nullptr);

    // Everyone else denied: the row is in the denied list only.
    auto everyone = std::make_unique<qpcl::CPrivacyEntry>();
    // This row stands for a default, not a person, so it needs no contact. Saving it in the denied
    // list also takes it out of the allowed list, as the reload shows.
    everyone->everyoneElse = 1;
    denied.Append(std::move(everyone));
    EXPECT_EQ(settings.SavePrivacyDeniedList(denied), 0);
    reload();
    EXPECT_EQ(allowed.EveryoneElse(), nullptr);
    ASSERT_NE(denied.EveryoneElse(), nullptr);

    // Back to the defaults for a later run.
    for (size_t i = 0; i < allowed.Count(); ++i)
        allowed.At(i).removed = 1;
    // One save carries both changes: the row for w364 goes and everyone else returns to the
    // allowed list.
    auto back = std::make_unique<qpcl::CPrivacyEntry>();
    back->everyoneElse = 1;
    allowed.Append(std::move(back));
    EXPECT_EQ(settings.SavePrivacyAllowedList(allowed), 0);
    reload();
    EXPECT_EQ(names(allowed), std::vector<std::wstring>{L"*"});
    // The rows hold contacts of this session, so the shared lists are emptied before the log-out.
    allowed.DeleteAll();
    denied.DeleteAll();
    user->Logout();
}

TEST_F(PresenceTest, PrivacyListsAreNotSentWhenTheAdministratorLockedThem)
{
    // The lock names the blocking attribute and is stored before the log-in, so the session starts
    // with it in place.
    ASSERT_EQ(fixture_.Control("modify " + fixture_.User("w369").dn + " vqpLockedAttrList vqpBlocking"),
              "ok");
    ComPtr<IQPUser> user = LogIn("w369");
    ASSERT_TRUE(user);
    qpcl::CClientSettings& settings = qpcl::CClientSettings::Global();
    qpcl::CPrivacyList& allowed = qpcl::PrivacyAllowedList();
    allowed.DeleteAll();
    auto row = std::make_unique<qpcl::CPrivacyEntry>();
    row->contact = ComPtr<IQPContact>::Adopt(Session().LookupUser(Wide(fixture_.User("w370").name).c_str()));
    ASSERT_TRUE(row->contact);
    row->added = 1;
    allowed.Append(std::move(row));
    // The save returns 0 for a locked list too, so the result alone cannot show that it was held
    // back. The mark that is still set, and the reload below, show it.
    EXPECT_EQ(settings.SavePrivacyAllowedList(allowed), 0);
    EXPECT_EQ(allowed.At(0).added, 1) << "nothing was sent";
    allowed.DeleteAll();
    EXPECT_EQ(settings.LoadPrivacyAllowedList(allowed), 0);
    // A fresh load gives the everyone-else row alone; the row for w370 never reached the server.
    ASSERT_EQ(allowed.Count(), 1u);
    EXPECT_EQ(allowed.At(0).everyoneElse, 1);
    allowed.DeleteAll();
    user->Logout();
}

// The events of the peer's session are not looked at; its contact cache follows them.
int32_t IgnoreEvent(QPEventHandle, uint32_t, uintptr_t)
{
    return 0;
}

// Runs the real main window around the presence button. OpenLoggedIn fills the window and the
// facade, the menu helpers question the button without showing a menu, and TearDown closes both.
class PresenceButtonTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        SetUpProvider();
        // Client values and start-up options are shared by the whole process, so they are reset
        // before a window reads them.
        ResetClientValues();
        qpcl::StartupValues() = {};
    }
    void TearDown() override
    {
        // The window goes first, while the session it uses still exists; the base class then takes
        // that down.
        CloseMainWindow(main_, facade_);
        ProviderTest::TearDown();
    }
    // The main window logged in as `name` through its saved log-in, as the program starts.
    void OpenLoggedIn(const std::string& name)
    {
        OpenMainLoggedIn(Session(), RecordOf(name), PasswordOf(name), main_, facade_);
        // A fatal assertion inside the helper returns from the helper alone, so it has to be asked
        // for here before going on.
        if (HasFatalFailure()) return;
        wintest::PumpFor(300);
    }
    // The menu as the button opens it: menu 287's items below the statuses.
    struct Item {
        UINT id;
        std::wstring text;
        bool checked;
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> StatusMenu()
    {
        HMENU loaded = LoadMenuW(qpcl::State().languageLibrary, MAKEINTRESOURCEW(IDM_STATUS));
        HMENU menu = GetSubMenu(loaded, 0);
        // The button fills the popup it is given, so the test sees the texts, ids and check marks
        // the user would get.
        main_->AvailButton().BuildStatusMenu(menu);
        std::vector<Item> items;
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            const UINT id = GetMenuItemID(menu, i);
            // Skips separators, whose id is 0, and commands such as the editing one, leaving the
            // statuses in menu order.
            if (id < ID_STATUS_FIRST || id > ID_STATUS_LAST) continue;
            wchar_t text[100] = {};
            GetMenuStringW(menu, i, text, 100, MF_BYPOSITION);
            items.push_back({id, text, (GetMenuState(menu, i, MF_BYPOSITION) & MF_CHECKED) != 0});
        }
        // Destroying the loaded menu also destroys its submenu, so the popup needs no call of its
        // own.
        DestroyMenu(loaded);
        return items;
    }

    // Whether the button's menu offers the editing of the saved statuses.
    bool EditCommandEnabled()
    {
        HMENU loaded = LoadMenuW(qpcl::State().languageLibrary, MAKEINTRESOURCEW(IDM_STATUS));
        HMENU menu = GetSubMenu(loaded, 0);
        // Windows sends this message just before a popup appears. Sending it by hand makes the
        // button set the state of its commands without a menu loop that would block the test.
        SendMessageW(main_->AvailButton().Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
        // If the command were absent, GetMenuState would return -1, which has the grey bit set, so
        // absence also counts as not enabled.
        const bool enabled = (GetMenuState(menu, ID_CUSTOM_STATUSES, MF_BYCOMMAND) & MF_GRAYED) == 0;
        DestroyMenu(loaded);
        return enabled;
    }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
};

TEST_F(PresenceButtonTest, ChoosingBusyFromTheMenuIsWhatAPeerReads)
{
    // Naming the attributes without a value clears saved statuses and locks left by other runs;
    // either would change the menu or grey the editing command.
    ASSERT_EQ(fixture_.Control("modify " + fixture_.User("w366").dn + " vqpCustomStatusList"), "ok");
    ASSERT_EQ(fixture_.Control("modify " + fixture_.User("w366").dn + " vqpLockedAttrList"), "ok");
    OpenLoggedIn("w366");
    EXPECT_TRUE(EditCommandEnabled());
    {
        // The block releases the settings before the test goes on. The value 0 together with no
        // saved statuses gives the four defaults expected below.
        ComPtr<IQPUserSettings> settings =
            ComPtr<IQPUserSettings>::Adopt(qpcl::wrap::GetUserSettings(main_->User()));
        ASSERT_TRUE(settings);
        ASSERT_EQ(settings->SetCustomCreated(0), S_OK);
    }
    // The logged-in layout: the bar along the top.
    qpcl::CAvailButton& button = main_->AvailButton();
    ASSERT_TRUE(button.IsWindow());
    EXPECT_TRUE(IsWindowVisible(button.Handle()));
    EXPECT_EQ(button.ControlId(), IDC_AVAIL_BUTTON);
    RECT client = main_->ClientRect(), bar{};
    GetWindowRect(button.Handle(), &bar);
    // Passing 2 points converts both corners of the rectangle from screen to client coordinates.
    // The margin is 3 on both sides, so a client width of 300 gives a bar of 294.
    MapWindowPoints(nullptr, main_->Handle(), reinterpret_cast<POINT*>(&bar), 2);
    EXPECT_EQ(bar.left, 3);
    EXPECT_EQ(bar.top, 4);
    EXPECT_EQ(bar.right - bar.left, client.right - 6);
    EXPECT_EQ(bar.bottom - bar.top, 22);
    EXPECT_EQ(main_->TrayIcon().Tip(), L"Varden Quillpost - Available");

    // Ids count up from 517 in menu order. A mnemonic is the first letter not yet taken: Available
    // takes A, so Away falls back to w and Appear Offline to p.
    EXPECT_EQ(StatusMenu(), (std::vector<Item>{{517, L"&Available", true},
                                               {518, L"&Busy", false},
                                               {519, L"A&way", false},
                                               {520, L"A&ppear Offline", false}}));

    // A peer in this process watches the user through a conversation.
    const std::wstring peerName = Wide(fixture_.User("w367").name), peerPassword = PasswordOf("w367");
    QPUserHandle peer = nullptr;
    QPResultCode rc = 0;
    // One particular result code is retried, up to 20 times with 250 ms between, about five
    // seconds of waiting. Any other result, success included, ends the loop and is judged by the
    // assertion after it.
    for (int attempt = 0; attempt < 20; ++attempt) {
        rc = QPLogin(peerName.c_str(), peerPassword.c_str(), nullptr, L"127.0.0.1", fixture_.Port("tls"),
                     &IgnoreEvent, 0, &peer);
        if (rc != 0xD123u) break;
        Sleep(250);
    }
    ASSERT_EQ(rc, 0u);
    // Adding w366 to a conversation gives the peer a contact handle for that user, and the status
    // is read through this handle.
    QPConferenceHandle talk = nullptr;
    ASSERT_EQ(QPCreateConference(peer, &talk), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(talk, Wide(fixture_.User("w366").dn).c_str(), nullptr), 0u);
    QPContactHandle watched = nullptr;
    ASSERT_EQ(QPGetParticipant(talk, 1, &watched), 0u);
    // The status starts at 0, which matches none of the awaited values, so a read that yields
    // nothing keeps the wait going.
    const auto peerReads = [&] {
        uint16_t status = 0;
        QPGetContactStatus(watched, &status, nullptr, 0);
        return status;
    };
    // The peer's numbers differ from the client's states: available is 2 here but 64 in the
    // client, busy 3 against 8. The change travels through the server, so the test waits up to 30
    // seconds while pumping messages.
    EXPECT_TRUE(wintest::PumpUntil([&] { return peerReads() == 2; }, 30000)) << "available";

    // The chosen entry comes from the button to the main window.
    SendMessageW(button.Handle(), WM_COMMAND, 518, 0);
    // SendMessage returns after the command has been handled, so the window's own state can be
    // checked at once, while the peer's view needs a wait.
    EXPECT_EQ(main_->OwnPresence(), QPPrsBusy);
    EXPECT_TRUE(wintest::PumpUntil([&] { return peerReads() == 3; }, 30000)) << "busy";
    EXPECT_EQ(main_->TrayIcon().Tip(), L"Varden Quillpost - Busy");
    EXPECT_EQ(main_->TrayIcon().IconId(), static_cast<UINT>(IDI_TRAY_BUSY));
    // The menu is built anew because the check marks are set at building time; the earlier list
    // would still mark Available.
    const std::vector<Item> after = StatusMenu();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_FALSE(after[0].checked);
    EXPECT_TRUE(after[1].checked);
    wintest::PumpFor(300);
    EXPECT_FALSE(wintest::SaveScreenshot(main_->Handle(), "busy").empty());

    // Appearing offline: the peer reads offline, and the menu marks the offline entry by its name.
    SendMessageW(button.Handle(), WM_COMMAND, 520, 0);
    EXPECT_EQ(main_->OwnPresence(), QPPrsOffline);
    EXPECT_TRUE(wintest::PumpUntil([&] { return peerReads() == 1; }, 30000)) << "offline";
    EXPECT_EQ(main_->TrayIcon().IconId(), static_cast<UINT>(IDI_TRAY_OFFLINE));
    const std::vector<Item> offlineMenu = StatusMenu();
    ASSERT_EQ(offlineMenu.size(), 4u);
    EXPECT_TRUE(offlineMenu[3].checked);
    EXPECT_FALSE(offlineMenu[1].checked);

    // The peer's handles are released from the inside out: contact, conversation, then the session
    // they came from.
    EXPECT_EQ(QPReleaseContact(&watched), 0u);
    EXPECT_EQ(QPReleaseConference(&talk), 0u);
    EXPECT_EQ(QPLogout(&peer), 0u);
}

TEST_F(PresenceButtonTest, TheMenuListsTwentyStatusesAtMostAndGreysEditingALockedList)
{
    // Makes 22 tab-separated records, from "3;Busy a;" to "3;Busy v;", more than the menu has room
    // for even before the standard entries are counted.
    std::string saved;
    for (int i = 0; i < 22; ++i)
        saved += (saved.empty() ? "" : "\t") + std::string("3;Busy ") + char('a' + i) + ";";
    ASSERT_EQ(fixture_.Control("modify " + fixture_.User("w368").dn + " vqpCustomStatusList " + saved), "ok");
    // The administrator keeps the list: the editing command is greyed.
    ASSERT_EQ(
        fixture_.Control("modify " + fixture_.User("w368").dn + " vqpLockedAttrList vqpCustomStatusList"),
        "ok");
    OpenLoggedIn("w368");
    EXPECT_FALSE(EditCommandEnabled());
    const std::vector<Item> items = StatusMenu();
    ASSERT_EQ(items.size(), 20u);
    EXPECT_EQ(items.front().id, 517u);
    // Twenty ids from 517 end at 517 + 19 = 536.
    EXPECT_EQ(items.back().id, 536u);
    EXPECT_EQ(items.front().text, L"&Available");
    // Busy a, Busy b, ...: the mnemonics run through the free letters of the titles.
    EXPECT_EQ(items[1].text, L"&Busy a");
    // The first Busy title has taken B, so the second moves on to its next letter, u.
    EXPECT_EQ(items[2].text, L"B&usy b");
}

}  // namespace
