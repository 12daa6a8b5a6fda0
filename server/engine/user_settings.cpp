// Reading and writing a user's own settings: directory first, the cached settings after.
#include "server/engine/user_settings.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/directory/directory_operations.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/user_login.h"
#include "server/engine/user_policy.h"

using engine_fields::EqualsNoCase;
using engine_fields::FieldArray;

namespace {

// Fields of the cache that the login adds and a re-read cannot produce: kept across a re-read.
constexpr std::array kLoginOnlyFields{QP_A_SZ_ARCHIVE_RIGHTS_GRANTED, QP_A_UD_BUILD, QP_A_SZ_AUTH_ATTRIBUTE};

// What a user may change about itself: the client's own lists and settings and the privacy mode and own
// privacy lists. The cached list fields name the attribute they are stored in.
struct SelfWritable {
    const char* tag;
    const char* attribute;  // the directory attribute that holds it
    bool privacy;           // governed by the lock of vqpBlocking as well
};
// A client may name a list either by its cached field or by its stored attribute, so each of the
// three lists has two rows. Both rows carry the same attribute, which gives the same lock answer
// for either spelling. A tag without a row here is refused by QP_CheckSelfWritable, so adding a
// row is what opens an attribute to clients.
constexpr SelfWritable kSelfWritable[] = {
    {QP_A_FA_CONTACT_LIST, ATTR_CONTACT_LIST, false},
    {QP_A_FA_CLIENT_SETTINGS, ATTR_CLIENT_SETTINGS, false},
    {QP_A_FA_CUSTOM_STATUSES, ATTR_CUSTOM_STATUS_LIST, false},
    {ATTR_CONTACT_LIST, ATTR_CONTACT_LIST, false},
    {ATTR_CLIENT_SETTINGS, ATTR_CLIENT_SETTINGS, false},
    {ATTR_CUSTOM_STATUS_LIST, ATTR_CUSTOM_STATUS_LIST, false},
    {ATTR_BLOCKING, ATTR_BLOCKING, true},
    {ATTR_BLOCKING_ALLOW_LIST, ATTR_BLOCKING_ALLOW_LIST, true},
    {ATTR_BLOCKING_DENY_LIST, ATTR_BLOCKING_DENY_LIST, true},
    {ATTR_BLOCKING_ALLOW_EXT_LIST, ATTR_BLOCKING_ALLOW_EXT_LIST, true},
    {ATTR_BLOCKING_DENY_EXT_LIST, ATTR_BLOCKING_DENY_EXT_LIST, true},
};

// Blanked fields can stand in the middle of an array, while a null tag ends it. Loops therefore
// skip the first kind and stop at the second.
bool IsPlaceholder(const FIELD& field)
{
    return field.tag == nullptr || EqualsNoCase(field.tag, FIELD_BLANK_TAG);
}

// A field of a modification that asks for something (not a placeholder, not method 1).
bool Touches(const FIELD& field)
{
    return !IsPlaceholder(field) && field.method != FM_IGNORE;
}

// A null modification touches nothing. The tag is compared as it stands, so a list is recognised
// by its cached field name only before ListsToStored has converted the array.
bool TouchesTag(FIELD* modification, const char* tag)
{
    for (FIELD* field = modification; field != nullptr && field->tag != nullptr; ++field)
        if (Touches(*field) && EqualsNoCase(field->tag, tag)) return true;
    return false;
}

// Two sources can lock an attribute: the answer of QP_IsAttributeLockedIn over the settings, and
// the flag on the cached value itself. Either is enough. The settings belong to the record, so the
// caller must hold its lock.
bool IsLocked(FIELD* settings, const char* attribute)
{
    uint32_t locked = 0;
    QP_IsAttributeLockedIn(settings, attribute, &locked);
    if (locked != 0) return true;
    // A value the administrator fixed through the policy carries the lock bit in the cache.
    FIELD* cached = engine_fields::FindField(settings, attribute);
    return cached != nullptr && (cached->flags & QP_FIELD_LOCKED) != 0;
}

// The three cached lists into their stored attributes, or back.
RESULT ListsToStored(FIELD** array)
{
    // The first failing conversion ends the loop with the earlier ones already done in the array.
    // QP_ModifyUserSettings therefore runs this on its own copies, which it can drop on an error.
    for (auto convert : {&FieldsToContactList, &FieldsToClientSettings, &FieldsToCustomStatuses})
        if (RESULT rc = convert(array); rc != QP_OK) return rc;
    return QP_OK;
}
RESULT StoredToLists(FIELD** array)
{
    for (auto convert : {&ContactListToFields, &ClientSettingsToFields, &CustomStatusesToFields})
        if (RESULT rc = convert(array); rc != QP_OK) return rc;
    return QP_OK;
}

// Replaces *array by a copy without placeholders.
RESULT Compact(FIELD** array)
{
    FIELD* compact = nullptr;
    // The copy is made before the old array is freed, so a failure here leaves *array as it was.
    if (RESULT rc = CopyFieldArrayBlanks(&compact, *array, 0); rc != QP_OK) return rc;
    FreeFields(array);
    *array = compact;
    return QP_OK;
}

// The caller keeps ownership of `changes` and gets them back under the names it passed in, since
// the directory's names are needed only for the write itself.
RESULT WriteEntry(DirConnection* conn, const char* dn, FIELD* changes)
{
    // An empty change list counts as success and costs no trip to the directory.
    if (changes == nullptr || changes->tag == nullptr) return QP_OK;
    if (RESULT rc = MapAttributeNames(conn, changes, 1); rc != QP_OK) return rc;
    FIELD_OBJECT* object = nullptr;
    RESULT rc = F_AddObject(&object, "User", dn, nullptr);
    if (rc == QP_OK) rc = DirModifyEntry(conn, object, changes);
    FreeObjects(&object);
    // Mapped back whether or not the write succeeded: QP_ModifyUserSettings applies the same array
    // to the cache afterwards, and the cache uses the unmapped names.
    MapAttributeNames(conn, changes, 0);
    return rc;
}

// Writes the list `listTag` of the cache as add-values of its stored attribute, then drops `marker`.
RESULT StoreDefaultList(QP_UserRecord* record, DirConnection* conn, const char* dn, const char* listTag,
                        const char* marker, RESULT (*toStored)(FIELD**))
{
    FIELD* list = engine_fields::FindPresent(record->settings, listTag);
    FIELD* markerField = engine_fields::FindPresent(record->settings, marker);
    // No marker, or a marker of 0, means there is no default list left to store, so a second
    // change of the same list passes straight through.
    if (markerField == nullptr || markerField->value == 0) return QP_OK;
    FieldArray changes;
    if (list != nullptr && list->type == FT_FA) {
        // Works on a copy because the method of every item is changed below; the cached list must
        // keep its own.
        FieldArray items;
        if (RESULT rc = CopyFieldArrayBlanks(items.out(), reinterpret_cast<FIELD*>(list->value), 0); rc != QP_OK)
            return rc;
        for (FIELD* item = items.get(); item != nullptr && item->tag != nullptr; ++item) item->method = FM_ADD_VALUES;
        if (RESULT rc = engine_fields::AddNestedField(changes.out(), listTag, items); rc != QP_OK) return rc;
        if (RESULT rc = toStored(changes.out()); rc != QP_OK) return rc;
        if (RESULT rc = WriteEntry(conn, dn, changes.get()); rc != QP_OK) return rc;
    }
    // Reached only when the write succeeded or there was no list to write. After a failed write
    // the marker stays, so the next change tries again. The field becomes a placeholder in the
    // cache rather than being cut out.
    return BlankField(markerField);
}

}  // namespace

