// The offline prompt (offline_prompt.h).
#include "client/win32/imclient/offline_prompt.h"

#include <algorithm>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// Centred on the owner (on the work area when the owner is hidden or minimised), kept inside the work area.
void CenterInWorkArea(HWND dialog)
{
    RECT area{}, over{}, own{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    over = area;
    HWND owner = GetWindow(dialog, GW_OWNER);
    if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &over);
    GetWindowRect(dialog, &own);
    const long w = own.right - own.left, h = own.bottom - own.top;
    long x = over.left + (over.right - over.left - w) / 2, y = over.top + (over.bottom - over.top - h) / 2;
    x = std::clamp<long>(x, area.left, std::max<long>(area.left, area.right - w));
    y = std::clamp<long>(y, area.top, std::max<long>(area.top, area.bottom - h));
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

LRESULT COfflinePromptDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    dialogFont_.ApplyDialogFont(hwnd_);
    if (HICON icon = LoadIconW(State().languageLibrary, MAKEINTRESOURCEW(IDI_PRODUCT)))
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    wchar_t format[512] = {};
    GetDlgItemTextW(hwnd_, IDC_OFFLINE_TEXT, format, 512);
    SetDlgItemTextW(hwnd_, IDC_OFFLINE_TEXT, FormatText(format, 1024, shownName.c_str()).c_str());
    CheckRadioButton(hwnd_, IDC_OFFLINE_EMAIL, IDC_OFFLINE_CONVERSATION, IDC_OFFLINE_EMAIL);
    // Only an offline contact can get a conversation: it reads the messages when it comes back.
    EnableWindow(Item(IDC_OFFLINE_CONVERSATION), presence == QPPrsOffline);
    CenterInWorkArea(hwnd_);
    SetWindowTextW(hwnd_, GetProductName().c_str());
    SetFocus(Item(IDC_OFFLINE_EMAIL));
    return FALSE;
}

LRESULT COfflinePromptDlg::OnOK(WORD, WORD, HWND, BOOL&)
{
    choice = IsDlgButtonChecked(hwnd_, IDC_OFFLINE_EMAIL) == BST_CHECKED ? kEmail : kConversation;
    if (IsDlgButtonChecked(hwnd_, IDC_OFFLINE_DONT_ASK) == BST_CHECKED) askAgain = false;
    EndDialog(IDOK);
    return 0;
}

LRESULT COfflinePromptDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDCANCEL);
    return 0;
}

}  // namespace qpcl
