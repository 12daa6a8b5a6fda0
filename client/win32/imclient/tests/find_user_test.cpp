// The find-user wizard over a logged-in main window against the agent fixture, in this process: a basic
// search lists a fixture user and Finish adds it to the folder of the selection, where it stays for the
// next log-in; an advanced search matches a part of the last name; a user ID of stars only cannot be
// added; a "*" gets a note and the search still runs; without the right to search only a typed user ID
// is added; Back during a search stops it and leaves the list empty; and a search run abandoned before or
// after its worker ends releases its search object once. The person in front of the wizard is a second
// thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/find_user_search.h"
#include "client/win32/imclient/find_user_state.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/imclient/tests/wizard_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;

class FindUserTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        SetUpProvider("client.plainconnections = allow\n");
        ResetContactListValues(false);
        qpcl::CClientSettings::Global().WriteProductValue(L"AdvancedSearch", L"0");
    }
    void TearDown() override
    {
        if (person_.joinable()) person_.join();
        qpcl::ClearFoundContacts();
        CloseMainWindow(main_, facade_);
        qpcl::SetSoundMuted(false);
        ProviderTest::TearDown();
    }

    void OpenMainAs(const std::string& name)
    {
        OpenMainLoggedIn(Session(), RecordOf(name), PasswordOf(name), main_, facade_);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wintest::PumpUntil([&] { return Pane().Tree().IsLoaded(); }, 30000));
        wintest::PumpFor(200);
    }
    // Runs the wizard from the main list (as its command does) while `person` drives it; the wizard's
    // result.
    int RunWizard(const std::function<void()>& person)
    {
        std::atomic<bool> done{false};
        person_ = std::thread([&] {
            person();
            CancelOpenSheet();  // a person who stopped early leaves no sheet behind
            done = true;
        });
        const int result = Pane().AddContactWizard();
        wintest::PumpUntil([&] { return done.load(); }, 90000);
        person_.join();
        return result;
    }
    qpcl::CContactListWnd& Pane() { return main_->ContactList(); }
    std::string Dn(const std::string& name) { return fixture_.User(name).dn; }
    // User IDs are the directory names.
    std::wstring Id(const std::string& name) { return Wide(Dn(name)); }
    // The user IDs listed in `folder` of the main list.
    std::vector<std::wstring> IdsIn(const wchar_t* folder)
    {
        std::vector<std::wstring> ids;
        const int count = Pane().CountContactsInFolder(folder);
        for (int i = 0; i < count; ++i)
            if (qpcl::CContactTreeItem* row = Pane().GetContactRowAt(folder, i)) ids.emplace_back(row->userId.Text());
        return ids;
    }
    std::string Stored(const std::string& name) { return fixture_.Control("read " + Dn(name) + " vqpContactList"); }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
    std::thread person_;
};

TEST_F(FindUserTest, ABasicSearchListsTheUserAndFinishAddsItToTheSelectionsFolderForGood)
{
    AllowSearch(fixture_, "w401");
    const std::string dn = Dn("w401"), bulk = "cn=bulk061,ou=bulk," + dn.substr(dn.find("ou=users,") + 9);
    SeedContactList(fixture_, "w401", {FolderRecord(1, 0, "Team"), ContactRecord(2, 1, 0, bulk, "Ann")});
    OpenMainAs("w401");
    ASSERT_EQ(IdsIn(L"Team").size(), 1u);
    Pane().SelectContact(L"Team", IdsIn(L"Team")[0].c_str());
    const std::wstring wanted = Id("w415");

    std::vector<std::wstring> listed;
    std::wstring finishText;
    const int result = RunWizard([&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_FIND_NAME, &page);
        ASSERT_NE(sheet, nullptr);
        EXPECT_FALSE(ButtonEnabled(sheet, kSheetNext));  // nothing typed yet
        Type(page, IDC_FIND_NAME, L"w41");
        EXPECT_TRUE(ButtonEnabled(sheet, kSheetNext));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, kSheetBack)));  // two pages: no Back here
        Press(sheet, PSBTN_NEXT);
        HWND results = nullptr;
        ASSERT_NE(WaitForSheetPage(IDC_RESULTS_LIST, &results), nullptr);
        ASSERT_TRUE(WaitForSearchEnd(results));
        HWND list = GetDlgItem(results, IDC_RESULTS_LIST);
        listed = ResultIds(list);
        finishText = ItemText(sheet, kSheetFinish);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(results, IDC_RESULTS_ADD_TOO)));
        ASSERT_TRUE(SelectResult(list, wanted));
        EXPECT_TRUE(ButtonEnabled(sheet, kSheetFinish));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(results, IDC_RESULTS_PROPERTIES)));
        RedrawWindow(sheet, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Sleep(500);
        std::string shot = wintest::SaveScreenshot(sheet, "results-page");
        EXPECT_FALSE(shot.empty());
        Press(sheet, PSBTN_FINISH);
    });
    // w41 and w410 ... w419 start with the name; the fixture's bulk entries lie outside the scope.
    EXPECT_EQ(listed.size(), 11u) << Narrow(listed);
    EXPECT_NE(std::find(listed.begin(), listed.end(), wanted), listed.end()) << Narrow(listed);
    EXPECT_EQ(finishText, qpcl::LoadResString(IDS_ADD_CONTACT_FINISH));
    EXPECT_EQ(result, 1);
    wintest::PumpFor(300);
    const auto team = IdsIn(L"Team");
    EXPECT_NE(std::find(team.begin(), team.end(), wanted), team.end()) << Narrow(team);
    ASSERT_TRUE(wintest::PumpUntil([&] { return Stored("w401").find(Dn("w415")) != std::string::npos; }, 15000))
        << Stored("w401");

    // A new log-in reads the row back from the directory.
    CloseMainWindow(main_, facade_);
    if (IQPUser* user = Session().GetUser()) user->Logout();
    OpenMainAs("w401");
    const auto again = IdsIn(L"Team");
    EXPECT_NE(std::find(again.begin(), again.end(), wanted), again.end()) << Narrow(again);
}

