// Adding, deleting and renaming contact-list items: each item's position among its siblings, the folder
// tree walked for a deletion, the limits, and the user's following of the contacts it adds.
#include <string>
#include <vector>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/base/utf8.h"
#include "server/engine/contact_list.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/user_login.h"
#include "server/engine/user_settings.h"

using engine_fields::EqualsNoCase;
using engine_fields::FieldArray;

namespace {

// Turns requests to add, delete, rename or move contact-list items into settings changes. Each
// request locks the user, loads the settings if none are cached, refuses an administrator-locked
// list and then checks names and duplicates. Adding and moving go through one placement step,
// which numbers the item among its siblings and collects deletions and additions. A change is
// written while the lock is held, and the placement reads the cached list, so each write must
// reach the cache before the next item is placed. The record's contact and folder counts follow
// successful writes.
FIELD* Nested(FIELD* field)
{
    return field != nullptr && field->type == FT_FA ? reinterpret_cast<FIELD*>(field->value) : nullptr;
}

// Gives empty text both for a missing field and for an empty one, so callers test only for
// emptiness and cannot tell the two apart.
std::string Part(FIELD* fields, const char* tag)
{
    FIELD* field = engine_fields::FindPresent(fields, tag);
    return field != nullptr ? std::string(engine_fields::TextOf(*field)) : std::string();
}

// The items of the cached list (the members of QP_A_FA_CONTACT_LIST), or null.
FIELD* CachedItems(FIELD* settings)
{
    // Points into the cached settings themselves, so the result must not be used after the
    // settings are changed or read again.
    return Nested(engine_fields::FindField(settings, QP_A_FA_CONTACT_LIST));
}

// Requires the plain method, so entries that carry an add or delete mark do not count as stored
// items.
bool IsItem(const FIELD* item)
{
    return item->type == FT_FA && item->value != 0 && item->method == FM_PLAIN &&
           (IsField(item, QP_A_FA_FOLDER) || IsField(item, QP_A_FA_CONTACT) || IsField(item, QP_A_FA_UNKNOWN));
}

// A copy of an item's fields without the parts in `replaced`, then those parts with the given values.
RESULT CopyItem(FIELD* fields, const std::vector<std::pair<const char*, std::string>>& replaced, FieldArray& out)
{
    // Field arrays end at the first null tag. With null `fields` the copy consists of the replaced
    // parts alone.
    for (FIELD* field = fields; field != nullptr && field->tag != nullptr; ++field) {
        if (IsField(field, FIELD_BLANK_TAG)) continue;
        bool skip = false;
        // A field named in `replaced` is dropped here and added once below, so the copy never
        // holds both the old and the new value of that part.
        for (const auto& [tag, value] : replaced) skip = skip || IsField(field, tag) != 0;
        if (!skip)
            if (RESULT rc = AppendCopyField(out.out(), field); rc != QP_OK) return rc;
    }
    // Replaced parts land at the end of the copy even when the source lacked them, which is how an
    // item without a parent or a number gains one.
    for (const auto& [tag, value] : replaced)
        if (RESULT rc = engine_fields::AddTextField(out.out(), tag, value, FT_SZ); rc != QP_OK) return rc;
    return QP_OK;
}

// Wraps one item's fields as a single entry of the change; `method` decides whether the stored
// value is added or deleted.
RESULT AddChange(FieldArray& changes, const char* tag, FieldArray& fields, uint8_t method)
{
    return engine_fields::AddNestedField(changes.out(), tag, fields, FT_FA, 1, method);
}

// Repeats the stored item's fields without replacing a part, because a deletion has to name the
// value as it is stored. The cached item itself stays untouched.
RESULT AddCopyAsChange(FieldArray& changes, FIELD* item, uint8_t method)
{
    FieldArray copy;
    if (RESULT rc = CopyItem(Nested(item), {}, copy); rc != QP_OK) return rc;
    return AddChange(changes, item->tag, copy, method);
}

// The change of the list as a settings modification.
RESULT WriteChange(QP_UserRecord* record, FieldArray& items, FieldArray* applied)
{
    // `applied` is set only after the write succeeded, so on failure the caller's array is as it
    // was. Without `applied` the change is dropped on return.
    FieldArray change;
    if (RESULT rc = engine_fields::AddNestedField(change.out(), QP_A_FA_CONTACT_LIST, items); rc != QP_OK) return rc;
    if (RESULT rc = QP_ModifyLockedUserSettings(record, change.get()); rc != QP_OK) return rc;
    if (applied != nullptr) *applied = std::move(change);
    return QP_OK;
}

// Reads the lock from the cached settings, so callers run EnsureSettings first.
bool ListLocked(QP_UserRecord* record)
{
    uint32_t locked = 0;
    QP_IsAttributeLockedIn(record->settings, ATTR_CONTACT_LIST, &locked);
    return locked != 0;
}

// The counts of the record, counted from the cached list while they are 0.
void EnsureCounts(QP_UserRecord* record)
{
    // Zero stands for "not counted yet", so a list that is really empty is simply counted again.
    // Callers run this before they write: counting after an addition would include the new item,
    // and the increment that follows would count it twice.
    if (record->contactCount == 0) CountContactItems(record->settings, &record->contactCount);
    if (record->folderCount == 0) CountFolderItems(record->settings, &record->folderCount);
}

// Reads the settings only when none are cached; the caller holds the record's lock.
RESULT EnsureSettings(QP_UserRecord* record)
{
    return record->settings != nullptr ? QP_OK : QP_ReadUserSettings(record, nullptr);
}

// Frees the old request and passes ownership of the new array to it. Pointers into the old request
// are invalid afterwards.
void ReplaceRequest(FIELD** request, FieldArray& with)
{
    FreeFields(request);
    *request = with.release();
}

// The contents of folder `folderId`, deepest first, then (by the caller) the folder itself.
RESULT RemoveFolderItems(FIELD* items, const std::string& folderId, uint32_t* contacts, uint32_t* folders,
                         FieldArray& changes, int depth)
{
    if (depth > 64) return QP_OK;  // a looping chain of parents in stored data ends here
    for (FIELD* item = items; item != nullptr && item->tag != nullptr; ++item) {
        // Goes through the whole flat list at each level, since the tree exists only as parent IDs
        // within the items.
        if (!IsItem(item) || Part(Nested(item), QP_A_SZ_PARENT_ID) != folderId) continue;
        const std::string id = Part(Nested(item), QP_A_SZ_OBJECT_ID);
        if (IsField(item, QP_A_FA_FOLDER)) {
            // A folder that names itself as its parent would otherwise be walked again as its own
            // child.
            if (id == folderId) continue;
            // The children's deletions are added before the folder's own. If folder 3 holds folder
            // 5 and that holds contact 9, the changes come as 9, 5, and then 3 from the caller.
            if (RESULT rc = RemoveFolderItems(items, id, contacts, folders, changes, depth + 1); rc != QP_OK) return rc;
            if (*folders > 0) --*folders;
        } else if (IsField(item, QP_A_FA_CONTACT) && *contacts > 0) {
            // Works on the caller's copies of the counts and stops at zero, so a count that is too
            // low cannot wrap around.
            --*contacts;
        }
        if (RESULT rc = AddCopyAsChange(changes, item, FM_DELETE_VALUES); rc != QP_OK) return rc;
    }
    return QP_OK;
}

// The display name of a resolved user: "Full Name", else "Given Name" and "Surname", else the user ID.
RESULT DisplayName(FIELD* attributes, const std::string& userId, std::string* name)
{
    // A multi-valued name attribute whose first value is missing or empty is an error, unlike an
    // absent attribute, which merely leads to the next choice of name.
    for (const char* tag : {ATTR_FULL_NAME, ATTR_GIVEN_NAME, ATTR_SURNAME}) {
        FIELD* field = LocateFieldExact(tag, attributes);
        if (field != nullptr && field->type == FT_MULTI) {
            FIELD* first = Nested(field) != nullptr ? Nested(field) : reinterpret_cast<FIELD*>(field->value);
            if (first == nullptr || first->tag == nullptr || engine_fields::TextOf(*first).empty())
                return QP_ERR_EMPTY_NAME;
        }
    }
    auto first = [&](const char* tag) {
        std::string text;
        // Returning true ends the walk, so only the first value is used.
        engine_fields::ForEachValue(LocateFieldExact(tag, attributes), [&](FIELD& value) {
            text = std::string(engine_fields::TextOf(value));
            return true;
        });
        return text;
    };
    *name = first(ATTR_FULL_NAME);
    // Both parts are needed: "Ann" and "Lee" give "Ann Lee", while a surname alone falls through
    // to the user ID.
    if (name->empty() && !first(ATTR_GIVEN_NAME).empty() && !first(ATTR_SURNAME).empty())
        *name = first(ATTR_GIVEN_NAME) + " " + first(ATTR_SURNAME);
    if (name->empty()) *name = userId;
    return QP_OK;
}

// The DN and display name of a contact named by user ID. 0xB103 no such user.
RESULT ResolveContact(QP_UserRecord* record, DirConnection* conn, const std::string& userId, std::string* dn,
                      std::string* name)
{
    QpEngineDirectory& directory = record->engine->directory;
    // Lists the attributes the lookup should bring back, so that one directory request yields both
    // the DN and the parts of the name.
    FieldArray wanted;
    for (const char* tag : {ATTR_FULL_NAME, ATTR_GIVEN_NAME, ATTR_SURNAME})
        if (RESULT rc = AddField(wanted.out(), tag, 0, FM_PLAIN, 0, 0, FT_SZ); rc != QP_OK) return rc;
    uint32_t nameIsDn = 0;
    char* resolved = nullptr;
    FieldArray attributes;
    RESULT rc = UserResolveName(conn, directory.loginContexts, directory.hostEntries, wanted.get(), userId.c_str(),
                                directory.userIdAttribute, &nameIsDn, nullptr, &resolved, attributes.out());
    *dn = resolved != nullptr ? resolved : userId;
    // The resolved text is copied and released before the result is tested, so it is freed on
    // failure too.
    MemFree_t(&resolved);
    if (rc != QP_OK) return rc;
    return DisplayName(attributes.get(), userId, name);
}

}  // namespace

