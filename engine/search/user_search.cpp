// The exported directory user searches.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "common/wire/client_result_codes.h"
#include "engine/objects/item_record.h"
#include "engine/objects/list_records.h"
#include "engine/search/search_record.h"
#include "engine/session/qp_user.h"
#include "engine/session/result_names.h"
#include "engine/session/user_rights.h"
#include "engine/text/api_text.h"
#include "server/base/field_owner.h"
#include "server/base/memory_manager.h"

using namespace qpenv;
using qpfields::FieldArray;

namespace {

constexpr uint32_t kWrongKind = 0xD120;
constexpr uint32_t kNoQuery = 0xD122;
constexpr uint16_t kStateRunning = 1;
constexpr uint16_t kStateStopped = 4;
constexpr uint8_t kSearchGroup = 41;

// Guards the handle map alone. Each record has its own lock, and the last search ID is atomic.
std::mutex g_searchLock;
// Shared ownership lets a call that has already looked up its record finish with it after another
// thread has released the handle.
std::map<MM_VOID, std::shared_ptr<SearchRecord>> g_searches;
std::atomic<uint32_t> g_lastSearchId{0};

std::string WithoutStars(const void* text)
{
    std::string utf8 = ApiTextToUtf8(text);
    // "An*n*" becomes "Ann", and "*" alone becomes empty, which the callers treat as no condition.
    utf8.erase(std::remove(utf8.begin(), utf8.end(), '*'), utf8.end());
    return utf8;
}

// The record of a search of kind 1: 0, 0xD101 for an unknown handle, 0xD120 for another kind.
uint32_t Open(MM_VOID handle, std::shared_ptr<SearchRecord>* search)
{
    *search = SearchOf(handle);
    if (!*search) return QP_ERR_BAD_PARAMETER;
    return (*search)->kind == 1 ? 0 : kWrongKind;
}

uint32_t AddQueryField(FIELD** query, const char* tag, const std::string& text, uint8_t op)
{
    if (text.empty()) return 0;
    // The match operator travels as the method of the field.
    return qpfields::AddTextField(query, tag, text, FT_SZ, op);
}

// Replaces the search's query with `query` (none when empty).
uint32_t SetQuery(MM_VOID handle, FieldArray& query)
{
    std::shared_ptr<SearchRecord> search;
    if (const uint32_t rc = Open(handle, &search)) return rc;
    std::lock_guard guard(search->lock);
    // The query must stay fixed while the search runs; on this refusal the new query remains with
    // the caller's array.
    if (search->state == kStateRunning) return QP_ERR_SEARCH_ALREADY_RUN;
    FreeFields(&search->query);
    // Ownership moves to the record, whose destructor frees it. An empty query leaves the record
    // without one, and QPSearch then answers kNoQuery.
    if (!query.empty()) search->query = query.release();
    return 0;
}

}  // namespace

namespace qpenv {

SearchRecord::~SearchRecord()
{
    // No lock is needed: the destructor runs when the last shared pointer goes, so no other call
    // can still hold the record.
    FreeFields(&query);
    FreeFields(&results);
}

std::shared_ptr<SearchRecord> SearchOf(MM_VOID handle)
{
    if (handle == nullptr) return nullptr;
    // The shared pointer is copied under the map's lock, so a release on another thread cannot
    // destroy the record between the lookup and its use.
    std::lock_guard guard(g_searchLock);
    const auto found = g_searches.find(handle);
    return found == g_searches.end() ? nullptr : found->second;
}

uint32_t QPNextSearchId()
{
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    uint32_t last = g_lastSearchId.load();
    uint32_t next = 0;
    do {
        // With the clock at 1000 and a last ID of 990 the result is 1000; a second start in that
        // same second gets 1001. If another thread changed the last ID meanwhile, the failed
        // exchange reloads it into last and the number is worked out again.
        next = now > last ? now : last + 1;
    } while (!g_lastSearchId.compare_exchange_weak(last, next));
    return next;
}

}  // namespace qpenv

QPResultCode QPCreateSearch(QPUserHandle handle, QPSearchHandle* search)
{
    if (search == nullptr) return QP_ERR_BAD_PARAMETER;
    *search = nullptr;
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    {
        // The right is read from the user's data under the lock, which is dropped before the
        // handle is allocated.
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        if (!QPUserFlagSet(*user, "vqpQuery")) return QP_E_NOT_PERMITTED;
    }
    // The block serves only as a unique address: it is the key of the map, and its content is not
    // read here.
    MM_VOID self = KtrmmAlloc(sizeof(void*), true);
    if (self == nullptr) return kNoMemory;
    auto record = std::make_shared<SearchRecord>();
    // The handle is kept rather than the user record, so a search does not keep a released user
    // alive; later calls resolve it anew.
    record->user = handle;
    std::lock_guard guard(g_searchLock);
    // The record is complete before it enters the map, where other threads can find it.
    g_searches.emplace(self, std::move(record));
    *search = self;
    return 0;
}

