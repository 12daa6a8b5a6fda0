// The participants of a conversation as its window keeps them: CConversationParticipant (the shown
// name, the user ID, the provider's contact, which may be null, and the colour index of the sender lines)
// and CConversationParticipantList, the window's records in the order they were made, with the colour
// counter that gives every record made after the user's own a new index (never a freed one). User IDs
// are compared as whole texts without regard to case. Main thread.
#pragma once

#include <string>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/ptr_list.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

struct CConversationParticipant {
    std::wstring shownName;
    std::wstring userId;
    qpcom::ComPtr<IQPContact> contact;
    int colorIndex = 0;
};

class CConversationParticipantList {
  public:
    CConversationParticipantList() = default;
    CConversationParticipantList(const CConversationParticipantList&) = delete;
    CConversationParticipantList& operator=(const CConversationParticipantList&) = delete;
    ~CConversationParticipantList() { DeleteAll(); }

    // Appends `record` (owned from now on) and gives it its colour index: 0 when its user ID is
    // `ownUserId` exactly, else the next value of the counter.
    void Append(CConversationParticipant* record, const std::wstring& ownUserId);
    void AssignColorIndex(CConversationParticipant* record, const std::wstring& ownUserId);
    // Whether a record has the contact's user ID.
    bool Contains(IQPContact* contact);
    bool ContainsUserId(const std::wstring& userId);
    // Deletes the first record with `userId`; 1 when one was removed, else 0.
    int RemoveByUserID(const std::wstring& userId);
    // The position of the record with `userId`, or -1.
    int IndexOf(const std::wstring& userId);
    // The record at `index`, or null.
    CConversationParticipant* At(int index);
    // The shown name of the record at `index`; empty for a negative index or no record.
    std::wstring GetName(int index);
    // The colour index of the record at `index`; 1 (an unknown sender's) when there is none.
    int ColorIndexAt(int index);
    int Count() const { return list_.Count(); }
    void DeleteAll();
    // The records as a pointer list (for the printed participant line).
    CPtrList& List() { return list_; }

  private:
    CPtrList list_;
    int colorCounter_ = 0;
};

}  // namespace qpcl
