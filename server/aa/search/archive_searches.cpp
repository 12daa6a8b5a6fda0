// The search monitor, its thread and the searches' records, pages and requests.
#include "server/aa/search/archive_searches.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "server/aa/archive/conversation_storage.h"
#include "server/aa/archive/xml_tags.h"
#include "server/aa/search/archive_query.h"
#include "server/aa/search/archive_search_tags.h"
#include "server/aa/search/client_results.h"
#include "server/aa/search/index_search.h"
#include "server/aa/search/module_search.h"
#include "server/aa/search/search_audit.h"
#include "server/aa/store/archive_error_map.h"
#include "server/base/field_allocator.h"
#include "server/base/files.h"
#include "server/base/text_cipher.h"
#include "server/base/threads.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

using engine_fields::FieldArray;

namespace {

constexpr RESULT kNoSearch = 0xD121;
constexpr uint32_t kStackSize = 65536;
constexpr uint32_t kIdlePauseMs = 500;
std::atomic<uint32_t> g_idlePauseMs{kIdlePauseMs};
constexpr uint32_t kHitBytes = 2048;  // first guess of a hit's share of a page
constexpr TextCipherKey kResultKey = 2;

// What a search is, apart from its lock: the record and the search thread's working copy share it.
struct SearchState {
    uint16_t type = 1;
    bool prepared = false;
    FieldArray request;
    FieldArray results;
    uint16_t state = ARC_SEARCH_PENDING;
    RESULT error = 0;
    uint32_t lastActivity = 0;
    uint32_t maxHits = 0, firstHit = 0, lastHit = 0;
    uint32_t available = 0;  // 0: not counted yet
};

struct ArchiveSearch {
    uint64_t owner = 0;  // the session that created it; no other session reads or stops it
    std::string user;    // its DN: the searches are counted and served per user
    std::mutex lock;
    SearchState s;
};

// Open searches count against the bounds; stopped and finished ones are freed within seconds.
bool IsOpen(ArchiveSearch& search)
{
    std::lock_guard guard(search.lock);
    return search.s.state != ARC_SEARCH_STOPPED && search.s.state != ARC_SEARCH_FINISHED;
}

// A search that nobody will fetch a page of again gives its page's memory back at once.
void Close(SearchState& s, uint16_t state, uint32_t now)
{
    s.state = state;
    s.lastActivity = now;
    s.results.reset();
}

uint32_t Elapsed(uint32_t now, uint32_t since)
{
    return now > since ? now - since : 0;
}

// A number field's value (a number in place, or a decimal text).
bool NumberOf(FIELD* f, uint32_t* value)
{
    if (!engine_fields::IsPresent(f)) return false;
    if (engine_fields::IsTextField(*f)) {
        const auto n = engine_fields::ParseDecimal(engine_fields::TextOf(*f));
        if (!n) return false;
        *value = *n;
        return true;
    }
    if (f->type == FT_FA || f->type == FT_MULTI || f->type == FT_BYTES || f->type == FT_MEMORY) return false;
    *value = static_cast<uint32_t>(f->value);
    return true;
}

// `text` enciphered with key 2 as a text field `tag` of *array.
RESULT AddEnciphered(FIELD** array, const char* tag, const char* text)
{
    char* out = nullptr;
    if (RESULT rc = EncryptEncodeAttribute(kResultKey, text, &out); rc != 0) return rc;
    const RESULT rc = AddField(array, tag, engine_fields::TextFieldSize(std::strlen(out)), FM_PLAIN, 0,
                               reinterpret_cast<uintptr_t>(out), FT_SZ);
    if (rc != 0) MemFree_t(&out);
    return rc;
}

RESULT AddNumber(FIELD** array, const char* tag, uint32_t value, uint8_t type)
{
    return AddField(array, tag, 0, FM_PLAIN, 0, value, type);
}

// A stored conversation read back by its summary, as text.
RESULT ReadSession(ArchiveModule* module, const char* summary, std::string* text)
{
    uint32_t length = 0;
    if (RESULT rc = QPArcGetSessionLength(module, summary, &length); rc != 0) return rc;
    std::vector<char> data(size_t{length} + 1, '\0');
    uint32_t n = length + 1;
    if (RESULT rc = QPArcReadSession(module, summary, data.data(), &n); rc != 0) return rc;
    text->assign(data.data(), strnlen(data.data(), data.size()));
    return 0;
}

}  // namespace

