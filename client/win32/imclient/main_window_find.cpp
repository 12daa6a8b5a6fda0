// The main window's request for the find-user wizard.
#include <windows.h>

#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/main_window.h"

namespace qpcl {

LRESULT CMainWnd::OnAddContactMessage(UINT, WPARAM, LPARAM, BOOL&)
{
    if (IsWindowEnabled(hwnd_)) contactList_.AddContactWizard();
    return 0;
}

}  // namespace qpcl
