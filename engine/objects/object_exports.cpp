// The exported lookups of a user's contact and folder objects and the uses of their handles.
#include <string>

#include "common/wire/client_result_codes.h"
#include "engine/cache/presence.h"
#include "engine/objects/item_record.h"
#include "engine/objects/qp_objects.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"

using namespace qpenv;

namespace {

// Both limits count bytes of UTF-8 without the terminator, so a name of 200 characters at two
// bytes each is already too long.
constexpr size_t kMaxFolderName = 255;
constexpr size_t kMaxDn = 383;

// An interface text as UTF-8 of at most `most` bytes: 0, 0xD101 when empty, 0xD11D when longer.
uint32_t TextIn(const void* text, size_t most, std::string* out)
{
    if (ApiTextIsEmpty(text)) return QP_ERR_BAD_PARAMETER;
    *out = ApiTextToUtf8(text);
    return out->size() > most ? kTextDoesNotFit : 0;
}

// The DN of a user the presence cache knows by user ID ("ID" or "ID@host"; without a host, the login's
// default host name); none when unknown.
std::optional<std::string> CachedDnOfUserId(UserRecord& user, const std::string& text)
{
    // Splits at the first '@': "ann@host1" gives the ID "ann" and the host "host1". Without an '@'
    // the position is npos, and substr(0, npos) below yields the whole text as the ID.
    const size_t at = text.find('@');
    std::string host;
    if (at != std::string::npos) {
        host = text.substr(at + 1);
    } else {
        // The lock covers only the read of the default host and is dropped before the cache is
        // searched. An empty host, from "ann@" or a missing default, is passed on as null.
        UserLock lock(user);
        if (lock.rc() != 0) return std::nullopt;
        host = FirstTextValue(user.userData, "QP_A_SZ_DEFAULT_HOST_NAME").value_or("");
    }
    return user.cache.FindByUserId(text.substr(0, at), host.empty() ? nullptr : host.c_str());
}

// A folder or contact of the list found by display name, as its object with one more use.
QPResultCode FindByDisplayName(QPUserHandle handle, const void* name, uint8_t kind, MM_VOID* out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = nullptr;
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    std::string text;
    if (const uint32_t rc = TextIn(name, kMaxFolderName, &text)) return rc;
    std::string id;
    {
        // The entry points into the stored list and may go stale once the lock is dropped, so its
        // object ID is copied out here and the object is looked up by that ID afterwards.
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        FIELD* entry = kind == kItemFolder ? QPUserFindFolderEntry(*user, "QP_A_SZ_DISPLAY_NAME", text)
                                           : QPFindListContact(*user, "QP_A_SZ_DISPLAY_NAME", text);
        if (entry == nullptr) return QP_ERR_NOT_FOUND;
        id = QPEntryText(entry, "QP_A_SZ_OBJECT_ID");
    }
    return QPUserFindObject(*user, kind, id, out);
}

}  // namespace

QPResultCode QPGetRootFolder(QPUserHandle handle, QPFolderHandle* folder)
{
    if (folder == nullptr) return QP_ERR_BAD_PARAMETER;
    *folder = nullptr;
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    return QPUserFindObject(*user, kItemFolder, "0", folder);
}

QPResultCode QPFindFolder(QPUserHandle user, const void* name, QPFolderHandle* folder)
{
    return FindByDisplayName(user, name, kItemFolder, folder);
}

QPResultCode QPFindContactByName(QPUserHandle user, const void* name, QPContactHandle* contact)
{
    return FindByDisplayName(user, name, kItemContact, contact);
}

QPResultCode QPFindContactByID(QPUserHandle handle, const void* id, QPContactHandle* contact)
{
    if (contact == nullptr) return QP_ERR_BAD_PARAMETER;
    *contact = nullptr;
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    std::string text;
    if (const uint32_t rc = TextIn(id, kMaxDn, &text)) return rc;
    // A DN goes straight to the object lookup; a user ID must first be turned into a DN, which
    // works only for users in the presence cache.
    if (QPIsDNText(text)) return QPUserFindContactByDN(*user, text, contact);
    const auto dn = CachedDnOfUserId(*user, text);
    if (!dn) return QP_ERR_NOT_FOUND;
    return QPUserFindContactByDN(*user, *dn, contact);
}

