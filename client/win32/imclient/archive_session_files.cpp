// The archive search window's saved sessions and session lists, their printing, and the fetch of every
// session of a search for them.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include "client/win32/imclient/archive_criteria_dialog.h"
#include "client/win32/imclient/archive_rules.h"
#include "client/win32/imclient/archive_search_window.h"
#include "client/win32/imclient/date_time.h"
#include "client/win32/imclient/file_handle.h"
#include "client/win32/imclient/list_view_rows.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/rich_text_rules.h"
#include "client/win32/imclient/searching_dialog.h"
#include "client/win32/imclient/text_codepage.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

// Turns archived sessions into UTF-8 text files and into a printed list of three columns. The
// commands for one session work on currentSummary_. The commands for the list first fill a vector
// through CollectSessions, which takes the rows of the list view or, when the hits exceed one
// page, runs the search again in FetchAllResults. That vector holds the references while Borrowed
// hands bare pointers from it to the writer or the printer, so it has to outlive both. If
// collecting answers false, nothing is written or printed, and the four command handlers do
// nothing while busy_ is set.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
// Inside a batch the progress count is refreshed at indexes 0, 20, 40 and so on, not for each
// summary.
constexpr long kProgressStep = 20;

// A date that cannot be formatted becomes an empty string, so the record around it is still
// written.
std::wstring DateText(DATE value)
{
    return CDateTime(value).Format(0, LOCALE_USER_DEFAULT).value_or(std::wstring());
}

void ReportNotSaved(const std::wstring& path)
{
    ShowMessageBoxEx(FormatText(LoadResString(IDS_TRANSCRIPT_NOT_SAVED), 1024, path.c_str()), MB_ICONEXCLAMATION);
}

// The pointers carry no reference of their own: they are valid only while `held` lives and keeps
// its entries. The order stays the same, and with it the order of the file or the printout.
std::vector<IQPArcSessionSummary*> Borrowed(const std::vector<qpcom::ComPtr<IQPArcSessionSummary>>& held)
{
    std::vector<IQPArcSessionSummary*> list;
    list.reserve(held.size());
    for (const auto& s : held) list.push_back(s.Get());
    return list;
}

// One cell of the printed list: single line, no prefix, ellipsis, clipped 5 pixels before `right`.
void DrawCell(HDC dc, const std::wstring& text, int left, int top, int right, int lineHeight)
{
    // The lower bound keeps a narrow column from turning the rectangle inside out: left 100 and
    // right 103 would give 98, so the cell ends at 100 and is empty.
    RECT cell{left, top, std::max(left, right - 5), top + lineHeight};
    // Without DT_NOPREFIX an ampersand in a participant's name or a summary would be dropped and
    // the next character underlined.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell,
              DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_LEFT);
}

}  // namespace

// Gives only the body of an event. The sentences for joining and leaving can do without a name
// because BuildSessionText puts the source and the time on the line above.
std::wstring CArchiveSearchWnd::FormatEventText(const ArchiveEventRecord& event)
{
    switch (event.type) {
    case QPEventJoin:
        return LoadResString(IDS_CONV_JOINED);
    case QPEventReject:
        return FormatText(LoadResString(IDS_ARCHIVE_REJECTED), 1024, event.source.c_str());
    case QPEventLeave:
        return LoadResString(IDS_CONV_LEFT);
    case QPEventInvite:
        return FormatText(LoadResString(IDS_ARCHIVE_INVITED), 1024, event.source.c_str(), event.target.c_str());
    default: {
        // The narrow copy serves the RTF test and the conversion only. Plain text is returned from
        // the wide original, so characters missing from the ANSI code page survive.
        const std::string rtf = WideToCodePage(event.text, CP_ACP);
        if (!IsRtfText(rtf)) return event.text;  // kept as plain text
        // RTF that cannot be converted yields an empty body; the event's line with source and time
        // still appears.
        return RichTextToPlainText(rtf.c_str()).value_or(std::wstring());
    }
    }
}

