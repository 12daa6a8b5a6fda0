// The engine's interface to the logged-in user's contact and folder objects: the root folder, lookups by
// name, user ID or DN, contacts of any directory user, and the uses of a handle. Handles are owned by the
// caller until released; an object whose user was released answers 0xD137 until its last release frees it.
#pragma once

#include <cstdint>

#include "engine/session/qp_session.h"

#if defined(_WIN32) && !defined(QPENV1_BUILD)
#define QPENV1_OBJECTS_API extern "C" __declspec(dllimport)
#else
#define QPENV1_OBJECTS_API extern "C"
#endif

// A contact or folder object of a user; null when none.
using QPContactHandle = MM_VOID;
using QPFolderHandle = MM_VOID;

inline constexpr QPResultCode QP_E_NOT_FOUND = 0xD118;

// The user's root folder (object ID "0"), with one more use.
QPENV1_OBJECTS_API QPResultCode QPGetRootFolder(QPUserHandle user, QPFolderHandle* folder);
// The folder (contact) of the contact list with this display name, compared without regard to case, with
// one more use; 0xD118 when none, 0xD11D when the name is over 255 bytes of UTF-8.
QPENV1_OBJECTS_API QPResultCode QPFindFolder(QPUserHandle user, const void* name, QPFolderHandle* folder);
QPENV1_OBJECTS_API QPResultCode QPFindContactByName(QPUserHandle user, const void* name, QPContactHandle* contact);
// The contact object of a user the engine knows, by user ID ("ID" or "ID@host") or DN, with one more use;
// 0xD118 when none. Sends nothing.
QPENV1_OBJECTS_API QPResultCode QPFindContactByID(QPUserHandle user, const void* id, QPContactHandle* contact);
// A contact for any directory user, by user ID or DN, with one more use; asks the agent ("getdetails")
// when the user is not known yet and returns its refusal.
QPENV1_OBJECTS_API QPResultCode QPGetContact(QPUserHandle user, const void* id, QPContactHandle* contact);
// One more use of a contact or folder handle; the same handle, or null for a null or unusable one.
QPENV1_OBJECTS_API QPContactHandle QPCopyContact(QPContactHandle contact);
// Drops the caller's use and clears its handle. A contact that is not in the contact list (and on no
// privacy list) is freed with its last use; a torn-down object is freed by its release.
QPENV1_OBJECTS_API QPResultCode QPReleaseContact(QPContactHandle* contact);
QPENV1_OBJECTS_API QPResultCode QPReleaseFolder(QPFolderHandle* folder);
