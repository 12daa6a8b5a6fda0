// Editing the main window's contact list against the agent fixture, in this process: folders get unique
// names, the in-place rename commits on Enter and the loss of the focus to the row it began on and
// leaves the name on Escape or an empty text, deleting selects the row beside the anchor and asks once
// for folders that hold contacts, a full list and a locked list say so (the locked one sends nothing),
// and the folder selection dialog puts a conversation's participants into the chosen folder. The person
// in front of the boxes, dialogs and the editor is a second thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/folder_select_dialog.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/startup_options.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"
#include "engine/tests/request_tap.h"

namespace {

using namespace qpcltest;

// A visible dialog of this process that has control `id`, waited for up to `ms`; null when none came.
HWND WaitForOwnDialog(int id, DWORD ms = 30000)
{
    for (DWORD waited = 0; waited < ms; waited += 20, Sleep(20))
        if (HWND found = OwnDialogWith(id)) return found;
    return nullptr;
}

// Answers every message box that comes within `ms` of the last with `button`; their texts.
std::vector<std::wstring> AnswerBoxes(int button, DWORD ms)
{
    std::vector<std::wstring> texts;
    while (HWND box = WaitForOwnDialog(0xFFFF, ms)) {
        texts.push_back(WindowText(GetDlgItem(box, 0xFFFF)));
        PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
        for (int k = 0; k < 250 && IsWindow(box) && IsWindowVisible(box); ++k) Sleep(20);
    }
    return texts;
}

std::wstring Formatted(UINT id, int number)
{
    wchar_t text[1025] = {};
    wsprintfW(text, qpcl::LoadResString(id).c_str(), number);
    return text;
}

class ContactEditTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        SetUpProvider("client.plainconnections = allow\n");
        ResetContactListValues(false);
    }
    void TearDown() override
    {
        if (user_.joinable()) user_.join();
        CloseMainWindow(main_, facade_);
        qpcl::SetSoundMuted(false);
        ProviderTest::TearDown();
    }

    void OpenMainAs(const std::string& name, long port = 0)
    {
        OpenMainLoggedIn(Session(), RecordOf(name, port), PasswordOf(name), main_, facade_);
        if (HasFatalFailure()) return;
        tree_ = Pane().Tree().Handle();
        ASSERT_TRUE(wintest::PumpUntil([&] { return Pane().Tree().IsLoaded(); }, 30000));
        wintest::PumpFor(200);
    }
    // Runs `person` on the second thread while `action` runs here; pumps until the person is done.
    void WhileUser(const std::function<void()>& person, const std::function<void()>& action)
    {
        std::atomic<bool> done{false};
        user_ = std::thread([&] {
            person();
            done = true;
        });
        action();
        wintest::PumpUntil([&] { return done.load(); }, 90000);
        user_.join();
    }
    // The in-place rename of the selected row, with the person's `edit` done to the editor.
    void Rename(const std::function<void(HWND editor)>& edit)
    {
        // Whether the rename had ended, and which window had the activation, when no editor was found:
        // an editor that never came differs from one that lost the focus and committed at once.
        std::atomic<bool> ended{false};
        WhileUser(
            [&] {
                HWND editor = nullptr;
                for (int k = 0; k < 1500 && editor == nullptr && !ended; ++k, Sleep(20))
                    editor = FindWindowExW(tree_, nullptr, L"QPContactRename", nullptr);
                wchar_t active[64] = L"none";
                if (HWND foreground = GetForegroundWindow()) GetClassNameW(foreground, active, 64);
                ASSERT_NE(editor, nullptr) << "found no rename editor; the rename "
                                           << (ended ? "had ended" : "was still running")
                                           << ", the foreground window's class: " << active;
                EXPECT_EQ(GetDlgCtrlID(editor), 225);
                edit(editor);
            },
            [&] {
                Pane().BeginRename();
                ended = true;
            });
        EXPECT_FALSE(Pane().IsRenaming());
    }
    qpcl::CContactListWnd& Pane() { return main_->ContactList(); }
    qpcl::CContactTreeWnd& Tree() { return Pane().Tree(); }
    std::string Dn(const std::string& name) { return fixture_.User(name).dn; }
    // A bulk entry of the fixture's directory beside the users' branch of `owner` (never logged in, not
    // claimed by any test).
    std::string Bulk(const std::string& owner, int n)
    {
        const std::string& dn = Dn(owner);
        char name[16];
        snprintf(name, sizeof name, "bulk%03d", n);
        return "cn=" + std::string(name) + ",ou=bulk," + dn.substr(dn.find("ou=users,") + 9);
    }
    std::wstring SelectedName()
    {
        const auto selected = Tree().SelectedRows();
        return selected.size() == 1 ? selected[0]->name.Text() : L"<" + std::to_wstring(selected.size()) + L" rows>";
    }
    // The stored contact list of fixture user `name`, as the directory holds it now.
    std::string Stored(const std::string& name)
    {
        return fixture_.Control("read " + Dn(name) + " vqpContactList");
    }
    // Pumps until the stored list of `name` holds every text of `present` and none of `absent` (the
    // engine writes it behind the call); true when it came to.
    bool StoredBecomes(const std::string& name, const std::vector<std::string>& present,
                       const std::vector<std::string>& absent = {})
    {
        return wintest::PumpUntil(
            [&] {
                const std::string stored = Stored(name);
                for (const std::string& text : present)
                    if (stored.find(text) == std::string::npos) return false;
                for (const std::string& text : absent)
                    if (stored.find(text) != std::string::npos) return false;
                return true;
            },
            15000);
    }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
    std::thread user_;
    HWND tree_ = nullptr;
};

