// The find dialog over a transcript.
#include "client/win32/imclient/find_dialog.h"

#include <string>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/message_hooks.h"
#include "client/win32/imclient/rich_edit_ctl.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

// Runs a search box over a transcript view, which must be set before Open because the handlers use
// it unchecked. OnInitDialog registers the dialog with the message hook and resets the view's
// search, OnFindNext passes the text and options to the view, and OnDestroy unregisters the dialog
// and notifies the parent.
HWND CRadioChoiceDlg::Open(HWND parent)
{
    parent_ = parent;
    return Create(State().languageLibrary, IDD_FIND, parent);
}

LRESULT CRadioChoiceDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    dialogFont_.ApplyDialogFont(hwnd_);
    AddDialogToMessageHook(hwnd_);
    view_->ResetFind();
    CheckRadioButton(hwnd_, IDC_FIND_UP, IDC_FIND_DOWN, IDC_FIND_DOWN);
    SetFocus(Item(IDC_FIND_TEXT));
    EnableWindow(Item(IDOK), FALSE);
    CenterWindowOnOwner(hwnd_, GetWindow(hwnd_, GW_OWNER));
    // The focus is set.
    return 0;
}

LRESULT CRadioChoiceDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    // Posted, so the parent handles it after this handler has returned.
    if (parent_ != nullptr) PostMessageW(parent_, kFindDialogClosed, 0, 0);
    RemoveDialogFromMessageHook(hwnd_);
    handled = FALSE;
    return 0;
}

LRESULT CRadioChoiceDlg::OnTextCommand(WORD code, WORD, HWND, BOOL& handled)
{
    if (code != EN_CHANGE) {
        handled = FALSE;
        return 0;
    }
    // Keeps the button disabled while there is nothing to search for.
    EnableWindow(Item(IDOK), GetWindowTextLengthW(Item(IDC_FIND_TEXT)) > 0);
    return 0;
}

LRESULT CRadioChoiceDlg::OnDirection(WORD code, WORD id, HWND, BOOL& handled)
{
    if (code != BN_CLICKED) {
        handled = FALSE;
        return 0;
    }
    // Up steps the search position one character back, Down one on.
    view_->CountFindActivation(id == IDC_FIND_UP ? 1 : 0);
    return 0;
}

LRESULT CRadioChoiceDlg::OnFindNext(WORD, WORD, HWND, BOOL&)
{
    const bool matchCase = IsDlgButtonChecked(hwnd_, IDC_FIND_MATCH_CASE) == BST_CHECKED;
    const bool down = IsDlgButtonChecked(hwnd_, IDC_FIND_DOWN) == BST_CHECKED;
    HWND edit = Item(IDC_FIND_TEXT);
    // One more for the terminator: "abc" needs 4 characters, GetWindowTextW returns 3, and the
    // resize drops the zero.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    view_->FindNext(matchCase, down, text);
    return 0;
}

LRESULT CRadioChoiceDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    // The dialog was made with Create and is modeless, so it is destroyed directly; that leads to
    // OnDestroy.
    DestroyWindow(hwnd_);
    return 0;
}

}  // namespace qpcl
