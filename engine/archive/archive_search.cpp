// Archive searches: the query (user IDs and text enciphered under the results key, both time bounds
// always), the start over a range of hits, the polls that bring pages of hits, the stop, and conference
// searches that ask for every archived session of one conversation.
#include <cstdlib>
#include <optional>
#include <string>

#include "common/wire/client_result_codes.h"
#include "engine/archive/archive_records.h"
#include "engine/archive/archive_xml.h"
#include "engine/search/search_record.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"
#include "server/base/field_allocator.h"

using namespace qpenv;
using qpfields::FieldArray;

namespace {

// Builds enciphered query fields, sends them on the user's connection and turns the replies into
// records behind handles. A plain search gets its query from QPArcDefineQuery and
// QPArcAddParticipant, is started by QPArcRangedSearch, and is then polled by QPArcGetResults
// until its state is no longer a running one. A conference search is created already started from
// a hit's summary, and QPArcGetConferenceResults gathers its sessions over repeated polls. Both
// kinds share ArcSearch, whose lock guards the ID, state and query and is let go before a request
// is sent.
constexpr size_t kMaxUserId = 383;
constexpr uint32_t kConferenceSpan = 172800;  // two days either side of the hit
// Room for 38 characters and the terminator.
constexpr size_t kCidCapacity = 39;
// Room for the eight hex digits of a time and the terminator.
constexpr size_t kHitTimeCapacity = 9;

// Tells whether the server still has to be asked. A ready page counts as running, so polling goes
// on after it; in the other states the stored state is the answer and no request goes out.
bool Running(uint16_t state)
{
    return state == QP_ARC_STATE_STARTED || state == QP_ARC_STATE_QUEUED || state == QP_ARC_STATE_SEARCHING ||
           state == QP_ARC_STATE_PAGE_READY;
}

// The archive search behind a handle: a directory search's handle is another kind.
uint32_t OpenSearch(MM_VOID handle, std::shared_ptr<ArcSearch>* search)
{
    if (handle == nullptr) return QP_ERR_BAD_PARAMETER;
    // Tested before the lookup, so that this mistake gets its own code rather than the plain
    // QP_ERR_BAD_PARAMETER below.
    if (SearchOf(handle)) return kArcWrongKind;
    *search = ArcSearches().Find(handle);
    if (!*search) return QP_ERR_BAD_PARAMETER;
    // *search is already filled when this reports a logged-out user, so callers must go by the
    // code and not by the pointer.
    return ArcConnected(*(*search)->user);
}

// The text is enciphered first, and a failure there returns before the field array is touched.
uint32_t AddSealed(FIELD** fields, const char* tag, const std::string& text)
{
    std::string sealed;
    if (const uint32_t rc = ArcSeal(text, &sealed)) return rc;
    return qpfields::AddTextField(fields, tag, sealed, FT_SZ);
}

uint32_t AddUserId(FIELD** fields, const void* userId)
{
    // The limit counts UTF-8 bytes before enciphering, not characters: 383 bytes pass and 384 are
    // refused, so an ID with multi-byte letters reaches it with fewer characters.
    const std::string utf8 = ApiTextToUtf8(userId);
    if (utf8.size() > kMaxUserId) return kTextDoesNotFit;
    return AddSealed(fields, "QP_A_SZ_USERID", utf8);
}

// The value is stored in the field itself, with no separate block to own; `type` defaults to a
// 32-bit number and is overridden for the 16-bit search type.
uint32_t AddNumber(FIELD** fields, const char* tag, uint32_t value, uint8_t type = FT_UD)
{
    return AddField(fields, tag, 0, FM_PLAIN, 0, value, type);
}

// The range fields of a start; a hit count or maximum of 0 is refused.
uint32_t AddRange(FIELD** fields, uint32_t first, uint32_t count, uint32_t max, uint16_t type)
{
    if (first == 0 || count == 0 || max == 0) return QP_ERR_BAD_PARAMETER;
    // Positions are 1-based and inclusive, and the maximum is counted from `first`. With first 11,
    // count 10 and max 50 the fields are: last hit allowed 60, start 11, finish 20.
    if (const uint32_t rc = AddNumber(fields, "QP_A_UD_ARC_MAX_HITS", first + max - 1)) return rc;
    if (const uint32_t rc = AddNumber(fields, "QP_A_UD_ARC_START", first)) return rc;
    if (const uint32_t rc = AddNumber(fields, "QP_A_UD_ARC_FINISH", first + count - 1)) return rc;
    return AddNumber(fields, "QP_A_UW_SEARCH_TYPE", type, FT_UW);
}

// Sends "searcharchive" and takes the search's ID from the reply.
uint32_t Start(ArcUser& user, const FIELD* request, uint32_t* id)
{
    FieldArray reply;
    if (const uint32_t rc = ArcAsk(user, "searcharchive", request, reply.out())) return rc;
    FIELD* field = qpfields::FindPresent(reply.get(), "QP_A_UD_OBJECT_ID");
    // An ID of 0 is refused like a missing one, because 0 is what a search holds before its start.
    if (field == nullptr || static_cast<uint32_t>(field->value) == 0) return QP_ERR_ATTRIBUTE_NOT_FOUND;
    *id = static_cast<uint32_t>(field->value);
    return 0;
}

// The empty optional lets callers tell a missing number from 0: Poll then keeps the old state, and
// a conference keeps its earlier available count.
std::optional<uint32_t> NumberOf(FIELD* reply, const char* tag)
{
    // A number of 0 is a value too; only a field marked not to be sent is absent.
    FIELD* field = LocateFieldExact(tag, reply);
    if (field == nullptr || field->method == FM_IGNORE) return std::nullopt;
    return static_cast<uint32_t>(field->value);
}

// One "getarcresults" on a running search: its reply, the search's new state set.
uint32_t Poll(ArcSearch& search, FieldArray* reply)
{
    uint32_t id = 0;
    {
        // Only the ID is read under the lock. Holding it across the request would block the
        // search's other calls for the whole round trip, and taking it again below would deadlock.
        std::lock_guard guard(search.lock);
        id = search.id;
    }
    FieldArray request;
    if (const uint32_t rc = AddNumber(request.out(), "QP_A_UD_OBJECT_ID", id)) return rc;
    if (const uint32_t rc = ArcAsk(*search.user, "getarcresults", request.get(), reply->out())) return rc;
    // A reply without a status leaves the previous state standing, so the search still counts as
    // running and can be polled again.
    if (const auto state = NumberOf(reply->get(), "QP_A_UW_STATUS")) {
        std::lock_guard guard(search.lock);
        search.state = static_cast<uint16_t>(*state);
    }
    return 0;
}

// The members of the reply's non-empty results list, or null.
FIELD* ResultsOf(FIELD* reply)
{
    FIELD* results = qpfields::FindPresent(reply, "QP_A_FA_RESULTS");
    if (results == nullptr || results->type != FT_FA) return nullptr;
    auto* members = reinterpret_cast<FIELD*>(results->value);
    // An array ends with a field whose tag is null, so a first member without a tag means an empty
    // list. Callers can then treat an empty list and a missing one alike.
    return members != nullptr && members->tag != nullptr ? members : nullptr;
}

uint32_t Release(QPArcSearchHandle* handle)
{
    if (handle == nullptr || *handle == nullptr) return 0;
    // The kind is checked before the release, so a directory search's handle is refused and left
    // uncleared.
    if (SearchOf(*handle)) return kArcWrongKind;
    return ArcRelease(ArcSearches(), handle);
}

}  // namespace

