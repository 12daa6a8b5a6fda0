// COfflinePromptDlg: the question before a conversation with a contact who is not online (dialog 540 of
// the language library): send an e-mail instead or, for a contact who is offline, start the conversation
// anyway, and whether to ask again. The caller fills in the contact's shown name and presence, runs it
// modally and reads the choice. Main thread.
#pragma once

#include <string>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/dialog.h"

namespace qpcl {

class COfflinePromptDlg : public qpcom::Dialog {
  public:
    enum Choice { kNone = 0, kEmail = 1, kConversation = 2 };

    std::wstring shownName;
    QPPresenceState presence = QPPrsOffline;
    // Set when the dialog ended with OK.
    int choice = kNone;
    // Cleared when "do not ask again" was ticked at OK.
    bool askAgain = true;

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_COMMAND_ID_HANDLER(IDOK, OnOK)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnOK(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
    CGdiHandle dialogFont_;
};

}  // namespace qpcl
