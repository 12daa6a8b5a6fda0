// The dialogs about contacts against the agent fixture, in this process, each answered from a second
// thread as a user at it: the move-contact dialog's folder list for a contact in a folder, in the root
// and for several contacts, and the move it makes (in the tree and in the stored list); the contact
// information dialog's fields and property labels (a disabled list without any), its OK rules, an
// unchanged name that sends nothing and a changed one that is kept; the property labels' table.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/contact_info_dialog.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/move_contact_dialog.h"
#include "client/win32/imclient/organize_contacts_dialog.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/startup_options.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/plugin_test_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"
#include "engine/tests/request_tap.h"

namespace {

using namespace qpcltest;
using qpcl::LoadResString;

// Runs `run` (which shows a modal dialog) on this thread while `answer` acts on a second thread, as the
// user, on the dialog with control `control` once it shows; false when no such dialog showed.
bool AnswerDialog(int control, const std::function<void()>& run, const std::function<void(HWND)>& answer)
{
    std::atomic<bool> finished{false}, seen{false};
    std::thread user([&] {
        for (int k = 0; k < 1500 && !finished; ++k, Sleep(20)) {
            if (HWND dialog = OwnDialogWith(control)) {
                seen = true;
                answer(dialog);
                return;
            }
        }
    });
    run();
    finished = true;
    user.join();
    return seen;
}

// After OK was posted to `dialog`: the text of the message box that came up over it (answered with OK),
// or nothing when the dialog closed without one.
std::wstring BoxBeforeClosing(HWND dialog)
{
    for (int k = 0; k < 1500 && IsWindow(dialog) && IsWindowVisible(dialog); ++k, Sleep(20)) {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(found, &pid);
            if (found == dialog || pid != GetCurrentProcessId() || !IsWindowVisible(found) ||
                GetDlgItem(found, 0xFFFF) == nullptr)
                continue;
            const std::wstring text = WindowText(GetDlgItem(found, 0xFFFF));
            PostMessageW(found, WM_COMMAND, IDOK, 0);
            return text;
        }
    }
    return L"";
}

std::vector<std::wstring> ComboEntries(HWND combo)
{
    std::vector<std::wstring> entries;
    const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring text(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        text.resize(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
        entries.push_back(text);
    }
    return entries;
}

// The rows of a two-column list view as "label=value".
std::vector<std::wstring> ListRows(HWND list)
{
    std::vector<std::wstring> rows;
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring row;
        for (int column = 0; column < 2; ++column) {
            wchar_t text[512] = {};
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = text;
            item.cchTextMax = 512;
            SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
            row += column == 0 ? std::wstring(text) + L"=" : std::wstring(text);
        }
        rows.push_back(row);
    }
    return rows;
}

std::wstring ItemText(HWND dialog, int id)
{
    return WindowText(GetDlgItem(dialog, id));
}

class ContactDialogsTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        // The information test watches its requests on the plain agent.
        SetUpProvider("client.plainconnections = allow\n");
        ResetClientValues();
        qpcl::StartupValues() = {};
        qpcl::CClientSettings::Global().WriteProductValue(L"Sort", L"1");
        qpcl::CClientSettings::Global().WriteProductValue(L"Filter", L"0");
        StoreCloseNoticeChoice(L"0");
    }
    void TearDown() override
    {
        CloseMainWindow(main_, facade_);
        ProviderTest::TearDown();
    }

    void OpenMainAs(const std::string& name, long port = 0)
    {
        OpenMainLoggedIn(Session(), RecordOf(name, port), PasswordOf(name), main_, facade_);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wintest::PumpUntil([&] { return Tree().IsLoaded() && !Tree().IsEmpty(); }, 30000));
    }
    qpcl::CContactListWnd& List() { return main_->ContactList(); }
    qpcl::CContactTreeWnd& Tree() { return List().Tree(); }
    std::string Dn(const std::string& name) { return fixture_.User(name).dn; }
    // The contact row of fixture user `name` (the first when there are several).
    qpcl::CContactTreeItem* RowOf(const std::string& name)
    {
        const std::wstring dn = Wide(Dn(name));
        for (qpcl::CContactTreeItem* row : Tree().AllRows())
            if (row->IsContact() && lstrcmpiW(row->userId.Text(), dn.c_str()) == 0) return row;
        return nullptr;
    }
    void SelectRows(const std::vector<std::string>& names)
    {
        Tree().ClearSelection();
        for (const std::string& name : names) {
            qpcl::CContactTreeItem* row = RowOf(name);
            ASSERT_NE(row, nullptr) << name;
            Tree().AddRowToSelection(row);
        }
    }
    // The name of the folder that holds the contact of fixture user `name` now.
    std::wstring ParentOf(const std::string& name)
    {
        qpcl::CContactTreeItem* row = RowOf(name);
        if (row == nullptr) return L"?";
        qpcom::ComPtr<IQPFolder> parent;
        if (FAILED(qpcl::wrap::GetParentFolder(row->contact.Get(), parent.Out())) || !parent) return L"?";
        return qpcl::wrap::GetIsRoot(parent.Get()) ? L"" : qpcl::wrap::GetName(parent.Get()).Text();
    }
    // The stored contact list of `owner`: the folder that its record of `contact` sits in ("" the
    // root), and that record's name; empty texts when there is no such record.
    struct StoredContact {
        std::string folder = "?";
        std::string name;
    };
    StoredContact Stored(const std::string& owner, const std::string& contact)
    {
        const std::string answer = fixture_.Control("read " + Dn(owner) + " vqpContactList");
        std::vector<std::vector<std::string>> records;
        std::istringstream in(answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "");
        for (std::string line; std::getline(in, line, '\t');) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
            if (fields.size() >= 7) records.push_back(fields);
        }
        StoredContact found;
        for (const auto& r : records) {
            if (r[3] != "2" || lstrcmpiA(r[5].c_str(), Dn(contact).c_str()) != 0) continue;
            found.name = r[6];
            found.folder = r[1] == "0" ? "" : "?";
            for (const auto& f : records)
                if (f[3] == "1" && f[0] == r[1]) found.folder = f[6];
        }
        return found;
    }

    // The names of `owner`'s stored contacts of the root folder, in their stored order.
    std::vector<std::string> StoredOrder(const std::string& owner)
    {
        const std::string answer = fixture_.Control("read " + Dn(owner) + " vqpContactList");
        std::vector<std::pair<int, std::string>> contacts;
        std::istringstream in(answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "");
        for (std::string line; std::getline(in, line, '\t');) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
            if (fields.size() >= 7 && fields[3] == "2" && fields[1] == "0") contacts.emplace_back(std::stoi(fields[2]), fields[6]);
        }
        std::sort(contacts.begin(), contacts.end());
        std::vector<std::string> names;
        for (const auto& c : contacts) names.push_back(c.second);
        return names;
    }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
};

