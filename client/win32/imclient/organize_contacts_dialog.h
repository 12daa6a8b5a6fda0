// COrganizeContactsDlg: the contact list in the user's own order (dialog 405 of the language library, a
// list pane in place of placeholder 223) with buttons to add a contact, create a folder, rename, delete,
// move, reorder (Up, Down) and inspect the selection. It ends with OK when anything may have changed,
// else with Cancel; after a reorder it may offer the arrange hint (dialog 500, text 21). Main thread.
#pragma once

#include <windows.h>

#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/dialog.h"

namespace qpcl {

class COrganizeContactsDlg : public qpcom::Dialog {
  public:
    // Runs the dialog over the active window; with `hintAllowed` non-zero (the main list sorts by
    // presence) a reorder is followed by the arrange hint while "SortArrangeKey" is absent. Returns 1.
    static int Run(int hintAllowed);

    explicit COrganizeContactsDlg(int hintAllowed) : hintAllowed_(hintAllowed != 0) {}
    // The dialog itself, then the hint as Run describes: IDOK when anything may have changed, IDCANCEL
    // when nothing was done, -1 when the dialog could not be made.
    INT_PTR Show(HWND owner);
    bool Reordered() const { return reordered_; }
    // The embedded list, while the dialog runs.
    CContactListWnd& List() { return list_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_MESSAGE_HANDLER(WM_USER + 4, OnListDoubleClick)
        QP_MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
        QP_COMMAND_ID_HANDLER(IDC_ORGANIZE_NEW_FOLDER, OnCommand)
        QP_COMMAND_ID_HANDLER(IDC_ORGANIZE_PROPERTIES, OnCommand)
        QP_COMMAND_ID_HANDLER(IDC_ORGANIZE_ADD, OnCommand)
        QP_COMMAND_ID_HANDLER(IDC_ORGANIZE_UP, OnCommand)
        QP_COMMAND_ID_HANDLER(IDC_ORGANIZE_DOWN, OnCommand)
        QP_COMMAND_ID_HANDLER(IDC_ORGANIZE_RENAME, OnCommand)
        QP_COMMAND_ID_HANDLER(IDC_ORGANIZE_DELETE, OnCommand)
        QP_COMMAND_ID_HANDLER(IDC_ORGANIZE_MOVE, OnCommand)
        QP_COMMAND_ID_HANDLER(IDOK, OnClose)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnListDoubleClick(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCommand(WORD, WORD id, HWND, BOOL&);
    LRESULT OnClose(WORD, WORD, HWND, BOOL&);
    void UpdateButtons();

    CContactListWnd list_;
    bool changed_ = false;
    bool reordered_ = false;
    bool hintAllowed_;
    CGdiHandle dialogFont_;
};

}  // namespace qpcl
