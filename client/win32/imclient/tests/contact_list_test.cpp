// The main window's contact list against the agent fixture, in this process (rows read in process
// through the tree-view messages): the seeded list loads in presence order and in the user's own order,
// one presence event updates a contact in two folders, an unchanged presence raises nothing, a contact
// whose row is not shown comes online with an alert, and with "online only" a contact that logs out
// leaves at once. Peers are engine sessions of this process.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/contact_popups.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/posted_event.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/startup_options.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;

// The user IDs the popups were asked to show, in order.
std::vector<std::wstring> g_online, g_offline;

void RecordOnline(IQPContact* contact)
{
    g_online.emplace_back(qpcl::wrap::GetUserID(contact).Text());
}
void RecordOffline(IQPContact* contact)
{
    g_offline.emplace_back(qpcl::wrap::GetUserID(contact).Text());
}

size_t CountOf(const std::vector<std::wstring>& ids, const std::string& dn)
{
    const std::wstring wide(dn.begin(), dn.end());
    return static_cast<size_t>(std::count_if(ids.begin(), ids.end(), [&](const std::wstring& id) {
        return lstrcmpiW(id.c_str(), wide.c_str()) == 0;
    }));
}

class ContactListTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        SetUpProvider();
        ResetContactListValues(true);
        g_online.clear();
        g_offline.clear();
        qpcl::ContactPopups() = {&RecordOnline, &RecordOffline};
    }
    void TearDown() override
    {
        peers_.clear();
        CloseMain();
        qpcl::ContactPopups() = {};
        qpcl::SetSoundMuted(false);
        ProviderTest::TearDown();
    }

    // Logs fixture user `name` in through the main window with a saved log-in, as the program starts.
    void OpenMainAs(const std::string& name)
    {
        // The main window's popup took the alert hooks when it was made: the test records the alerts.
        OpenMainLoggedIn(Session(), RecordOf(name), PasswordOf(name), main_, facade_,
                         [] { qpcl::ContactPopups() = {&RecordOnline, &RecordOffline}; });
        if (HasFatalFailure()) return;
        tree_ = GetDlgItem(GetDlgItem(main_->Handle(), qpcl::kContactListId), qpcl::kContactTreeId);
        ASSERT_NE(tree_, nullptr);
    }
    void CloseMain()
    {
        CloseMainWindow(main_, facade_);
    }
    Peer& AddPeer(const std::string& name)
    {
        peers_.push_back(std::make_unique<Peer>(fixture_, name));
        return *peers_.back();
    }
    // Pumps until the displayed rows are `expected`; true when they became so.
    bool RowsBecome(const std::vector<std::wstring>& expected, DWORD ms = 30000)
    {
        return wintest::PumpUntil([&] { return ReadRows(tree_) == expected; }, ms);
    }
    qpcl::CContactTreeWnd& Tree() { return main_->ContactList().Tree(); }
    // The states of every row (shown or not) of the contact with fixture user `name`.
    std::vector<QPPresenceState> StatesOf(const std::string& name)
    {
        const std::string& dn = fixture_.User(name).dn;
        const std::wstring id(dn.begin(), dn.end());
        std::vector<QPPresenceState> states;
        for (qpcl::CContactTreeItem* row : Tree().AllRows())
            if (row->IsContact() && lstrcmpiW(row->userId.Text(), id.c_str()) == 0) states.push_back(row->state);
        return states;
    }
    std::string Dn(const std::string& name) { return fixture_.User(name).dn; }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
    std::vector<std::unique_ptr<Peer>> peers_;
    HWND tree_ = nullptr;
};

