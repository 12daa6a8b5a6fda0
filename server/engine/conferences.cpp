// Creating, joining, rejecting, leaving and closing conferences, and leaving them all at logout.
#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "common/wire/client_result_codes.h"
#include "server/base/result_codes.h"
#include "server/base/utf8.h"
#include "server/engine/conference_internal.h"
#include "server/engine/conferences.h"
#include "server/engine/conversation_records.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"

using engine_fields::FieldArray;

namespace {

constexpr char kObjectFlags[] = "QP_A_SZ_OBJECT_FLAGS";
constexpr char kResults[] = "QP_A_FA_RESULTS";
constexpr char kArchiveSetting[] = "vqpArchive";
constexpr size_t kNameLimit = 384;

std::atomic<uint32_t> g_conferenceNumber{0};
std::atomic<uint32_t> g_conferenceLimit{QP_CONFERENCE_LIMIT_DEFAULT};

// Open conferences by the DN of their creator.
std::mutex g_creatorsLock;
std::map<std::string, uint32_t> g_creators;  // guarded by g_creatorsLock; no entry holds 0

// A setting other than exactly "1" counts as not archived, and so does a user whose record cannot
// be locked. The record lock is taken here, so the caller may hold a conference lock but must not
// hold another user's record.
bool IsArchived(QP_UserRecord* user)
{
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return false;
    FIELD* setting = engine_fields::FindPresent(user->settings, kArchiveSetting);
    return setting != nullptr && engine_fields::TextOf(*setting) == "1";
}

// Counts an archived user in or out; bit 0 of the flags follows the count (conference locked).
void UpdateArchiveCount(QP_Conference* conference, QP_UserRecord* user, bool joining)
{
    // The setting is read afresh at each call, so a leave may find it on where the join found it
    // off. Without the test for zero, the 16-bit count would then wrap from 0 to 65535 and keep
    // the flag set.
    if (!IsArchived(user)) return;
    if (joining)
        ++conference->archivedCount;
    else if (conference->archivedCount > 0)
        --conference->archivedCount;
    if (conference->archivedCount > 0)
        conference->flags |= QP_CONF_ARCHIVED;
    else
        conference->flags &= ~QP_CONF_ARCHIVED;
}

// The identity a request carries in QP_A_FA_CONVERSATION/QP_A_SZ_OBJECT_ID, or zero.
Guid RequestIdentity(FIELD* request)
{
    Guid identity{};
    FIELD* holder = engine_fields::FindPresent(request, QP_A_FA_CONVERSATION);
    // The value may be read as a nested field array only when the type says so.
    if (holder == nullptr || holder->type != FT_FA) return identity;
    FIELD* id = engine_fields::FindPresent(reinterpret_cast<FIELD*>(holder->value), QP_A_SZ_OBJECT_ID);
    std::string text(id != nullptr ? engine_fields::TextOf(*id) : std::string_view());
    // Text of any other length leaves the identity zero, which the caller cannot tell from a
    // request that names no conference.
    if (text.size() == size_t(GUID_TEXT_LENGTH)) GuidFromString(text.c_str(), &identity);
    return identity;
}

RESULT AddDnList(FIELD** reply, const char* tag, const std::vector<QP_UserRecord*>& users)
{
    FieldArray list;
    for (QP_UserRecord* user : users)
        if (RESULT rc = engine_fields::AddTextField(list.out(), QP_A_SZ_DN, user->dn, FT_DN); rc != QP_OK) return rc;
    // With no users nothing has been added and there is no array to nest. One blank field to be
    // ignored takes its place, for instance for the remaining invitees once the last of them has
    // joined.
    if (list.get() == nullptr)
        if (RESULT rc = AddField(list.out(), FIELD_BLANK_TAG, 0, FM_IGNORE, 0, 0, FT_UD); rc != QP_OK) return rc;
    return engine_fields::AddNestedField(reply, tag, list);
}

// Sends one event to each user, each under its own record lock; write failures are the writer's business.
template <class Send>
void SendToEach(const std::vector<QP_UserRecord*>& users, const QP_UserRecord* except, Send send)
{
    for (QP_UserRecord* user : users) {
        if (user == except) continue;
        // The guard lives for one turn of the loop, so no two record locks are held at once, as
        // the lock order demands. A user whose record cannot be locked misses the event and the
        // others still get theirs.
        UserLockGuard lock(user);
        if (lock.result() == QP_OK) send(user);
    }
}

// Closes a locked conference: marks it closed, unlocks it, takes it out of the list and out of every
// former participant's own list.
void CloseConference(QP_Conference* conference, std::unique_lock<std::recursive_mutex>& lock)
{
    // The participants are moved out while the lock is held, because they are still needed for
    // detaching after it is gone. The invitees stay in place, so a late join or reject still finds
    // its user there and must cope with a closed conference.
    std::vector<QP_UserRecord*> former = std::move(conference->participants);
    conference->participants.clear();
    conference->flags |= QP_CONF_CLOSED;
    // The conference list comes before the conference in the lock order, so the lock must go
    // before unlisting. The caller gets its lock object back unlocked and must not touch guarded
    // fields afterwards. It must also hold a reference of its own, since unlisting and detaching
    // give up the others.
    lock.unlock();
    ConferenceUnlist(conference);
    for (QP_UserRecord* user : former) ConferenceDetach(user, conference);
}

// Moves the user out of the invitees, records the reject and tells the participants, all under the
// conference lock. The caller takes the conference out of the user's own list.
RESULT ConferenceReject(QP_Conference* conference, QP_UserRecord* user)
{
    QpUserDetails details = QP_CopyUserDetails(user, kNameLimit);
    std::unique_lock lock(conference->lock);
    const uint32_t now = QP_ConferenceNow();
    conference->lastActivity = now;
    auto& invitees = conference->invitees;
    auto found = std::find(invitees.begin(), invitees.end(), user);
    if (found == invitees.end()) return QP_ERR_NOT_INVITED;
    invitees.erase(found);
    QP_ConversationAddReject(conference, details.dn.c_str(), details.givenName.c_str(), details.surname.c_str(),
                             details.fullName.c_str(), now);
    QpConferenceView view(*conference);
    SendToEach(conference->participants, nullptr,
               [&](QP_UserRecord* to) { QP_EventRejected(to, &view.event, details.dn.c_str()); });
    // A single participant with nobody left to join has no one to talk to. With participant A and
    // invitees B and C, B's reject keeps the conference open for C, and C's reject then closes it.
    // A reject after closing finds no participants, so it does not close a second time.
    if (conference->participants.size() == 1 && invitees.empty()) CloseConference(conference, lock);
    return QP_OK;
}

// The user must still be a participant. If another member's leave has closed the conference in the
// meantime, the participants are empty and the result is 0xD12B.
RESULT ConferenceLeave(QP_Conference* conference, QP_UserRecord* user)
{
    std::unique_lock lock(conference->lock);
    const uint32_t now = QP_ConferenceNow();
    conference->lastActivity = now;
    auto& participants = conference->participants;
    auto found = std::find(participants.begin(), participants.end(), user);
    if (found == participants.end()) return QP_ERR_NO_CONFERENCE;
    QP_ConversationAddLeave(conference, user->dn.c_str(), now);
    // Must come before the view is built, so that the flags in the event already reflect the
    // departure.
    UpdateArchiveCount(conference, user, false);
    // Erased before the events go out, so the user who leaves gets none about itself.
    participants.erase(found);
    QpConferenceView view(*conference);
    SendToEach(participants, nullptr, [&](QP_UserRecord* to) { QP_EventLeft(to, &view.event, user->dn.c_str()); });
    if (RESULT rc = QP_UnwatchConference(user, participants); rc != QP_OK) return rc;
    // An invitee keeps a conference open only while a participant remains. With A and B taking
    // part and C invited, B's leave keeps it open; when A leaves too, C is told that it closed.
    // When one participant is left and nobody is invited, the loop below has no one to tell, and
    // that participant has just had the leave event.
    if (participants.empty() || (participants.size() == 1 && conference->invitees.empty())) {
        SendToEach(conference->invitees, nullptr,
                   [&](QP_UserRecord* to) { QP_EventConferenceClosed(to, &view.event, user->dn.c_str()); });
        CloseConference(conference, lock);
    }
    return QP_OK;
}

// 0 when `from` may reach `user` (the user's privacy lets it see `from`'s requests), 0xD139 when it refuses.
RESULT MayReach(QP_Engine* engine, QP_UserRecord* from, QP_UserRecord* user)
{
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    // Starts as refused, so a check that succeeds without granting anything counts as a refusal.
    uint32_t allowed = 0;
    if (RESULT rc = QP_CheckPrivacy(engine, from, user, user->dn.c_str(), &allowed); rc != QP_OK) return rc;
    return allowed != 0 ? QP_OK : QP_ERR_BLOCKED_BY_PRIVACY;
}

// Frees the request and puts the reply in its place, which the caller then owns. Whatever is
// needed from the request must be read before this.
RESULT ReplaceRequest(FIELD** request, FieldArray& reply)
{
    FreeFields(request);
    *request = reply.release();
    return QP_OK;
}

}  // namespace

