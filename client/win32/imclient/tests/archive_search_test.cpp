// The archive search end to end against the agent fixture's archive agent: the archive log-in behind
// its connecting dialog, a keyword search listing sessions with their participants, a session shown with
// the keyword highlighted and saved, the session list saved, paging through 250 hits, and searches by
// dates and participant. Users w523 to w525 hold the archive right in the fixture's store, whose
// directory names its archive agent to the messaging agents.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <string>
#include <thread>

#include "client/win32/imclient/archive_criteria_dialog.h"
#include "client/win32/imclient/archive_search_entry.h"
#include "client/win32/imclient/archive_search_window.h"
#include "client/win32/imclient/list_view_rows.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcl;
using qpcom::Bstr;
using qpcom::ComPtr;

// The connecting dialog and the criteria dialog are both of class #32770, which standard dialogs
// share, so only the caption tells them apart.
constexpr const wchar_t kCriteriaCaption[] = L"Search the Archive";

// Reads part 0 of the status bar, found among the window's direct children by its class.
// SB_GETTEXTW takes no buffer length, so the text must fit in 512 characters. SearchFor treats an
// empty result as "the search has not ended yet".
std::wstring StatusText(HWND window)
{
    wchar_t text[512] = {};
    SendMessageW(FindWindowExW(window, nullptr, STATUSCLASSNAMEW, nullptr), SB_GETTEXTW, 0,
                 reinterpret_cast<LPARAM>(text));
    return text;
}

// Builds the expected status from the same string resource the window uses, so the tests hold
// whatever its wording. Callers pass the total of hits, then the first and last listed hit,
// counted from 1: (250, 101, 200) for the second page.
std::wstring Formatted(UINT id, long a, long b, long c)
{
    wchar_t text[512] = {};
    wsprintfW(text, LoadResString(id).c_str(), a, b, c);
    return text;
}

bool ButtonEnabled(HWND window, UINT command)
{
    return SendMessageW(wintest::FindChildById(window, IDC_FORMAT_TOOLBAR), TB_ISBUTTONENABLED, command, 0) != 0;
}

class ArchiveSearchTest : public qpcltest::ProviderTest {
  protected:
    // Logs `name` in; false when the log-in fails or gives the user no archive agent.
    bool LogInWithArchive(const std::string& name)
    {
        user_ = LogIn(name);
        if (!user_) return false;
        Bstr server;
        long port = 0;
        // A call that succeeds with port 0 also counts as having no archive agent, so the test
        // stops at its ASSERT instead of opening a search that has nowhere to go.
        return SUCCEEDED(user_->GetArchiveServer(server.Out(), &port)) && port != 0;
    }
    // The order matters: the search window goes first, the pumping lets messages still queued for
    // it be handled, and the user is released before the base class takes down what the log-in
    // rests on.
    void TearDown() override
    {
        CloseArchiveSearch();
        wintest::PumpFor(100);
        user_.Reset();
        ProviderTest::TearDown();
    }
    // Opens the archive search and accepts criteria with `keyword`; the window once its search ended.
    HWND SearchFor(const wchar_t* keyword, HWND* connecting)
    {
        std::atomic<bool> done{false};
        // The dialogs are answered from a second thread, started before OpenArchiveSearch, because
        // this thread is inside that call or pumping while they are up. The lambda writes through
        // references to this frame, so the thread must be joined before the method returns.
        std::thread driver([&] {
            *connecting = qpcltest::FindOwnWindow(L"#32770", LoadResString(IDS_PRODUCT_NAME).c_str());
            HWND dialog = qpcltest::FindOwnWindow(L"#32770", kCriteriaCaption);
            // The dialog's window exists before it is shown; this waits up to 500 x 10 ms, five
            // seconds, for it to become visible before filling in the keyword.
            for (int k = 0; dialog != nullptr && k < 500 && !IsWindowVisible(dialog); ++k) Sleep(10);
            if (dialog != nullptr) {
                SetDlgItemTextW(dialog, IDC_CRITERIA_KEYWORD, keyword);
                // Posted, not sent: a sent IDOK would hold the driver until the dialog's handler
                // had returned.
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            }
            // Set even when no dialog was found, so that the pumping below ends without using up
            // its 20 seconds.
            done = true;
        });
        OpenArchiveSearch(nullptr);
        // Pumping comes before the join because a thread blocked in join handles no messages,
        // while SetDlgItemTextW on the driver thread needs this one to answer.
        wintest::PumpUntil([&] { return done.load(); }, 20000);
        driver.join();
        HWND hwnd = ArchiveSearchWindow();
        // When the time runs out the handle is returned all the same; the caller's checks of
        // status and rows then fail.
        if (hwnd != nullptr) wintest::PumpUntil([&] { return !StatusText(hwnd).empty(); }, 20000);
        return hwnd;
    }
    // Goes from the window handle back to its C++ object; the dynamic_cast gives null if the
    // handle belongs to another kind of routed window.
    CArchiveSearchWnd* Window(HWND hwnd)
    {
        return dynamic_cast<CArchiveSearchWnd*>(qpcom::RoutedWindow::FromHandle(hwnd));
    }

