// The file offers a conversation received (CFileOffer: file name, sender, size; CFileOfferList owns
// them) and the dialog that lists them (417 of the language library: file, size and sender columns) and
// removes the selected ones with OK. The conversation window owns the list and opens the dialog
// modally. Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/ptr_list.h"
#include "platform/com/dialog.h"

namespace qpcl {

struct CFileOffer {
    std::wstring fileName;
    std::wstring senderName;
    long size = 0;
};

// A list of CFileOffer pointers that owns them.
class CFileOfferList : public CPtrList {
  public:
    CFileOfferList() = default;
    ~CFileOfferList() { DeleteAll(); }
    // Deletes every offer.
    void DeleteAll();
    CFileOffer* Offer(int index) { return static_cast<CFileOffer*>(GetAt(index)); }
};

class CFileOffersDlg : public qpcom::Dialog {
  public:
    explicit CFileOffersDlg(CFileOfferList& offers) : offers_(offers) {}

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
        QP_COMMAND_ID_HANDLER(IDOK, OnOk)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnOk(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&)
    {
        EndDialog(IDCANCEL);
        return 0;
    }
    int SelectedCount() const;

    CFileOfferList& offers_;
    CGdiHandle font_;
};

}  // namespace qpcl