// ---- Shared steps ------------------------------------------------------------------------------------

RESULT QP_FindDuplicateItem(QP_UserRecord* locked, const char* itemTag, FIELD* item, int compareDn, int* found)
{
    // Cleared before the parameter check, so a caller that ignores the result code still reads "no
    // duplicate" after an error.
    if (found != nullptr) *found = 0;
    if (locked == nullptr || itemTag == nullptr || item == nullptr || found == nullptr) return QP_ERR_BAD_PARAMETER;
    const std::string parent = Part(item, QP_A_SZ_PARENT_ID);
    const std::string name = Part(item, QP_A_SZ_DISPLAY_NAME);
    const std::string dn = Part(item, QP_A_SZ_DN);
    const std::string id = Part(item, QP_A_SZ_OBJECT_ID);
    // Without a parent or a name there is nothing to compare, and the answer is "none". Callers
    // that accept a missing parent must therefore fill in "0" before they ask.
    if (parent.empty() || name.empty()) return QP_OK;
    for (FIELD* entry = CachedItems(locked->settings); entry != nullptr && entry->tag != nullptr; ++entry) {
        if (!IsItem(entry) || !IsField(entry, itemTag)) continue;
        FIELD* fields = Nested(entry);
        // An item with the same object ID is the item itself, not a duplicate. This lets a rename
        // change only the case of a name, such as "work" to "Work". A new item has no ID and is
        // compared with each sibling.
        if (Part(fields, QP_A_SZ_PARENT_ID) != parent || (!id.empty() && Part(fields, QP_A_SZ_OBJECT_ID) == id))
            continue;
        const std::string otherName = Part(fields, QP_A_SZ_DISPLAY_NAME);
        const std::string otherDn = Part(fields, QP_A_SZ_DN);
        // Either match is enough when DNs are compared: the same person under another display name
        // counts as a duplicate, and so does another person under the same name.
        if (EqualsNoCase(otherName.c_str(), name.c_str()) ||
            (compareDn != 0 && !dn.empty() && EqualsNoCase(otherDn.c_str(), dn.c_str()))) {
            *found = 1;
            return QP_OK;
        }
    }
    return QP_OK;
}

