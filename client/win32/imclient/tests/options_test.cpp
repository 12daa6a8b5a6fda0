// The options sheet, the custom status dialog and the change-password dialog in this process, driven
// by a person on a second thread: without a user the sheet has three pages, and its general, messages
// and sounds pages show and store the client's values as a user expects; with fixture users the sheet
// has its privacy page, which sends only what changed, and the status and password dialogs change what
// the server keeps. Screenshots of every page and of the status dialog go to test-artifacts.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/win32/imclient/change_password_dialog.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/custom_status_dialog.h"
#include "client/win32/imclient/options_sheet.h"
#include "client/win32/imclient/privacy_lists.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/imclient/tests/wizard_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"
#include "engine/objects/qp_contacts.h"
#include "engine/objects/qp_objects.h"
#include "engine/session/qp_session.h"
#include "engine/tests/request_tap.h"

namespace {

using namespace qpcltest;

// Opens the modal sheet and dialogs on the test thread and works them from a second thread with
// window messages. Run ties the two together: it starts the person, enters the modal call, and
// keeps handling messages until the person is done. The person's code writes what it saw into
// locals, which are checked only after the thread was joined, so they need no lock. Settings are
// process-wide and user values stay on the server, so a test sets both to known values before it
// opens anything.
constexpr DWORD kWait = 20000;

// The visible top-level dialog of this process with control `id`, waited for up to `ms`.
HWND WaitForDialogWith(int id, DWORD ms = kWait)
{
    for (DWORD waited = 0; waited < ms; waited += 20, Sleep(20)) {
        HWND found = nullptr;
        // #32770 is the system's class for dialogs, so other programs' dialogs turn up as well and
        // are sorted out by process. Passing the last window found continues the search behind it.
        while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(found, &pid);
            if (pid == GetCurrentProcessId() && IsWindowVisible(found) && GetDlgItem(found, id) != nullptr) return found;
        }
    }
    return nullptr;
}

// The text of the next message box, which is then closed with `button`; empty when none came.
std::wstring AnswerBox(DWORD ms = kWait, int button = IDOK)
{
    HWND box = WaitForMessageBox(ms);
    if (box == nullptr) return L"";
    // 0xFFFF is the control number of the text in a system message box.
    const std::wstring text = ItemText(box, 0xFFFF);
    PostMessageW(box, WM_COMMAND, button, 0);
    // Waits up to two seconds for the box to go; otherwise the next wait for a box could find this
    // one again.
    for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(20);
    return text;
}

std::wstring Formatted(UINT id, long number)
{
    const std::wstring format = qpcl::LoadResString(id);
    // The 20 extra characters leave room for any long, which has at most 11 with its sign.
    // wsprintfW returns the length without the terminator, and the resize cuts the text to that.
    std::wstring text(format.size() + 20, L'\0');
    text.resize(static_cast<size_t>(wsprintfW(text.data(), format.c_str(), number)));
    return text;
}

bool IsChecked(HWND page, int id)
{
    return SendMessageW(GetDlgItem(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

int TabCount(HWND sheet)
{
    HWND tabs = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    return static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
}

// Shows page `index` of the sheet as a click on its tab does (posted: leaving a page may ask).
void ShowPage(HWND sheet, int index)
{
    // A sent message would return only once the page's question box was closed, and this same
    // thread is the one that has to answer it.
    PostMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
}
HWND CurrentPage(HWND sheet)
{
    return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}
// Waits until the sheet shows the page with control `id`; that page, or null.
HWND WaitForPageWith(HWND sheet, int id)
{
    // Up to ten seconds, 500 looks 20 ms apart. The page is known by a control only it has, since
    // pages are made when first shown.
    for (int i = 0; i < 500; ++i, Sleep(20))
        if (HWND page = CurrentPage(sheet); page != nullptr && GetDlgItem(page, id) != nullptr) return page;
    return nullptr;
}

// Chooses row `row` of a list box as a click does.
void ChooseRow(HWND page, int id, int row)
{
    HWND list = GetDlgItem(page, id);
    // A list box does not notify its parent when its selection is set by message, so the
    // notification that a click brings is sent by hand.
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

class OptionsTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        // The privacy test logs in through a tap on the plain port, which needs plain connections
        // allowed.
        SetUpProvider("client.plainconnections = allow\n");
        ResetClientValues();
        // The sounds page and the status changes run without noise; TearDown turns the sound back
        // on.
        qpcl::SetSoundMuted(true);
        auto& s = qpcl::CClientSettings::Global();
        s.WriteProductValue(L"MsgForceNoSave", L"0");
        s.SetLanguage(L"");
        s.SetAwayMinutes(10);
    }
    void TearDown() override
    {
        // Run has normally joined the thread already. Destroying a thread object that is still
        // joinable would end the process.
        if (person_.joinable()) person_.join();
        qpcl::CClientSettings::Global().WriteProductValue(L"MsgForceNoSave", L"0");
        qpcl::SetSoundMuted(false);
        ProviderTest::TearDown();
    }

    // Runs `modal` on this thread while `person` acts from a second one; `opened`, when given, runs once
    // on this thread inside the modal loop (after the sheet took its snapshot). What `modal` returned.
    INT_PTR Run(const std::function<INT_PTR()>& modal, const std::function<void()>& person,
                const std::function<void()>& opened = {})
    {
        // Set as the person's last act; until then this thread has to go on handling messages.
        std::atomic<bool> done{false};
        person_ = std::thread([&] {
            person();
            CancelOpenSheet();
            for (int id : {IDC_STATUS_LIST, IDC_PASSWORD_OLD})
                if (HWND left = WaitForDialogWith(id, 0)) PostMessageW(left, WM_COMMAND, IDCANCEL, 0);
            done = true;
        });
        // A timer callback gets no pointer of the caller's. The lambda therefore captures nothing,
        // as it must to serve as a plain function, and finds the caller's function through this
        // static.
        static const std::function<void()>* pending = nullptr;
        pending = opened ? &opened : nullptr;
        // The timer has no window, so its message goes to this thread's queue and the sheet's own
        // modal loop dispatches it, about 300 ms after the start. It stops itself first and so
        // runs once.
        UINT_PTR timer = SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            if (pending != nullptr) (*pending)();
            pending = nullptr;
        });
        const INT_PTR result = modal();
        // The modal call may end before the timer fires. Stopping a timer does not take back a
        // message already queued, so the pointer is cleared too before messages are handled again
        // below.
        KillTimer(nullptr, timer);
        pending = nullptr;
        // The person may still be sending messages to windows of this thread, and those return
        // only when this thread takes them. Joining straight away could leave both threads waiting
        // for each other.
        wintest::PumpUntil([&] { return done.load(); }, 90000);
        person_.join();
        return result;
    }
    // The page numbers used here are 0 for general, 1 for messages, 2 for sounds and 3 for
    // privacy, which is there only with a user logged in.
    INT_PTR RunSheet(int start, const std::function<void()>& person, const std::function<void()>& opened = {})
    {
        return Run([&] { return qpcl::COptionsSheet::Run(nullptr, start); }, person, opened);
    }

    std::string Dn(const std::string& name) { return fixture_.User(name).dn; }
    std::thread person_;
};

