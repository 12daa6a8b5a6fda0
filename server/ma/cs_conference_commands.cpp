// The conference commands: create, join, reject and leave a conference, invitations, typing notices,
// messages and file offers, each over the engine's conference calls for the connection's own session.
#include <cstddef>

#include "common/wire/client_result_codes.h"
#include "server/engine/conference_traffic.h"
#include "server/engine/conferences.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/ma/agent_messages.h"
#include "server/ma/cs_command.h"
#include "server/ma/cs_server.h"

namespace {

// A message's text and its plain copy hold fewer bytes than this, as the client engine sets them: a longer
// one refuses the request, so that nothing is delivered or archived cut.
constexpr size_t kMessageTextSize = 4096;

// True when the request's message text or its plain copy is too long for its field.
bool MessageTooLong(FIELD* request)
{
    FIELD* holder = engine_fields::FindPresent(request, "QP_A_FA_MESSAGE");
    if (holder == nullptr || holder->type != FT_FA) return false;
    auto* message = reinterpret_cast<FIELD*>(holder->value);
    for (const char* tag : {QP_A_SZ_MESSAGE_BODY, QP_A_SZ_MESSAGE_TEXT}) {
        FIELD* text = engine_fields::FindPresent(message, tag);
        if (text != nullptr && engine_fields::TextOf(*text).size() >= kMessageTextSize) return true;
    }
    return false;
}

}  // namespace

RESULT SmplCreateConference(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplArrayCommand(context, request, MSG_CS_CREATE_CONFERENCE, &QP_CreateConference,
                            CounterEvent::Conference);
}

RESULT SmplSetTyping(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, MSG_CS_SEND_TYPING, &QP_SetTyping);
}

RESULT SmplJoinConference(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplArrayCommand(context, request, MSG_CS_JOIN_CONFERENCE, &QP_JoinConference);
}

RESULT SmplRejectConference(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, MSG_CS_REJECT_CONFERENCE, &QP_RejectConference);
}

RESULT SmplLeaveConference(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, MSG_CS_LEAVE_CONFERENCE, &QP_LeaveConference);
}

RESULT SmplSendInvite(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, MSG_CS_SEND_INVITE, &QP_SendInvite);
}

RESULT SmplSendMessage(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    SmplCommandOptions options;
    options.successEvent = CounterEvent::Message;
    return SmplRunCommand(
        context, request, 966,
        [](SmplCommand& c) {
            if (MessageTooLong(c.request.get())) return QP_ERR_TEXT_TOO_LONG;
            return QP_SendMessage(c.session, c.request.get());
        },
        options);
}

RESULT SmplSendFile(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, MSG_CS_SEND_FILE, &QP_SendFile);
}
