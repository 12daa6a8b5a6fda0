// The steps around the policy merge: information-display attributes, default host name, the contact-list
// check at login, and the public view of a user.
#include <string>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/directory/directory_operations.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/user_policy.h"

using engine_fields::FieldArray;

namespace {

// Merges a user's directory attributes with policy into a settings array, adjusts such an array,
// and derives from it what another user may see. UserApplyPolicy builds the settings and swaps the
// list of display attribute names for the values read under those names. UserAddDefaultHostName
// and UserCheckContactList edit a settings array in place, while UserPublicView only reads one and
// fills a separate array. The two builders work in FieldArray locals and release them to the
// caller as their last step, so an early return hands out nothing half built.
struct ObjectList {
    FIELD_OBJECT* list = nullptr;
    ~ObjectList() { FreeObjects(&list); }
};

// Reads `attributes` of the entry `dn` into *read (nothing when the entry gives no fields).
RESULT ReadFields(DirConnection* conn, const char* dn, FIELD* attributes, FieldArray* read)
{
    ObjectList found;
    if (RESULT rc = DirReadEntry(conn, dn, attributes, &found.list); rc != 0) return rc;
    if (found.list != nullptr && found.list->objectName != nullptr) {
        *read = FieldArray(found.list->fields);
        // The array now belongs to *read; without this the destructor of `found` would free it a
        // second time.
        found.list->fields = nullptr;
    }
    return 0;
}

// The contact-list item fields every item needs (a folder needs no DN).
constexpr const char* kRequiredItemFields[] = {QP_A_SZ_OBJECT_ID, QP_A_SZ_PARENT_ID, QP_A_SZ_SEQUENCE_NUMBER,
                                               QP_A_SZ_TYPE,      QP_A_SZ_DN,        QP_A_SZ_DISPLAY_NAME};

// The caller must have checked that the item is a present FT_FA field, because its value is taken
// as a nested array without a test here.
bool ItemComplete(FIELD& item)
{
    FIELD* parts = reinterpret_cast<FIELD*>(item.value);
    for (const char* required : kRequiredItemFields) {
        if (IsField(&item, QP_A_FA_FOLDER) && required == QP_A_SZ_DN) continue;
        if (engine_fields::FindPresent(parts, required) == nullptr) return false;
    }
    return true;
}

// The public attributes a view copies, in order.
constexpr const char* kPublicAttributes[] = {
    QP_A_SZ_DN,    "CN",           "Given Name",           "Surname",           "Full Name",
    "vqpArchive",  ATTR_DEFAULT_HOST, QP_A_SZ_STATUS,      QP_A_SZ_MESSAGE_BODY, QP_A_FA_INFO_DISPLAY_ARRAY,
    QP_A_SZ_DEFAULT_HOST_NAME, QP_A_SZ_AUTH_ATTRIBUTE};

}  // namespace

// Swaps the host's DN in the settings for the host's readable name. Null arguments, a missing host
// attribute or one that is not text count as nothing to do and give 0.
RESULT UserAddDefaultHostName(DirConnection* conn, FIELD** settings)
{
    if (conn == nullptr || settings == nullptr) return 0;
    FIELD* host = engine_fields::FindPresent(*settings, ATTR_DEFAULT_HOST);
    if (host == nullptr || !engine_fields::IsTextField(*host)) return 0;
    FieldArray list;
    if (RESULT rc = BuildAttributeList(list.out(), TABLE_HOST); rc != 0) return rc;
    FieldArray read;
    if (RESULT rc = ReadFields(conn, reinterpret_cast<const char*>(host->value), list.get(), &read); rc != 0)
        return rc;
    // The DN goes even when the host entry has no name, so the settings then carry neither field.
    // A failed read returns earlier and leaves the DN in place.
    RemoveField(engine_fields::FindPresent(*settings, ATTR_DEFAULT_HOST));
    FIELD* name = engine_fields::FindPresent(read.get(), ATTR_HOST_NAME);
    if (name == nullptr) return 0;
    RESULT rc = AddToUnusedField(settings, QP_A_SZ_DEFAULT_HOST_NAME, name->size, FM_PLAIN, 0, name->value, FT_SZ);
    // Clearing the value keeps `read` from freeing what the settings now own; if the add failed,
    // `read` still owns it.
    if (rc == 0) name->value = 0;  // moved into the settings
    return rc;
}

