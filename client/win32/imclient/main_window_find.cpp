// The main window's requests for the invite sheet and the find-user wizard.
#include <windows.h>

#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/invite_sheet.h"
#include "client/win32/imclient/main_window.h"

namespace qpcl {

// Returns the sheet's result, or 0 when no user is logged in or the main window is disabled, as it
// is while LogIn runs its dialog. The found contacts are cleared before and after, on the refused
// path too, so no results carry over from one use to the next.
int CMainWnd::ShowInviteSheet(CConversationWnd* window)
{
    ClearFoundContacts();
    int result = 0;
    if (user_ && IsWindowEnabled(hwnd_)) {
        contactList_.SaveFolderStates();
        CInviteRequest request;
        request.window = window;
        result = RunInviteSheet(request, hwnd_, true);
    }
    ClearFoundContacts();
    return result;
}

LRESULT CMainWnd::OnInviteMessage(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    ShowInviteSheet(reinterpret_cast<CConversationWnd*>(lParam));
    return 0;
}

LRESULT CMainWnd::OnAddContactMessage(UINT, WPARAM, LPARAM, BOOL&)
{
    if (IsWindowEnabled(hwnd_)) contactList_.AddContactWizard();
    return 0;
}

}  // namespace qpcl
