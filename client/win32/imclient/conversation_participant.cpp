// The records of a conversation's participants (conversation_participant.h).
#include "client/win32/imclient/conversation_participant.h"

#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/provider_wrappers.h"

namespace qpcl {

// Keeps a conversation's participant records in a list of untyped pointers, so records are cast on
// the way out and deleted here. Look-ups by user ID go through IndexOf, and a position it returns
// holds only until a record is removed. Colours are given once, on appending.
void CConversationParticipantList::Append(CConversationParticipant* record, const std::wstring& ownUserId)
{
    // Ownership passed with the call, so a record that could not be stored is deleted here and
    // uses up no colour.
    if (list_.AddTail(record) < 0) {
        delete record;
        return;
    }
    AssignColorIndex(record, ownUserId);
}

void CConversationParticipantList::AssignColorIndex(CConversationParticipant* record, const std::wstring& ownUserId)
{
    // For the user "ann", the records ann, bob and cid get 0, 1 and 2; if bob is removed and
    // appended again he gets 3, because the counter never goes back.
    record->colorIndex = record->userId == ownUserId ? 0 : ++colorCounter_;
}

int CConversationParticipantList::IndexOf(const std::wstring& userId)
{
    for (int i = 0; i < list_.Count(); ++i)
        if (SameUserId(At(i)->userId, userId)) return i;
    return -1;
}

bool CConversationParticipantList::ContainsUserId(const std::wstring& userId)
{
    return IndexOf(userId) >= 0;
}

bool CConversationParticipantList::Contains(IQPContact* contact)
{
    return contact != nullptr && ContainsUserId(wrap::GetUserID(contact).Text());
}

int CConversationParticipantList::RemoveByUserID(const std::wstring& userId)
{
    const int index = IndexOf(userId);
    if (index < 0) return 0;
    delete static_cast<CConversationParticipant*>(list_.RemoveAt(index));
    return 1;
}

CConversationParticipant* CConversationParticipantList::At(int index)
{
    if (index < 0) return nullptr;
    return static_cast<CConversationParticipant*>(list_.GetAt(index));
}

std::wstring CConversationParticipantList::GetName(int index)
{
    const CConversationParticipant* record = At(index);
    return record != nullptr ? record->shownName : std::wstring();
}

int CConversationParticipantList::ColorIndexAt(int index)
{
    const CConversationParticipant* record = At(index);
    return record != nullptr ? record->colorIndex : 1;
}

void CConversationParticipantList::DeleteAll()
{
    while (list_.Count() > 0) delete static_cast<CConversationParticipant*>(list_.RemoveHead());
}

}  // namespace qpcl
