// The conference commands: create, join, reject and leave a conference, invitations, typing notices,
// messages and file offers, each over the engine's conference calls for the connection's own session.
#include "server/engine/conference_traffic.h"
#include "server/engine/conferences.h"
#include "server/ma/cs_command.h"
#include "server/ma/cs_server.h"

RESULT SmplCreateConference(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplArrayCommand(context, request, 960, &QP_CreateConference, CounterEvent::Conference);
}

RESULT SmplSetTyping(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, 961, &QP_SetTyping);
}

RESULT SmplJoinConference(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplArrayCommand(context, request, 962, &QP_JoinConference);
}

RESULT SmplRejectConference(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, 963, &QP_RejectConference);
}

RESULT SmplLeaveConference(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, 964, &QP_LeaveConference);
}

RESULT SmplSendInvite(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, 965, &QP_SendInvite);
}

RESULT SmplSendMessage(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, 966, &QP_SendMessage, CounterEvent::Message);
}

RESULT SmplSendFile(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, 967, &QP_SendFile);
}