// Checks the newcomer against each member in both directions and stops at the first failure. Pairs
// among the members are not checked again. Adding B to A and then C to both makes 2 + 4 = 6
// checks, which cover every pair of the three.
RESULT ConferenceMayMeet(QP_Engine* engine, const std::vector<QP_UserRecord*>& members, QP_UserRecord* newcomer)
{
    for (QP_UserRecord* member : members) {
        if (member == newcomer) continue;
        if (RESULT rc = MayReach(engine, member, newcomer); rc != QP_OK) return rc;
        if (RESULT rc = MayReach(engine, newcomer, member); rc != QP_OK) return rc;
    }
    return QP_OK;
}

namespace {

void GiveBack(const std::string& creator)
{
    std::lock_guard guard(g_creatorsLock);
    auto found = g_creators.find(creator);
    // A creator may be missing here, since ConferenceForgetCreators can empty the map while
    // conferences still carry their creator's DN. The entry goes when its count reaches 0.
    if (found != g_creators.end() && --found->second == 0) g_creators.erase(found);
}

}  // namespace

// Reserves a place under the limit before the conference is built. Test and increment share one
// lock, so two simultaneous creations cannot both take the last place. With a limit of 1000, a
// creator with 999 open gets the claim and one with 1000 does not.
ConferenceClaim::ConferenceClaim(const std::string& creator) : creator_(creator)
{
    std::lock_guard guard(g_creatorsLock);
    uint32_t& open = g_creators[creator_];
    held_ = open < g_conferenceLimit.load();
    if (held_)
        ++open;
    else if (open == 0)
        g_creators.erase(creator_);
}

