/*
 * Keeps the session's records of other users in a plain vector that is searched linearly by DN.
 * The list lock covers the vector, and the records themselves are shared pointers, so a caller can
 * go on using one after it was removed or replaced. Walks that need record contents first copy the
 * list through All and then lock one record at a time, so the two kinds of lock are not nested.
 */
#include "engine/cache/status_cache.h"

#include <algorithm>

#include "engine/text/qp_text.h"

namespace qpenv {
namespace {

bool SameDn(const std::string& a, const std::string& b)
{
    return QPUtf8Compare(a.c_str(), b.c_str(), 0) == 0;
}

}  // namespace

// A status passed here does not set `known`; whoever has a confirmed status must set that flag as
// well.
StatusRecord::StatusRecord(std::string dnText, uint16_t statusValue, std::optional<std::string> statusText)
    : dn(std::move(dnText)), status(statusValue), text(std::move(statusText)), made(std::time(nullptr))
{
}

StatusRecord::~StatusRecord()
{
    FreeFields(&details);
}

// The shared pointer keeps the record alive after the list lock is gone, but its members still
// need the record's own lock.
std::shared_ptr<StatusRecord> StatusCache::Find(const std::string& dn) const
{
    std::lock_guard guard(lock_);
    const auto found = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return SameDn(r->dn, dn); });
    return found == records_.end() ? nullptr : *found;
}

void StatusCache::Insert(std::shared_ptr<StatusRecord> record)
{
    std::lock_guard guard(lock_);
    // The search ends before `record` is moved from, since the predicate reads its DN.
    const auto found =
        std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return SameDn(r->dn, record->dn); });
    if (found != records_.end())
        *found = std::move(record);
    else
        records_.push_back(std::move(record));
}

void StatusCache::Remove(const std::shared_ptr<StatusRecord>& record)
{
    std::lock_guard guard(lock_);
    // Matches the pointer, not the DN, so a newer record that replaced this one under the same DN
    // stays.
    records_.erase(std::remove(records_.begin(), records_.end(), record), records_.end());
}

std::shared_ptr<StatusRecord> StatusCache::FindOrMake(const std::string& dn)
{
    // Search and insertion share one lock, so two threads asking for the same DN get the same
    // record.
    std::lock_guard guard(lock_);
    const auto found = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return SameDn(r->dn, dn); });
    if (found != records_.end()) return *found;
    records_.push_back(std::make_shared<StatusRecord>(dn, 0, std::nullopt));
    return records_.back();
}

void StatusCache::Clear()
{
    for (const auto& record : All()) {
        std::lock_guard guard(record->lock);
        record->status = 0;
        record->known = false;
        record->text.reset();
    }
}

std::optional<std::string> StatusCache::FindByUserId(const std::string& userId, const char* host) const
{
    for (const auto& record : All()) {
        std::lock_guard guard(record->lock);
        // Records without fetched details cannot match, even when their DN contains the user ID.
        if (record->details == nullptr) continue;
        const auto cn = FirstTextValue(record->details, "CN");
        if (!cn || QPUtf8Compare(cn->c_str(), userId.c_str(), 0) != 0) continue;
        if (host != nullptr) {
            const auto recordHost = FirstTextValue(record->details, "QP_A_SZ_DEFAULT_HOST_NAME");
            if (!recordHost || QPUtf8Compare(recordHost->c_str(), host, 0) != 0) continue;
        }
        return record->dn;
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<StatusRecord>> StatusCache::All() const
{
    std::lock_guard guard(lock_);
    return records_;
}

std::optional<std::string> FirstTextValue(FIELD* fields, const char* tag, bool* empty, bool* notText)
{
    if (empty != nullptr) *empty = false;
    if (notText != nullptr) *notText = false;
    FIELD* field = LocateFieldExact(tag, fields);
    if (field == nullptr) return std::nullopt;
    if (field->type == FT_MULTI) {
        FIELD* values = reinterpret_cast<FIELD*>(field->value);
        // A null list and a list that starts with its end mark both count as empty.
        if (values == nullptr || values->tag == nullptr) {
            if (empty != nullptr) *empty = true;
            return std::nullopt;
        }
        field = values;
    }
    if (field->type != FT_SZ && field->type != FT_DN) {
        if (notText != nullptr) *notText = true;
        return std::nullopt;
    }
    // A text field with a null value gives an empty string, which differs from the absent field's
    // nullopt.
    return field->value != 0 ? std::string(reinterpret_cast<const char*>(field->value)) : std::string();
}

}  // namespace qpenv
