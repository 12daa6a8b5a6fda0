// The contact list as the login reply carries it: each contact of the user's list with the contact's
// public details and its status as the user may see it.
//
// Results are 16-bit codes, 0 = success.
#pragma once

#include "server/base/fields.h"
#include "server/engine/user_sessions.h"

// Adds QP_A_FA_USER_DETAILS (public details and status fields) to every contact of the reply's
// QP_A_FA_CONTACT_LIST. A contact without a directory entry carries status "6"; a busy one is left without
// details. Holds no lock of the user while it locks each contact.
RESULT QP_BuildLoginContactList(QP_UserRecord* session, QP_Engine* engine, FIELD* reply);

// ---- Changing the list ---------------------------------------------------------------------------------
// Every change is written through the user's settings change (directory first, then the cache) as a
// QP_A_FA_CONTACT_LIST of items marked 5 (add the stored value) or 2 (delete it); moving or renaming an
// item deletes its old value and adds the new one. 0xD11C when the administrator locked the list.

// A new folder (QP_A_SZ_DISPLAY_NAME, QP_A_SZ_PARENT_ID, optional QP_A_SZ_SEQUENCE_NUMBER); the request
// becomes the applied change and the new QP_A_SZ_OBJECT_ID. 0xD105 ";" in the name; 0xD126 a folder of
// that name in the parent; 0xD12C folder limit.
RESULT QP_CreateFolder(QP_UserRecord* session, FIELD** request);
// One contact (the request's own fields) or several (one QP_A_FA_CONTACT_LIST per contact); a contact is
// named by QP_A_SZ_DN with QP_A_SZ_DISPLAY_NAME, or by QP_A_SZ_USERID. The request receives one
// QP_A_FA_RESULTS per added contact; the user follows the added contacts that let it. 0xD129 contact limit.
RESULT QP_CreateContact(QP_UserRecord* session, FIELD** request);
// Deletes the item QP_A_SZ_OBJECT_ID names (a folder with all it holds); the request becomes the change.
// 0xD10E no such item.
RESULT QP_DeleteContact(QP_UserRecord* session, FIELD** request);
// Renames: the request's QP_A_FA_CONTACT_LIST holds the old value (method 2) then the new one (method 5).
// 0xD126/0xD127 another folder/contact of the parent has that name.
RESULT QP_UpdateItemName(QP_UserRecord* session, FIELD* request);
// Moves an item to another position in its folder (QP_A_SZ_SEQUENCE_NUMBER), or with QP_MoveContact to
// another folder (QP_A_SZ_PARENT_ID too); the request's QP_A_FA_CONTACT_LIST holds the item's current
// value marked 2 and receives the values written. 0xD10E a number, the item or its object ID missing;
// 0xD127 (move) the target folder holds an item of that name or DN.
RESULT QP_UpdateSequence(QP_UserRecord* session, FIELD** request);
RESULT QP_MoveContact(QP_UserRecord* session, FIELD** request);

// The shared steps. Places `item` (tag `itemTag`) among its siblings in `settings`: *objectId 0 asks for
// a new number; the siblings are renumbered from 0 with the new item at its wanted position (or last).
// *modification receives the items to delete and add.
RESULT QP_PlaceContactListItem(FIELD* settings, FIELD* item, const char* itemTag, uint32_t* objectId,
                               uint32_t* sequence, FIELD** modification);
// Places and writes a new item; *item becomes the applied change with QP_A_SZ_OBJECT_ID appended.
RESULT QP_AddContactListItem(QP_UserRecord* locked, const char* itemTag, FIELD** item);
// *found 1 when another item of the same kind and parent has the item's display name (or, with
// `compareDn`, its DN), without regard to case.
RESULT QP_FindDuplicateItem(QP_UserRecord* locked, const char* itemTag, FIELD* item, int compareDn, int* found);
// The public details of the contact `dn` for `session` with its status as the session may see it, into
// *details; nothing when the contact stays busy, status "6" alone when it has no directory entry.
RESULT QP_ContactDetails(QP_UserRecord* session, QP_Engine* engine, DirConnection* conn, const char* dn,
                         FIELD** details);