struct ArchiveSearchMonitor {
    QP_Engine* engine = nullptr;
    ArchiveModule* module = nullptr;
    std::mutex listLock;  // before any search's lock
    std::vector<std::pair<uint32_t, std::shared_ptr<ArchiveSearch>>> searches;
    MM_VOID thread = nullptr;
    uint32_t nextNumber = 1;
    // Whose turn it was last, and each user's search served last (the search thread's own).
    std::string lastUser;
    std::map<std::string, uint32_t> lastServed;
    // The thread sleeps between passes only until work arrives (a search created, a page fetched so the
    // next is wanted) or it is told to stop; the idle pause is left for the time rules alone.
    std::mutex wakeLock;
    std::condition_variable wake;
    bool workArrived = false;  // guarded by wakeLock
    bool stopping = false;     // guarded by wakeLock

    void Wake()
    {
        {
            std::lock_guard guard(wakeLock);
            workArrived = true;
        }
        wake.notify_one();
    }
    // Taken at the start of a pass: work that arrives after it wakes the next sleep.
    void TakeWork()
    {
        std::lock_guard guard(wakeLock);
        workArrived = false;
    }
    // Sleeps up to the idle pause, less when work arrives or a stop is asked. False when asked to stop.
    bool Sleep()
    {
        std::unique_lock guard(wakeLock);
        wake.wait_for(guard, std::chrono::milliseconds(g_idlePauseMs.load()),
                      [this] { return workArrived || stopping; });
        return !stopping;
    }
    void Stop()
    {
        {
            std::lock_guard guard(wakeLock);
            stopping = true;
        }
        wake.notify_one();
    }

    std::shared_ptr<ArchiveSearch> Find(uint32_t number)
    {
        std::lock_guard guard(listLock);
        for (auto& [n, search] : searches)
            if (n == number) return search;
        return nullptr;
    }
};

