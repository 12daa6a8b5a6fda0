// The list of waiting invitations (invitation_list.h).
#include "client/win32/imclient/invitation_list.h"

#include <algorithm>

#include "client/win32/imclient/provider_wrappers.h"

namespace qpcl {

// Holds the dialogs as owning pointers in one vector: an entry leaves it either through Remove,
// which passes ownership to the caller, or through DestroyAll, which deletes it. FindByConference
// only lends a raw pointer.
CInvitationList& CInvitationList::Global()
{
    static CInvitationList list;
    return list;
}

void CInvitationList::Append(std::unique_ptr<CInvitationDlg> dialog)
{
    if (dialog) dialogs_.push_back(std::move(dialog));
}

CInvitationDlg* CInvitationList::FindByConference(IQPConference* conference)
{
    if (conference == nullptr) return nullptr;
    for (const auto& dialog : dialogs_)
        if (dialog->Conference() == conference) return dialog.get();
    // A second pass, so that an entry holding the very object wins over an earlier one that merely
    // compares equal.
    for (const auto& dialog : dialogs_)
        if (dialog->Conference() != nullptr && wrap::ConferenceIsEqual(dialog->Conference(), conference) != 0)
            return dialog.get();
    return nullptr;
}

std::unique_ptr<CInvitationDlg> CInvitationList::Remove(CInvitationDlg* dialog)
{
    const auto found = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const auto& d) { return d.get() == dialog; });
    if (found == dialogs_.end()) return nullptr;
    std::unique_ptr<CInvitationDlg> taken = std::move(*found);
    dialogs_.erase(found);
    return taken;
}

int CInvitationList::DestroyAll()
{
    while (!dialogs_.empty()) {
        // Taken out of the vector before its window goes, so code run by DestroyWindow sees a list
        // without it.
        std::unique_ptr<CInvitationDlg> dialog = std::move(dialogs_.front());
        dialogs_.erase(dialogs_.begin());
        if (dialog->IsWindow()) DestroyWindow(dialog->Handle());
    }
    return 1;
}

}  // namespace qpcl
