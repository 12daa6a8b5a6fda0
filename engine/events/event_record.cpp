/*
 * Applies a pushed frame to the user's objects first and calls the application second, so the
 * callback finds presence, conferences and messages already up to date. A new record collects one
 * use of each object the event names while the frame is applied. If that fails the uses are given
 * back and no callback runs; otherwise the record enters a handle table and lives until its last
 * use ends. Conference contents are changed under the conference's own lock, which is released
 * before the callback is called.
 */
#include "engine/events/event_record.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "common/wire/client_result_codes.h"
#include "engine/base/handle_table.h"
#include "engine/cache/presence.h"
#include "engine/conference/conference_record.h"
#include "engine/conference/contact_join.h"
#include "engine/message/message_record.h"
#include "engine/session/result_names.h"

namespace qpenv {
namespace {

HandleTable<EventRecord>& Events()
{
    static HandleTable<EventRecord> table;
    return table;
}

// Frees what a record holds when it is not delivered.
void DropRecord(EventRecord& record)
{
    ReleaseConference(&record.conference);
    ReleaseMessageHandle(&record.message);
    ReleaseFileHandle(&record.file);
    ReleaseContactHandle(&record.contact);
}

// Delivers the event to the callback, with no lock held, and drops the decoder's use.
int32_t Deliver(UserRecord& user, std::shared_ptr<EventRecord> record)
{
    const uint32_t type = record->type;
    MM_VOID handle = Events().Add(record);
    // Without a handle the event cannot be delivered or released later, so its objects are given
    // back here and the answer is 0.
    if (handle == nullptr) {
        DropRecord(*record);
        return 0;
    }
    const int32_t answer = user.callback != nullptr ? user.callback(handle, type, user.context) : 0;
    // If the callback made no copy this is the last use, and the handle is dead once the callback
    // has returned.
    ReleaseEventHandle(&handle);
    return answer;
}

std::shared_ptr<EventRecord> NewRecord(UserRecord& user, uint32_t type, std::string source)
{
    auto record = std::make_shared<EventRecord>();
    // A weak reference: an event the application keeps does not keep the user alive, and
    // EventAndUser can tell when it is gone.
    record->owner = UserOf(user.self);
    record->type = type;
    record->source = std::move(source);
    record->time = static_cast<uint32_t>(std::time(nullptr));
    return record;
}

bool Parse(const std::string& text, Guid* identity)
{
    // A text of another length, an empty one included, is refused before conversion is tried.
    return text.size() == GUID_TEXT_LENGTH && GuidFromString(text.c_str(), identity) == 1;
}

// The known conference of the frame into *handle (one use): 0xD118 when the user has none such.
uint32_t KnownConference(UserRecord& user, const qpwire::Event& frame, QPConferenceHandle* handle)
{
    Guid identity{};
    // An identity that cannot be parsed is answered like one the user does not know.
    if (!Parse(frame.conference, &identity)) return QP_ERR_NOT_FOUND;
    return FindConference(user, identity, handle);
}

bool HasParticipant(const ConferenceRecord& conference, const std::string& dn)
{
    // The caller holds the conference's lock, as for RemoveInvitee and ResetConference.
    return std::any_of(conference.participants.begin(), conference.participants.end(),
                       [&](const Participant& p) { return SameDn(p.dn, dn); });
}

void RemoveInvitee(ConferenceRecord& conference, const std::string& dn)
{
    const auto found = std::find_if(conference.invitees.begin(), conference.invitees.end(),
                                    [&](const std::string& i) { return SameDn(i, dn); });
    if (found != conference.invitees.end()) conference.invitees.erase(found);
}

// Identity zero, no invitees, no local name: the next message starts a new conversation on the agent.
void ResetConference(ConferenceRecord& conference)
{
    // Participants and flags stay, so the record still knows whom the next message is for.
    conference.invitees.clear();
    conference.identity = Guid{};
    conference.name.clear();
}

// The conference of a message, file offer or invitation: the known one, else a new one with the sender
// (and its status-cache use when `senderStatus`) and the user as participants, or the user alone.
uint32_t FoundOrMade(UserRecord& user, const qpwire::Event& frame, bool withSender, bool senderStatus,
                     QPConferenceHandle* handle)
{
    Guid identity{};
    if (!Parse(frame.conference, &identity)) return QP_ERR_NOT_FOUND;
    // A known conference is returned untouched: neither its flags nor its participants are taken
    // from this frame.
    if (FindConference(user, identity, handle) == 0) return 0;
    if (const uint32_t rc = NewConference(user, identity, handle)) return rc;
    auto conference = ConferenceOf(*handle);
    std::lock_guard guard(conference->lock);
    if (frame.type != QP_EVENT_INVITE) conference->flags = frame.flags;
    if (withSender) {
        Participant sender = MakeParticipant(user, frame.source);
        // Done before the move below, while the sender is still a complete local.
        if (senderStatus) RetainParticipantStatus(user, sender);
        conference->participants.push_back(std::move(sender));
    }
    conference->participants.push_back(MakeParticipant(user, user.dn));
    return 0;
}

// A participant leaves (107): see the rules of two-party and multi-party conferences.
void ParticipantLeft(UserRecord& user, ConferenceRecord& conference, EventRecord& event)
{
    std::lock_guard guard(conference.lock);
    // Counted before anyone is removed, with the leaver and open invitations included. Two
    // participants and no invitee make 2, a two-party conference; one invitee more makes 3, and
    // the leaver is then taken off the list.
    const size_t members = conference.participants.size() + conference.invitees.size();
    const bool twoParty = members <= 2;
    const auto found = std::find_if(conference.participants.begin(), conference.participants.end(),
                                    [&](const Participant& p) { return SameDn(p.dn, event.source); });
    if (found != conference.participants.end()) {
        if (twoParty) {
            // The participant stays listed in a two-party conference and keeps its contact, so the
            // event needs a use of its own.
            if (found->contact != nullptr && CopyContactHandle(found->contact)) event.contact = found->contact;
            if (!IsWatched(user, found->dn)) ReleaseParticipantStatus(user, *found, true);
        } else {
            // Moved out first because erase invalidates `found`.
            Participant leaving = std::move(*found);
            conference.participants.erase(found);
            // Given back through its contact (which keeps the last status and knows whether it is watched)
            // before the contact's use passes to the event.
            ReleaseParticipantStatus(user, leaving, true);
            // The contact's use changes hands without a copy; the null left behind marks that the
            // participant no longer owns it.
            event.contact = std::exchange(leaving.contact, nullptr);
        }
    }
    if (twoParty) ResetConference(conference);
}

// Applies the payload of `frame` to the user's objects and fills `event`. 0, or why the event is dropped.
uint32_t Apply(UserRecord& user, const qpwire::Event& frame, EventRecord& event)
{
    const std::string& source = frame.source;
    auto senderContact = [&] { event.contact = ContactForDn(user, source); };
    auto known = [&]() -> std::shared_ptr<ConferenceRecord> {
        // The use goes straight into the event, so DropRecord gives it back if the frame fails
        // later.
        if (KnownConference(user, frame, &event.conference) != 0) return nullptr;
        return ConferenceOf(event.conference);
    };
    switch (frame.type) {
    case QP_EVENT_STATUS_CHANGE:
        // No text is passed on as nullopt, which stays distinct from a text that is present but
        // empty.
        QPStatusSet(user, source, frame.status, frame.hasText ? std::optional<std::string>(frame.text) : std::nullopt);
        senderContact();
        return 0;
    case QP_EVENT_UNDELIVERABLE: case QP_EVENT_CONFERENCE_CLOSED: case QP_EVENT_TYPING:
    case QP_EVENT_NOT_TYPING: {
        if (!known()) return QP_ERR_NOT_FOUND;
        if (frame.type != QP_EVENT_CONFERENCE_CLOSED) senderContact();
        return 0;
    }
    case QP_EVENT_JOINED: {
        auto conference = known();
        if (!conference) return QP_ERR_NOT_FOUND;
        senderContact();
        std::lock_guard guard(conference->lock);
        conference->flags = frame.flags;
        // A repeated join adds no second entry, which would falsify the member count used when
        // someone leaves.
        if (!HasParticipant(*conference, source)) {
            Participant joined = MakeParticipant(user, source);
            RetainParticipantStatus(user, joined);
            conference->participants.push_back(std::move(joined));
        }
        // Someone who has joined must not also count as invited.
        RemoveInvitee(*conference, source);
        return 0;
    }
    case QP_EVENT_LEFT: {
        auto conference = known();
        if (!conference) return QP_ERR_NOT_FOUND;
        {
            // This scope ends the lock before ParticipantLeft takes it again.
            std::lock_guard guard(conference->lock);
            conference->flags = frame.flags;
        }
        ParticipantLeft(user, *conference, event);
        return 0;
    }
    case QP_EVENT_INVITE_NOTIFY: case QP_EVENT_REJECTED: {
        auto conference = known();
        if (!conference) return QP_ERR_NOT_FOUND;
        senderContact();
        std::lock_guard guard(conference->lock);
        if (frame.type == QP_EVENT_INVITE_NOTIFY) {
            if (std::none_of(conference->invitees.begin(), conference->invitees.end(),
                             [&](const std::string& i) { return SameDn(i, source); }))
                conference->invitees.push_back(source);
        } else {
            RemoveInvitee(*conference, source);
            // With the user alone left, 1 + 0 is below 2 and the conference is reset; with another
            // participant or invitee it keeps its identity.
            if (conference->participants.size() + conference->invitees.size() < 2) ResetConference(*conference);
        }
        return 0;
    }
    case QP_EVENT_MESSAGE: case QP_EVENT_AUTO_REPLY: case QP_EVENT_FILE: case QP_EVENT_INVITE: {
        // A local handle, since its use passes to the file or message record below. For messages,
        // automatic replies and files event.conference stays null, and the conference is reached
        // through that record.
        QPConferenceHandle conference = nullptr;
        const bool withSender = frame.type != QP_EVENT_INVITE;
        const bool senderStatus = frame.type != QP_EVENT_FILE;
        if (const uint32_t rc = FoundOrMade(user, frame, withSender, senderStatus, &conference))
            return rc;
        if (frame.type == QP_EVENT_INVITE) {
            senderContact();
            // An invitation with text needs two uses, one for the event and one for its message.
            // Without text no message is made, and the first use is given back.
            if (!CopyConference(conference)) return QP_ERR_NOT_FOUND;
            event.conference = conference;
            if (!frame.hasText) {
                ReleaseConference(&conference);
                return 0;
            }
        }
        if (frame.type == QP_EVENT_FILE) {
            auto file = std::make_shared<FileRecord>();
            file->owner = event.owner;
            file->conference = conference;
            file->name = frame.text;
            file->size = frame.size;
            file->time = event.time;
            file->sender = source;
            // Name, size and conference travel in the file record; the event receives just its
            // handle.
            return NewFile(std::move(file), &event.file);
        }
        // Invitation texts and automatic replies become message records in the same way as
        // ordinary messages.
        auto message = std::make_shared<MessageRecord>();
        message->owner = event.owner;
        message->conference = conference;
        message->time = event.time;
        message->sender = source;
        message->body = frame.text;
        return NewMessage(std::move(message), &event.message);
    }
    default: return 0;  // 101, 104 and 115 carry only their source
    }
}

}  // namespace

uint32_t EventAndUser(MM_VOID handle, std::shared_ptr<EventRecord>* event, std::shared_ptr<UserRecord>* user)
{
    *event = Events().Find(handle);
    if (!*event) return QP_ERR_BAD_PARAMETER;
    *user = (*event)->owner.lock();
    // A user being torn down counts as gone although its record still exists. *event is filled
    // even then.
    if (!*user || (*user)->tearingDown) return QP_E_OBJECT_GONE;
    return 0;
}

bool CopyEventHandle(MM_VOID handle)
{
    return handle != nullptr && Events().Retain(handle);
}

void ReleaseEventHandle(MM_VOID* handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    std::shared_ptr<EventRecord> last;
    // An unknown handle is left uncleared. `last` is set when no use remains, and the objects are
    // then released after the table call has returned.
    if (!Events().Release(*handle, &last)) return;
    if (last) DropRecord(*last);
    *handle = nullptr;
}

int32_t DeliverPlainEvent(UserRecord& user, uint32_t type)
{
    return Deliver(user, NewRecord(user, type, ""));
}

uint32_t QPEventDispatch(UserRecord& user, const qpwire::Event& frame)
{
    // Types the agent never sends reach no callback.
    if (frame.type == 110 || frame.type == 111 || frame.type == 116 || frame.type == QP_EVENT_CONNECT_WAITING)
        return 0;
    // Made before the frame is applied because file and message records copy their owner and time
    // from it.
    auto record = NewRecord(user, frame.type, frame.source);
    if (const uint32_t rc = Apply(user, frame, *record)) {
        // Gives back the uses gathered so far; changes already made to the user's objects are not
        // undone.
        DropRecord(*record);
        return rc;
    }
    // The callback's answer is not passed on: a delivered frame gives 0 whatever the application
    // returned.
    Deliver(user, std::move(record));
    return 0;
}

}  // namespace qpenv
