// What the contact-list pages of the invite sheet (394) and the privacy add wizard (446) share: a
// banner over control 436, a contact list pane in place of a placeholder, a Finish button named by
// string 80 while the page shows, a button (538) that goes on to the find-user pages, and Finish taking
// the pane's selected contacts into the find-user pages' chosen results. Main thread.
#pragma once

#include <windows.h>

#include <memory>

#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/wizard_header.h"

namespace qpcl {

struct ContactPickerPage {
    std::unique_ptr<CContactListWnd> list;
    std::unique_ptr<CWizardHeader> header;
    // Posts the sheet's Finish state for the page's selection.
    void (*updateFinish)(HWND page) = nullptr;
};

// Subclasses the banner and makes the pane in place of control `paneId` (sorted by name, no context
// menu, above its siblings); the pane's window, or null when it could not be made.
HWND CreatePickerPane(ContactPickerPage& state, HWND page, int paneId);
// The page procedure's part for every message but WM_INITDIALOG: tree selection changes, showing the
// page, Finish, button 538, the pane's double click (WM_USER + 4, which presses Finish) and the banner's
// end on WM_DESTROY. Answers as a dialog procedure does.
INT_PTR HandlePickerMessage(ContactPickerPage& state, HWND page, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace qpcl
