// The values the event monitor's answers carry, read from their bytes apart from the LDAP messages around
// them: the monitor response's list of refused events and an event's type, result and record. Hostile
// bytes give LDAP_DECODING_ERROR and hand out nothing. Re-entrant.
#pragma once

#include <cstddef>

#include "server/dirext/dirext_events.h"

namespace qpdirext {

// The refused events of a monitor response value into *badEvents (a malloc'd array, null when none) and
// *badEventCount. LDAP_SUCCESS, LDAP_DECODING_ERROR or LDAP_NO_MEMORY.
int ReadMonitorResponseValue(const unsigned char* bytes, size_t size, int* badEventCount,
                             EVT_EventSpecifier** badEvents);
// An event value's type and result, and (when `eventData` is given) its record from the decoder of its
// tag; a kind without a record, or one not known, gives none. LDAP_SUCCESS, LDAP_DECODING_ERROR, or the
// decoder's result.
int ReadEventValue(LDAP* ld, const unsigned char* bytes, size_t size, int* eventType, int* eventResult,
                   void** eventData);

}  // namespace qpdirext
