// CInvitationDlg: the question one incoming invitation asks (modeless dialog 504 of the language
// library, a top-level window of the desktop). Its header says who invites, a line gives the time it
// came, a box lets the user accept every later invitation at once. It flashes while it is not in front
// and plays the first-message sound when the own presence allows. Join and Decline (and the close box)
// only ask the main window, through the facade, to accept or decline: the dialog never closes itself;
// the main window destroys its window and the invitation list deletes the object. Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/wizard_header.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dialog.h"

namespace qpcl {

// The invitation header: `format` (one %s) with the inviter's name, cut to 259 characters.
std::wstring FormatInvitationHeader(const std::wstring& format, const std::wstring& inviterName);

class CInvitationDlg : public qpcom::Dialog {
  public:
    CInvitationDlg() = default;
    // Destroys the window when it still exists.
    ~CInvitationDlg() override;

    // Holds `conference` with a reference of its own (released when the window goes, else with the object).
    void SetConference(IQPConference* conference) { conference_ = conference; }
    IQPConference* Conference() const { return conference_.Get(); }
    void SetInviter(const std::wstring& displayName, const std::wstring& userId)
    {
        inviterName_ = displayName;
        inviterId_ = userId;
    }
    const std::wstring& InviterName() const { return inviterName_; }
    const std::wstring& InviterId() const { return inviterId_; }
    // The main window: centring and z-order only.
    void SetOwner(HWND owner) { owner_ = owner; }

    // Creates dialog 504 modelessly with the desktop as its parent; its window, or null.
    HWND Open();
    // The header's text as shown.
    const std::wstring& HeaderText() const { return header_.Text(); }
    bool Flashing() const { return flashTimer_ != 0; }
    // Whether Join, Decline or the close box has asked the main window already: a dialog asks once, so that
    // the conference it names is still held when the main window handles the request.
    bool Answered() const { return answered_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_COMMAND_ID_HANDLER(IDYES, OnAccept)
        QP_COMMAND_ID_HANDLER(IDNO, OnDecline)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnDecline)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnAccept(WORD, WORD, HWND, BOOL&);
    LRESULT OnDecline(WORD, WORD, HWND, BOOL&);
    void PlayArrivalSound();
    // Shows the window in front, behind the owner or at the bottom, as the owner's place and the mute
    // switch decide; flashes when it does not come to the front.
    void ShowForAttention();
    void StartFlashing();

    qpcom::ComPtr<IQPConference> conference_;
    std::wstring inviterName_;
    std::wstring inviterId_;
    HWND owner_ = nullptr;
    UINT_PTR flashTimer_ = 0;
    bool flashOn_ = false;
    bool answered_ = false;
    CGdiHandle font_;
    CWizardHeader header_;
};

}  // namespace qpcl
