// The user's stored data: the shared stored-list codec under the engine's names, the merge of a change
// into the stored data, and the contact and folder limits.
#include "engine/data/stored_data.h"

#include <cstdlib>
#include <string>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/client_result_codes.h"
#include "engine/session/user_record.h"
#include "server/base/field_owner.h"

namespace {

constexpr uint32_t kDefaultContacts = 100;
constexpr uint32_t kMostContacts = 1000;
constexpr uint32_t kDefaultFolders = 50;
constexpr uint32_t kMostFolders = 100;

// Stops at the first failure, so an array may be left with some lists in text form and others
// still as fields.
uint32_t EncodeAll(FIELD** array)
{
    if (const RESULT rc = FieldsToContactList(array); rc != QP_OK) return rc;
    if (const RESULT rc = FieldsToClientSettings(array); rc != QP_OK) return rc;
    return FieldsToCustomStatuses(array);
}

// The reverse of EncodeAll, with the same order of lists and the same stop at the first failure.
uint32_t DecodeAll(FIELD** array)
{
    if (const RESULT rc = ContactListToFields(array); rc != QP_OK) return rc;
    if (const RESULT rc = ClientSettingsToFields(array); rc != QP_OK) return rc;
    return CustomStatusesToFields(array);
}

// A limit attribute's value read as an unsigned decimal (so a negative text is huge) and capped; the
// default when the attribute is missing, a placeholder or empty.
uint32_t LimitOf(FIELD* data, const char* tag, uint32_t fallback, uint32_t most)
{
    const FIELD* field = qpfields::FindField(data, tag);
    if (field == nullptr || field->method == FM_IGNORE || field->value == 0) return fallback;
    const std::string text(qpfields::TextOf(*field));
    if (text.empty()) return fallback;
    // "250" gives 250 and "5000" is cut to 1000 for contacts. "-1" wraps to the largest 64-bit
    // value and is cut as well. Text without leading digits gives 0, not the default.
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // Compared in 64 bits before narrowing: 4294967297 cast first would become 1 and slip under
    // the cap.
    return value > most ? most : static_cast<uint32_t>(value);
}

}  // namespace

uint32_t QPDecodeContactList(FIELD** array) { return ContactListToFields(array); }
uint32_t QPDecodeClientSettings(FIELD** array) { return ClientSettingsToFields(array); }
uint32_t QPDecodeCustomStatuses(FIELD** array) { return CustomStatusesToFields(array); }
uint32_t QPEncodeContactList(FIELD** array) { return FieldsToContactList(array); }
uint32_t QPEncodeClientSettings(FIELD** array) { return FieldsToClientSettings(array); }
uint32_t QPEncodeCustomStatuses(FIELD** array) { return FieldsToCustomStatuses(array); }

uint32_t QPApplyFieldChanges(FIELD** target, FIELD* changes)
{
    return ApplyModifications(target, changes);
}

// Merges on a copy: both sides are put in text form, the change is applied, and the result is
// turned back into fields. The user's data is replaced only after every step has succeeded, so a
// failure leaves it as it was.
uint32_t QPUserMergeData(qpenv::UserRecord& user, FIELD* changes)
{
    if (changes == nullptr) return QP_OK;
    // The change's list fields are written in text form in place, as the directory would hold them.
    FIELD* change = changes;
    if (const uint32_t rc = EncodeAll(&change); rc != QP_OK) return rc;
    qpfields::FieldArray copy;
    // A user without stored data starts from an empty array, to which the changes are then
    // applied.
    if (user.userData != nullptr) {
        if (const RESULT rc = CopyFieldArrayBlanks(copy.out(), user.userData, 0); rc != QP_OK) return rc;
        if (const uint32_t rc = EncodeAll(copy.out()); rc != QP_OK) return rc;
    }
    if (const uint32_t rc = QPApplyFieldChanges(copy.out(), change); rc != QP_OK) return rc;
    if (const uint32_t rc = DecodeAll(copy.out()); rc != QP_OK) return rc;
    // An empty result leaves the user's present data and counts in place.
    if (copy.empty()) return QP_OK;
    FreeFields(&user.userData);
    // release() hands the array over to the user; otherwise the copy's owner would free it on
    // return.
    user.userData = copy.release();
    // The list may have changed: count again on the next use.
    user.contactCount = 0;
    user.folderCount = 0;
    return QP_OK;
}

uint32_t QPCountListContacts(FIELD* data, uint32_t* count) { return CountContactItems(data, count); }
uint32_t QPCountListFolders(FIELD* data, uint32_t* count) { return CountFolderItems(data, count); }

uint32_t QPCachedContactCount(qpenv::UserRecord& user, uint32_t* count)
{
    if (count == nullptr) return QP_ERR_BAD_PARAMETER;
    // Zero means "not counted yet", so a list with no contacts is counted again on each call. If
    // counting fails, *count is not written.
    if (user.contactCount == 0)
        if (const uint32_t rc = QPCountListContacts(user.userData, &user.contactCount); rc != QP_OK) return rc;
    *count = user.contactCount;
    return QP_OK;
}

uint32_t QPCachedFolderCount(qpenv::UserRecord& user, uint32_t* count)
{
    if (count == nullptr) return QP_ERR_BAD_PARAMETER;
    // The same rule as for contacts: zero triggers a count, and QPUserMergeData sets it back to
    // zero after a change.
    if (user.folderCount == 0)
        if (const uint32_t rc = QPCountListFolders(user.userData, &user.folderCount); rc != QP_OK) return rc;
    *count = user.folderCount;
    return QP_OK;
}

uint32_t QPContactLimitOf(FIELD* data)
{
    return LimitOf(data, "vqpMaxContacts", kDefaultContacts, kMostContacts);
}

uint32_t QPFolderLimitOf(FIELD* data)
{
    return LimitOf(data, "vqpMaxFolders", kDefaultFolders, kMostFolders);
}

uint32_t QPCheckContactLimit(qpenv::UserRecord& user, uint32_t added)
{
    uint32_t count = 0;
    if (const uint32_t rc = QPCachedContactCount(user, &count); rc != QP_OK) return rc;
    // Reaching the limit is allowed, passing it is not: with a limit of 100 and 98 contacts,
    // adding 2 succeeds and adding 3 gives QP_ERR_CONTACT_LIMIT. The sum is made in 64 bits so
    // that a large `added` cannot wrap round to a small total.
    return uint64_t{count} + added > QPContactLimitOf(user.userData) ? QP_ERR_CONTACT_LIMIT : QP_OK;
}

uint32_t QPCheckFolderLimit(qpenv::UserRecord& user)
{
    uint32_t count = 0;
    if (const uint32_t rc = QPCachedFolderCount(user, &count); rc != QP_OK) return rc;
    // Checks room for one more folder: with the default of 50, a user with 49 may add one and a
    // user with 50 may not.
    return uint64_t{count} + 1 > QPFolderLimitOf(user.userData) ? QP_ERR_FOLDER_LIMIT : QP_OK;
}

FIELD* QPFindBlockingEntry(FIELD* data, const char* dn, uint32_t allow)
{
    return PrivacyListFind(data, dn, allow);
}
