// Conferences of a session: the record behind a QPConferenceHandle (identity, local name, flags,
// participants, invitees, pending invitation), the session's conference list, and the steps that other
// engine parts share: find or make by identity, create on the agent, release, and the status-cache uses
// the participants hold.
//
// Thread safety: each record has its own recursive lock; no record lock is held while a request is on
// the wire.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/wire/client_proto.h"
#include "common/wire/client_result_codes.h"
#include "engine/session/user_record.h"
#include "server/base/guid.h"

using QPConferenceHandle = MM_VOID;
using QPContactHandle = MM_VOID;

namespace qpenv {

inline constexpr uint32_t kConferenceNotInstantiated = 0xD12B;
inline constexpr uint32_t kConferenceFull = 0xD134;
inline constexpr uint32_t kConferenceMemberLimit = 32;
inline constexpr uint32_t kConferenceLogged = 1;

struct Participant {
    std::string dn;
    QPContactHandle contact = nullptr;  // one use of the contact object, when the engine has one
    bool statusUse = false;             // holds a use of the status cache entry of `dn`
};

struct ConferenceRecord {
    std::weak_ptr<UserRecord> owner;
    std::recursive_mutex lock;
    Guid identity{};
    std::string name;
    uint32_t flags = 0;
    std::vector<Participant> participants;
    std::vector<std::string> invitees;
    std::string pendingInvitation;
};

// True when the agent knows the conference (the identity's first word is set).
bool Instantiated(const Guid& identity);
// The 38-character text of an identity.
std::string IdentityText(const Guid& identity);
// Case-insensitive equality of two DNs.
bool SameDn(const std::string& a, const std::string& b);

// The record of a live conference handle, or null.
std::shared_ptr<ConferenceRecord> ConferenceOf(QPConferenceHandle handle);
// The record and its live owner; 0xD101 for an unknown handle, 0xD137 when its user is gone.
uint32_t ConferenceAndUser(QPConferenceHandle handle, std::shared_ptr<ConferenceRecord>* conference,
                           std::shared_ptr<UserRecord>* user);
// A new conference of `user` with `identity` (zero: not on the agent yet) and one use.
uint32_t NewConference(UserRecord& user, const Guid& identity, QPConferenceHandle* out);
// The user's conference with that identity (first 14 bytes), one use more; 0xD118 when none.
uint32_t FindConference(const UserRecord& user, const Guid& identity, QPConferenceHandle* out);
bool CopyConference(QPConferenceHandle handle);
// One use less; at none the conference leaves the list and lets go of its participants. Clears *handle.
void ReleaseConference(QPConferenceHandle* handle);
// The user's conference list and watched DNs are forgotten (the user is being freed); conferences the
// application still holds stay readable until their last release.
void ForgetUserConferences(const UserRecord& user);
// Every conference of the user: identity zero (the connection to the agent was lost).
void ClearConferenceIdentities(const UserRecord& user);
// The conferences of a user (a snapshot, in the order they were made).
std::vector<QPConferenceHandle> ConferencesOf(const UserRecord& user);

// A participant entry for `dn` with the user's contact for it.
Participant MakeParticipant(UserRecord& user, const std::string& dn);
// Lets go of the participant's contact and, when `releaseStatus`, of its status-cache use.
void DropParticipant(UserRecord& user, Participant& participant, bool releaseStatus, bool fromListener);
// The participant's use of the status cache entry of its DN (made when missing): through its contact,
// which leaves a listed contact's entry alone.
void RetainParticipantStatus(UserRecord& user, Participant& participant);
// Gives the use back; the last one removes the entry and, when the DN was watched ("notify"), sends
// "unsubscribe". On the listener thread (`fromListener`) that request is not waited for.
void ReleaseParticipantStatus(UserRecord& user, Participant& participant, bool fromListener);
// The DN is watched by this session ("notify" succeeded) / no longer; its contact, when it has one, is
// marked alike.
void MarkWatched(UserRecord& user, const std::string& dn, bool watched);
bool IsWatched(const UserRecord& user, const std::string& dn);

// Sends `command` with `fields`; 0 or the transport's code or the agent's non-zero result. The reply
// (when asked for) goes to *reply, freed by the caller.
uint32_t SendConferenceRequest(UserRecord& user, const char* command, const qpwire::Fields& fields,
                               FIELD** reply = nullptr);
// The conversation field of requests about an existing conference.
qpwire::Field ConversationField(const Guid& identity, const char* type = nullptr);
// "createconf" for a conference the agent does not know yet, with every participant's DN.
uint32_t CreateConferenceOnServer(UserRecord& user, ConferenceRecord& conference);

}  // namespace qpenv
