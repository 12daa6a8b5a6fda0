// The engine's interface to the folders of the contact list and to every edit of the list: create,
// rename, reorder and remove folders; create, add, move and remove contacts; a folder's kept status.
// Every edit first checks its arguments (0xD101), its handles, and that the administrator has not locked
// the list (0xD11C, nothing sent); the user's lock is not held while a request is on the wire. Positions
// go out as unsigned numbers: -1 places an item at the end.
#pragma once

#include <cstdint>

#include "engine/objects/qp_objects.h"

QPENV1_OBJECTS_API QPResultCode QPGetFolderName(QPFolderHandle folder, void* text, uint32_t size);
// Renames a folder ("updateitem"; 0xD126 when another folder has the name). A refused rename changes
// nothing.
QPENV1_OBJECTS_API QPResultCode QPSetFolderName(QPFolderHandle folder, const void* name);
QPENV1_OBJECTS_API QPResultCode QPIsFolderRoot(QPFolderHandle folder, uint32_t* root);
// Contacts of the folder (`reserved` is not used) and the index-th of them, with one more use.
QPENV1_OBJECTS_API QPResultCode QPGetFolderContactsCount(QPFolderHandle folder, uint32_t reserved, uint32_t* count);
QPENV1_OBJECTS_API QPResultCode QPGetFolderContact(QPFolderHandle folder, uint32_t index, QPContactHandle* contact);
// Folders in the folder (for the root: every folder) and the index-th of them, with one more use.
QPENV1_OBJECTS_API QPResultCode QPGetSubFolderCount(QPFolderHandle folder, uint32_t* count);
QPENV1_OBJECTS_API QPResultCode QPGetSubFolder(QPFolderHandle folder, uint32_t index, QPFolderHandle* sub);
QPENV1_OBJECTS_API QPResultCode QPGetFolderSequence(QPFolderHandle folder, int32_t* sequence);
QPENV1_OBJECTS_API QPResultCode QPSetFolderSequence(QPFolderHandle folder, int32_t sequence);
// The state the client keeps for a folder; setting it sends "updateattribs" unless it is unchanged.
QPENV1_OBJECTS_API QPResultCode QPGetFolderStatus(QPFolderHandle folder, uint32_t* status);
QPENV1_OBJECTS_API QPResultCode QPSetFolderStatus(QPFolderHandle folder, uint32_t status);
// A new folder in the root (0xD10A for another parent; 0xD126 for a taken name; 0xD12C past the limit).
QPENV1_OBJECTS_API QPResultCode QPCreateFolder(QPFolderHandle parent, const void* name, int32_t position,
                                               QPFolderHandle* folder);
// Removes the folder and what it holds, and gives up the caller's use of it.
QPENV1_OBJECTS_API QPResultCode QPRemoveFolder(QPFolderHandle* folder);
// A new contact in the folder from a user ID or DN (0xD128 the user's own, 0xD127 already there, 0xD129
// past the limit).
QPENV1_OBJECTS_API QPResultCode QPCreateFolderContact(QPFolderHandle folder, const void* id, QPContactHandle* contact);
// Adds a contact to the folder; one already in another folder gets a second object, which replaces the
// caller's handle.
QPENV1_OBJECTS_API QPResultCode QPAddFolderContactAndUpdate(QPFolderHandle folder, QPContactHandle* contact);
QPENV1_OBJECTS_API QPResultCode QPAddFolderContact(QPFolderHandle folder, QPContactHandle contact);
// Adds `count` contacts in requests of at most 50; entries may be replaced as above; contacts already in
// the folder are skipped.
QPENV1_OBJECTS_API QPResultCode QPAddMultipleContacts(QPFolderHandle folder, QPContactHandle* contacts,
                                                      uint32_t count);
// Takes the contact out of the folder; its handle stays usable, unlisted, with its display name kept.
QPENV1_OBJECTS_API QPResultCode QPRemoveFolderContact(QPFolderHandle folder, QPContactHandle contact);
// Moves a contact to the end of (or to a position in) a folder.
QPENV1_OBJECTS_API QPResultCode QPMoveFolderContact(QPFolderHandle folder, QPContactHandle contact);
QPENV1_OBJECTS_API QPResultCode QPMoveFolderContactToPosition(QPFolderHandle folder, QPContactHandle contact,
                                                              int32_t position);
