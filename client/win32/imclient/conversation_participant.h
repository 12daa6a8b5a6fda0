// A participant of a conversation as the conversation window keeps it: the shown name, the user ID and
// the provider's contact (may be null). A conversation's participant list holds them in a CPtrList.
// Main thread.
#pragma once

#include <string>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

struct CConversationParticipant {
    std::wstring shownName;
    std::wstring userId;
    qpcom::ComPtr<IQPContact> contact;
};

}  // namespace qpcl
