// CMoveContactDlg: moves the selected contacts of a contact list pane into a folder the user picks
// (dialog 410 of the language library): the contacts' names over a drop-down list of the root (text
// 885) and the root's folders, less the folder a single contact already sits in. Main thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CContactListWnd;

class CMoveContactDlg : public qpcom::Dialog {
  public:
    // Runs the dialog for `pane`'s selected contacts, owned by the active window; 1 when it ended with
    // OK (every contact list is then redrawn), else 0. A move the provider refuses is reported by the
    // wrapper and the other contacts are still moved.
    static int Run(CContactListWnd* pane);

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_COMMAND_ID_HANDLER(IDOK, OnOK)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_END_MSG_MAP()

  private:
    explicit CMoveContactDlg(CContactListWnd* pane) : pane_(pane) {}

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnOK(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
    void FillFolders();
    // The folder the selected entry names: a folder of the root, else the root itself; null when
    // nobody is logged in.
    qpcom::ComPtr<IQPFolder> ChosenFolder();

    CContactListWnd* pane_;
    // The contacts to move, each with a reference of their own for as long as the dialog runs.
    std::vector<qpcom::ComPtr<IQPContact>> contacts_;
    CGdiHandle dialogFont_;
};

}  // namespace qpcl