// Works on the given settings without writing them. The caller receives one list with the
// renumbered siblings first and the new item last, and must write it as a whole to keep the
// numbers consistent.
RESULT QP_PlaceContactListItem(FIELD* settings, FIELD* item, const char* itemTag, uint32_t* objectId,
                               uint32_t* sequence, FIELD** modification)
{
    if (item == nullptr || itemTag == nullptr || objectId == nullptr || sequence == nullptr || modification == nullptr)
        return QP_ERR_BAD_PARAMETER;
    const std::string wantedText = Part(item, QP_A_SZ_SEQUENCE_NUMBER);
    // A number that is absent or cannot be parsed means "last".
    const std::optional<uint32_t> wanted =
        wantedText.empty() ? std::nullopt : engine_fields::ParseDecimal(wantedText);
    std::string parent = Part(item, QP_A_SZ_PARENT_ID);
    if (parent.empty()) parent = "0";
    // Takes over what the caller's array already holds and appends to it. On an error return the
    // collected changes are freed and *modification stays null.
    FieldArray changes(*modification);
    *modification = nullptr;

    uint32_t highest = 0;
    std::vector<FIELD*> siblings;
    for (FIELD* entry = CachedItems(settings); entry != nullptr && entry->tag != nullptr; ++entry) {
        if (!IsItem(entry)) continue;
        // The highest ID is sought over the whole list and not only among the siblings, because an
        // object ID names an item regardless of its folder. An unreadable ID counts as 0.
        highest = std::max(highest, engine_fields::ParseDecimal(Part(Nested(entry), QP_A_SZ_OBJECT_ID)).value_or(0));
        if (Part(Nested(entry), QP_A_SZ_PARENT_ID) == parent) siblings.push_back(entry);
    }
    std::optional<uint32_t> position;
    uint32_t i = 0;
    for (FIELD* sibling : siblings) {
        auto number = engine_fields::ParseDecimal(Part(Nested(sibling), QP_A_SZ_SEQUENCE_NUMBER));
        // A sibling without a readable number keeps its stored value and takes up no position.
        if (!number) continue;
        // Leaves a gap at the first sibling at or past the wanted number. With siblings 0, 1, 2
        // and 1 wanted, the item gets 1, the old 1 becomes 2 and the old 2 becomes 3. If 9 is
        // wanted, no gap is made and the item gets 3.
        if (wanted && !position && *number >= *wanted) position = i++;
        // Siblings that already have the right number cause no change. Stored numbers 0, 2, 3 with
        // no position wanted become 0, 1, 2, so gaps close as well.
        if (*number != i) {
            // Renumbered: the old value goes, the new one comes.
            FieldArray renumbered;
            if (RESULT rc = AddCopyAsChange(changes, sibling, FM_DELETE_VALUES); rc != QP_OK) return rc;
            if (RESULT rc = CopyItem(Nested(sibling), {{QP_A_SZ_SEQUENCE_NUMBER, std::to_string(i)}}, renumbered);
                rc != QP_OK)
                return rc;
            if (RESULT rc = AddChange(changes, sibling->tag, renumbered, FM_ADD_VALUES); rc != QP_OK) return rc;
        }
        ++i;
    }
    *sequence = position.value_or(i);
    // An existing item keeps its ID when it is moved. A new one gets the highest plus one: 8 after
    // 7, or 1 in an empty list.
    if (*objectId == 0) *objectId = highest + 1;
    FieldArray stored;
    // The final parent, number and ID replace whatever the request said, so a wanted number of 9
    // is stored as the position actually given.
    if (RESULT rc = CopyItem(item,
                             {{QP_A_SZ_PARENT_ID, parent},
                              {QP_A_SZ_SEQUENCE_NUMBER, std::to_string(*sequence)},
                              {QP_A_SZ_OBJECT_ID, std::to_string(*objectId)}},
                             stored);
        rc != QP_OK)
        return rc;
    if (RESULT rc = AddChange(changes, itemTag, stored, FM_ADD_VALUES); rc != QP_OK) return rc;
    *modification = changes.release();
    return QP_OK;
}