// Gives the place back unless Keep has handed it on, which covers every early return of
// QP_CreateConference.
ConferenceClaim::~ConferenceClaim()
{
    if (held_) GiveBack(creator_);
}

// Hands the duty of giving the place back to the conference. Clearing held_ stops the destructor
// from counting the creator down as well.
void ConferenceClaim::Keep(QP_Conference* conference)
{
    if (!held_) return;
    conference->creator = creator_;
    held_ = false;
}

// An empty creator means the conference was never counted. The name is not cleared, so a second
// call for the same conference would count down twice.
void ConferenceReleaseCreator(const QP_Conference* conference)
{
    if (!conference->creator.empty()) GiveBack(conference->creator);
}

void ConferenceForgetCreators()
{
    std::lock_guard guard(g_creatorsLock);
    g_creators.clear();
}

void QP_SetConferenceLimit(uint32_t limit)
{
    // The limit can't become 0. Lowering it closes nothing; it only refuses new claims until the
    // creator's count has fallen below it.
    g_conferenceLimit = limit != 0 ? limit : QP_CONFERENCE_LIMIT_DEFAULT;
}

// Copies the DNs, so they stay valid after the request is freed. Nested arrays are not searched,
// and a DN given twice is returned twice.
std::vector<std::string> ConferenceNamedDns(FIELD* request)
{
    std::vector<std::string> dns;
    for (FIELD* field = request; field != nullptr && field->tag != nullptr; ++field) {
        if (field->method != FM_PLAIN || !IsField(field, QP_A_SZ_DN) || !engine_fields::IsTextField(*field)) continue;
        std::string_view dn = engine_fields::TextOf(*field);
        if (!dn.empty()) dns.emplace_back(dn);
    }
    return dns;
}

