// The archive search window's searching: collecting a page of sessions, paging, and showing a session.
#include <windows.h>
#include <commctrl.h>

#include "client/win32/imclient/archive_rules.h"
#include "client/win32/imclient/archive_search_window.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/date_time.h"
#include "client/win32/imclient/list_view_rows.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/text_codepage.h"

namespace qpcl {

namespace {

// With VAR_TIMEVALUEONLY in `flags` the text is the time alone, as the notices in the view use it;
// the list's start column passes 0. A date that cannot be formatted gives an empty string, so its
// row or notice still appears.
std::wstring DateText(DATE value, DWORD flags)
{
    return CDateTime(value).Format(flags, LOCALE_USER_DEFAULT).value_or(std::wstring());
}

}  // namespace

// Polls the provider until a batch is ready and dispatches the thread's messages only while none
// is. OnStop and OnClose merely set flags; the check after the inner loop turns them into a stop
// of the provider. An empty pointer ends RunSearch's loop, whatever the cause was.
qpcom::ComPtr<IQPArchivedResult> CArchiveSearchWnd::WaitForResult()
{
    qpcom::ComPtr<IQPArchivedResult> result;
    if (!search_) return result;
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        if (FAILED(wrap::GetResult(search_.Get(), result.Out()))) {
            result.Reset();
            break;
        }
        if (result) break;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The quit is remembered with its exit code and treated like Stop, while `continue`
            // goes on draining the queue. Posting it again right here would make PeekMessageW
            // return it over and over.
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                stopRequested_ = true;
                wrap::Stop(search_.Get());
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // A dispatched message may have set one of the flags or, through OnDestroy, released the
        // search, so `search_` is tested again before it is used.
        if (stopRequested_ || closePending_ || !search_) {
            if (search_) wrap::Stop(search_.Get());
            break;
        }
    }
    // The quit belongs to the outer loop: dropped here, the client would never end.
    if (quit) PostQuitMessage(quitCode);
    return result;
}

