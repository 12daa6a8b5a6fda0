// Traffic within a conference: invitations, typing notices, messages and file offers, carried to the
// other members as events. Each request names its conference by QP_A_FA_CONVERSATION/QP_A_SZ_OBJECT_ID
// and is refused (0xD12B) unless the conference is among the requester's own; messages, typing notices
// and file offers come only from participants and reach only participants. A message to a recipient who
// is not online gives the sender event 102.
//
// Each takes the requesting session and the request; 0 or a result code; 0xD101 null arguments.
#pragma once

#include "server/base/fields.h"
#include "server/engine/user_sessions.h"

inline constexpr RESULT QP_ERR_NOT_PARTICIPANT = 0xD12B;  // the requester does not take part (yet)

// Each invitee must be allowed to reach, and be reached by, every participant and pending invitee (else
// 0xD139) and have room under the conference limit (else 0xD123); 0xD135 when nobody was invited.
RESULT QP_SendInvite(QP_UserRecord* session, FIELD* request);
RESULT QP_SetTyping(QP_UserRecord* session, FIELD* request);
RESULT QP_SendMessage(QP_UserRecord* session, FIELD* request);
RESULT QP_SendFile(QP_UserRecord* session, FIELD* request);
