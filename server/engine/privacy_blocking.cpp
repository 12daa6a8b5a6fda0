// Changes of a user's privacy settings and what they do to users watching at that moment.
#include <string>
#include <vector>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/directory/directory_operations.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/session_events.h"
#include "server/engine/user_settings.h"

using engine_fields::EqualsNoCase;
using engine_fields::FieldArray;

namespace {

// Changes a user's own blocking mode and lists, then cuts off the watchers whom the new settings
// shut out. QP_CreateBlock adds one list entry and QP_UpdateBlocking applies a set of fields; both
// check under the session's lock that blocking is usable, have QP_StoreDefaultPrivacy run, and
// then write the change. Cutting waits until that lock is released, because QP_CutWatcher takes
// the locks of both users itself, one after the other.
constexpr const char* kOwnPrivacy[] = {ATTR_BLOCKING, ATTR_BLOCKING_DENY_LIST, ATTR_BLOCKING_ALLOW_LIST,
                                       ATTR_BLOCKING_DENY_EXT_LIST, ATTR_BLOCKING_ALLOW_EXT_LIST};
// The administrator's allow lists count alongside the user's own when QP_UpdateBlocking decides
// which watchers may stay.
constexpr const char* kAllowLists[] = {ATTR_BLOCKING_ALLOW_LIST, ATTR_BLOCKING_ADMIN_ALLOW_LIST,
                                       ATTR_BLOCKING_ALLOW_EXT_LIST, ATTR_BLOCKING_ADMIN_ALLOW_EXT_LIST};

// The request's field `tag` when it asks for something (present with a method other than 1).
FIELD* Asked(FIELD* request, const char* tag)
{
    FIELD* field = LocateFieldExact(tag, request);
    return field != nullptr && field->method != FM_IGNORE ? field : nullptr;
}

// Only the exact text "1" switches this mode on; a missing attribute or any other text gives
// false.
bool DenyUnlessAllowed(FIELD* settings)
{
    FIELD* mode = engine_fields::FindPresent(settings, ATTR_BLOCKING);
    return mode != nullptr && engine_fields::TextOf(*mode) == "1";
}

// Returns copies, so QP_UpdateBlocking can still compare them after it has released the lock on
// the settings.
std::vector<std::string> Values(FIELD* settings, const char* attribute)
{
    std::vector<std::string> values;
    engine_fields::ForEachValue(LocateFieldExact(attribute, settings), [&](FIELD& value) {
        values.emplace_back(engine_fields::TextOf(value));
        return false;
    });
    return values;
}

}  // namespace

// The callers here hold the record's lock, start their own flag at 0 and ignore the result, so a
// failure in this check counts as not permitted.
RESULT QP_CanUseBlocking(QP_UserRecord* record, uint32_t* allowed)
{
    if (record == nullptr || allowed == nullptr) return QP_ERR_BAD_PARAMETER;
    uint32_t locked = 0;
    QP_IsAttributeLockedIn(record->settings, ATTR_BLOCKING, &locked);
    *allowed = locked != 0 ? 0 : 1;
    return QP_OK;
}

// While the marker is set, the privacy values held in the record are first added to the user's
// directory entry, so that a following change joins them there. Once the marker is cleared, later
// calls return without writing.
RESULT QP_StoreDefaultPrivacy(QP_UserRecord* record, FIELD*)
{
    if (record == nullptr) return QP_ERR_BAD_PARAMETER;
    FIELD* marker = engine_fields::FindPresent(record->settings, QP_A_B_NO_PRIVACY);
    if (marker == nullptr || marker->value == 0) return QP_OK;
    FieldArray changes;
    for (const char* attribute : kOwnPrivacy) {
        FIELD* field = engine_fields::FindPresent(record->settings, attribute);
        if (field == nullptr) continue;
        // The methods and flags set below belong to the directory request, so they go on copies
        // and not on the record's own settings.
        if (RESULT rc = AppendCopyField(changes.out(), field); rc != QP_OK) return rc;
    }
    for (FIELD* field = changes.get(); field != nullptr && field->tag != nullptr; ++field) {
        field->method = FM_ADD_VALUES;
        field->flags = 0;
        engine_fields::ForEachValue(field, [](FIELD& value) {
            value.method = FM_PLAIN;
            return false;
        });
    }
    // When the record holds none of these attributes there is nothing to write, and only the
    // marker is cleared.
    if (!changes.empty()) {
        RecordConnection conn(record);
        if (conn.result() != QP_OK) return conn.result();
        if (RESULT rc = MapAttributeNames(conn.get(), changes.get(), 1); rc != QP_OK) return rc;
        FIELD_OBJECT* object = nullptr;
        RESULT rc = F_AddObject(&object, "User", record->dn.c_str(), nullptr);
        if (rc == QP_OK) rc = DirModifyEntry(conn.get(), object, changes.get());
        // Released before the result is tested, so a failed write does not leave the object
        // behind.
        FreeObjects(&object);
        if (rc != QP_OK) return rc;
    }
    // Reached only when the write succeeded or was not needed. An earlier error leaves the marker
    // set, and the next change tries again.
    return BlankField(engine_fields::FindPresent(record->settings, QP_A_B_NO_PRIVACY));
}

