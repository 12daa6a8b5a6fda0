// The archive search's rules without windows: the Previous formula, the status of a listed page with
// its Next and Previous, the end bound of the last day, the progress bar, the printed list's layout and
// page count, and the saved list's records.
#include <gtest/gtest.h>

#include "client/win32/imclient/archive_rules.h"

namespace {

using namespace qpcl;

TEST(ArchivePagingTest, PreviousGoesBackOnePageFromAFullOrAPartPage)
{
    const struct {
        long end, page, start;
    } cases[] = {
        {250, 100, 100},  // 250 is not a multiple: 100 x (2 - 1)
        {200, 100, 0},    // a multiple: 200 - 2 x 100
        {100, 100, 0},    // never below the first hit
        {150, 100, 0},
        {350, 100, 200},
        {50, 0, 0},       // no page size yet
    };
    for (const auto& c : cases) EXPECT_EQ(PreviousPageStart(c.end, c.page), c.start) << c.end << "/" << c.page;
}

TEST(ArchivePagingTest, TwoHundredFiftyHitsPageThroughStatusAndButtons)
{
    const struct {
        long first, count, total;
        bool stopped;
        unsigned id;
        long n0, n1, n2, end;
        bool next, previous;
    } cases[] = {
        {0, 100, 250, false, 878, 250, 1, 100, 100, true, false},
        {100, 100, 250, false, 878, 250, 101, 200, 200, true, true},
        {200, 50, 250, false, 877, 250, 201, 250, 250, false, true},
        {0, 2, 2, false, 877, 2, 1, 2, 2, false, false},
        {0, 0, 0, false, 883, 0, 0, 0, 0, false, false},       // nothing found
        {0, 100, 250, true, 883, 0, 0, 0, 0, false, false},     // Stop
        {100, 60, 250, false, 877, 160, 101, 160, 160, false, true},  // a short page ends the listing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "+" << c.count << " of " << c.total);
        const ArchivePageStatus s = StatusOfPage(c.first, c.count, 100, c.total, c.stopped);
        EXPECT_EQ(s.stringId, c.id);
        EXPECT_EQ(s.endIndex, c.end);
        EXPECT_EQ(s.next, c.next);
        EXPECT_EQ(s.previous, c.previous);
        if (c.id != 883) {
            EXPECT_EQ(s.numbers[0], c.n0);
            EXPECT_EQ(s.numbers[1], c.n1);
            EXPECT_EQ(s.numbers[2], c.n2);
        }
        if (c.stopped) {
            EXPECT_EQ(s.totalHits, 0);
        }
    }
}

TEST(ArchiveBoundsTest, TheLastDayIsSearchedToItsLastSecond)
{
    EXPECT_EQ(EndOfDayBound(0), 0);
    EXPECT_DOUBLE_EQ(EndOfDayBound(44125.0), 44125.0 + 86399.0 / 86400.0);
    EXPECT_LT(EndOfDayBound(44125.0), 44126.0);
}

TEST(ArchiveProgressTest, PositionNeverDividesByZero)
{
    const struct {
        long count, total;
        int position;
    } cases[] = {{0, 250, 0}, {125, 250, 50}, {250, 250, 100}, {5, 0, 0}, {300, 250, 100}, {3, -1, 0}};
    for (const auto& c : cases) EXPECT_EQ(ProgressPosition(c.count, c.total), c.position) << c.count << "/" << c.total;
}

TEST(ArchiveListPrintTest, MarginsColumnsAndLinesPerPage)
{
    // A 600-dpi letter page (5100 x 6600) with 100-pixel offsets and 100-pixel lines.
    const ListPrintLayout l = LayOutListPrint(5100, 6600, 600, 600, 100, 100, 100);
    EXPECT_EQ(l.leftMargin, 300);                // 600 x 2 / 4
    EXPECT_EQ(l.topMargin, 450);                 // 600 x 3 / 4
    EXPECT_EQ(l.rightEdge, 4800);
    EXPECT_EQ(l.linesPerPage, (6600 - 900) / 100);
    EXPECT_EQ(l.sessionsPerPage, l.linesPerPage - 4);
    EXPECT_EQ(l.column2, 300 + 1050);            // min(600 x 1.75, 4500 / 3)
    EXPECT_EQ(l.column3, 1350 + (4800 - 1350) / 2);
    // Offsets larger than the margins win; a narrow page takes a third for the first column.
    const ListPrintLayout n = LayOutListPrint(1200, 1000, 96, 96, 80, 90, 20);
    EXPECT_EQ(n.leftMargin, 80);
    EXPECT_EQ(n.topMargin, 90);
    EXPECT_EQ(n.column2, 80 + std::min(168, (1120 - 80) / 3));
    EXPECT_EQ(n.linesPerPage, (1000 - 180) / 20);
}

TEST(ArchiveListPrintTest, PagesHoldLinesLessFourAndNoSessionsPrintOnePage)
{
    const struct {
        long sessions;
        int perPage, pages;
    } cases[] = {{0, 53, 1}, {1, 53, 1}, {53, 53, 1}, {54, 53, 2}, {250, 53, 5}, {3, 0, 1}};
    for (const auto& c : cases) EXPECT_EQ(ListPrintPages(c.sessions, c.perPage), c.pages) << c.sessions;
    // A page too short for any session still prints one a page.
    EXPECT_EQ(LayOutListPrint(1000, 100, 96, 96, 0, 0, 40).sessionsPerPage, 1);
}

TEST(ArchiveListFileTest, ARecordIsStartTabParticipantsTabSummary)
{
    EXPECT_EQ(SessionListRecord(L"9/13/2020 12:26:40 PM", {L"a", L"b", L"c"}, L"narwhal hello"),
              L"9/13/2020 12:26:40 PM\ta,b,c\tnarwhal hello\r\n");
    EXPECT_EQ(SessionListRecord(L"s", {}, L""), L"s\t\t\r\n");
    EXPECT_EQ(JoinTexts({L"a", L"b", L"c"}, L", "), L"a, b, c");
    EXPECT_EQ(JoinTexts({L"a"}, L", "), L"a");
}

}  // namespace
