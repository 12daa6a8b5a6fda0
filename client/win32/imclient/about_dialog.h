// CAboutDlg: the about box (dialog 304 of the language library): the product picture, two product
// lines, the version with the build date and, while a user is logged in, the user ID, server, port and
// whether the connection is encrypted. Sized to its picture; opened modally by the main window. Main
// thread.
#pragma once

#include <string>

#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CAboutDlg : public qpcom::Dialog {
  public:
    // "1.0.5", three blanks and the build date in the user's short date format ("1.0.5" alone when the
    // stamp holds no date).
    static std::wstring VersionText();

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_COMMAND_ID_HANDLER(IDOK, OnEnd)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnEnd)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEnd(WORD, WORD id, HWND, BOOL&)
    {
        EndDialog(id);
        return 0;
    }

    CGdiHandle dialogFont_, textFont_, smallFont_, picture_;
    int pictureWidth_ = 0, pictureHeight_ = 0, lineHeight_ = 16, labelWidth_ = 0;
};

}  // namespace qpcl