// Fills the list with one page. The search is already under way when this is called, and
// `endIndex_` holds the number of hits before the page. Batches are added until the page is full,
// the hits are used up or WaitForResult returns nothing; then the position moves to the end of the
// page.
void CArchiveSearchWnd::RunSearch()
{
    // Set before the first message can be dispatched: while it is true OnNext and OnPrevious
    // return at once, and OnClose only notes the wish to close.
    busy_ = true;
    stopRequested_ = false;
    SetBusy(false);
    view_.ClearKeepFormat();
    SetStatusText(L"");
    InvalidateRect(list_, nullptr, TRUE);
    InvalidateRect(view_.Handle(), nullptr, TRUE);
    ShowAnimation(true);
    // Each deleted row comes back through OnNotify, which releases the summary the row held.
    ListView_DeleteAllItems(list_);
    currentSummary_ = nullptr;

    long pageCount = 0;
    bool firstWithSessions = true;
    bool failed = false;
    while (auto batch = WaitForResult()) {
        const long n = wrap::GetSessionCount(batch.Get());
        // Taken while it is still 0, so the first batch of a search fixes it for the later pages;
        // OnNewSearch sets it back to 0.
        if (pageSize_ == 0) pageSize_ = wrap::GetMaxHits(batch.Get());
        if (n <= 0) break;
        if (firstWithSessions) totalHits_ = wrap::GetTotalHits(batch.Get());
        firstWithSessions = false;
        // Counts what the batch reports, even a session whose summary cannot be read, because the
        // position is counted in hits. With a page size of 100, batches of 40 and 60 end the page;
        // with 130 hits in total, a page starting after 100 ends at 30.
        pageCount += n;
        for (long i = 0; i < n; ++i) {
            qpcom::ComPtr<IQPArcSessionSummary> summary;
            if (FAILED(wrap::GetSessionSummary(batch.Get(), i, summary.Out())) || !summary) {
                failed = true;
                continue;
            }
            // The row stores the bare pointer. The reference is handed over only when the
            // insertion succeeded; with a negative row `summary` keeps it and releases it at the
            // end of the pass.
            const int row = InsertListRow(list_, ListView_GetItemCount(list_),
                                          DateText(wrap::GetStartTime(summary.Get()), 0),
                                          reinterpret_cast<LPARAM>(summary.Get()));
            if (row < 0) continue;
            IQPArcSessionSummary* held = summary.Detach();  // the row owns it now
            SetListCell(list_, row, 1, JoinTexts(SessionParticipantIds(held), L","));
            const std::wstring text = wrap::GetText(held).Text();
            if (!text.empty()) SetListCell(list_, row, 2, text);
        }
        // A full page, or the last hit listed: no empty batch need follow.
        if ((pageSize_ > 0 && pageCount >= pageSize_) || (totalHits_ > 0 && endIndex_ + pageCount >= totalHits_))
            break;
    }
    ShowAnimation(false);
    if (failed) ShowMessageByIdEx(IDS_ARCHIVE_SUMMARY_FAILED, MB_ICONEXCLAMATION);
    // Messages dispatched during the search may have destroyed the window. Selecting the first row
    // raises LVN_ITEMCHANGED, so its session is shown without a click.
    if (IsWindow() && ListView_GetItemCount(list_) > 0) {
        ListView_SetItemState(list_, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        SetFocus(list_);
    }

    const long first = endIndex_;
    const ArchivePageStatus status = StatusOfPage(first, pageCount, pageSize_, totalHits_, stopRequested_);
    endIndex_ = status.endIndex;
    totalHits_ = status.totalHits;
    // This enables Next and Previous along with the other commands, so it has to come before the
    // two calls that set them from the page's status.
    SetBusy(true);
    wchar_t text[512] = {};
    wsprintfW(text, LoadResString(status.stringId).c_str(), status.numbers[0], status.numbers[1], status.numbers[2]);
    SetStatusText(text);
    EnableButton(ID_ARCHIVE_NEXT, status.next);
    EnableButton(ID_ARCHIVE_PREVIOUS, status.previous);
    // Cleared before the close is asked for again, or OnClose would only postpone it once more.
    // The command is posted, not called, so that the window is not destroyed while this method
    // still runs.
    busy_ = false;
    if (closePending_) PostMessageW(hwnd_, WM_COMMAND, ID_CONV_CLOSE, 0);
}

LRESULT CArchiveSearchWnd::OnNext(WORD, WORD, HWND, BOOL&)
{
    if (busy_ || !search_) return 0;
    // Hits are numbered from 1: after 100 hits the next page starts at 101. If the provider
    // refuses, the list and the position stay as they are.
    if (SUCCEEDED(wrap::Search(search_.Get(), endIndex_ + 1))) RunSearch();
    return 0;
}

LRESULT CArchiveSearchWnd::OnPrevious(WORD, WORD, HWND, BOOL&)
{
    if (busy_ || !search_) return 0;
    const long start = PreviousPageStart(endIndex_, pageSize_);
    if (SUCCEEDED(wrap::Search(search_.Get(), start + 1))) {
        // RunSearch takes this as the number of hits before its page, so it is moved back before
        // the call, but only once the provider has accepted the new start.
        endIndex_ = start;
        RunSearch();
    }
    return 0;
}

LRESULT CArchiveSearchWnd::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header->hwndFrom == list_ && list_ != nullptr) {
        auto* change = reinterpret_cast<NMLISTVIEW*>(lParam);
        switch (header->code) {
        case LVN_DELETEITEM:
            if (auto* summary = reinterpret_cast<IQPArcSessionSummary*>(change->lParam)) {
                // The pointer is not counted, so it is cleared before the row's reference goes.
                if (summary == currentSummary_) currentSummary_ = nullptr;
                summary->Release();
            }
            return 0;
        case LVN_DELETEALLITEMS:
            return FALSE;  // one LVN_DELETEITEM each releases its summary
        case LVN_ITEMCHANGED:
            // Only the change from unselected to selected counts; focus changes and deselection
            // also raise this notification.
            if ((change->uNewState & LVIS_SELECTED) != 0 && (change->uOldState & LVIS_SELECTED) == 0)
                ViewSelectedSession(change->iItem);
            return 0;
        default:
            break;
        }
    }
    if (header->code == TTN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        // For a toolbar button `idFrom` is its command, and the string with the same number in the
        // language library is the tip; the tooltip control loads it itself.
        info->hinst = State().languageLibrary;
        info->lpszText = MAKEINTRESOURCEW(header->idFrom);
        return 0;
    }
    handled = FALSE;
    return 0;
}