TEST_F(OptionsTest, WithoutAUserTheSheetHasThreePagesAndNoQuestionMark)
{
    int tabs = 0;
    LONG_PTR exStyle = 0, style = 0;
    std::wstring caption;
    RunSheet(0, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_OPT_LANGUAGE, &page);
        // A return here ends only the person's part. The values seen keep their starting values,
        // and the check for three tabs then fails with 0.
        if (sheet == nullptr) return;
        tabs = TabCount(sheet);
        exStyle = GetWindowLongPtrW(sheet, GWL_EXSTYLE);
        style = GetWindowLongPtrW(sheet, GWL_STYLE);
        wchar_t text[100] = {};
        GetWindowTextW(sheet, text, 100);
        caption = text;
        Press(sheet, PSBTN_CANCEL);
    });
    EXPECT_EQ(tabs, 3);
    EXPECT_EQ(exStyle & WS_EX_CONTEXTHELP, 0);
    EXPECT_EQ(style & DS_CONTEXTHELP, 0);
    EXPECT_NE(caption.find(qpcl::LoadResString(IDS_OPTIONS_CAPTION)), std::wstring::npos);
}

TEST_F(OptionsTest, IdleMinutesOutOfRangeShowTenAndBadTextsKeepTheUserOnThePage)
{
    // The values next to the accepted range of 1 to 999. The page replaces either with 10 and does
    // not show what is stored.
    for (long stored : {0L, 1000L}) {
        qpcl::CClientSettings::Global().SetAwayMinutes(stored);
        std::wstring shown;
        RunSheet(0, [&] {
            HWND page = nullptr;
            HWND sheet = WaitForSheetPage(IDC_OPT_AWAY_MINUTES, &page);
            if (sheet == nullptr) return;
            shown = ItemText(page, IDC_OPT_AWAY_MINUTES);
            Press(sheet, PSBTN_CANCEL);
        });
        EXPECT_EQ(shown, L"10") << stored;
    }

    struct Case {
        const wchar_t* typed;
        std::wstring message;
    };
    // The range messages name the number that was typed, and an empty field counts as 0.
    const Case cases[] = {{L"12a", qpcl::LoadResString(IDS_NOT_A_NUMBER)},
                          {L"1000", Formatted(IDS_AWAY_TOO_LARGE, 1000)},
                          {L"0", Formatted(IDS_AWAY_TOO_SMALL, 0)},
                          {L"", Formatted(IDS_AWAY_TOO_SMALL, 0)}};
    std::vector<std::wstring> messages;
    std::vector<bool> stayed;
    RunSheet(0, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_OPT_AWAY_MINUTES, &page);
        if (sheet == nullptr) return;
        Click(page, IDC_OPT_SET_AWAY);
        // The box ends ticked whichever way it opened: an unticked one needs the first click only,
        // a ticked one is cleared by it and ticked again here.
        if (!IsChecked(page, IDC_OPT_SET_AWAY)) Click(page, IDC_OPT_SET_AWAY);
        for (const Case& c : cases) {
            Type(page, IDC_OPT_AWAY_MINUTES, c.typed);
            // Leaving the page is what makes it check the minutes.
            ShowPage(sheet, 1);
            messages.push_back(AnswerBox());
            // Gives a page change that was wrongly let through time to happen before the current
            // page is read.
            Sleep(200);
            stayed.push_back(CurrentPage(sheet) == page);
        }
        Type(page, IDC_OPT_AWAY_MINUTES, L"25");
        ShowPage(sheet, 1);
        // 25 is in range, so the sheet moves on. Waiting for the messages page makes sure that it
        // has left the general one before OK is pressed.
        WaitForPageWith(sheet, IDC_OPT_ENTER_NEW_LINE);
        Press(sheet, PSBTN_OK);
    });
    // Fatal, because the loop below indexes the cases by the number of messages.
    ASSERT_EQ(messages.size(), std::size(cases));
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i], cases[i].message) << i;
        EXPECT_TRUE(stayed[i]) << i;
    }
    EXPECT_EQ(qpcl::CClientSettings::Global().GetAwayMinutes(), 25);
}

TEST_F(OptionsTest, OkAfterOnlyTheGeneralPageStoresOnlyItsSettings)
{
    auto& s = qpcl::CClientSettings::Global();
    // All three start as false, so that is what the sheet reads when it opens. The function run
    // 300 ms later turns the last two on while the sheet is up.
    s.SetUseEmoticons(false);
    s.SetEnterKeyNewLine(false);
    s.SetQuietUnlessAvailable(false);
    RunSheet(
        0,
        [&] {
            HWND page = nullptr;
            HWND sheet = WaitForSheetPage(IDC_OPT_EMOTICONS, &page);
            if (sheet == nullptr) return;
            Sleep(600);  // the change behind the sheet's back is made
            Click(page, IDC_OPT_EMOTICONS);
            Press(sheet, PSBTN_OK);
        },
        [&] {
            // Values the other pages hold in their snapshot as they were at the opening.
            s.SetEnterKeyNewLine(true);
            s.SetQuietUnlessAvailable(true);
        });
    EXPECT_TRUE(s.GetUseEmoticons());
    // These belong to a page that was not visited. Had OK stored the whole snapshot, the false
    // read at the opening would have overwritten them.
    EXPECT_TRUE(s.GetEnterKeyNewLine());
    EXPECT_TRUE(s.GetQuietUnlessAvailable());
}

