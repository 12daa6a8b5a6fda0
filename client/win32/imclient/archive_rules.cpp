// The archive search's paging, bounds, progress, print layout and list records.
#include "client/win32/imclient/archive_rules.h"

#include <algorithm>

namespace qpcl {

namespace {
// Pure calculations for the archive search window: which hits a page covers and what its status
// line says, where the end date stops, how far the progress bar stands, and how the session list
// is laid out in print and in text. The functions share no state and depend only on their
// arguments.
constexpr unsigned kStatusAll = 877;
constexpr unsigned kStatusMore = 878;
constexpr unsigned kStatusNone = 883;
constexpr int kHeaderLines = 4;
}  // namespace

long PreviousPageStart(long endIndex, long pageSize)
{
    if (pageSize <= 0) return 0;
    // With pages of 50, a listing ending at 120 has a short last page that began at 100, so the
    // previous one starts at 50 x (2 - 1) = 50. Ending at 150 gives 150 - 100 = 50 as well. Ending
    // at 30 gives -50, raised to 0.
    const long start = endIndex % pageSize != 0 ? pageSize * (endIndex / pageSize - 1) : endIndex - 2 * pageSize;
    return std::max(start, 0L);
}

ArchivePageStatus StatusOfPage(long first, long pageCount, long pageSize, long totalHits, bool stopped)
{
    ArchivePageStatus s{};
    s.endIndex = stopped ? 0 : first + pageCount;
    s.totalHits = stopped ? 0 : totalHits;
    // A page shorter than pageSize counts as the last one, even if the total claims more hits. For
    // first 50, a full page of 50 and 120 hits, the numbers are 120, 51 and 100, and both
    // directions apply.
    if (s.endIndex > 0 && s.endIndex < s.totalHits && pageCount >= pageSize) {
        s.stringId = kStatusMore;
        s.numbers[0] = s.totalHits;
        s.next = true;
    } else if (s.endIndex > 0) {
        s.stringId = kStatusAll;
        s.numbers[0] = s.endIndex;
    } else {
        s.stringId = kStatusNone;
        return s;
    }
    s.numbers[1] = first + 1;
    s.numbers[2] = s.endIndex;
    s.previous = first > 0;
    return s;
}

double EndOfDayBound(double dayStart)
{
    if (dayStart == 0) return 0;
    // Automation dates before 1900 count the time away from zero.
    constexpr double kLastSecond = 86399.0 / 86400.0;
    // Day 45000 becomes about 45000.99999. Day -2 must become about -2.99999, since adding would
    // land in day -1.
    return dayStart >= 0 ? dayStart + kLastSecond : dayStart - kLastSecond;
}

int ProgressPosition(long count, long total)
{
    if (total <= 0 || count <= 0) return 0;
    // Widened before multiplying because long has 32 bits on Windows: 30,000,000 x 100 would
    // overflow. The result rounds down, and a count above the total stays at 100.
    return static_cast<int>(std::min<long long>(100, static_cast<long long>(count) * 100 / total));
}

ListPrintLayout LayOutListPrint(int pageWidth, int pageHeight, int dpiX, int dpiY, int offsetX, int offsetY,
                                int lineHeight)
{
    ListPrintLayout l{};
    l.lineHeight = std::max(lineHeight, 1);
    // Half an inch at the sides and three quarters at the top, or more where the printer's
    // physical offset is larger.
    l.leftMargin = std::max(dpiX * 2 / 4, offsetX);
    l.topMargin = std::max(dpiY * 3 / 4, offsetY);
    l.linesPerPage = (pageHeight - 2 * l.topMargin) / l.lineHeight;
    l.sessionsPerPage = std::max(l.linesPerPage - kHeaderLines, 1);
    l.rightEdge = pageWidth - l.leftMargin;
    // At 600 dpi on a page 5100 wide, the margin is 300 and the right edge 4800. Column 2 starts
    // at 300 + min(1050, 1500) = 1350, and column 3 halves the rest at 3075.
    l.column2 = l.leftMargin + std::min(static_cast<int>(dpiX * 1.75), (l.rightEdge - l.leftMargin) / 3);
    l.column3 = l.column2 + (l.rightEdge - l.column2) / 2;
    return l;
}

int ListPrintPages(long sessions, int sessionsPerPage)
{
    if (sessions <= 0 || sessionsPerPage <= 0) return 1;
    // Rounds up: 107 sessions at 53 a page need 3 pages, 106 need 2.
    return static_cast<int>((sessions + sessionsPerPage - 1) / sessionsPerPage);
}

std::wstring JoinTexts(const std::vector<std::wstring>& parts, const wchar_t* separator)
{
    std::wstring joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += parts[i];
    }
    return joined;
}

std::wstring SessionListRecord(const std::wstring& start, const std::vector<std::wstring>& participants,
                               const std::wstring& summary)
{
    return start + L"\t" + JoinTexts(participants, L",") + L"\t" + summary + L"\r\n";
}

}  // namespace qpcl