QPResultCode QPGetContact(QPUserHandle handle, const void* id, QPContactHandle* contact)
{
    if (contact == nullptr) return QP_ERR_BAD_PARAMETER;
    *contact = nullptr;
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    std::string text;
    if (const uint32_t rc = TextIn(id, kMaxDn, &text)) return rc;
    std::string dn;
    bool asked = false;
    if (QPIsDNText(text)) {
        dn = text;
        // A DN already in the cache costs no request. Otherwise the agent is asked first, so its
        // refusal is returned before an object is made.
        if (!user->cache.Find(dn)) {
            if (const uint32_t rc = QPDetailsFetch(*user, dn)) return rc;
            asked = true;
        }
    } else if (const auto cached = CachedDnOfUserId(*user, text)) {
        dn = *cached;
    } else {
        // Receives the DN that belongs to the user ID; the extra byte is for the terminator.
        char found[kMaxDn + 1] = {};
        if (const uint32_t rc = QPDetailsFetchByUserID(*user, text, found, sizeof found)) return rc;
        dn = found;
        asked = true;
    }
    if (QPUserFindContactByDN(*user, dn, contact) == 0) return 0;
    // Object ID "0" marks the new contact as not listed, which later lets QPReleaseContact free it
    // with its last use.
    if (const uint32_t rc = QPUserAddObject(*user, kItemContact, "0", dn, contact)) return rc;
    if (!asked) return 0;
    // A user met for the first time carries the details the agent gave.
    auto record = user->cache.Find(dn);
    // The item is locked before the cache record. If the record has left the cache or the item
    // cannot be locked, the call still succeeds and the contact simply gets no details here.
    ItemLock item(*contact);
    if (record && item.rc() == 0) {
        std::lock_guard guard(record->lock);
        CopyFieldArray(&item->details, record->details);
    }
    return 0;
}

QPContactHandle QPCopyContact(QPContactHandle contact)
{
    return QPRetainObject(contact) ? contact : nullptr;
}

QPResultCode QPReleaseContact(QPContactHandle* contact)
{
    if (contact == nullptr || *contact == nullptr) return QP_ERR_BAD_PARAMETER;
    bool mayFree = false;
    {
        auto item = ItemOf(*contact);
        if (!item) {
            *contact = nullptr;
            return QP_ERR_WRONG_OBJECT;
        }
        std::lock_guard guard(item->lock);
        // A torn-down object passes whatever its kind, so that its release can still free it. A
        // live object of another kind is refused and the caller's handle is left as it was.
        if (!item->gone && item->kind != kItemContact) return QP_ERR_WRONG_OBJECT;
        // An unlisted contact with privacy 0 may be freed; one with object ID "17", or an unlisted
        // one with privacy 1, may not.
        mayFree = item->objectId == "0" && item->privacy == 0;
    }
    // The item's lock was dropped with the block above, because this call may free the object that
    // holds it.
    return QPUserReleaseObject(contact, mayFree);
}

QPResultCode QPReleaseFolder(QPFolderHandle* folder)
{
    // A null folder handle counts as already released, whereas QPReleaseContact answers it with an
    // error.
    if (folder == nullptr || *folder == nullptr) return 0;
    {
        auto item = ItemOf(*folder);
        if (!item) {
            *folder = nullptr;
            return QP_ERR_WRONG_OBJECT;
        }
        std::lock_guard guard(item->lock);
        if (!item->gone && item->kind != kItemFolder) return QP_ERR_WRONG_OBJECT;
    }
    // The root folder has object ID "0" as well, so the test used for contacts could pick it for
    // freeing; folders therefore pass false.
    return QPUserReleaseObject(folder, false);
}