TEST_F(OptionsTest, CancelAfterApplyKeepsWhatApplyStored)
{
    auto& s = qpcl::CClientSettings::Global();
    s.SetUseEmoticons(false);
    s.SetEnterKeyNewLine(false);
    RunSheet(0, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_OPT_EMOTICONS, &page);
        if (sheet == nullptr) return;
        Click(page, IDC_OPT_EMOTICONS);
        Press(sheet, PSBTN_APPLYNOW);
        // Time for the sheet to store the first change before the next page is opened.
        Sleep(500);
        ShowPage(sheet, 1);
        HWND messages = WaitForPageWith(sheet, IDC_OPT_ENTER_NEW_LINE);
        if (messages != nullptr) Click(messages, IDC_OPT_ENTER_NEW_LINE);  // not applied
        Press(sheet, PSBTN_CANCEL);
    });
    // Apply has already stored the emoticons, so Cancel drops only the later click on the messages
    // page.
    EXPECT_TRUE(s.GetUseEmoticons());
    EXPECT_FALSE(s.GetEnterKeyNewLine());
}

TEST_F(OptionsTest, TheStoredLanguageIsSelectedAndAChangeAsksForARestartOnce)
{
    auto& s = qpcl::CClientSettings::Global();
    // Stored in small letters on purpose, while the list holds the code in capitals.
    s.SetLanguage(L"en");
    std::wstring selected;
    std::string shot;
    std::vector<std::wstring> boxes;
    RunSheet(0, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_OPT_LANGUAGE, &page);
        if (sheet == nullptr) return;
        HWND list = GetDlgItem(page, IDC_OPT_LANGUAGE);
        const LRESULT current = SendMessageW(list, CB_GETCURSEL, 0, 0);
        // The item data points to the language code. The sheet runs in this process, so the
        // person's thread can read the string directly.
        if (current >= 0) selected = reinterpret_cast<const wchar_t*>(SendMessageW(list, CB_GETITEMDATA, current, 0));
        Sleep(300);
        shot = wintest::SaveScreenshot(sheet);
        // The library stands in a folder of test libraries too: any other item will do.
        const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            if (i == current) continue;
            SendMessageW(list, CB_SETCURSEL, i, 0);
            // Setting the selection by message brings no notification, so the one that follows a
            // choice from the open list is sent by hand.
            SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_OPT_LANGUAGE, CBN_SELENDOK), reinterpret_cast<LPARAM>(list));
            break;
        }
        Press(sheet, PSBTN_OK);
        // Goes on until no box comes for 2.5 seconds, so a second question would be collected and
        // fail the count below.
        for (std::wstring text; !(text = AnswerBox(2500)).empty();) boxes.push_back(text);
    });
    EXPECT_STREQ(selected.c_str(), L"EN");  // case ignored when matching
    EXPECT_FALSE(shot.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], qpcl::FormatText(qpcl::LoadResString(IDS_LANGUAGE_RESTART), 1025, qpcl::GetProductName().c_str()));
    EXPECT_NE(lstrcmpiW(s.GetLanguage().c_str(), L"EN"), 0);
    s.SetLanguage(L"");

    // Unchanged: no box.
    boxes.clear();
    RunSheet(0, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_OPT_LANGUAGE, &page);
        if (sheet == nullptr) return;
        // Changes something else, so that OK has a setting to store while the language stays as it
        // was.
        Click(page, IDC_OPT_EMOTICONS);
        Press(sheet, PSBTN_OK);
        for (std::wstring text; !(text = AnswerBox(1500)).empty();) boxes.push_back(text);
    });
    EXPECT_TRUE(boxes.empty());
    s.SetLanguage(L"");
}

TEST_F(OptionsTest, ForbiddenSavingDisablesTheAskBoxAndInvitationsCanBeAskedAgain)
{
    auto& s = qpcl::CClientSettings::Global();
    s.SetAskToSave(true);
    s.SetAlwaysAccept(true);
    // With this value set, the box has to show unticked and disabled although asking was just
    // switched on in the settings.
    s.WriteProductValue(L"MsgForceNoSave", L"1");
    // Each flag starts as the opposite of what is expected, so a sheet that never opened fails the
    // checks.
    bool askChecked = true, askEnabled = true, acceptChecked = false;
    RunSheet(0, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_OPT_ASK_TO_SAVE, &page);
        if (sheet == nullptr) return;
        askChecked = IsChecked(page, IDC_OPT_ASK_TO_SAVE);
        askEnabled = IsWindowEnabled(GetDlgItem(page, IDC_OPT_ASK_TO_SAVE)) != FALSE;
        acceptChecked = IsChecked(page, IDC_OPT_ALWAYS_ACCEPT);
        Click(page, IDC_OPT_ALWAYS_ACCEPT);
        Press(sheet, PSBTN_OK);
    });
    EXPECT_FALSE(askChecked);
    EXPECT_FALSE(askEnabled);
    EXPECT_TRUE(acceptChecked);
    // Put back before the settings are read, so the two reads below are made without it.
    s.WriteProductValue(L"MsgForceNoSave", L"0");
    EXPECT_FALSE(s.GetAskToSave());
    EXPECT_FALSE(s.GetAlwaysAccept());
}