// On success the caller owns *settings; on a failure past the argument check it is null.
// `disabled` is filled by the merge.
RESULT UserApplyPolicy(DirConnection* conn, const char* userDn, FIELD* userAttributes, FIELD* defaultPolicy,
                       uint32_t* disabled, FIELD** settings)
{
    if (conn == nullptr || userDn == nullptr || userAttributes == nullptr || disabled == nullptr ||
        settings == nullptr)
        return QP_ERR_USER_ARGUMENT;
    *settings = nullptr;
    FieldArray merged;
    if (RESULT rc = UserMergePolicy(conn, defaultPolicy, userAttributes, disabled, merged.out()); rc != 0) return rc;

    FieldArray names;
    // There may be several such lists, from the user and the policy alike. Each pass removes the
    // list it has gathered, and that removal is what ends the loop.
    for (FIELD* list = engine_fields::FindField(merged.get(), ATTR_INFORMATION_DISPLAY_LIST); list != nullptr;
         list = engine_fields::FindField(merged.get(), ATTR_INFORMATION_DISPLAY_LIST)) {
        RESULT rc = 0;
        // Values that are not text are skipped; the callback returns true only after a failed add,
        // whose code is kept in rc.
        engine_fields::ForEachValue(list, [&](FIELD& value) {
            if (!engine_fields::IsTextField(value)) return false;
            rc = AddField(names.out(), reinterpret_cast<const char*>(value.value), 0, FM_PLAIN, 0, 0, FT_SZ);
            return rc != 0;
        });
        if (rc != 0) return rc;
        RemoveField(list);
    }
    if (!names.empty()) {
        // Names are mapped with 1 before they go to the directory and with 0 on what comes back,
        // so the nested array carries the engine's own names.
        if (RESULT rc = MapAttributeNames(conn, names.get(), 1); rc != 0) return rc;
        FieldArray read;
        if (RESULT rc = ReadFields(conn, userDn, names.get(), &read); rc != 0) return rc;
        if (!read.empty()) {
            if (RESULT rc = MapAttributeNames(conn, read.get(), 0); rc != 0) return rc;
            if (RESULT rc = engine_fields::AddNestedField(merged.out(), QP_A_FA_INFO_DISPLAY_ARRAY, read); rc != 0)
                return rc;
        }
    }
    *settings = merged.release();
    return 0;
}

