// How the conference, message and file-transfer objects hand out the contacts they read from the engine
// (participants, invitees, senders, the contacts of events): as contact objects of this library.
#pragma once

#include "client/win32/IMProvider/provider_types.h"
#include "engine/QP.h"

namespace qpcp {

// A new contact object in *out taking over one use of `contact`; a null contact gives S_OK and a null
// object. When no object can be made the use is given back and *out is null (E_OUTOFMEMORY).
HRESULT NewContactObject(QPContactHandle contact, IQPContact** out);
// The engine contact behind a contact object of this library (no new use; valid while the caller holds
// `contact`), or null for null and for objects of other makers.
QPContactHandle ContactHandleOf(IUnknown* contact);

}  // namespace qpcp