void CArchiveSearchWnd::ViewSelectedSession(int row)
{
    if (ListView_GetSelectedCount(list_) != 1 || row < 0 || row >= ListView_GetItemCount(list_)) return;
    // Cleared before the fetch, so a session that cannot be read leaves an empty view, not the
    // text of the previous one.
    view_.ClearKeepFormat();
    auto* summary = reinterpret_cast<IQPArcSessionSummary*>(ListRowData(list_, row));
    if (summary == nullptr) return;
    qpcom::ComPtr<IQPArcSession> session;
    if (FAILED(wrap::GetSession(summary, session.Out())) || !session) return;
    currentSummary_ = summary;
    ShowSession(session.Get());
    session.Reset();
    if (!criteria_.keyword.empty()) {
        view_.HighlightText(criteria_.keyword);
    } else {
        // Without a keyword the empty selection at 0 puts the caret back at the start of the text
        // just appended.
        CHARRANGE start{0, 0};
        view_.Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));
    }
}

void CArchiveSearchWnd::ShowSession(IQPArcSession* session)
{
    const long count = wrap::GetEventCount(session);
    for (long i = 0; i < count; ++i) {
        qpcom::ComPtr<IQPArcSessionEvent> event;
        // An event that cannot be read is left out and the rest still appear; only a full view
        // ends the loop.
        if (FAILED(wrap::GetEvent(session, i, event.Out())) || !event) continue;
        ArchiveEventRecord record;
        record.type = wrap::GetType(event.Get());
        record.time = wrap::GetTime(event.Get());
        record.source = wrap::GetSource(event.Get()).Text();
        if (record.type == QPEventInvite) record.target = wrap::GetTarget(event.Get()).Text();
        record.text = wrap::GetText(event.Get()).Text();
        if (RenderEvent(record) == 0) break;
    }
}

int CArchiveSearchWnd::RenderEvent(const ArchiveEventRecord& event)
{
    // Join, reject, leave and invite events share this form: the time in brackets and the
    // sentence, between two markers.
    const auto notice = [&](const std::wstring& text) {
        view_.AppendMarker();
        view_.AppendInComposeFont(L" (" + DateText(event.time, VAR_TIMEVALUEONLY) + L") " + text, true);
        view_.AppendMarker();
        return 1;
    };
    const auto formatted = [&](UINT id) {
        return FormatText(LoadResString(id), 1024, event.source.c_str());
    };
    switch (event.type) {
    case QPEventJoin:
        return notice(formatted(IDS_ARCHIVE_JOINED));
    case QPEventReject:
        return notice(formatted(IDS_ARCHIVE_REJECTED));
    case QPEventLeave:
        return notice(formatted(IDS_ARCHIVE_LEFT));
    case QPEventInvite:
        return notice(FormatText(LoadResString(IDS_ARCHIVE_INVITED), 1024, event.source.c_str(),
                                 event.target.c_str()));
    case QPEventSendMessage: {
        view_.AppendNotice(CDateTime(event.time), event.source, true, 0, 0);
        // The archived message text is RTF, which the view takes as bytes, hence the conversion to
        // the ANSI code page.
        const std::string rtf = WideToCodePage(event.text, CP_ACP);
        return view_.AppendRtf(rtf.c_str()) ? 1 : 0;
    }
    default:
        // An unknown type is reported but returns 1, so the events after it are still rendered.
        ShowMessageByIdEx(IDS_ARCHIVE_UNKNOWN_EVENT, MB_ICONEXCLAMATION);
        return 1;
    }
}

}  // namespace qpcl