TEST_F(FindUserTest, AnAdvancedSearchMatchesAPartOfTheLastName)
{
    AllowSearch(fixture_, "w402");
    qpcl::CClientSettings::Global().WriteProductValue(L"AdvancedSearch", L"1");
    OpenMainAs("w402");
    std::vector<std::wstring> listed;
    const int result = RunWizard([&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_FIND_LAST, &page);
        ASSERT_NE(sheet, nullptr);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_FIND_NAME)));
        SendDlgItemMessageW(page, IDC_FIND_LAST_OP, CB_SETCURSEL, 1, 0);  // "contains"
        Type(page, IDC_FIND_LAST, L"423");
        EXPECT_TRUE(ButtonEnabled(sheet, kSheetNext));
        Press(sheet, PSBTN_NEXT);
        HWND results = nullptr;
        ASSERT_NE(WaitForSheetPage(IDC_RESULTS_LIST, &results), nullptr);
        ASSERT_TRUE(WaitForSearchEnd(results));
        listed = ResultIds(GetDlgItem(results, IDC_RESULTS_LIST));
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(listed, std::vector<std::wstring>{Id("w423")}) << Narrow(listed);
    EXPECT_EQ(qpcl::CClientSettings::Global().ReadProductValue(L"AdvancedSearch", L""), L"1");
}

TEST_F(FindUserTest, AUserIdOfStarsOnlyCannotBeAdded)
{
    AllowSearch(fixture_, "w403");
    OpenMainAs("w403");
    const int result = RunWizard([&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_FIND_USER_ID, &page);
        ASSERT_NE(sheet, nullptr);
        Click(page, IDC_FIND_BY_USER_ID);
        EXPECT_EQ(IsDlgButtonChecked(page, IDC_FIND_BY_USER_ID), BST_CHECKED);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_FIND_NAME)));
        struct Case {
            const wchar_t* typed;
            bool finish;
        };
        const Case cases[] = {{L"", false}, {L"*", false}, {L"***", false}, {L"*a", true}, {L"w1", true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.typed, c.typed + wcslen(c.typed)));
            Type(page, IDC_FIND_USER_ID, c.typed);
            EXPECT_EQ(ButtonEnabled(sheet, kSheetFinish), c.finish);
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(sheet, kSheetNext)));
        }
        // A click on the checked radio button goes back to the name.
        Click(page, IDC_FIND_BY_USER_ID);
        EXPECT_EQ(IsDlgButtonChecked(page, IDC_FIND_BY_NAME), BST_CHECKED);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_FIND_NAME)));
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    EXPECT_EQ(result, 0);
}

TEST_F(FindUserTest, BackDuringASearchStopsItAndLeavesTheListEmpty)
{
    AllowSearch(fixture_, "w404");
    OpenMainAs("w404");
    int rows = -1;
    bool stopShown = true;
    const int result = RunWizard([&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_FIND_NAME, &page);
        ASSERT_NE(sheet, nullptr);
        Type(page, IDC_FIND_NAME, L"w4");
        ASSERT_TRUE(ButtonEnabled(sheet, kSheetNext));
        // Back as soon as the results page shows its search running; a search that ended first is tried
        // again (the agent may answer within a poll).
        HWND results = nullptr;
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            Press(sheet, PSBTN_NEXT);
            ASSERT_NE(WaitForSheetPage(IDC_RESULTS_STOP, &results), nullptr);
            Press(sheet, PSBTN_BACK);
            HWND back = nullptr;
            ASSERT_NE(WaitForSheetPage(IDC_FIND_NAME, &back), nullptr);
            caught = SendDlgItemMessageW(results, IDC_RESULTS_LIST, LVM_GETITEMCOUNT, 0, 0) == 0;
        }
        ASSERT_TRUE(caught);
        // The results page lives on, hidden; the worker's late result must not fill it.
        Sleep(2000);
        rows = static_cast<int>(SendDlgItemMessageW(results, IDC_RESULTS_LIST, LVM_GETITEMCOUNT, 0, 0));
        stopShown = IsWindowVisible(GetDlgItem(results, IDC_RESULTS_STOP)) != FALSE;
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rows, 0);
    EXPECT_FALSE(stopShown);
}