TEST(PropertyLabelTest, KnownNamesReadAsTheirTextsAndOtherNamesAsThemselves)
{
    ASSERT_NE(UseEnglishLibrary(), nullptr);
    struct Case {
        const wchar_t* name;
        UINT text;  // 0: the name itself
    };
    const Case cases[] = {
        {L"Internet EMail Address", IDS_LABEL_EMAIL}, {L"OU", IDS_LABEL_DEPARTMENT},
        {L"Title", IDS_LABEL_TITLE},                  {L"personalTitle", IDS_LABEL_PERSONAL_TITLE},
        {L"L", IDS_LABEL_LOCATION},                   {L"Description", IDS_LABEL_DESCRIPTION},
        {L"telephoneNumber", IDS_LABEL_TELEPHONE},    {L"mailstop", IDS_LABEL_MAILSTOP},
        {L"ou", 0},                                   {L"TITLE", 0},
        {L"l", 0},                                    {L"facsimileTelephoneNumber", 0},
        {L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
        const std::wstring expected = c.text != 0 ? LoadResString(c.text) : c.name;
        ASSERT_FALSE(c.text != 0 && expected.empty());
        EXPECT_EQ(qpcl::PropertyLabel(c.name), expected);
    }
    EXPECT_EQ(qpcl::PropertyLabel(nullptr), L"");
}

TEST_F(ContactDialogsTest, TheMoveDialogOffersTheOtherFoldersAndMovesTheContactsThere)
{
    SeedContactList(fixture_, "w395",
                    {FolderRecord(1, 0, "Alpha"), FolderRecord(2, 1, "Beta"), FolderRecord(3, 2, "Gamma"),
                     ContactRecord(4, 2, 0, Dn("w396"), "Dora"), ContactRecord(5, 0, 3, Dn("w397"), "Rita"),
                     ContactRecord(6, 3, 0, Dn("w398"), "Gus")});
    OpenMainAs("w395");
    const std::wstring root = LoadResString(IDS_ROOT_FOLDER);
    struct Case {
        const char* what;
        std::vector<std::string> selected;
        std::wstring names;
        std::vector<std::wstring> folders;
        int choose;  // the entry chosen; -1: Cancel
        std::wstring movedTo;
    };
    const Case cases[] = {
        {"one contact in a folder", {"w396"}, L"Dora", {root, L"Alpha", L"Gamma"}, 2, L"Gamma"},
        {"one contact in the root", {"w397"}, L"Rita", {L"Alpha", L"Beta", L"Gamma"}, 0, L"Alpha"},
        {"back to the root", {"w396"}, L"Dora", {root, L"Alpha", L"Beta"}, 0, L""},
        {"several, cancelled", {"w398", "w397"}, L"Rita, ...", {root, L"Alpha", L"Beta", L"Gamma"}, -1, L""},
        {"several", {"w396", "w398"}, L"Dora, ...", {root, L"Alpha", L"Beta", L"Gamma"}, 2, L"Beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SelectRows(c.selected);
        const std::vector<std::wstring> before = [&] {
            std::vector<std::wstring> parents;
            for (const std::string& name : c.selected) parents.push_back(ParentOf(name));
            return parents;
        }();
        std::wstring names;
        std::vector<std::wstring> folders;
        int selected = -2;
        int result = -1;
        EXPECT_TRUE(AnswerDialog(
            IDC_MOVE_FOLDERS, [&] { result = qpcl::CMoveContactDlg::Run(&List()); },
            [&](HWND dialog) {
                names = ItemText(dialog, IDC_MOVE_NAMES);
                HWND combo = GetDlgItem(dialog, IDC_MOVE_FOLDERS);
                folders = ComboEntries(combo);
                selected = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
                if (c.choose >= 0) SendMessageW(combo, CB_SETCURSEL, c.choose, 0);
                PostMessageW(dialog, WM_COMMAND, c.choose >= 0 ? IDOK : IDCANCEL, 0);
            }));
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(folders, c.folders);
        EXPECT_EQ(selected, 0);
        EXPECT_EQ(result, c.choose >= 0 ? 1 : 0);
        for (size_t i = 0; i < c.selected.size(); ++i) {
            SCOPED_TRACE(c.selected[i]);
            const std::wstring expected = c.choose >= 0 ? c.movedTo : before[i];
            EXPECT_EQ(ParentOf(c.selected[i]), expected);
            const std::string stored(expected.begin(), expected.end());
            EXPECT_TRUE(wintest::PumpUntil([&] { return Stored("w395", c.selected[i]).folder == stored; }, 20000))
                << Stored("w395", c.selected[i]).folder;
        }
    }
    // The redrawn tree shows the moves: Rita in Alpha, Dora and Gus in Beta.
    EXPECT_EQ(ReadRows(GetDlgItem(List().Handle(), qpcl::kContactTreeId)),
              (std::vector<std::wstring>{L"Alpha", L"Rita", L"Beta", L"Dora", L"Gus", L"Gamma"}))
        << Narrow(ReadRows(GetDlgItem(List().Handle(), qpcl::kContactTreeId)));

    // The main window's move command opens the same dialog for its list's selection.
    SelectRows({"w397"});
    std::vector<std::wstring> folders;
    EXPECT_TRUE(AnswerDialog(
        IDC_MOVE_FOLDERS, [&] { SendMessageW(main_->Handle(), WM_COMMAND, ID_MOVE_CONTACT, 0); },
        [&](HWND dialog) {
            folders = ComboEntries(GetDlgItem(dialog, IDC_MOVE_FOLDERS));
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }));
    EXPECT_EQ(folders, (std::vector<std::wstring>{root, L"Beta", L"Gamma"}));
}

TEST_F(ContactDialogsTest, TheInformationDialogShowsTheDirectoryAndKeepsOnlyAChangedName)
{
    ASSERT_EQ(fixture_.Control("modify " + Dn("w400") + " title Night Porter"), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w400") + " telephoneNumber 555-0140"), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w400") + " ou Night Desk"), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w400") + " vqpInformationDisplayList Title\ttelephoneNumber\tOU"), "ok");
    SeedContactList(fixture_, "w399", {ContactRecord(1, 0, 0, Dn("w400"), "Ina")});
    // First with a list the user may not change: the provider refuses any rename, so that a call for an
    // unchanged name would show its refusal and keep the dialog open.
    ASSERT_EQ(fixture_.Control("modify " + Dn("w399") + " vqpLockedAttrList vqpContactList"), "ok");
    qpenvtest::RequestTap tap(fixture_.Port("plain"));
    OpenMainAs("w399", tap.port());
    SelectRows({"w400"});
    IQPContact* contact = List().GetSingleSelectedContact();
    ASSERT_NE(contact, nullptr);
    const std::wstring userId = qpcl::wrap::GetDisplayUserID(contact).Text();
    const std::wstring status = qpcl::GetContactAvailabilityText(contact).Text();
    const std::wstring fullName = qpcl::wrap::GetFullName(contact).Text();

    // The editable form; clearing the name greys OK, and OK with the name as it was asks nothing.
    struct Seen {
        std::wstring name, userId, first, last, status;
        bool fullNameShown = true, okAtStart = true, okWhenEmpty = true, okWhenTyped = false;
        std::vector<std::wstring> rows;
        std::string screenshot;
        std::wstring box = L"?";
    } seen;
    tap.Clear();
    EXPECT_TRUE(AnswerDialog(
        IDC_INFO_PROPERTIES, [&] { SendMessageW(main_->Handle(), qpcl::WM_QP_PROPERTIES, 0, 0); },
        [&](HWND dialog) {
            HWND edit = GetDlgItem(dialog, IDC_INFO_NAME), ok = GetDlgItem(dialog, IDOK);
            seen.name = WindowText(edit);
            seen.userId = ItemText(dialog, IDC_INFO_USER_ID);
            seen.first = ItemText(dialog, IDC_INFO_FIRST_NAME);
            seen.last = ItemText(dialog, IDC_INFO_LAST_NAME);
            seen.status = ItemText(dialog, IDC_INFO_STATUS);
            seen.fullNameShown = IsWindowVisible(GetDlgItem(dialog, IDC_INFO_FULL_NAME)) != FALSE;
            seen.rows = ListRows(GetDlgItem(dialog, IDC_INFO_PROPERTIES));
            seen.okAtStart = IsWindowEnabled(ok) != FALSE;
            // The frame is drawn after the dialog shows: let it be painted before the picture.
            RedrawWindow(dialog, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            Sleep(500);
            seen.screenshot = wintest::SaveScreenshot(dialog, "contact-info");
            SetWindowTextW(edit, L"");
            seen.okWhenEmpty = IsWindowEnabled(ok) != FALSE;
            SetWindowTextW(edit, L"Ina");
            seen.okWhenTyped = IsWindowEnabled(ok) != FALSE;
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            seen.box = BoxBeforeClosing(dialog);
            // Had the provider been asked, its refusal would keep the dialog open.
            Sleep(300);
            if (IsWindow(dialog)) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }));
    EXPECT_EQ(seen.name, L"Ina");
    EXPECT_EQ(seen.userId, userId);
    EXPECT_FALSE(userId.empty());
    EXPECT_EQ(seen.first, L"w400");
    EXPECT_EQ(seen.last, L"w400");
    EXPECT_EQ(seen.status, status);
    EXPECT_FALSE(seen.fullNameShown);
    EXPECT_FALSE(seen.okAtStart);
    EXPECT_FALSE(seen.okWhenEmpty);
    EXPECT_TRUE(seen.okWhenTyped);
    EXPECT_FALSE(seen.screenshot.empty());
    const auto has = [&](const std::wstring& row) {
        return std::find(seen.rows.begin(), seen.rows.end(), row) != seen.rows.end();
    };
    std::wstring all;
    for (const std::wstring& row : seen.rows) all += row + L"; ";
    EXPECT_TRUE(has(LoadResString(IDS_LABEL_TITLE) + L"=Night Porter")) << std::string(all.begin(), all.end());
    EXPECT_TRUE(has(LoadResString(IDS_LABEL_TELEPHONE) + L"=555-0140")) << std::string(all.begin(), all.end());
    EXPECT_TRUE(has(LoadResString(IDS_LABEL_DEPARTMENT) + L"=Night Desk")) << std::string(all.begin(), all.end());
    EXPECT_EQ(seen.box, L"");
    wintest::PumpFor(500);
    EXPECT_TRUE(tap.Commands().empty());

    // A changed name the provider refuses: its error shows, the dialog stays with the typed name.
    std::wstring box, kept;
    int result = -1;
    EXPECT_TRUE(AnswerDialog(
        IDC_INFO_PROPERTIES, [&] { result = List().ShowProperties(); },
        [&](HWND dialog) {
            SetWindowTextW(GetDlgItem(dialog, IDC_INFO_NAME), L"Ina Night");
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            box = BoxBeforeClosing(dialog);
            Sleep(300);
            if (IsWindowVisible(dialog)) kept = ItemText(dialog, IDC_INFO_NAME);
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }));
    EXPECT_FALSE(box.empty());
    EXPECT_EQ(kept, L"Ina Night");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadRows(GetDlgItem(List().Handle(), qpcl::kContactTreeId)), std::vector<std::wstring>{L"Ina"});

    // With the right to change the list, a changed name is saved: the row shows it and the stored list
    // keeps it.
    CloseMainWindow(main_, facade_);
    ASSERT_EQ(fixture_.Control("modify " + Dn("w399") + " vqpLockedAttrList"), "ok");
    OpenMainAs("w399", tap.port());
    SelectRows({"w400"});
    contact = List().GetSingleSelectedContact();
    ASSERT_NE(contact, nullptr);
    tap.Clear();
    EXPECT_TRUE(AnswerDialog(
        IDC_INFO_PROPERTIES, [&] { EXPECT_EQ(List().ShowProperties(), 1); },
        [&](HWND dialog) {
            SetWindowTextW(GetDlgItem(dialog, IDC_INFO_NAME), L"Ina Night");
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        }));
    EXPECT_EQ(ReadRows(GetDlgItem(List().Handle(), qpcl::kContactTreeId)), std::vector<std::wstring>{L"Ina Night"});
    EXPECT_TRUE(wintest::PumpUntil([&] { return Stored("w399", "w400").name == "Ina Night"; }, 20000))
        << Stored("w399", "w400").name;
    EXPECT_FALSE(tap.Commands().empty());

    // The read-only form: the full name under text 149, no OK, Cancel reading text 150.
    struct ReadOnly {
        std::wstring caption, fullName, label, cancel;
        bool nameShown = true, okShown = true;
    } ro;
    result = -1;
    EXPECT_TRUE(AnswerDialog(
        IDC_INFO_PROPERTIES, [&] { result = qpcl::CContactInfoDlg::RunForContact(contact, false, L"About Ina"); },
        [&](HWND dialog) {
            ro.caption = WindowText(dialog);
            ro.fullName = ItemText(dialog, IDC_INFO_FULL_NAME);
            ro.label = ItemText(dialog, IDC_INFO_NAME_LABEL);
            ro.cancel = ItemText(dialog, IDCANCEL);
            ro.nameShown = IsWindowVisible(GetDlgItem(dialog, IDC_INFO_NAME)) != FALSE;
            ro.okShown = IsWindowVisible(GetDlgItem(dialog, IDOK)) != FALSE;
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ro.caption, L"About Ina");
    EXPECT_EQ(ro.fullName, fullName);
    EXPECT_FALSE(fullName.empty());
    EXPECT_EQ(ro.label, LoadResString(IDS_INFO_FULL_NAME_LABEL));
    EXPECT_EQ(ro.cancel, LoadResString(IDS_INFO_CLOSE));
    EXPECT_FALSE(ro.nameShown);
    EXPECT_FALSE(ro.okShown);
    EXPECT_EQ(qpcl::CContactInfoDlg::RunForContact(nullptr, false, nullptr), 0);

    // A person whose entry names no properties to show (the user, looked up): a disabled, empty list.
    qpcom::ComPtr<IQPContact> plain;
    ASSERT_EQ(qpcl::wrap::LookupUser(main_->User(), Wide(fixture_.User("w399").name).c_str(), plain.Out()), S_OK);
    ASSERT_TRUE(plain);
    int rows = -1;
    bool enabled = true;
    EXPECT_TRUE(AnswerDialog(
        IDC_INFO_PROPERTIES, [&] { qpcl::CContactInfoDlg::RunForContact(plain.Get(), false, nullptr); },
        [&](HWND dialog) {
            HWND list = GetDlgItem(dialog, IDC_INFO_PROPERTIES);
            rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
            enabled = IsWindowEnabled(list) != FALSE;
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }));
    EXPECT_EQ(rows, 0);
    EXPECT_FALSE(enabled);
}

// The organize dialog's list pane's tree.
HWND OrganizeTree(HWND dialog)
{
    return GetDlgItem(GetDlgItem(dialog, IDC_ORGANIZE_LIST), qpcl::kContactTreeId);
}

// Which of the organize dialog's buttons are enabled, as a text of the ids that are.
std::string EnabledButtons(HWND dialog)
{
    std::string on;
    for (int id : {IDC_ORGANIZE_RENAME, IDC_ORGANIZE_DELETE, IDC_ORGANIZE_MOVE, IDC_ORGANIZE_PROPERTIES, IDC_ORGANIZE_UP,
                   IDC_ORGANIZE_DOWN})
        if (IsWindowEnabled(GetDlgItem(dialog, id))) on += (on.empty() ? "" : " ") + std::to_string(id);
    return on;
}

// What one run of the organize dialog saw and answered.
struct OrganizeRun {
    INT_PTR result = -2;
    int hints = 0;
    std::vector<std::wstring> rows;  // the dialog's rows when `act` was done
};

// Runs the organize dialog (hint allowed or not) while a user does `act` on it and then closes it with
// `close`; every arrange hint that follows is counted and answered with OK, its box ticked when asked.
OrganizeRun RunOrganize(HWND owner, int hintAllowed, const std::function<void(HWND)>& act, int close, bool tickHint)
{
    OrganizeRun run;
    std::atomic<bool> finished{false};
    std::thread user([&] {
        HWND dialog = nullptr;
        for (int k = 0; k < 1500 && !finished && (dialog = OwnDialogWith(IDC_ORGANIZE_UP)) == nullptr; ++k) Sleep(20);
        if (dialog == nullptr) return;
        act(dialog);
        run.rows = ReadRows(OrganizeTree(dialog));
        PostMessageW(dialog, WM_COMMAND, close, 0);
        HWND last = nullptr;
        while (!finished) {
            HWND hint = OwnDialogWith(IDC_HINT_DONT_SHOW);
            if (hint != nullptr && hint != last) {
                last = hint;
                ++run.hints;
                if (tickHint) SendMessageW(GetDlgItem(hint, IDC_HINT_DONT_SHOW), BM_SETCHECK, BST_CHECKED, 0);
                PostMessageW(hint, WM_COMMAND, IDOK, 0);
            }
            Sleep(20);
        }
    });
    qpcl::COrganizeContactsDlg dialog(hintAllowed);
    run.result = dialog.Show(owner);
    finished = true;
    user.join();
    return run;
}

// The key goes to the tree on its own thread, as a user's key would.
void PressKey(HWND window, UINT key)
{
    SendMessageW(window, WM_KEYDOWN, key, 0);
}

TEST_F(ContactDialogsTest, TheOrganizeDialogEndsWithCancelUnlessSomethingWasDone)
{
    SeedContactList(fixture_, "w471",
                    {FolderRecord(1, 0, "Team"), ContactRecord(2, 0, 1, Dn("w472"), "Ann"),
                     ContactRecord(3, 0, 2, Dn("w473"), "Ben")});
    OpenMainAs("w471");
    qpcl::CClientSettings::Global().SetShowArrangeNotice(true);
    struct Case {
        const char* what;
        UINT key;  // a key pressed in the list first (0: none)
        int command;  // a button pressed then (0: none)
        int close;
        INT_PTR result;
        std::string enabled;  // the buttons enabled after the key
    };
    const std::string contactButtons = "406 407 408 297 403 404";  // one contact; one folder to move it to
    const std::string folderButtons = "406 407 403 404";
    const Case cases[] = {
        // The list opens with its first row, the folder, selected.
        {"closed at once", 0, 0, IDOK, IDCANCEL, folderButtons},
        {"cancelled at once", 0, 0, IDCANCEL, IDCANCEL, folderButtons},
        {"a selection only", VK_END, 0, IDOK, IDCANCEL, contactButtons},
        {"the folder selected again", VK_HOME, 0, IDOK, IDCANCEL, folderButtons},
        {"moved down, then cancelled", VK_END, IDC_ORGANIZE_DOWN, IDCANCEL, IDOK, contactButtons},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string enabled = "?";
        const OrganizeRun run = RunOrganize(
            main_->Handle(), 0,
            [&](HWND dialog) {
                if (c.key != 0) PressKey(OrganizeTree(dialog), c.key);
                enabled = EnabledButtons(dialog);
                if (c.command != 0) SendMessageW(dialog, WM_COMMAND, c.command, 0);
            },
            c.close, false);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(run.hints, 0);
    }
}

TEST_F(ContactDialogsTest, AReorderIsStoredAndFollowedByTheArrangeHintOnce)
{
    SeedContactList(fixture_, "w474",
                    {ContactRecord(1, 0, 0, Dn("w475"), "Ann"), ContactRecord(2, 0, 1, Dn("w476"), "Ben"),
                     ContactRecord(3, 0, 2, Dn("w477"), "Cy")});
    OpenMainAs("w474");
    qpcl::CClientSettings::Global().SetShowArrangeNotice(true);
    const auto moveLastUp = [&](HWND dialog) {
        PressKey(OrganizeTree(dialog), VK_END);
        SendMessageW(dialog, WM_COMMAND, IDC_ORGANIZE_UP, 0);
    };
    // Up three times, Down once: one hint, ticked "do not show again".
    OrganizeRun run = RunOrganize(
        main_->Handle(), 1,
        [&](HWND dialog) {
            moveLastUp(dialog);
            SendMessageW(dialog, WM_COMMAND, IDC_ORGANIZE_UP, 0);
            SendMessageW(dialog, WM_COMMAND, IDC_ORGANIZE_UP, 0);
            SendMessageW(dialog, WM_COMMAND, IDC_ORGANIZE_DOWN, 0);
        },
        IDOK, true);
    EXPECT_EQ(run.result, IDOK);
    EXPECT_EQ(run.rows, (std::vector<std::wstring>{L"Ann", L"Cy", L"Ben"}));
    EXPECT_EQ(run.hints, 1);
    EXPECT_FALSE(qpcl::CClientSettings::Global().GetShowArrangeNotice());
    EXPECT_TRUE(wintest::PumpUntil([&] { return StoredOrder("w474") == std::vector<std::string>{"Ann", "Cy", "Ben"}; }, 20000));

    // Switched off, the hint stays away; switched on again, a list in the user's own order needs none.
    run = RunOrganize(main_->Handle(), 1, moveLastUp, IDOK, false);
    EXPECT_EQ(run.rows, (std::vector<std::wstring>{L"Ann", L"Ben", L"Cy"}));
    EXPECT_EQ(run.hints, 0);
    qpcl::CClientSettings::Global().SetShowArrangeNotice(true);
    run = RunOrganize(main_->Handle(), 0, moveLastUp, IDOK, false);
    EXPECT_EQ(run.hints, 0);
    EXPECT_EQ(run.rows, (std::vector<std::wstring>{L"Ann", L"Cy", L"Ben"}));
    EXPECT_TRUE(wintest::PumpUntil([&] { return StoredOrder("w474") == std::vector<std::string>{"Ann", "Cy", "Ben"}; }, 20000));

    // The main window's command runs it with its list's sort mode (1 here: the hint shows) and then
    // redraws its list.
    std::atomic<int> hints{0};
    std::thread user([&] {
        HWND dialog = nullptr;
        for (int k = 0; k < 1500 && (dialog = OwnDialogWith(IDC_ORGANIZE_UP)) == nullptr; ++k) Sleep(20);
        if (dialog == nullptr) return;
        moveLastUp(dialog);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        HWND hint = nullptr;
        for (int k = 0; k < 500 && (hint = OwnDialogWith(IDC_HINT_DONT_SHOW)) == nullptr; ++k) Sleep(20);
        if (hint == nullptr) return;
        ++hints;
        PostMessageW(hint, WM_COMMAND, IDOK, 0);
    });
    SendMessageW(main_->Handle(), WM_COMMAND, ID_ORGANIZE_CONTACTS, 0);
    user.join();
    EXPECT_EQ(hints, 1);
    EXPECT_TRUE(wintest::PumpUntil([&] { return StoredOrder("w474") == std::vector<std::string>{"Ann", "Ben", "Cy"}; }, 20000));
    List().SetSortMode(0);
    EXPECT_TRUE(wintest::PumpUntil(
        [&] { return ReadRows(GetDlgItem(List().Handle(), qpcl::kContactTreeId)) == std::vector<std::wstring>{L"Ann", L"Ben", L"Cy"}; },
        10000));
    qpcl::CClientSettings::Global().SetShowArrangeNotice(true);
}

// The popup of `menu` that holds `command`, or null.
HMENU PopupWith(HMENU menu, UINT command)
{
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        if (HMENU popup = GetSubMenu(menu, i); popup != nullptr && GetMenuState(popup, command, MF_BYCOMMAND) != UINT(-1))
            return popup;
    return nullptr;
}

TEST_F(ContactDialogsTest, TheMenuBarOffersTheListCommandsThatFitTheSelection)
{
    SeedContactList(fixture_, "w478",
                    {FolderRecord(1, 0, "Team"), ContactRecord(2, 1, 0, Dn("w479"), "Ann"),
                     ContactRecord(3, 0, 1, Dn("w480"), "Ben")});
    ASSERT_EQ(fixture_.Control("modify " + Dn("w479") + " mail ann@example.test"), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w480") + " mail ben@example.test"), "ok");
    // The directory hands a contact the properties its entry lists.
    for (const char* name : {"w479", "w480"})
        ASSERT_EQ(fixture_.Control("modify " + Dn(name) + " vqpInformationDisplayList Internet EMail Address"), "ok");
    OpenMainAs("w478");
    HMENU contacts = PopupWith(GetMenu(main_->Handle()), ID_ORGANIZE_CONTACTS);
    ASSERT_NE(contacts, nullptr);
    HMENU view = PopupWith(GetMenu(main_->Handle()), ID_TOGGLE_SORT);
    ASSERT_NE(view, nullptr);
    const auto enabled = [&](HMENU popup) {
        SendMessageW(main_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 1);
        std::string on;
        for (UINT id : {ID_ADD_CONTACT, ID_NEW_FOLDER, ID_MOVE_CONTACT, ID_ORGANIZE_CONTACTS, ID_RENAME_SELECTION,
                        ID_DELETE_SELECTION, ID_CONTACT_PROPERTIES})
            if ((GetMenuState(popup, id, MF_BYCOMMAND) & MF_GRAYED) == 0) on += (on.empty() ? "" : " ") + std::to_string(id);
        return on;
    };
    struct Case {
        const char* what;
        std::vector<std::string> contacts;  // selected contacts; none: the folder when `folder`
        bool folder;
        std::string enabled;
    };
    const Case cases[] = {
        {"nothing selected", {}, false, "32788 32792 32789"},
        {"the folder", {}, true, "32788 32792 32789 32794 32793"},
        {"one contact", {"w479"}, false, "32788 32792 310 32789 32794 32793 32790"},
        {"two contacts", {"w479", "w480"}, false, "32788 32792 310 32789 32793"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree().ClearSelection();
        if (c.folder) Tree().AddRowToSelection(Tree().FolderRowByName(L"Team"));
        for (const std::string& name : c.contacts) Tree().AddRowToSelection(RowOf(name));
        EXPECT_EQ(enabled(contacts), c.enabled);
    }
    // The view popup checks the filter and the sort mode; its commands change them.
    SendMessageW(main_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(view), 2);
    EXPECT_NE(GetMenuState(view, ID_TOGGLE_SORT, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_NE(GetMenuState(view, ID_FILTER_ALL, MF_BYCOMMAND) & MF_CHECKED, 0u);
    SendMessageW(main_->Handle(), WM_COMMAND, ID_TOGGLE_SORT, 0);
    SendMessageW(main_->Handle(), WM_COMMAND, ID_FILTER_ONLINE, 0);
    EXPECT_EQ(List().GetSortMode(), 0);
    EXPECT_EQ(List().GetFilterMode(), 1);
    SendMessageW(main_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(view), 2);
    EXPECT_EQ(GetMenuState(view, ID_TOGGLE_SORT, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_NE(GetMenuState(view, ID_FILTER_ONLINE, MF_BYCOMMAND) & MF_CHECKED, 0u);
    SendMessageW(main_->Handle(), WM_COMMAND, ID_FILTER_ALL, 0);

    // The e-mail command's addresses: the selected contacts' in display order, up to a selected folder.
    struct Mail {
        bool folder;
        std::vector<std::string> contacts;
        std::wstring addresses;
    };
    const Mail mails[] = {
        {false, {"w479", "w480"}, L"ann@example.test,ben@example.test"},
        {false, {"w480"}, L"ben@example.test"},
        {true, {"w480"}, L""},
    };
    for (const Mail& m : mails) {
        SCOPED_TRACE(testing::Message() << m.contacts.size() << (m.folder ? " with the folder" : ""));
        Tree().ClearSelection();
        if (m.folder) Tree().AddRowToSelection(Tree().FolderRowByName(L"Team"));
        for (const std::string& name : m.contacts) Tree().AddRowToSelection(RowOf(name));
        EXPECT_EQ(List().SelectedEMailAddresses(), m.addresses);
    }

    // Plug-in actions: the menu's after the contact commands, once; the context menu's by the selection.
    LoadDescriptorText(R"(<Quillpost><plugin>
  <action><text>In the menu</text><url>https://example.test/menu</url></action>
  <action main="false"><text>Not in the main window</text></action>
  <action context="contact"><text>For contacts</text></action>
  <action context="folder"><text>For folders</text></action>
</plugin></Quillpost>)");
    ASSERT_EQ(qpcl::PluginList().size(), 4u);
    const auto itemText = [](HMENU menu, UINT id) {
        wchar_t text[64] = {};
        GetMenuStringW(menu, id, text, 64, MF_BYCOMMAND);
        return std::wstring(text);
    };
    for (int open = 0; open < 2; ++open) {
        SendMessageW(main_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(contacts), 1);
        EXPECT_EQ(itemText(contacts, 567), L"In the menu") << open;
        EXPECT_EQ(GetMenuState(contacts, 568, MF_BYCOMMAND), UINT(-1)) << open;
    }
    EXPECT_EQ(GetMenuState(view, 567, MF_BYCOMMAND), UINT(-1));
    struct Context {
        bool folder;
        std::wstring item;
    };
    for (const Context& c : {Context{false, L"For contacts"}, Context{true, L"For folders"}}) {
        Tree().ClearSelection();
        Tree().AddRowToSelection(c.folder ? Tree().FolderRowByName(L"Team") : RowOf("w480"));
        HMENU menu = Tree().CreateContextMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(itemText(menu, 567), c.item);
        EXPECT_EQ(GetMenuState(menu, 568, MF_BYCOMMAND), UINT(-1));
        DestroyMenu(menu);
    }

    // Logged out, only what needs no user stays.
    SendMessageW(main_->Handle(), WM_COMMAND, ID_LOG_OUT, 0);
    ASSERT_TRUE(wintest::PumpUntil([&] { return main_->User() == nullptr; }, 20000));
    EXPECT_EQ(enabled(contacts), "");
    // The menus keep their plug-in items for as long as the records live: until the program ends.
    qpcl::UnloadPlugins();
}

}  // namespace
