// Conferences of the engine's interface: one conversation of the user with one or more other users. The
// agent learns of a conference lazily: a two-member one with its first message or file offer, and a
// third member turns it into an invitation conference. Results: 0xD101 missing argument, 0xD118 not
// found, 0xD128 the user's own DN, 0xD12B the agent does not know the conference, 0xD134 32 members
// reached, 0xD137 its user is gone; request failures and the agent's results come back unchanged.
#pragma once

#include <cstdint>

#include "engine/objects/qp_contacts.h"
#include "engine/session/qp_session.h"

using QPConferenceHandle = MM_VOID;
using QPMessageHandle = MM_VOID;
using QPFileHandle = MM_VOID;

// A new conference of the user (with the user as its one participant), not yet known to the agent.
QPENV1_SESSION_API QPResultCode QPCreateConference(QPUserHandle user, QPConferenceHandle* conference);
// The user's conferences still held by someone, in the order they were made; 0xD116 for an index at or
// past the count, 0xD118 when the conference went between count and fetch. The conference has one more use.
QPENV1_SESSION_API QPResultCode QPGetConferenceCount(QPUserHandle user, uint32_t* count);
QPENV1_SESSION_API QPResultCode QPGetConference(QPUserHandle user, uint32_t index, QPConferenceHandle* conference);
// 1 when both identities agree (first 14 bytes), else 0 (also on any failure).
QPENV1_SESSION_API QPResultCode QPAreConferencesEqual(QPConferenceHandle a, QPConferenceHandle b);
// 1 when the agent knows the conference, else 0.
QPENV1_SESSION_API QPResultCode QPIsConferenceInstantiated(QPConferenceHandle conference);
// Copies the identity of `from` to `to`; 0xD10A when `to` already has one.
QPENV1_SESSION_API QPResultCode QPCopyConferenceGUID(QPConferenceHandle from, QPConferenceHandle to);
// The local name, never sent (0xD11D past 384 bytes in UTF-8).
QPENV1_SESSION_API QPResultCode QPGetConferenceName(QPConferenceHandle conference, void* name, uint32_t size);
QPENV1_SESSION_API QPResultCode QPSetConferenceName(QPConferenceHandle conference, const void* name);
// 1 when the user's connection uses TLS (the same for every conference).
QPENV1_SESSION_API QPResultCode QPIsConferenceSecure(QPConferenceHandle conference, uint32_t* secure);
QPENV1_SESSION_API QPResultCode QPIsConferenceLogged(QPConferenceHandle conference, uint32_t* logged);
QPENV1_SESSION_API QPResultCode QPGetParticipantCount(QPConferenceHandle conference, uint32_t* count);
QPENV1_SESSION_API QPResultCode QPGetInviteeCount(QPConferenceHandle conference, uint32_t* count);
// 32, for any non-null value.
QPENV1_SESSION_API QPResultCode QPGetParticipantLimit(const void* any, uint32_t* count);
// Adds a user (DN or user ID) with an optional invitation text: a local participant while the conference
// has at most one member, else an invitation.
QPENV1_SESSION_API QPResultCode QPAddConferenceRecipient(QPConferenceHandle conference, const void* recipient,
                                                         const void* invitation);
// A contact (not the user itself, whose presence is not hidden) added as QPAddConferenceRecipient adds a
// user; a contact whose conversations are archived makes the conference logged.
QPENV1_SESSION_API QPResultCode QPAddConferenceContact(QPConferenceHandle conference, QPContactHandle contact,
                                                       const void* invitation);
// The index-th participant or invitee as a contact with one use for the caller; 0xD118 past the end.
QPENV1_SESSION_API QPResultCode QPGetParticipant(QPConferenceHandle conference, uint32_t index,
                                                 QPContactHandle* contact);
QPENV1_SESSION_API QPResultCode QPGetInvitee(QPConferenceHandle conference, uint32_t index, QPContactHandle* contact);
// Contact arrays of the participants and of the invitees with their sizes; either pair may be left out
// (null array), not both.
QPENV1_SESSION_API QPResultCode QPGetConferenceContacts(QPConferenceHandle conference,
                                                        QPContactArrayHandle* participants, uint32_t* participantCount,
                                                        QPContactArrayHandle* invitees, uint32_t* inviteeCount);
QPENV1_SESSION_API QPResultCode QPJoinConference(QPConferenceHandle conference);
// Declines the invitation and releases the conference (the handle is cleared).
QPENV1_SESSION_API QPResultCode QPRejectConference(QPConferenceHandle* conference);
// Leaves the conference (told to the agent when it knows it) and releases it (the handle is cleared).
QPENV1_SESSION_API QPResultCode QPLeaveConference(QPConferenceHandle* conference);
// Tells the others the user is typing (non-zero) or stopped.
QPENV1_SESSION_API QPResultCode QPSendTyping(QPConferenceHandle conference, uint32_t typing);
// A new outgoing message or file offer of the conference.
QPENV1_SESSION_API QPResultCode QPCreateMessage(QPConferenceHandle conference, QPMessageHandle* message);
QPENV1_SESSION_API QPResultCode QPCreateFile(QPConferenceHandle conference, QPFileHandle* file);
// One use less; clears the caller's handle.
QPENV1_SESSION_API QPResultCode QPReleaseConference(QPConferenceHandle* conference);
