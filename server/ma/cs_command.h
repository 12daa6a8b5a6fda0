// The common pattern of the protocol commands: read the request's fields and transaction ID, act for the
// connection's own session only (a connection without a logged-in session gets the session's failure
// code and the engine is not called), reply the mapped result with the command's reply fields, log the
// request and count it (event 3 or 4, plus the command's extra event on success).
#pragma once

#include <cstdint>
#include <functional>

#include "server/agent/wire/wire_request.h"
#include "server/engine/engine_fields.h"
#include "server/engine/user_sessions.h"
#include "server/ma/agent_data.h"

// What a command's engine call sees: the session, its user's DN, the request's fields (the call may
// change them) and the reply fields it adds.
struct SmplCommand {
    QP_UserRecord* session;
    const char* dn;
    engine_fields::FieldArray& request;
    engine_fields::FieldArray& reply;
    bool overSsl;
};

struct SmplCommandOptions {
    CounterEvent successEvent = CounterEvent::None;     // extra counter event on success
    std::function<RESULT(SmplCommand&)> afterReply;     // runs after a successful reply; its result is logged
};

RESULT SmplRunCommand(HTTPCONTEXT* context, TCPA_REQUEST* request, uint16_t message,
                      const std::function<RESULT(SmplCommand&)>& call, const SmplCommandOptions& options = {});

// Commands whose engine call may change the request's array, which is then the reply.
RESULT SmplArrayCommand(HTTPCONTEXT* context, TCPA_REQUEST* request, uint16_t message,
                        RESULT (*call)(QP_UserRecord*, FIELD**), CounterEvent successEvent = CounterEvent::None);
// Commands that hand the engine the request and reply no fields.
RESULT SmplPlainCommand(HTTPCONTEXT* context, TCPA_REQUEST* request, uint16_t message,
                        RESULT (*call)(QP_UserRecord*, FIELD*), CounterEvent successEvent = CounterEvent::None);

// The text of a top-level text or DN field, or null when absent, ignored or empty-valued.
const char* SmplFieldText(FIELD* fields, const char* tag);
