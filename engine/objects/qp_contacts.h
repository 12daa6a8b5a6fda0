// The engine's interface to one contact: its DN and whether it is in the contact list. Text outputs count
// units of the interface encoding, terminator included; 0xD11D when a text does not fit (the output is
// then empty); 0xD137 for a contact whose user was released.
#pragma once

#include <cstdint>

#include "engine/objects/qp_objects.h"

QPENV1_OBJECTS_API QPResultCode QPGetContactDN(QPContactHandle contact, void* text, uint32_t size);
// 1 when the contact is in the contact list; 0 otherwise and for a handle that is no usable contact.
QPENV1_OBJECTS_API uint32_t QPIsContactAttached(QPContactHandle contact);

// A contact array (search results): a handle whose entries each hold one use of a contact.
using QPContactArrayHandle = MM_VOID;

// The user ID, resp. its display form: the login ID when known, else CN "@" default host (the display
// form: the CN alone), else the DN.
QPENV1_OBJECTS_API QPResultCode QPGetContactID(QPContactHandle contact, void* text, uint32_t size);
QPENV1_OBJECTS_API QPResultCode QPGetDisplayContactID(QPContactHandle contact, void* text, uint32_t size);
// The name shown for the contact: its list entry's, else the one kept for it.
QPENV1_OBJECTS_API QPResultCode QPGetContactDisplayName(QPContactHandle contact, void* text, uint32_t size);
// Renames a listed contact ("updateitem"; 0xD127 when another contact of its folder has the name, 0xD11C
// when the list is locked) or keeps the name for one that is not listed. A refused rename changes nothing.
QPENV1_OBJECTS_API QPResultCode QPSetContactDisplayName(QPContactHandle contact, const void* name);
QPENV1_OBJECTS_API QPResultCode QPGetContactFirstName(QPContactHandle contact, void* text, uint32_t size);
QPENV1_OBJECTS_API QPResultCode QPGetContactLastName(QPContactHandle contact, void* text, uint32_t size);
// "Full Name", else "Given Name", a blank and "Surname".
QPENV1_OBJECTS_API QPResultCode QPGetContactFullName(QPContactHandle contact, void* text, uint32_t size);
// The contact's presence and, when `text` is given, its status text (asked of the agent while unknown).
QPENV1_OBJECTS_API QPResultCode QPGetContactStatus(QPContactHandle contact, uint16_t* status, void* text,
                                                   uint32_t size);
// The contact's display properties: count, and the name and (when `value` is given) value of one.
QPENV1_OBJECTS_API QPResultCode QPGetPropertyCount(QPContactHandle contact, uint32_t* count);
QPENV1_OBJECTS_API QPResultCode QPGetProperty(QPContactHandle contact, uint32_t index, void* name, uint32_t nameSize,
                                              void* value, uint32_t valueSize);
QPENV1_OBJECTS_API QPResultCode QPGetContactTitle(QPContactHandle contact, void* text, uint32_t size);
QPENV1_OBJECTS_API QPResultCode QPGetContactDepartment(QPContactHandle contact, void* text, uint32_t size);
QPENV1_OBJECTS_API QPResultCode QPGetContactInternetEMailAddress(QPContactHandle contact, void* text, uint32_t size);
// The folder of a listed contact, with one more use; null for one that is not listed.
QPENV1_OBJECTS_API QPResultCode QPGetParentFolder(QPContactHandle contact, QPFolderHandle* folder);
// The contact's position in its folder; -1 for one that is not listed.
QPENV1_OBJECTS_API QPResultCode QPGetContactSequence(QPContactHandle contact, int32_t* sequence);
// Moves the contact within its folder ("updatesequence"; -1: to the end).
QPENV1_OBJECTS_API QPResultCode QPSetContactSequence(QPContactHandle contact, int32_t sequence);
// 1 when the contact's conversations are archived.
QPENV1_OBJECTS_API QPResultCode QPIsContactArchiving(QPContactHandle contact, uint32_t* archiving);
// The contact's network address from the agent ("getaddress"); empty for an offline or unknown presence
// (nothing sent), 0xD139 for a presence hidden from the user, 0xD10A for an agent too old to tell.
QPENV1_OBJECTS_API QPResultCode QPGetContactAddress(QPContactHandle contact, void* text, uint32_t size);
// A new use of entry `index` of a contact array; 0xD116 when the index is not below the count.
QPENV1_OBJECTS_API QPResultCode QPGetContactFromContactArray(QPContactArrayHandle array, uint32_t index,
                                                             QPContactHandle* contact);
// Releases every entry and frees the array; clears the handle.
QPENV1_OBJECTS_API QPResultCode QPReleaseContactArray(QPContactArrayHandle* array);
