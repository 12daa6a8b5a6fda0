// Decoded server events: the record behind a QPEventHandle (type, source DN, time of receipt and one use
// of each object it names), the decoder that turns a pushed frame into one and brings the session's
// presence cache, conferences, messages and file offers up to date, and the delivery to the application.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/wire/event_types.h"
#include "engine/session/user_record.h"

namespace qpenv {

struct EventRecord {
    std::weak_ptr<UserRecord> owner;
    uint32_t type = 0;
    MM_VOID conference = nullptr;
    MM_VOID message = nullptr;
    MM_VOID file = nullptr;
    MM_VOID contact = nullptr;
    std::string source;
    uint32_t time = 0;  // seconds since 1970 (UTC)
};

// The record and its live owner: 0xD101 for an unknown handle, 0xD137 when the user is gone.
uint32_t EventAndUser(MM_VOID handle, std::shared_ptr<EventRecord>* event, std::shared_ptr<UserRecord>* user);
bool CopyEventHandle(MM_VOID handle);
// One use less; at none the objects the event names are released. Clears *handle.
void ReleaseEventHandle(MM_VOID* handle);

// Hands an event of `type` without payload to the user's callback (the session's own 114, 115 and 120)
// and returns the callback's answer (0 without a callback).
int32_t DeliverPlainEvent(UserRecord& user, uint32_t type);
// Applies one pushed frame to the user's objects and hands the event to the callback. 0, or why the frame
// was dropped (0xD118 unknown conference ...). Runs on the listener thread.
uint32_t QPEventDispatch(UserRecord& user, const qpwire::Event& frame);

}  // namespace qpenv
