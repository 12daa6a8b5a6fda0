// CFolderSelectDlg: asks in which folder of the user's contact list the selected participants of a
// conversation go (dialog 308 of the language library, list 247: the root as string 885, then the root's
// folders in the provider's order). A user without folders is not asked: they go to the root. Main thread.
#pragma once

#include <string>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CContactListWnd;

class CFolderSelectDlg : public qpcom::Dialog {
  public:
    explicit CFolderSelectDlg(CContactListWnd& pane) : pane_(pane) {}

    // Asks (modally, owned by `owner`) and hands the chosen folder to the pane's AddSelectedToFolder,
    // whose result it returns; 1 when the program began to exit meanwhile, 0 when nobody is logged in
    // or the user cancelled.
    int Run(HWND owner);
    // The chosen folder's name; empty for the root.
    const std::wstring& ChosenName() const { return chosen_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_COMMAND_ID_HANDLER(IDC_FOLDER_LIST, OnList)
        QP_COMMAND_ID_HANDLER(IDOK, OnClose)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnList(WORD, WORD, HWND, BOOL&);
    LRESULT OnClose(WORD, WORD, HWND, BOOL&);

    CContactListWnd& pane_;
    qpcom::ComPtr<IQPFolder> root_;
    std::wstring chosen_;
    CGdiHandle dialogFont_;
};

}  // namespace qpcl
