// Where conferences and events meet the user's contact objects: the one place that finds or makes the
// contact for a DN, copies and releases it. Until the session keeps contact objects these give none, and
// participants, senders and invitees are known by their DNs alone.
#pragma once

#include <string>

#include "engine/session/user_record.h"

namespace qpenv {

// The user's contact object for `dn` (found by DN, else a new unattached one) with one use for the
// caller; null when there is none to give.
MM_VOID ContactForDn(UserRecord& user, const std::string& dn);
// One use more of a contact; false when it is not one.
bool CopyContactHandle(MM_VOID contact);
// One use less; clears *contact. Null is accepted.
void ReleaseContactHandle(MM_VOID* contact);

}  // namespace qpenv
