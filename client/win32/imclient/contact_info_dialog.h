// CContactInfoDlg: what the directory says about one contact (dialog 297 of the language library): shown
// name, full name, user ID, first and last name, status text and a two-column list of the contact's
// further directory properties under readable labels. Opened for a contact list's selection it lets the
// user rename the contact; opened for a search result or a conversation participant it is read-only.
// Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CContactListWnd;

// The label a directory property is shown under: the language text for the names of the known table
// (compared case-sensitively, so "ou" keeps its own name while "OU" reads as the department), or the
// name itself for any other name or when that text is empty.
std::wstring PropertyLabel(const wchar_t* name);

class CContactInfoDlg : public qpcom::Dialog {
  public:
    // The single selected contact of `pane`: 0 when nobody is logged in or no single contact is
    // selected; otherwise runs the dialog and answers 1 unless it ended with Cancel.
    static int RunForSelection(CContactListWnd* pane, bool editable);
    // `contact` (may be null: 0) with `caption` (null or empty keeps the template's title) as the
    // dialog's title; 1 unless the dialog ended with Cancel. A reference is held while it runs.
    static int RunForContact(IQPContact* contact, bool editable, const wchar_t* caption);

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_COMMAND_ID_HANDLER(IDC_INFO_NAME, OnNameCommand)
        QP_COMMAND_ID_HANDLER(IDOK, OnOK)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_END_MSG_MAP()

  private:
    CContactInfoDlg(IQPContact* contact, bool editable, const wchar_t* caption);
    int Run();

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNameCommand(WORD code, WORD, HWND, BOOL& handled);
    LRESULT OnOK(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
    void FillProperties();

    qpcom::ComPtr<IQPContact> contact_;
    bool editable_;
    std::wstring caption_;
    CGdiHandle dialogFont_;
};

}  // namespace qpcl