TEST_F(ContactListTest, TheSeededListLoadsInPresenceOrderAndInTheUsersOwnOrder)
{
    SeedContactList(fixture_, "w300",
                    {ContactRecord(1, 0, 2, Dn("w301"), "Bee"), ContactRecord(2, 0, 0, Dn("w302"), "Cee"),
                     ContactRecord(3, 0, 1, Dn("w303"), "Ann"), FolderRecord(4, 3, "Sales"),
                     ContactRecord(5, 4, 0, Dn("w304"), "Eve"), FolderRecord(6, 4, "Alpha"),
                     ContactRecord(7, 6, 0, Dn("w301"), "Bee")});
    OpenMainAs("w300");
    ASSERT_TRUE(AddPeer("w301").LogIn(2));
    ASSERT_TRUE(AddPeer("w302").LogIn(3));
    ASSERT_TRUE(AddPeer("w304").LogIn(4));
    // Presence, then names (all offline they would read Ann, Bee, Cee); root contacts first, each folder by name followed by its contacts.
    EXPECT_TRUE(RowsBecome({L"Bee", L"Cee", L"Ann", L"Alpha", L"Bee", L"Sales", L"Eve"}))
        << Narrow(ReadRows(tree_));
    EXPECT_EQ(StatesOf("w301"), (std::vector<QPPresenceState>{QPPrsAvailable, QPPrsAvailable}));
    EXPECT_EQ(StatesOf("w303"), std::vector<QPPresenceState>{QPPrsOffline});
    wintest::PumpFor(300);
    EXPECT_FALSE(wintest::SaveScreenshot(main_->Handle(), "contact-list").empty());

    // The user's own order: sequence numbers, and the choice is kept as "Sort".
    main_->ContactList().SetSortMode(0);
    EXPECT_EQ(ReadRows(tree_), (std::vector<std::wstring>{L"Cee", L"Ann", L"Bee", L"Sales", L"Eve", L"Alpha", L"Bee"}));
    EXPECT_EQ(qpcl::CClientSettings::Global().ReadProductValue(L"Sort", L""), L"0");
    main_->ContactList().SetSortMode(1);
    EXPECT_EQ(ReadRows(tree_).front(), L"Bee");

    // The error event shows its value in upper-case hexadecimal, in a plain box.
    auto* record = new qpcl::CPostedEvent;
    record->value = 0xD123;
    std::wstring shown;
    std::atomic<bool> done{false};
    std::thread user([&] {
        if (HWND box = FindOwnWindow(L"#32770", L"Varden Quillpost")) {
            shown = WindowText(GetDlgItem(box, 0xFFFF));
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        done = true;
    });
    PostMessageW(main_->Handle(), qpcl::WM_QP_ERROR, 0, reinterpret_cast<LPARAM>(record));
    wintest::PumpUntil([&] { return done.load(); }, 10000);
    user.join();
    EXPECT_EQ(shown, L"D123");
}

TEST_F(ContactListTest, PresenceEventsUpdateEveryRowAndAlertOnlyForRealChanges)
{
    // w306 sits in the root and in folder "Team"; w307 only in the collapsed folder "Later".
    SeedContactList(fixture_, "w305",
                    {ContactRecord(1, 0, 0, Dn("w306"), "Bee"), FolderRecord(2, 1, "Team"),
                     ContactRecord(3, 2, 0, Dn("w306"), "Bee"), FolderRecord(4, 2, "Later", false),
                     ContactRecord(5, 4, 0, Dn("w307"), "Fay")});
    OpenMainAs("w305");
    ASSERT_TRUE(RowsBecome({L"Bee", L"Later", L"Team", L"Bee"}));
    // The alerts are armed five seconds after the tree starts; the timer's message arms them now.
    SendMessageW(tree_, WM_TIMER, qpcl::kTreeAlertTimer, 0);
    ASSERT_TRUE(Tree().AlertsArmed());

    // One event for the contact in two folders: both rows change, one alert.
    Peer& bee = AddPeer("w306");
    ASSERT_TRUE(bee.LogIn(2));
    ASSERT_TRUE(wintest::PumpUntil(
        [&] { return StatesOf("w306") == std::vector<QPPresenceState>{QPPrsAvailable, QPPrsAvailable}; }, 30000));
    wintest::PumpFor(500);
    EXPECT_EQ(CountOf(g_online, Dn("w306")), 1u);

    // The same presence again changes nothing and raises nothing.
    qpcom::ComPtr<IQPContact> contact;
    ASSERT_EQ(qpcl::wrap::FindContactByUserID(main_->User(), Wide(Dn("w306")).c_str(), contact.Out()), S_OK);
    EXPECT_EQ(qpcl::UpdatePresenceInAllContactLists(contact.Get()), 1);
    EXPECT_EQ(CountOf(g_online, Dn("w306")), 1u);
    EXPECT_EQ(ReadRows(tree_), (std::vector<std::wstring>{L"Bee", L"Later", L"Team", L"Bee"}));

    // A contact whose row is not shown counts as offline: away, then available, comes online.
    Peer& fay = AddPeer("w307");
    ASSERT_TRUE(fay.LogIn(4));
    ASSERT_TRUE(wintest::PumpUntil([&] { return StatesOf("w307") == std::vector<QPPresenceState>{QPPrsAway}; }, 30000));
    EXPECT_EQ(CountOf(g_online, Dn("w307")), 0u);
    ASSERT_TRUE(fay.SetStatus(2));
    ASSERT_TRUE(wintest::PumpUntil([&] { return CountOf(g_online, Dn("w307")) == 1; }, 30000));

    // Online contacts only: a contact that logs out leaves at once, with the went-offline alert.
    main_->ContactList().SetFilterMode(1);
    EXPECT_EQ(qpcl::CClientSettings::Global().ReadProductValue(L"Filter", L""), L"1");
    EXPECT_EQ(ReadRows(tree_), (std::vector<std::wstring>{L"Bee", L"Later", L"Team", L"Bee"}));
    bee.LogOut();
    EXPECT_TRUE(RowsBecome({L"Later", L"Team"})) << Narrow(ReadRows(tree_));
    EXPECT_EQ(CountOf(g_offline, Dn("w306")), 1u);
}

TEST_F(ContactListTest, AParticipantsListHoldsTheRowsItIsGivenAndMarksThemUnknownAtLogOut)
{
    SeedContactList(fixture_, "w315", {});
    OpenMainAs("w315");
    Peer& peer = AddPeer("w316");
    ASSERT_TRUE(peer.LogIn(3));
    qpcom::ComPtr<IQPConference> conference;
    ASSERT_EQ(qpcl::wrap::CreateConference(main_->User(), conference.Out()), S_OK);
    qpcom::ComPtr<IQPContact> contact;
    ASSERT_EQ(qpcl::wrap::LookupUser(main_->User(), L"w316", contact.Out()), S_OK);

    qpcl::CContactListWnd pane;
    ASSERT_NE(pane.Create(main_->Handle(), RECT{0, 0, 200, 200}, false, false, L""), nullptr);
    pane.SetConference(conference.Get());
    EXPECT_EQ(qpcl::LiveContactTreeCount(), 2);
    pane.AddContactRow(contact.Get());
    HWND tree = pane.Tree().Handle();
    ASSERT_EQ(ReadRows(tree).size(), 1u);
    ASSERT_TRUE(wintest::PumpUntil([&] { return pane.Tree().AllRows()[0]->state == QPPrsBusy; }, 30000));
    // The main list's hint does not belong to a participants list, and no alert is raised for it.
    EXPECT_FALSE(IsWindowVisible(pane.Tree().Hint().Handle()));
    EXPECT_TRUE(g_online.empty());

    // A log-out keeps the rows, unknown until the conversation's presence comes back.
    qpcl::ClearAllContactLists();
    EXPECT_EQ(ReadRows(tree).size(), 1u);
    EXPECT_EQ(pane.Tree().AllRows()[0]->state, QPPrsUnknown);
    EXPECT_TRUE(pane.Tree().AllRows()[0]->placeholder);
    EXPECT_TRUE(ReadRows(tree_).empty());
    qpcl::LoadAllContactLists();
    EXPECT_EQ(pane.RemoveContactRow(contact.Get()), 1);
    EXPECT_TRUE(ReadRows(tree).empty());
    EXPECT_EQ(pane.RemoveContactRow(contact.Get()), 0);
    pane.Destroy();
    EXPECT_EQ(qpcl::LiveContactTreeCount(), 1);
}

// The handle of the `nth` displayed row named `name` (in this process), or null.
HTREEITEM FindRow(HWND tree, const std::wstring& name, int nth = 0)
{
    for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item != nullptr;
         item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        wchar_t text[256] = {};
        TVITEMW request{};
        request.mask = TVIF_TEXT;
        request.hItem = item;
        request.pszText = text;
        request.cchTextMax = 256;
        SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&request));
        if (name == text && nth-- == 0) return item;
    }
    return nullptr;
}

