// The privacy add wizard: a picker page over the user's contact list (template 446) followed by the
// find-user pages (306, 307), whose chosen users the privacy page adds to one of its lists. The chosen
// users are left in the find-user pages' state (FoundContacts) for the caller, which clears them with
// ClearFoundContacts. One run at a time; main thread.
#pragma once

#include <windows.h>

#include "client/win32/IMSession/session_types.h"

namespace qpcl {

// The text at the top of the picker page for the next run.
void SetPickerHeaderText(const wchar_t* text);
// Runs the wizard modally over `owner` (mode 1: the results page offers to add the chosen users to the
// contact list too). 1 when users were chosen (a typed user ID is looked up and, when the directory
// does not know it, message 814 ends the run with 0); 0 when cancelled.
int RunPrivacyAddWizard(HWND owner, int mode);
// The index-th chosen user (borrowed), null past the end.
IQPContact* GetChosenContact(size_t index);
// The picker page's procedure.
INT_PTR CALLBACK ContactPickerPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace qpcl
