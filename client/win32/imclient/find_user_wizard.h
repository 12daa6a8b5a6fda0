// The find-user wizard: a search page (dialog 306: a user ID to add directly, or a name in the basic
// layout, or five criteria with operators in the advanced one) and a results page (dialog 307) where
// the directory search runs on a worker thread and the users found are chosen. Finish adds the chosen
// users (or the typed user ID) to the folder of the main contact list's selection. The two pages, with
// the same procedures and the same process-wide state, are also embedded by other sheets (the invite
// sheet, later the privacy lists and the archive search's participant picker) through the contract
// below. One run at a time; main thread except where a function says otherwise.
#pragma once

#include <windows.h>
#include <prsht.h>

#include <string>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

class CFindUserWizard {
  public:
    // Runs the two-page wizard modally over `owner`, check box 384 shown when `showCheckbox`. 0 when
    // nobody is logged in or the user cancelled; otherwise AddFoundContacts' result. The caller
    // releases the chosen results afterwards with ClearFoundContacts.
    static int Run(HWND owner, bool showCheckbox);
};

// Adds the chosen results to the target folder: none chosen, the typed user ID; one, that contact;
// several, all in one call of the main contact list. The add operation's result (0 when it failed or
// there is no main contact list).
int AddFoundContacts();
// Releases the chosen results and forgets the last search (its object is released once the worker, if
// one still runs, has let go of it too).
void ClearFoundContacts();
// The caption of the sheet's Finish button while the pages are shown (empty: the sheet's own); reset
// after every run of the wizard.
void SetFindUserSearchText(const wchar_t* text);

// The page procedures of templates 306 and 307; the page's lParam is the embedding sheet's and is not
// used by the pages.
INT_PTR CALLBACK FindUserSearchPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK FindUserResultsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// The embedding contract. Before the sheet opens: ResetFindUserPages (criteria and target folder
// empty, the typed user ID kept unless `clearTypedUserId`; check box 384 shown when `showCheckbox`;
// `pageCount` pages in the sheet: 3 or more enables Back on the search page), then MakeFindUserPages
// for the two page descriptions (language library templates, `lParam` passed through). After the sheet
// closes with Finish: FoundContacts (and FoundCheckboxChecked), then ClearFoundContacts when done.
void ResetFindUserPages(bool clearTypedUserId, bool showCheckbox, int pageCount);
void MakeFindUserPages(PROPSHEETPAGEW (&pages)[2], LPARAM lParam);
// Runs `count` pages as a modal wizard over `parent` (laid out right to left when the language is),
// starting at the first; PropertySheetW's answer (1 after Finish).
INT_PTR RunWizardSheet(HWND parent, const PROPSHEETPAGEW* pages, UINT count);
// The chosen results in list order, one reference each held by the pages' state (an embedding sheet may
// append its own).
std::vector<qpcom::ComPtr<IQPContact>>& FoundContacts();
// Check box 384: shown by the run and ticked by the user.
bool FoundCheckboxChecked();
// The user ID typed for a direct add, and the folder the results are added to (empty: the root).
const std::wstring& FoundTypedUserId();
void SetFoundTargetFolder(const std::wstring& name);

}  // namespace qpcl
