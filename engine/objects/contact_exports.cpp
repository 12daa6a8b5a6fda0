// The exported reads of one contact and its rename, position and address.
#include <cstdlib>
#include <string>

#include "common/wire/client_result_codes.h"
#include "engine/cache/presence.h"
#include "engine/objects/item_record.h"
#include "engine/objects/list_records.h"
#include "engine/objects/qp_contacts.h"
#include "engine/objects/qp_folders.h"
#include "engine/session/qp_user.h"
#include "engine/session/result_names.h"
#include "engine/session/user_rights.h"
#include "engine/text/api_text.h"
#include "server/base/field_owner.h"

using namespace qpenv;
using qpfields::FieldArray;

namespace {

// QPGetContactAddress returns this when QPServerBuildAtLeast turns the user's server down, before
// a request goes out.
constexpr uint32_t kServerTooOld = 0xD10A;
constexpr uint32_t kStatusTextBytes = 128;

// A copy of the contact's own details (empty when it has none).
FieldArray OwnDetails(MM_VOID handle)
{
    FieldArray copy;
    ItemLock item(handle);
    // Copied under the item's lock, so callers can search the result without holding it. A handle
    // that cannot be locked also gives an empty copy, not an error.
    if (item.rc() == 0 && item->details != nullptr) CopyFieldArray(copy.out(), item->details);
    return copy;
}

// The attribute lookup: an unlisted contact's own details first, then the presence cache, then (when the
// cache knows nothing) the own details. Not found anywhere: empty and 0.
uint32_t LookUp(MM_VOID handle, const ItemView& view, const char* tag, std::string* out)
{
    out->clear();
    bool ownRead = false;
    // An attached contact goes straight to the cache. ownRead records that the own details were
    // searched without a hit, so the fallback below does not copy and search them again.
    if (!view.attached() && view.hasDetails) {
        FieldArray own = OwnDetails(handle);
        bool found = false;
        if (const uint32_t rc = QPFirstValue(own.get(), tag, out, &found)) return rc;
        if (found) return 0;
        ownRead = true;
    }
    uint32_t size = 0;
    // The first call passes no buffer and only asks for the size; the second fills a string of
    // that size. A size of 0 or 1 has no room for more than a terminator, so *out stays empty and
    // the result is 0.
    uint32_t rc = QPDetailsGetAttribute(*view.user, view.name, tag, nullptr, &size, false);
    if (rc == 0 && size > 1) {
        std::string text(size, '\0');
        rc = QPDetailsGetAttribute(*view.user, view.name, tag, text.data(), &size, false);
        if (rc == 0) *out = text.c_str();
        return rc;
    }
    if ((rc == kCacheNoEntry || rc == kCacheNoDetails) && !ownRead && view.hasDetails) {
        FieldArray own = OwnDetails(handle);
        bool found = false;
        return QPFirstValue(own.get(), tag, out, &found);
    }
    // Only the two codes for a cache that knows nothing turn into 0; another cache error reaches
    // the caller.
    return rc == kCacheNoEntry || rc == kCacheNoDetails ? 0 : rc;
}

// Reads a text of a contact into the caller's buffer.
template <class Read>
QPResultCode ReadText(MM_VOID contact, void* text, uint32_t size, Read read)
{
    if (text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    // Cleared before the handle is looked at, so a bad handle or a failed read leaves an empty
    // text, not old content.
    ApiTextClear(text, size);
    ItemView view;
    if (const uint32_t rc = QPViewItem(contact, kItemContact, &view)) return rc;
    std::string value;
    // The reader fills a UTF-8 string and knows nothing of the caller's buffer. One that returns 0
    // with value empty gives the caller success and an empty text.
    if (const uint32_t rc = read(view, &value)) return rc;
    return Utf8ToApiText(value, text, size);
}

QPResultCode ReadAttribute(MM_VOID contact, const char* tag, void* text, uint32_t size)
{
    return ReadText(contact, text, size,
                    [&](const ItemView& view, std::string* out) { return LookUp(contact, view, tag, out); });
}

// Tries the QP_A_SZ_AUTH_ATTRIBUTE text, then CN joined with the default host, then the DN. CN
// "ann" and host "im1" give "ann@im1"; without a host, display gives "ann" and the plain ID falls
// through to the DN. A failing lookup ends the search with its code, so a later choice does not
// hide an error.
uint32_t ContactId(MM_VOID contact, const ItemView& view, bool display, std::string* out)
{
    if (const uint32_t rc = LookUp(contact, view, "QP_A_SZ_AUTH_ATTRIBUTE", out); rc != 0 || !out->empty()) return rc;
    std::string cn, host;
    if (const uint32_t rc = LookUp(contact, view, "CN", &cn)) return rc;
    if (!cn.empty()) {
        if (const uint32_t rc = LookUp(contact, view, "QP_A_SZ_DEFAULT_HOST_NAME", &host)) return rc;
        if (!host.empty()) *out = cn + "@" + host;
        else if (display) *out = cn;
    }
    if (out->empty()) *out = view.name;
    return 0;
}

// A display property of the contact's details (by the lookup rule) into *value; index or name.
uint32_t Property(MM_VOID contact, const ItemView& view, uint32_t index, const char* name, std::string* tag,
                  std::string* value, uint32_t* count)
{
    // Works in one of two modes: with count set it only stores the number of entries; otherwise it
    // finds one entry by name, ignoring case, or by zero-based index, and copies its tag and text
    // out.
    auto fromArray = [&](FIELD* info) -> uint32_t {
        const uint32_t n = CountFields(info);
        if (count != nullptr) {
            *count = n;
            return 0;
        }
        for (uint32_t i = 0; i < n; ++i) {
            FIELD* entry = &info[i];
            if (name != nullptr ? !qpfields::EqualsNoCase(entry->tag, name) : i != index) continue;
            FIELD* shown = entry;
            // An entry with several values is shown by its first nested field, and *tag then takes
            // that field's tag, not the entry's.
            if (entry->type == FT_MULTI) {
                FIELD* values = reinterpret_cast<FIELD*>(entry->value);
                if (values == nullptr || values->tag == nullptr) return QP_E_NO_VALUES;
                shown = values;
            }
            *tag = shown->tag;
            *value = qpfields::TextOf(*shown);
            return 0;
        }
        // A name that is not there is a normal answer, empty text and 0, while an index past the
        // end is an error: with 3 entries, index 3 gives QP_ERR_INDEX_RANGE.
        return name != nullptr ? 0 : QP_ERR_INDEX_RANGE;
    };
    if (!view.attached() && view.hasDetails) {
        FieldArray own = OwnDetails(contact);
        FIELD* info = qpfields::FindField(own.get(), "QP_A_FA_INFO_DISPLAY_ARRAY");
        // Own details without a display array do not end the search; the cache is asked next.
        if (info != nullptr && info->type == FT_FA) return fromArray(reinterpret_cast<FIELD*>(info->value));
    }
    uint32_t n = 0;
    const uint32_t rc = QPDetailsGetInfoCount(*view.user, view.name, &n);
    if (rc == kCacheNoEntry || rc == kCacheNoDetails) {
        if (count != nullptr) *count = 0;
        // With nothing cached, a search by name and a count both succeed; only a read by index
        // fails, as no index is valid.
        return name != nullptr || count != nullptr ? 0 : QP_ERR_INDEX_RANGE;
    }
    if (rc != 0) return rc;
    // Fetched now: read the cached details themselves.
    FieldArray copy;
    // Copied under the record's lock and searched after it, so the pointers fromArray follows
    // belong to this call alone. If the record is gone by now, copy stays empty.
    if (auto record = view.user->cache.Find(view.name)) {
        std::lock_guard guard(record->lock);
        CopyFieldArray(copy.out(), record->details);
    }
    FIELD* info = qpfields::FindField(copy.get(), "QP_A_FA_INFO_DISPLAY_ARRAY");
    return fromArray(info != nullptr && info->type == FT_FA ? reinterpret_cast<FIELD*>(info->value) : nullptr);
}

QPResultCode ReadProperty(MM_VOID contact, const char* name, void* text, uint32_t size)
{
    return ReadText(contact, text, size, [&](const ItemView& view, std::string* out) {
        std::string tag;
        return Property(contact, view, 0, name, &tag, out, nullptr);
    });
}

}  // namespace

QPResultCode QPGetContactDN(QPContactHandle contact, void* text, uint32_t size)
{
    return ReadText(contact, text, size, [](const ItemView& view, std::string* out) {
        *out = view.name;
        return 0u;
    });
}

uint32_t QPIsContactAttached(QPContactHandle contact)
{
    ItemLock item(contact, kItemContact);
    // A contact outside the list carries object ID "0". A bad handle, a torn-down object or a
    // folder also gives 0, since this read cannot return an error code.
    return item.rc() == 0 && item->objectId != "0" ? 1 : 0;
}

QPResultCode QPGetContactID(QPContactHandle contact, void* text, uint32_t size)
{
    return ReadText(contact, text, size,
                    [&](const ItemView& view, std::string* out) { return ContactId(contact, view, false, out); });
}

QPResultCode QPGetDisplayContactID(QPContactHandle contact, void* text, uint32_t size)
{
    return ReadText(contact, text, size,
                    [&](const ItemView& view, std::string* out) { return ContactId(contact, view, true, out); });
}

QPResultCode QPGetContactDisplayName(QPContactHandle contact, void* text, uint32_t size)
{
    return ReadText(contact, text, size, [&](const ItemView& view, std::string* out) -> uint32_t {
        // Once a name is kept on an unattached contact it is the answer, and the list is not
        // searched again.
        if (!view.attached() && view.keptName) {
            *out = *view.keptName;
            return 0;
        }
        UserLock lock(*view.user);
        if (lock.rc() != 0) return lock.rc();
        if (view.attached()) {
            // record points into the user's stored list, so it may be used only while lock is
            // held; its text is copied out before that ends.
            FIELD* record = QPFindListRecord(*view.user, kItemContact, view.objectId);
            if (record == nullptr) return QP_ERR_NOT_FOUND;
            *out = QPEntryText(record, "QP_A_SZ_DISPLAY_NAME");
            return 0;
        }
        // An unattached contact has no object ID to search by, but an entry of the list may have
        // the same DN, and its display name is then used and kept. No such entry gives an empty
        // name and 0.
        FIELD* record = QPFindListContact(*view.user, "QP_A_SZ_DN", view.name);
        if (record == nullptr) return 0;
        *out = QPEntryText(record, "QP_A_SZ_DISPLAY_NAME");
        // Taken while the user's lock is still held: user first, then item, the same order as in
        // QPUserFindObject.
        ItemLock item(contact);
        if (item.rc() == 0) item->keptName = *out;
        return 0;
    });
}

QPResultCode QPSetContactDisplayName(QPContactHandle contact, const void* name)
{
    if (ApiTextIsEmpty(name)) return QP_ERR_BAD_PARAMETER;
    const std::string text = ApiTextToUtf8(name);
    ItemView view;
    if (const uint32_t rc = QPViewItem(contact, kItemContact, &view)) return rc;
    // Nothing is sent for an unattached contact: the name stays on the object, where
    // QPGetContactDisplayName finds it.
    if (!view.attached()) {
        ItemLock item(contact);
        if (item.rc() != 0) return item.rc();
        item->keptName = text;
        return 0;
    }
    FieldArray request;
    std::string old;
    {
        UserLock lock(*view.user);
        if (lock.rc() != 0) return lock.rc();
        // The checks come before the first change to the list, so a refused rename leaves it as it
        // was.
        if (!QPUserCanModifyContactList(*view.user)) return QP_ERR_NOT_PERMITTED;
        FIELD* record = QPFindListRecord(*view.user, kItemContact, view.objectId);
        if (record == nullptr) return QP_ERR_NOT_FOUND;
        const std::string parent = QPEntryText(record, "QP_A_SZ_PARENT_ID");
        if (parent.empty()) return QP_ERR_ATTRIBUTE_NOT_FOUND;
        if (QPFindDuplicateContact(*view.user, parent, view.objectId, "", text)) return QP_ERR_DUPLICATE_ITEM;
        old = QPEntryText(record, "QP_A_SZ_DISPLAY_NAME");
        if (old.empty() || old == text) return 0;
        FieldArray pair;
        // The request holds the record twice. This copy, marked for deletion, must be taken while
        // the record has the old name; the one after QPSetRecordText, marked for addition, carries
        // the new one. Renaming "Ann" to "Anna" sends delete "Ann", add "Anna".
        if (const uint32_t rc = QPAddRecordCopy(pair.out(), record, FM_DELETE_VALUES)) return rc;
        if (const uint32_t rc = QPSetRecordText(record, "QP_A_SZ_DISPLAY_NAME", text)) return rc;
        if (const uint32_t rc = QPAddRecordCopy(pair.out(), record, FM_ADD_VALUES)) return rc;
        if (const RESULT rc = qpfields::AddNestedField(request.out(), "QP_A_FA_CONTACT_LIST", pair)) return rc;
    }
    // Asked after the block above has released the user's lock, so other threads are not held up
    // while the agent answers. The list already shows the new name by then.
    const uint32_t rc = QPAsk(*view.user, "updateitem", request.get());
    // The record is looked up again because the list can change while the lock is released, which
    // would leave the earlier pointer stale.
    if (rc != 0) {
        // Not taken by the agent: the list shows what the directory holds.
        UserLock lock(*view.user);
        if (lock.rc() == 0)
            if (FIELD* record = QPFindListRecord(*view.user, kItemContact, view.objectId))
                QPSetRecordText(record, "QP_A_SZ_DISPLAY_NAME", old);
    }
    return rc;
}

QPResultCode QPGetContactFirstName(QPContactHandle contact, void* text, uint32_t size)
{
    return ReadAttribute(contact, "Given Name", text, size);
}

QPResultCode QPGetContactLastName(QPContactHandle contact, void* text, uint32_t size)
{
    return ReadAttribute(contact, "Surname", text, size);
}

QPResultCode QPGetContactFullName(QPContactHandle contact, void* text, uint32_t size)
{
    return ReadText(contact, text, size, [&](const ItemView& view, std::string* out) -> uint32_t {
        // A stored full name wins. Otherwise both parts are needed: "Ann" and "Lee" give "Ann
        // Lee", while one part alone leaves the text empty with result 0.
        if (const uint32_t rc = LookUp(contact, view, "Full Name", out); rc != 0 || !out->empty()) return rc;
        std::string given, surname;
        if (const uint32_t rc = LookUp(contact, view, "Given Name", &given)) return rc;
        if (const uint32_t rc = LookUp(contact, view, "Surname", &surname)) return rc;
        if (!given.empty() && !surname.empty()) *out = given + " " + surname;
        return 0;
    });
}

QPResultCode QPGetContactStatus(QPContactHandle contact, uint16_t* status, void* text, uint32_t size)
{
    if (status == nullptr) return QP_ERR_BAD_PARAMETER;
    // The text is optional: with text null only the status is read, as QPGetContactAddress does.
    if (text != nullptr) ApiTextClear(text, size);
    ItemView view;
    if (const uint32_t rc = QPViewItem(contact, kItemContact, &view)) return rc;
    std::string message;
    bool own = false;
    if (!view.attached() && view.hasDetails) {
        FieldArray details = OwnDetails(contact);
        std::string value;
        bool found = false;
        // The own status counts only if the field is there; otherwise status and message both come
        // from the cache, so the two are not mixed from different sources. An own status without a
        // message gives an empty text.
        if (QPFirstValue(details.get(), "QP_A_SZ_STATUS", &value, &found) == 0 && found) {
            *status = static_cast<uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
            QPFirstValue(details.get(), "QP_A_SZ_MESSAGE_BODY", &message, &found);
            own = true;
        }
    }
    if (!own) {
        char cached[kStatusTextBytes] = {};
        if (const uint32_t rc = QPStatusGet(view.user.get(), view.name, status, cached, sizeof cached)) return rc;
        message = cached;
    }
    return text != nullptr ? Utf8ToApiText(message, text, size) : 0;
}

QPResultCode QPGetPropertyCount(QPContactHandle contact, uint32_t* count)
{
    if (count == nullptr) return QP_ERR_BAD_PARAMETER;
    *count = 0;
    ItemView view;
    if (const uint32_t rc = QPViewItem(contact, kItemContact, &view)) return rc;
    std::string tag, value;
    // A null name with count set selects Property's counting mode; tag and value stay unused.
    return Property(contact, view, 0, nullptr, &tag, &value, count);
}

QPResultCode QPGetProperty(QPContactHandle contact, uint32_t index, void* name, uint32_t nameSize, void* value,
                           uint32_t valueSize)
{
    // The name buffer is required, the value buffer is not: with value null only the property's
    // name is returned.
    if (name == nullptr || nameSize == 0) return QP_ERR_BAD_PARAMETER;
    ApiTextClear(name, nameSize);
    if (value != nullptr) ApiTextClear(value, valueSize);
    ItemView view;
    if (const uint32_t rc = QPViewItem(contact, kItemContact, &view)) return rc;
    std::string tag, text;
    if (const uint32_t rc = Property(contact, view, index, nullptr, &tag, &text, nullptr)) return rc;
    if (const uint32_t rc = Utf8ToApiText(tag, name, nameSize)) return rc;
    return value != nullptr ? Utf8ToApiText(text, value, valueSize) : 0;
}

QPResultCode QPGetContactTitle(QPContactHandle contact, void* text, uint32_t size)
{
    return ReadProperty(contact, "Title", text, size);
}

QPResultCode QPGetContactDepartment(QPContactHandle contact, void* text, uint32_t size)
{
    return ReadProperty(contact, "OU", text, size);
}

QPResultCode QPGetContactInternetEMailAddress(QPContactHandle contact, void* text, uint32_t size)
{
    return ReadProperty(contact, "Internet EMail Address", text, size);
}

QPResultCode QPGetParentFolder(QPContactHandle contact, QPFolderHandle* folder)
{
    if (folder == nullptr) return QP_ERR_BAD_PARAMETER;
    *folder = nullptr;
    ItemView view;
    if (const uint32_t rc = QPViewItem(contact, kItemContact, &view)) return rc;
    // An unattached contact has no parent: the call succeeds and *folder stays null, so callers
    // must test the handle as well as the result.
    if (!view.attached()) return 0;
    std::string parent;
    {
        UserLock lock(*view.user);
        if (lock.rc() != 0) return lock.rc();
        FIELD* record = QPFindListRecord(*view.user, kItemContact, view.objectId);
        if (record == nullptr) return QP_ERR_NOT_FOUND;
        parent = QPEntryText(record, "QP_A_SZ_PARENT_ID");
    }
    if (parent.empty()) return QP_ERR_ATTRIBUTE_NOT_FOUND;
    // QPUserFindObject takes the user's lock itself, so the parent ID was copied out and the lock
    // dropped first. The handle it stores counts as a use that the caller must give back.
    return QPUserFindObject(*view.user, kItemFolder, parent, folder);
}

QPResultCode QPGetContactSequence(QPContactHandle contact, int32_t* sequence)
{
    if (sequence == nullptr) return QP_ERR_BAD_PARAMETER;
    *sequence = -1;
    ItemView view;
    if (const uint32_t rc = QPViewItem(contact, kItemContact, &view)) return rc;
    // Here -1 comes with result 0; a listed contact without a sequence number gives an error
    // instead.
    if (!view.attached()) return 0;
    UserLock lock(*view.user);
    if (lock.rc() != 0) return lock.rc();
    FIELD* record = QPFindListRecord(*view.user, kItemContact, view.objectId);
    if (record == nullptr) return QP_ERR_NOT_FOUND;
    const std::string text = QPEntryText(record, "QP_A_SZ_SEQUENCE_NUMBER");
    if (text.empty()) return QP_ERR_ATTRIBUTE_NOT_FOUND;
    *sequence = static_cast<int32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return 0;
}

QPResultCode QPSetContactSequence(QPContactHandle contact, int32_t sequence)
{
    return qpenv::QPChangeSequence(contact, kItemContact, sequence);
}

QPResultCode QPIsContactArchiving(QPContactHandle contact, uint32_t* archiving)
{
    if (archiving == nullptr) return QP_ERR_BAD_PARAMETER;
    *archiving = 0;
    ItemView view;
    if (const uint32_t rc = QPViewItem(contact, kItemContact, &view)) return rc;
    std::string value;
    // A missing attribute reads as empty and so as not archiving; only the exact text "1" sets the
    // flag.
    if (const uint32_t rc = LookUp(contact, view, "vqpArchive", &value)) return rc;
    *archiving = value == "1" ? 1 : 0;
    return 0;
}

QPResultCode QPGetContactAddress(QPContactHandle contact, void* text, uint32_t size)
{
    if (text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    ApiTextClear(text, size);
    uint16_t status = 0;
    // Status 0 is refused, and 1 or 6 end with an empty text and result 0, all before the address
    // request. Only other values reach the build check and the request.
    if (const uint32_t rc = QPGetContactStatus(contact, &status, nullptr, 0)) return rc;
    if (status == 0) return QP_ERR_BLOCKED_BY_PRIVACY;
    if (status == 1 || status == 6) return 0;
    ItemView view;
    if (const uint32_t rc = QPViewItem(contact, kItemContact, &view)) return rc;
    if (!QPServerBuildAtLeast(*view.user, 2)) return kServerTooOld;
    FieldArray request, reply;
    if (const RESULT rc = qpfields::AddTextField(request.out(), "QP_A_SZ_DN", view.name, FT_DN)) return rc;
    if (const uint32_t rc = QPAsk(*view.user, "getaddress", request.get(), reply.out())) return rc;
    std::string address;
    bool found = false;
    QPFirstValue(reply.get(), "vqpIPAddress", &address, &found);
    return Utf8ToApiText(address, text, size);
}