TEST_F(OptionsTest, TheOfflineEmailBoxShowsCheckedUntilChosenAndStoresOnlyAChoice)
{
    auto& s = qpcl::CClientSettings::Global();
    // With prompting on and no choice stored, the page shows the box ticked although the stored
    // setting is false.
    s.SetPromptWhenOffline(true);
    s.SetEmailWhenOffline(false);
    bool shownChecked = false;
    RunSheet(1, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_OPT_EMAIL_OFFLINE, &page);
        if (sheet == nullptr) return;
        shownChecked = IsChecked(page, IDC_OPT_EMAIL_OFFLINE);
        Press(sheet, PSBTN_OK);
    });
    EXPECT_TRUE(shownChecked);
    // The tick was only a suggestion: OK without a click leaves the setting false and the prompt
    // on.
    EXPECT_FALSE(s.GetEmailWhenOffline());
    EXPECT_TRUE(s.GetPromptWhenOffline());

    RunSheet(1, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_OPT_EMAIL_OFFLINE, &page);
        if (sheet == nullptr) return;
        Click(page, IDC_OPT_EMAIL_OFFLINE);
        // Two clicks leave the box ticked as it was shown, but now it is a choice: the setting is
        // stored as true.
        Click(page, IDC_OPT_EMAIL_OFFLINE);
        Press(sheet, PSBTN_OK);
    });
    EXPECT_TRUE(s.GetEmailWhenOffline());
    s.SetPromptWhenOffline(false);
    s.SetEmailWhenOffline(false);
}

TEST_F(OptionsTest, SoundsUntickedStoreNothingAndMessageRowsHaveNoAlert)
{
    auto& s = qpcl::CClientSettings::Global();
    s.SetPresenceCloseSound(L"C:\\windows\\media\\close.wav");
    s.SetShowPresenceOpenAlert(true);
    // No sound is set for row 3, so the page shows the default file there with the sound box
    // unticked.
    s.SetMessageInSound(L"");
    struct Row {
        bool alertEnabled, alertChecked;
    };
    std::vector<Row> rows;
    std::wstring defaultShown;
    bool soundBoxAtRow3 = true;
    RunSheet(2, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_SOUND_EVENTS, &page);
        if (sheet == nullptr) return;
        // Rows 3 and 4 have no alert, so their box is unticked and disabled. Coming back to row 0
        // shows whether that unticked box was taken for row 0's own value.
        for (int row : {0, 3, 4, 0}) {
            ChooseRow(page, IDC_SOUND_EVENTS, row);
            rows.push_back({IsWindowEnabled(GetDlgItem(page, IDC_SOUND_ALERT)) != FALSE, IsChecked(page, IDC_SOUND_ALERT)});
            if (row == 3) {
                defaultShown = ItemText(page, IDC_SOUND_FILE);
                soundBoxAtRow3 = IsChecked(page, IDC_SOUND_ON);
            }
        }
        ChooseRow(page, IDC_SOUND_EVENTS, 1);
        // Row 1 had a file set above; unticking its sound must store an empty name.
        Click(page, IDC_SOUND_ON);  // off
        Press(sheet, PSBTN_OK);
    });
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].alertEnabled && rows[0].alertChecked);
    EXPECT_FALSE(rows[1].alertEnabled || rows[1].alertChecked);
    EXPECT_FALSE(rows[2].alertEnabled || rows[2].alertChecked);
    EXPECT_TRUE(rows[3].alertEnabled && rows[3].alertChecked);  // rows 3 and 4 left row 0 as it was
    EXPECT_FALSE(soundBoxAtRow3);
    EXPECT_EQ(defaultShown, s.GetDefaultMessageInSound());
    EXPECT_EQ(s.GetPresenceCloseSound(), L"");
    EXPECT_EQ(s.GetMessageInSound(), L"");  // off: stays empty though the default is shown
    EXPECT_TRUE(s.GetShowPresenceOpenAlert());
    s.SetShowPresenceOpenAlert(false);
}

// The rows of a privacy list box as the page shows them: name ("*" for everyone else), locked mark.
std::vector<std::wstring> PrivacyRows(HWND page, int id)
{
    std::vector<std::wstring> rows;
    // The item data points to the page's own entry, which this thread can read because the page is
    // in the same process. The name is copied, so the rows stay good after the entries move or go.
    HWND box = GetDlgItem(page, id);
    const int count = static_cast<int>(SendMessageW(box, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const auto* entry = reinterpret_cast<const qpcl::CPrivacyEntry*>(SendMessageW(box, LB_GETITEMDATA, i, 0));
        if (entry == nullptr) continue;
        // Everyone else is shown as "*" without a lock mark. A locked contact carries the mark, so
        // a search for it has to include it.
        rows.push_back(entry->everyoneElse ? L"*" : entry->name + (entry->locked ? L" (locked)" : L""));
    }
    return rows;
}

// The list gets the focus (as a click does) and only its row `row` is selected.
void SelectPrivacyRow(HWND page, int id, int row)
{
    HWND box = GetDlgItem(page, id);
    // The page learns from this notification which of its two lists the buttons are to act on.
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, LBN_SETFOCUS), reinterpret_cast<LPARAM>(box));
    // With -1 the message acts on all rows, here to clear them. For the same reason the row given
    // next must be a real index: -1 would select the whole list.
    SendMessageW(box, LB_SETSEL, FALSE, -1);
    SendMessageW(box, LB_SETSEL, TRUE, row);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
}
int RowOf(HWND page, int id, const std::wstring& name)
{
    const std::vector<std::wstring> rows = PrivacyRows(page, id);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == name) return static_cast<int>(i);
    return -1;
}
bool Enabled(HWND page, int id)
{
    return IsWindowEnabled(GetDlgItem(page, id)) != FALSE;
}

