// The searching progress dialog's texts and bar.
#include "client/win32/imclient/searching_dialog.h"

#include <commctrl.h>

#include "client/win32/imclient/archive_rules.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

void CSearchingDlg::SetTotal(long total)
{
    // The total has to be stored first, because SetCount formats and scales against total_.
    total_ = total;
    SetCount(0);
}

void CSearchingDlg::SetCount(long count)
{
    wchar_t text[512] = {};
    wsprintfW(text, LoadResString(IDS_SEARCHING_COUNT).c_str(), count, total_);
    SetDlgItemTextW(hwnd_, IDC_SEARCHING_TEXT, text);
    HWND bar = GetDlgItem(hwnd_, IDC_SEARCHING_BAR);
    SendMessageW(bar, PBM_SETPOS, ProgressPosition(count, total_), 0);
    // Paints the bar now instead of at the next WM_PAINT, so the progress shows even while the
    // caller keeps the message loop waiting.
    UpdateWindow(bar);
}

LRESULT CSearchingDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    Font().ApplyDialogFont(hwnd_);
    if (HICON icon = LoadIconW(State().languageLibrary, MAKEINTRESOURCEW(IDI_PRODUCT)))
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SetDlgItemTextW(hwnd_, IDC_SEARCHING_TEXT, LoadResString(IDS_SEARCHING_START).c_str());
    CenterWindowOnOwner(hwnd_, nullptr);
    // A nonzero result for WM_INITDIALOG lets the system give the focus to the dialog's first
    // control.
    return 1;
}

LRESULT CSearchingDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    // Only the flag changes here; the fetching code has to look at it and end the dialog.
    SetCancelled(true);
    return 0;
}

}  // namespace qpcl