TEST_F(FindUserTest, AStarInTheCriteriaGetsTheNoteAndTheSearchStillRuns)
{
    AllowSearch(fixture_, "w406");
    OpenMainAs("w406");
    struct Case {
        const char* what;
        bool advanced;
        int field;
        const wchar_t* typed;
        std::wstring note;
        size_t found;
    };
    const std::wstring note = qpcl::LoadResString(IDS_WILDCARD_NOTE);
    const Case cases[] = {
        {"basic", false, IDC_FIND_NAME, L"w41*", note + L" \n\n" + qpcl::LoadResString(IDS_WILDCARD_BASIC_NOTE), 11},
        {"advanced", true, IDC_FIND_FIRST, L"w42*", note, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qpcl::CClientSettings::Global().WriteProductValue(L"AdvancedSearch", c.advanced ? L"1" : L"0");
        std::wstring shown;
        size_t listed = 0;
        RunWizard([&] {
            HWND page = nullptr;
            HWND sheet = WaitForSheetPage(c.field, &page);
            ASSERT_NE(sheet, nullptr);
            Type(page, c.field, c.typed);
            ASSERT_TRUE(ButtonEnabled(sheet, kSheetNext));
            Press(sheet, PSBTN_NEXT);
            HWND box = WaitForMessageBox(30000);
            ASSERT_NE(box, nullptr);
            shown = ItemText(box, 0xFFFF);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            HWND results = nullptr;
            ASSERT_NE(WaitForSheetPage(IDC_RESULTS_LIST, &results), nullptr);
            ASSERT_TRUE(WaitForSearchEnd(results));
            listed = ResultIds(GetDlgItem(results, IDC_RESULTS_LIST)).size();
        });
        EXPECT_EQ(shown, c.note);
        EXPECT_EQ(listed, c.found);
    }
}

TEST_F(FindUserTest, WithoutTheRightToSearchOnlyAUserIdIsAddedAndGoesToTheRoot)
{
    OpenMainAs("w407");
    bool nameOffered = true, idChecked = false;
    const int result = RunWizard([&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_FIND_USER_ID, &page);
        ASSERT_NE(sheet, nullptr);
        nameOffered = IsWindowEnabled(GetDlgItem(page, IDC_FIND_BY_NAME)) != FALSE;
        idChecked = IsDlgButtonChecked(page, IDC_FIND_BY_USER_ID) == BST_CHECKED;
        Type(page, IDC_FIND_USER_ID, L"w416");
        ASSERT_TRUE(ButtonEnabled(sheet, kSheetFinish));
        Press(sheet, PSBTN_FINISH);
    });
    EXPECT_FALSE(nameOffered);
    EXPECT_TRUE(idChecked);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(wintest::PumpUntil([&] { return Stored("w407").find(Dn("w416")) != std::string::npos; }, 15000))
        << Stored("w407");
    const auto root = IdsIn(L"");
    EXPECT_NE(std::find(root.begin(), root.end(), Id("w416")), root.end()) << Narrow(root);
}

// The search object of an abandoned run is released once, whether the pages let go before or after its
// worker ends.
TEST_F(FindUserTest, AnAbandonedSearchReleasesItsObjectOnce)
{
    AllowSearch(fixture_, "w405");
    qpcom::ComPtr<IQPUser> user = LogIn("w405");
    ASSERT_TRUE(user);
    struct Case {
        const char* what;
        bool workerFirst;
    };
    for (const Case c : {Case{"the pages let go first", false}, Case{"the worker ends first", true}}) {
        SCOPED_TRACE(c.what);
        qpcom::ComPtr<IQPUserSearch> search;
        ASSERT_EQ(qpcl::wrap::CreateUserSearch(user.Get(), search.Out()), S_OK);
        const qpcom::ComPtr<IQPUserSearch> kept = search;  // a double release would show, not crash
        const ULONG before = References(search.Get());
        qpcl::SearchCriteria criteria;
        criteria.text[qpcl::SearchCriteria::kFirstName] = L"w40";
        auto run = std::make_shared<qpcl::CUserSearchRun>(search.Get(), criteria);
        qpcl::SetCurrentSearch(run);
        ASSERT_TRUE(qpcl::CUserSearchRun::Start(run, nullptr, &qpcl::IsCurrentSearch));
        const std::weak_ptr<qpcl::CUserSearchRun> watched = run;
        if (c.workerFirst) {
            ASSERT_TRUE(wintest::PumpUntil([&] { return run->Done(); }, 60000));
        }
        run.reset();
        qpcl::ClearFoundContacts();  // as Back, Cancel or a newer search leave it
        ASSERT_TRUE(wintest::PumpUntil([&] { return watched.expired(); }, 60000));
        EXPECT_EQ(References(search.Get()), before);
    }
}

}  // namespace