// Reads the session from the archive again instead of taking the text shown in the view. The
// result starts with the title, the participants and the start time, followed by one block for
// each readable event.
std::wstring CArchiveSearchWnd::BuildSessionText(IQPArcSessionSummary* summary)
{
    std::wstring text = BuildTranscriptTitle() + L"\r\n";
    text += FormatSessionParticipants(summary) + L"\r\n\r\n";
    text += LoadResString(IDS_CONVERSATION_HEADER) + L"(" + DateText(wrap::GetStartTime(summary)) + L")\r\n\r\n";
    qpcom::ComPtr<IQPArcSession> session;
    // When the session cannot be opened, the heading alone is the result.
    if (FAILED(wrap::GetSession(summary, session.Out())) || !session) return text;
    const long count = wrap::GetEventCount(session.Get());
    for (long i = 0; i < count; ++i) {
        qpcom::ComPtr<IQPArcSessionEvent> event;
        // An unreadable event is left out, and the ones after it are still written.
        if (FAILED(wrap::GetEvent(session.Get(), i, event.Out())) || !event) continue;
        ArchiveEventRecord record;
        record.type = wrap::GetType(event.Get());
        record.time = wrap::GetTime(event.Get());
        record.source = wrap::GetSource(event.Get()).Text();
        // Only the sentence for an invitation uses the target, so it is not asked for otherwise.
        if (record.type == QPEventInvite) record.target = wrap::GetTarget(event.Get()).Text();
        record.text = wrap::GetText(event.Get()).Text();
        text += record.source + L" (" + DateText(record.time) + L")\r\n" + FormatEventText(record) + L"\r\n\r\n";
    }
    return text;
}

// An existing file is replaced without a question here; AskSavePath has already asked through
// OFN_OVERWRITEPROMPT.
bool CArchiveSearchWnd::WriteTextFile(const std::wstring& path, const std::wstring& text)
{
    CFileHandle file(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS);
    // The mark goes in front of the text in the same write, so that editors recognise UTF-8.
    // Failing to open and failing to write end in the same message.
    if (!file.Valid() || !file.Write(std::string(kUtf8Mark) + WideToCodePage(text, CP_UTF8))) {
        ReportNotSaved(path);
        return false;
    }
    return true;
}

// Builds the whole text in memory and writes it once. An empty list still creates a file.
bool CArchiveSearchWnd::WriteSessionList(const std::wstring& path, const std::vector<IQPArcSessionSummary*>& summaries)
{
    std::wstring text;
    for (IQPArcSessionSummary* s : summaries)
        text += SessionListRecord(DateText(wrap::GetStartTime(s)), SessionParticipantIds(s), wrap::GetText(s).Text());
    return WriteTextFile(path, text);
}

// On false `*path` is untouched, whether the user cancelled or the dialog failed.
bool CArchiveSearchWnd::AskSavePath(std::wstring* path)
{
    // The filter is made of pairs of label and pattern, separated by zeros and closed by two. The
    // lengths 7 and 6 count those embedded zeros; without them each literal would end at its
    // leading zero and the patterns would be lost.
    const std::wstring filter = LoadResString(IDS_ARCHIVE_SAVE_FILTER) + std::wstring(L"\0*.txt\0", 7) +
                                LoadResString(IDS_FILTER_ALL_FILES) + std::wstring(L"\0*.*\0\0", 6);
    const std::wstring title = LoadResString(IDS_ARCHIVE_SAVE_TITLE);
    wchar_t file[MAX_PATH] = {};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd_;
    // The structure stores only pointers, so filter, title and file must live until the dialog has
    // returned.
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = L"txt";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN;
    if (!GetSaveFileNameW(&dialog)) return false;
    *path = file;
    return true;
}

LRESULT CArchiveSearchWnd::OnSaveSession(WORD, WORD, HWND, BOOL&)
{
    if (busy_ || currentSummary_ == nullptr) return 0;
    std::wstring path;
    if (!AskSavePath(&path)) return 0;
    // The text is built only after a path was chosen, so cancelling costs no reading of the
    // archive.
    const std::wstring text = BuildSessionText(currentSummary_);
    if (!text.empty()) WriteTextFile(path, text);
    return 0;
}

bool CArchiveSearchWnd::CollectSessions(std::vector<qpcom::ComPtr<IQPArcSessionSummary>>* sessions)
{
    sessions->clear();
    // With a page of 50 and 120 hits the rows cannot hold everything, so the search is run again
    // in full; with 50 hits the rows are enough.
    if (pageSize_ < totalHits_) return FetchAllResults(sessions);
    for (int row = 0, n = ListView_GetItemCount(list_); row < n; ++row) {
        // A row's data is the summary pointer itself; rows without one are skipped.
        if (auto* summary = reinterpret_cast<IQPArcSessionSummary*>(ListRowData(list_, row)))
            sessions->emplace_back(summary);
    }
    return true;
}

