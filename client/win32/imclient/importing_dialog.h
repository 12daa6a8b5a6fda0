// CImportingDlg: the progress and outcome dialog of a contact-list import (dialog 554 of the language
// library), modeless, without owner, on a thread of its own so that it stays responsive while the
// import works on the main thread. The main thread creates the events, starts the thread, waits until
// the dialog is up (WaitUntilUp), sets its texts and polls its cancel flag, then stops it; the object
// lives on the main thread's stack for the whole import. Controls: folder line 552, progress line 553,
// result text 436 (hidden until the end), button 2, which sets the cancel flag (first to cancel, after
// the outcome to close).
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/progress_dialog.h"
#include "client/win32/imclient/resource_ids.h"

namespace qpcl {

class CImportingDlg : public CProgressDlg {
  public:
    CImportingDlg() : CProgressDlg(IDD_IMPORTING) {}
    // Ends the dialog while this object's message map is still whole.
    ~CImportingDlg() override
    {
        Stop();
        Destroy();
    }

    // The path shown after the dialog's caption.
    void SetFileName(const wchar_t* path) { fileName_ = path != nullptr ? path : L""; }

    // Texts, from the main thread: string 843 with the folder; string 845 with (index, count); the
    // outcome (the lines hidden, the result shown, the button captioned string 80, the cancel flag
    // cleared, a beep).
    void ShowFolder(const wchar_t* name);
    void ShowProgress(long count, long index);
    void ShowResult(const wchar_t* text);

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

    std::wstring fileName_;
};

}  // namespace qpcl
