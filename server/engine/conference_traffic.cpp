// Invitations, typing notices, messages and file offers. The conference's lock is held for the whole
// request, so the messages of one conference reach every recipient, and its record, in one order.
#include "server/engine/conference_traffic.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "common/wire/client_result_codes.h"
#include "server/base/utf8.h"
#include "server/engine/conference_internal.h"
#include "server/engine/conferences.h"
#include "server/engine/conversation_records.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/session_events.h"

namespace {

constexpr char kMessage[] = "QP_A_FA_MESSAGE";
constexpr char kFile[] = "QP_A_FA_FILE";
constexpr char kFileName[] = "QP_A_FA_FILE_NAME";
constexpr char kFileSize[] = "QP_A_FA_FILE_SIZE";
constexpr size_t kAutoReplyLimit = 767;
constexpr uint16_t kStatusOffline = 1;

// The conference the request names, held for one request (a reference and, once locked, its lock).
class ConferenceRequest {
  public:
    ConferenceRequest(QP_UserRecord* session, FIELD* request)
    {
        rc_ = QP_LookupConference(session, request, &conference_);
        if (rc_ != QP_OK) return;
        lock_ = std::unique_lock(conference_->lock);
        // A closed conference carries nothing more, though invitees may still hold it in their lists.
        if ((conference_->flags & QP_CONF_CLOSED) != 0) rc_ = QP_ERR_NO_CONFERENCE;
        conference_->lastActivity = QP_ConferenceNow();
    }
    ~ConferenceRequest()
    {
        if (lock_.owns_lock()) lock_.unlock();
        QP_ReleaseConference(&conference_, 0);
    }
    ConferenceRequest(const ConferenceRequest&) = delete;
    ConferenceRequest& operator=(const ConferenceRequest&) = delete;

    RESULT result() const { return rc_; }
    QP_Conference* operator->() const { return conference_; }
    QP_Conference* get() const { return conference_; }
    // Messages, typing notices and file offers come only from participants: an invitee (or a user the
    // conference has let go) is refused as if the conference were not theirs.
    RESULT RequireParticipant(QP_UserRecord* session)
    {
        if (rc_ == QP_OK && !ConferenceHas(conference_->participants, session)) rc_ = QP_ERR_NOT_PARTICIPANT;
        return rc_;
    }
    void Unlock()
    {
        if (lock_.owns_lock()) lock_.unlock();
    }

  private:
    QP_Conference* conference_ = nullptr;
    std::unique_lock<std::recursive_mutex> lock_;
    RESULT rc_ = QP_OK;
};

FIELD* Nested(FIELD* request, const char* tag)
{
    FIELD* holder = engine_fields::FindPresent(request, tag);
    return holder != nullptr && holder->type == FT_FA ? reinterpret_cast<FIELD*>(holder->value) : nullptr;
}

std::string NestedText(FIELD* nested, const char* tag)
{
    FIELD* field = engine_fields::FindPresent(nested, tag);
    return field != nullptr ? std::string(engine_fields::TextOf(*field)) : std::string();
}

// Writes an event to the sender under the sender's record lock.
template <class Send>
void TellSender(QP_UserRecord* sender, Send send)
{
    UserLockGuard lock(sender);
    if (lock.result() == QP_OK) send();
}

bool IsSender(const std::string& dn, QP_UserRecord* session)
{
    return UTF8StrCmp(dn.c_str(), session->dn.c_str(), 0) == 0;
}

// The next top-level invitation text after `from` (exclusive), or null.
FIELD* NextInvitationText(FIELD* from)
{
    if (from == nullptr) return nullptr;
    for (FIELD* field = from + 1; field->tag != nullptr; ++field)
        if (field->method == FM_PLAIN && IsField(field, QP_A_SZ_MESSAGE_BODY)) return field;
    return nullptr;
}

}  // namespace

RESULT QP_SendInvite(QP_UserRecord* session, FIELD* request)
{
    if (session == nullptr || request == nullptr) return QP_ERR_BAD_PARAMETER;
    ConferenceRequest conference(session, request);
    if (conference.result() != QP_OK) return conference.result();
    const uint32_t now = QP_ConferenceNow();
    FIELD* text = nullptr;
    for (FIELD* field = request; field->tag != nullptr && text == nullptr; ++field)
        if (field->method == FM_PLAIN && IsField(field, QP_A_SZ_MESSAGE_BODY)) text = field;
    std::vector<QP_UserRecord*> invited;
    for (const std::string& dn : ConferenceNamedDns(request)) {
        QP_UserRecord* invitee = nullptr;
        if (QP_FindUserByDN(dn.c_str(), &invitee) != QP_OK) continue;
        FIELD* current = text;
        text = NextInvitationText(text);
        // A member already is one: inviting again would list the user twice.
        if (ConferenceHas(conference->participants, invitee) || ConferenceHas(conference->invitees, invitee))
            continue;
        // Joining shows the invitee everyone in the conference: all of them, the inviter included, must be
        // allowed to reach each other.
        if (RESULT rc = ConferenceMayMeet(session->engine, conference->participants, invitee); rc != QP_OK) return rc;
        if (RESULT rc = ConferenceMayMeet(session->engine, conference->invitees, invitee); rc != QP_OK) return rc;
        UserLockGuard lock(invitee);
        if (lock.result() != QP_OK) continue;
        QpConferenceView view(*conference.get());
        std::string invitation(current != nullptr ? engine_fields::TextOf(*current) : std::string_view());
        if (QP_EventInvite(invitee, &view.event, session->dn.c_str(), current != nullptr ? invitation.c_str() : nullptr) !=
            QP_OK)
            continue;
        QP_ConversationAddInvite(conference.get(), session->dn.c_str(), now, invitee);
        conference->invitees.push_back(invitee);
        invited.push_back(invitee);
    }
    if (invited.empty()) return QP_ERR_NOBODY_INVITED;
    QpConferenceView view(*conference.get());
    for (QP_UserRecord* newcomer : invited) {
        for (QP_UserRecord* participant : conference->participants) {
            UserLockGuard lock(participant);
            if (lock.result() == QP_OK) QP_EventInviteNotify(participant, &view.event, newcomer->dn.c_str());
        }
    }
    conference.Unlock();
    for (QP_UserRecord* newcomer : invited) QP_AttachConference(newcomer, conference.get(), 1);
    return QP_OK;
}

