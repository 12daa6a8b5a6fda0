/*
 * Reads and edits the nested field arrays that hold a user's contact list, and carries change
 * requests to the agent and back. Folders and contacts lie side by side in one array that ends at
 * an entry without a tag; the tag tells them apart and a parent ID text places them in a folder.
 * Lookups return pointers into that array, usable only while the user's lock is held and the list
 * stays unchanged. A change is built from marked copies of records, sent without the lock, and
 * reaches the stored list when the reply is merged under it.
 */
#include "engine/objects/list_records.h"

#include "engine/data/stored_data.h"
#include "engine/session/result_names.h"
#include "engine/text/qp_text.h"
#include "server/base/field_owner.h"

namespace qpenv {
namespace {

FIELD* Entries(UserRecord& user)
{
    FIELD* list = qpfields::FindPresent(user.userData, "QP_A_FA_CONTACT_LIST");
    // The type is checked before the value is read as a pointer; a missing or null list gives
    // null, which ends the callers' loops at once.
    return list != nullptr && list->type == FT_FA ? reinterpret_cast<FIELD*>(list->value) : nullptr;
}

bool IsRecord(FIELD* entry, const char* tag)
{
    // A null value is refused because QPSetRecordText and QPAddRecordCopy read the record's fields
    // through it.
    return entry->method == FM_PLAIN && entry->type == FT_FA && entry->value != 0 && IsField(entry, tag);
}

bool SameNoCase(const std::string& a, const std::string& b)
{
    // Without the empty checks, two records that both lack a DN would count as duplicates.
    return !a.empty() && !b.empty() && QPUtf8Compare(a.c_str(), b.c_str(), 0) == 0;
}

}  // namespace

FIELD* QPFindListRecord(UserRecord& user, uint8_t kind, const std::string& objectId)
{
    const char* tag = kind == kItemFolder ? "QP_A_FA_FOLDER" : "QP_A_FA_CONTACT";
    for (FIELD* entry = Entries(user); entry != nullptr && entry->tag != nullptr; ++entry)
        if (IsRecord(entry, tag) && QPEntryText(entry, "QP_A_SZ_OBJECT_ID") == objectId) return entry;
    return nullptr;
}

uint32_t QPSetRecordText(FIELD* record, const char* tag, const std::string& value)
{
    FIELD* fields = reinterpret_cast<FIELD*>(record->value);
    if (FIELD* field = qpfields::FindField(fields, tag); field != nullptr && qpfields::IsTextField(*field)) {
        char* copy = nullptr;
        // The new text is allocated before the old one is freed, so a failed copy leaves the
        // record as it was.
        if (const RESULT rc = qpfields::NewTextCopy(value, &copy)) return rc;
        char* old = reinterpret_cast<char*>(field->value);
        MemFree_t(&old);
        field->value = reinterpret_cast<uintptr_t>(copy);
        field->size = qpfields::TextFieldSize(value.size());
        return 0;
    }
    const RESULT rc = qpfields::AddTextField(&fields, tag, value, FT_SZ);
    record->value = reinterpret_cast<uintptr_t>(fields);  // the array may have moved
    return rc;
}

uint32_t QPAddRecordCopy(FIELD** list, FIELD* record, uint8_t method)
{
    qpfields::FieldArray copy;
    if (const RESULT rc = CopyFieldArrayBlanks(copy.out(), reinterpret_cast<FIELD*>(record->value), 0)) return rc;
    return qpfields::AddNestedField(list, record->tag, copy, FT_FA, 1, method);
}

bool QPFindDuplicateContact(UserRecord& user, const std::string& parent, const std::string& ignoreId,
                            const std::string& dn, const std::string& name)
{
    for (FIELD* entry = Entries(user); entry != nullptr && entry->tag != nullptr; ++entry) {
        if (!IsRecord(entry, "QP_A_FA_CONTACT") || QPEntryText(entry, "QP_A_SZ_PARENT_ID") != parent) continue;
        // Lets a record being renamed keep its own name; an empty ignoreId exempts no record.
        if (!ignoreId.empty() && QPEntryText(entry, "QP_A_SZ_OBJECT_ID") == ignoreId) continue;
        if (SameNoCase(QPEntryText(entry, "QP_A_SZ_DN"), dn) ||
            SameNoCase(QPEntryText(entry, "QP_A_SZ_DISPLAY_NAME"), name))
            return true;
    }
    return false;
}

bool QPFindDuplicateFolder(UserRecord& user, const std::string& parent, const std::string& ignoreId,
                           const std::string& name)
{
    for (FIELD* entry = Entries(user); entry != nullptr && entry->tag != nullptr; ++entry) {
        if (!IsRecord(entry, "QP_A_FA_FOLDER") || QPEntryText(entry, "QP_A_SZ_PARENT_ID") != parent) continue;
        if (!ignoreId.empty() && QPEntryText(entry, "QP_A_SZ_OBJECT_ID") == ignoreId) continue;
        if (SameNoCase(QPEntryText(entry, "QP_A_SZ_DISPLAY_NAME"), name)) return true;
    }
    return false;
}

uint32_t QPFirstValue(FIELD* fields, const char* tag, std::string* out, bool* found)
{
    bool seen = false;
    out->clear();
    FIELD* field = qpfields::FindField(fields, tag);
    if (field != nullptr && field->type == FT_MULTI) {
        if (field->value != 0)
            seen = qpfields::ForEachValue(field, [&](FIELD& value) {
                *out = qpfields::TextOf(value);
                return true;
            });
        if (found != nullptr) *found = seen;
        return seen ? 0 : 0xD132;
    }
    if (field != nullptr) {
        *out = qpfields::TextOf(*field);
        seen = true;
    }
    if (found != nullptr) *found = seen;
    return 0;
}

uint32_t QPAsk(UserRecord& user, const char* command, const FIELD* request, FIELD** reply)
{
    uint32_t server = 0;
    if (const uint32_t rc = user.transport->Request(command, request, &server, reply)) return rc;
    // A request the agent refuses leaves the caller no reply to free.
    if (server != 0 && reply != nullptr) FreeFields(reply);
    return server;
}

uint32_t QPMergeReply(UserRecord& user, FIELD* reply)
{
    // An empty reply succeeds without waiting for the lock.
    if (reply == nullptr || reply->tag == nullptr) return 0;
    UserLock lock(user);
    if (lock.rc() != 0) return lock.rc();
    return QPUserMergeData(user, reply);
}

uint32_t QPViewItem(MM_VOID handle, uint8_t kind, ItemView* view)
{
    ItemLock item(handle, kind);
    if (item.rc() != 0) return item.rc();
    // The view holds copies and a shared user record, so it stays usable after the item's lock is
    // dropped on return.
    view->user = UserOf(item->owner);
    if (!view->user) return QP_ERR_BAD_PARAMETER;
    view->objectId = item->objectId;
    view->name = item->name;
    view->kind = item->kind;
    view->privacy = item->privacy;
    view->keptName = item->keptName;
    // Only the presence of details is noted, since the array belongs to the item and can be
    // replaced once it is unlocked.
    view->hasDetails = item->details != nullptr;
    return 0;
}

}  // namespace qpenv
