// The main window's part in incoming invitations: each gets an invitation dialog in the invitation
// list, shown or (with "AlwaysAccept" on) accepted at once; accepting joins the conference and opens its
// conversation, declining rejects it, and a conference that closes first declines its dialog.
#include <windows.h>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/automation_client.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/invitation_list.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/posted_event.h"
#include "client/win32/imclient/provider_wrappers.h"

namespace qpcl {

LRESULT CMainWnd::OnInvitation(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (record) OpenInvitation(record->conference.Get(), record->contact.Get());
    return 0;
}

void CMainWnd::OpenInvitation(IQPConference* conference, IQPContact* inviter)
{
    if (conference == nullptr || inviter == nullptr) return;
    auto owned = std::make_unique<CInvitationDlg>();
    CInvitationDlg* dialog = owned.get();
    dialog->SetConference(conference);
    dialog->SetOwner(hwnd_);
    dialog->SetInviter(GetContactDisplayName(inviter).Text(), wrap::GetUserID(inviter).Text());
    CInvitationList::Global().Append(std::move(owned));
    if (CClientSettings::Global().GetAlwaysAccept()) {
        if (CClientFacade* facade = CClientFacade::Current()) facade->JoinConversation(conference);
        return;
    }
    dialog->Open();
    CClientObjectList::FireConversationInvitation(conference, inviter);
}

void CMainWnd::CloseInvitationDialog(IQPConference* conference)
{
    if (CInvitationDlg* dialog = CInvitationList::Global().FindByConference(conference); dialog && dialog->IsWindow())
        SendMessageW(dialog->Handle(), WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
}

LRESULT CMainWnd::OnConferenceClosed(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (record) CloseInvitationDialog(record->conference.Get());
    return 0;
}

// Accepting and declining come from the invitation's dialog (or for an invitation accepted at once) with
// the conference the dialog holds. A request whose dialog has gone meanwhile (destroyed at log-out) is
// dropped: nothing holds its conference any more.
LRESULT CMainWnd::OnAcceptInvitation(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    CInvitationList& list = CInvitationList::Global();
    CInvitationDlg* dialog = list.FindByConference(reinterpret_cast<IQPConference*>(lParam));
    if (dialog == nullptr) return 0;
    const qpcom::ComPtr<IQPConference> conference(dialog->Conference());
    if (SUCCEEDED(wrap::Join(conference.Get()))) {
        if (CConversationWnd* window = OpenConversationWindow(conference.Get(), dialog->InviterId().c_str(), L"", true))
            window->LoadParticipants();
    }
    list.Remove(dialog);
    return 0;
}

LRESULT CMainWnd::OnRejectInvitation(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    CInvitationList& list = CInvitationList::Global();
    CInvitationDlg* dialog = list.FindByConference(reinterpret_cast<IQPConference*>(lParam));
    if (dialog == nullptr) return 0;
    if (user_) wrap::Reject(dialog->Conference());
    list.Remove(dialog);
    return 0;
}

}  // namespace qpcl
