// CRadioChoiceDlg: the modeless find dialog (template 400) of a conversation window's transcript. It
// searches the transcript's rich-text view for a text, up or down, with or without matching case; the
// view keeps the search position. Registered with the modeless-dialog hook while open, so that its keys
// work in the client's message loop. When it is destroyed it posts kFindDialogClosed to its parent, which
// then forgets it. Main thread.
#pragma once

#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CRichEditCtl;

// Posted to the find dialog's parent when the dialog goes.
inline constexpr UINT kFindDialogClosed = WM_USER + 19;

class CRadioChoiceDlg : public qpcom::Dialog {
  public:
    // Searches `view`, which must outlive the dialog's window.
    explicit CRadioChoiceDlg(CRichEditCtl* view) : view_(view) {}
    // Creates the dialog modelessly over `parent`; its window, or null.
    HWND Open(HWND parent);

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_COMMAND_ID_HANDLER(IDOK, OnFindNext)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
        QP_COMMAND_ID_HANDLER(IDC_FIND_TEXT, OnTextCommand)
        QP_COMMAND_ID_HANDLER(IDC_FIND_UP, OnDirection)
        QP_COMMAND_ID_HANDLER(IDC_FIND_DOWN, OnDirection)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnFindNext(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
    LRESULT OnTextCommand(WORD code, WORD, HWND, BOOL&);
    LRESULT OnDirection(WORD code, WORD id, HWND, BOOL&);

    CRichEditCtl* view_;
    HWND parent_ = nullptr;
    CGdiHandle dialogFont_;
};

}  // namespace qpcl
