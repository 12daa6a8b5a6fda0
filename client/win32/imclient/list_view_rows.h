// Wide-character rows and cells of a report-style list view (the client builds without UNICODE, so the
// ListView_* text macros would take 8-bit texts). Thread of the list's window.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

namespace qpcl {

// Inserts column `index` headed `text`, `width` pixels wide; its index or -1.
inline int InsertListColumn(HWND list, int index, const std::wstring& text, int width)
{
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(text.c_str());
    column.cx = width;
    return static_cast<int>(SendMessageW(list, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column)));
}

// Inserts a row at `index` with `text` in its first cell and `data` as its item data; its index or -1.
inline int InsertListRow(HWND list, int index, const std::wstring& text, LPARAM data)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = index;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    item.lParam = data;
    return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

inline void SetListCell(HWND list, int row, int column, const std::wstring& text)
{
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

// The cell's text (at most `limit` characters).
inline std::wstring ListCell(HWND list, int row, int column, int limit = 1024)
{
    std::wstring text(static_cast<size_t>(limit) + 1, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = limit + 1;
    const auto length = SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    text.resize(static_cast<size_t>(length));
    return text;
}

// The row's item data, or 0 when there is no such row.
inline LPARAM ListRowData(HWND list, int row)
{
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    return SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) ? item.lParam : 0;
}

}  // namespace qpcl
