// The file offers dialog.
#include "client/win32/imclient/file_offers_dialog.h"

#include <commctrl.h>

#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

// Owns the received file offers and lets the user remove selected ones through a three-column
// list. OnInitDialog adds the rows in the list's order, OnNotify enables OK while something is
// selected and turns a double click into OK, and OnOk deletes the selected offers. OnOk uses row
// numbers as indexes into the offer list, so rows must not be sorted or removed separately.
void CFileOfferList::DeleteAll()
{
    while (void* offer = RemoveHead()) delete static_cast<CFileOffer*>(offer);
}

LRESULT CFileOffersDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    font_.ApplyDialogFont(hwnd_);
    HWND list = GetDlgItem(hwnd_, IDC_FILE_OFFER_LIST);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    RECT client{};
    GetClientRect(list, &client);
    // The sender column takes what the first two leave: a client width of 300 gives 130.
    const struct {
        UINT text;
        int width;
    } columns[] = {{IDS_OFFER_FILE, 100}, {IDS_OFFER_SIZE, 70}, {IDS_OFFER_SENDER, client.right - 170}};
    for (int i = 0; i < 3; ++i) {
        std::wstring text = LoadResString(columns[i].text);
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
        column.fmt = LVCFMT_LEFT;
        column.cx = columns[i].width;
        column.pszText = text.data();
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    for (int row = 0; row < offers_.Count(); ++row) {
        CFileOffer* offer = offers_.Offer(row);
        if (offer == nullptr) continue;
        std::wstring size = std::to_wstring(offer->size);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = offer->fileName.data();
        const auto index =
            static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        // The other two columns are set on the row number the control returned for the insert.
        item.iItem = index;
        item.iSubItem = 1;
        item.pszText = size.data();
        SendMessageW(list, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
        item.iSubItem = 2;
        item.pszText = offer->senderName.data();
        SendMessageW(list, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
    }
    // Nothing is selected yet; OnNotify enables the button later.
    EnableWindow(GetDlgItem(hwnd_, IDOK), FALSE);
    // Nonzero lets the system give the first control the focus.
    return 1;
}

int CFileOffersDlg::SelectedCount() const
{
    return static_cast<int>(SendMessageW(GetDlgItem(hwnd_, IDC_FILE_OFFER_LIST), LVM_GETSELECTEDCOUNT, 0, 0));
}

LRESULT CFileOffersDlg::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->idFrom != IDC_FILE_OFFER_LIST) {
        handled = FALSE;
        return 0;
    }
    // The selection is counted again on each change, since this code also reports changes other
    // than selection. A double click posts IDOK, so the dialog ends after the list has finished
    // its notification.
    if (header->code == LVN_ITEMCHANGED) EnableWindow(GetDlgItem(hwnd_, IDOK), SelectedCount() > 0);
    else if (header->code == NM_DBLCLK && SelectedCount() > 0) PostMessageW(hwnd_, WM_COMMAND, IDOK, 0);
    else handled = FALSE;
    return 0;
}

LRESULT CFileOffersDlg::OnOk(WORD, WORD, HWND, BOOL&)
{
    HWND list = GetDlgItem(hwnd_, IDC_FILE_OFFER_LIST);
    int removed = 0;
    // Only offers_ shrinks; the control keeps its rows. With rows 1, 3 and 4 selected, the indexes
    // removed are 1, 2 and 2.
    for (int row = -1;
         (row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, row, LVNI_SELECTED))) >= 0;) {
        // Rows ascend; the offers before this one that went already shift it down.
        delete static_cast<CFileOffer*>(offers_.RemoveAt(row - removed));
        ++removed;
    }
    EndDialog(IDOK);
    return 0;
}

}  // namespace qpcl