// The caller holds the user's lock. On success the old *item is freed and replaced; on failure
// *item is left alone, so the caller owns a valid array either way.
RESULT QP_AddContactListItem(QP_UserRecord* locked, const char* itemTag, FIELD** item)
{
    if (locked == nullptr || itemTag == nullptr || item == nullptr) return QP_ERR_BAD_PARAMETER;
    if (RESULT rc = EnsureSettings(locked); rc != QP_OK) return rc;
    uint32_t objectId = 0, sequence = 0;
    FieldArray items;
    // The siblings' new numbers and the item travel in one settings change.
    if (RESULT rc = QP_PlaceContactListItem(locked->settings, *item, itemTag, &objectId, &sequence, items.out());
        rc != QP_OK)
        return rc;
    FieldArray applied;
    if (RESULT rc = WriteChange(locked, items, &applied); rc != QP_OK) return rc;
    // The change holds the ID only within its nested item; it is repeated at the top level so that
    // the client can find it directly.
    if (RESULT rc = engine_fields::AddTextField(applied.out(), QP_A_SZ_OBJECT_ID, std::to_string(objectId), FT_SZ);
        rc != QP_OK)
        return rc;
    ReplaceRequest(item, applied);
    return QP_OK;
}

// ---- Requests ----------------------------------------------------------------------------------------