RESULT QP_CreateConference(QP_UserRecord* session, FIELD** request)
{
    if (session == nullptr || request == nullptr || *request == nullptr) return QP_ERR_BAD_PARAMETER;
    // A new conference gets its identity below, so a request that already names one is refused.
    if (RequestIdentity(*request).part1 != 0) return QP_ERR_BAD_PARAMETER;
    QP_Engine* engine = session->engine;
    std::unique_ptr<QP_Conference> conference(new (std::nothrow) QP_Conference);
    if (!conference) return KTRMM_ERR_MEMORY;
    conference->engine = engine;
    // The creator always takes part; every member must be allowed to reach every other one, whoever
    // creates the conference. The conference counts against its creator alone, so that nobody fills
    // another user's room.
    ConferenceClaim claim(session->dn);
    if (!claim.held()) return QP_ERR_CONFERENCE_LIMIT;
    conference->participants.push_back(session);
    // No lock is needed yet, as no other thread can reach the conference before it is tracked and
    // listed.
    UpdateArchiveCount(conference.get(), session, true);
    for (const std::string& dn : ConferenceNamedDns(*request)) {
        QP_UserRecord* member = nullptr;
        // The creator is already a participant, so its own DN is passed over without a look-up.
        // Other repeats are caught below by comparing the records found.
        if (UTF8StrCmp(dn.c_str(), session->dn.c_str(), 0) == 0) continue;
        if (RESULT rc = QP_FindUserByDN(dn.c_str(), &member); rc != QP_OK) return rc;
        if (ConferenceHas(conference->participants, member)) continue;  // named twice
        if (RESULT rc = ConferenceMayMeet(engine, conference->participants, member); rc != QP_OK) return rc;
        conference->participants.push_back(member);
        UpdateArchiveCount(conference.get(), member, true);
    }
    QP_ExchangeStatus(conference->participants);
    uint32_t address = 0;
    uint16_t port = 0;
    if (engine != nullptr) QP_GetEngineAddress(engine, &address, &port);
    const uint32_t now = QP_ConferenceNow();
    conference->creationTime = now;
    conference->lastActivity = now;
    // The number sets apart conferences created within the same second. It is raised before use,
    // so the first one is 1.
    GuidSetParts(&conference->identity, now, ++g_conferenceNumber, address, port, 0);
    {
        std::lock_guard lock(conference->lock);
        QP_StartConversation(conference.get(), now);
    }
    // Must come before listing, because the creator is read without the lock from then on.
    claim.Keep(conference.get());
    QP_Conference* created = conference.release();
    ConferenceTrack(created);
    ConferenceList(created);
    std::vector<QP_UserRecord*> members;
    {
        std::lock_guard lock(created->lock);
        // Once listed, the conference can change under other threads, so the members are copied
        // under its lock and attached after it is released.
        members = created->participants;
    }
    for (QP_UserRecord* member : members) QP_AttachConference(member, created, 0);

    FieldArray reply, conversation;
    // The reply is built from this copy, because the reference is given up on the next line and
    // `created` is cleared with it.
    QpConferenceView view(*created);
    QP_ReleaseConference(&created, 0);
    RESULT rc = engine_fields::AddTextField(conversation.out(), QP_A_SZ_OBJECT_ID, view.guid, FT_SZ);
    if (rc == QP_OK)
        rc = engine_fields::AddTextField(conversation.out(), kObjectFlags, std::to_string(view.event.flags), FT_SZ);
    if (rc == QP_OK) rc = engine_fields::AddNestedField(reply.out(), QP_A_FA_CONVERSATION, conversation);
    if (rc != QP_OK) return rc;
    return ReplaceRequest(request, reply);
}

