// The archive search's rules that need no window: the paging arithmetic and status of a listed page,
// the search's end bound, the progress bar's position, the printed list's layout and the records of the
// saved session list. Any thread.
#pragma once

#include <string>
#include <vector>

namespace qpcl {

// The 0-based hit before the previous page of a listing that ends at `endIndex` with pages of
// `pageSize`: pageSize x (endIndex / pageSize - 1) when endIndex is not a multiple of pageSize, else
// endIndex - 2 x pageSize; never below 0 (0 also for a page size of 0).
long PreviousPageStart(long endIndex, long pageSize);

// What a listed page shows when its collection ends: the status string (878 more to come, 877 all
// shown, 883 nothing) with its three numbers, the new end index and whether Next and Previous apply.
struct ArchivePageStatus {
    unsigned stringId;
    long numbers[3];
    long endIndex;
    long totalHits;
    bool next;
    bool previous;
};
// `first`: the end index before the page; `pageCount`: sessions of this page's batches; `stopped`: the
// user pressed Stop (end index and total then 0).
ArchivePageStatus StatusOfPage(long first, long pageCount, long pageSize, long totalHits, bool stopped);

// The search's end bound for a chosen last day that starts at automation date `dayStart`: the last
// second of that day, so that the day's own conversations are found; 0 (no bound) stays 0.
double EndOfDayBound(double dayStart);

// The searching dialog's bar position (0-100) for `count` of `total`; 0 when the total is 0 or less.
int ProgressPosition(long count, long total);

// The printed session list's layout on a page of `pageWidth` x `pageHeight` pixels with `dpiX` x `dpiY`
// pixels per inch, the printer's physical offsets and the font's line height (at least 1).
struct ListPrintLayout {
    int leftMargin;
    int topMargin;
    int rightEdge;
    int column2;
    int column3;
    int lineHeight;
    int linesPerPage;     // the title, the headers and the rule take the first four
    int sessionsPerPage;  // linesPerPage - 4, at least 1
};
ListPrintLayout LayOutListPrint(int pageWidth, int pageHeight, int dpiX, int dpiY, int offsetX, int offsetY,
                                int lineHeight);
// Pages needed for `sessions` sessions: at least one (the title, the headers and the rule).
int ListPrintPages(long sessions, int sessionsPerPage);

// `parts` joined by `separator`.
std::wstring JoinTexts(const std::vector<std::wstring>& parts, const wchar_t* separator);
// One record of the saved session list: start TAB participants (joined by ",") TAB summary CR LF.
std::wstring SessionListRecord(const std::wstring& start, const std::vector<std::wstring>& participants,
                               const std::wstring& summary);

}  // namespace qpcl