// ---- The operation's directory connection ------------------------------------------------------------

RecordConnection::RecordConnection(QP_UserRecord* record) : record_(record)
{
    if (record == nullptr || record->engine == nullptr) {
        rc_ = QP_ERR_BAD_PARAMETER;
        return;
    }
    // An outer operation already holds a connection: it is borrowed, and owned_ stays false so
    // that this object does not give it back. QP_ModifyUserSettings relies on this when it calls
    // QP_StoreDefaultLists and QP_ReadUserSettings while its own RecordConnection is alive.
    if (record->directoryConnection != nullptr) return;
    if (record->engine->directory.dir == nullptr) {
        rc_ = QP_ERR_NO_DIRECTORY;
        return;
    }
    // The connection is kept in the record, not here, which is how nested operations on the same
    // record find it.
    rc_ = DirGetConnection(record->engine->directory.dir, &record->directoryConnection);
    owned_ = rc_ == QP_OK;
}

// owned_ is true only after a connection was taken for a non-null record, so record_ needs no test
// here.
RecordConnection::~RecordConnection()
{
    if (owned_) DirReleaseConnection(&record_->directoryConnection);
}

// ---- Reading -----------------------------------------------------------------------------------------

RESULT QP_ReadUserSettings(QP_UserRecord* record, FIELD** attributes)
{
    // Takes no lock itself: the callers QP_GetAttributes and QP_ModifyUserSettings hold the record
    // lock around it, and any new caller must do the same, as the cache and the connection in the
    // record are changed here.
    if (record == nullptr || record->engine == nullptr) return QP_ERR_BAD_PARAMETER;
    RecordConnection conn(record);
    if (conn.result() != QP_OK) return conn.result();
    QP_Engine* engine = record->engine;
    // A null pointer, a null array and an array whose first tag is null all ask for the full
    // replacement; anything else asks for a merge of the named fields.
    const bool merge = attributes != nullptr && *attributes != nullptr && (*attributes)->tag != nullptr;

    // The whole user attribute set is read either way: the policy merge needs the user's services and
    // policy link to decide anything.
    FieldArray wanted;
    if (RESULT rc = BuildAttributeList(wanted.out(), TABLE_USER); rc != QP_OK) return rc;
    if (RESULT rc = MapAttributeNames(conn.get(), wanted.get(), 1); rc != QP_OK) return rc;
    FIELD_OBJECT* found = nullptr;
    RESULT rc = DirReadEntry(conn.get(), record->dn.c_str(), wanted.get(), &found);
    // The fields are moved out of the found object, leaving null behind, so that FreeObjects below
    // does not free what `entry` now owns. A successful read without an object gives an empty
    // entry.
    FieldArray entry(rc == QP_OK && found != nullptr ? std::exchange(found->fields, nullptr) : nullptr);
    FreeObjects(&found);
    if (rc != QP_OK) return rc;
    if (rc = MapAttributeNames(conn.get(), entry.get(), 0); rc != QP_OK) return rc;
    uint32_t disabled = 0;
    FieldArray result;
    if (rc = UserApplyPolicy(conn.get(), record->dn.c_str(), entry.get(), engine->directory.defaultPolicy, &disabled,
                             result.out());
        rc != QP_OK)
        return rc;
    // Returns before the cache or the caller's array is touched, so a disabled user's record keeps
    // its earlier settings.
    if (disabled != 0) return QP_ERR_USER_DISABLED;

    if (merge) {
        // Only what the caller named goes into the cache.
        FieldArray named;
        // A name for which the result has no value adds nothing, so the caller may get back fewer
        // fields than it asked for.
        for (FIELD* field = *attributes; field->tag != nullptr; ++field) {
            if (IsPlaceholder(*field)) continue;
            if (FIELD* value = engine_fields::FindField(result.get(), field->tag); value != nullptr)
                if (rc = AppendCopyField(named.out(), value); rc != QP_OK) return rc;
        }
        // The caller's copy is made before the merge, so running out of memory here leaves the
        // cache unchanged. The caller's array is freed only after the merge has succeeded.
        FieldArray copy;
        if (rc = CopyFieldArrayBlanks(copy.out(), named.get(), 0); rc != QP_OK) return rc;
        if (rc = MergeFieldsInto(&record->settings, named.get()); rc != QP_OK) return rc;
        FreeFields(attributes);
        *attributes = copy.release();
        return QP_OK;
    }
    for (const char* tag : kLoginOnlyFields) {
        FIELD* kept = engine_fields::FindField(record->settings, tag);
        // A value that the read did produce wins over the cached one; the cached one is carried
        // over only where the result lacks the tag.
        if (kept == nullptr || engine_fields::FindField(result.get(), tag) != nullptr) continue;
        if (rc = AppendCopyField(result.out(), kept); rc != QP_OK) return rc;
    }
    if (attributes != nullptr) {
        FreeFields(attributes);
        if (rc = CopyFieldArrayBlanks(attributes, result.get(), 0); rc != QP_OK) return rc;
    }
    // The steps that can fail are behind us: the cache is either replaced as a whole or, on an
    // earlier return, left as it was.
    FreeFields(&record->settings);
    record->settings = result.release();
    record->contactCount = 0;  // counted afresh from the new list when next needed
    record->folderCount = 0;
    return QP_OK;
}