TEST_F(OptionsTest, WithAUserThePrivacyPageSendsOnlyWhatChangedAndKeepsLockedEntries)
{
    // The user starts with one contact of its own in the allowed list, w487, and one set by the
    // administrator, w488. The two commands without a value leave the default and the blocked list
    // unset.
    ASSERT_EQ(fixture_.Control("modify " + Dn("w486") + " vqpBlockingAllowList " + Dn("w487")), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w486") + " vqpBlockingAdminAllowList " + Dn("w488")), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w486") + " vqpBlocking"), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w486") + " vqpBlockingDenyList"), "ok");
    qpenvtest::RequestTap tap(fixture_.Port("plain"));
    const qpcom::ComPtr<IQPUser> user = LogIn("w486", tap.port());
    ASSERT_TRUE(user);
    const std::wstring peer = L"w487 w487", admin = L"w488 w488";

    int tabs = 0;
    std::vector<std::wstring> allowedAtStart, blockedAtStart, blockedAfterMove;
    // The starting values are the opposite of what is expected, so the checks fail if the person
    // never gets this far.
    bool lockedButtons = true, lockedAndPlain = true, lockedKept = false;
    std::vector<std::string> sentForMoveBack;
    std::vector<std::string> shots;
    RunSheet(3, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_PRIVACY_ALLOWED, &page);
        if (sheet == nullptr) return;
        tabs = TabCount(sheet);
        Sleep(300);
        shots.push_back(wintest::SaveScreenshot(sheet, "privacy"));
        allowedAtStart = PrivacyRows(page, IDC_PRIVACY_ALLOWED);
        blockedAtStart = PrivacyRows(page, IDC_PRIVACY_BLOCKED);

        // The administrator's entry: selectable, never moved or removed, not even by the Delete key.
        SelectPrivacyRow(page, IDC_PRIVACY_ALLOWED, RowOf(page, IDC_PRIVACY_ALLOWED, admin + L" (locked)"));
        lockedButtons = Enabled(page, IDC_PRIVACY_BLOCK) || Enabled(page, IDC_PRIVACY_ALLOW) || Enabled(page, IDC_PRIVACY_REMOVE);
        // The command of the Delete key is sent directly, which gets past the disabled button; the
        // locked entry has to withstand this as well.
        SendMessageW(page, WM_COMMAND, ID_PRIVACY_REMOVE_KEY, 0);
        lockedKept = RowOf(page, IDC_PRIVACY_ALLOWED, admin + L" (locked)") >= 0;
        HWND box = GetDlgItem(page, IDC_PRIVACY_ALLOWED);
        // Adds the contact to the selection without clearing the locked entry. One locked row
        // among those selected is enough to disable the buttons.
        SendMessageW(box, LB_SETSEL, TRUE, RowOf(page, IDC_PRIVACY_ALLOWED, peer));
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_PRIVACY_ALLOWED, LBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
        lockedAndPlain = Enabled(page, IDC_PRIVACY_BLOCK) || Enabled(page, IDC_PRIVACY_REMOVE);

        // A contact blocked and allowed again: nothing to send.
        SelectPrivacyRow(page, IDC_PRIVACY_ALLOWED, RowOf(page, IDC_PRIVACY_ALLOWED, peer));
        Click(page, IDC_PRIVACY_BLOCK);
        blockedAfterMove = PrivacyRows(page, IDC_PRIVACY_BLOCKED);
        SelectPrivacyRow(page, IDC_PRIVACY_BLOCKED, RowOf(page, IDC_PRIVACY_BLOCKED, peer));
        Click(page, IDC_PRIVACY_ALLOW);
        // Forgets the requests made so far, so that only those caused by Apply are counted.
        tap.Clear();
        Press(sheet, PSBTN_APPLYNOW);
        // Nothing is expected, so there is no event to wait for; a request would have to show up
        // within this time.
        Sleep(1500);
        sentForMoveBack = tap.Commands();

        // Everyone else to the blocked list: the default becomes deny.
        SelectPrivacyRow(page, IDC_PRIVACY_ALLOWED, RowOf(page, IDC_PRIVACY_ALLOWED, L"*"));
        Click(page, IDC_PRIVACY_BLOCK);
        // Leaves only the requests that follow the move of the default for the count after the
        // sheet.
        tap.Clear();
        // The other pages' pictures, logged in.
        for (int index = 0; index < 3; ++index) {
            ShowPage(sheet, index);
            Sleep(500);
            shots.push_back(wintest::SaveScreenshot(sheet, std::to_string(index)));
        }
        Press(sheet, PSBTN_OK);
    });
    EXPECT_EQ(tabs, 4);
    // The locked entry comes first, then the user's own contact, and everyone else last.
    EXPECT_EQ(allowedAtStart, (std::vector<std::wstring>{admin + L" (locked)", peer, L"*"}));
    EXPECT_TRUE(blockedAtStart.empty());
    EXPECT_FALSE(lockedButtons);
    EXPECT_TRUE(lockedKept);
    EXPECT_FALSE(lockedAndPlain);
    EXPECT_EQ(blockedAfterMove, (std::vector<std::wstring>{peer}));
    EXPECT_TRUE(sentForMoveBack.empty()) << sentForMoveBack.size() << " " << (sentForMoveBack.empty() ? "" : sentForMoveBack[0]);
    int blocks = 0;
    for (const auto& request : tap.Requests()) {
        if (request.command != "updateblocks") continue;
        ++blocks;
        // One request, for the default alone. It must not name the contact, whose move there and
        // back left nothing to send.
        EXPECT_NE(request.body.find("&tag=vqpBlocking&cmd="), std::string::npos) << request.body;
        EXPECT_EQ(request.body.find(fixture_.User("w487").dn), std::string::npos) << request.body;
    }
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(fixture_.Control("read " + Dn("w486") + " vqpBlockingAllowList"), "ok " + Dn("w487"));
    for (const std::string& shot : shots) EXPECT_FALSE(shot.empty());
}

// Adds `typed` through the privacy add wizard's search page (a user ID typed for a direct add); the
// message box shown afterwards, or empty.
std::wstring AddThroughWizard(HWND page, const std::wstring& typed)
{
    // Posted, because the button opens a modal wizard: a sent click would not return until the
    // wizard closed, and this thread still has to fill it in.
    PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_PRIVACY_ADD, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_PRIVACY_ADD)));
    HWND picker = nullptr;
    HWND wizard = WaitForSheetPage(IDC_PICKER_SEARCH, &picker);
    // A text of its own, since an empty result means the user was added without complaint.
    if (wizard == nullptr) return L"no wizard";
    Click(picker, IDC_PICKER_SEARCH);
    HWND search = nullptr;
    if (WaitForSheetPage(IDC_FIND_USER_ID, &search) == nullptr) return L"no search page";
    // Clicked only when the other way of searching is chosen.
    if (IsDlgButtonChecked(search, IDC_FIND_BY_USER_ID) != BST_CHECKED) Click(search, IDC_FIND_BY_USER_ID);
    Type(search, IDC_FIND_USER_ID, typed);
    Sleep(200);
    Press(wizard, PSBTN_FINISH);
    return AnswerBox(4000);
}