TEST_F(ContactEditTest, FoldersGetUniqueNamesAndARenameCommitsToTheRowItBeganOn)
{
    const std::string ann = Bulk("w387", 51), bob = Bulk("w387", 52);
    SeedContactList(fixture_, "w387",
                    {FolderRecord(1, 0, "Team"), ContactRecord(2, 1, 0, ann, "Ann"), ContactRecord(3, 0, 1, bob, "Bob")});
    OpenMainAs("w387");
    ASSERT_EQ(ReadRows(tree_), (std::vector<std::wstring>{L"Bob", L"Team", L"Ann"}));

    // The same name twice: a 2, then a 3 is appended; the directory keeps them.
    EXPECT_EQ(Pane().CreateFolder(L"Team", false), 1);
    EXPECT_EQ(SelectedName(), L"Team2");
    EXPECT_EQ(Pane().CreateFolder(L"Team", false), 1);
    EXPECT_EQ(SelectedName(), L"Team3");
    EXPECT_EQ(ReadRows(tree_), (std::vector<std::wstring>{L"Bob", L"Team", L"Ann", L"Team2", L"Team3"}));
    EXPECT_TRUE(StoredBecomes("w387", {";Team2;", ";Team3;"})) << Stored("w387");

    // What the person does in the editor, and the name the row has afterwards.
    struct Case {
        const char* what;
        const wchar_t* typed;
        std::function<void(HWND)> finish;
        const wchar_t* after;
    };
    const auto key = [](WPARAM k) { return [k](HWND editor) { PostMessageW(editor, WM_KEYDOWN, k, 0); }; };
    const Case cases[] = {
        {"Escape", L"Dropped", key(VK_ESCAPE), L"Team3"},
        {"Enter with nothing", L"", key(VK_RETURN), L"Team3"},
        {"Enter", L"Sales", key(VK_RETURN), L"Sales"},
        {"focus lost", L"Support", [](HWND editor) { SendMessageW(editor, WM_KILLFOCUS, 0, 0); }, L"Support"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qpcl::CContactTreeItem* row = Tree().SelectedRows().at(0);
        Rename([&](HWND editor) {
            SetWindowTextW(editor, c.typed);
            c.finish(editor);
        });
        EXPECT_EQ(std::wstring(row->name.Text()), c.after);
    }
    EXPECT_TRUE(StoredBecomes("w387", {";Support;"}, {";Team3;"})) << Stored("w387");

    // A contact's rename that is committed after the selection moved renames the row it began on.
    Tree().SelectContact(L"Team", Wide(ann).c_str());
    ASSERT_EQ(SelectedName(), L"Ann");
    const HTREEITEM bobRow = reinterpret_cast<HTREEITEM>(Tree().DisplayRows().front());
    Rename([&](HWND editor) {
        EXPECT_EQ(WindowText(editor), L"Ann");
        EXPECT_EQ(SendMessageW(editor, EM_GETLIMITTEXT, 0, 0), 64);
        wintest::SaveScreenshot(main_->Handle(), "contact-rename");
        SendMessageW(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(bobRow));
        SetWindowTextW(editor, L"Annie");
        PostMessageW(editor, WM_KEYDOWN, VK_RETURN, 0);
    });
    EXPECT_EQ(SelectedName(), L"Bob");
    EXPECT_EQ(ReadRows(tree_), (std::vector<std::wstring>{L"Bob", L"Support", L"Team", L"Annie", L"Team2"}));
}

TEST_F(ContactEditTest, DeletingSelectsTheRowBesideTheAnchorAndAsksOnceForFoldersWithContacts)
{
    const auto bulk = [&](int n) { return Bulk("w388", n); };
    SeedContactList(fixture_, "w388",
                    {FolderRecord(1, 0, "Alpha"), ContactRecord(2, 1, 0, bulk(51), "Ann"),
                     ContactRecord(3, 1, 1, bulk(52), "Bea"), ContactRecord(4, 1, 2, bulk(53), "Cid"),
                     FolderRecord(5, 1, "Beta"), ContactRecord(6, 5, 0, bulk(51), "Dan"),
                     ContactRecord(7, 5, 1, bulk(52), "Eve"), FolderRecord(8, 2, "Gamma")});
    OpenMainAs("w388");
    ASSERT_EQ(ReadRows(tree_),
              (std::vector<std::wstring>{L"Alpha", L"Ann", L"Bea", L"Cid", L"Beta", L"Dan", L"Eve", L"Gamma"}));

    // The anchor's folder: the next row, else the previous one, else the folder's own row.
    struct Case {
        int deleted;
        const wchar_t* selectedAfter;
    };
    const Case cases[] = {{52, L"Cid"}, {53, L"Ann"}, {51, L"Alpha"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        Tree().SelectContact(L"Alpha", Wide(bulk(c.deleted)).c_str());
        ASSERT_EQ(Tree().GetSelectedCount(), 1);
        EXPECT_EQ(Pane().DeleteSelection(), 1);
        EXPECT_EQ(SelectedName(), c.selectedAfter);
    }
    EXPECT_EQ(ReadRows(tree_), (std::vector<std::wstring>{L"Alpha", L"Beta", L"Dan", L"Eve", L"Gamma"}));

    // Two folders, one with contacts: one question; Cancel keeps everything, OK deletes both.
    const auto selectBetaAndGamma = [&] {
        Tree().SelectContact(L"Beta", L"");
        Tree().AddRowToSelection(Tree().FolderRowByName(L"Gamma"));
        ASSERT_EQ(Tree().GetSelectedCount(), 2);
    };
    selectBetaAndGamma();
    std::vector<std::wstring> asked;
    WhileUser([&] { asked = AnswerBoxes(IDCANCEL, 3000); }, [&] { EXPECT_EQ(Pane().DeleteSelection(), 0); });
    EXPECT_EQ(asked, std::vector<std::wstring>{qpcl::LoadResString(IDS_DELETE_FOLDERS_WITH_CONTACTS)});
    EXPECT_EQ(ReadRows(tree_).size(), 5u);
    selectBetaAndGamma();
    WhileUser([&] { asked = AnswerBoxes(IDOK, 3000); }, [&] { EXPECT_EQ(Pane().DeleteSelection(), 1); });
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(ReadRows(tree_), std::vector<std::wstring>{L"Alpha"});
    EXPECT_EQ(SelectedName(), L"Alpha");
    EXPECT_TRUE(StoredBecomes("w388", {";Alpha;"}, {"Ann", "Beta", "Dan", "Gamma"})) << Stored("w388");
}

TEST_F(ContactEditTest, AFullListShowsItsMaximumAndALockedListRefusesWithoutSending)
{
    ASSERT_EQ(fixture_.Control("modify " + Dn("w389") + " vqpMaxContacts 2"), "ok");
    SeedContactList(fixture_, "w389",
                    {ContactRecord(1, 0, 0, Bulk("w389", 51), "Ann"), ContactRecord(2, 0, 1, Bulk("w389", 52), "Bea")});
    OpenMainAs("w389");
    std::vector<std::wstring> shown;
    WhileUser([&] { shown = AnswerBoxes(IDOK, 3000); },
              [&] { EXPECT_EQ(Pane().AddContactByUserID(Wide(Dn("w391")).c_str(), L""), 0); });
    EXPECT_EQ(shown, std::vector<std::wstring>{Formatted(IDS_LIST_FULL, 2)});
    EXPECT_EQ(ReadRows(tree_), (std::vector<std::wstring>{L"Ann", L"Bea"}));
    CloseMainWindow(main_, facade_);

    qpenvtest::RequestTap tap(fixture_.Port("plain"));
    ASSERT_EQ(fixture_.Control("modify " + Dn("w390") + " vqpLockedAttrList vqpContactList"), "ok");
    const std::string ann = Bulk("w390", 51);
    SeedContactList(fixture_, "w390", {FolderRecord(1, 0, "Team"), ContactRecord(2, 1, 0, ann, "Ann")});
    OpenMainAs("w390", tap.port());
    tap.Clear();
    WhileUser([&] { shown = AnswerBoxes(IDOK, 3000); }, [&] { EXPECT_EQ(Pane().CreateFolder(L"New", false), 0); });
    EXPECT_EQ(shown, std::vector<std::wstring>{qpcl::LoadResString(IDS_LIST_LOCKED)});

    // Delete and Rename are greyed, and neither does anything when asked for all the same.
    Tree().SelectContact(L"Team", Wide(ann).c_str());
    HMENU menu = Tree().CreateContextMenu();
    ASSERT_NE(menu, nullptr);
    for (UINT id : {ID_DELETE_SELECTION, ID_RENAME_SELECTION}) {
        SCOPED_TRACE(id);
        const UINT state = GetMenuState(menu, id, MF_BYCOMMAND);
        ASSERT_NE(state, static_cast<UINT>(-1));
        EXPECT_NE(state & MF_GRAYED, 0u);
    }
    EXPECT_NE(GetMenuState(menu, ID_START_CONVERSATION, MF_BYCOMMAND) & MF_DEFAULT, 0u);
    DestroyMenu(menu);
    EXPECT_EQ(Pane().DeleteSelection(), 0);
    Pane().BeginRename();
    wintest::PumpFor(500);
    EXPECT_TRUE(tap.Commands().empty()) << tap.Commands().front();
    EXPECT_EQ(ReadRows(tree_), (std::vector<std::wstring>{L"Team", L"Ann"}));
}

TEST_F(ContactEditTest, TheFolderDialogListsTheRootFirstAndIsSkippedWithoutFolders)
{
    SeedContactList(fixture_, "w392", {FolderRecord(1, 0, "Work"), FolderRecord(2, 1, "Home")});
    OpenMainAs("w392");
    qpcom::ComPtr<IQPConference> conference;
    ASSERT_EQ(qpcl::wrap::CreateConference(main_->User(), conference.Out()), S_OK);
    qpcom::ComPtr<IQPContact> contact;
    ASSERT_EQ(qpcl::wrap::LookupUser(main_->User(), Wide(fixture_.User("w394").name).c_str(), contact.Out()), S_OK);
    const std::wstring id = qpcl::wrap::GetUserID(contact.Get()).Text();
    qpcl::CContactListWnd participants;
    ASSERT_NE(participants.Create(main_->Handle(), RECT{0, 0, 200, 200}, false, false, L""), nullptr);
    participants.SetConference(conference.Get());
    participants.AddContactRow(contact.Get());
    participants.SelectAll();

    // The root first as string 885 and selected, then the folders in the user's order; Home is chosen.
    std::vector<std::wstring> items;
    int first = -1;
    qpcl::CFolderSelectDlg dialog(participants);
    int result = -1;
    std::vector<std::wstring> errors;
    WhileUser(
        [&] {
            HWND box = WaitForOwnDialog(IDC_FOLDER_LIST);
            ASSERT_NE(box, nullptr);
            HWND list = GetDlgItem(box, IDC_FOLDER_LIST);
            first = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
            const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
            for (int i = 0; i < count; ++i) {
                wchar_t text[128] = {};
                SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
                items.emplace_back(text);
            }
            SendMessageW(list, LB_SETCURSEL, 2, 0);
            SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDC_FOLDER_LIST, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
            wintest::SaveScreenshot(box, "folder-select");
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            errors = AnswerBoxes(IDOK, 3000);
        },
        [&] { result = dialog.Run(participants.Handle()); });
    EXPECT_TRUE(errors.empty()) << Narrow(errors);
    EXPECT_EQ(items, (std::vector<std::wstring>{qpcl::LoadResString(IDS_ROOT_FOLDER), L"Work", L"Home"}));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog.ChosenName(), L"Home");
    EXPECT_NE(Tree().ContactRowOfFolder(Tree().FolderRowByName(L"Home"), id.c_str()), nullptr);
    EXPECT_EQ(ReadRows(participants.Tree().Handle()).size(), 1u);
    participants.Destroy();
    CloseMainWindow(main_, facade_);

    // Without folders nobody is asked: the participants' command puts them into the root.
    SeedContactList(fixture_, "w393", {});
    OpenMainAs("w393");
    // The objects of the last user's session went with it.
    conference.Reset();
    contact.Reset();
    ASSERT_EQ(qpcl::wrap::CreateConference(main_->User(), conference.Out()), S_OK);
    ASSERT_EQ(qpcl::wrap::LookupUser(main_->User(), Wide(fixture_.User("w394").name).c_str(), contact.Out()), S_OK);
    qpcl::CContactListWnd again;
    ASSERT_NE(again.Create(main_->Handle(), RECT{0, 0, 200, 200}, false, false, L""), nullptr);
    again.SetConference(conference.Get());
    again.AddContactRow(contact.Get());
    again.SelectAll();
    bool asked = false;
    WhileUser(
        [&] {
            asked = WaitForOwnDialog(IDC_FOLDER_LIST, 3000) != nullptr;
            errors = AnswerBoxes(IDOK, 1000);
        },
              [&] { SendMessageW(again.Handle(), WM_COMMAND, ID_ADD_TO_CONTACT_LIST, 0); });
    EXPECT_FALSE(asked);
    EXPECT_TRUE(errors.empty()) << Narrow(errors);
    EXPECT_NE(Tree().ContactRowOfFolder(nullptr, id.c_str()), nullptr);
    again.Destroy();
}

}  // namespace

