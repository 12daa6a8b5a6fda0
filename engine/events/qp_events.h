// The server events of the engine's interface: the event object the callback receives and its uses. An
// event lives until its last use is released: the engine's own use ends when the callback returns, so an
// application that keeps it calls QPCopyEvent within the callback and QPReleaseEvent later.
#pragma once

#include <cstdint>

#include "engine/session/qp_session.h"

using QPConferenceHandle = MM_VOID;
using QPContactHandle = MM_VOID;
using QPMessageHandle = MM_VOID;
using QPFileHandle = MM_VOID;

// The event's type (101 to 121).
QPENV1_SESSION_API QPResultCode QPGetEventType(QPEventHandle event, uint32_t* type);
// When the event was received, in seconds since 1970 (UTC).
QPENV1_SESSION_API QPResultCode QPGetEventGMT(QPEventHandle event, uint32_t* time);
// The sender's DN (empty when the event has none); 0xD101 for a null buffer or a size of 0.
QPENV1_SESSION_API QPResultCode QPGetEventSource(QPEventHandle event, void* text, uint32_t size);
// The conference or contact with one more use; 0xD118 when the event has none.
QPENV1_SESSION_API QPResultCode QPGetEventConference(QPEventHandle event, QPConferenceHandle* conference);
QPENV1_SESSION_API QPResultCode QPGetEventContact(QPEventHandle event, QPContactHandle* contact);
// The message or file offer with one more use; null and 0 when the event has none.
QPENV1_SESSION_API QPResultCode QPGetEventMessage(QPEventHandle event, QPMessageHandle* message);
QPENV1_SESSION_API QPResultCode QPGetEventFile(QPEventHandle event, QPFileHandle* file);
// One more use; the same handle comes back (null for a null event).
QPENV1_SESSION_API QPResultCode QPCopyEvent(QPEventHandle event, QPEventHandle* copy);
// One use less; clears the caller's handle. A null pointer or handle gives 0.
QPENV1_SESSION_API QPResultCode QPReleaseEvent(QPEventHandle* event);
