// The logged-in user's rights as the engine's other modules check them, read from the kept login reply.
// The caller holds the user's lock.
#pragma once

#include "engine/session/user_record.h"

namespace qpenv {

// True when the administrator has locked directory attribute `name` (a value of "vqpLockedAttrList",
// compared without regard to case).
bool QPUserIsAttrLocked(UserRecord& user, const char* name);
// True unless "vqpContactList" is locked.
bool QPUserCanModifyContactList(UserRecord& user);
// True when attribute `tag` of the user's data is set (its first usable value is "1").
bool QPUserFlagSet(UserRecord& user, const char* tag);

}  // namespace qpenv