namespace {

// Deciphers, prepares and enciphers again the working copy's query fields.
RESULT Prepare(ArchiveSearchMonitor* m, SearchState& w)
{
    FieldArray fields;
    if (RESULT rc = CopyFieldArray(fields.out(), w.request.get()); rc != 0) return rc;
    if (RESULT rc = ArcDecipherQueryFields(fields.get()); rc != 0) return rc;
    if (RESULT rc = ArcPrepareQueryFields(m->engine, fields.get()); rc != 0) return rc;
    if (RESULT rc = ArcEncipherQueryFields(fields.get()); rc != 0) return rc;
    w.request = std::move(fields);
    w.prepared = true;
    return 0;
}

// The results of a page of whole sessions: each hit's stored conversation, enciphered; *kept hits of the
// page, fewer when the next would pass the page's bytes.
RESULT SessionResults(ArchiveModule* module, const char* page, uint32_t hits, FieldArray* results,
                      uint32_t* kept)
{
    size_t bytes = 0;
    *kept = hits;
    for (uint32_t hit = 1; hit <= hits; ++hit) {
        uint32_t length = 0;
        if (RESULT rc = XmlHitItemInfoLength(page, hit, &length); rc != 0) return ArcMapModuleError(rc);
        std::vector<char> summary(size_t{length} + 1, '\0');
        if (RESULT rc = XmlHitItemInfo(page, hit, summary.data(), length + 1); rc != 0)
            return ArcMapModuleError(rc);
        std::string session;
        if (RESULT rc = ReadSession(module, summary.data(), &session); rc != 0) return ArcMapModuleError(rc);
        if (hit > 1 && bytes + session.size() > ARC_SEARCH_PAGE_BYTES) {
            *kept = hit - 1;
            return 0;
        }
        bytes += session.size();
        if (RESULT rc = AddEnciphered(results->out(), QP_A_SZ_SESSION_XML, session.c_str()); rc != 0)
            return rc;
    }
    return 0;
}

// Hits first.. (at most n) of the query as a results text in *page; *returned hits.
RESULT AskPage(ArchiveModule* module, const std::string& query, uint32_t first, uint32_t n,
               std::vector<char>* page, uint32_t* returned)
{
    const auto length = static_cast<uint32_t>(query.size());
    page->assign(size_t{n} * kHitBytes, '\0');
    uint32_t capacity = static_cast<uint32_t>(page->size());
    RESULT rc =
        QPArcSearchIndexes(module, query.c_str(), length, first, n, returned, page->data(), &capacity);
    if (rc == ARC_ERR_RESULTS_TOO_BIG) {
        page->assign(capacity, '\0');
        rc = QPArcSearchIndexes(module, query.c_str(), length, first, n, returned, page->data(), &capacity);
    }
    return rc;
}

// Runs the page of hits firstHit..lastHit of the working copy; the state says whether more may follow.
RESULT RunPage(ArchiveSearchMonitor* m, SearchState& w)
{
    FieldArray fields;
    if (RESULT rc = CopyFieldArray(fields.out(), w.request.get()); rc != 0) return rc;
    if (RESULT rc = ArcDecipherQueryFields(fields.get()); rc != 0) return rc;
    std::string query;
    if (RESULT rc = BuildArchiveQuery(fields.get(), &query); rc != 0) return rc;
    const auto length = static_cast<uint32_t>(query.size());
    w.results.reset();
    auto ended = [&w]() {
        w.firstHit = w.lastHit = 0;
        w.state = ARC_SEARCH_LAST_PAGE;
        return RESULT{0};
    };

    if (w.available == 0) {
        if (RESULT rc = QPArcCountHits(m->module, query.c_str(), length, &w.available); rc != 0)
            return ArcMapModuleError(rc);
        if (w.available == 0) return ended();
    }
    const uint32_t first = std::max<uint32_t>(w.firstHit, 1);
    if (first > w.maxHits) return ended();  // the maximum was reached before this page
    if (w.lastHit < first) return QP_ERR_BAD_PARAMETER;
    // The page is cut to a size whose buffer can be had, whatever the client asked for.
    const uint32_t last = std::min<uint32_t>(w.lastHit, first + (ARC_SEARCH_PAGE_MAX - 1));
    uint32_t n = last - first + 1;
    std::vector<char> page;
    uint32_t returned = 0;
    for (;;) {
        if (RESULT rc = AskPage(m->module, query, first, n, &page, &returned); rc != 0)
            return ArcMapModuleError(rc);
        // A results text past the page's bytes is asked again for fewer hits (rare: summaries are small).
        const size_t bytes = strnlen(page.data(), page.size());
        if (w.type == 2 || returned <= 1 || bytes <= ARC_SEARCH_PAGE_BYTES) break;
        n = static_cast<uint32_t>(
            std::clamp<uint64_t>(uint64_t{returned} * ARC_SEARCH_PAGE_BYTES / bytes, 1, returned - 1));
    }
    if (returned == 0) return ended();

    FieldArray results;
    uint32_t kept = returned;
    RESULT rc = 0;
    if (w.type == 2) {
        rc = SessionResults(m->module, page.data(), returned, &results, &kept);
    } else {
        // The client is given file names, not the store's paths.
        std::string text;
        rc = ArcResultsForClient(page.data(), &text)
                 ? AddEnciphered(results.out(), QP_A_SZ_RESULTS_XML, text.c_str())
                 : ArcMapModuleError(ARC_ERR_SEARCH);
    }
    if (rc != 0) return rc;
    w.results = std::move(results);
    w.firstHit = first;
    w.lastHit = first + kept - 1;
    const bool noMore = returned < n && kept == returned;
    w.state = noMore || w.lastHit == w.maxHits ? ARC_SEARCH_LAST_PAGE : ARC_SEARCH_PAGE_READY;
    return 0;
}

// Runs one page of the pending search `number`, on a working copy with no lock held.
void RunSearch(ArchiveSearchMonitor* m, uint32_t number)
{
    std::shared_ptr<ArchiveSearch> search = m->Find(number);
    if (!search) return;
    SearchState w;
    {
        std::lock_guard guard(search->lock);
        const SearchState& s = search->s;
        if (s.state != ARC_SEARCH_PENDING) return;
        if (CopyFieldArray(w.request.out(), s.request.get()) != 0) return;  // stays pending: tried next pass
        w.type = s.type;
        w.prepared = s.prepared;
        w.maxHits = s.maxHits;
        w.firstHit = s.firstHit;
        w.lastHit = s.lastHit;
        w.available = s.available;
        search->s.state = ARC_SEARCH_RUNNING;
    }
    // A search whose preparation failed fails with its code; it is never run again.
    RESULT rc = w.prepared ? 0 : Prepare(m, w);
    w.lastActivity = ArcSearchNow();
    w.lastHit = std::min(w.lastHit, w.maxHits);
    if (rc == 0) rc = RunPage(m, w);
    if (rc != 0) {
        w.results.reset();
        w.state = ARC_SEARCH_FAILED;
        w.error = rc;
    }
    search = m->Find(number);
    if (!search) return;
    std::lock_guard guard(search->lock);
    if (search->s.state != ARC_SEARCH_RUNNING) return;  // stopped meanwhile: the page is dropped
    search->s = std::move(w);
}

struct Pending {
    uint32_t number;
    std::string user;
};

// The searches that get a turn in this pass: one page for each user, the users in turn after the one
// served last, and within a user the search after the one served last, so that many searches of one user
// neither hold up another's nor starve each other.
std::vector<Pending> Turns(ArchiveSearchMonitor* m, const std::vector<Pending>& pending)
{
    std::vector<std::string> users;
    for (const Pending& p : pending)
        if (std::find(users.begin(), users.end(), p.user) == users.end()) users.push_back(p.user);
    if (auto last = std::find(users.begin(), users.end(), m->lastUser); last != users.end())
        std::rotate(users.begin(), last + 1, users.end());
    std::vector<Pending> turns;
    for (const std::string& user : users) {
        const auto served = m->lastServed.find(user);
        const Pending* next = nullptr;
        const Pending* first = nullptr;
        for (const Pending& p : pending) {
            if (p.user != user) continue;
            if (first == nullptr) first = &p;
            if (next == nullptr && served != m->lastServed.end() && p.number > served->second) next = &p;
        }
        turns.push_back(next != nullptr ? *next : *first);
    }
    // Users without a pending search start afresh when they have one again.
    std::erase_if(m->lastServed, [&](const auto& entry) {
        return std::find(users.begin(), users.end(), entry.first) == users.end();
    });
    return turns;
}

// One walk over the searches: time rules applied, one page run for each user with a pending search. True
// when a page was run.
bool MonitorPass(ArchiveSearchMonitor* m)
{
    m->TakeWork();
    const uint32_t now = ArcSearchNow();
    std::vector<Pending> pending;
    {
        std::lock_guard list(m->listLock);
        for (size_t i = 0; i < m->searches.size();) {
            ArchiveSearch& search = *m->searches[i].second;
            std::unique_lock guard(search.lock);
            SearchState& s = search.s;
            const uint32_t idle = Elapsed(now, s.lastActivity);
            if ((s.state == ARC_SEARCH_STOPPED || s.state == ARC_SEARCH_FINISHED) &&
                idle > ARC_SEARCH_FREE_DELAY) {
                guard.unlock();
                m->searches.erase(m->searches.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if ((s.state == ARC_SEARCH_LAST_PAGE || s.state == ARC_SEARCH_ABANDONED ||
                 s.state == ARC_SEARCH_FAILED) &&
                idle > ARC_SEARCH_IDLE_LIMIT) {
                // Given up: freed like a delivered search, a few seconds after this change.
                Close(s, ARC_SEARCH_FINISHED, now);
            } else if (s.state == ARC_SEARCH_PAGE_READY && idle > ARC_SEARCH_PAGE_WAIT) {
                s.state = ARC_SEARCH_ABANDONED;  // its page is never handed out
                s.results.reset();
            } else if (s.state == ARC_SEARCH_PENDING) {
                pending.push_back({m->searches[i].first, search.user});
            }
            ++i;
        }
    }
    for (const Pending& turn : Turns(m, pending)) {
        RunSearch(m, turn.number);
        m->lastUser = turn.user;
        m->lastServed[turn.user] = turn.number;
    }
    return !pending.empty();
}

bool StopAsked(MM_VOID thread)
{
    uint32_t command = 0;
    VhbThrdGetCommand(thread, &command);
    return (command & VHB_THREAD_CMD_STOP) != 0;
}

uint32_t MonitorThread(MM_VOID thread, uintptr_t arg1, uintptr_t, uintptr_t)
{
    auto* m = reinterpret_cast<ArchiveSearchMonitor*>(arg1);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    for (;;) {
        if (StopAsked(thread)) break;
        if (MonitorPass(m)) continue;
        if (!m->Sleep()) break;
    }
    return 0;
}

// The search named by the request's QP_A_UD_OBJECT_ID.
RESULT FindSearch(ArchiveSession* session, FIELD* fields, std::shared_ptr<ArchiveSearch>* search)
{
    if (session == nullptr || session->monitor == nullptr) return QP_ERR_BAD_PARAMETER;
    uint32_t number = 0;
    if (!NumberOf(engine_fields::FindPresent(fields, QP_A_UD_OBJECT_ID), &number))
        return QP_ERR_ATTRIBUTE_NOT_FOUND;
    *search = session->monitor->Find(number);
    if (*search && (*search)->owner != session->id) search->reset();
    return *search ? 0 : kNoSearch;
}

}  // namespace

RESULT ArcSearchMonitorCreate(QP_Engine* engine, ArchiveModule* module, ArchiveSearchMonitor** monitor)
{
    if (module == nullptr || monitor == nullptr) return QP_ERR_BAD_PARAMETER;
    *monitor = nullptr;
    auto m = std::make_unique<ArchiveSearchMonitor>();
    m->engine = engine;
    m->module = module;
    if (RESULT rc = VhbThrdCreate(&m->thread, 0, ARC_SEARCH_THREAD_NAME, MonitorThread, nullptr, kStackSize,
                                  reinterpret_cast<uintptr_t>(m.get()), 0, 0);
        rc != 0)
        return rc;
    *monitor = m.release();
    return 0;
}

void ArcSearchMonitorDestroy(ArchiveSearchMonitor** monitor)
{
    if (monitor == nullptr || *monitor == nullptr) return;
    std::unique_ptr<ArchiveSearchMonitor> m(*monitor);
    *monitor = nullptr;
    if (m->thread != nullptr) {
        VhbThrdSetCommand(m->thread, VHB_THREAD_CMD_STOP);
        m->Stop();
        for (;;) {
            uint32_t status = 0;
            if (VhbThrdGetStatus(m->thread, &status) != 0 || (status & VHB_THREAD_STATUS_ENDED) != 0) break;
            KtrioTimeDelay(100);
        }
        VhbThrdDestroy(&m->thread);
    }
}

RESULT ArcCreateSearch(ArchiveSession* session, FIELD** fields)
{
    if (session == nullptr || session->monitor == nullptr) return ARCP_ERR_PROGRAMMER;
    if (fields == nullptr) return QP_ERR_BAD_PARAMETER;
    ArchiveSearchMonitor* m = session->monitor;
    auto search = std::make_shared<ArchiveSearch>();
    search->owner = session->id;
    search->user = session->dn;
    SearchState& s = search->s;
    if (FIELD* type = engine_fields::FindPresent(*fields, QP_A_UW_SEARCH_TYPE); type != nullptr) {
        uint32_t value = 1;
        if (NumberOf(type, &value) && value == 2) s.type = 2;
        RemoveField(type);
    }
    const std::pair<const char*, uint32_t*> numbers[] = {{QP_A_UD_ARC_MAX_HITS, &s.maxHits},
                                                         {QP_A_UD_ARC_START, &s.firstHit},
                                                         {QP_A_UD_ARC_FINISH, &s.lastHit}};
    for (const auto& [tag, value] : numbers) {
        FIELD* f = engine_fields::FindPresent(*fields, tag);
        if (f == nullptr || !NumberOf(f, value)) return QP_ERR_ATTRIBUTE_NOT_FOUND;
        RemoveField(f);
    }
    FieldArray reply;
    s.lastActivity = ArcSearchNow();
    {
        std::lock_guard list(m->listLock);
        size_t open = 0, mine = 0;
        for (auto& [n, other] : m->searches) {
            if (!IsOpen(*other)) continue;
            ++open;
            if (other->user == search->user) ++mine;
        }
        if (mine >= ARC_SEARCH_USER_MAX) return ARCP_ERR_USER_SEARCHES;
        if (open >= ARC_SEARCH_TOTAL_MAX) return ARCP_ERR_AGENT_SEARCHES;
        const uint32_t number = m->nextNumber++;
        if (m->nextNumber == 0) m->nextNumber = 1;
        if (RESULT rc = AddNumber(reply.out(), QP_A_UD_OBJECT_ID, number, FT_UD); rc != 0) return rc;
        s.request = FieldArray(*fields);
        *fields = nullptr;
        m->searches.emplace_back(number, std::move(search));
    }
    m->Wake();
    *fields = reply.release();
    return 0;
}

RESULT ArcGetSearchResults(ArchiveSession* session, FIELD* fields, FIELD** reply)
{
    if (reply == nullptr) return QP_ERR_BAD_PARAMETER;
    *reply = nullptr;
    std::shared_ptr<ArchiveSearch> search;
    if (RESULT rc = FindSearch(session, fields, &search); rc != 0) return rc;
    std::lock_guard guard(search->lock);
    SearchState& s = search->s;
    FieldArray out;
    if (RESULT rc = AddNumber(out.out(), QP_A_UW_STATUS, s.state, FT_UW); rc != 0) return rc;
    RESULT result = 0;
    bool nextWanted = false;
    if (s.state == ARC_SEARCH_FAILED) {
        result = s.error;
    } else if (s.state == ARC_SEARCH_LAST_PAGE || s.state == ARC_SEARCH_PAGE_READY) {
        RESULT rc = AddNumber(out.out(), QP_A_UD_ARC_START, s.firstHit, FT_UD);
        if (rc == 0) rc = AddNumber(out.out(), QP_A_UD_ARC_FINISH, s.lastHit, FT_UD);
        if (rc == 0) rc = AddNumber(out.out(), QP_A_UD_ARC_AVAILABLE, s.available, FT_UD);
        if (rc == 0 && !s.results.empty())
            rc = engine_fields::AddNestedField(out.out(), QP_A_FA_RESULTS, s.results);
        if (rc != 0) return rc;
        if (s.state == ARC_SEARCH_LAST_PAGE) {
            s.state = ARC_SEARCH_FINISHED;
            s.lastActivity = ArcSearchNow();
        } else {
            // The next page, of the same size.
            const uint64_t size = uint64_t{s.lastHit} - s.firstHit + 1;
            s.firstHit = s.lastHit + 1;
            s.lastHit = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s.lastHit} + size, UINT32_MAX));
            s.state = ARC_SEARCH_PENDING;
            nextWanted = true;
        }
    }
    *reply = out.release();
    if (nextWanted) session->monitor->Wake();
    return result;
}

