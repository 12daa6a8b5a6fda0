// CSearchingDlg: the progress dialog (437 of the language library) shown while the archive search
// window fetches every session of a search for a save or print: text 436 ("n of total"), progress bar
// 488 and Cancel, which sets the cancel flag (the dialog stays until the owner stops it). Life and
// threads as CProgressDlg; the texts are set from the main thread.
#pragma once

#include "client/win32/imclient/progress_dialog.h"
#include "client/win32/imclient/resource_ids.h"

namespace qpcl {

class CSearchingDlg : public CProgressDlg {
  public:
    CSearchingDlg() : CProgressDlg(IDD_SEARCHING) {}
    // Ends the dialog while this object's message map is still whole.
    ~CSearchingDlg() override
    {
        Stop();
        Destroy();
    }

    // The number of sessions expected: string 915 with (0, total), the bar at 0.
    void SetTotal(long total);
    // String 915 with (count, total), the bar at count x 100 / total (0 for a total of 0), repainted.
    void SetCount(long count);

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

    long total_ = 0;
};

}  // namespace qpcl
