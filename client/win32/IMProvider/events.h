// The engine callback of the provider: each event the engine reports for a session becomes a call of
// _IQPIMProviderEvents on every sink connected to the provider, made synchronously on the engine's
// thread (no marshalling; sinks hand the call over to their own thread themselves).
#pragma once

#include "engine/QP.h"

namespace qpcp {

// The DISPIDs of _IQPIMProviderEvents.
enum ProviderEventId : long {
    kUserDisconnected = 1,
    kMessageReceived = 2,
    kPresenceChanged = 3,
    kContactsChanged = 4,
    kConferenceClosed = 5,
    kParticipantJoined = 6,
    kParticipantLeft = 7,
    kError = 8,
    kStartedTyping = 9,
    kStoppedTyping = 10,
    kFileReceived = 11,
    kConversationInvitation = 12,
    kInvitationNotify = 13,
    kInvitationRejected = 14,
    kServerConnected = 15,
    kAutoReplyReceived = 16,
    kMessageUndeliverable = 17,
};

// The QPEventCallback given to QPLogin; `context` is the ComUser of the session. Returns -1 when a sink
// answered 0 to ServerConnected (the engine then gives the connect up), else 0.
int32_t ProviderEngineCallback(QPEventHandle event, uint32_t type, uintptr_t context);

}  // namespace qpcp
