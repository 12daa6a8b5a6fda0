/*
 * Keeps the table that turns opaque handles into shared records of folders and contacts, and
 * builds and refreshes those records from the contact list stored with a user. A handle is only a
 * key: ItemOf finds the record under the table lock, and ItemLock then locks the record and
 * refuses one that is torn down or of the wrong kind. Where several locks are needed, the order is
 * user, item, table. Building and refreshing walk the list under the user's lock, then release it
 * before they create objects and fetch missing details.
 */
#include "engine/objects/item_record.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "engine/cache/presence.h"
#include "engine/session/result_names.h"
#include "engine/text/qp_text.h"
#include "server/base/field_owner.h"
#include "server/base/memory_manager.h"

namespace qpenv {
namespace {

std::mutex g_itemTableLock;
std::map<MM_VOID, std::shared_ptr<ItemRecord>> g_items;

void EraseItem(MM_VOID handle)
{
    {
        std::lock_guard guard(g_itemTableLock);
        g_items.erase(handle);
    }
    // Freed only after the table entry is gone; freed earlier, the address could be handed out for
    // a new object while the old entry still stood under it.
    KtrmmFree(handle);
}

std::vector<MM_VOID>& RefsOf(UserRecord& user, uint8_t kind)
{
    return kind == kItemFolder ? user.folderRefs : user.contactRefs;
}

FIELD* ListEntries(UserRecord& user)
{
    FIELD* list = qpfields::FindPresent(user.userData, "QP_A_FA_CONTACT_LIST");
    return list != nullptr && list->type == FT_FA ? reinterpret_cast<FIELD*>(list->value) : nullptr;
}

// Returns a pointer into the user's stored list, so the caller must hold the user's lock for as
// long as it uses it. The first match in list order wins.
FIELD* FindEntry(UserRecord& user, const char* entryTag, const char* tag, const std::string& text, bool ascii)
{
    for (FIELD* entry = ListEntries(user); entry != nullptr && entry->tag != nullptr; ++entry) {
        if (entry->method == FM_IGNORE || entry->type != FT_FA || entry->value == 0) continue;
        if (!IsField(entry, entryTag)) continue;
        FIELD* field = qpfields::FindPresent(reinterpret_cast<FIELD*>(entry->value), tag);
        if (field == nullptr || !qpfields::IsTextField(*field)) continue;
        const std::string value(qpfields::TextOf(*field));
        const bool same = ascii ? qpfields::EqualsNoCase(value.c_str(), text.c_str())
                                : QPUtf8Compare(value.c_str(), text.c_str(), 0) == 0;
        if (same) return entry;
    }
    return nullptr;
}

// One entry of the contact list that gets an object.
struct Noted {
    uint8_t kind;
    std::string objectId;
    std::string name;
};

// Walks the stored list (under the user's lock): notes every folder and contact with an object ID and a
// name, hands the details it carries to the presence cache (they leave the list) and adds the DNs of the
// others to `fetch`.
uint32_t WalkList(UserRecord& user, std::vector<Noted>* noted, FIELD** fetch)
{
    for (FIELD* entry = ListEntries(user); entry != nullptr && entry->tag != nullptr; ++entry) {
        if (entry->method == FM_IGNORE || entry->type != FT_FA || entry->value == 0) continue;
        const uint8_t kind = IsField(entry, "QP_A_FA_FOLDER")    ? kItemFolder
                             : IsField(entry, "QP_A_FA_CONTACT") ? kItemContact
                                                                  : 0;
        if (kind == 0) continue;
        FIELD* fields = reinterpret_cast<FIELD*>(entry->value);
        const std::string id = QPEntryText(entry, "QP_A_SZ_OBJECT_ID");
        const std::string name = QPEntryText(entry, kind == kItemFolder ? "QP_A_SZ_DISPLAY_NAME" : "QP_A_SZ_DN");
        // An entry without an ID or a name gets no object, and such a contact is not fetched
        // either.
        if (id.empty() || name.empty()) continue;
        noted->push_back({kind, id, name});
        if (kind != kItemContact) continue;
        FIELD* details = qpfields::FindPresent(fields, "QP_A_FA_USER_DETAILS");
        if (details != nullptr && details->type == FT_FA) {
            QPCacheContactDetails(user, name, reinterpret_cast<FIELD*>(details->value));
            BlankField(details);
        } else if (const RESULT rc = qpfields::AddTextField(fetch, "QP_A_SZ_DN", name, FT_DN)) {
            return rc;
        }
    }
    return 0;
}

uint32_t FetchDetails(UserRecord& user, FIELD* fetch)
{
    if (fetch == nullptr || fetch->tag == nullptr) return 0;
    return QPDetailsFetchList(user, fetch);
}

}  // namespace

ItemRecord::~ItemRecord()
{
    FreeFields(&details);
}

std::shared_ptr<ItemRecord> ItemOf(MM_VOID handle)
{
    if (handle == nullptr) return nullptr;
    std::lock_guard guard(g_itemTableLock);
    const auto found = g_items.find(handle);
    // The shared pointer keeps the record alive for the caller even if another thread erases the
    // handle next. The handle is only compared, not followed, so an unknown one gives null.
    return found == g_items.end() ? nullptr : found->second;
}

ItemLock::ItemLock(MM_VOID handle, uint8_t kind) : item_(ItemOf(handle))
{
    if (!item_) {
        rc_ = QP_ERR_BAD_PARAMETER;
        return;
    }
    item_->lock.lock();
    // Tested after locking, since the object may have been torn down between the lookup and the
    // lock. gone comes before kind because teardown also sets kind to 0, which would read as a
    // wrong kind.
    if (item_->gone) rc_ = QP_ERR_NO_RECORD_LOCK;
    else if (kind != 0 && item_->kind != kind) rc_ = QP_ERR_WRONG_OBJECT;
    if (rc_ != 0) item_->lock.unlock();
}

ItemLock::~ItemLock()
{
    // With rc_ set, the constructor has already unlocked or had nothing to lock.
    if (rc_ == 0) item_->lock.unlock();
}

uint32_t QPUserAddObject(UserRecord& user, uint8_t kind, const std::string& objectId, const std::string& name,
                         MM_VOID* handle)
{
    if (kind != kItemFolder && kind != kItemContact) return QP_ERR_WRONG_OBJECT;
    if (objectId.empty()) return QP_ERR_BAD_PARAMETER;
    // The allocation only supplies a unique address to serve as the handle; the record itself
    // lives in g_items.
    MM_VOID self = KtrmmAlloc(sizeof(void*), true);
    if (self == nullptr) return kNoMemory;
    auto item = std::make_shared<ItemRecord>();
    item->self = self;
    item->owner = user.self;
    item->objectId = objectId;
    item->name = name;
    item->kind = kind;
    // A caller that takes the handle holds the first use; otherwise only the user's registry knows
    // the object and the count starts at 0.
    item->uses = handle != nullptr ? 1 : 0;
    UserLock lock(user);
    if (lock.rc() != 0) {
        KtrmmFree(self);
        return lock.rc();
    }
    {
        std::lock_guard guard(g_itemTableLock);
        g_items.emplace(self, std::move(item));
    }
    RefsOf(user, kind).push_back(self);
    if (handle != nullptr) *handle = self;
    return 0;
}

uint32_t QPUserFindObject(UserRecord& user, uint8_t kind, const std::string& objectId, MM_VOID* handle)
{
    if (handle == nullptr) return QP_ERR_BAD_PARAMETER;
    *handle = nullptr;
    UserLock lock(user);
    if (lock.rc() != 0) return lock.rc();
    for (MM_VOID ref : RefsOf(user, kind)) {
        ItemLock item(ref);
        if (item.rc() != 0 || item->kind != kind || item->objectId != objectId) continue;
        // At 65535 one more use would wrap the count to 0 and let a release free an object still
        // in use, so it is reported as not found.
        if (item->uses == UINT16_MAX) return QP_ERR_NOT_FOUND;
        ++item->uses;
        *handle = ref;
        return 0;
    }
    return QP_ERR_NOT_FOUND;
}

uint32_t QPUserFindContactByDN(UserRecord& user, const std::string& dn, MM_VOID* handle)
{
    if (handle == nullptr) return QP_ERR_BAD_PARAMETER;
    *handle = nullptr;
    UserLock lock(user);
    if (lock.rc() != 0) return lock.rc();
    for (MM_VOID ref : user.contactRefs) {
        ItemLock item(ref, kItemContact);
        // The object ID is not tested, so an unattached contact with this DN matches too.
        if (item.rc() != 0 || QPUtf8Compare(item->name.c_str(), dn.c_str(), 0) != 0) continue;
        if (item->uses == UINT16_MAX) return QP_ERR_NOT_FOUND;
        ++item->uses;
        *handle = ref;
        return 0;
    }
    return QP_ERR_NOT_FOUND;
}

bool QPRetainObject(MM_VOID handle)
{
    ItemLock item(handle);
    if (item.rc() != 0 || item->uses == UINT16_MAX) return false;
    ++item->uses;
    return true;
}

uint32_t QPUserReleaseObject(MM_VOID* handle, bool mayFree)
{
    if (handle == nullptr || *handle == nullptr) return QP_ERR_BAD_PARAMETER;
    const MM_VOID self = *handle;
    // Holds the record to the end of the method. It is declared before guard, so the mutex is
    // unlocked before the record can be destroyed, even after EraseItem.
    auto item = ItemOf(self);
    if (!item) return QP_ERR_WRONG_OBJECT;
    *handle = nullptr;
    // The user's lock first, when the user still lives: the registry changes under it.
    auto user = UserOf(item->owner);
    std::optional<UserLock> userLock;
    if (user) userLock.emplace(*user);
    std::lock_guard guard(item->lock);
    if (item->gone) {
        EraseItem(self);
        return 0;
    }
    if (item->uses > 0) --item->uses;
    // An object with no uses is still kept when mayFree is false, or when the user is gone or its
    // lock failed, since the registry cannot be changed then.
    if (item->uses > 0 || !mayFree || !user || userLock->rc() != 0) return 0;
    auto& refs = RefsOf(*user, item->kind);
    refs.erase(std::remove(refs.begin(), refs.end(), self), refs.end());
    // Set for threads that already got the record from ItemOf and wait for its lock: ItemLock then
    // refuses them.
    item->gone = true;
    item->kind = 0;
    EraseItem(self);
    return 0;
}

void QPUserFreeObjects(UserRecord& user)
{
    for (auto* refs : {&user.folderRefs, &user.contactRefs}) {
        for (MM_VOID ref : *refs) {
            auto item = ItemOf(ref);
            if (!item) continue;
            std::lock_guard guard(item->lock);
            if (item->uses == 0) {
                EraseItem(ref);
                continue;
            }
            // Still held by the application: torn down now, freed by its last release.
            item->gone = true;
            item->kind = 0;
            FreeFields(&item->details);
            item->keptName.reset();
        }
        refs->clear();
    }
}

uint32_t QPUserBuildObjects(UserRecord& user)
{
    std::vector<Noted> noted;
    qpfields::FieldArray fetch;
    {
        // noted holds copies of the strings, so the lock can end before the objects are made.
        UserLock lock(user);
        if (lock.rc() != 0) return lock.rc();
        if (const uint32_t rc = WalkList(user, &noted, fetch.out())) return rc;
    }
    // The root is added on its own, with ID "0" and the user's DN as its name. If a later step
    // fails, the objects made so far stay.
    if (const uint32_t rc = QPUserAddObject(user, kItemFolder, "0", user.dn, nullptr)) return rc;
    for (const Noted& n : noted)
        if (const uint32_t rc = QPUserAddObject(user, n.kind, n.objectId, n.name, nullptr)) return rc;
    return FetchDetails(user, fetch.get());
}

uint32_t QPUserRefreshObjects(UserRecord& user)
{
    std::vector<Noted> noted;
    std::vector<Noted> create;
    std::vector<MM_VOID> left;
    qpfields::FieldArray fetch;
    bool hasRoot = false;
    {
        UserLock lock(user);
        if (lock.rc() != 0) return lock.rc();
        if (const uint32_t rc = WalkList(user, &noted, fetch.out())) return rc;
        // Objects still listed are marked here and the unmarked ones detached below. With contacts
        // 5 and 7 in the list and objects 5 and 9, 5 stays, 7 goes to create and 9 is detached.
        for (const Noted& n : noted) {
            bool found = false;
            for (MM_VOID ref : RefsOf(user, n.kind)) {
                ItemLock item(ref, n.kind);
                if (item.rc() != 0 || item->objectId != n.objectId) continue;
                item->mark = true;
                found = true;
                break;
            }
            if (!found) create.push_back(n);
        }
        for (auto* refs : {&user.folderRefs, &user.contactRefs}) {
            for (MM_VOID ref : *refs) {
                ItemLock item(ref);
                if (item.rc() != 0) continue;
                // The root gets its object apart from the list entries, so it is skipped here
                // without needing a mark.
                if (item->kind == kItemFolder && item->objectId == "0") {
                    hasRoot = true;
                    continue;
                }
                if (item->mark) {
                    item->mark = false;
                    continue;
                }
                // No longer in the list: the object lives on, unattached.
                if (item->objectId != "0" && item->kind == kItemContact) left.push_back(ref);
                // QPReleaseContactStatus ignores a contact whose ID is not "0", so this must come
                // before it. A contact that had "0" already is not put in left, so its use is not
                // given back twice.
                item->objectId.assign(1, '0');
                item->privacy = 0;
            }
        }
    }
    // Those that left give their presence-cache use back (a contact's own status returns into it).
    for (MM_VOID ref : left) QPReleaseContactStatus(user, ref);
    for (const Noted& n : create)
        if (const uint32_t rc = QPUserAddObject(user, n.kind, n.objectId, n.name, nullptr)) return rc;
    if (!hasRoot)
        if (const uint32_t rc = QPUserAddObject(user, kItemFolder, "0", user.dn, nullptr)) return rc;
    return FetchDetails(user, fetch.get());
}

void QPCacheContactDetails(UserRecord& user, const std::string& dn, FIELD* details)
{
    if (dn.empty()) return;
    if (auto record = user.cache.Find(dn)) {
        if (details != nullptr) QPStatusApply(*record, details);
        return;
    }
    const auto status = FirstTextValue(details, "QP_A_SZ_STATUS");
    auto text = FirstTextValue(details, "QP_A_SZ_MESSAGE_BODY");
    if (text && text->empty()) text.reset();
    const auto value = status ? static_cast<uint16_t>(std::strtoul(status->c_str(), nullptr, 10)) : uint16_t{0};
    auto record = std::make_shared<StatusRecord>(dn, value, std::move(text));
    // Status 0 counts as not known: "3" gives 3 and known, a missing or non-numeric status gives 0
    // and not known.
    record->known = value != 0;
    if (details != nullptr) {
        CopyFieldArray(&record->details, details);
        // The message is held in the record's own text, so it is blanked in the copied details.
        if (FIELD* body = LocateFieldExact("QP_A_SZ_MESSAGE_BODY", record->details)) BlankField(body);
    }
    user.cache.Insert(std::move(record));
}

FIELD* QPUserFindFolderEntry(UserRecord& user, const char* tag, const std::string& text)
{
    return FindEntry(user, "QP_A_FA_FOLDER", tag, text, false);
}

FIELD* QPFindListContact(UserRecord& user, const char* tag, const std::string& text)
{
    return FindEntry(user, "QP_A_FA_CONTACT", tag, text, true);
}

std::string QPEntryText(FIELD* entry, const char* tag)
{
    // A missing entry, a missing field and a field that is not text all give an empty string, so
    // callers cannot tell these apart.
    if (entry == nullptr || entry->type != FT_FA || entry->value == 0) return {};
    FIELD* field = qpfields::FindPresent(reinterpret_cast<FIELD*>(entry->value), tag);
    if (field == nullptr || !qpfields::IsTextField(*field)) return {};
    return std::string(qpfields::TextOf(*field));
}

bool QPIsDNText(const std::string& text)
{
    // "CN=ann/O=org" passes; "ann" lacks the "=", and "a=b@host" is refused for its "@".
    return text.find('=') != std::string::npos && text.find('@') == std::string::npos;
}

}  // namespace qpenv