// The watcher may be given as a record or just as a DN. Call it without holding either user's
// lock.
RESULT QP_CutWatcher(QP_UserRecord* user, QP_UserRecord* blocked, const char* blockedDn)
{
    if (user == nullptr || (blocked == nullptr && blockedDn == nullptr)) return QP_ERR_BAD_PARAMETER;
    // A DN without a user record is no error: there is no live watcher to cut, and the call ends
    // with QP_OK.
    if (blocked == nullptr && QP_FindUserByDN(blockedDn, &blocked) != QP_OK) blocked = nullptr;
    {
        // This lock ends with the block, before the other user's is taken. Holding both could
        // deadlock two users who cut each other at the same moment.
        UserLockGuard lock(user);
        if (lock.result() != QP_OK) return lock.result();
        if (blocked != nullptr) QP_DropWatcher(user, blocked);
    }
    if (blocked == nullptr) return QP_OK;
    UserLockGuard lock(blocked);
    if (lock.result() != QP_OK) return lock.result();
    QP_DropSubscription(user, blocked);
    // The blocked user sees the other as hidden. The result is ignored, since a watcher who is not
    // connected (0x8911) is cut all the same.
    QP_EventStatusChange(blocked, user->dn.c_str(), QP_STATUS_HIDDEN, nullptr);
    return QP_OK;
}

// On success, and also when only the final cut fails, *out receives the stored change; earlier
// errors leave it untouched.
RESULT QP_CreateBlock(QP_UserRecord* session, FIELD* item, FIELD** out)
{
    if (session == nullptr || item == nullptr || item->tag == nullptr || item->value == 0 || out == nullptr)
        return QP_ERR_BAD_PARAMETER;
    const bool allow = IsField(item, QP_A_SZ_BLOCKING_ALLOW_ITEM) != 0;
    if (!allow && IsField(item, QP_A_SZ_BLOCKING_DENY_ITEM) == 0) return QP_ERR_ATTRIBUTE_NOT_FOUND;
    const std::string name(engine_fields::TextOf(*item));
    if (name.empty()) return QP_ERR_BAD_PARAMETER;
    FieldArray changes;
    // Decided under the lock but acted on after it, as QP_CutWatcher locks the session again.
    bool cut = false;
    std::string cutDn;
    {
        UserLockGuard lock(session);
        if (lock.result() != QP_OK) return lock.result();
        uint32_t usable = 0;
        QP_CanUseBlocking(session, &usable);
        if (usable == 0) return QP_ERR_NOT_PERMITTED;
        RecordConnection conn(session);
        if (conn.result() != QP_OK) return conn.result();
        QpEngineDirectory& directory = session->engine->directory;
        uint32_t nameIsDn = 0;
        char* resolved = nullptr;
        RESULT rc = UserResolveName(conn.get(), directory.loginContexts, directory.hostEntries, nullptr, name.c_str(),
                                    directory.userIdAttribute, &nameIsDn, nullptr, &resolved, nullptr);
        std::string value = resolved != nullptr ? resolved : name;
        MemFree_t(&resolved);
        // A plain name the directory does not know goes to the text list as it was given.
        const bool plain = name.find('=') == std::string::npos && name.find('@') == std::string::npos &&
                           directory.userIdAttribute == nullptr;
        bool textList = false;
        // With no user ID attribute set, an unknown "bob" becomes a text entry, while an unknown
        // "bob@x" or "cn=bob" is returned as not found.
        if (rc == QP_ERR_USER_NOT_FOUND && plain)
            textList = true;
        else if (rc != QP_OK)
            return rc;
        // Compared after name resolution, so a user's own short name is caught as well as the full
        // DN.
        if (EqualsNoCase(value.c_str(), session->dn.c_str())) return QP_ERR_SELF;
        if (PrivacyListFind(session->settings, value.c_str(), allow ? 1 : 0) != nullptr) return QP_ERR_DUPLICATE_ITEM;
        const char* list = textList ? (allow ? ATTR_BLOCKING_ALLOW_EXT_LIST : ATTR_BLOCKING_DENY_EXT_LIST)
                                    : (allow ? ATTR_BLOCKING_ALLOW_LIST : ATTR_BLOCKING_DENY_LIST);
        // Adds one value to the list; the entries already there stay.
        if (rc = engine_fields::AddTextField(changes.out(), list, value, textList ? FT_SZ : FT_DN, FM_ADD_VALUES);
            rc != QP_OK)
            return rc;
        if (rc = QP_StoreDefaultPrivacy(session, changes.get()); rc != QP_OK) return rc;
        if (rc = QP_ModifyLockedUserSettings(session, changes.get()); rc != QP_OK) return rc;
        // Only a new deny entry outside mode "1" calls for a cut. In mode "1" access rests on the
        // allow lists, which a deny entry does not change.
        cut = !allow && !DenyUnlessAllowed(session->settings);
        cutDn = value;
    }
    RESULT rc = cut ? QP_CutWatcher(session, nullptr, cutDn.c_str()) : QP_OK;
    // The settings are already stored here, so the caller gets the change even if rc reports a
    // failed cut.
    FreeFields(out);
    *out = changes.release();
    return rc;
}