// Uses the criteria object only to build the search from criteria_, then polls for batches until
// all hits are counted or the user cancels. It appends to `sessions`, which CollectSessions has
// emptied before.
bool CArchiveSearchWnd::FetchAllResults(std::vector<qpcom::ComPtr<IQPArcSessionSummary>>* sessions)
{
    CArchiveCriteriaDlg criteria(criteria_, archiveUser_.Get(), nullptr);
    CSearchingDlg progress;
    progress.CreateEvents();
    // Without its thread the dialog would never come up: the fetch is given up.
    if (!progress.Start() || !progress.WaitUntilUp()) return false;
    long total = 0;
    if (!criteria.CreateSearch() || FAILED(wrap::SearchAll(criteria.Search(), &total))) {
        progress.Stop();
        ShowMessageByIdEx(IDS_ARCHIVE_SEARCH_FAILED, MB_ICONEXCLAMATION);
        return false;
    }
    progress.SetTotal(total);
    bool failed = false;
    bool complete = false;
    long counted = 0;  // summaries read or failed
    // With a total of 0 the loop is skipped, and the empty list counts as complete.
    while (!progress.Cancelled() && counted < total) {
        qpcom::ComPtr<IQPArchivedResult> batch;
        if (FAILED(wrap::GetResult(criteria.Search(), batch.Out()))) break;
        if (!batch) {
            // Not ready yet.
            Sleep(5);
            // Returning to the loop's test lets a cancel end the waiting.
            continue;
        }
        const long n = wrap::GetSessionCount(batch.Get());
        // An empty batch would not move `counted`, and the loop could run on forever; leaving here
        // makes the fetch incomplete.
        if (n <= 0) break;
        const long before = static_cast<long>(sessions->size());
        for (long i = 0; i < n; ++i) {
            qpcom::ComPtr<IQPArcSessionSummary> summary;
            if (FAILED(wrap::GetSessionSummary(batch.Get(), i, summary.Out())) || !summary) {
                failed = true;
                continue;
            }
            sessions->push_back(std::move(summary));
            if (i % kProgressStep == 0) progress.SetCount(before + i);
        }
        // Failed summaries count too. Of a batch of 50 with 2 failures, `counted` rises by 50 and
        // `sessions` by 48, so the fetch can still complete with the 48.
        counted += n;
        progress.SetCount(static_cast<long>(sessions->size()));
    }
    complete = counted >= total;
    const bool cancelled = progress.Cancelled();
    if (failed) ShowMessageByIdEx(IDS_ARCHIVE_SUMMARY_FAILED, MB_ICONEXCLAMATION);
    progress.Stop();
    // Tested before `complete`, so cancelling brings no message about a failed search.
    if (cancelled) {
        sessions->clear();
        return false;
    }
    // A fetch that ended early would save or print a list that looks whole.
    if (!complete) {
        ShowMessageByIdEx(IDS_ARCHIVE_SEARCH_FAILED, MB_ICONEXCLAMATION);
        sessions->clear();
        return false;
    }
    return true;
}

LRESULT CArchiveSearchWnd::OnSaveList(WORD, WORD, HWND, BOOL&)
{
    if (busy_) return 0;
    std::vector<qpcom::ComPtr<IQPArcSessionSummary>> sessions;
    // Collecting comes first, so a cancelled or failed fetch never leads to the question for a
    // path.
    if (!CollectSessions(&sessions)) return 0;
    std::wstring path;
    if (!AskSavePath(&path)) return 0;
    WriteSessionList(path, Borrowed(sessions));
    return 0;
}

LRESULT CArchiveSearchWnd::OnPrintSession(WORD, WORD, HWND, BOOL&)
{
    if (busy_ || currentSummary_ == nullptr) return 0;
    // Prints what the view holds, whereas OnSaveSession reads the events from the archive.
    view_.Print(BuildTranscriptTitle(), FormatSessionParticipants(currentSummary_));
    return 0;
}

LRESULT CArchiveSearchWnd::OnPrintList(WORD, WORD, HWND, BOOL&)
{
    if (busy_) return 0;
    std::vector<qpcom::ComPtr<IQPArcSessionSummary>> sessions;
    if (!CollectSessions(&sessions)) return 0;
    PrintResults(Borrowed(sessions));
    return 0;
}