RESULT QP_SetTyping(QP_UserRecord* session, FIELD* request)
{
    if (session == nullptr || request == nullptr) return QP_ERR_BAD_PARAMETER;
    FIELD* type = engine_fields::FindPresent(Nested(request, QP_A_FA_CONVERSATION), QP_A_SZ_TYPE);
    if (type == nullptr) return QP_ERR_BAD_PARAMETER;
    const bool typing = engine_fields::ParseDecimal(engine_fields::TextOf(*type)) == 112u;
    ConferenceRequest conference(session, request);
    if (conference.RequireParticipant(session) != QP_OK) return conference.result();
    QpConferenceView view(*conference.get());
    for (QP_UserRecord* participant : conference->participants) {
        if (participant == session) continue;
        UserLockGuard lock(participant);
        if (lock.result() != QP_OK) continue;
        if (typing)
            QP_EventTyping(participant, &view.event, session->dn.c_str());
        else
            QP_EventNotTyping(participant, &view.event, session->dn.c_str());
    }
    return QP_OK;
}

RESULT QP_SendMessage(QP_UserRecord* session, FIELD* request)
{
    if (session == nullptr || request == nullptr) return QP_ERR_BAD_PARAMETER;
    {
        ConferenceRequest conference(session, request);
        if (conference.RequireParticipant(session) != QP_OK) return conference.result();
        FIELD* message = Nested(request, kMessage);
        const std::string body = NestedText(message, QP_A_SZ_MESSAGE_BODY);
        FIELD* typeField = engine_fields::FindPresent(message, QP_A_UD_MESSAGE_TYPE);
        const uint32_t messageType = typeField != nullptr ? uint32_t(typeField->value) : 0;
        FIELD* plain = engine_fields::FindPresent(message, QP_A_SZ_MESSAGE_TEXT);
        const std::string plainText = plain != nullptr ? std::string(engine_fields::TextOf(*plain)) : std::string();
        QP_ConversationAddMessage(conference.get(), session->dn.c_str(), QP_ConferenceNow(), body.c_str(), messageType,
                                  plain != nullptr ? plainText.c_str() : nullptr);
        QpConferenceView view(*conference.get());
        const bool twoParty = conference->participants.size() == 2;
        for (const std::string& dn : ConferenceNamedDns(request)) {
            if (IsSender(dn, session)) continue;
            auto undeliverable = [&] {
                TellSender(session, [&] { QP_EventUndeliverable(session, &view.event, dn.c_str()); });
            };
            // Only participants receive the conference's messages; anyone else named is reported undelivered,
            // as is a recipient who is not online (known to the user table or not).
            QP_UserRecord* recipient = nullptr;
            if (QP_FindUserByDN(dn.c_str(), &recipient) != QP_OK ||
                !ConferenceHas(conference->participants, recipient)) {
                undeliverable();
                continue;
            }
            uint16_t status = 0;
            std::string autoReply;
            RESULT written = QP_ERR_BAD_PARAMETER;
            {
                UserLockGuard lock(recipient);
                if (lock.result() != QP_OK) {
                    undeliverable();
                    continue;
                }
                status = recipient->status;
                if (QP_GetAutoReply(recipient, &autoReply)) autoReply.resize(std::min(autoReply.size(), kAutoReplyLimit));
                if (status > kStatusOffline) written = QP_EventMessage(recipient, &view.event, session->dn.c_str(), body.c_str());
            }
            if (status <= kStatusOffline) {
                undeliverable();
                continue;
            }
            // A failed write is the event writer's to handle (it ends a lost connection, whose closing ends
            // the session); the sender hears that this message did not arrive.
            if (written != QP_OK) undeliverable();
            if (!autoReply.empty() && twoParty)
                TellSender(session, [&] { QP_EventAutoReply(session, &view.event, dn.c_str(), autoReply.c_str()); });
        }
    }
    return QP_OK;
}

RESULT QP_SendFile(QP_UserRecord* session, FIELD* request)
{
    if (session == nullptr || request == nullptr) return QP_ERR_BAD_PARAMETER;
    ConferenceRequest conference(session, request);
    if (conference.RequireParticipant(session) != QP_OK) return conference.result();
    FIELD* file = Nested(request, kFile);
    const std::string name = NestedText(file, kFileName);
    const uint32_t size = engine_fields::ParseDecimal(NestedText(file, kFileSize)).value_or(0);
    QpConferenceView view(*conference.get());
    for (const std::string& dn : ConferenceNamedDns(request)) {
        QP_UserRecord* receiver = nullptr;
        if (QP_FindUserByDN(dn.c_str(), &receiver) != QP_OK || !ConferenceHas(conference->participants, receiver))
            continue;
        UserLockGuard lock(receiver);
        if (lock.result() == QP_OK) QP_EventFile(receiver, &view.event, session->dn.c_str(), name.c_str(), size);
    }
    return QP_OK;
}
