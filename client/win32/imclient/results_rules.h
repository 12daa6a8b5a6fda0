// The search results list's rules that need no window: its seven columns, the stored column order and
// widths ("SearchColumnOrder", "SearchColumnWidths") read and written as text, the automatic widths, and
// the presence sort keys and icon cells of its rows.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qpcl {

// Column ids are the language string ids of the column titles.
constexpr int kResultsPresenceColumn = 173;
constexpr int kResultsFirstNameColumn = 125;
constexpr int kResultsLastNameColumn = 126;
constexpr int kResultsFullNameColumn = 148;
constexpr int kResultsUserIdColumn = 127;
constexpr int kResultsDepartmentColumn = 165;
constexpr int kResultsTitleColumn = 164;

constexpr int kResultsPresenceWidth = 20;  // the presence column is always this wide when sized for it
constexpr int kResultsMaxColumnWidth = 2000;
constexpr size_t kResultsMaxColumns = 7;

// One column of the chooser menu, in menu order: its id, the width it gets when added from the menu,
// and its menu command.
struct ResultsColumnInfo {
    int id;
    int menuWidth;
    int command;
};
extern const std::array<ResultsColumnInfo, kResultsMaxColumns> kResultsColumns;
// The order in which stored titles are looked up among the language's titles.
extern const std::array<int, kResultsMaxColumns> kResultsTitleLookup;

// The columns shown when nothing usable is stored: presence, first name, last name, user ID.
std::vector<int> DefaultResultsColumns();
// The chooser's entry of `id`, or null.
const ResultsColumnInfo* FindResultsColumn(int id);

// The column ids of a stored "SearchColumnOrder" value, its titles matched exactly against `titles`
// (id, title in the current language); none when the value is unusable: a title that matches none,
// more than seven titles, or a column named twice.
std::optional<std::vector<int>> ParseColumnOrder(const std::wstring& value,
                                                 const std::vector<std::pair<int, std::wstring>>& titles);
// The widths of a stored "SearchColumnWidths" value; none unless it is at most seven decimal numbers in
// 1 to 2000 separated by ",".
std::optional<std::vector<int>> ParseColumnWidths(const std::wstring& value);
// `values` joined by ",".
std::wstring JoinColumnValues(const std::vector<std::wstring>& values);
// The widths joined by ","; none when one exceeds 2000 (nothing is saved then).
std::optional<std::wstring> FormatColumnWidths(const std::vector<int>& widths);

// Widths of `ids` sharing a list `totalWidth` wide after a vertical scroll bar: the presence column gets
// 20 and the others share the rest equally; without it all share the whole.
std::vector<int> AutoColumnWidths(const std::vector<int>& ids, int totalWidth, int scrollBarWidth);

// The sort key of a presence state ("A" available ... "Z" invalid) and its cell of presence strip 300.
const wchar_t* PresenceSortKey(long state);
int PresenceIconCell(long state);

}  // namespace qpcl
