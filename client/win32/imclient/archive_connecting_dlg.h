// CArchiveConnectingDlg: the modeless dialog (556 of the language library) shown while the client logs
// in to the archive server. The log-in itself and the dialog's handling come with the archive search;
// here are the object and the fields the main window fills.
#pragma once

#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CArchiveConnectingDlg : public qpcom::Dialog {
  public:
    // No window, no server address, an empty dialog-font holder; the destructor frees the address text
    // and deletes the font.
    CArchiveConnectingDlg() = default;

    qpcom::Bstr serverAddress;
    long serverPort = 0;
    volatile long done = 0;  // set by the log-in worker
    long result = 0;
    CGdiHandle font;

    QP_BEGIN_MSG_MAP()
    QP_END_MSG_MAP()
};

}  // namespace qpcl
