// The plug-ins dialog.
#include "client/win32/imclient/plugins_dialog.h"

#include <commctrl.h>

#include <string>

#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// The text a column shows for a record.
const std::wstring& ColumnText(const CPluginInfo& record, int column)
{
    return column == 0 ? record.name : column == 1 ? record.creator : record.descriptorFile;
}

// Carries the clicked column and the direction to CompareRows through the one LPARAM that the list
// view passes on.
struct SortOrder {
    int column;
    bool descending;
};

// LVM_SORTITEMS hands over the lParam of two items, which OnInitDialog set to the addresses of
// their records, so the records must stay in place while the dialog is open.
int CALLBACK CompareRows(LPARAM first, LPARAM second, LPARAM order)
{
    const auto& sort = *reinterpret_cast<const SortOrder*>(order);
    const int result = lstrcmpW(ColumnText(*reinterpret_cast<const CPluginInfo*>(first), sort.column).c_str(),
                                ColumnText(*reinterpret_cast<const CPluginInfo*>(second), sort.column).c_str());
    return sort.descending ? -result : result;
}

}  // namespace

CPluginsDlg::CPluginsDlg()
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
}

LRESULT CPluginsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    font_.ApplyDialogFont(hwnd_);
    HWND list = Item(IDC_PLUGIN_LIST);
    // A zero mask in wParam makes the message apply every style given in lParam.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_INFOTIP);
    RECT client{};
    GetClientRect(list, &client);
    const UINT headings[] = {IDS_PLUGIN_NAME_COLUMN, IDS_PLUGIN_CREATOR_COLUMN, IDS_PLUGIN_FILE_COLUMN};
    for (int i = 0; i < 3; ++i) {
        std::wstring text = LoadResString(headings[i]);
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
        column.fmt = LVCFMT_LEFT;
        column.cx = client.right / 3;
        column.pszText = text.data();
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    int row = 0;
    for (CPluginInfo& record : PluginList()) {
        // One row per plug-in: the list's own search compares names without case.
        LVFINDINFOW find{};
        find.flags = LVFI_STRING;
        find.psz = record.name.c_str();
        // The search starts before the first item (-1), so a name that already has a row is
        // skipped and the first record of that name in list order supplies the creator and file.
        // `row` does not advance for a skipped record, which keeps the indexes without gaps.
        if (SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)) != -1) continue;
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = row++;
        item.pszText = record.name.data();
        item.lParam = reinterpret_cast<LPARAM>(&record);
        // The columns after the first can be filled only once the item exists, and they go to the
        // index the control returned.
        const auto index = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        item.iSubItem = 1;
        item.pszText = record.creator.data();
        SendMessageW(list, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
        item.iSubItem = 2;
        item.pszText = record.descriptorFile.data();
        SendMessageW(list, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
    }
    return 1;
}

LRESULT CPluginsDlg::OnColumnClick(int, NMHDR* header, BOOL& handled)
{
    // The message map selects by notification code alone, so a column click from another control
    // would arrive here too; it is passed on unhandled.
    if (header->idFrom != IDC_PLUGIN_LIST) {
        handled = FALSE;
        return 0;
    }
    const int column = reinterpret_cast<const NMLISTVIEW*>(header)->iSubItem;
    // `sortColumn_` starts at -1, so the first click on a heading sorts ascending. Clicking 1, 1,
    // 2 gives ascending, descending, then ascending again for column 2.
    descending_ = column == sortColumn_ ? !descending_ : false;
    sortColumn_ = column;
    // A local is enough because SendMessageW returns only after the sort has finished using it.
    SortOrder order{column, descending_};
    SendMessageW(header->hwndFrom, LVM_SORTITEMS, reinterpret_cast<WPARAM>(&order), reinterpret_cast<LPARAM>(CompareRows));
    return 0;
}

}  // namespace qpcl