    ComPtr<IQPUser> user_;
};

TEST_F(ArchiveSearchTest, AKeywordSearchListsShowsHighlightsAndSavesTheSessions)
{
    ASSERT_TRUE(LogInWithArchive("w523"));
    HWND connecting = nullptr;
    HWND hwnd = SearchFor(L"narwhal", &connecting);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_FALSE(IsWindow(connecting));  // the connecting dialog came and went
    HWND list = GetDlgItem(hwnd, IDC_ARCHIVE_LIST);
    ASSERT_EQ(ListView_GetItemCount(list), 2);
    EXPECT_EQ(StatusText(hwnd), Formatted(IDS_ARCHIVE_STATUS_ALL, 2, 1, 2));
    // The order of the two rows is not assumed: the row is found by its summary, and -1 remains if
    // neither matches.
    int hello = -1;
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(ListCell(list, row, 1), L"Ann Archer,Baker") << row;
        if (ListCell(list, row, 2).rfind(L"narwhal hello", 0) == 0) hello = row;
    }
    ASSERT_GE(hello, 0);
    // Index -1 addresses all rows. Clearing them first makes the next call a real change of state,
    // which the list reports to its parent even if the row was already selected.
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    ListView_SetItemState(list, hello, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    wintest::PumpFor(300);
    CArchiveSearchWnd* window = Window(hwnd);
    ASSERT_NE(window, nullptr);
    const std::wstring shown = window->View().GetText();
    const size_t first = shown.find(L"narwhal hello"), second = shown.find(L"narwhal reply");
    ASSERT_NE(first, std::wstring::npos) << shown;
    ASSERT_NE(second, std::wstring::npos) << shown;
    EXPECT_LT(first, second);
    CHARRANGE caret{};
    window->View().Send(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&caret));
    EXPECT_EQ(caret.cpMin, caret.cpMax);
    // The caret stands in front of the first hit with nothing selected; 7 is the length of the
    // keyword.
    EXPECT_EQ(window->View().GetTextRange(caret.cpMin, caret.cpMin + 7), L"narwhal");
    EXPECT_FALSE(wintest::SaveScreenshot(hwnd, "session").empty());

    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"qpcl-archive-w523.txt";
    ASSERT_NE(window->CurrentSummary(), nullptr);
    ASSERT_TRUE(CArchiveSearchWnd::WriteTextFile(path, window->BuildSessionText(window->CurrentSummary())));
    std::string bytes = qpcltest::FileBytes(path);
    ASSERT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u);
    // UTF-16 output or a written string terminator would show up as zero bytes.
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    EXPECT_NE(bytes.find("narwhal hello\r\n"), std::string::npos) << bytes;
    // The saved session joins participants with a comma and a space, whereas the list column and
    // the saved list use a bare comma.
    EXPECT_NE(bytes.find("Ann Archer, Baker\r\n"), std::string::npos) << bytes;
    // Looking at the byte before is within range, since the three-byte mark checked above precedes
    // any line feed.
    for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
        EXPECT_EQ(bytes[at - 1], '\r') << at;

    // These are borrowed pointers taken from the rows' data, with no reference added here, so the
    // window must stay open while they are in use.
    std::vector<IQPArcSessionSummary*> rows;
    for (int row = 0; row < 2; ++row) rows.push_back(reinterpret_cast<IQPArcSessionSummary*>(ListRowData(list, row)));
    ASSERT_TRUE(CArchiveSearchWnd::WriteSessionList(path, rows));
    // Skips the three-byte mark, so that the first record starts at its own text.
    bytes = qpcltest::FileBytes(path).substr(3);
    int records = 0;
    // Only text closed by CR LF counts as a record; end + 2 steps over that pair. Two tabs
    // separate the three fields.
    for (size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2, ++records) {
        const std::string record = bytes.substr(start, end - start);
        EXPECT_EQ(std::count(record.begin(), record.end(), '\t'), 2) << record;
        EXPECT_NE(record.find("\tAnn Archer,Baker\tnarwhal"), std::string::npos) << record;
    }
    EXPECT_EQ(records, 2);
    DeleteFileW(path.c_str());
}

