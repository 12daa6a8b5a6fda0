// What a search brings: pages of hits, each hit's session summary (start time, participants, plain text),
// the archived session behind a hit (fetched once and kept by the hit), the sessions' participants and
// events, and the sessions a conference search collected.
#include <algorithm>
#include <cstring>

#include "common/conversation/conversation_reader.h"
#include "common/wire/client_result_codes.h"
#include "engine/archive/archive_records.h"
#include "engine/archive/archive_xml.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"
#include "engine/text/qp_text.h"
#include "server/base/field_allocator.h"

using namespace qpenv;
using qpfields::FieldArray;

namespace {

// Buffer sizes handed to ArcConvTime for the time attribute, terminator included: 9 leaves room
// for eight hex digits, a full 32-bit value.
constexpr uint32_t kSessionTimeCapacity = 20;
constexpr uint32_t kHitTimeCapacity = 9;

// A session record for an archived session text, its events in the order of the text.
uint32_t NewSession(const ArcUserRef& user, std::string xml, QPArcSessionHandle* handle)
{
    auto session = std::make_shared<ArcSession>();
    session->user = user;
    session->xml = std::move(xml);
    // A session cut short keeps what was read before the cut.
    const uint32_t rc = QPArcDecodeSession(session->xml.c_str(), session->decoded.out());
    // The high byte of the code tells the family: 0x8101 masks to 0x8100 and stops here, as do the
    // 0xABxx field array codes. Other decode errors, such as a 0xD1xx one, go on with the events
    // read so far.
    if ((rc & 0xFF00) == 0x8100 || (rc & 0xFF00) == 0xAB00) return rc;
    // The list holds pointers into session->decoded, not copies, so they are valid as long as that
    // array is. A null tag ends the array.
    for (FIELD* f = session->decoded.get(); f != nullptr && f->tag != nullptr; ++f)
        if (f->type == FT_FA && f->method != FM_IGNORE && std::strcmp(f->tag, "QP_A_FA_EVENT") == 0)
            session->events.push_back(reinterpret_cast<FIELD*>(f->value));
    *handle = ArcSessions().Add(std::move(session));
    // The use that Add gives belongs to whoever receives the handle, who has to release it.
    return *handle != nullptr ? 0 : kNoMemory;
}

// Reads the list on first use and keeps it. The optional tells "not read" from "read and empty",
// so an empty list is not read twice. The caller must hold the session's lock, also while it uses
// the reference.
const ArcParticipants& SessionParticipants(ArcSession& session)
{
    if (!session.participants) session.participants = ArcReadParticipants(session.xml);
    return *session.participants;
}

// The hit's list was read when QPArcGetSearchResult made it, so nothing is parsed here.
QPResultCode HitParticipant(QPArcResultHandle handle, uint32_t index, ArcName name, void* text, uint32_t size)
{
    std::shared_ptr<ArcHit> hit;
    if (const uint32_t rc = ArcOpen(ArcHits(), handle, &hit)) return rc;
    std::lock_guard guard(hit->lock);
    return ArcParticipantOut(hit->participants, index, name, text, size);
}

// The lock covers both the first read of the participants and the copy out of the list, since
// SessionParticipants may fill the record.
QPResultCode SessionParticipant(QPArcSessionHandle handle, uint32_t index, ArcName name, void* text, uint32_t size)
{
    std::shared_ptr<ArcSession> session;
    if (const uint32_t rc = ArcOpen(ArcSessions(), handle, &session)) return rc;
    std::lock_guard guard(session->lock);
    return ArcParticipantOut(SessionParticipants(*session), index, name, text, size);
}

// The merged participants of a conference: each session's in order, a DN met before dropped. Made once.
const ArcParticipants& Merged(ArcConference& conference)
{
    // An empty list doubles as "not made yet", so a conference without participants goes through
    // its texts again on each call. The caller must hold the conference's lock.
    if (!conference.merged.empty()) return conference.merged;
    for (const std::string& xml : conference.sessions) {
        for (ArcParticipant& p : ArcReadParticipants(xml)) {
            // With sessions listing A, B and then B, C the result is A, B, C. The names kept for B
            // are those of the first session, even where a later one has more of them.
            const bool known = std::any_of(conference.merged.begin(), conference.merged.end(), [&](const auto& m) {
                return QPUtf8Compare(m.dn.c_str(), p.dn.c_str(), 0) == 0;
            });
            if (!known) conference.merged.push_back(std::move(p));
        }
    }
    return conference.merged;
}

// The index counts in the merged list, the one QPArcConferenceGetParticipantCount measures, not in
// a single session.
QPResultCode ConferenceParticipant(QPArcConferenceHandle handle, uint32_t index, ArcName name, void* text,
                                   uint32_t size)
{
    std::shared_ptr<ArcConference> conference;
    if (const uint32_t rc = ArcOpen(ArcConferences(), handle, &conference)) return rc;
    std::lock_guard guard(conference->lock);
    return ArcParticipantOut(Merged(*conference), index, name, text, size);
}

// Same frame as the getters of archive_events.cpp, for a table of records that have a lock. read
// runs under that lock, so it may fill caches in the record.
template <typename Record, typename Read>
QPResultCode Number(HandleTable<Record>& table, MM_VOID handle, uint32_t* out, Read read)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = 0;
    std::shared_ptr<Record> record;
    if (const uint32_t rc = ArcOpen(table, handle, &record)) return rc;
    std::lock_guard guard(record->lock);
    return read(*record, out);
}

}  // namespace