RESULT ArcStopSearch(ArchiveSession* session, FIELD* fields)
{
    std::shared_ptr<ArchiveSearch> search;
    if (RESULT rc = FindSearch(session, fields, &search); rc != 0) return rc;
    std::lock_guard guard(search->lock);
    Close(search->s, ARC_SEARCH_STOPPED, ArcSearchNow());
    return 0;
}

void ArcSetSearchIdlePause(uint32_t ms)
{
    g_idlePauseMs.store(ms == 0 ? kIdlePauseMs : ms);
}

void ArcEndSearches(ArchiveSession* session)
{
    if (session == nullptr || session->monitor == nullptr) return;
    ArchiveSearchMonitor* m = session->monitor;
    const uint32_t now = ArcSearchNow();
    std::lock_guard list(m->listLock);
    for (auto& [number, search] : m->searches) {
        if (search->owner != session->id) continue;
        std::lock_guard guard(search->lock);
        if (search->s.state != ARC_SEARCH_STOPPED && search->s.state != ARC_SEARCH_FINISHED)
            Close(search->s, ARC_SEARCH_STOPPED, now);
    }
}

RESULT ArcGetSession(ArchiveSession* session, FIELD* fields, FIELD** reply)
{
    return ArcGetSessionTold(session, fields, reply, nullptr);
}

RESULT ArcGetSessionTold(ArchiveSession* session, FIELD* fields, FIELD** reply, std::string* read)
{
    if (reply == nullptr || session == nullptr || session->monitor == nullptr) return QP_ERR_BAD_PARAMETER;
    *reply = nullptr;
    FIELD* summary = engine_fields::FindPresent(fields, QP_A_SZ_SUMMARY_XML);
    if (summary == nullptr || !engine_fields::IsTextField(*summary)) return ARCP_ERR_NO_AID;
    char* plain = nullptr;
    if (RESULT rc = DecodeDecryptAttribute(kResultKey, engine_fields::TextOf(*summary).data(), &plain);
        rc != 0)
        return rc;
    std::string text;
    const RESULT rc = ReadSession(session->monitor->module, plain, &text);
    MemFree_t(&plain);
    if (rc != 0) return ArcMapModuleError(rc);
    FieldArray out;
    if (RESULT added = AddEnciphered(out.out(), QP_A_SZ_SESSION_XML, text.c_str()); added != 0) return added;
    *reply = out.release();
    if (read != nullptr) *read = ArcDescribeConversation(text);
    return 0;
}
