// The search results list's rules: stored column order and widths, automatic widths, presence sort keys
// and icon cells (natively and under Wine).
#include "client/win32/imclient/results_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qpcl {
namespace {

// Pins the rules by feeding literal inputs to free functions and comparing whole results, with no
// window or session involved. Stored strings are all or nothing: one bad entry yields nullopt
// rather than a partial list. Column ids tie the tests together, with 173 as the presence column
// that gets special widths. The tests share only this constant title table, so they can run in any
// order.
const std::vector<std::pair<int, std::wstring>> kTitles{
    {173, L"Presence"}, {148, L"Full Name"}, {127, L"User ID"}, {125, L"First Name"},
    {126, L"Last Name"}, {165, L"Department"}, {164, L"Title"}};

TEST(ClientResultsRules, StoredOrderIsUsableOnlyWhenEveryTitleMatches)
{
    struct Case {
        const wchar_t* value;
        std::optional<std::vector<int>> ids;
    };
    // The ids come back in the order of the string, not of kTitles: "Last Name,Presence,User ID"
    // gives 126, 173, 127. A repeated title voids the whole value, even when every entry is a
    // known title.
    const Case cases[] = {
        {L"Last Name,Presence,User ID", std::vector<int>{126, 173, 127}},
        {L"Title", std::vector<int>{164}},
        {L"Presence,Full Name,User ID,First Name,Last Name,Department,Title",
         std::vector<int>{173, 148, 127, 125, 126, 165, 164}},
        {L"Presence,Full Name,User ID,First Name,Last Name,Department,Title,Title", std::nullopt},
        {L"Nom,Prénom", std::nullopt},           // another language's titles
        {L"last name", std::nullopt},            // comparison is exact
        {L"Last Name, User ID", std::nullopt},   // no trimming
        {L"Last Name,,User ID", std::nullopt},
        {L"", std::nullopt},
        {L"User ID,User ID", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseColumnOrder(c.value, kTitles), c.ids) << c.value;
}

TEST(ClientResultsRules, StoredWidthsAreUsableOnlyInRange)
{
    struct Case {
        const wchar_t* value;
        std::optional<std::vector<int>> widths;
    };
    // Both ends of the range, 1 and 2000, are accepted. The eight-entry string holds only widths
    // in range, so it is refused for its count alone.
    const Case cases[] = {
        {L"20,150,1,2000", std::vector<int>{20, 150, 1, 2000}},
        {L"0,50", std::nullopt},
        {L"2001", std::nullopt},
        {L"50,-5", std::nullopt},
        {L"50,x", std::nullopt},
        {L"1,2,3,4,5,6,7,8", std::nullopt},
        {L"", std::nullopt},
        {L"99999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseColumnWidths(c.value), c.widths) << c.value;
}

TEST(ClientResultsRules, SavedValuesReadBackAndWideColumnsStopTheSave)
{
    // No space follows the comma, because ParseColumnOrder matches titles without trimming.
    EXPECT_EQ(JoinColumnValues({L"Presence", L"User ID"}), L"Presence,User ID");
    EXPECT_EQ(FormatColumnWidths({20, 2000, 7}), std::optional<std::wstring>(L"20,2000,7"));
    EXPECT_EQ(FormatColumnWidths({20, 2001}), std::nullopt);
    EXPECT_EQ(ParseColumnWidths(*FormatColumnWidths({20, 133})), (std::vector<int>{20, 133}));
}

TEST(ClientResultsRules, AutomaticWidthsGivePresenceTwentyAndShareTheRest)
{
    struct Case {
        std::vector<int> ids;
        int total;
        std::vector<int> widths;
    };
    // The third argument, 16, comes off the total first, then 20 if 173 is present; the other
    // columns split the rest and the remainder is dropped. For 317 that is 281 / 2 = 140, with one
    // pixel left over.
    const Case cases[] = {
        {{173, 125, 126, 127}, 416, {20, 126, 126, 126}},  // 416 - 16 - 20 = 380, / 3
        {{125, 173, 126}, 317, {140, 20, 140}},
        {{125, 126}, 217, {100, 100}},
        {{125, 126, 127}, 117, {33, 33, 33}},
        {{173}, 300, {20}},
        {{}, 300, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(AutoColumnWidths(c.ids, c.total, 16), c.widths) << c.total;
}

TEST(ClientResultsRules, PresenceSortsAvailableBusyAwayUnknownOfflineInvalid)
{
    struct Case {
        long state;
        const wchar_t* key;
        int cell;
    };
    // Key and icon are separate mappings: 128 sorts with 0 under "Z" but shows cell 6, as the "X"
    // states do.
    const Case cases[] = {{64, L"A", 2}, {8, L"B", 4}, {16, L"C", 3}, {32, L"C", 3}, {2, L"X", 6},
                          {4, L"X", 6},  {1, L"Y", 5}, {0, L"Z", 7},  {128, L"Z", 6}};
    for (const Case& c : cases) {
        EXPECT_STREQ(PresenceSortKey(c.state), c.key) << c.state;
        EXPECT_EQ(PresenceIconCell(c.state), c.cell) << c.state;
    }
    // The keys order the states as a user reads the list.
    std::vector<long> states{0, 1, 4, 32, 16, 8, 64, 2};
    // States 32 and 16 share a key, as do 4 and 2, so the expected order relies on the stable sort
    // keeping their input order. Wrapping one key in std::wstring makes the comparison go by text,
    // not by pointer.
    std::stable_sort(states.begin(), states.end(),
                     [](long a, long b) { return std::wstring(PresenceSortKey(a)) < PresenceSortKey(b); });
    EXPECT_EQ(states, (std::vector<long>{64, 8, 32, 16, 4, 2, 1, 0}));
}

TEST(ClientResultsRules, ChooserListsTheSevenColumnsWithTheirCommands)
{
    ASSERT_EQ(kResultsColumns.size(), 7u);
    for (size_t i = 0; i < kResultsColumns.size(); ++i) {
        EXPECT_EQ(kResultsColumns[i].command, 506 + static_cast<int>(i));
        EXPECT_EQ(kResultsColumns[i].menuWidth, kResultsColumns[i].id == 173 ? 20 : 50);
        // Comparing addresses requires the lookup to return the table's own entry, not a copy.
        EXPECT_EQ(FindResultsColumn(kResultsColumns[i].id), &kResultsColumns[i]);
    }
    EXPECT_EQ(FindResultsColumn(1), nullptr);
    EXPECT_EQ(DefaultResultsColumns(), (std::vector<int>{173, 125, 126, 127}));
}

}  // namespace
}  // namespace qpcl
