// The search results list's columns: loading and saving them with their titles in the current language,
// adding and removing them, and the column chooser.
#include "client/win32/imclient/results_list.h"

#include <commctrl.h>

#include <algorithm>

#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/results_rules.h"

namespace qpcl {

namespace {

// Keeps the list's columns in step with two registry texts, one of titles and one of widths, both
// in display order. Loading parses them, falls back to default columns or automatic widths, and
// inserts a hidden column 0 before the visible ones; saving walks the display order and writes
// both texts back. A visible column's identity is its string id, held as the header item's data,
// so titles, sorting and the chooser still find it after it has been dragged or its index has
// shifted. The header must already be attached when columns are added, because the next free index
// is counted from it.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Varden\\Quillpost";
constexpr wchar_t kOrderValue[] = L"SearchColumnOrder";
constexpr wchar_t kWidthsValue[] = L"SearchColumnWidths";
constexpr DWORD kValueLimit = 500;  // bytes; a longer value counts as missing

// A text value of at most kValueLimit bytes, or empty.
std::wstring ReadValue(CRegistryKey& key, const wchar_t* name)
{
    // The buffer holds 250 characters; a longer value makes the query fail and so reads as empty,
    // which both parsers turn into "nothing stored".
    wchar_t buffer[kValueLimit / sizeof(wchar_t)] = {};
    DWORD size = sizeof buffer, type = 0;
    if (!key.QueryValue(name, &type, buffer, &size) || type != REG_SZ) return std::wstring();
    // The size counts bytes and normally includes the terminator, so trailing nulls are stripped;
    // otherwise the last title would not compare equal.
    std::wstring text(buffer, size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

void WriteValue(CRegistryKey& key, const wchar_t* name, const std::wstring& text)
{
    // The size is in bytes and includes the terminating null, as REG_SZ data expects.
    key.SetValue(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::vector<std::pair<int, std::wstring>> CurrentTitles()
{
    std::vector<std::pair<int, std::wstring>> titles;
    // The lookup order is kept, because ParseColumnOrder takes the first title that matches.
    for (int id : kResultsTitleLookup) titles.emplace_back(id, LoadResString(static_cast<UINT>(id)));
    return titles;
}

}  // namespace

int CResultsList::VisibleCount() const
{
    if (!header_.IsWindow()) return 0;
    // Column 0 is not counted. Five header items give 4, and a failed query (-1) gives 0.
    return std::max(0, static_cast<int>(header_.Send(HDM_GETITEMCOUNT)) - 1);
}

std::vector<int> CResultsList::DisplayOrder() const
{
    // The control fills in every column, so the array needs room for the hidden one too; index 0
    // is dropped afterwards.
    const int count = VisibleCount() + 1;
    std::vector<int> order(static_cast<size_t>(count));
    std::vector<int> visible;
    if (count <= 1 || !Send(LVM_GETCOLUMNORDERARRAY, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(order.data())))
        return visible;
    for (int index : order)
        if (index != 0) visible.push_back(index);
    return visible;
}

int CResultsList::ColumnIdAt(int headerItem) const
{
    // 0 stands for "no column": it is returned for the hidden column, a negative index, a missing
    // header and a failed query.
    if (headerItem <= 0 || !header_.IsWindow()) return 0;
    HDITEMW item{};
    item.mask = HDI_LPARAM;
    if (!header_.Send(HDM_GETITEMW, static_cast<WPARAM>(headerItem), reinterpret_cast<LPARAM>(&item))) return 0;
    return static_cast<int>(item.lParam);
}

std::vector<int> CResultsList::ColumnIds() const
{
    std::vector<int> ids;
    for (int index : DisplayOrder()) ids.push_back(ColumnIdAt(index));
    return ids;
}

void CResultsList::LoadColumns()
{
    CRegistryKey key(HKEY_CURRENT_USER, nullptr);
    key.Create(HKEY_CURRENT_USER, kProductKey);
    // A missing order value parses as one empty title and is refused, so the defaults apply. Order
    // and widths are parsed separately, and widths are matched to columns by position.
    const std::vector<int> ids =
        ParseColumnOrder(ReadValue(key, kOrderValue), CurrentTitles()).value_or(DefaultResultsColumns());
    const std::optional<std::vector<int>> widths = ParseColumnWidths(ReadValue(key, kWidthsValue));

    // Column 0 goes in first, with width 0, so that visible columns start at index 1; the rest of
    // the class relies on that.
    LVCOLUMNW hidden{};
    hidden.mask = LVCF_WIDTH | LVCF_TEXT;
    hidden.cx = 0;
    hidden.pszText = const_cast<wchar_t*>(L"X");
    Send(LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&hidden));
    for (size_t i = 0; i < ids.size(); ++i) {
        // Columns beyond the stored widths get their chooser width.
        const int width = widths && i < widths->size() ? (*widths)[i] : FindResultsColumn(ids[i])->menuWidth;
        AddColumn(ids[i], width);
    }
    // Without usable stored widths the chooser widths set above are replaced. The columns were
    // just inserted in the order of `ids`, so entry i belongs to column i + 1.
    if (!widths) {
        const std::vector<int> automatic = AutoColumnWidths(ids, ClientRect().right, GetSystemMetrics(SM_CXVSCROLL));
        for (size_t i = 0; i < automatic.size(); ++i)
            Send(LVM_SETCOLUMNWIDTH, i + 1, MAKELPARAM(automatic[i], 0));
    }
}

void CResultsList::SaveColumns()
{
    std::vector<std::wstring> titles;
    std::vector<int> widths;
    // Titles and widths are collected in one pass so that position n means the same column in both
    // values. With no visible column both become empty, and the next load shows the defaults.
    for (int index : DisplayOrder()) {
        titles.push_back(LoadResString(static_cast<UINT>(ColumnIdAt(index))));
        widths.push_back(static_cast<int>(Send(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(index))));
    }
    const std::optional<std::wstring> widthText = FormatColumnWidths(widths);
    if (!widthText) return;  // an oversized column keeps the previous values
    CRegistryKey key(HKEY_CURRENT_USER, nullptr);
    if (!key.Create(HKEY_CURRENT_USER, kProductKey)) return;
    WriteValue(key, kOrderValue, JoinColumnValues(titles));
    WriteValue(key, kWidthsValue, *widthText);
}

void CResultsList::AddColumn(int id, int width)
{
    // The new column goes behind all others: with 4 visible columns and the hidden one, index and
    // display order are both 5.
    const int index = VisibleCount() + 1;
    std::wstring title = LoadResString(static_cast<UINT>(id));
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_ORDER;
    column.fmt = LVCFMT_LEFT;
    column.cx = width;
    column.pszText = title.data();
    column.iOrder = index;
    const int inserted =
        static_cast<int>(Send(LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)));
    if (inserted < 0) return;
    // The id is stored on the header item; ColumnIdAt reads it back from there.
    HDITEMW item{};
    item.mask = HDI_LPARAM;
    item.lParam = id;
    header_.Send(HDM_SETITEMW, static_cast<WPARAM>(inserted), reinterpret_cast<LPARAM>(&item));
}

void CResultsList::RemoveColumn(int id)
{
    const int count = VisibleCount();
    for (int index = 1; index <= count; ++index) {
        if (ColumnIdAt(index) != id) continue;
        // Deleting a column moves the ones behind it forward by itself.
        SetFrozen(true);
        Send(LVM_DELETECOLUMN, static_cast<WPARAM>(index));
        SetFrozen(false);
        // The loop has to stop here, since the deletion has made `count` and the later indexes
        // stale.
        return;
    }
}

void CResultsList::ShowColumnChooser(POINT screen)
{
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    const std::vector<int> shown = ColumnIds();
    for (const ResultsColumnInfo& column : kResultsColumns) {
        const bool checked = std::find(shown.begin(), shown.end(), column.id) != shown.end();
        AppendMenuW(menu, MF_STRING | (checked ? MF_CHECKED : MF_UNCHECKED), static_cast<UINT_PTR>(column.command),
                    LoadResString(static_cast<UINT>(column.id)).c_str());
    }
    // TPM_RETURNCMD is not given, so the choice reaches this window as a WM_COMMAND and the
    // message map passes it to OnChooseColumn.
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, screen.x + 1, screen.y + 1, 0, hwnd_, nullptr);
    DestroyMenu(menu);
}

LRESULT CResultsList::OnChooseColumn(WORD, WORD command, HWND, BOOL&)
{
    // The message map lets only 506 to 512 through, so the index stays within 0 to 6. This needs
    // the table to be in command order: 509 gives entry 3, the full name column.
    const ResultsColumnInfo& column = kResultsColumns[command - kResultsFirstColumnCommand];
    const std::vector<int> shown = ColumnIds();
    if (std::find(shown.begin(), shown.end(), column.id) != shown.end())
        RemoveColumn(column.id);
    else
        AddColumn(column.id, column.menuWidth);
    InvalidateRect(hwnd_, nullptr, TRUE);
    return 0;
}

}  // namespace qpcl
