// CPostedEvent: one provider event's arguments, made by the event sink on the provider's thread and
// posted to the main window, which owns it from then on. Every interface it holds carries a reference of
// its own; deleting the record releases them, so a handler that hands the file transfer on (to its
// conversation window) detaches it first.
#pragma once

#include <windows.h>

#include <memory>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

struct CPostedEvent {
    DATE eventTime = 0;
    qpcom::ComPtr<IQPUser> user;
    qpcom::ComPtr<IQPContact> contact;
    qpcom::ComPtr<IQPConference> conference;
    qpcom::ComPtr<IQPFileTransfer> file;
    qpcom::ComPtr<IQPReceiveInstantMessage> message;
    long value = 0;  // the error code of the Error event

    // Releases the user, contact, conference and message (the file transfer stays).
    void Release()
    {
        user.Reset();
        contact.Reset();
        conference.Reset();
        message.Reset();
    }
};

// Takes ownership of the record a posted message carries in lParam (null for none).
inline std::unique_ptr<CPostedEvent> TakePostedEvent(LPARAM lParam)
{
    return std::unique_ptr<CPostedEvent>(reinterpret_cast<CPostedEvent*>(lParam));
}

}  // namespace qpcl
