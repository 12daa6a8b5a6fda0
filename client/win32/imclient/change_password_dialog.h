// The change-password dialog (template 548): the current password is checked with the server first
// (Tab or Enter in its field), then the new password is typed twice. Modal; main thread.
#pragma once

#include <windows.h>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

class CChangePasswordDlg {
  public:
    // Keeps `user` (one reference, released when the dialog's window goes).
    void SetUser(IQPUser* user) { user_ = qpcom::ComPtr<IQPUser>(user); }
    // Runs the dialog modally over `owner`: IDOK once the password was changed, IDCANCEL otherwise
    // (also without a user or template).
    INT_PTR DoModal(HWND owner);

  private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK BannerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK OldPasswordProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnDestroy();
    void OnOK();
    void PaintBanner(HWND banner, HDC dc);
    void VerifyOldPassword();
    void UpdateOkButton();

    qpcom::ComPtr<IQPUser> user_;
    HWND hwnd_ = nullptr;
    WNDPROC bannerPrevious_ = nullptr;
    WNDPROC oldPasswordPrevious_ = nullptr;
    CGdiHandle font_;
};

// What the main window's change-password command and the log-in flow after an expired password call:
// runs the dialog for `user` (null: the logged-in user) over `owner`. IDOK after a change; IDCANCEL
// when nobody is logged in or the user cancelled.
INT_PTR ShowChangePasswordDialog(HWND owner, IQPUser* user = nullptr);

}  // namespace qpcl
