// The two small questions of conversation windows: CSavePromptDlg (dialog 426), asked before a window with
// text closes (save, do not save, or keep it open; "do not ask again"), and CHintDlg (dialog 500), a hint
// with "do not show again", which for the arrange hint switches that hint off. Main thread.
#pragma once

#include <windows.h>

#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CSavePromptDlg : public qpcom::Dialog {
  public:
    // IDYES (save), IDNO (do not save) or IDCANCEL (keep the window open).
    INT_PTR Run(HWND owner);
    // Cleared when "do not ask again" was ticked and the answer was Yes or No.
    bool AskAgain() const { return askAgain_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_COMMAND_ID_HANDLER(IDYES, OnAnswer)
        QP_COMMAND_ID_HANDLER(IDNO, OnAnswer)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnAnswer(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
    bool askAgain_ = true;
    CGdiHandle font_;
};

class CHintDlg : public qpcom::Dialog {
  public:
    // Shows hint text `textId` owned by the active window; IDOK, or 0 for Cancel.
    INT_PTR DoModal(UINT textId);

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_COMMAND_ID_HANDLER(IDOK, OnOK)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnOK(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
    UINT textId_ = 0;
    CGdiHandle font_;
};

}  // namespace qpcl
