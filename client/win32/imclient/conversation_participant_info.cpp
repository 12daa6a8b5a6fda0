// The conversation window's participant information command: a participant's directory information.
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/contact_info_dialog.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/provider_wrappers.h"

namespace qpcl {

// Shows the properties of the contacts selected in the participants pane or, with none selected,
// the directory information of the first participant record.
LRESULT CConversationWnd::OnParticipantInfoCommand(WORD, WORD, HWND, BOOL&)
{
    if (participantsPane_.GetSelectedCount() > 0) {
        participantsPane_.List().ShowProperties();
        return 0;
    }
    IQPUser* user = CClientSession::Global().GetUser();
    CConversationParticipant* first = participants_.At(0);
    if (user == nullptr || first == nullptr) return 0;
    // The contact is looked up anew by user ID, so this also works for a record whose own contact
    // is null.
    qpcom::ComPtr<IQPContact> contact;
    if (SUCCEEDED(wrap::FindContactByUserID(user, first->userId.c_str(), contact.Out())) && contact)
        CContactInfoDlg::RunForContact(contact.Get(), false, nullptr);
    return 0;
}

}  // namespace qpcl