// The row's rectangle in the tree's client area (empty when it is off screen).
RECT RowRect(HWND tree, HTREEITEM row)
{
    RECT rect{};
    *reinterpret_cast<HTREEITEM*>(&rect) = row;
    SendMessageW(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&rect));
    return rect;
}

bool Selected(HWND tree, HTREEITEM row, UINT* expanded = nullptr)
{
    TVITEMW request{};
    request.mask = TVIF_STATE;
    request.hItem = row;
    request.stateMask = TVIS_SELECTED | TVIS_EXPANDED;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&request));
    if (expanded != nullptr) *expanded = request.state & TVIS_EXPANDED;
    return (request.state & TVIS_SELECTED) != 0;
}

// Holds the Shift key down for this thread's key state while it lives.
class ShiftHeld {
  public:
    ShiftHeld() { Set(0x80); }
    ~ShiftHeld() { Set(0); }

  private:
    static void Set(BYTE state)
    {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_SHIFT] = keys[VK_LSHIFT] = state;
        SetKeyboardState(keys);
    }
};

void Click(HWND tree, UINT down, UINT up, int x, int y)
{
    SendMessageW(tree, down, 0, MAKELPARAM(x, y));
    if (up != 0) SendMessageW(tree, up, 0, MAKELPARAM(x, y));
}