void CArchiveSearchWnd::PrintResults(const std::vector<IQPArcSessionSummary*>& sessions)
{
    PRINTDLGW print{};
    print.lStructSize = sizeof print;
    print.hwndOwner = hwnd_;
    // PD_RETURNDC makes the dialog deliver a device context, which is deleted at the end. Copies
    // are left to the printer driver, so each page is drawn once.
    print.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION | PD_USEDEVMODECOPIESANDCOLLATE;
    const BOOL chosen = PrintDlgW(&print);
    // The dialog allocates both blocks for its caller, so they are freed before the early return
    // as well.
    if (print.hDevMode != nullptr) GlobalFree(print.hDevMode);
    if (print.hDevNames != nullptr) GlobalFree(print.hDevNames);
    if (!chosen || print.hDC == nullptr) return;
    HDC dc = print.hDC;
    SetMapMode(dc, MM_TEXT);
    const int dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    // A negative height asks for the character height without internal leading. A seventh of an
    // inch at 600 dpi is 85 pixels, about 10 points.
    HFONT font = CreateFontW(-(dpiY / 7), 0, 0, 0, 500, FALSE, FALSE, FALSE, 1, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS,
                             GetDefaultFontName().c_str());
    // The font has to be selected before the metrics are read, because they describe the selected
    // font and decide the line height.
    HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const ListPrintLayout l =
        LayOutListPrint(GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES), GetDeviceCaps(dc, LOGPIXELSX), dpiY,
                        GetDeviceCaps(dc, PHYSICALOFFSETX), GetDeviceCaps(dc, PHYSICALOFFSETY),
                        metrics.tmHeight + metrics.tmExternalLeading);
    const std::wstring title = LoadResString(IDS_ARCHIVE_LIST_TITLE);
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = title.c_str();
    if (StartDocW(dc, &doc) > 0) {
        // Runs on across the pages, so each page continues where the last one stopped.
        size_t next = 0;
        const int pages = ListPrintPages(static_cast<long>(sessions.size()), l.sessionsPerPage);
        for (int page = 0; page < pages; ++page) {
            StartPage(dc);
            RECT titleBox{l.leftMargin, l.topMargin, l.rightEdge, l.topMargin + l.lineHeight};
            DrawTextW(dc, title.c_str(), -1, &titleBox, DT_SINGLELINE | DT_NOPREFIX | DT_CENTER);
            // With a top margin of 300 and lines of 100, the headings stand at 500, the rule at
            // 650 and the first session at 700.
            int y = l.topMargin + 2 * l.lineHeight;
            DrawCell(dc, LoadResString(IDS_ARCHIVE_START_COLUMN), l.leftMargin, y, l.column2, l.lineHeight);
            DrawCell(dc, LoadResString(IDS_PARTICIPANTS_CAPTION), l.column2, y, l.column3, l.lineHeight);
            // The added 5 cancels the gap DrawCell leaves, so the last column reaches the right
            // edge.
            DrawCell(dc, LoadResString(IDS_ARCHIVE_SUMMARY_COLUMN), l.column3, y, l.rightEdge + 5, l.lineHeight);
            y += l.lineHeight;
            MoveToEx(dc, l.leftMargin, y + l.lineHeight / 2, nullptr);
            LineTo(dc, l.rightEdge, y + l.lineHeight / 2);
            y += l.lineHeight;
            for (int line = 0; line < l.sessionsPerPage && next < sessions.size(); ++line, ++next) {
                IQPArcSessionSummary* s = sessions[next];
                DrawCell(dc, DateText(wrap::GetStartTime(s)), l.leftMargin, y, l.column2, l.lineHeight);
                DrawCell(dc, JoinTexts(SessionParticipantIds(s), L","), l.column2, y, l.column3, l.lineHeight);
                DrawCell(dc, wrap::GetText(s).Text(), l.column3, y, l.rightEdge + 5, l.lineHeight);
                y += l.lineHeight;
            }
            EndPage(dc);
        }
        EndDoc(dc);
    }
    // A font must not be deleted while it is selected, so the former one goes back first.
    SelectObject(dc, previous);
    DeleteObject(font);
    DeleteDC(dc);
}

}  // namespace qpcl