RESULT QP_CreateFolder(QP_UserRecord* session, FIELD** request)
{
    if (session == nullptr || request == nullptr || *request == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    if (RESULT rc = EnsureSettings(session); rc != QP_OK) return rc;
    if (ListLocked(session)) return QP_ERR_NOT_PERMITTED;
    // Name checks come before the duplicate search and the limit, so a bad name is reported first
    // even when the list is full.
    const std::string name = Part(*request, QP_A_SZ_DISPLAY_NAME);
    if (name.empty()) return QP_ERR_ATTRIBUTE_NOT_FOUND;
    if (name.find(';') != std::string::npos) return QP_ERR_BAD_CHARACTER;
    FieldArray item;
    std::string parent = Part(*request, QP_A_SZ_PARENT_ID);
    // The parent "0" is filled in now, because the duplicate search finds nothing for an item
    // without a parent.
    if (RESULT rc = CopyItem(*request, {{QP_A_SZ_PARENT_ID, parent.empty() ? "0" : parent}}, item); rc != QP_OK)
        return rc;
    int duplicate = 0;
    QP_FindDuplicateItem(session, QP_A_FA_FOLDER, item.get(), 0, &duplicate);
    if (duplicate != 0) return QP_ERR_DUPLICATE_FOLDER;
    EnsureCounts(session);
    if (RESULT rc = QP_CheckFolderCount(session->settings, session->folderCount); rc != QP_OK) return rc;
    // Ownership leaves `item` for the call and returns to `applied` right after it, before the
    // result is tested. Whichever array `change` then points to is freed on failure.
    FIELD* change = item.release();
    RESULT rc = QP_AddContactListItem(session, QP_A_FA_FOLDER, &change);
    FieldArray applied(change);
    if (rc != QP_OK) return rc;
    // Only counted once the folder has been written.
    ++session->folderCount;
    ReplaceRequest(request, applied);
    return QP_OK;
}

RESULT QP_CreateContact(QP_UserRecord* session, FIELD** request)
{
    if (session == nullptr || request == nullptr || *request == nullptr) return QP_ERR_BAD_PARAMETER;
    RESULT last = QP_OK;
    uint32_t added = 0;
    std::vector<std::string> addedDns;
    // Per added contact: its list change with its new object ID, which starts its result.
    std::vector<FieldArray> addedChanges;
    FieldArray results;
    {
        // This lock covers only the enclosing block. The contacts' own records are locked further
        // down, after the user's lock has been released.
        UserLockGuard lock(session);
        if (lock.result() != QP_OK) return lock.result();
        if (RESULT rc = EnsureSettings(session); rc != QP_OK) return rc;
        if (ListLocked(session)) return QP_ERR_NOT_PERMITTED;
        RecordConnection conn(session);
        if (conn.result() != QP_OK) return conn.result();

        // These pointers reach into the request, which stays unchanged until the results are
        // appended after the loop.
        std::vector<FIELD*> contacts;
        for (FIELD* field = *request; field->tag != nullptr; ++field)
            if (IsField(field, QP_A_FA_CONTACT_LIST) && field->method != FM_IGNORE && Nested(field) != nullptr)
                contacts.push_back(Nested(field));
        // Without a usable nested list, the request itself describes the single contact.
        if (contacts.empty()) contacts.push_back(*request);
        EnsureCounts(session);
        // The limit is checked once for all contacts asked for, including those refused later.
        // With room for two, a request for three is refused whole.
        if (RESULT rc = QP_CheckContactCount(session->settings, session->contactCount, uint32_t(contacts.size()));
            rc != QP_OK)
            return rc;

        // A refusal that concerns one contact is kept in `last` and the loop goes on. An empty
        // directory name, a failed copy or a failed write ends the request instead.
        for (FIELD* contact : contacts) {
            std::string dn = Part(contact, QP_A_SZ_DN);
            std::string name = Part(contact, QP_A_SZ_DISPLAY_NAME);
            // A user ID takes precedence: the resolved DN and name replace those the request
            // carried.
            if (const std::string userId = Part(contact, QP_A_SZ_USERID); !userId.empty()) {
                RESULT rc = ResolveContact(session, conn.get(), userId, &dn, &name);
                if (rc == QP_ERR_EMPTY_NAME) return rc;
                if (rc != QP_OK) {
                    last = rc;
                    continue;
                }
            } else if (dn.empty() || name.empty()) {
                last = QP_ERR_ATTRIBUTE_NOT_FOUND;
                continue;
            }
            // Tested after the lookup, because a user ID may resolve to the user's own DN.
            if (EqualsNoCase(dn.c_str(), session->dn.c_str())) {
                last = QP_ERR_SELF;
                continue;
            }
            // Covers names that came from the directory as well as those in the request.
            if (name.find(';') != std::string::npos || dn.find(';') != std::string::npos) {
                last = QP_ERR_BAD_CHARACTER;
                continue;
            }
            FieldArray item;
            const std::string parent = Part(contact, QP_A_SZ_PARENT_ID);
            if (RESULT rc = CopyItem(contact,
                                     {{QP_A_SZ_USERID, ""},
                                      {QP_A_SZ_DN, dn},
                                      {QP_A_SZ_DISPLAY_NAME, name},
                                      {QP_A_SZ_PARENT_ID, parent.empty() ? "0" : parent}},
                                     item);
                rc != QP_OK)
                return rc;
            // CopyItem can replace a part but not just drop it, so the user ID goes in as empty
            // text and is blanked here. The placement step copies the item again and skips blank
            // fields, which keeps the ID out of the stored contact.
            BlankField(LocateFieldExact(QP_A_SZ_USERID, item.get()));
            int duplicate = 0;
            // Contacts written earlier in this loop are already in the cached list, so one named
            // twice in a request is added once and refused the second time.
            QP_FindDuplicateItem(session, QP_A_FA_CONTACT, item.get(), 1, &duplicate);
            if (duplicate != 0) {
                last = QP_ERR_DUPLICATE_ITEM;
                continue;
            }
            FIELD* change = item.release();
            RESULT rc = QP_AddContactListItem(session, QP_A_FA_CONTACT, &change);
            FieldArray applied(change);
            if (rc != QP_OK) return rc;
            ++session->contactCount;
            ++added;
            addedDns.push_back(dn);
            addedChanges.push_back(std::move(applied));
        }
    }
    // The contacts' records, followed where their privacy lets the user; then each result with details.
    std::vector<QP_UserRecord*> records;
    for (const std::string& dn : addedDns) {
        QP_UserRecord* record = nullptr;
        // A contact whose record cannot be obtained is not followed, but it still gets a result
        // below.
        if (QP_GetUserRecord(nullptr, session->engine, session->dn.c_str(), dn.c_str(), &record) == QP_OK)
            records.push_back(record);
    }
    QP_FollowUsers(session, records);
    for (size_t i = 0; i < addedDns.size(); ++i) {
        const std::string& dn = addedDns[i];
        // Starts from the applied change with its object ID, then gains the DN and, if there are
        // any, the details.
        FieldArray result(addedChanges[i].release()), details;
        if (RESULT rc = engine_fields::AddTextField(result.out(), QP_A_SZ_DN, dn, FT_DN); rc != QP_OK) return rc;
        if (RESULT rc = QP_ContactDetails(session, session->engine, nullptr, dn.c_str(), details.out()); rc != QP_OK)
            return rc;
        // A busy contact yields no details; its result then tells only that it was added.
        if (!details.empty())
            if (RESULT rc = engine_fields::AddNestedField(result.out(), QP_A_FA_USER_DETAILS, details); rc != QP_OK)
                return rc;
        if (RESULT rc = engine_fields::AddNestedField(request, QP_A_FA_RESULTS, result); rc != QP_OK) return rc;
    }
    // Some added: success; none: the last refusal.
    return added > 0 ? QP_OK : last;
}

RESULT QP_DeleteContact(QP_UserRecord* session, FIELD** request)
{
    if (session == nullptr || request == nullptr || *request == nullptr) return QP_ERR_BAD_PARAMETER;
    FieldArray applied;
    {
        UserLockGuard lock(session);
        if (lock.result() != QP_OK) return lock.result();
        if (RESULT rc = EnsureSettings(session); rc != QP_OK) return rc;
        if (ListLocked(session)) return QP_ERR_NOT_PERMITTED;
        const std::string id = Part(*request, QP_A_SZ_OBJECT_ID);
        if (id.empty()) return QP_ERR_BAD_PARAMETER;
        // Reads the settings anew even when they are cached, and before any item is looked up,
        // since a read could invalidate pointers into the old list.
        if (RESULT rc = QP_ReadUserSettings(session, nullptr); rc != QP_OK) return rc;
        FIELD* found = nullptr;
        for (FIELD* entry = CachedItems(session->settings); entry != nullptr && entry->tag != nullptr; ++entry)
            if (IsItem(entry) && Part(Nested(entry), QP_A_SZ_OBJECT_ID) == id) found = entry;
        if (found == nullptr) return QP_ERR_ATTRIBUTE_NOT_FOUND;
        EnsureCounts(session);
        // Works on copies, so a failed walk or write leaves the record's counts as they were.
        uint32_t contacts = session->contactCount, folders = session->folderCount;
        FieldArray items;
        if (IsField(found, QP_A_FA_FOLDER)) {
            if (folders > 0) --folders;
            // Collects the folder's contents. The folder's own deletion is added after this, and
            // its own count has already been taken off above.
            if (RESULT rc = RemoveFolderItems(CachedItems(session->settings), id, &contacts, &folders, items, 0);
                rc != QP_OK)
                return rc;
        } else if (IsField(found, QP_A_FA_CONTACT) && contacts > 0) {
            --contacts;
        }
        if (RESULT rc = AddCopyAsChange(items, found, FM_DELETE_VALUES); rc != QP_OK) return rc;
        // Counts change only once the directory took the change.
        if (RESULT rc = WriteChange(session, items, &applied); rc != QP_OK) return rc;
        session->contactCount = contacts;
        session->folderCount = folders;
    }
    // Runs after the lock is released and before `applied` is handed to the request, while it
    // still lists the deleted items.
    QP_UnwatchContacts(session, applied.get());
    ReplaceRequest(request, applied);
    return QP_OK;
}

RESULT QP_UpdateItemName(QP_UserRecord* session, FIELD* request)
{
    if (session == nullptr || request == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    if (RESULT rc = EnsureSettings(session); rc != QP_OK) return rc;
    if (ListLocked(session)) return QP_ERR_NOT_PERMITTED;
    FIELD* items = Nested(engine_fields::FindField(request, QP_A_FA_CONTACT_LIST));
    // The order is fixed: entry 0 is the deletion of the old value and entry 1 the addition of the
    // new one.
    if (items == nullptr || items[0].tag == nullptr || items[1].tag == nullptr ||
        items[0].method != FM_DELETE_VALUES || items[1].method != FM_ADD_VALUES || Nested(&items[1]) == nullptr)
        return QP_ERR_BAD_PARAMETER;
    FIELD* renamed = &items[1];
    if (Part(Nested(renamed), QP_A_SZ_DISPLAY_NAME).find(';') != std::string::npos) return QP_ERR_BAD_CHARACTER;
    int duplicate = 0;
    // Compares names only. The item's stored old value does not count as a duplicate as long as
    // the new value carries the same object ID.
    QP_FindDuplicateItem(session, renamed->tag, Nested(renamed), 0, &duplicate);
    if (duplicate != 0) return IsField(renamed, QP_A_FA_FOLDER) ? QP_ERR_DUPLICATE_FOLDER : QP_ERR_DUPLICATE_ITEM;
    // The request already has the form of a settings change, so it is written as it is and no
    // sibling is renumbered.
    return QP_ModifyLockedUserSettings(session, request);
}

namespace {

// Re-places the item of the request's QP_A_FA_CONTACT_LIST at a new position (and, with `move`, parent).
RESULT Reposition(QP_UserRecord* session, FIELD** request, bool move)
{
    if (session == nullptr || request == nullptr || *request == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    if (RESULT rc = EnsureSettings(session); rc != QP_OK) return rc;
    if (ListLocked(session)) return QP_ERR_NOT_PERMITTED;
    const std::string sequence = Part(*request, QP_A_SZ_SEQUENCE_NUMBER);
    // Without `move`, a parent in the request is ignored and the item stays in the folder its
    // current value names.
    const std::string parent = move ? Part(*request, QP_A_SZ_PARENT_ID) : std::string();
    FIELD* list = engine_fields::FindField(*request, QP_A_FA_CONTACT_LIST);
    FIELD* item = Nested(list);
    if (sequence.empty() || (move && parent.empty()) || item == nullptr || item->tag == nullptr ||
        Nested(item) == nullptr)
        return QP_ERR_ATTRIBUTE_NOT_FOUND;
    if (Part(Nested(item), QP_A_SZ_OBJECT_ID).empty() ||
        (move && (Part(Nested(item), QP_A_SZ_PARENT_ID).empty() || Part(Nested(item), QP_A_SZ_SEQUENCE_NUMBER).empty())))
        return QP_ERR_ATTRIBUTE_NOT_FOUND;
    if (Part(Nested(item), QP_A_SZ_DISPLAY_NAME).find(';') != std::string::npos) return QP_ERR_BAD_CHARACTER;
    const std::string itemTag = item->tag;
    // The new value is built before anything is written, so it no longer depends on the request's
    // item.
    FieldArray copy;
    std::vector<std::pair<const char*, std::string>> replaced{{QP_A_SZ_SEQUENCE_NUMBER, sequence}};
    if (move) replaced.emplace_back(QP_A_SZ_PARENT_ID, parent);
    if (RESULT rc = CopyItem(Nested(item), replaced, copy); rc != QP_OK) return rc;
    uint32_t objectId = engine_fields::ParseDecimal(Part(copy.get(), QP_A_SZ_OBJECT_ID)).value_or(0);
    // Zero must be refused here, because the placement step would take it as a wish for a new ID
    // and the moved item would lose its identity.
    if (objectId == 0) return QP_ERR_ATTRIBUTE_NOT_FOUND;
    if (move) {
        int duplicate = 0;
        // Runs against the target folder, since `copy` already has the new parent. The item's own
        // stored value is skipped by its object ID.
        QP_FindDuplicateItem(session, itemTag.c_str(), copy.get(), 1, &duplicate);
        if (duplicate != 0) return QP_ERR_DUPLICATE_ITEM;
    }
    // The old value goes first, then the item is placed anew among its (new) siblings.
    if (RESULT rc = QP_ModifyLockedUserSettings(session, *request); rc != QP_OK) return rc;
    uint32_t placed = 0;
    FieldArray items;
    // Reads the cached list after the deletion. Were the old value still there, it would be
    // numbered as a sibling of itself.
    if (RESULT rc = QP_PlaceContactListItem(session->settings, copy.get(), itemTag.c_str(), &objectId, &placed,
                                            items.out());
        rc != QP_OK)
        return rc;
    FieldArray written;
    // The written values are copied for the reply, because WriteChange packs `items` into a change
    // of its own that ends with the call.
    if (RESULT rc = CopyFieldArray(written.out(), items.get()); rc != QP_OK) return rc;
    if (RESULT rc = WriteChange(session, items, nullptr); rc != QP_OK) return rc;
    // The client receives the values written after the deletion it asked for.
    list = engine_fields::FindField(*request, QP_A_FA_CONTACT_LIST);
    FIELD* members = Nested(list);
    for (FIELD* field = written.get(); field != nullptr && field->tag != nullptr; ++field)
        if (RESULT rc = AppendCopyField(&members, field); rc != QP_OK) return rc;
    list->value = reinterpret_cast<uintptr_t>(members);
    return QP_OK;
}

}  // namespace

// Passes `move` as false, so neither the parent nor a duplicate is checked; the item competes only
// with the siblings it already has.
RESULT QP_UpdateSequence(QP_UserRecord* session, FIELD** request)
{
    return Reposition(session, request, false);
}

// Requires a target parent and also the item's current parent and number, which plain reordering
// does not.
RESULT QP_MoveContact(QP_UserRecord* session, FIELD** request)
{
    return Reposition(session, request, true);
}
