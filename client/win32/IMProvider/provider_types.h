// The provider library's interfaces as the type library declares them (the header widl makes from it),
// and the mappings between the engine's numbers and the type library's enumerations.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <cstdint>
#include <optional>

#include "VardenQuillpostProvider.h"

namespace qpcp {

// The user's own or a saved status number of the engine as a presence state: 1 offline, 2 available,
// 3 busy, 4 away, 5 idle, anything else unknown.
QPPresenceState PresenceFromEngineStatus(uint32_t status);
// A contact's engine status number as a presence state: as above, and 6 (invalid) QPPrsInvalid.
QPPresenceState PresenceFromContactStatus(uint32_t status);

// What SetAvailability hands the engine for a presence state: its status number and which of the two
// texts go with it (an empty text goes as none).
struct AvailabilityRequest {
    uint32_t status;
    bool withStatusText;
    bool withAutoReply;
};
AvailabilityRequest AvailabilityForPresence(QPPresenceState state);

// An engine time (seconds since 1970, UTC) as an OLE date in local time, whole seconds. A time the
// local-time conversion cannot take (negative as a signed 32-bit number) gives 0.
DATE OleDateFromEngineTime(uint32_t seconds);
// The other way: a local OLE date as the seconds since 1970 (UTC) of that local instant; nothing for a date
// the local-time conversion cannot take or whose seconds fall outside 0 .. 0xFFFFFFFF.
std::optional<uint32_t> EngineTimeFromOleDate(DATE date);

}  // namespace qpcp
