// The close notice (dialog 449): when the main window is closed it tells the user that the program keeps
// running in the notification area, and offers not to say it again. The choice is the REG_SZ value
// "ShowCloseMessage" of the product key: "1" shows the notice, "0" does not, a missing value shows it.
// Main thread.
#pragma once

#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CCloseNoticeDlg : public qpcom::Dialog {
  public:
    // False once the user ticked "do not show again" and pressed OK.
    bool ShowAgain() const { return showAgain_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_COMMAND_ID_HANDLER(IDOK, OnOK)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnOK(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

    CGdiHandle dialogFont_;
    bool showAgain_ = true;
};

// The main window's close: hides `mainWindow`, runs the notice modally over it when the stored choice
// asks for it and stores the choice, then gives the focus to the desktop. Nothing is shown or stored when
// the product key cannot be opened.
void ShowCloseNoticeIfWanted(HWND mainWindow);

}  // namespace qpcl
