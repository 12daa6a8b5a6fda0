// CPluginsDlg: the modal list of installed plug-ins (dialog 581 of the language library): one row per
// distinct plug-in name (case ignored) with its creator and descriptor file, in `PluginList` order until
// a column heading is clicked, which sorts by that column (again: reversed). It changes nothing. Main
// thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CPluginsDlg : public qpcom::Dialog {
  public:
    // Registers the list-view class the template uses.
    CPluginsDlg();

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_NOTIFY_CODE_HANDLER(LVN_COLUMNCLICK, OnColumnClick)
        QP_COMMAND_ID_HANDLER(IDOK, OnEnd)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnEnd)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnColumnClick(int, NMHDR* header, BOOL& handled);
    LRESULT OnEnd(WORD, WORD id, HWND, BOOL&)
    {
        EndDialog(id);
        return 0;
    }

    CGdiHandle font_;
    int sortColumn_ = -1;  // none until a heading is clicked
    bool descending_ = false;
};

}  // namespace qpcl
