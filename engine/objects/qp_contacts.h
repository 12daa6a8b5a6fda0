// The engine's interface to one contact: its DN and whether it is in the contact list. Text outputs count
// units of the interface encoding, terminator included; 0xD11D when a text does not fit (the output is
// then empty); 0xD137 for a contact whose user was released.
#pragma once

#include <cstdint>

#include "engine/objects/qp_objects.h"

QPENV1_OBJECTS_API QPResultCode QPGetContactDN(QPContactHandle contact, void* text, uint32_t size);
// 1 when the contact is in the contact list; 0 otherwise and for a handle that is no usable contact.
QPENV1_OBJECTS_API uint32_t QPIsContactAttached(QPContactHandle contact);
