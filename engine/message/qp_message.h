// Messages and file offers of the engine's interface. Outgoing ones are made with QPCreateMessage and
// QPCreateFile (see qp_conference.h), filled and sent to every participant; incoming ones come with events
// and are read with the same getters. The engine announces files (name and size); it moves no contents.
// Results: 0xD101 missing argument, 0xD118 sender not a participant, 0xD11C no file-transfer right, 0xD11D
// path too long, 0xD12A file above the send limit, 0xD12D text of 4096 bytes or more (terminator
// included), 0xD12E empty message, 0xD137 its user is gone, file errors (0x82xx).
#pragma once

#include <cstdint>

#include "engine/session/qp_session.h"

using QPMessageHandle = MM_VOID;
using QPFileHandle = MM_VOID;
using QPConferenceHandle = MM_VOID;
using QPContactHandle = MM_VOID;

QPENV1_SESSION_API QPResultCode QPSetMessageText(QPMessageHandle message, const void* text);
// The body (UTF-8 below 4097 bytes with its terminator), an optional plain form and the message type.
QPENV1_SESSION_API QPResultCode QPSetMessageTextAndType(QPMessageHandle message, const void* text, const void* plain,
                                                        uint32_t type);
QPENV1_SESSION_API QPResultCode QPGetMessageText(QPMessageHandle message, void* text, uint32_t size);
// The buffer size the body needs in the interface's units, terminator included; 0 without a body.
QPENV1_SESSION_API QPResultCode QPGetMessageSize(QPMessageHandle message, uint32_t* size);
QPENV1_SESSION_API QPResultCode QPGetMessageConference(QPMessageHandle message, QPConferenceHandle* conference);
QPENV1_SESSION_API QPResultCode QPGetSenderDN(QPMessageHandle message, void* text, uint32_t size);
QPENV1_SESSION_API QPResultCode QPGetSender(QPMessageHandle message, QPContactHandle* contact);
QPENV1_SESSION_API QPResultCode QPGetMessageGMT(QPMessageHandle message, uint32_t* time);
// Sends the message to every participant (the conference is made on the agent first when it is not yet).
QPENV1_SESSION_API QPResultCode QPSendMessage(QPMessageHandle message);
QPENV1_SESSION_API QPResultCode QPReleaseMessage(QPMessageHandle* message);
// Reserved entry points: they do nothing.
QPENV1_SESSION_API QPResultCode QPReceiveMessage();
QPENV1_SESSION_API QPResultCode QPRemoveRecipient();
QPENV1_SESSION_API QPResultCode QPCloseConference();
QPENV1_SESSION_API QPResultCode QPGetMessageStatus();

// 1 when the user may offer files.
QPENV1_SESSION_API QPResultCode QPCanFileTransfer(QPUserHandle user, uint32_t* allowed);
// The send and receive limits in kilobytes (0: none); at least one out pointer.
QPENV1_SESSION_API QPResultCode QPGetFileSizeLimits(QPUserHandle user, uint32_t* send, uint32_t* receive);
// The file to offer: an existing file (its size is taken) within the send limit.
QPENV1_SESSION_API QPResultCode QPSetFilename(QPFileHandle file, const void* path);
QPENV1_SESSION_API QPResultCode QPGetFilename(QPFileHandle file, void* text, uint32_t size);
QPENV1_SESSION_API QPResultCode QPGetFileSize(QPFileHandle file, uint32_t* size);
QPENV1_SESSION_API QPResultCode QPGetFileSenderDN(QPFileHandle file, void* text, uint32_t size);
QPENV1_SESSION_API QPResultCode QPGetFileSender(QPFileHandle file, QPContactHandle* contact);
QPENV1_SESSION_API QPResultCode QPGetFileConference(QPFileHandle file, QPConferenceHandle* conference);
QPENV1_SESSION_API QPResultCode QPSendFile(QPFileHandle file);
QPENV1_SESSION_API QPResultCode QPReleaseFile(QPFileHandle* file);