QPResultCode QPDefineBasicQuery(QPSearchHandle search, const void* text)
{
    // An empty text is an error, but a text of stars alone is accepted and removes the query the
    // search had.
    if (ApiTextIsEmpty(text)) return QP_ERR_BAD_PARAMETER;
    const std::string value = WithoutStars(text);
    FieldArray query;
    if (!value.empty()) {
        FieldArray group;
        for (const char* tag : {"Given Name", "Surname", "Full Name"})
            if (const uint32_t rc = AddQueryField(group.out(), tag, value, QP_MATCH_BEGINS)) return rc;
        // The three name conditions go into one nested entry marked with the group method, while
        // QPDefineFullQuery puts its conditions side by side at the top level.
        if (const RESULT rc = qpfields::AddNestedField(query.out(), "QP_A_FA_SEARCH", group, FT_FA, 0, kSearchGroup))
            return rc;
    }
    return SetQuery(search, query);
}

QPResultCode QPDefineFullQuery(QPSearchHandle search, const void* firstName, uint8_t firstOp, const void* lastName,
                               uint8_t lastOp, const void* userId, uint8_t userIdOp, const void* title,
                               uint8_t titleOp, const void* department, uint8_t departmentOp)
{
    FieldArray query;
    const struct {
        const char* tag;
        const void* text;
        uint8_t op;
    } parts[] = {{"Given Name", firstName, firstOp},
                 {"Surname", lastName, lastOp},
                 {"QP_A_SZ_USERID", userId, userIdOp},
                 {"Title", title, titleOp},
                 {"OU", department, departmentOp}};
    for (const auto& p : parts)
        if (const uint32_t rc = AddQueryField(query.out(), p.tag, WithoutStars(p.text), p.op)) return rc;
    // When no text is left the array is empty, and the search ends up without a query.
    return SetQuery(search, query);
}

QPResultCode QPDefineQuery(QPSearchHandle search, uint8_t op, const void* userId, const void* firstName,
                           const void* lastName)
{
    // Title and department are passed as null, so the operator given for them has no effect.
    return QPDefineFullQuery(search, firstName, op, lastName, op, userId, op, nullptr, op, nullptr, op);
}

QPResultCode QPSearch(QPSearchHandle handle)
{
    std::shared_ptr<SearchRecord> search;
    if (const uint32_t rc = Open(handle, &search)) return rc;
    auto user = UserOf(search->user);
    if (!user) return QP_ERR_BAD_PARAMETER;
    FieldArray request;
    {
        std::lock_guard guard(search->lock);
        if (search->state == kStateRunning) return QP_ERR_SEARCH_ALREADY_RUN;
        if (search->query == nullptr) return kNoQuery;
        // The request is built from a copy, because the search ID is added to it and the stored
        // query must stay as it is for another start.
        if (const RESULT rc = CopyFieldArrayBlanks(request.out(), search->query, 0)) return rc;
        // The ID is kept in the record because QPGetSearchResults polls with it.
        search->searchId = QPNextSearchId();
        if (const RESULT rc = qpfields::AddTextField(request.out(), "QP_A_SZ_OBJECT_ID",
                                                          std::to_string(search->searchId), FT_SZ))
            return rc;
    }
    // The request goes out with no lock held. The state turns to running only after the agent has
    // accepted, so a refused start leaves the search open to a new query or another attempt.
    if (const uint32_t rc = QPAsk(*user, "createsearch", request.get())) return rc;
    std::lock_guard guard(search->lock);
    search->state = kStateRunning;
    return 0;
}