QPResultCode QPArcCreateSearch(QPArcUserHandle handle, QPArcSearchHandle* search)
{
    if (search == nullptr) return QP_ERR_BAD_PARAMETER;
    *search = nullptr;
    auto user = ArcUsers().Find(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    if (const uint32_t rc = ArcConnected(*user)) return rc;
    auto record = std::make_shared<ArcSearch>();
    // The search shares ownership of the user record, which therefore outlives a logout for as
    // long as the search exists.
    record->user = std::move(user);
    *search = ArcSearches().Add(std::move(record));
    return *search != nullptr ? 0 : kNoMemory;
}

QPResultCode QPArcDefineQuery(QPArcSearchHandle handle, const void* userId, uint32_t start, uint32_t end,
                              const void* text)
{
    std::shared_ptr<ArcSearch> search;
    if (const uint32_t rc = OpenSearch(handle, &search)) return rc;
    std::lock_guard guard(search->lock);
    if (search->state != QP_ARC_STATE_DEFINED) return QP_ERR_SEARCH_ALREADY_RUN;
    // The old query goes first and the new one is moved in only when complete. A failure in
    // between leaves no query, and QPArcRangedSearch then answers kArcNoQuery. Participants added
    // earlier are dropped too, so QPArcAddParticipant belongs after this call.
    search->query.reset();
    FieldArray query;
    // An empty user ID or text puts no field in the query, so it does not narrow the search.
    if (!ApiTextIsEmpty(userId))
        if (const uint32_t rc = AddUserId(query.out(), userId)) return rc;
    if (!ApiTextIsEmpty(text))
        if (const uint32_t rc = AddSealed(query.out(), "QP_A_SZ_MESSAGE_BODY", ApiTextToUtf8(text))) return rc;
    // The bounds travel as decimal text, not as number fields, and 0 is sent as "0" rather than
    // left out.
    if (const uint32_t rc = qpfields::AddTextField(query.out(), "QP_A_SZ_START_TIME", std::to_string(start), FT_SZ))
        return rc;
    if (const uint32_t rc = qpfields::AddTextField(query.out(), "QP_A_SZ_END_TIME", std::to_string(end), FT_SZ))
        return rc;
    search->query = std::move(query);
    return 0;
}

QPResultCode QPArcAddParticipant(QPArcSearchHandle handle, const void* userId)
{
    std::shared_ptr<ArcSearch> search;
    if (const uint32_t rc = OpenSearch(handle, &search)) return rc;
    if (ApiTextIsEmpty(userId)) return QP_ERR_BAD_PARAMETER;
    std::lock_guard guard(search->lock);
    // The query is fixed once the search has been started or stopped, since nothing here sets the
    // state back to defined.
    if (search->state != QP_ARC_STATE_DEFINED) return QP_ERR_SEARCH_ALREADY_RUN;
    return AddUserId(search->query.out(), userId);
}

QPResultCode QPArcRangedSearch(QPArcSearchHandle handle, uint32_t first, uint32_t count, uint32_t max)
{
    std::shared_ptr<ArcSearch> search;
    if (const uint32_t rc = OpenSearch(handle, &search)) return rc;
    FieldArray request;
    {
        std::lock_guard guard(search->lock);
        // Only a running search is refused. One that has finished or been stopped can be started
        // again with the same query, for instance over the next range of hits.
        if (Running(search->state)) return QP_ERR_SEARCH_ALREADY_RUN;
        if (search->query.empty()) return kArcNoQuery;
        // The range fields go into a copy; added to the stored query, they would pile up with each
        // new start.
        if (const RESULT rc = CopyFieldArrayBlanks(request.out(), search->query.get(), 0)) return rc;
    }
    if (const uint32_t rc = AddRange(request.out(), first, count, max, 1)) return rc;
    uint32_t id = 0;
    if (const uint32_t rc = Start(*search->user, request.get(), &id)) return rc;
    std::lock_guard guard(search->lock);
    // ID and state change only after the server has accepted the start, so a failed one leaves the
    // search as it was.
    search->id = id;
    search->state = QP_ARC_STATE_STARTED;
    return 0;
}

QPResultCode QPArcSearch(QPArcSearchHandle search, uint32_t count, uint32_t max)
{
    return QPArcRangedSearch(search, 1, count, max);
}

QPResultCode QPArcGetSearchID(QPArcSearchHandle handle, uint32_t* id)
{
    if (id == nullptr) return QP_ERR_BAD_PARAMETER;
    *id = 0;
    std::shared_ptr<ArcSearch> search;
    if (const uint32_t rc = OpenSearch(handle, &search)) return rc;
    std::lock_guard guard(search->lock);
    *id = search->id;
    return 0;
}

QPResultCode QPArcGetResults(QPArcSearchHandle handle, uint16_t* state, QPArcResultsHandle* results, uint32_t* count)
{
    if (state == nullptr || results == nullptr || count == nullptr) return QP_ERR_BAD_PARAMETER;
    *state = QP_ARC_STATE_FAILED;
    *results = nullptr;
    *count = 0;
    std::shared_ptr<ArcSearch> search;
    if (const uint32_t rc = OpenSearch(handle, &search)) return rc;
    bool running = false;
    {
        std::lock_guard guard(search->lock);
        // A conference search holds no query and is refused here; its results come through
        // QPArcGetConferenceResults.
        if (search->query.empty()) return QP_ERR_BAD_PARAMETER;
        running = Running(search->state);
        if (!running) *state = search->state;
    }
    // A search that is not running answers with its stored state, a null results handle and a
    // count of 0, without a request.
    if (!running) return 0;
    FieldArray reply;
    if (const uint32_t rc = Poll(*search, &reply)) return rc;
    {
        std::lock_guard guard(search->lock);
        *state = search->state;
    }
    FIELD* members = ResultsOf(reply.get());
    // A poll that brings no hits is a success: the caller gets the new state, no handle and a
    // count of 0, and asks again while the search runs.
    if (members == nullptr) return 0;
    FIELD* sealed = qpfields::FindPresent(members, "QP_A_SZ_RESULTS_XML");
    std::string xml;
    if (sealed != nullptr)
        if (const uint32_t rc = ArcOpenText(std::string(qpfields::TextOf(*sealed)), &xml)) return rc;
    const auto start = NumberOf(reply.get(), "QP_A_UD_ARC_START");
    const auto finish = NumberOf(reply.get(), "QP_A_UD_ARC_FINISH");
    // The count comes from the range the server reports, not from the summaries decoded below:
    // start 11 and finish 20 give 10. A missing bound, a start of 0 or a finish before the start
    // gives 0.
    const uint32_t page = start && finish && *start != 0 && *finish >= *start ? *finish - *start + 1 : 0;

    auto record = std::make_shared<ArcResults>();
    record->user = search->user;
    record->available = NumberOf(reply.get(), "QP_A_UD_ARC_AVAILABLE").value_or(0);
    // A hit that cannot be read ends the list; the hits before it stay.
    FieldArray summaries;
    QPArcDecodeResults(xml.c_str(), summaries.out());
    for (FIELD* f = summaries.get(); f != nullptr && f->tag != nullptr; ++f)
        if (f->method != FM_IGNORE) record->summaries.emplace_back(qpfields::TextOf(*f));
    *results = ArcResultsTable().Add(std::move(record));
    if (*results == nullptr) return kNoMemory;
    *count = page;
    return 0;
}

QPResultCode QPArcStopSearch(QPArcSearchHandle handle)
{
    std::shared_ptr<ArcSearch> search;
    if (const uint32_t rc = OpenSearch(handle, &search)) return rc;
    uint32_t id = 0;
    {
        std::lock_guard guard(search->lock);
        // A search that was not started stays defined, so its query can still be changed.
        if (search->state == QP_ARC_STATE_DEFINED) return 0;
        const bool running = Running(search->state);
        // Set before the request is sent, so the search counts as stopped here even if that
        // request fails.
        search->state = QP_ARC_STATE_STOPPED;
        if (!running) return 0;
        id = search->id;
    }
    FieldArray request;
    if (const uint32_t rc = AddNumber(request.out(), "QP_A_UD_OBJECT_ID", id)) return rc;
    return ArcAsk(*search->user, "stopsearch", request.get());
}

QPResultCode QPArcReleaseSearch(QPArcSearchHandle* search)
{
    return Release(search);
}

QPResultCode QPArcCreateRangedConferenceSearch(QPArcResultHandle hitHandle, uint32_t first, uint32_t count,
                                               uint32_t max, QPArcSearchHandle* out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = nullptr;
    std::shared_ptr<ArcHit> hit;
    if (const uint32_t rc = ArcOpen(ArcHits(), hitHandle, &hit)) return rc;
    // AddRange repeats this check, but here a bad range is refused before the summary is read and
    // anything is enciphered.
    if (first == 0 || count == 0 || max == 0) return QP_ERR_BAD_PARAMETER;
    std::string summary;
    {
        std::lock_guard guard(hit->lock);
        // Copied out so that the hit's lock is not held during the parsing and the request.
        summary = hit->summary;
    }
    if (summary.empty()) return kArcNoSummary;
    // Read through buffers of fixed size: a longer value is refused, never cut.
    char cid[kCidCapacity] = {};
    char time[kHitTimeCapacity] = {};
    uint32_t length = 0;
    if (const uint32_t rc = QPArcGetXmlAttribute(summary.c_str(), "<conv", "cid", cid, sizeof cid, &length)) return rc;
    if (const uint32_t rc = QPArcGetXmlAttribute(summary.c_str(), "<conv", "time", time, sizeof time, &length))
        return rc;
    // The time is hexadecimal, while the bounds are sent in decimal: "00100000" is 1048576, which
    // gives a start of 875776 and an end of 1221376.
    const uint32_t t = static_cast<uint32_t>(std::strtoul(time, nullptr, 16));

    FieldArray request;
    if (const uint32_t rc = AddSealed(request.out(), "QP_A_SZ_OBJECT_ID", cid)) return rc;
    if (const uint32_t rc = qpfields::AddTextField(request.out(), "QP_A_SZ_START_TIME",
                                                        std::to_string(t - kConferenceSpan), FT_SZ))
        return rc;
    if (const uint32_t rc = qpfields::AddTextField(request.out(), "QP_A_SZ_END_TIME",
                                                        std::to_string(t + kConferenceSpan), FT_SZ))
        return rc;
    if (const uint32_t rc = AddRange(request.out(), first, count, max, 2)) return rc;
    uint32_t id = 0;
    if (const uint32_t rc = Start(*hit->user, request.get(), &id)) return rc;
    // The query stays empty, as the request has already gone out. QPArcRangedSearch therefore
    // cannot run this search again, not even after it has ended.
    auto search = std::make_shared<ArcSearch>();
    search->user = hit->user;
    search->id = id;
    search->state = QP_ARC_STATE_STARTED;
    *out = ArcSearches().Add(std::move(search));
    return *out != nullptr ? 0 : kNoMemory;
}

QPResultCode QPArcCreateConferenceSearch(QPArcResultHandle hit, uint32_t count, uint32_t max, QPArcSearchHandle* search)
{
    return QPArcCreateRangedConferenceSearch(hit, 1, count, max, search);
}

QPResultCode QPArcGetConferenceResults(QPArcSearchHandle handle, uint16_t* state, QPArcConferenceHandle* conference,
                                       uint32_t* count)
{
    if (state == nullptr || conference == nullptr || count == nullptr) return QP_ERR_BAD_PARAMETER;
    *state = QP_ARC_STATE_FAILED;
    *count = 0;
    std::shared_ptr<ArcSearch> search;
    if (const uint32_t rc = OpenSearch(handle, &search)) return rc;
    std::shared_ptr<ArcConference> record;
    // Unlike the other outputs, *conference is also an input: null makes a new record, and passing
    // the handle back on later polls adds to the same one. A handle made here stays set if the
    // poll below fails, so the caller still has to release it.
    if (*conference == nullptr) {
        record = std::make_shared<ArcConference>();
        record->user = search->user;
        *conference = ArcConferences().Add(record);
        if (*conference == nullptr) return kNoMemory;
    } else if (const uint32_t rc = ArcOpen(ArcConferences(), *conference, &record)) {
        return rc;
    }
    bool running = false;
    {
        std::lock_guard guard(search->lock);
        running = Running(search->state);
    }
    if (running) {
        FieldArray reply;
        if (const uint32_t rc = Poll(*search, &reply)) return rc;
        std::lock_guard guard(record->lock);
        if (const auto available = NumberOf(reply.get(), "QP_A_UD_ARC_AVAILABLE")) record->available = *available;
        for (FIELD* f = ResultsOf(reply.get()); f != nullptr && f->tag != nullptr; ++f) {
            if (!qpfields::IsPresent(f) || f->value == 0) continue;
            std::string xml;
            // A session that cannot be deciphered ends the call with its code; those stored before
            // it stay in the record.
            if (const uint32_t rc = ArcOpenText(std::string(qpfields::TextOf(*f)), &xml)) return rc;
            record->sessions.push_back(std::move(xml));
        }
    }
    // The conference lock of the block above is released by now, so this function takes the two
    // locks together only in the order search, then conference.
    std::lock_guard guard(search->lock);
    *state = search->state;
    std::lock_guard guardConference(record->lock);
    *count = static_cast<uint32_t>(record->sessions.size());
    return 0;
}
