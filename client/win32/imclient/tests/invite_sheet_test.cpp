// The invite sheet over a logged-in main window against the agent fixture, in this process: two contacts
// chosen on its contact-list page start one conversation and both are invited; inviting more people than
// a conversation holds into an open one asks first; a typed user ID is looked up, an unknown one told;
// the ticked box of the results page also adds the people found to the contact list.
// The person in front of the sheet is a second thread; the peers are engine sessions of this process.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/conversation_env.h"
#include "client/win32/imclient/tests/wizard_env.h"

namespace {

using namespace qpcltest;

class InviteSheetTest : public ConversationWindowTest {
  protected:
    // The search page opens in the layout the last search left; these tests type into the basic one.
    void SetUp() override
    {
        ConversationWindowTest::SetUp();
        qpcl::CClientSettings::Global().WriteProductValue(L"AdvancedSearch", L"0");
    }
    void TearDown() override
    {
        if (person_.joinable()) person_.join();
        ConversationWindowTest::TearDown();
    }
    // Posts WM_QP_INVITE for `window` (null: a new conversation) and pumps while `person` drives the
    // sheet, then until `done` holds (or 30 s pass).
    void Invite(CConversationWnd* window, const std::function<void()>& person, const std::function<bool()>& done)
    {
        std::atomic<bool> finished{false};
        person_ = std::thread([&] {
            person();
            CancelOpenSheet();
            finished = true;
        });
        PostMessageW(main_->Handle(), qpcl::WM_QP_INVITE, 0, reinterpret_cast<LPARAM>(window));
        wintest::PumpUntil([&] { return finished.load(); }, 90000);
        person_.join();
        wintest::PumpUntil(done, 30000);
    }
    // From the sheet's contact-list page to its search page (found by its control `searchControl`), as the
    // person does with Find Others: the sheet and the search page.
    static void OpenSearchPage(int searchControl, HWND* sheet, HWND* search)
    {
        HWND page = nullptr;
        *sheet = WaitForSheetPage(qpcl::kContactListId, &page);
        ASSERT_NE(*sheet, nullptr);
        Click(page, IDC_INVITE_FIND);
        ASSERT_NE(WaitForSheetPage(searchControl, search), nullptr);
    }
    bool RowsAvailable(size_t count)
    {
        size_t available = 0;
        for (qpcl::CContactTreeItem* r : main_->ContactList().Tree().AllRows())
            if (r->IsContact() && r->state == QPPrsAvailable) ++available;
        return available == count;
    }