RESULT QP_JoinConference(QP_UserRecord* session, FIELD** request)
{
    if (session == nullptr || request == nullptr || *request == nullptr) return QP_ERR_BAD_PARAMETER;
    QP_Conference* conference = nullptr;
    if (RESULT rc = QP_LookupConference(session, *request, &conference); rc != QP_OK) return rc;
    QpUserDetails details = QP_CopyUserDetails(session, kNameLimit);
    FieldArray reply;
    RESULT rc = QP_OK;
    {
        std::unique_lock lock(conference->lock);
        const uint32_t now = QP_ConferenceNow();
        conference->lastActivity = now;
        auto& invitees = conference->invitees;
        auto found = std::find(invitees.begin(), invitees.end(), session);
        // Tested before the invitees, because closing leaves them in place: a late joiner would
        // otherwise be let into a conference that is already unlisted.
        if ((conference->flags & QP_CONF_CLOSED) != 0) {
            rc = QP_ERR_NO_CONFERENCE;  // everybody left: there is nothing to join any more
        } else if (found == invitees.end()) {
            rc = QP_ERR_NOT_INVITED;
        } else {
            invitees.erase(found);
            conference->participants.push_back(session);
            QP_ConversationAddJoin(conference, details.dn.c_str(), details.givenName.c_str(), details.surname.c_str(),
                                   details.fullName.c_str(), now);
            UpdateArchiveCount(conference, session, true);
            rc = QP_WatchParticipants(session, conference->participants);
        }
        if (rc == QP_OK) {
            QpConferenceView view(*conference);
            // The joiner is left out, as it learns the participants and remaining invitees from
            // the reply.
            SendToEach(conference->participants, session,
                       [&](QP_UserRecord* to) { QP_EventJoined(to, &view.event, details.dn.c_str()); });
            rc = engine_fields::AddTextField(reply.out(), kObjectFlags, std::to_string(conference->flags), FT_SZ);
            if (rc == QP_OK) rc = AddDnList(reply.out(), QP_A_FA_CONTACT_LIST, conference->participants);
            if (rc == QP_OK) rc = AddDnList(reply.out(), kResults, invitees);
        }
    }
    if (rc == QP_OK) {
        ReplaceRequest(request, reply);
        ConferenceMarkJoined(session, conference);
    }
    QP_ReleaseConference(&conference, 0);
    return rc;
}

namespace {

// Looks the request's conference up, runs `step` for the session and, when it succeeded, takes the
// conference out of the session's own list.
template <class Step>
RESULT StepOut(QP_UserRecord* session, FIELD* request, Step step)
{
    if (session == nullptr || request == nullptr) return QP_ERR_BAD_PARAMETER;
    QP_Conference* conference = nullptr;
    if (RESULT rc = QP_LookupConference(session, request, &conference); rc != QP_OK) return rc;
    RESULT rc = step(conference, session);
    // CloseConference detaches only those still taking part, and the step has already removed this
    // user, so its entry is dropped here. The reference from the look-up keeps the conference
    // alive until the release below.
    if (rc == QP_OK) ConferenceDetach(session, conference);
    QP_ReleaseConference(&conference, 0);
    return rc;
}

}  // namespace

RESULT QP_RejectConference(QP_UserRecord* session, FIELD* request)
{
    return StepOut(session, request, &ConferenceReject);
}

RESULT QP_LeaveConference(QP_UserRecord* session, FIELD* request)
{
    return StepOut(session, request, &ConferenceLeave);
}

RESULT QP_LeaveAllConferences(QP_UserRecord* session)
{
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    std::vector<QP_UserConference> taken;
    {
        UserLockGuard lock(session, -1);
        if (lock.result() != QP_OK) return lock.result();
        // Takes the whole list at once, and with it each entry's reference. The record lock is
        // then released, because the steps below lock the conference, which comes before a user
        // record in the lock order. A second call finds an empty list and returns 0.
        taken.swap(session->conferenceList);
    }
    for (QP_UserConference& entry : taken) {
        // The entry's method decides between rejecting and leaving. Results are ignored, so one
        // conference that fails or has already closed does not keep the user in the rest.
        if (entry.method == QP_CONF_INVITED)
            ConferenceReject(entry.conference, session);
        else
            ConferenceLeave(entry.conference, session);
        QP_ReleaseConference(&entry.conference, 0);
    }
    return QP_OK;
}