// Drops incomplete items, and contacts that point at the user himself, from the list in *settings.
// The same items are deleted from the directory entry too, unless the settings say the list is not
// to be written.
RESULT UserCheckContactList(DirConnection* conn, const char* userDn, FIELD** settings)
{
    if (conn == nullptr || userDn == nullptr || settings == nullptr) return QP_ERR_USER_ARGUMENT;
    FIELD* noContacts = engine_fields::FindPresent(*settings, QP_A_B_NO_CONTACTS);
    // Only the value 1 turns directory changes off. With 1 a bad item still leaves the settings
    // but the stored list keeps it; with 0, or no such field, both lose it.
    const bool ownsList = noContacts == nullptr || noContacts->value != 1;
    FIELD* list = engine_fields::FindPresent(*settings, QP_A_FA_CONTACT_LIST);
    if (list == nullptr || list->type != FT_FA) return 0;

    FieldArray queued;
    bool blanked = false;
    for (FIELD* item = reinterpret_cast<FIELD*>(list->value); item->tag != nullptr; ++item) {
        if (item->type != FT_FA || !engine_fields::IsPresent(item)) continue;
        FIELD* dn = engine_fields::FindPresent(reinterpret_cast<FIELD*>(item->value), QP_A_SZ_DN);
        const bool self = IsField(item, QP_A_FA_CONTACT) && dn != nullptr &&
                          engine_fields::EqualsNoCase(reinterpret_cast<const char*>(dn->value), userDn);
        // A contact with the user's own DN goes even when all its fields are there; a folder is
        // never taken for the user.
        if (!self && ItemComplete(*item)) continue;
        if (ownsList) {
            // The copy has to be made before BlankField, as the deletion sent to the directory
            // needs the item's contents.
            if (RESULT rc = AppendCopyField(queued.out(), item); rc != 0) return rc;
            // The copy just appended is the last field: with three queued it sits at index 2.
            queued.get()[CountFields(queued.get()) - 1].method = FM_DELETE_VALUES;
        }
        // Blanking keeps the array's layout while the loop walks it; the blanks are taken out in
        // one pass at the end.
        if (RESULT rc = BlankField(item); rc != 0) return rc;
        blanked = true;
    }
    if (!queued.empty()) {
        FieldArray changes;
        if (RESULT rc = engine_fields::AddNestedField(changes.out(), QP_A_FA_CONTACT_LIST, queued); rc != 0)
            return rc;
        if (RESULT rc = FieldsToContactList(changes.out()); rc != 0) return rc;
        FIELD_OBJECT* object = nullptr;
        if (RESULT rc = F_AddObject(&object, "User", userDn, nullptr); rc != 0) return rc;
        RESULT rc = DirModifyEntry(conn, object, changes.get());
        // Freed before the result is looked at, so a failed modify does not leak the object.
        FreeObjects(&object);
        if (rc != 0) return rc;
    }
    if (blanked) {
        list = engine_fields::FindPresent(*settings, QP_A_FA_CONTACT_LIST);
        FIELD* items = reinterpret_cast<FIELD*>(list->value);
        // The pointer stays put after a removal because the next field moves into that slot;
        // advancing as well would skip one of two neighbouring blanks.
        for (FIELD* item = items; item->tag != nullptr;)
            if (IsField(item, FIELD_BLANK_TAG)) RemoveField(item);
            else ++item;
    }
    return 0;
}

// The view holds copies, so the user's settings stay untouched and the caller frees the view
// separately.
RESULT UserPublicView(const char* requesterDn, FIELD* userSettings, FIELD** view)
{
    if (requesterDn == nullptr || userSettings == nullptr || view == nullptr) return QP_ERR_BAD_PARAMETER;
    *view = nullptr;
    FieldArray out;
    for (const char* tag : kPublicAttributes) {
        FIELD* field = engine_fields::FindField(userSettings, tag);
        if (field == nullptr || field->method == FM_IGNORE) continue;
        if (RESULT rc = AppendCopyField(out.out(), field); rc != 0) return rc;
    }

    FIELD* blocking = engine_fields::FindPresent(userSettings, ATTR_BLOCKING);
    std::string blockingText;
    if (blocking != nullptr) engine_fields::ValueText(*blocking, &blockingText);
    // The text "1" selects the allow lists, and a requester found in none of them is blocked. Any
    // other text, or no field, selects the deny lists, and a requester is blocked when one of them
    // names him. So a requester on no list is blocked under "1" and let through under "0".
    const bool allowListed = blockingText == "1";
    const char* const allowLists[] = {ATTR_BLOCKING_ADMIN_ALLOW_LIST, ATTR_BLOCKING_ADMIN_ALLOW_EXT_LIST,
                                      ATTR_BLOCKING_ALLOW_LIST, ATTR_BLOCKING_ALLOW_EXT_LIST};
    const char* const denyLists[] = {ATTR_BLOCKING_ADMIN_DENY_LIST, ATTR_BLOCKING_ADMIN_DENY_EXT_LIST,
                                     ATTR_BLOCKING_DENY_LIST, ATTR_BLOCKING_DENY_EXT_LIST};
    bool listed = false;
    for (const char* list : allowListed ? allowLists : denyLists)
        if (FindAttributeValue(list, requesterDn, userSettings) != nullptr) {
            listed = true;
            break;
        }
    const bool blocked = allowListed ? !listed : listed;
    // The field here is the verdict for this requester, not the user's own setting, which
    // kPublicAttributes leaves out. A view without it means not blocked.
    if (blocked)
        if (RESULT rc = engine_fields::AddTextField(out.out(), ATTR_BLOCKING, "1", FT_SZ); rc != 0) return rc;
    *view = out.release();
    return 0;
}