    std::thread person_;
};

TEST_F(InviteSheetTest, TwoChosenContactsStartOneConversationAndBothAreInvited)
{
    SeedContactList(fixture_, "w410", {ContactRecord(1, 0, 0, Dn("w411"), "Pat"), ContactRecord(2, 0, 1, Dn("w412"), "Quinn")});
    OpenMainAs("w410");  // the peers' engine is the one the provider starts
    ChatPeer& pat = AddPeer("w411");
    ChatPeer& quinn = AddPeer("w412");
    ASSERT_TRUE(pat.LogIn());
    ASSERT_TRUE(quinn.LogIn());
    ASSERT_TRUE(wintest::PumpUntil([&] { return RowsAvailable(2); }, 30000));
    main_->ContactList().SelectAll();

    bool finishOffered = false, findOffered = false;
    Invite(
        nullptr,
        [&] {
            HWND page = nullptr;
            HWND sheet = WaitForSheetPage(qpcl::kContactListId, &page);
            ASSERT_NE(sheet, nullptr);
            // The main list's two selected contacts are chosen on the page already.
            finishOffered = ButtonEnabled(sheet, kSheetFinish);
            findOffered = IsWindowVisible(GetDlgItem(page, IDC_INVITE_FIND)) != FALSE;
            Press(sheet, PSBTN_FINISH);
        },
        [&] { return pat.WaitForInvitation(0) && quinn.WaitForInvitation(0); });
    EXPECT_TRUE(finishOffered);
    EXPECT_TRUE(findOffered);
    EXPECT_TRUE(pat.WaitForInvitation(0));
    EXPECT_TRUE(quinn.WaitForInvitation(0));
    EXPECT_EQ(qpcl::CConversationList::Global().LiveWindows().size(), 1u);
    EXPECT_TRUE(qpcl::FoundContacts().empty());  // the main window let go of the chosen people
}

TEST_F(InviteSheetTest, InvitingMorePeopleThanAConversationHoldsAsksFirst)
{
    AllowSearch(fixture_, "w413");
    OpenMainAs("w413");
    ChatPeer& ray = AddPeer("w414");
    ASSERT_TRUE(ray.LogIn());
    ASSERT_TRUE(ray.SendTo("w413", L"hello from Ray"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(TranscriptHas(window, L"hello from Ray"));

    std::wstring asked;
    bool backOffered = false, addTooShown = false;
    int found = 0;
    Invite(
        window,
        [&] {
            HWND sheet = nullptr, search = nullptr;
            ASSERT_NO_FATAL_FAILURE(OpenSearchPage(IDC_FIND_NAME, &sheet, &search));
            Type(search, IDC_FIND_NAME, L"w4");
            backOffered = ButtonEnabled(sheet, kSheetBack);  // three pages: Back leads to the contact list
            Press(sheet, PSBTN_NEXT);
            HWND results = nullptr;
            ASSERT_NE(WaitForSheetPage(IDC_RESULTS_LIST, &results), nullptr);
            ASSERT_TRUE(WaitForSearchEnd(results));
            addTooShown = IsWindowVisible(GetDlgItem(results, IDC_RESULTS_ADD_TOO)) != FALSE;
            SendMessageW(results, WM_COMMAND, ID_RESULTS_SELECT_ALL, 0);
            found = static_cast<int>(SendDlgItemMessageW(results, IDC_RESULTS_LIST, LVM_GETSELECTEDCOUNT, 0, 0));
            Press(sheet, PSBTN_FINISH);
            HWND box = WaitForMessageBox(30000);
            ASSERT_NE(box, nullptr);
            asked = ItemText(box, 0xFFFF);
            PostMessageW(box, WM_COMMAND, IDNO, 0);
        },
        [] { return true; });
    EXPECT_TRUE(backOffered);
    EXPECT_TRUE(addTooShown);
    EXPECT_GT(found, 32);
    wchar_t expected[1025] = {};
    wsprintfW(expected, qpcl::LoadResString(IDS_INVITE_LIMIT).c_str(), 32);
    EXPECT_EQ(asked, expected);
    // No was the answer: nobody was invited.
    wintest::PumpFor(500);
    EXPECT_EQ(window->Participants().Count(), 2);
}

TEST_F(InviteSheetTest, ATypedUserIdIsLookedUpAndAnUnknownOneIsTold)
{
    AllowSearch(fixture_, "w417");
    OpenMainAs("w417");
    ChatPeer& sam = AddPeer("w419");
    ASSERT_TRUE(sam.LogIn());
    struct Case {
        const wchar_t* typed;
        bool told;  // message 814
        size_t windows;
    };
    const Case cases[] = {{L"nobody-by-this-id", true, 0}, {L"w419", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed, c.typed + wcslen(c.typed)));
        std::wstring told;
        Invite(
            nullptr,
            [&] {
                HWND sheet = nullptr, search = nullptr;
                ASSERT_NO_FATAL_FAILURE(OpenSearchPage(IDC_FIND_USER_ID, &sheet, &search));
                Click(search, IDC_FIND_BY_USER_ID);  // from the name to the user ID
                EXPECT_EQ(IsDlgButtonChecked(search, IDC_FIND_BY_USER_ID), BST_CHECKED);
                Type(search, IDC_FIND_USER_ID, c.typed);
                ASSERT_TRUE(ButtonEnabled(sheet, kSheetFinish));
                Press(sheet, PSBTN_FINISH);
                if (!c.told) return;
                HWND box = WaitForMessageBox(30000);
                ASSERT_NE(box, nullptr);
                told = ItemText(box, 0xFFFF);
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            },
            [&] { return qpcl::CConversationList::Global().LiveWindows().size() == c.windows; });
        if (c.told) {
            EXPECT_EQ(told, qpcl::LoadResString(IDS_INVITE_USER_NOT_FOUND));
        }
        wintest::PumpFor(300);
        const auto live = qpcl::CConversationList::Global().LiveWindows();
        ASSERT_EQ(live.size(), c.windows);
        // A one-to-one conversation with the user found (the peer hears of it with the first message).
        if (!live.empty()) {
            const std::wstring title = TextOf(live[0]->Handle());
            EXPECT_NE(title.find(L"w419"), std::wstring::npos) << Narrow({title});
        }
    }
}

TEST_F(InviteSheetTest, TheTickedBoxAlsoAddsThePeopleFoundToTheContactList)
{
    AllowSearch(fixture_, "w418");
    OpenMainAs("w418");
    bool ticked = false;
    Invite(
        nullptr,
        [&] {
            HWND sheet = nullptr, search = nullptr;
            ASSERT_NO_FATAL_FAILURE(OpenSearchPage(IDC_FIND_NAME, &sheet, &search));
            Type(search, IDC_FIND_NAME, L"w420");
            ASSERT_TRUE(ButtonEnabled(sheet, kSheetNext));
            Press(sheet, PSBTN_NEXT);
            HWND results = nullptr;
            ASSERT_NE(WaitForSheetPage(IDC_RESULTS_LIST, &results), nullptr);
            ASSERT_TRUE(WaitForSearchEnd(results));
            ASSERT_TRUE(SelectResult(GetDlgItem(results, IDC_RESULTS_LIST), Wide(Dn("w420"))));
            Click(results, IDC_RESULTS_ADD_TOO);
            ticked = IsDlgButtonChecked(results, IDC_RESULTS_ADD_TOO) == BST_CHECKED;
            Press(sheet, PSBTN_FINISH);
        },
        [&] { return fixture_.Control("read " + Dn("w418") + " vqpContactList").find(Dn("w420")) != std::string::npos; });
    EXPECT_TRUE(ticked);
    EXPECT_NE(fixture_.Control("read " + Dn("w418") + " vqpContactList").find(Dn("w420")), std::string::npos);
}

}  // namespace
