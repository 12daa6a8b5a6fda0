/*
 * Answers questions about users' status and directory details from a per-user cache of records
 * keyed by DN, asking the agent with "getstatus" or "getdetails" when a record lacks what is
 * wanted. Replies arrive as field arrays; the wanted nested array is moved out of the reply into
 * the record, which then owns it. The flag `known` marks a status that was set, pushed or asked
 * for, as against one that merely came along with details. A record's lock guards its status, text
 * and details and is not held while a request runs, so state is checked again after each reply.
 * Readers copy texts out under the lock, because a later fetch frees the old details.
 */
#include "engine/cache/presence.h"

#include <cstdlib>
#include <cstring>

#include "common/wire/client_result_codes.h"
#include "engine/session/qp_session.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"
#include "engine/text/qp_text.h"
#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"

namespace qpenv {
namespace {

// Appends a text field holding a copy of `text` to `array`; the memory manager's code when no copy can be
// had.
uint32_t AddText(qpfields::FieldArray& array, const char* tag, const std::string& text, uint8_t type)
{
    // The copy belongs to this function until AddField succeeds; from then on the array holds it,
    // so it is freed here only on failure.
    char* copy = nullptr;
    if (RESULT rc = MemAlloc_t(static_cast<uint32_t>(text.size() + 1), &copy)) return rc;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    const RESULT rc = AddField(array.out(), tag, qpfields::TextFieldSize(text.size()), FM_PLAIN, 0,
                               reinterpret_cast<uintptr_t>(copy), type);
    if (rc != 0) MemFree_t(&copy);
    return rc;
}

// DNs are compared with QPUtf8Compare rather than byte by byte; a result of 0 means equal.
bool SameText(const std::string& a, const std::string& b)
{
    return QPUtf8Compare(a.c_str(), b.c_str(), 0) == 0;
}

// A request whose server result counts as its result.
uint32_t Ask(UserRecord& user, const char* command, const FIELD* request, FIELD** reply)
{
    // Two results can come back: the transport's own code and the one the server put in its
    // answer. The transport's is returned first; a server refusal frees the reply, so callers see
    // reply fields only together with 0.
    uint32_t server = 0;
    if (const uint32_t rc = user.transport->Request(command, request, &server, reply)) return rc;
    if (server != 0) {
        FreeFields(reply);
        return server;
    }
    return 0;
}

// Takes the nested array of `field` out of its reply.
FIELD* TakeNested(FIELD* field)
{
    FIELD* nested = reinterpret_cast<FIELD*>(field->value);
    // Clearing the value leaves the reply without a pointer to the array, so freeing the reply
    // later does not free what the caller now owns.
    field->value = 0;
    return nested;
}

// Stores fetched details in `record`: a record without a status takes the status and text they carry,
// which are then blanked in the details; the known flag does not change.
void StoreDetails(StatusRecord& record, FIELD* details)
{
    // Takes ownership of `details`. The previous array is freed under the lock, so no pointer into
    // a record's details may be kept once the lock is released.
    std::lock_guard guard(record.lock);
    FreeFields(&record.details);
    record.details = details;
    if (record.status != 0) return;
    if (const auto status = FirstTextValue(details, "QP_A_SZ_STATUS")) {
        const auto value = static_cast<uint16_t>(std::strtoul(status->c_str(), nullptr, 10));
        // A status of 0 leaves the record at 0, and since `known` is untouched, QPStatusGet will
        // still ask the agent for it.
        if (value != 0) record.status = value;
        record.text = FirstTextValue(details, "QP_A_SZ_MESSAGE_BODY");
        if (record.text && record.text->empty()) record.text.reset();
        // The status now lives in the record; blanking it here keeps the details from showing a
        // stale value after the status changes.
        BlankField(LocateFieldExact("QP_A_SZ_STATUS", details));
        if (FIELD* body = LocateFieldExact("QP_A_SZ_MESSAGE_BODY", details)) BlankField(body);
    }
}

// The details of one result entry: its user details when it carries them (a lookup by user ID), else the
// entry itself.
FIELD* DetailsOfResult(FIELD* result)
{
    // The entry is detached from the reply first. If it wraps user details, those are detached in
    // turn before the wrapper is freed, so the array returned is owned by the caller in both
    // cases.
    FIELD* entry = TakeNested(result);
    FIELD* inner = LocateFieldExact("QP_A_FA_USER_DETAILS", entry);
    if (inner == nullptr || inner->type != FT_FA) return entry;
    FIELD* details = TakeNested(inner);
    FreeFields(&entry);
    return details;
}

// The record of `dn` with details, fetching them when needed.
uint32_t RecordWithDetails(UserRecord& user, const std::string& dn, std::shared_ptr<StatusRecord>* out)
{
    // At most one fetch is made per call: `fetched` stops a second request when the first one
    // succeeded but brought no details.
    bool fetched = false;
    std::shared_ptr<StatusRecord> record = user.cache.Find(dn);
    if (!record) {
        if (const uint32_t rc = QPDetailsFetch(user, dn)) return rc;
        fetched = true;
        // QPDetailsFetch makes the record itself through FindOrMake, so the cache is searched
        // again instead of a record being inserted here.
        record = user.cache.Find(dn);
        if (!record) return kCacheNoEntry;
    }
    bool hasDetails = false;
    {
        std::lock_guard guard(record->lock);
        hasDetails = record->details != nullptr;
    }
    if (!hasDetails) {
        if (fetched) return kCacheNoDetails;
        if (const uint32_t rc = QPDetailsFetch(user, dn)) return rc;
        // Checked again because QPDetailsFetch also returns 0 when the reply had no results entry.
        std::lock_guard guard(record->lock);
        if (record->details == nullptr) return kCacheNoDetails;
    }
    *out = std::move(record);
    return 0;
}

// The caller must hold the record's lock for as long as it uses the array, which still belongs to
// the details. Null stands for a missing entry or one that is not a nested array.
FIELD* InfoArray(StatusRecord& record)
{
    FIELD* info = LocateFieldExact("QP_A_FA_INFO_DISPLAY_ARRAY", record.details);
    return info != nullptr && info->type == FT_FA ? reinterpret_cast<FIELD*>(info->value) : nullptr;
}

// A multi-value field gives its first value only. An empty list, a null value or a type other than
// plain text or DN gives an empty text.
std::string ValueText(FIELD* field)
{
    if (field->type == FT_MULTI) {
        FIELD* values = reinterpret_cast<FIELD*>(field->value);
        field = values != nullptr && values->tag != nullptr ? values : nullptr;
    }
    if (field == nullptr || (field->type != FT_SZ && field->type != FT_DN) || field->value == 0) return {};
    return reinterpret_cast<const char*>(field->value);
}

}  // namespace

// A status set here replaces whatever the record had and marks it known, so QPStatusGet stops
// asking and QPStatusApply no longer changes it.
void QPStatusSet(UserRecord& user, const std::string& dn, uint16_t status, const std::optional<std::string>& text)
{
    std::shared_ptr<StatusRecord> record = user.cache.Find(dn);
    if (!record) {
        record = std::make_shared<StatusRecord>(dn, status, std::nullopt);
        // The user's own new record starts with a copy of the login's user data, so reading one's
        // own details need not go to the agent. The record is not in the cache yet, so its own
        // lock is not needed.
        if (SameText(dn, user.dn)) {
            std::lock_guard guard(user.lock);
            CopyFieldArray(&record->details, user.userData);
        }
        user.cache.Insert(record);
    }
    std::lock_guard guard(record->lock);
    record->status = status;
    record->text.reset();
    if (text && !text->empty()) record->text = text;
    record->known = true;
}

// Answers from the cache when the record has a status or is known, even if that known status is 0;
// otherwise asks the agent once and remembers the answer.
uint32_t QPStatusGet(UserRecord* user, const std::string& dn, uint16_t* status, char* text, uint32_t size)
{
    if (status == nullptr || dn.empty()) return QP_ERR_BAD_PARAMETER;
    if (user == nullptr) return kCacheNoEntry;
    std::shared_ptr<StatusRecord> record = user->cache.FindOrMake(dn);
    bool ask = false;
    {
        std::lock_guard guard(record->lock);
        ask = record->status == 0 && !record->known;
    }
    if (ask) {
        qpfields::FieldArray request;
        // A request without a DN stands for the user's own status.
        if (!SameText(dn, user->dn))
            if (const uint32_t rc = AddText(request, "QP_A_SZ_DN", dn, FT_DN)) return rc;
        qpfields::FieldArray reply;
        if (const uint32_t rc = Ask(*user, "getstatus", request.get(), reply.out())) return rc;
        std::lock_guard guard(record->lock);
        // The lock was free during the request, so another thread may have set or applied a status
        // meanwhile; that one is kept and this reply is dropped.
        if (!record->known) {
            record->known = true;
            const auto value = FirstTextValue(reply.get(), "QP_A_SZ_STATUS");
            // A reply without a status still makes the record known, with status 0, so the next
            // call does not ask again.
            record->status = value ? static_cast<uint16_t>(std::strtoul(value->c_str(), nullptr, 10)) : 0;
            record->text = FirstTextValue(reply.get(), "QP_A_SZ_MESSAGE_BODY");
            if (record->text && record->text->empty()) record->text.reset();
        }
    }
    std::lock_guard guard(record->lock);
    *status = record->status;
    if (text != nullptr) Utf8CutInto(record->text.value_or(""), text, size);
    return 0;
}

// Takes a status out of `fields` only while none is known, so it may replace one that came with
// details but not one that was set or asked for.
void QPStatusApply(StatusRecord& record, FIELD* fields)
{
    std::lock_guard guard(record.lock);
    if (record.known) return;
    FIELD* status = LocateFieldExact("QP_A_SZ_STATUS", fields);
    if (status == nullptr || status->value == 0) return;
    const auto value = FirstTextValue(fields, "QP_A_SZ_STATUS");
    // The status may come as text or as a number: the text "20" is parsed to 20, while a field
    // without text gives its value directly.
    record.status = static_cast<uint16_t>(value ? std::strtoul(value->c_str(), nullptr, 10) : status->value);
    record.known = true;
    if (auto body = FirstTextValue(fields, "QP_A_SZ_MESSAGE_BODY")) record.text = std::move(body);
}

// Always asks the agent, even when details are cached. A reply without results changes nothing in
// the record and still returns 0.
uint32_t QPDetailsFetch(UserRecord& user, const std::string& dn)
{
    if (dn.empty()) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<StatusRecord> record = user.cache.FindOrMake(dn);
    qpfields::FieldArray request;
    if (const uint32_t rc = AddText(request, "QP_A_SZ_DN", dn, FT_DN)) return rc;
    qpfields::FieldArray reply;
    if (const uint32_t rc = Ask(user, "getdetails", request.get(), reply.out())) return rc;
    FIELD* results = LocateFieldExact("QP_A_FA_RESULTS", reply.get());
    if (results != nullptr && results->type == FT_FA) StoreDetails(*record, DetailsOfResult(results));
    return 0;
}

uint32_t QPDetailsFetchByUserID(UserRecord& user, const std::string& userId, char* dn, uint32_t size)
{
    if (userId.empty() || dn == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    *dn = '\0';
    qpfields::FieldArray request;
    if (const uint32_t rc = AddText(request, "QP_A_SZ_USERID", userId, FT_SZ)) return rc;
    qpfields::FieldArray reply;
    if (const uint32_t rc = Ask(user, "getdetails", request.get(), reply.out())) return rc;
    FIELD* results = LocateFieldExact("QP_A_FA_RESULTS", reply.get());
    if (results == nullptr || results->type != FT_FA) return QP_ERR_NOT_FOUND;
    // The DN is copied out before DetailsOfResult below empties the results field it is read from.
    const auto found = FirstTextValue(reinterpret_cast<FIELD*>(results->value), "QP_A_SZ_DN");
    if (!found || found->empty()) return QP_ERR_NOT_FOUND;
    // The terminator counts: a DN of 10 bytes needs a size of 11. On this return `dn` stays empty
    // and the fetched details are not cached.
    if (found->size() + 1 > size) return kTextDoesNotFit;
    std::memcpy(dn, found->c_str(), found->size() + 1);
    StoreDetails(*user.cache.FindOrMake(*found), DetailsOfResult(results));
    return 0;
}

uint32_t QPDetailsFetchList(UserRecord& user, const FIELD* request)
{
    qpfields::FieldArray reply;
    if (const uint32_t rc = Ask(user, "getdetails", request, reply.out())) return rc;
    // One reply can hold several results entries, one per user; the array ends at the field with a
    // null tag. Entries without a DN are skipped, as they have no record to go to.
    for (FIELD* f = reply.get(); f != nullptr && f->tag != nullptr; ++f) {
        if (!IsField(f, "QP_A_FA_RESULTS") || f->type != FT_FA) continue;
        const auto dn = FirstTextValue(reinterpret_cast<FIELD*>(f->value), "QP_A_SZ_DN");
        if (!dn || dn->empty()) continue;
        StoreDetails(*user.cache.FindOrMake(*dn), DetailsOfResult(f));
    }
    return 0;
}

// With a null `out`, *size receives the length needed, so "abc" gives 4; otherwise *size is the
// buffer's capacity and is left unchanged.
uint32_t QPDetailsGetAttribute(UserRecord& user, const std::string& dn, const char* name, void* out, uint32_t* size,
                               bool apiText)
{
    if (dn.empty() || name == nullptr || size == nullptr) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<StatusRecord> record;
    if (const uint32_t rc = RecordWithDetails(user, dn, &record)) return rc;
    std::string value;
    {
        std::lock_guard guard(record->lock);
        bool empty = false, notText = false;
        const auto found = FirstTextValue(record->details, name, &empty, &notText);
        if (empty) return kCacheEmptyValues;
        if (notText) return QP_E_UNACCEPTABLE_TEXT;
        // The buffer is emptied before the lookup result is used, so an attribute the user does
        // not have gives 0 and an empty text.
        if (out != nullptr) {
            if (apiText)
                ApiTextClear(out, *size);
            else if (*size > 0)
                *static_cast<char*>(out) = '\0';
        }
        if (!found) return 0;
        value = *found;
    }
    if (out == nullptr) {
        *size = static_cast<uint32_t>(value.size() + 1);
        return 0;
    }
    // The two forms treat the buffer differently: interface text is converted and the conversion's
    // code returned, while UTF-8 is cut to the capacity and the result is 0.
    if (apiText) return Utf8ToApiText(value, out, *size);
    Utf8CutInto(value, static_cast<char*>(out), *size);
    return 0;
}

uint32_t QPDetailsGetInfoCount(UserRecord& user, const std::string& dn, uint32_t* count)
{
    if (count == nullptr) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<StatusRecord> record;
    if (const uint32_t rc = RecordWithDetails(user, dn, &record)) return rc;
    std::lock_guard guard(record->lock);
    *count = CountFields(InfoArray(*record));
    return 0;
}

uint32_t QPDetailsGetInfoEntry(UserRecord& user, const std::string& dn, uint32_t index, void* label,
                               uint32_t labelSize, void* value, uint32_t valueSize)
{
    if (label == nullptr) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<StatusRecord> record;
    if (const uint32_t rc = RecordWithDetails(user, dn, &record)) return rc;
    std::string tag, text;
    {
        std::lock_guard guard(record->lock);
        FIELD* info = InfoArray(*record);
        // Entries run from 0 to the count less one, so with three entries index 3 is refused. The
        // count is taken under the same lock as the read, since a fetch since
        // QPDetailsGetInfoCount may have changed the list.
        if (index >= CountFields(info)) return QP_ERR_INDEX_RANGE;
        tag = info[index].tag;
        text = ValueText(&info[index]);
    }
    // The label is written first, and if that fails the value buffer is not touched. `value` may
    // be null when only the label is wanted.
    if (const uint32_t rc = Utf8ToApiText(tag, label, labelSize)) return rc;
    return value != nullptr ? Utf8ToApiText(text, value, valueSize) : 0;
}

// Looks the entry up by its label, which is the field's tag, so it has to match the tag exactly.
uint32_t QPDetailsGetInfoValue(UserRecord& user, const std::string& dn, const std::string& label, void* value,
                               uint32_t size)
{
    if (value == nullptr) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<StatusRecord> record;
    if (const uint32_t rc = RecordWithDetails(user, dn, &record)) return rc;
    std::string text;
    {
        std::lock_guard guard(record->lock);
        FIELD* entry = LocateFieldExact(label.c_str(), InfoArray(*record));
        if (entry == nullptr) return QP_ERR_NOT_FOUND;
        text = ValueText(entry);
    }
    return Utf8ToApiText(text, value, size);
}

// Searches only the cache and sends no request; QPDetailsFetchByUserID is the way to ask the
// agent. `dn` is emptied first, so it holds an empty text on the later failures.
uint32_t QPStatusCacheFindByUserID(UserRecord& user, const std::string& userId, const char* host, char* dn,
                                   uint32_t size)
{
    if (userId.empty() || dn == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    *dn = '\0';
    const auto found = user.cache.FindByUserId(userId, host);
    if (!found) return QP_ERR_NOT_FOUND;
    if (found->size() + 1 > size) return kTextDoesNotFit;
    std::memcpy(dn, found->c_str(), found->size() + 1);
    return 0;
}

}  // namespace qpenv
