// The search results list's rules that need no window.
#include "client/win32/imclient/results_rules.h"

#include <algorithm>

namespace qpcl {

// Holds the column table and the pure functions that turn stored text into column ids and widths
// and back, share out a width, and map presence states to sort keys and icon cells. Both parsers
// split at commas and refuse the whole value at the first bad part, so a caller gets either a
// complete list or none and can fall back to defaults. The table must stay in command order
// without gaps, because the chooser finds an entry by subtracting the first command.
const std::array<ResultsColumnInfo, kResultsMaxColumns> kResultsColumns{{
    {kResultsPresenceColumn, kResultsPresenceWidth, 506},
    {kResultsFirstNameColumn, 50, 507},
    {kResultsLastNameColumn, 50, 508},
    {kResultsFullNameColumn, 50, 509},
    {kResultsUserIdColumn, 50, 510},
    {kResultsDepartmentColumn, 50, 511},
    {kResultsTitleColumn, 50, 512},
}};

// The order matters if two titles read the same in a language: the earlier entry wins, so the full
// name comes before the first name.
const std::array<int, kResultsMaxColumns> kResultsTitleLookup{
    kResultsPresenceColumn, kResultsFullNameColumn,   kResultsUserIdColumn, kResultsFirstNameColumn,
    kResultsLastNameColumn, kResultsDepartmentColumn, kResultsTitleColumn};

namespace {

// There is always one part more than there are commas: "a,,b" gives "a", "" and "b", and an empty
// text gives one empty part.
std::vector<std::wstring> Split(const std::wstring& value)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(L',', start);
        parts.push_back(value.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        if (comma == std::wstring::npos) return parts;
        start = comma + 1;
    }
}

}  // namespace

std::vector<int> DefaultResultsColumns()
{
    return {kResultsPresenceColumn, kResultsFirstNameColumn, kResultsLastNameColumn, kResultsUserIdColumn};
}

const ResultsColumnInfo* FindResultsColumn(int id)
{
    for (const ResultsColumnInfo& column : kResultsColumns)
        if (column.id == id) return &column;
    // LoadColumns uses the result without a null check, so every id from the defaults or the title
    // lookup must have an entry in the table.
    return nullptr;
}

std::optional<std::vector<int>> ParseColumnOrder(const std::wstring& value,
                                                 const std::vector<std::pair<int, std::wstring>>& titles)
{
    const std::vector<std::wstring> parts = Split(value);
    if (parts.size() > kResultsMaxColumns) return std::nullopt;
    std::vector<int> ids;
    for (const std::wstring& part : parts) {
        const auto match = std::find_if(titles.begin(), titles.end(),
                                        [&](const std::pair<int, std::wstring>& t) { return t.second == part; });
        // An empty part is refused even if some title is itself empty, which is how a missing
        // value ends up as none.
        if (match == titles.end() || part.empty()) return std::nullopt;
        // A column named twice would show twice and could never be removed cleanly.
        if (std::find(ids.begin(), ids.end(), match->first) != ids.end()) return std::nullopt;
        ids.push_back(match->first);
    }
    return ids;
}

std::optional<std::vector<int>> ParseColumnWidths(const std::wstring& value)
{
    const std::vector<std::wstring> parts = Split(value);
    if (parts.size() > kResultsMaxColumns) return std::nullopt;
    std::vector<int> widths;
    for (const std::wstring& part : parts) {
        // Four digits are enough for 2000 and keep the sum below from overflowing; 9999 gets
        // through here and fails the range check.
        if (part.empty() || part.size() > 4) return std::nullopt;
        int width = 0;
        for (wchar_t c : part) {
            if (c < L'0' || c > L'9') return std::nullopt;
            width = width * 10 + (c - L'0');
        }
        if (width < 1 || width > kResultsMaxColumnWidth) return std::nullopt;
        widths.push_back(width);
    }
    return widths;
}

std::wstring JoinColumnValues(const std::vector<std::wstring>& values)
{
    std::wstring joined;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) joined += L',';
        joined += values[i];
    }
    return joined;
}

std::optional<std::wstring> FormatColumnWidths(const std::vector<int>& widths)
{
    std::vector<std::wstring> texts;
    for (int width : widths) {
        // One width that is too large voids the whole text, so SaveColumns writes neither value.
        if (width > kResultsMaxColumnWidth) return std::nullopt;
        texts.push_back(std::to_wstring(width));
    }
    return JoinColumnValues(texts);
}

std::vector<int> AutoColumnWidths(const std::vector<int>& ids, int totalWidth, int scrollBarWidth)
{
    const int n = static_cast<int>(ids.size());
    if (n == 0) return {};
    // With 417 and a scroll bar of 17, 400 remain. Four columns including presence get 20 and
    // three times 126, leaving 2 pixels unused; four without it get 100 each.
    const int available = totalWidth - scrollBarWidth;
    const bool presence = std::find(ids.begin(), ids.end(), kResultsPresenceColumn) != ids.end();
    std::vector<int> widths;
    for (int id : ids) {
        if (!presence) widths.push_back(available / n);
        else if (id == kResultsPresenceColumn) widths.push_back(kResultsPresenceWidth);
        else widths.push_back((available - kResultsPresenceWidth) / (n - 1));
    }
    return widths;
}

const wchar_t* PresenceSortKey(long state)
{
    // The keys sort as text, so state 64 comes first and unknown states last; states sharing a
    // letter rank equally.
    switch (state) {
    case 64: return L"A";
    case 8: return L"B";
    case 16:
    case 32: return L"C";
    case 2:
    case 4: return L"X";
    case 1: return L"Y";
    default: return L"Z";
    }
}

int PresenceIconCell(long state)
{
    // State 0 has its own cell, while an unknown state shares cell 6 with states 2 and 4.
    switch (state) {
    case 64: return 2;
    case 8: return 4;
    case 16:
    case 32: return 3;
    case 2:
    case 4: return 6;
    case 1: return 5;
    case 0: return 7;
    default: return 6;
    }
}

}  // namespace qpcl