// `attributes` itself must be given, but *attributes may be null, which asks for everything and
// refreshes the whole cache.
RESULT QP_GetAttributes(QP_UserRecord* session, FIELD** attributes)
{
    if (session == nullptr || attributes == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    return QP_ReadUserSettings(session, attributes);
}

// ---- Writing -----------------------------------------------------------------------------------------

RESULT QP_CheckSelfWritable(QP_UserRecord* record, FIELD* modification)
{
    // Only reads the cache and stops at the first forbidden field, so the caller must hold the
    // record lock for the answer to stay true until the write. An empty modification passes.
    if (record == nullptr || modification == nullptr) return QP_ERR_BAD_PARAMETER;
    // The lock of the privacy mode also covers the privacy lists. With only ATTR_BLOCKING locked,
    // a change of ATTR_BLOCKING_DENY_LIST passes the test of its own attribute below but is
    // refused by the privacy test after it.
    const bool privacyLocked = IsLocked(record->settings, ATTR_BLOCKING);
    for (FIELD* field = modification; field->tag != nullptr; ++field) {
        if (!Touches(*field)) continue;
        const SelfWritable* rule = nullptr;
        for (const SelfWritable& entry : kSelfWritable)
            if (EqualsNoCase(field->tag, entry.tag)) rule = &entry;
        // Rights, policy links, the lock list, names: never written for a client.
        if (rule == nullptr) return QP_ERR_NOT_PERMITTED;
        if (IsLocked(record->settings, rule->attribute)) return QP_ERR_NOT_PERMITTED;
        if (rule->privacy && privacyLocked) return QP_ERR_NOT_PERMITTED;
    }
    return QP_OK;
}

// Looks for the cached field names, so QP_ModifyUserSettings calls it before ListsToStored turns
// those fields into stored attributes. A null modification passes.
RESULT QP_CheckListLocked(QP_UserRecord* record, FIELD* modification)
{
    if (record == nullptr) return QP_ERR_BAD_PARAMETER;
    const std::pair<const char*, const char*> lists[] = {{QP_A_FA_CONTACT_LIST, ATTR_CONTACT_LIST},
                                                         {QP_A_FA_CUSTOM_STATUSES, ATTR_CUSTOM_STATUS_LIST}};
    for (const auto& [tag, attribute] : lists) {
        if (!TouchesTag(modification, tag)) continue;
        uint32_t locked = 0;
        QP_IsAttributeLockedIn(record->settings, attribute, &locked);
        if (locked != 0) return QP_ERR_NOT_PERMITTED;
    }
    return QP_OK;
}

// A change of a list holds only the items that change. If a user sees three contacts from the
// policy and adds a fourth, the three are written to the entry first; otherwise the entry would
// hold the fourth alone. Like QP_CheckListLocked, this needs the modification still under its
// cached field names.
RESULT QP_StoreDefaultLists(QP_UserRecord* record, const char* dn, FIELD* modification)
{
    if (record == nullptr || dn == nullptr) return QP_ERR_BAD_PARAMETER;
    RecordConnection conn(record);
    if (conn.result() != QP_OK) return conn.result();
    if (TouchesTag(modification, QP_A_FA_CONTACT_LIST))
        if (RESULT rc = StoreDefaultList(record, conn.get(), dn, QP_A_FA_CONTACT_LIST, QP_A_B_NO_CONTACTS,
                                         &FieldsToContactList);
            rc != QP_OK)
            return rc;
    if (TouchesTag(modification, QP_A_FA_CUSTOM_STATUSES))
        return StoreDefaultList(record, conn.get(), dn, QP_A_FA_CUSTOM_STATUSES, QP_A_B_NO_CUSTOMS,
                                &FieldsToCustomStatuses);
    return QP_OK;
}

// The order is fixed: lock check and default lists while the lists still have their cached names,
// then conversion, then the directory, then the cache. An error after the directory write is
// returned although the directory has already changed.
RESULT QP_ModifyUserSettings(QP_UserRecord* record, int reread, FIELD* modification)
{
    if (record == nullptr || record->engine == nullptr || modification == nullptr) return QP_ERR_BAD_PARAMETER;
    FieldArray changes;
    // The conversions and the name mapping rewrite the array in place; the copy keeps the caller's
    // modification intact.
    if (RESULT rc = CopyFieldArrayBlanks(changes.out(), modification, 0); rc != QP_OK) return rc;
    UserLockGuard lock(record);
    if (lock.result() != QP_OK) return lock.result();
    if (RESULT rc = QP_CheckListLocked(record, changes.get()); rc != QP_OK) return rc;
    // Declared after the lock guard and so destroyed before it: the connection stored in the
    // record is given back while the record is still locked.
    RecordConnection conn(record);
    if (conn.result() != QP_OK) return conn.result();
    if (RESULT rc = QP_StoreDefaultLists(record, record->dn.c_str(), changes.get()); rc != QP_OK) return rc;
    if (RESULT rc = ListsToStored(changes.out()); rc != QP_OK) return rc;
    // WriteEntry takes an array as empty by its first tag. Without this step an array of nothing
    // but placeholders would be sent to the directory.
    if (RESULT rc = Compact(changes.out()); rc != QP_OK) return rc;

    // The directory first: a refused write leaves the cache as the directory is.
    if (RESULT rc = WriteEntry(conn.get(), record->dn.c_str(), changes.get()); rc != QP_OK) return rc;

    if (reread != 0) return QP_ReadUserSettings(record, nullptr);
    // Without cached settings there is nothing to bring up to date; the directory already has the
    // change.
    if (record->settings == nullptr) return QP_OK;
    // The cache follows on a copy, so that a failure half-way leaves it as it was.
    FieldArray cache;
    if (RESULT rc = CopyFieldArrayBlanks(cache.out(), record->settings, 0); rc != QP_OK) return rc;
    // The changes are in stored form by now, so the cached lists are converted to the same form,
    // changed there and converted back.
    if (RESULT rc = ListsToStored(cache.out()); rc != QP_OK) return rc;
    if (RESULT rc = ApplyModifications(cache.out(), changes.get()); rc != QP_OK) return rc;
    if (RESULT rc = StoredToLists(cache.out()); rc != QP_OK) return rc;
    if (RESULT rc = Compact(cache.out()); rc != QP_OK) return rc;
    FreeFields(&record->settings);
    record->settings = cache.release();
    return QP_OK;
}

RESULT QP_ModifyLockedUserSettings(QP_UserRecord* record, FIELD* modification)
{
    return QP_ModifyUserSettings(record, 0, modification);
}

// The check and the write happen under one hold of the lock, so the locks that were checked cannot
// change in between. QP_ModifyUserSettings locks the record again, which works because the record
// lock counts nested holds of one thread.
RESULT QP_UpdateAttributes(QP_UserRecord* session, FIELD* modification)
{
    if (session == nullptr || modification == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    if (RESULT rc = QP_CheckSelfWritable(session, modification); rc != QP_OK) return rc;
    return QP_ModifyUserSettings(session, 0, modification);
}

// ---- Credentials -------------------------------------------------------------------------------------

namespace {

// A deciphered or copied credential text, wiped when it goes.
struct Secret {
    std::string text;
    bool present = false;
    ~Secret() { std::fill(text.begin(), text.end(), '\0'); }
};

// The enciphered field goes first: when it is present the plain one is not looked at, and a
// failure to decipher is returned without falling back to it. A credential that is missing
// altogether is no error here; `out` stays empty and the caller decides.
RESULT TakeCredential(FIELD* request, const char* enciphered, const char* plain, int allowPlain, Secret* out)
{
    if (FIELD* field = engine_fields::FindPresent(request, enciphered); field != nullptr) {
        std::string stored(engine_fields::TextOf(*field));
        char* text = nullptr;
        if (RESULT rc = DecodeDecryptAttribute(1, stored.c_str(), &text); rc != QP_OK) return rc;
        out->text = text;
        // The deciphered buffer is overwritten before it goes back to the allocator; the copy in
        // `out` is overwritten by its destructor.
        std::memset(text, 0, out->text.size());
        MemFree_t(&text);
        out->present = true;
        return QP_OK;
    }
    // A plain credential that is not allowed is passed over silently, so the caller sees it as
    // missing rather than as forbidden.
    if (allowPlain == 0) return QP_OK;
    if (FIELD* field = engine_fields::FindPresent(request, plain); field != nullptr) {
        out->text = std::string(engine_fields::TextOf(*field));
        out->present = true;
    }
    return QP_OK;
}

}  // namespace

RESULT QP_UpdateCredentials(QP_UserRecord* session, int allowPlain, FIELD* request)
{
    if (session == nullptr || request == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    // The permission comes from the cached settings, not from a fresh read. Only the exact text
    // "1" enables the operation; an absent field or any other text refuses it, for the mere
    // password check too.
    FIELD* enabled = engine_fields::FindPresent(session->settings, ATTR_PASSWORD_CHANGE);
    if (enabled == nullptr || engine_fields::TextOf(*enabled) != "1") return QP_ERR_NOT_PERMITTED;
    Secret dn, oldPassword, newPassword;
    if (RESULT rc = TakeCredential(request, QP_A_PARM1, QP_A_SZ_DN, allowPlain, &dn); rc != QP_OK) return rc;
    if (RESULT rc = TakeCredential(request, QP_A_PARM2, QP_A_SZ_CREDENTIALS, allowPlain, &oldPassword); rc != QP_OK)
        return rc;
    if (RESULT rc = TakeCredential(request, QP_A_PARM3, QP_A_SZ_NEW_CREDENTIALS, allowPlain, &newPassword);
        rc != QP_OK)
        return rc;
    // An empty new password is not an error: it selects the check instead of the change below.
    if (dn.text.empty() || oldPassword.text.empty()) return QP_ERR_ATTRIBUTE_NOT_FOUND;
    // The DN in the request only has to match, without regard to case. The directory calls below
    // use the DN of the session record, not the text the client sent.
    if (!EqualsNoCase(dn.text.c_str(), session->dn.c_str())) return QP_ERR_NOT_OWN_DN;
    RecordConnection conn(session);
    if (conn.result() != QP_OK) return conn.result();
    if (!newPassword.text.empty())
        return DirChangePassword(conn.get(), session->dn.c_str(), oldPassword.text.c_str(), newPassword.text.c_str());
    return DirVerifyPassword(conn.get(), session->dn.c_str(), oldPassword.text.c_str());
}

// ---- Look-ups and server entry texts -----------------------------------------------------------------

RESULT QP_GetDetails(QP_Engine* engine, const char* userId, char** dn)
{
    // Cleared before the arguments are checked, so a caller that ignores the code finds null and
    // not an old pointer.
    if (dn != nullptr) *dn = nullptr;
    if (engine == nullptr || userId == nullptr || dn == nullptr || engine->directory.dir == nullptr)
        return QP_ERR_BAD_PARAMETER;
    DirConnection* conn = nullptr;
    if (RESULT rc = DirGetConnection(engine->directory.dir, &conn); rc != QP_OK) return rc;
    uint32_t nameIsDn = 0;
    RESULT rc = UserResolveName(conn, engine->directory.loginContexts, engine->directory.hostEntries, nullptr, userId,
                                engine->directory.userIdAttribute, &nameIsDn, nullptr, dn, nullptr);
    DirReleaseConnection(&conn);
    // When the given name was itself a DN, the resolver may report just that and leave *dn null;
    // the caller then gets a copy of its own text, to be freed like any other result. The
    // connection is no longer needed for this.
    if (rc == QP_OK && nameIsDn != 0 && *dn == nullptr) rc = engine_fields::NewTextCopy(userId, dn);
    return rc;
}

// Fields are added to what *settings already holds. For "ldaphost,636,1,,50" they are the address
// ldaphost, port 636, SSL on and weight 50, with no key file field because that part is empty.
// "ldaphost,636,1" has two commas and adds nothing.
RESULT QP_ParseServerSpec(const char* text, uint8_t entry, FIELD** settings, int* found)
{
    if (found != nullptr) *found = 0;
    if (text == nullptr || settings == nullptr) return QP_OK;
    std::string_view rest = text;
    std::string_view parts[5];
    for (int i = 0; i < 4; ++i) {
        size_t comma = rest.find(',');
        if (comma == std::string_view::npos) return QP_OK;  // fewer than four commas: nothing
        parts[i] = rest.substr(0, comma);
        rest.remove_prefix(comma + 1);
    }
    // Everything after the fourth comma is the weight part, further commas included.
    parts[4] = rest;
    // An empty part and one that ParseDecimal rejects both count as 0. The casts below keep the
    // low bits only, so a weight of 300 is stored as 44.
    auto number = [](std::string_view part) { return part.empty() ? 0u : engine_fields::ParseDecimal(part).value_or(0); };
    if (!parts[0].empty())
        if (RESULT rc = engine_fields::AddTextField(settings, "F_SZ_SERVER_ADDRESS", parts[0], FT_SZ, FM_PLAIN, entry);
            rc != QP_OK)
            return rc;
    if (RESULT rc = AddField(settings, "F_UW_SERVER_PORT", 0, FM_PLAIN, entry, uint16_t(number(parts[1])), FT_UW);
        rc != QP_OK)
        return rc;
    if (RESULT rc = AddField(settings, "F_B_SERVER_USES_SSL", 0, FM_PLAIN, entry, number(parts[2]) != 0, FT_B);
        rc != QP_OK)
        return rc;
    if (!parts[3].empty())
        if (RESULT rc =
                engine_fields::AddTextField(settings, "F_SZ_SERVER_SSL_KEYFILE", parts[3], FT_SZ, FM_PLAIN, entry);
            rc != QP_OK)
            return rc;
    if (RESULT rc = AddField(settings, "F_UB_SERVER_WEIGHT", 0, FM_PLAIN, entry, uint8_t(number(parts[4])), FT_UB);
        rc != QP_OK)
        return rc;
    // Set last: if adding a field fails, *found stays 0 although fields added before it remain in
    // *settings. Port, SSL and weight are added even when their parts are empty, so four commas
    // alone are enough to get here.
    if (found != nullptr) *found = 1;
    return QP_OK;
}
