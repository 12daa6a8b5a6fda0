// CArchiveConnectingDlg: the modeless dialog (556 of the language library) shown while the client logs
// in to the archive server: its caption formatted with the product name, the status text followed by
// "address:port", animation 332; Cancel sets the log-in cancelled flag, shows string 838 and disables
// itself (the log-in is not interrupted; the dialog goes when it ends). Main thread.
#pragma once

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/connecting_dialog.h"
#include "client/win32/imclient/resource_ids.h"

namespace qpcl {

class CArchiveConnectingDlg : public CConnectingDlg {
  public:
    CArchiveConnectingDlg() = default;
    // Creates the dialog modelessly with the desktop as parent; its window or null.
    HWND Open() { return Create(State().languageLibrary, IDD_ARCHIVE_CONNECTING, nullptr); }
};

}  // namespace qpcl