TEST_F(OptionsTest, AddingOneselfAListedUserOrOneOfTheOtherListIsRefusedWithItsMessage)
{
    // One user in each list, w490 allowed and w491 blocked, so that each kind of refusal has its
    // candidate.
    ASSERT_EQ(fixture_.Control("modify " + Dn("w489") + " vqpBlockingAllowList " + Dn("w490")), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w489") + " vqpBlockingDenyList " + Dn("w491")), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w489") + " vqpBlockingAdminAllowList"), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w489") + " vqpBlocking"), "ok");
    const qpcom::ComPtr<IQPUser> user = LogIn("w489");
    ASSERT_TRUE(user);
    std::vector<std::wstring> shown;
    std::vector<std::wstring> blocked;
    RunSheet(3, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_PRIVACY_ALLOWED, &page);
        if (sheet == nullptr) return;
        // The default allows: Add fills the blocked list.
        for (const char* name : {"w489", "w491", "w490", "w492"}) shown.push_back(AddThroughWizard(page, Wide(Dn(name))));
        Sleep(300);
        blocked = PrivacyRows(page, IDC_PRIVACY_BLOCKED);
        Press(sheet, PSBTN_OK);
    });
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], qpcl::LoadResString(IDS_PRIVACY_SELF));
    EXPECT_EQ(shown[1], qpcl::LoadResString(IDS_PRIVACY_ALREADY_LISTED));
    EXPECT_EQ(shown[2], qpcl::LoadResString(IDS_PRIVACY_IN_OTHER_LIST));
    EXPECT_EQ(shown[3], L"");
    EXPECT_EQ(blocked, (std::vector<std::wstring>{L"w491 w491", L"w492 w492"}));
    // The server's list is searched for both names separately, so their order does not matter.
    const std::string denied = fixture_.Control("read " + Dn("w489") + " vqpBlockingDenyList");
    EXPECT_NE(denied.find(Dn("w492")), std::string::npos) << denied;
    EXPECT_NE(denied.find(Dn("w491")), std::string::npos) << denied;
}