QPResultCode QPGetSearchResults(QPSearchHandle handle, uint32_t index, uint16_t* state, QPContactHandle* contact,
                                uint32_t* count)
{
    if (contact != nullptr) *contact = nullptr;
    std::shared_ptr<SearchRecord> search;
    if (const uint32_t rc = Open(handle, &search)) return rc;
    auto user = UserOf(search->user);
    bool running = false;
    uint32_t id = 0;
    {
        std::lock_guard guard(search->lock);
        if (!user || search->query == nullptr) return QP_ERR_BAD_PARAMETER;
        running = search->state == kStateRunning;
        id = search->searchId;
    }
    // Only a running search is polled; in other states the answer comes from the results already
    // stored.
    if (running) {
        FieldArray request, reply;
        if (const RESULT rc = qpfields::AddTextField(request.out(), "QP_A_SZ_OBJECT_ID", std::to_string(id), FT_SZ))
            return rc;
        if (const uint32_t rc = QPAsk(*user, "getresults", request.get(), reply.out())) return rc;
        std::lock_guard guard(search->lock);
        // A status text of "2" sets state 2, after which later calls stop polling. A reply without
        // a status leaves the state unchanged.
        if (FIELD* status = qpfields::FindPresent(reply.get(), "QP_A_SZ_STATUS"))
            search->state = static_cast<uint16_t>(std::strtoul(std::string(qpfields::TextOf(*status)).c_str(),
                                                               nullptr, 10));
        if (FIELD* results = qpfields::FindPresent(reply.get(), "QP_A_FA_RESULTS");
            results != nullptr && results->type == FT_FA && CountFields(reinterpret_cast<FIELD*>(results->value)) > 0) {
            // Earlier results are dropped only when the reply brings new ones, so a poll with
            // nothing in it does not empty the list.
            FreeFields(&search->results);
            search->results = reinterpret_cast<FIELD*>(results->value);
            // The record now owns the nested array; clearing the pointer keeps the reply from
            // freeing it too.
            results->value = 0;
        }
    }
    std::string dn;
    FieldArray details;
    {
        std::lock_guard guard(search->lock);
        uint32_t n = 0;
        FIELD* chosen = nullptr;
        for (FIELD* e = search->results; e != nullptr && e->tag != nullptr; ++e) {
            // Ignored entries take no index: with A, an ignored entry and B, the count is 2 and
            // index 1 is B.
            if (e->method == FM_IGNORE) continue;
            if (n == index) chosen = e;
            ++n;
        }
        // State and count are set before the index is looked at, so a caller gets them even when
        // the index is past the end; that case is a success with a null contact.
        if (state != nullptr) *state = search->state;
        if (count != nullptr) *count = n;
        if (contact == nullptr || index == QP_SEARCH_NO_INDEX || chosen == nullptr) return 0;
        dn = QPEntryText(chosen, "QP_A_SZ_DN");
        if (dn.empty()) return 0;
        // The details are copied while the lock is held, because a poll on another thread may
        // replace the results the entry lies in.
        if (const RESULT rc = CopyFieldArrayBlanks(details.out(), reinterpret_cast<FIELD*>(chosen->value), 0)) return rc;
    }
    // A contact object that already exists for the DN is reused; otherwise an unlisted one is
    // made.
    if (QPUserFindContactByDN(*user, dn, contact) != 0)
        if (const uint32_t rc = QPUserAddObject(*user, kItemContact, "0", dn, contact)) return rc;
    ItemLock item(*contact);
    if (item.rc() != 0) {
        const uint32_t rc = item.rc();
        // Gives back the use gained just above, since the call fails.
        QPUserReleaseObject(contact, true);
        return rc;
    }
    // A reused contact has its older details replaced by those of the search; release() hands the
    // copy over to the item.
    FreeFields(&item->details);
    item->details = details.release();
    return 0;
}

QPResultCode QPGetSearchStatus(QPSearchHandle search, uint16_t* state)
{
    if (state == nullptr) return QP_ERR_BAD_PARAMETER;
    // While the search runs this also polls the agent, so asking for the status is what moves the
    // state on. The index value asks for no contact.
    return QPGetSearchResults(search, QP_SEARCH_NO_INDEX, state, nullptr, nullptr);
}

QPResultCode QPStopSearch(QPSearchHandle handle)
{
    std::shared_ptr<SearchRecord> search;
    if (const uint32_t rc = Open(handle, &search)) return rc;
    std::lock_guard guard(search->lock);
    // A search that has ended keeps the state it ended with. After the change to stopped,
    // QPGetSearchResults no longer polls.
    if (search->state == kStateRunning) search->state = kStateStopped;
    return 0;
}

QPResultCode QPReleaseSearch(QPSearchHandle* handle)
{
    if (handle == nullptr || *handle == nullptr) return QP_ERR_BAD_PARAMETER;
    auto search = SearchOf(*handle);
    if (!search) return QP_ERR_BAD_PARAMETER;
    bool last = false;
    {
        std::lock_guard guard(search->lock);
        // The count is tested and lowered under one lock, so two releases cannot both take the
        // same use.
        last = search->uses <= 1;
        if (!last) --search->uses;
    }
    if (last) {
        {
            std::lock_guard guard(g_searchLock);
            // The entry must leave the map before the block is freed. Otherwise the allocator
            // could give the same address to a new search, whose emplace would find the old key
            // and insert nothing.
            g_searches.erase(*handle);
        }
        KtrmmFree(*handle);
    }
    *handle = nullptr;
    return 0;
}
