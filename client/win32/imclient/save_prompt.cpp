// The save prompt and the hint dialog (save_prompt.h).
#include "client/win32/imclient/save_prompt.h"

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

INT_PTR CSavePromptDlg::Run(HWND owner)
{
    return DoModal(State().languageLibrary, IDD_SAVE_PROMPT, owner);
}

LRESULT CSavePromptDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    font_.ApplyDialogFont(hwnd_);
    // Reset on every opening, so an answer from an earlier run of the same object does not carry
    // over.
    askAgain_ = true;
    CheckDlgButton(hwnd_, IDC_SAVE_PROMPT_DONT_ASK, BST_UNCHECKED);
    return TRUE;
}

LRESULT CSavePromptDlg::OnAnswer(WORD, WORD id, HWND, BOOL&)
{
    if (IsDlgButtonChecked(hwnd_, IDC_SAVE_PROMPT_DONT_ASK) == BST_CHECKED) askAgain_ = false;
    // The pressed button's id becomes the dialog's result, which tells the caller which answer was
    // given.
    EndDialog(id);
    return 0;
}

// Keeping the window open changes nothing, whatever the box says.
LRESULT CSavePromptDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDCANCEL);
    return 0;
}

INT_PTR CHintDlg::DoModal(UINT textId)
{
    // Stored before the modal call, because OnInitDialog reads it while that call is still
    // running.
    textId_ = textId;
    // The base must be named: this class's one-argument DoModal hides the inherited one.
    return Dialog::DoModal(State().languageLibrary, IDD_HINT, GetActiveWindow());
}

LRESULT CHintDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    font_.ApplyDialogFont(hwnd_);
    FormatWindowTitle(hwnd_);
    CheckDlgButton(hwnd_, IDC_HINT_DONT_SHOW, BST_UNCHECKED);
    SetDlgItemTextW(hwnd_, IDC_HINT_TEXT, LoadResString(textId_).c_str());
    return TRUE;
}

LRESULT CHintDlg::OnOK(WORD, WORD, HWND, BOOL&)
{
    // Only a ticked box writes the setting; an unticked one leaves the stored value alone.
    if (IsDlgButtonChecked(hwnd_, IDC_HINT_DONT_SHOW) == BST_CHECKED) CClientSettings::Global().SetShowArrangeNotice(false);
    EndDialog(IDOK);
    return 0;
}

// Ends with 0 rather than IDOK and ignores the box, so dismissing the hint does not turn it off.
LRESULT CHintDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(0);
    return 0;
}

}  // namespace qpcl