TEST_F(ContactListTest, TheTreeAnswersClicksTheWheelAndShowsTheHintOnlyForAnEmptyList)
{
    // Forty people who never log in, then a folder with one of them.
    const std::string& dn = Dn("w312");
    const std::string suffix = dn.substr(dn.find("ou=users,") + 9);
    std::vector<std::string> records;
    for (int n = 1; n <= 40; ++n) {
        char name[16];
        snprintf(name, sizeof name, "bulk%03d", n);
        records.push_back(ContactRecord(n, 0, n, "cn=" + std::string(name) + ",ou=bulk," + suffix, name));
    }
    records.push_back(FolderRecord(41, 41, "Zeta"));
    records.push_back(ContactRecord(42, 41, 0, "cn=bulk041,ou=bulk," + suffix, "bulk041"));
    SeedContactList(fixture_, "w312", records);
    OpenMainAs("w312");
    ASSERT_TRUE(wintest::PumpUntil([&] { return ReadRows(tree_).size() == 42; }, 30000));
    EXPECT_FALSE(IsWindowVisible(Tree().Hint().Handle()));
    wintest::PumpFor(200);

    // The wheel scrolls three rows a message, whatever the delta, and not above the top.
    SendMessageW(tree_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-1)), 0);
    EXPECT_EQ(Tree().ScrollPosition(), 3);
    SendMessageW(tree_, WM_MOUSEWHEEL, MAKEWPARAM(0, 1), 0);
    EXPECT_EQ(Tree().ScrollPosition(), 0);
    UpdateWindow(tree_);

    // Shift-click without an anchor selects from the clicked row to the end of the list.
    Tree().ClearSelection();
    HTREEITEM third = FindRow(tree_, L"bulk003");
    RECT r = RowRect(tree_, third);
    ASSERT_LT(r.top, r.bottom);
    {
        ShiftHeld shift;
        Click(tree_, WM_LBUTTONDOWN, WM_LBUTTONUP, 60, (r.top + r.bottom) / 2);
    }
    EXPECT_EQ(Tree().GetSelectedCount(), 40);
    EXPECT_FALSE(Selected(tree_, FindRow(tree_, L"bulk002")));
    EXPECT_TRUE(Selected(tree_, FindRow(tree_, L"bulk041")));
    // The pane's answers about that selection: 38 contacts, then the folder ends the walk.
    qpcl::CContactListWnd& pane = main_->ContactList();
    int walked = 0;
    for (IQPContact* c = pane.GetNextSelectedContact(true); c != nullptr; c = pane.GetNextSelectedContact(false))
        ++walked;
    EXPECT_EQ(walked, 38);
    EXPECT_EQ(std::wstring(qpcl::wrap::GetDisplayUserID(pane.GetSelectedContact(0)).Text()), L"bulk003");
    EXPECT_EQ(pane.GetSelectedContact(38), nullptr);
    EXPECT_EQ(pane.GetSelectedFolder(38), pane.GetSelectedFolder(39));
    EXPECT_EQ(std::wstring(qpcl::wrap::GetName(pane.GetSelectedFolder(39)).Text()), L"Zeta");
    EXPECT_TRUE(pane.IsFolderSelected());
    EXPECT_TRUE(pane.IsNonEmptyFolderSelected());
    EXPECT_EQ(pane.GetSingleSelectedContact(), nullptr);
    EXPECT_EQ(pane.GetFolderNameAt(0), L"Zeta");
    EXPECT_EQ(pane.CountContactsInFolder(L"Zeta"), 1);
    EXPECT_EQ(pane.CountContactsInFolder(L""), 40);
    ASSERT_NE(pane.GetContactRowAt(L"", 1), nullptr);
    EXPECT_EQ(std::wstring(pane.GetContactRowAt(L"", 1)->name.Text()), L"bulk002");
    EXPECT_EQ(std::wstring(pane.GetContactRowAt(L"Zeta", 0)->name.Text()), L"bulk041");

    // A click on a selected row keeps the selection until the button is released.
    Click(tree_, WM_LBUTTONDOWN, 0, 60, (r.top + r.bottom) / 2);
    EXPECT_EQ(Tree().GetSelectedCount(), 40);
    Click(tree_, WM_LBUTTONUP, 0, 60, (r.top + r.bottom) / 2);
    EXPECT_EQ(Tree().GetSelectedCount(), 1);
    EXPECT_TRUE(Selected(tree_, third));
    EXPECT_EQ(pane.GetSingleSelectedContact(), pane.GetSelectedContact(0));
    EXPECT_NE(pane.GetSingleSelectedContact(), nullptr);
    EXPECT_FALSE(pane.IsFolderSelected());

    // Double-clicking a contact asks the main window for a conversation.
    Click(tree_, WM_LBUTTONDBLCLK, 0, 60, (r.top + r.bottom) / 2);
    MSG posted{};
    EXPECT_TRUE(PeekMessageW(&posted, main_->Handle(), WM_USER + 4, WM_USER + 4, PM_REMOVE));

    // The folder: a click on its picture without moving toggles it, further right it only selects.
    SendMessageW(tree_, WM_VSCROLL, SB_BOTTOM, 0);
    UpdateWindow(tree_);
    HTREEITEM zeta = FindRow(tree_, L"Zeta");
    r = RowRect(tree_, zeta);
    ASSERT_LT(r.top, r.bottom);
    UINT expanded = 0;
    Click(tree_, WM_LBUTTONDOWN, WM_LBUTTONUP, 60, (r.top + r.bottom) / 2);
    EXPECT_TRUE(Selected(tree_, zeta, &expanded));
    EXPECT_NE(expanded, 0u);
    Click(tree_, WM_LBUTTONDOWN, WM_LBUTTONUP, 10, (r.top + r.bottom) / 2);
    Selected(tree_, zeta, &expanded);
    EXPECT_EQ(expanded, 0u);
    EXPECT_EQ(ReadRows(tree_).size(), 41u);

    // Home selects the first row and Down the next; F5 reloads, keeping the folder's state and the selection.
    SendMessageW(tree_, WM_KEYDOWN, VK_HOME, 0);
    SendMessageW(tree_, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_TRUE(Selected(tree_, FindRow(tree_, L"bulk002")));
    SendMessageW(tree_, WM_KEYDOWN, VK_F5, 0);
    EXPECT_EQ(ReadRows(tree_).size(), 41u);
    EXPECT_TRUE(Selected(tree_, FindRow(tree_, L"bulk002")));
    EXPECT_EQ(Tree().GetSelectedCount(), 1);
    CloseMain();

    // An empty list shows the hint; a list that only the online filter empties does not.
    SeedContactList(fixture_, "w313", {});
    OpenMainAs("w313");
    EXPECT_TRUE(wintest::PumpUntil([&] { return IsWindowVisible(Tree().Hint().Handle()) != FALSE; }, 5000));
    CloseMain();
    SeedContactList(fixture_, "w314", {ContactRecord(1, 0, 0, "cn=bulk042,ou=bulk," + suffix, "bulk042")});
    qpcl::CClientSettings::Global().WriteProductValue(L"Filter", L"1");
    OpenMainAs("w314");
    wintest::PumpFor(500);
    EXPECT_TRUE(ReadRows(tree_).empty());
    EXPECT_FALSE(IsWindowVisible(Tree().Hint().Handle()));
}

}  // namespace
