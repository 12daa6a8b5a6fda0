// The contact and folder objects of a user: the record behind a contact or folder handle, the table that
// maps handles to records, and each user's registry of its objects (create, find, count uses, release).
//
// Lock order: the user's lock before an object's lock, never the reverse. An object whose user is released
// while uses of it are still held is torn down (kind 0; every call then answers 0xD137) and freed by its
// last release, so a handle the application still holds never points at freed memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "engine/session/user_record.h"
#include "server/base/fields.h"

namespace qpenv {

inline constexpr uint8_t kItemFolder = 1;
inline constexpr uint8_t kItemContact = 2;

// Object flags: during a multiple add the contact was already listed; the agent watches its presence.
inline constexpr uint32_t kItemWasAttached = 1;
inline constexpr uint32_t kItemNotifying = 4;

struct ItemRecord {
    ~ItemRecord();

    MM_VOID self = nullptr;
    MM_VOID owner = nullptr;           // the user handle
    std::recursive_mutex lock;         // guards the members below
    bool gone = false;                 // torn down: the user was released
    std::string objectId;              // the list entry's object ID; "0" for the root and unattached contacts
    std::string name;                  // a contact's DN, a folder's name
    uint8_t kind = 0;                  // kItemFolder, kItemContact, 0 once torn down
    uint32_t flags = 0;
    FIELD* details = nullptr;          // an unattached contact's own details
    std::optional<std::string> keptName;  // an unattached contact's display name
    uint16_t uses = 0;
    uint16_t privacy = 0;              // privacy-list entries that name the contact
    bool mark = false;                 // seen in the new list while refreshing
};

// The record of a live contact or folder handle, or null.
std::shared_ptr<ItemRecord> ItemOf(MM_VOID handle);

// Holds an object's lock for its scope: rc() is 0 when held, 0xD101 for a null or unknown handle, 0xD137
// when the object is torn down, 0xD117 when `kind` is given and differs.
class ItemLock {
  public:
    explicit ItemLock(MM_VOID handle, uint8_t kind = 0);
    ~ItemLock();
    ItemLock(const ItemLock&) = delete;
    ItemLock& operator=(const ItemLock&) = delete;
    uint32_t rc() const { return rc_; }
    ItemRecord& operator*() const { return *item_; }
    ItemRecord* operator->() const { return item_.get(); }

  private:
    std::shared_ptr<ItemRecord> item_;
    uint32_t rc_ = 0;
};

// Creates an object of `kind` for the user and registers it. With `handle` the caller holds one use and
// gets the handle; without, the object lives on its registration only. 0, 0xD117, 0xD101 or 0x8101.
uint32_t QPUserAddObject(UserRecord& user, uint8_t kind, const std::string& objectId, const std::string& name,
                         MM_VOID* handle);
// The registered object of `kind` with this object ID (exact), or the contact with this DN (without regard
// to case), with one more use; 0xD118 when none.
uint32_t QPUserFindObject(UserRecord& user, uint8_t kind, const std::string& objectId, MM_VOID* handle);
uint32_t QPUserFindContactByDN(UserRecord& user, const std::string& dn, MM_VOID* handle);
// One use more; false when the handle is no live object (or has as many uses as can be counted).
bool QPRetainObject(MM_VOID handle);
// Drops one use. `mayFree`: at no use left the object leaves the registry and is freed. A torn-down
// object is freed by this call whatever `mayFree` says. Clears *handle. 0, 0xD101, or 0xD117 when the
// handle is no object.
uint32_t QPUserReleaseObject(MM_VOID* handle, bool mayFree);
// Tears down every object of a user that is being released (the caller holds the user's lock).
void QPUserFreeObjects(UserRecord& user);

// Builds the objects of the contact list after the first login, or refreshes them after a re-login: an
// object whose entry left the list stays with object ID "0". Details the list carries go to the presence
// cache; the others are fetched with one "getdetails".
uint32_t QPUserBuildObjects(UserRecord& user);
uint32_t QPUserRefreshObjects(UserRecord& user);

// Details of a contact into the presence cache: a new entry takes the status and text they carry; an
// existing one only a status it did not know.
void QPCacheContactDetails(UserRecord& user, const std::string& dn, FIELD* details);

// Entries of the stored contact list (under the user's lock): the first folder (contact) entry whose field
// `tag` equals `text` without regard to case; null when none.
FIELD* QPUserFindFolderEntry(UserRecord& user, const char* tag, const std::string& text);
FIELD* QPFindListContact(UserRecord& user, const char* tag, const std::string& text);
// The first text value of field `tag` of a list entry; empty when none.
std::string QPEntryText(FIELD* entry, const char* tag);

// True for a DN text: one that holds "=" and no "@".
bool QPIsDNText(const std::string& text);

}  // namespace qpenv

namespace qpenv {
// A contact array holding the given handles (each entry takes over one use of its contact), for the
// engine's modules that hand out several contacts at once. 0 or 0x8101.
uint32_t QPMakeContactArray(const std::vector<MM_VOID>& contacts, MM_VOID* array);
}  // namespace qpenv

namespace qpenv {
// A contact that is not in the contact list registers its status with the presence cache (one use more of
// its entry, made from the status and text its details carry) and gives that use back, its status and
// text returning into its details; the last use removes the entry and, when the agent was asked to watch
// the contact, sends "unsubscribe". Listed contacts are left alone. Neither holds the user's lock. On the
// listener thread (`fromListener`) the "unsubscribe" is not waited for: the listener reads its answer.
void QPRetainContactStatus(UserRecord& user, MM_VOID contact);
void QPReleaseContactStatus(UserRecord& user, MM_VOID contact, bool fromListener = false);
}  // namespace qpenv