// This number is kept apart from the summaries in the record; the index of QPArcGetSearchResult is
// bounded by summaries.size(), not by it.
QPResultCode QPArcGetAvailHits(QPArcResultsHandle handle, uint32_t* hits)
{
    if (hits == nullptr) return QP_ERR_BAD_PARAMETER;
    *hits = 0;
    std::shared_ptr<ArcResults> results;
    if (const uint32_t rc = ArcOpen(ArcResultsTable(), handle, &results)) return rc;
    *hits = results->available;
    return 0;
}

QPResultCode QPArcGetSearchResult(QPArcResultsHandle handle, uint32_t index, QPArcResultHandle* out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = nullptr;
    std::shared_ptr<ArcResults> results;
    if (const uint32_t rc = ArcOpen(ArcResultsTable(), handle, &results)) return rc;
    // A record without summaries gives QP_ERR_BAD_PARAMETER whatever the index; QP_ERR_INDEX_RANGE
    // needs at least one summary.
    if (results->summaries.empty()) return QP_ERR_BAD_PARAMETER;
    if (index >= results->summaries.size()) return QP_ERR_INDEX_RANGE;
    // Each call makes a new hit with its own copy of the summary, so a hit outlives the results it
    // came from. Two hits made for the same index do not share a fetched session.
    auto hit = std::make_shared<ArcHit>();
    hit->user = results->user;
    hit->summary = results->summaries[index];
    hit->participants = ArcReadParticipants(hit->summary);
    *out = ArcHits().Add(std::move(hit));
    return *out != nullptr ? 0 : kNoMemory;
}

QPResultCode QPArcReleaseResults(QPArcResultsHandle* results)
{
    return ArcRelease(ArcResultsTable(), results);
}

QPResultCode QPArcGetSessionStartTime(QPArcResultHandle handle, uint32_t* time)
{
    return Number(ArcHits(), handle, time, [](ArcHit& hit, uint32_t* out) -> uint32_t {
        // Tested first so that a hit without a summary gets its own code instead of an attribute
        // error.
        if (hit.summary.empty()) return kArcNoSummary;
        return ArcConvTime(hit.summary, kHitTimeCapacity, out);
    });
}

QPResultCode QPArcGetParticipantCount(QPArcResultHandle handle, uint32_t* count)
{
    return Number(ArcHits(), handle, count, [](ArcHit& hit, uint32_t* out) {
        *out = static_cast<uint32_t>(hit.participants.size());
        return 0u;
    });
}

QPResultCode QPArcGetParticipant(QPArcResultHandle hit, uint32_t index, void* text, uint32_t size)
{
    return HitParticipant(hit, index, ArcName::kDn, text, size);
}
QPResultCode QPArcGetParticipantFirstName(QPArcResultHandle hit, uint32_t index, void* text, uint32_t size)
{
    return HitParticipant(hit, index, ArcName::kFirst, text, size);
}
QPResultCode QPArcGetParticipantLastName(QPArcResultHandle hit, uint32_t index, void* text, uint32_t size)
{
    return HitParticipant(hit, index, ArcName::kLast, text, size);
}
QPResultCode QPArcGetParticipantFullName(QPArcResultHandle hit, uint32_t index, void* text, uint32_t size)
{
    return HitParticipant(hit, index, ArcName::kFull, text, size);
}

