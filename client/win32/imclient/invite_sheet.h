// The invite sheet: a three-page wizard over the user's contact list (dialog 394) and the find-user
// pages (306, 307) where the user chooses people, then invites them into an existing conversation,
// starts a new conversation with them, or (e-mail mode) writes them an e-mail. Main thread.
#pragma once

#include <windows.h>

namespace qpcl {

class CConversationWnd;

// What the sheet is run for: invite (mode 0) into `window`, or into a new conversation when it is null,
// which then becomes `window`; any other mode composes an e-mail to the chosen people.
struct CInviteRequest {
    int mode = 0;
    CConversationWnd* window = nullptr;
};

// Runs the sheet modally over `parent`; `addFound` shows check box 384 on the results page, and when
// the user ticks it the chosen people are also added to the contact list. 1 when somebody was invited
// or an e-mail was started, else 0 (a disconnected conversation window answers 0 at once). The chosen
// people stay in the find-user pages' state (FoundContacts) until the caller clears them.
int RunInviteSheet(CInviteRequest& request, HWND parent, bool addFound);

// The contact-list page's procedure (dialog 394); the page's lParam is the request.
INT_PTR CALLBACK InviteContactsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace qpcl
