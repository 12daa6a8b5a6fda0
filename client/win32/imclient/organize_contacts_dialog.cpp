// The organize dialog (organize_contacts_dialog.h).
#include "client/win32/imclient/organize_contacts_dialog.h"

#include <commctrl.h>

#include <initializer_list>

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/move_contact_dialog.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/save_prompt.h"

namespace qpcl {

// Runs a modal dialog around an embedded contact list and turns button presses into calls on that
// list. Two flags in the dialog object carry the outcome: changed_ picks the result when the
// dialog closes, and reordered_ decides whether the hint may follow. UpdateButtons derives the
// enabled buttons from the list's current selection, so it runs again after selection changes and
// after commands that can alter what is selected. Run drops the result; a caller that needs it
// uses Show.
int COrganizeContactsDlg::Run(int hintAllowed)
{
    COrganizeContactsDlg dialog(hintAllowed);
    dialog.Show(GetActiveWindow());
    return 1;
}

INT_PTR COrganizeContactsDlg::Show(HWND owner)
{
    const INT_PTR result = DoModal(State().languageLibrary, IDD_ORGANIZE, owner);
    // The flags belong to the object, not the window, so they can still be read once DoModal has
    // returned.
    if (reordered_ && hintAllowed_ && CClientSettings::Global().GetShowArrangeNotice()) CHintDlg().DoModal(IDS_ARRANGE_HINT);
    return result;
}

LRESULT COrganizeContactsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    dialogFont_.ApplyDialogFont(hwnd_);
    list_.CreateInPlaceOf(hwnd_, IDC_ORGANIZE_LIST, false, false, L"");
    list_.SetSortMode(0);
    list_.EnableContextMenu(false);
    list_.Reload();
    list_.SnapHeightToRows();
    UpdateButtons();
    return TRUE;
}

LRESULT COrganizeContactsDlg::OnListDoubleClick(UINT, WPARAM, LPARAM, BOOL&)
{
    list_.ShowProperties();
    changed_ = true;
    UpdateButtons();
    return 0;
}

// A new selection changes which buttons apply; everything else the list says is left alone.
LRESULT COrganizeContactsDlg::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header != nullptr && header->code == TVN_SELCHANGEDW) UpdateButtons();
    handled = FALSE;
    return 0;
}

LRESULT COrganizeContactsDlg::OnCommand(WORD, WORD id, HWND, BOOL&)
{
    switch (id) {
    case IDC_ORGANIZE_NEW_FOLDER:
        list_.CreateFolder(LoadResString(IDS_NEW_FOLDER).c_str(), true);
        changed_ = true;
        break;
    case IDC_ORGANIZE_PROPERTIES:
        list_.ShowProperties();
        changed_ = true;
        break;
    case IDC_ORGANIZE_ADD:
        // Only a non-zero result counts as a change, but the font is applied to the lists either
        // way.
        if (list_.AddContactWizard() != 0) changed_ = true;
        ApplyFontToAllContactLists(&list_);
        break;
    case IDC_ORGANIZE_UP:
    case IDC_ORGANIZE_DOWN:
        if (id == IDC_ORGANIZE_UP) list_.MoveSelectionUp();
        else list_.MoveSelectionDown();
        // Set without asking whether a row really moved, so pressing Up on the first row counts as
        // a reorder too.
        reordered_ = changed_ = true;
        return 0;
    case IDC_ORGANIZE_RENAME:
        changed_ = true;
        list_.BeginRename();
        return 0;
    case IDC_ORGANIZE_DELETE:
        list_.DeleteSelection();
        changed_ = true;
        break;
    case IDC_ORGANIZE_MOVE:
        // Several selected contacts move together; the first selected row decides.
        if (list_.GetSelectedContact(0) != nullptr && CMoveContactDlg::Run(&list_) != 0) changed_ = true;
        break;
    default: return 0;
    }
    UpdateButtons();
    return 0;
}

LRESULT COrganizeContactsDlg::OnClose(WORD, WORD, HWND, BOOL&)
{
    // OK and Cancel both arrive here, so the result tells whether something may have changed, not
    // which button was pressed.
    EndDialog(changed_ ? IDOK : IDCANCEL);
    return 0;
}

// Sets the six selection-dependent buttons by whether anything is selected, then narrows that. One
// selected folder leaves Rename, Delete, Up and Down on; two selected contacts leave Delete, Move,
// Up and Down on.
void COrganizeContactsDlg::UpdateButtons()
{
    const auto enable = [&](std::initializer_list<int> ids, bool on) {
        for (int id : ids) EnableWindow(Item(id), on ? TRUE : FALSE);
    };
    const int selected = list_.GetSelectedCount();
    const bool folder = list_.IsFolderSelected();
    enable({IDC_ORGANIZE_RENAME, IDC_ORGANIZE_DELETE, IDC_ORGANIZE_MOVE, IDC_ORGANIZE_PROPERTIES, IDC_ORGANIZE_UP,
            IDC_ORGANIZE_DOWN},
           selected > 0);
    if (selected >= 2) {
        enable({IDC_ORGANIZE_PROPERTIES, IDC_ORGANIZE_RENAME}, false);
        enable({IDC_ORGANIZE_MOVE, IDC_ORGANIZE_UP, IDC_ORGANIZE_DOWN}, !folder);
    } else if (folder) {
        enable({IDC_ORGANIZE_MOVE, IDC_ORGANIZE_PROPERTIES}, false);
    } else {
        // A contact may go into the only folder there is.
        enable({IDC_ORGANIZE_MOVE}, selected > 0 && list_.CountFolders() >= 1);
    }
}

}  // namespace qpcl
