// The offline prompt (offline_prompt.h).
#include "client/win32/imclient/offline_prompt.h"

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

// Prepares the question from the caller's shownName and presence, and on OK stores the answer in
// choice and askAgain before it ends the dialog, so the caller reads them after the modal run.
// Cancel ends it without touching either, which leaves choice at kNone unless the caller set it.
LRESULT COfflinePromptDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    dialogFont_.ApplyDialogFont(hwnd_);
    if (HICON icon = LoadIconW(State().languageLibrary, MAKEINTRESOURCEW(IDI_PRODUCT)))
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    wchar_t format[512] = {};
    // The control's own text is the format, so it is read before the name is put in and written
    // back.
    GetDlgItemTextW(hwnd_, IDC_OFFLINE_TEXT, format, 512);
    SetDlgItemTextW(hwnd_, IDC_OFFLINE_TEXT, FormatText(format, 1024, shownName.c_str()).c_str());
    CheckRadioButton(hwnd_, IDC_OFFLINE_EMAIL, IDC_OFFLINE_CONVERSATION, IDC_OFFLINE_EMAIL);
    // Only an offline contact can get a conversation: it reads the messages when it comes back.
    EnableWindow(Item(IDC_OFFLINE_CONVERSATION), presence == QPPrsOffline);
    CenterInWorkArea(hwnd_);
    SetWindowTextW(hwnd_, GetProductName().c_str());
    SetFocus(Item(IDC_OFFLINE_EMAIL));
    // FALSE keeps the focus set above; TRUE would let Windows move it to the default control.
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
