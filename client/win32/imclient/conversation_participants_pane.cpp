// The conversation's participants pane (conversation_participants_pane.h).
#include "client/win32/imclient/conversation_participants_pane.h"

#include <algorithm>

#include "client/win32/imclient/contact_tree_item.h"
#include "client/win32/imclient/conversation_participant.h"
#include "client/win32/imclient/conversation_rules.h"

namespace qpcl {

// Fills a hosted contact list from the conversation's participant records and passes row changes
// and selection queries on to it. Prepare has to run before the window is created, because
// WM_CREATE builds the list, gives it the conference and fills it. The records are borrowed and
// must outlive their use here. Later changes to rows do not touch the records, so the caller keeps
// the two in step. Until the list window exists, row changes are ignored and selection queries
// answer null or 0.
void CConversationParticipantsPane::Prepare(const std::wstring& ownUserId, CConversationParticipantList* participants,
                                            IQPConference* conference)
{
    ownUserId_ = ownUserId;
    participants_ = participants;
    conference_ = conference;
}

void CConversationParticipantsPane::SetConference(IQPConference* conference)
{
    // Stored even when there is no list yet; OnPaneCreate hands it over then.
    conference_ = conference;
    if (list_.IsWindow()) list_.SetConference(conference);
}

LRESULT CConversationParticipantsPane::OnPaneCreate(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    // Returning -1 from WM_CREATE makes the creation of the pane itself fail.
    if (list_.Create(hwnd_, RECT{0, 0, 10, 10}, false, false, nullptr) == nullptr) return -1;
    list_.SetConference(conference_.Get());
    hostedChild_ = list_.Handle();
    Fill();
    return CCaptionPane::OnCreate(message, wParam, lParam, handled);
}

// Every record but the user's own gets a row.
void CConversationParticipantsPane::Fill()
{
    if (participants_ == nullptr) return;
    for (int i = 0; i < participants_->Count(); ++i) {
        CConversationParticipant* record = participants_->At(i);
        // Rows are made from contacts, so a record without one is left out.
        if (record->contact && !SameUserId(record->userId, ownUserId_)) list_.AddContactRow(record->contact.Get());
    }
}

LRESULT CConversationParticipantsPane::OnRefill(UINT, WPARAM, LPARAM, BOOL&)
{
    // Fill only appends, so old rows go first or they would show twice. It sets no invited marks.
    list_.RemoveAllRows();
    Fill();
    return 0;
}

LRESULT CConversationParticipantsPane::OnShowProperties(UINT, WPARAM, LPARAM, BOOL&)
{
    if (list_.IsWindow()) list_.ShowProperties();
    return 0;
}

void CConversationParticipantsPane::AddContact(IQPContact* contact)
{
    if (list_.IsWindow() && contact != nullptr) list_.AddContactRow(contact);
}

void CConversationParticipantsPane::SetInvitedMark(IQPContact* contact, bool on)
{
    if (list_.IsWindow() && contact != nullptr) list_.SetRowInvitedMark(contact, on);
}

void CConversationParticipantsPane::RemoveContact(IQPContact* contact)
{
    if (list_.IsWindow() && contact != nullptr) list_.RemoveContactRow(contact);
}

IQPContact* CConversationParticipantsPane::GetSingleSelectedContact()
{
    return list_.IsWindow() ? list_.GetSingleSelectedContact() : nullptr;
}

IQPContact* CConversationParticipantsPane::GetNextSelectedContact(bool restart)
{
    return list_.IsWindow() ? list_.GetNextSelectedContact(restart) : nullptr;
}

int CConversationParticipantsPane::GetSelectedCount()
{
    return list_.IsWindow() ? list_.GetSelectedCount() : 0;
}

void CConversationParticipantsPane::FocusList()
{
    if (list_.IsWindow()) list_.SetFocusToTree();
}

void CConversationParticipantsPane::Repaint()
{
    if (!IsWindow()) return;
    // Invalidate only marks the area; UpdateWindow then paints at once instead of when the queue
    // runs dry.
    Invalidate();
    UpdateWindow(hwnd_);
}

void CConversationParticipantsPane::CollectOffline(CPtrList& names)
{
    if (!list_.IsWindow()) return;
    // Only the first folder is searched.
    const std::wstring folder = list_.GetFolderNameAt(0);
    const int count = list_.CountContactsInFolder(folder.c_str());
    for (int i = 0; i < count; ++i) {
        const CContactTreeItem* row = list_.GetContactRowAt(folder.c_str(), i);
        if (row == nullptr || (row->state != QPPrsInvalid && row->state != QPPrsOffline)) continue;
        const std::wstring name = row->name.Text();
        // The list stores bare pointers, so each name gets its own array; the extra element holds
        // the terminating zero, which the copy below includes.
        auto* copy = new wchar_t[name.size() + 1];
        std::copy(name.c_str(), name.c_str() + name.size() + 1, copy);
        names.AddTail(copy);
    }
}

}  // namespace qpcl