QPResultCode QPArcGetSummaryText(QPArcResultHandle handle, void* text, uint32_t size)
{
    if (text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    // Cleared early, so the failures below do not leave old text in the caller's buffer.
    ApiTextClear(text, size);
    std::shared_ptr<ArcHit> hit;
    if (const uint32_t rc = ArcOpen(ArcHits(), handle, &hit)) return rc;
    std::lock_guard guard(hit->lock);
    // The plain text is built once and kept as UTF-8; the conversion to the caller's encoding is
    // done on each call.
    if (!hit->text) {
        uint32_t length = 0;
        // The first call, with a null buffer, asks for the length; the second fills a string of
        // that size.
        if (const uint32_t rc = QPArcGetXmlText(hit->summary.c_str(), "<conv", nullptr, &length)) return rc;
        std::string content(length, '\0');
        if (length != 0) {
            if (const uint32_t rc = QPArcGetXmlText(hit->summary.c_str(), "<conv", content.data(), &length)) return rc;
            // The length counts the terminator: a length of 6 for "hello" is cut to 5 characters.
            // Skipping length 0 keeps the subtraction from wrapping.
            content.resize(length - 1);
        }
        std::string plain = DecodedXmlValue(content);
        // Done after decoding, so line breaks that the decoding itself brings out are removed too.
        // They are dropped, not replaced by a space.
        std::erase_if(plain, [](char c) { return c == '\r' || c == '\n'; });
        hit->text = std::move(plain);
    }
    return Utf8ToApiText(*hit->text, text, size);
}

QPResultCode QPArcGetSession(QPArcResultHandle handle, QPArcSessionHandle* out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = nullptr;
    std::shared_ptr<ArcHit> hit;
    if (const uint32_t rc = ArcOpen(ArcHits(), handle, &hit)) return rc;
    // Held through the request as well, so two callers cannot both fetch the session for one hit.
    // Other calls that need this hit's lock wait for the server's reply.
    std::lock_guard guard(hit->lock);
    // Retain adds the caller's use to the kept session. If the handle can no longer be retained,
    // the session is fetched again.
    if (hit->session != nullptr && ArcSessions().Retain(hit->session)) {
        *out = hit->session;
        return 0;
    }
    // The summary is what names the session to the server, so without one there is nothing to ask
    // with. A session already kept does not need it.
    if (hit->summary.empty()) return kArcNoSummary;
    FieldArray request, reply;
    std::string sealed;
    // The summary travels sealed and the session text comes back the same way; ArcOpenText undoes
    // it below.
    if (const uint32_t rc = ArcSeal(hit->summary, &sealed)) return rc;
    if (const uint32_t rc = qpfields::AddTextField(request.out(), "QP_A_SZ_SUMMARY_XML", sealed, FT_SZ)) return rc;
    if (const uint32_t rc = ArcAsk(*hit->user, "getarcsession", request.get(), reply.out())) return rc;
    FIELD* field = qpfields::FindPresent(reply.get(), "QP_A_SZ_SESSION_XML");
    // A reply without the text, or with an empty one, counts as no session and not as an empty
    // session.
    if (field == nullptr || qpfields::TextOf(*field).empty()) return kArcNoSession;
    std::string xml;
    if (const uint32_t rc = ArcOpenText(std::string(qpfields::TextOf(*field)), &xml)) return rc;
    QPArcSessionHandle session = nullptr;
    if (const uint32_t rc = NewSession(hit->user, std::move(xml), &session)) return rc;
    // One use for the caller, one for the hit.
    ArcSessions().Retain(session);
    // This use is given back by ~ArcHit, so the caller's release of its handle does not take the
    // session from the hit.
    hit->session = session;
    *out = session;
    return 0;
}

// Ends the hit's own use of its session; a session handle the caller got from QPArcGetSession
// keeps its use.
QPResultCode QPArcReleaseSearchResult(QPArcResultHandle* hit)
{
    return ArcRelease(ArcHits(), hit);
}

QPResultCode QPArcSessionGetStartTime(QPArcSessionHandle handle, uint32_t* time)
{
    return Number(ArcSessions(), handle, time, [](ArcSession& session, uint32_t* out) -> uint32_t {
        // ArcConvTime sets its result to 0 before it reads, so a failure leaves start at 0 and the
        // next call tries again.
        if (session.start == 0)
            if (const uint32_t rc = ArcConvTime(session.xml, kSessionTimeCapacity, &session.start)) return rc;
        *out = session.start;
        return 0;
    });
}

QPResultCode QPArcSessionGetParticipantCount(QPArcSessionHandle handle, uint32_t* count)
{
    return Number(ArcSessions(), handle, count, [](ArcSession& session, uint32_t* out) {
        *out = static_cast<uint32_t>(SessionParticipants(session).size());
        return 0u;
    });
}

QPResultCode QPArcSessionGetParticipant(QPArcSessionHandle session, uint32_t index, void* text, uint32_t size)
{
    return SessionParticipant(session, index, ArcName::kDn, text, size);
}
QPResultCode QPArcSessionGetParticipantFirstName(QPArcSessionHandle session, uint32_t index, void* text,
                                                 uint32_t size)
{
    return SessionParticipant(session, index, ArcName::kFirst, text, size);
}
QPResultCode QPArcSessionGetParticipantLastName(QPArcSessionHandle session, uint32_t index, void* text,
                                                uint32_t size)
{
    return SessionParticipant(session, index, ArcName::kLast, text, size);
}
QPResultCode QPArcSessionGetParticipantFullName(QPArcSessionHandle session, uint32_t index, void* text,
                                                uint32_t size)
{
    return SessionParticipant(session, index, ArcName::kFull, text, size);
}

// The events were collected when NewSession built the record, so counting parses nothing.
QPResultCode QPArcGetEventCount(QPArcSessionHandle handle, uint32_t* count)
{
    return Number(ArcSessions(), handle, count, [](ArcSession& session, uint32_t* out) {
        *out = static_cast<uint32_t>(session.events.size());
        return 0u;
    });
}

QPResultCode QPArcGetEvent(QPArcSessionHandle handle, uint32_t index, QPArcEventHandle* out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = nullptr;
    std::shared_ptr<ArcSession> session;
    if (const uint32_t rc = ArcOpen(ArcSessions(), handle, &session)) return rc;
    auto event = std::make_shared<ArcEvent>();
    {
        std::lock_guard guard(session->lock);
        if (index >= session->events.size()) return QP_ERR_INDEX_RANGE;
        // The event gets field storage of its own, so its getters work under the event's lock
        // without touching the session's array.
        if (const RESULT rc = CopyFieldArrayBlanks(event->fields.out(), session->events[index], 0)) return rc;
        // Called for its effect alone: Person reads session->participants without parsing, and
        // names of later events would not be found if the list were still unset.
        SessionParticipants(*session);
    }
    // The shared pointer keeps the record but not the handle, which may have been released since
    // it was opened. sessionHandle is set after this succeeds, so ~ArcEvent gives back no use that
    // was not taken.
    if (!ArcSessions().Retain(handle)) return QP_ERR_BAD_PARAMETER;
    event->user = session->user;
    event->session = session;
    event->sessionHandle = handle;
    *out = ArcEvents().Add(std::move(event));
    return *out != nullptr ? 0 : kNoMemory;
}

// A session without events answers QP_ERR_INDEX_RANGE here, while QPArcSessionGetEndEvent answers
// kArcNoEvents.
QPResultCode QPArcSessionGetStartEvent(QPArcSessionHandle session, QPArcEventHandle* event)
{
    return QPArcGetEvent(session, 0, event);
}

QPResultCode QPArcSessionGetEndEvent(QPArcSessionHandle handle, QPArcEventHandle* event)
{
    if (event == nullptr) return QP_ERR_BAD_PARAMETER;
    *event = nullptr;
    uint32_t count = 0;
    if (const uint32_t rc = QPArcGetEventCount(handle, &count)) return rc;
    // Keeps count - 1 from wrapping to 0xFFFFFFFF. With 3 events, index 2 is asked for; the list
    // does not change after NewSession, so the count still holds in the second call.
    if (count == 0) return kArcNoEvents;
    return QPArcGetEvent(handle, count - 1, event);
}

QPResultCode QPArcReleaseSession(QPArcSessionHandle* session)
{
    return ArcRelease(ArcSessions(), session);
}

QPResultCode QPArcConferenceGetAvailHits(QPArcConferenceHandle handle, uint32_t* hits)
{
    return Number(ArcConferences(), handle, hits, [](ArcConference& c, uint32_t* out) {
        *out = c.available;
        return 0u;
    });
}

QPResultCode QPArcConferenceGetStartTime(QPArcConferenceHandle handle, uint32_t* time)
{
    return Number(ArcConferences(), handle, time, [](ArcConference& c, uint32_t* out) -> uint32_t {
        // The time of the first session in the list, kept once read. A conference without sessions
        // succeeds with 0.
        if (c.start == 0 && !c.sessions.empty())
            if (const uint32_t rc = ArcConvTime(c.sessions.front(), kSessionTimeCapacity, &c.start)) return rc;
        *out = c.start;
        return 0;
    });
}

QPResultCode QPArcConferenceGetEndTime(QPArcConferenceHandle handle, uint32_t* time)
{
    return Number(ArcConferences(), handle, time, [](ArcConference& c, uint32_t* out) -> uint32_t {
        // Reads the same "time" attribute as the start does, but from the last session: the result
        // is when that session began, so it depends on the order of the list. With one session,
        // start and end are equal.
        if (c.end == 0 && !c.sessions.empty())
            if (const uint32_t rc = ArcConvTime(c.sessions.back(), kSessionTimeCapacity, &c.end)) return rc;
        *out = c.end;
        return 0;
    });
}

// The first call may parse the text of each session in order to merge them; later calls use the
// kept list.
QPResultCode QPArcConferenceGetParticipantCount(QPArcConferenceHandle handle, uint32_t* count)
{
    return Number(ArcConferences(), handle, count, [](ArcConference& c, uint32_t* out) {
        *out = static_cast<uint32_t>(Merged(c).size());
        return 0u;
    });
}

QPResultCode QPArcConferenceGetParticipant(QPArcConferenceHandle c, uint32_t index, void* text, uint32_t size)
{
    return ConferenceParticipant(c, index, ArcName::kDn, text, size);
}
QPResultCode QPArcConferenceGetParticipantFirstName(QPArcConferenceHandle c, uint32_t index, void* text,
                                                    uint32_t size)
{
    return ConferenceParticipant(c, index, ArcName::kFirst, text, size);
}
QPResultCode QPArcConferenceGetParticipantLastName(QPArcConferenceHandle c, uint32_t index, void* text,
                                                   uint32_t size)
{
    return ConferenceParticipant(c, index, ArcName::kLast, text, size);
}
QPResultCode QPArcConferenceGetParticipantFullName(QPArcConferenceHandle c, uint32_t index, void* text,
                                                   uint32_t size)
{
    return ConferenceParticipant(c, index, ArcName::kFull, text, size);
}

// Counts the texts held in the record, which bounds the index of QPArcConferenceGetSession;
// QPArcConferenceGetAvailHits reports a separate number.
QPResultCode QPArcConferenceGetSessionCount(QPArcConferenceHandle handle, uint32_t* count)
{
    return Number(ArcConferences(), handle, count, [](ArcConference& c, uint32_t* out) {
        *out = static_cast<uint32_t>(c.sessions.size());
        return 0u;
    });
}

QPResultCode QPArcConferenceGetSession(QPArcConferenceHandle handle, uint32_t index, QPArcSessionHandle* session)
{
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    *session = nullptr;
    std::shared_ptr<ArcConference> conference;
    if (const uint32_t rc = ArcOpen(ArcConferences(), handle, &conference)) return rc;
    std::string xml;
    {
        std::lock_guard guard(conference->lock);
        if (index >= conference->sessions.size()) return QP_ERR_INDEX_RANGE;
        // Copied so that the decoding in NewSession runs without the conference's lock.
        xml = conference->sessions[index];
    }
    // An empty text is not an error: the call returns 0 with *session null, so the caller must
    // check the handle too.
    if (xml.empty()) return 0;
    // Nothing is kept in the conference, so asking twice for one index gives two separate records,
    // each to be released.
    return NewSession(conference->user, std::move(xml), session);
}

// Sessions already handed out stay usable, as each has its own copy of the text.
QPResultCode QPArcReleaseConference(QPArcConferenceHandle* conference)
{
    return ArcRelease(ArcConferences(), conference);
}