TEST_F(OptionsTest, TheFirstOpeningCreatesAwayAndBusyAndTheStatusInUseIsKept)
{
    // Empties the saved statuses, so that the dialog below is opened as for the first time.
    ASSERT_EQ(fixture_.Control("modify " + Dn("w495") + " vqpCustomStatusList"), "ok");
    const qpcom::ComPtr<IQPUser> user = LogIn("w495");
    ASSERT_TRUE(user);
    auto rowsOf = [](HWND dialog) {
        std::vector<std::wstring> rows;
        HWND list = GetDlgItem(dialog, IDC_STATUS_LIST);
        const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            item.iItem = i;
            // Both the item structure and the row it points to are in this process, so plain
            // pointers work across the two threads.
            SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            if (const auto* row = reinterpret_cast<const qpcl::SavedStatusRow*>(item.lParam)) rows.push_back(row->status.title);
        }
        return rows;
    };
    auto selectAll = [](HWND dialog) {
        LVITEMW item{};
        item.state = item.stateMask = LVIS_SELECTED;
        // Item -1 stands for all items of the list.
        SendMessageW(GetDlgItem(dialog, IDC_STATUS_LIST), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
    };
    const auto run = [&](const std::function<void()>& person) { Run([] { return qpcl::ShowCustomStatusDialog(nullptr); }, person); };

    // First opening: the two defaults; with Away in use, deleting both keeps Away and says so.
    ASSERT_TRUE(SUCCEEDED(qpcl::wrap::SetAvailability(user.Get(), QPPrsAway, qpcl::LoadResString(IDS_STATE_AWAY).c_str(), L"")));
    std::vector<std::wstring> first, afterDelete;
    std::wstring message;
    std::string shot;
    run([&] {
        HWND dialog = WaitForDialogWith(IDC_STATUS_LIST);
        if (dialog == nullptr) return;
        first = rowsOf(dialog);
        Sleep(300);
        shot = wintest::SaveScreenshot(dialog);
        selectAll(dialog);
        // Posted, as the deletion brings up a box that this thread answers next.
        PostMessageW(dialog, WM_COMMAND, IDC_STATUS_DELETE, 0);
        message = AnswerBox();
        Sleep(300);
        afterDelete = rowsOf(dialog);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(first, (std::vector<std::wstring>{qpcl::LoadResString(IDS_STATE_BUSY), qpcl::LoadResString(IDS_STATE_AWAY)}));
    EXPECT_EQ(message, qpcl::LoadResString(IDS_STATUS_IN_USE));
    EXPECT_EQ(afterDelete, (std::vector<std::wstring>{qpcl::LoadResString(IDS_STATE_AWAY)}));
    EXPECT_FALSE(shot.empty());

    // Not in use any more: it goes, and the defaults do not come back.
    ASSERT_TRUE(SUCCEEDED(qpcl::wrap::SetAvailability(user.Get(), QPPrsAvailable, L"", L"")));
    std::vector<std::wstring> emptied, reopened;
    run([&] {
        HWND dialog = WaitForDialogWith(IDC_STATUS_LIST);
        if (dialog == nullptr) return;
        selectAll(dialog);
        PostMessageW(dialog, WM_COMMAND, IDC_STATUS_DELETE, 0);
        // No box is expected this time, so the person simply waits for the deletion to be done.
        Sleep(1000);
        emptied = rowsOf(dialog);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    // Opened again with an empty list: emptiness alone must not bring the defaults back.
    run([&] {
        HWND dialog = WaitForDialogWith(IDC_STATUS_LIST);
        if (dialog == nullptr) return;
        reopened = rowsOf(dialog);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    EXPECT_TRUE(emptied.empty());
    EXPECT_TRUE(reopened.empty());
}

TEST_F(OptionsTest, TheEditorKeepsAStateItDoesNotOfferAndRefusesAnEmptyTitle)
{
    ASSERT_EQ(fixture_.Control("modify " + Dn("w497") + " vqpCustomStatusList"), "ok");
    const qpcom::ComPtr<IQPUser> user = LogIn("w497");
    ASSERT_TRUE(user);
    const auto settings = qpcom::ComPtr<IQPUserSettings>::Adopt(qpcl::wrap::GetUserSettings(user.Get()));
    ASSERT_TRUE(settings);
    // Marks the defaults as already created, so the status saved next is the only one and has
    // index 0, the index given to the editor below.
    ASSERT_TRUE(SUCCEEDED(settings->SetCustomCreated(1)));
    ASSERT_TRUE(SUCCEEDED(qpcl::wrap::CreateSavedStatus(settings.Get(), QPPrsAvailable, L"At my desk", L"")));
    qpcl::SavedStatusRow row;
    row.index = 0;
    row.status.state = QPPrsAvailable;
    row.status.title = L"At my desk";
    int items = 0;
    LRESULT selectedState = -1;
    bool replyEnabled = true;
    std::wstring refused;
    const INT_PTR result = Run([&] { return qpcl::RunStatusEditor(nullptr, settings.Get(), row, true); }, [&] {
        HWND dialog = WaitForDialogWith(IDC_STATUS_STATE);
        if (dialog == nullptr) return;
        HWND states = GetDlgItem(dialog, IDC_STATUS_STATE);
        items = static_cast<int>(SendMessageW(states, CB_GETCOUNT, 0, 0));
        // The state is read from the item data of the selected entry, which does not depend on the
        // language of its text.
        selectedState = SendMessageW(states, CB_GETITEMDATA, SendMessageW(states, CB_GETCURSEL, 0, 0), 0);
        replyEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_STATUS_REPLY)) != FALSE;
        Type(dialog, IDC_STATUS_TITLE, L"");
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        // The refusal leaves the editor open, so the same dialog can take a new title and be
        // confirmed.
        refused = AnswerBox();
        Type(dialog, IDC_STATUS_TITLE, L"Back soon");
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    // The status's own state is one of the three entries and is selected; without it, saving a new
    // title would also change the state.
    EXPECT_EQ(items, 3);
    EXPECT_EQ(selectedState, QPPrsAvailable);
    EXPECT_FALSE(replyEnabled);
    EXPECT_EQ(refused, qpcl::LoadResString(IDS_STATUS_TITLE_EMPTY));
    EXPECT_EQ(result, IDOK);
    QPPresenceState state = QPPrsInvalid;
    qpcom::Bstr title, reply;
    // Read back through the settings object. The state starts as invalid and so has to come from
    // the saved status.
    ASSERT_TRUE(SUCCEEDED(qpcl::wrap::GetSavedStatus(settings.Get(), 0, &state, title.Out(), reply.Out())));
    EXPECT_EQ(state, QPPrsAvailable);
    EXPECT_STREQ(title.Text(), L"Back soon");
}

// Keys typed into a control of another thread's dialog, as the keyboard sends them.
void Key(HWND control, WPARAM key, wchar_t character)
{
    // The top two bits of the last message mark the key as having been down and now released. The
    // pause lets the dialog's thread handle all three before the next step.
    PostMessageW(control, WM_KEYDOWN, key, 1);
    PostMessageW(control, WM_CHAR, character, 1);
    PostMessageW(control, WM_KEYUP, key, 0xC0000001);
    Sleep(300);
}

TEST_F(OptionsTest, ThePasswordChangesAfterTheCurrentOneIsCheckedAndTheNewOneIsTypedTwice)
{
    // Lets this user change its password.
    ASSERT_EQ(fixture_.Control("modify " + Dn("w496") + " vqpPasswordChange 1"), "ok");
    const std::wstring old = PasswordOf("w496"), changed = old + L"-New";
    qpcom::ComPtr<IQPUser> user = LogIn("w496");
    ASSERT_TRUE(user);

    // Escape in the current-password field closes the dialog.
    const INT_PTR escaped = Run([&] { return qpcl::ShowChangePasswordDialog(nullptr); }, [&] {
        if (HWND dialog = WaitForDialogWith(IDC_PASSWORD_OLD)) Key(GetDlgItem(dialog, IDC_PASSWORD_OLD), VK_ESCAPE, 27);
    });
    EXPECT_EQ(escaped, IDCANCEL);

    struct Seen {
        // Each flag starts as the opposite of what is expected, so a step that was not reached
        // shows up as a failure.
        bool newAtStart = true, okAtStart = true, passwordStyle = false, newAfterEmptyEnter = true;
        bool newAfterTab = false, oldAfterTab = true, okWhenFilled = false;
        std::wstring differ;
    } seen;
    const INT_PTR result = Run([&] { return qpcl::ShowChangePasswordDialog(nullptr); }, [&] {
        HWND dialog = WaitForDialogWith(IDC_PASSWORD_OLD);
        if (dialog == nullptr) return;
        HWND current = GetDlgItem(dialog, IDC_PASSWORD_OLD);
        seen.newAtStart = IsWindowEnabled(GetDlgItem(dialog, IDC_PASSWORD_NEW)) != FALSE;
        seen.okAtStart = IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE;
        seen.passwordStyle = true;
        for (int id : {IDC_PASSWORD_OLD, IDC_PASSWORD_NEW, IDC_PASSWORD_CONFIRM})
            seen.passwordStyle = seen.passwordStyle && (GetWindowLongPtrW(GetDlgItem(dialog, id), GWL_STYLE) & ES_PASSWORD) != 0;
        Key(current, VK_RETURN, L'\r');  // empty: nothing happens
        seen.newAfterEmptyEnter = IsWindowEnabled(GetDlgItem(dialog, IDC_PASSWORD_NEW)) != FALSE;
        Type(dialog, IDC_PASSWORD_OLD, old);
        // Leaving the field with Tab has the typed password checked. Only then is the new-password
        // field enabled and the current one disabled.
        Key(current, VK_TAB, L'\t');
        // The check takes a while, so the field is looked at for up to five seconds.
        for (int i = 0; i < 100 && !IsWindowEnabled(GetDlgItem(dialog, IDC_PASSWORD_NEW)); ++i) Sleep(50);
        seen.newAfterTab = IsWindowEnabled(GetDlgItem(dialog, IDC_PASSWORD_NEW)) != FALSE;
        seen.oldAfterTab = IsWindowEnabled(current) != FALSE;
        Type(dialog, IDC_PASSWORD_NEW, changed);
        Type(dialog, IDC_PASSWORD_CONFIRM, L"w496-new");  // differs only in case... and more
        // OK needs only filled fields; whether the two new passwords agree is checked when it is
        // pressed.
        seen.okWhenFilled = IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE;
        // "-new" against "-New": a difference in case alone has to be refused.
        Type(dialog, IDC_PASSWORD_CONFIRM, old + L"-new");
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        seen.differ = AnswerBox();
        Type(dialog, IDC_PASSWORD_CONFIRM, changed);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        // Up to ten seconds for the change to go through and the dialog to close itself.
        for (int i = 0; i < 200 && IsWindow(dialog); ++i) Sleep(50);
    });
    EXPECT_FALSE(seen.newAtStart);
    EXPECT_FALSE(seen.okAtStart);
    EXPECT_TRUE(seen.passwordStyle);
    EXPECT_FALSE(seen.newAfterEmptyEnter);
    EXPECT_TRUE(seen.newAfterTab);
    EXPECT_FALSE(seen.oldAfterTab);
    EXPECT_TRUE(seen.okWhenFilled);
    EXPECT_EQ(seen.differ, qpcl::LoadResString(IDS_PASSWORDS_DIFFER));
    EXPECT_EQ(result, IDOK);

    // The new password is the one that logs in.
    user->Logout();
    user.Reset();
    Session().HoldUser(nullptr);
    qpcom::ComPtr<IQPUser> again;
    EXPECT_TRUE(SUCCEEDED(Session().Login(RecordOf("w496"), changed.c_str(), again.Out())));
    if (again) {
        // Puts the old password back, so that the user can log in with its fixture password again.
        EXPECT_TRUE(SUCCEEDED(again->ChangePassword(qpcom::Bstr(changed.c_str()).Get(), qpcom::Bstr(old.c_str()).Get())));
    }
}

// The presence that fixture user `peer`, logged in through an engine session of its own, reads of its
// contact "Ann" (the engine's status number; 0 hidden, 2 available), or -1 when it cannot be read.
int PresenceSeenBy(qpenvtest::AgentFixture& fixture, const std::string& peer)
{
    const auto& u = fixture.User(peer);
    const std::wstring name = Wide(u.name), password = Wide(u.password);
    QPUserHandle session = nullptr;
    QPResultCode rc = 0;
    // One result code is worth another try, up to 20 times at 250 ms, about five seconds; any
    // other code, success included, ends the loop.
    for (int attempt = 0; attempt < 20; ++attempt) {
        rc = QPLogin(name.c_str(), password.c_str(), nullptr, L"127.0.0.1", fixture.Port("tls"), nullptr, 0, &session);
        if (rc != 0xD123u) break;
        Sleep(250);
    }
    if (rc != 0) {
        ADD_FAILURE() << "peer log-in: " << std::hex << rc;
        return -1;
    }
    int seen = -1;
    QPContactHandle ann = nullptr;
    uint16_t status = 0;
    rc = QPFindContactByName(session, L"Ann", &ann);
    if (rc == 0) rc = QPGetContactStatus(ann, &status, nullptr, 0);
    // The status is taken only when both the search and the read succeeded; otherwise the result
    // stays -1, which is neither hidden nor available.
    if (rc == 0) seen = status;
    else ADD_FAILURE() << "peer's contact: " << std::hex << rc;
    // The contact was found through this session, so it is released before the session is logged
    // out.
    if (ann != nullptr) QPReleaseContact(&ann);
    QPLogout(&session);
    return seen;
}

TEST_F(OptionsTest, ABlockedPeerNoLongerSeesTheUsersPresence)
{
    ASSERT_EQ(fixture_.Control("modify " + Dn("w493") + " vqpBlockingAllowList"), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w493") + " vqpBlockingDenyList"), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w493") + " vqpBlockingAdminAllowList"), "ok");
    ASSERT_EQ(fixture_.Control("modify " + Dn("w493") + " vqpBlocking"), "ok");
    // Puts the user in the peer's contact list under the name "Ann", the name PresenceSeenBy looks
    // for.
    ASSERT_EQ(fixture_.Control("modify " + Dn("w494") + " vqpContactList 1;0;1;2;;" + Dn("w493") + ";Ann;"), "ok");
    const qpcom::ComPtr<IQPUser> user = LogIn("w493");
    ASSERT_TRUE(user);
    ASSERT_TRUE(SUCCEEDED(qpcl::wrap::SetAvailability(user.Get(), QPPrsAvailable, L"", L"")));
    // The peer has to see the user first; without this, the 0 at the end could have another cause
    // than the block.
    EXPECT_EQ(PresenceSeenBy(fixture_, "w494"), 2);
    // Not empty, so a sheet that never opened cannot pass for an addition without a box.
    std::wstring shown = L"none";
    RunSheet(3, [&] {
        HWND page = nullptr;
        HWND sheet = WaitForSheetPage(IDC_PRIVACY_ALLOWED, &page);
        if (sheet == nullptr) return;
        shown = AddThroughWizard(page, Wide(Dn("w494")));
        // OK is what sends the new entry. The peer then logs in afresh and reads 0, hidden, where
        // it read 2 before.
        Press(sheet, PSBTN_OK);
    });
    EXPECT_EQ(shown, L"");
    EXPECT_EQ(PresenceSeenBy(fixture_, "w494"), 0);
}

}  // namespace
