// Where conferences and events meet the user's contact objects: the one place that finds or makes the
// contact for a DN, copies and releases it, and hands a participant's status-cache use and the agent's
// watch of a DN to the contact that stands for it.
#pragma once

#include <string>

#include "engine/session/user_record.h"

namespace qpenv {

// The user's contact object for `dn` (found by DN, else a new unattached one, marked watched when this
// session watches the DN) with one use for the caller; null when none can be made.
MM_VOID ContactForDn(UserRecord& user, const std::string& dn);
// One use more of a contact; false when it is not one.
bool CopyContactHandle(MM_VOID contact);
// One use less (an unattached contact is freed by its last); clears *contact. Null is accepted.
void ReleaseContactHandle(MM_VOID* contact);
// Marks the user's contact for `dn`, when it has one, as watched by the agent or no longer.
void MarkContactWatched(UserRecord& user, const std::string& dn, bool watched);
// True when the contact is marked watched.
bool IsContactWatched(MM_VOID contact);
// True when the contact's own details (an unattached contact's) hold a status.
bool ContactDetailsHoldStatus(MM_VOID contact);

}  // namespace qpenv
