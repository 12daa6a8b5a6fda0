// CConnectingDlg: the modeless dialog (331 of the language library) shown while the client connects and
// logs in: the server and port in its text, an animation, and a Cancel button that raises the log-in
// cancel flag (the log-in flow then gives the attempt up and destroys the dialog). Main thread.
#pragma once

#include <string>

#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CConnectingDlg : public qpcom::Dialog {
  public:
    CConnectingDlg() = default;

    void SetServer(const std::wstring& server) { server_ = server; }
    // The port as shown ("%ld").
    void SetPort(long port);
    // Creates the dialog modelessly, owned by `owner` (may be null); its window or null.
    HWND Open(HWND owner);
    // Destroys the window when it still exists.
    void Destroy();

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

    CGdiHandle font_;
    std::wstring server_;
    std::wstring port_;
};

// The animation 332 opened in a dialog's control 334, from the branding library when one is loaded, else
// from the language library.
void OpenConnectingAnimation(HWND dialog);

}  // namespace qpcl