TEST_F(ContactEditTest, TheContextMenuOffersAtMostFivePluginActionsOfTheSelectionsKind)
{
    const std::string ann = Bulk("w340", 51);
    SeedContactList(fixture_, "w340", {FolderRecord(1, 0, "Team"), ContactRecord(2, 1, 0, ann, "Ann")});
    std::list<qpcl::CPluginInfo>& records = qpcl::PluginList();
    records.clear();
    const std::wstring library = qpwintest::ExeFolder() + L"qpcl_link_action.dll";
    HMODULE action = LoadLibraryW(library.c_str());
    ASSERT_NE(action, nullptr);
    records.emplace_back().caption = L"Main";
    for (int i = 0; i < 7; ++i) {
        qpcl::CPluginInfo& record = records.emplace_back();
        record.caption = L"Contact " + std::to_wstring(i);
        record.contactContext = true;
        if (i == 0) {
            record.library = action;
            record.libraryPath = library;
            record.actionFunction = L"LinkAction";
        }
    }
    for (int i = 0; i < 2; ++i) {
        qpcl::CPluginInfo& record = records.emplace_back();
        record.caption = L"Folder " + std::to_wstring(i);
        record.folderContext = true;
    }
    OpenMainAs("w340");
    const auto captions = [](HMENU menu) {
        std::vector<std::wstring> shown;
        for (UINT id = 567; GetMenuState(menu, id, MF_BYCOMMAND) != static_cast<UINT>(-1); ++id) {
            wchar_t caption[64] = {};
            GetMenuStringW(menu, id, caption, 64, MF_BYCOMMAND);
            shown.push_back(caption);
        }
        return shown;
    };
    Tree().SelectContact(L"Team", Wide(ann).c_str());
    HMENU menu = Tree().CreateContextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(captions(menu), (std::vector<std::wstring>{L"Contact 0", L"Contact 1", L"Contact 2", L"Contact 3",
                                                         L"Contact 4"}));
    const int count = GetMenuItemCount(menu);
    EXPECT_NE(GetMenuState(menu, count - 6, MF_BYPOSITION) & MF_SEPARATOR, 0u);
    DestroyMenu(menu);
    // The chosen item reaches the pane, which runs its action.
    SetEnvironmentVariableW(L"QPCL_LINK_ACTION", nullptr);
    SendMessageW(Pane().Handle(), WM_COMMAND, 567, 0);
    wchar_t ran[8] = {};
    GetEnvironmentVariableW(L"QPCL_LINK_ACTION", ran, 8);
    EXPECT_EQ(std::wstring(ran), L"ran");

    Tree().SelectSingle(Tree().FolderRowByName(L"Team"));
    menu = Tree().CreateContextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(captions(menu), (std::vector<std::wstring>{L"Folder 0", L"Folder 1"}));
    DestroyMenu(menu);
    records.clear();
    FreeLibrary(action);
}