// Two changes can shut watchers out: switching to mode "1", and deleting an allow entry while that
// mode is on. What the cuts need is collected under the lock and used after it.
RESULT QP_UpdateBlocking(QP_UserRecord* session, FIELD* request)
{
    if (session == nullptr || request == nullptr) return QP_ERR_BAD_PARAMETER;
    bool switchedToAllowOnly = false;
    std::string removedAllowed;
    std::vector<std::string> allowed;
    std::vector<QP_UserRecord*> watchers;
    {
        UserLockGuard lock(session);
        if (lock.result() != QP_OK) return lock.result();
        uint32_t usable = 0;
        QP_CanUseBlocking(session, &usable);
        // Only the mode and the user's own lists: the administrator's lists and everything else stay as the
        // administrator set them.
        for (FIELD* field = request; field->tag != nullptr; ++field) {
            if (field->method == FM_IGNORE || IsField(field, FIELD_BLANK_TAG)) continue;
            bool own = false;
            for (const char* attribute : kOwnPrivacy) own = own || IsField(field, attribute) != 0;
            // One field that is not permitted rejects the whole request before anything has been
            // written.
            if (!own || usable == 0) return QP_ERR_NOT_PERMITTED;
        }
        // Read before the request is applied, since afterwards the old mode can no longer be told.
        const bool wasAllowOnly = DenyUnlessAllowed(session->settings);
        if (FIELD* mode = Asked(request, ATTR_BLOCKING); mode != nullptr) {
            // Removing the attribute, or deleting its value "1", may carry the same text but does
            // not switch the mode on.
            switchedToAllowOnly = !wasAllowOnly && engine_fields::TextOf(*mode) == "1" &&
                                  mode->method != FM_REMOVE_ATTRIBUTE && mode->method != FM_DELETE_VALUES;
        } else if (FIELD* list = Asked(request, ATTR_BLOCKING_ALLOW_LIST);
                   list != nullptr && list->method == FM_DELETE_VALUES && wasAllowOnly) {
            removedAllowed = std::string(engine_fields::TextOf(*list)).substr(0, 383);
        }
        if (RESULT rc = QP_StoreDefaultPrivacy(session, request); rc != QP_OK) return rc;
        if (RESULT rc = QP_ModifyUserSettings(session, 0, request); rc != QP_OK) return rc;
        // Read after the change, so allow entries added by the same request already protect their
        // users.
        if (switchedToAllowOnly) {
            for (const char* list : kAllowLists)
                for (std::string& value : Values(session->settings, list)) allowed.push_back(std::move(value));
            // Copied because each cut drops an entry from session->watchers, which must not change
            // while it is being walked.
            for (const QP_WatchEntry& entry : session->watchers) watchers.push_back(entry.user);
        }
    }
    RESULT result = QP_OK;
    for (QP_UserRecord* watcher : watchers) {
        bool listed = false;
        for (const std::string& value : allowed) listed = listed || EqualsNoCase(value.c_str(), watcher->dn.c_str());
        if (listed) continue;
        // A failed cut does not stop the others; the first error is the one returned.
        if (RESULT rc = QP_CutWatcher(session, watcher, watcher->dn.c_str()); rc != QP_OK && result == QP_OK) result = rc;
    }
    if (!removedAllowed.empty())
        if (RESULT rc = QP_CutWatcher(session, nullptr, removedAllowed.c_str()); rc != QP_OK && result == QP_OK)
            result = rc;
    return result;
}
