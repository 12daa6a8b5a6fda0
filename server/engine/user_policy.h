// Effective user settings: a user's settings computed from the system's default policy, the policy named
// by the user's vqpPolicyDN and the user's own attributes, with administrator locks (bit 0x02 of a field's
// flags), the privacy group taken as a whole, the administrator allow and deny lists gathered from every
// level, the services switch and the default host name; the check of a user's contact list at login; and
// the public view other users get of a user.
//
// Results are 16-bit codes, 0 = success; directory and field-array codes pass through.
#pragma once

#include <cstdint>

#include "server/base/fields.h"
#include "server/directory/directory.h"

// The flags bit of a field the administrator has locked.
inline constexpr uint8_t QP_FIELD_LOCKED = 0x02;

// UserMergePolicy, then vqpInformationDisplayList replaced by QP_A_FA_INFO_DISPLAY_ARRAY read from the
// user's entry. 0xB101 for null arguments.
RESULT UserApplyPolicy(DirConnection* conn, const char* userDn, FIELD* userAttributes, FIELD* defaultPolicy,
                       uint32_t* disabled, FIELD** settings);
// The effective settings into *settings; *disabled set when vqpServices is absent or 0. Fields of
// `userAttributes` may be moved out (the caller still frees it). 0xB101 for null arguments.
RESULT UserMergePolicy(DirConnection* conn, FIELD* defaultPolicy, FIELD* userAttributes, uint32_t* disabled,
                       FIELD** settings);
// Removes from QP_A_FA_CONTACT_LIST the user's own entry and items lacking required parts; when the list is
// the user's own, their records are deleted from the user's entry. 0xB101 for null arguments.
RESULT UserCheckContactList(DirConnection* conn, const char* userDn, FIELD** settings);
// Replaces vqpDefaultHost by QP_A_SZ_DEFAULT_HOST_NAME, the vqpHostName of the host it names.
RESULT UserAddDefaultHostName(DirConnection* conn, FIELD** settings);
// The public attributes of `userSettings` into *view, plus vqpBlocking "1" when the user's privacy lists
// block `requesterDn`. 0xD101 for null arguments.
RESULT UserPublicView(const char* requesterDn, FIELD* userSettings, FIELD** view);