TEST_F(ArchiveSearchTest, TwoHundredFiftyHitsPageThroughNextAndPrevious)
{
    ASSERT_TRUE(LogInWithArchive("w524"));
    HWND connecting = nullptr;
    HWND hwnd = SearchFor(L"krill", &connecting);
    ASSERT_NE(hwnd, nullptr);
    CArchiveSearchWnd* window = Window(hwnd);
    HWND list = GetDlgItem(hwnd, IDC_ARCHIVE_LIST);
    // Command 0 checks the page SearchFor already listed. The row count is c - b + 1: 201 to 250
    // gives 50. Previous from there returns to 101, a full page back, not 50 rows.
    const struct {
        UINT command;
        UINT status;
        long a, b, c;
        int rows;
        bool next, previous;
    } steps[] = {
        {0, IDS_ARCHIVE_STATUS_MORE, 250, 1, 100, 100, true, false},
        {ID_ARCHIVE_NEXT, IDS_ARCHIVE_STATUS_MORE, 250, 101, 200, 100, true, true},
        {ID_ARCHIVE_NEXT, IDS_ARCHIVE_STATUS_ALL, 250, 201, 250, 50, false, true},
        {ID_ARCHIVE_PREVIOUS, IDS_ARCHIVE_STATUS_MORE, 250, 101, 200, 100, true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.b);
        if (step.command != 0) {
            // Sent, so the handler has run before Busy is polled; with a posted command Busy could
            // still be false from the page before and the wait would end at once.
            SendMessageW(hwnd, WM_COMMAND, step.command, 0);
            wintest::PumpUntil([&] { return !window->Busy(); }, 20000);
        }
        EXPECT_EQ(StatusText(hwnd), Formatted(step.status, step.a, step.b, step.c));
        EXPECT_EQ(ListView_GetItemCount(list), step.rows);
        EXPECT_EQ(ButtonEnabled(hwnd, ID_ARCHIVE_NEXT), step.next);
        EXPECT_EQ(ButtonEnabled(hwnd, ID_ARCHIVE_PREVIOUS), step.previous);
    }
}

TEST_F(ArchiveSearchTest, DatesBoundTheSearchToWholeDaysAndAParticipantNarrowsIt)
{
    ASSERT_TRUE(LogInWithArchive("w525"));
    Bstr server;
    long port = 0;
    ASSERT_EQ(user_->GetArchiveServer(server.Out(), &port), S_OK);
    ComPtr<IQPUser> archive;
    ASSERT_EQ(Session().ArchiveLogin(user_.Get(), server.Text(), port, archive.Out()), S_OK);
    ComPtr<IQPContact> plain;
    *plain.Out() = Session().LookupUser(L"w167");
    ASSERT_TRUE(plain);
    const std::wstring dn = wrap::GetUserDN(plain.Get()).Text();
    // The fields run year, month, day of week, day: day1 is 20 October 2020. All zeros stand for
    // no date.
    const SYSTEMTIME day1{2020, 10, 0, 20, 0, 0, 0, 0}, day2{2020, 10, 0, 21, 0, 0, 0, 0}, none{};
    const struct {
        const wchar_t* keyword;
        SYSTEMTIME start, end;
        bool participant;
        long hits;
    } cases[] = {
        {L"otter", day1, day2, false, 2},   // the last day's conversation is found
        {L"otter", day1, day1, false, 1},
        {L"otter", day2, none, false, 1},   // only a start date: no end bound
        {L"otter", none, day1, false, 1},
        {nullptr, none, none, true, 1},     // w167 took part only in the "penguin" session
    };
    // No window is driven here: the dialog object turns the criteria into a search directly. Day1
    // to day1 must find one hit, which a range ending at midnight would lose.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start.wDay << "-" << c.end.wDay << (c.participant ? " w167" : ""));
        ArchiveSearchCriteria criteria;
        // A null keyword leaves the criteria's string empty; assigning a null pointer to it would
        // be undefined.
        if (c.keyword != nullptr) criteria.keyword = c.keyword;
        criteria.start = c.start;
        criteria.end = c.end;
        if (c.participant) criteria.participants.push_back({L"", L"", L"w167", dn});
        CArchiveCriteriaDlg dialog(criteria, archive.Get(), nullptr);
        ASSERT_EQ(dialog.CreateSearch(), 1);
        long hits = 0;
        ASSERT_EQ(wrap::SearchAll(dialog.Search(), &hits), S_OK);
        EXPECT_EQ(hits, c.hits);
    }
    // Ends the log-in this test made itself, after the loop has destroyed each case's dialog.
    ASSERT_EQ(Session().Provider()->ArchiveLogout(archive.Get()), S_OK);
}

}  // namespace
