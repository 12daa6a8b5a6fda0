// CContactRenameEdit: the in-place editor of a contact tree's rename (window class "QPContactRename", a
// superclass of EDIT, control id 225, a child of the tree). Enter, the loss of the focus and
// TVM_ENDEDITLABELNOW commit: the text goes to the tree as WM_NOTIFY TVN_ENDLABELEDITW from control 225
// and the editor destroys itself. Escape destroys it without a notification. A rename commits at most
// once. Main thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "platform/com/window.h"

namespace qpcl {

constexpr int kRenameEditId = 225;
constexpr int kRenameLimit = 64;

class CContactRenameEdit : public qpcom::WindowImpl {
  public:
    // Creates the editor's window over `rect` of `tree`; null on failure.
    HWND Create(HWND tree, const RECT& rect);

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
        QP_MESSAGE_HANDLER(WM_KILLFOCUS, OnCommitMessage)
        QP_MESSAGE_HANDLER(TVM_ENDEDITLABELNOW, OnCommitMessage)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCommitMessage(UINT, WPARAM, LPARAM, BOOL&);
    void Commit();
    void Cancel();

    bool done_ = false;  // set at the commit or cancel; Create clears it for the next rename
};

}  // namespace qpcl
