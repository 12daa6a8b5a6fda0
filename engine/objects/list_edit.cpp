// The edits of the contact list: folders and contacts created, renamed, reordered, moved and removed. Each
// checks what it can before it sends; the stored list follows the agent's answer, so that a refused or
// failed edit leaves it as the directory holds it.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "engine/cache/presence.h"
#include "engine/data/stored_data.h"
#include "engine/objects/item_record.h"
#include "engine/objects/list_records.h"
#include "engine/objects/qp_folders.h"
#include "engine/session/qp_user.h"
#include "engine/session/result_names.h"
#include "engine/session/user_rights.h"
#include "engine/text/api_text.h"
#include "engine/text/qp_text.h"
#include "server/base/field_owner.h"

using namespace qpenv;
using qpfields::FieldArray;

namespace {

// The limit is compared with the size of the UTF-8 text, so it counts bytes and not characters:
// 127 two-byte characters make 254 bytes and pass, 128 make 256 and are refused.
constexpr size_t kMaxFolderName = 255;
// The most contacts one "createcontact" request of a multiple add carries: 120 contacts go out as
// the index ranges 0-49, 50-99 and 100-119.
constexpr uint32_t kBatch = 50;
constexpr uint32_t kNotRootParent = 0xD10A;
constexpr uint32_t kNotListed = 0xD115;
// Written into the flags of a result field in the local reply once it has been handed out, so that
// ResultFor does not hand it out again.
constexpr uint8_t kResultUsed = 4;

std::string Position(int32_t position)
{
    // The cast lets a negative position wrap to the top of the unsigned range: 3 becomes "3", -1
    // becomes "4294967295". QPMoveFolderContact depends on this, as it passes -1.
    return std::to_string(static_cast<uint32_t>(position));
}

bool SameNoCase(const std::string& a, const std::string& b)
{
    return QPUtf8Compare(a.c_str(), b.c_str(), 0) == 0;
}

// The first checks of every edit: the object can be read and the list is not locked.
uint32_t BeginEdit(MM_VOID handle, uint8_t kind, ItemView* view)
{
    if (const uint32_t rc = QPViewItem(handle, kind, view)) return rc;
    // The lock lasts only until this function returns. Callers must take it again, and look their
    // record up again, before they touch the stored list.
    UserLock lock(*view->user);
    if (lock.rc() != 0) return lock.rc();
    return QPUserCanModifyContactList(*view->user) ? 0 : QP_ERR_NOT_PERMITTED;
}

// Text goes out as FT_SZ unless the caller asks for another type; the adds of existing contacts
// pass FT_DN for the DN.
uint32_t AddText(FIELD** fields, const char* tag, const std::string& value, uint8_t type = FT_SZ)
{
    return qpfields::AddTextField(fields, tag, value, type);
}

// The display name a contact being added takes: its kept name, else one made from its own details (down
// to its DN), else from the presence cache's details (none without a CN or an entry).
uint32_t MakeDisplayName(MM_VOID contact, const ItemView& view, std::string* name)
{
    // QPRemoveFolderContact leaves this name behind, so a contact that is removed and then added
    // again returns under the display name it had in the list.
    if (view.keptName) {
        *name = *view.keptName;
        return 0;
    }
    // The details are copied under the lock of whoever owns them, the object or the cache entry,
    // so the values below can be read with no lock held.
    FieldArray details;
    const bool own = view.hasDetails;
    if (own) {
        // An object that can no longer be locked leaves the copy empty. `own` stays true, so the
        // name then falls through to the DN.
        ItemLock item(contact);
        if (item.rc() == 0 && item->details != nullptr) CopyFieldArray(details.out(), item->details);
    } else if (auto record = view.user->cache.Find(view.name)) {
        std::lock_guard guard(record->lock);
        CopyFieldArray(details.out(), record->details);
    }
    std::string full, given, surname, id, cn, host;
    for (auto [tag, out] : {std::pair{"Full Name", &full}, {"Given Name", &given}, {"Surname", &surname},
                            {"QP_A_SZ_AUTH_ATTRIBUTE", &id}, {"CN", &cn}, {"QP_A_SZ_DEFAULT_HOST_NAME", &host}})
        if (const uint32_t rc = QPFirstValue(details.get(), tag, out)) return rc;
    // The first complete source wins. Given name "Ann" with surname "Lee" makes "Ann Lee", but
    // "Ann" alone is passed over for the ID. Failing that, CN "alee" with host "mail1" makes
    // "alee@mail1", and without a host just "alee". Only a contact with its own details ends at
    // its DN; for others the name stays as it was, which is why AddedName clears it first.
    if (!full.empty()) *name = full;
    else if (!given.empty() && !surname.empty()) *name = given + " " + surname;
    else if (!id.empty()) *name = id;
    else if (!cn.empty()) *name = host.empty() ? cn : cn + "@" + host;
    else if (own) *name = view.name;
    return 0;
}

// The display name of a contact being added: its list entry's when it is listed, else made up.
uint32_t AddedName(MM_VOID contact, const ItemView& view, std::string* name)
{
    name->clear();
    if (!view.attached()) return MakeDisplayName(contact, view, name);
    UserLock lock(*view.user);
    if (lock.rc() != 0) return lock.rc();
    // An entry that has left the list is no error: the name stays empty, and the callers then send
    // the contact without a display name field.
    FIELD* record = QPFindListRecord(*view.user, kItemContact, view.objectId);
    if (record != nullptr) *name = QPEntryText(record, "QP_A_SZ_DISPLAY_NAME");
    return 0;
}

// One added contact's result: its details and DN leave it, its object ID is taken out, and the rest (its
// list change) is merged into the stored data. The details go to *details.
uint32_t TakeResult(UserRecord& user, FIELD* result, std::string* objectId, FieldArray* details)
{
    // A result is a nested field array whose address is held in the field's value. The edits below
    // therefore change the reply itself, and the merge at the end sees what they leave.
    FIELD* fields = reinterpret_cast<FIELD*>(result->value);
    // The nested details change owner here: *details takes the array over, and the value is zeroed
    // so that the reply no longer refers to it and the array keeps a single owner.
    if (FIELD* own = qpfields::FindField(fields, "QP_A_FA_USER_DETAILS"); own != nullptr && own->type == FT_FA) {
        *details = FieldArray(reinterpret_cast<FIELD*>(own->value));
        own->value = 0;
        BlankField(own);
    }
    if (FIELD* dn = qpfields::FindField(fields, "QP_A_SZ_DN")) BlankField(dn);
    // The ID must be copied out before its field is blanked. It is for the caller, who needs it to
    // register or attach the object, and is no part of the list change to merge.
    if (FIELD* id = qpfields::FindField(fields, "QP_A_SZ_OBJECT_ID")) {
        *objectId = qpfields::TextOf(*id);
        BlankField(id);
    }
    return QPMergeReply(user, fields);
}

// The first unused result of the reply for `dn` (any result when `dn` is empty), marked used.
FIELD* ResultFor(FIELD* reply, const std::string& dn)
{
    // A field array ends at the field whose tag is null; a null reply simply gives no result.
    for (FIELD* f = reply; f != nullptr && f->tag != nullptr; ++f) {
        if (!IsField(f, "QP_A_FA_RESULTS") || f->type != FT_FA || f->value == 0 || f->flags == kResultUsed) continue;
        const std::string found = QPEntryText(f, "QP_A_SZ_DN");
        // The used mark matters when one DN is sent twice in a batch: the first contact takes the
        // first matching result and the second goes on to the next one. Results are matched by DN
        // and not by their place in the reply.
        if (!dn.empty() && !SameNoCase(found, dn)) continue;
        f->flags = kResultUsed;
        return f;
    }
    // The single adds turn null into QP_ERR_WRONG_OBJECT, while the multiple add leaves that
    // contact as it is and goes on.
    return nullptr;
}

// After an add: a contact that was listed gets a new object for its new entry (which replaces *contact);
// one that was not takes the new object ID. Its details go to the presence cache.
uint32_t AttachAdded(UserRecord& user, MM_VOID* contact, const ItemView& view, const std::string& objectId,
                     FIELD* details)
{
    // Without an object ID there is no entry to tie an object to, so neither the handle nor the
    // cache is touched.
    if (objectId.empty()) return QP_ERR_WRONG_OBJECT;
    FieldArray own;
    if (view.attached()) {
        MM_VOID made = nullptr;
        // The new object is made before the old one is given up, so a failure here leaves the
        // caller with a working handle.
        if (const uint32_t rc = QPUserAddObject(user, kItemContact, objectId, view.name, &made)) return rc;
        // The old object still stands for its own list entry, so only the caller's use is dropped
        // and it may not be freed. The release also clears *contact, so the new handle can be
        // stored only afterwards.
        QPUserReleaseObject(contact, false);
        *contact = made;
    } else {
        ItemLock item(*contact);
        if (item.rc() != 0) return item.rc();
        item->objectId = objectId;
        item->flags &= ~kItemWasAttached;
        // Ownership of the details moves from the object to `own`, and the member is cleared so
        // that the two never hold the same array. From here on the presence cache serves the
        // contact's details.
        own = FieldArray(item->details);
        item->details = nullptr;
    }
    // Details from the reply come first; those the contact carried while unattached are used only
    // when the reply brought none.
    QPCacheContactDetails(user, view.name, details != nullptr ? details : own.get());
    return 0;
}

// Sends a record's change pair (old with method 2, new with method 5) after `change` edited the record in
// place; puts the record back when the agent does not take it. `change` returns 0 or, for "nothing to
// do", kNothing.
constexpr uint32_t kNothing = 1;
// The stored record is edited before the agent is asked, and the user's lock is not held during
// the request, so other threads can already see the new value while the answer is pending.
// `change` runs under the user's lock.
template <class Change>
uint32_t SendRecordChange(UserRecord& user, uint8_t kind, const std::string& objectId, const char* command,
                          Change change)
{
    FieldArray request, saved;
    {
        UserLock lock(user);
        if (lock.rc() != 0) return lock.rc();
        FIELD* record = QPFindListRecord(user, kind, objectId);
        if (record == nullptr) return QP_ERR_NOT_FOUND;
        // This copy exists only for the way back: it has to be taken before `change` runs and is
        // put in place again if the request fails.
        if (const RESULT rc = CopyFieldArray(saved.out(), reinterpret_cast<FIELD*>(record->value))) return rc;
        FieldArray pair;
        // The old state must be copied before the edit and the new state after it. Renaming "Work"
        // to "Office" sends the record with "Work" marked FM_DELETE_VALUES, followed by the record
        // with "Office" marked FM_ADD_VALUES.
        if (const uint32_t rc = QPAddRecordCopy(pair.out(), record, FM_DELETE_VALUES)) return rc;
        // Nothing is restored on this path, so `change` has to refuse, or answer kNothing, before
        // it edits the record. With kNothing the call succeeds and no request is sent.
        if (const uint32_t rc = change(record)) return rc == kNothing ? 0 : rc;
        if (const uint32_t rc = QPAddRecordCopy(pair.out(), record, FM_ADD_VALUES)) return rc;
        if (const RESULT rc = qpfields::AddNestedField(request.out(), "QP_A_FA_CONTACT_LIST", pair)) return rc;
    }
    const uint32_t rc = QPAsk(user, command, request.get());
    if (rc == 0) return 0;
    // Not taken by the agent: the record shows what the directory holds.
    UserLock lock(user);
    // The record is looked up afresh because the list may have changed while the lock was not
    // held; the earlier pointer must not be used again. If the entry is gone there is nothing to
    // put back.
    if (lock.rc() == 0)
        if (FIELD* record = QPFindListRecord(user, kind, objectId)) {
            // The edited array is set aside first, then the record takes over the saved one
            // through release(), and only then is the edited one freed. Each array thus has one
            // owner throughout.
            FIELD* edited = reinterpret_cast<FIELD*>(record->value);
            record->value = reinterpret_cast<uintptr_t>(saved.release());
            FreeFields(&edited);
        }
    return rc;
}

}  // namespace

namespace qpenv {

// Serves folders and contacts alike. Unlike a rename, it leaves the stored record alone while
// asking: the new order arrives in the reply and enters the list through the merge, so a refused
// request needs no undoing.
uint32_t QPChangeSequence(MM_VOID handle, uint8_t kind, int32_t position)
{
    if (kind != kItemFolder && kind != kItemContact) return QP_ERR_BAD_PARAMETER;
    ItemView view;
    if (const uint32_t rc = BeginEdit(handle, kind, &view)) return rc;
    FieldArray request;
    {
        UserLock lock(*view.user);
        if (lock.rc() != 0) return lock.rc();
        FIELD* record = QPFindListRecord(*view.user, kind, view.objectId);
        if (record == nullptr) return QP_ERR_NOT_FOUND;
        FieldArray copy;
        // Only the current record is sent, without a changed counterpart; the wanted position
        // travels beside it as a field of its own.
        if (const uint32_t rc = QPAddRecordCopy(copy.out(), record, FM_DELETE_VALUES)) return rc;
        if (const RESULT rc = qpfields::AddNestedField(request.out(), "QP_A_FA_CONTACT_LIST", copy)) return rc;
    }
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_SEQUENCE_NUMBER", Position(position))) return rc;
    FieldArray reply;
    if (const uint32_t rc = QPAsk(*view.user, "updatesequence", request.get(), reply.out())) return rc;
    return QPMergeReply(*view.user, reply.get());
}

}  // namespace qpenv

QPResultCode QPSetFolderName(QPFolderHandle folder, const void* name)
{
    if (ApiTextIsEmpty(name)) return QP_ERR_BAD_PARAMETER;
    const std::string text = ApiTextToUtf8(name);
    if (text.size() > kMaxFolderName) return kTextDoesNotFit;
    ItemView view;
    if (const uint32_t rc = BeginEdit(folder, kItemFolder, &view)) return rc;
    // This comparison is exact, so an unchanged name costs no request, while a change of case
    // alone, "work" to "Work", is still sent.
    if (view.name == text) return 0;
    const uint32_t rc =
        SendRecordChange(*view.user, kItemFolder, view.objectId, "updateitem", [&](FIELD* record) -> uint32_t {
            // Runs under the user's lock held by SendRecordChange, so the check and the edit see
            // the same list. It looks for the name under the folder's own parent, and a record
            // without a parent ID skips the check.
            const std::string parent = QPEntryText(record, "QP_A_SZ_PARENT_ID");
            if (!parent.empty() && QPFindDuplicateFolder(*view.user, parent, view.objectId, text))
                return QP_ERR_DUPLICATE_FOLDER;
            return QPSetRecordText(record, "QP_A_SZ_DISPLAY_NAME", text);
        });
    // The object's name follows only once the agent has accepted the change. The test for an
    // unchanged name in the next call relies on it.
    if (rc == 0) {
        ItemLock item(folder);
        if (item.rc() == 0) item->name = text;
    }
    return rc;
}

QPResultCode QPSetFolderSequence(QPFolderHandle folder, int32_t sequence)
{
    return QPChangeSequence(folder, kItemFolder, sequence);
}

QPResultCode QPSetFolderStatus(QPFolderHandle folder, uint32_t status)
{
    ItemView view;
    if (const uint32_t rc = BeginEdit(folder, kItemFolder, &view)) return rc;
    // A folder that is not attached, such as the root, has no list entry that could hold a status.
    if (!view.attached()) return QP_ERR_BAD_PARAMETER;
    const std::string text = std::to_string(status);
    return SendRecordChange(*view.user, kItemFolder, view.objectId, "updateattribs", [&](FIELD* record) -> uint32_t {
        const std::string old = QPEntryText(record, "QP_A_SZ_STATUS");
        // A missing status does not count as 0: setting 0 on a folder without one is still sent,
        // while setting 1 where "1" is stored ends here with success.
        if (!old.empty() && std::strtoul(old.c_str(), nullptr, 10) == status) return kNothing;
        return QPSetRecordText(record, "QP_A_SZ_STATUS", text);
    });
}

QPResultCode QPCreateFolder(QPFolderHandle parent, const void* name, int32_t position, QPFolderHandle* folder)
{
    if (folder == nullptr) return QP_ERR_BAD_PARAMETER;
    *folder = nullptr;
    if (ApiTextIsEmpty(name)) return QP_ERR_BAD_PARAMETER;
    const std::string text = ApiTextToUtf8(name);
    if (text.size() > kMaxFolderName) return kTextDoesNotFit;
    ItemView view;
    if (const uint32_t rc = BeginEdit(parent, kItemFolder, &view)) return rc;
    // New folders go directly under the root, so a parent that is itself a list entry is refused.
    // That is why the checks and the request below can use the fixed parent ID "0".
    if (view.attached()) return kNotRootParent;
    {
        // Limit and duplicate are checked in one locked block, which ends before the agent is
        // asked, so the lock is not held while waiting.
        UserLock lock(*view.user);
        if (lock.rc() != 0) return lock.rc();
        if (const uint32_t rc = QPCheckFolderLimit(*view.user)) return rc;
        if (QPFindDuplicateFolder(*view.user, "0", "", text)) return QP_ERR_DUPLICATE_FOLDER;
    }
    FieldArray request, reply;
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_PARENT_ID", "0")) return rc;
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_SEQUENCE_NUMBER", Position(position))) return rc;
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_DISPLAY_NAME", text)) return rc;
    if (const uint32_t rc = QPAsk(*view.user, "createfolder", request.get(), reply.out())) return rc;
    std::string objectId;
    // The ID is taken out before the merge, which should see only the list change.
    if (FIELD* id = qpfields::FindField(reply.get(), "QP_A_SZ_OBJECT_ID")) {
        objectId = qpfields::TextOf(*id);
        BlankField(id);
    }
    if (const uint32_t rc = QPMergeReply(*view.user, reply.get())) return rc;
    if (objectId.empty()) return QP_ERR_WRONG_OBJECT;
    // The object comes last, when the stored list has already taken in the reply. The caller
    // receives the handle with one use.
    return QPUserAddObject(*view.user, kItemFolder, objectId, text, folder);
}

QPResultCode QPRemoveFolder(QPFolderHandle* folder)
{
    if (folder == nullptr || *folder == nullptr) return QP_ERR_BAD_PARAMETER;
    ItemView view;
    if (const uint32_t rc = BeginEdit(*folder, kItemFolder, &view)) return rc;
    FieldArray request, reply;
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_OBJECT_ID", view.objectId)) return rc;
    if (const uint32_t rc = QPAsk(*view.user, "deletecontact", request.get(), reply.out())) return rc;
    if (const uint32_t rc = QPMergeReply(*view.user, reply.get())) return rc;
    // Reached only after the agent and the stored list have dropped the folder; any earlier
    // failure leaves *folder valid. The release clears the caller's handle, and the object is
    // freed once no other use remains.
    return QPUserReleaseObject(folder, true);
}

QPResultCode QPCreateFolderContact(QPFolderHandle folder, const void* id, QPContactHandle* contact)
{
    if (contact == nullptr) return QP_ERR_BAD_PARAMETER;
    *contact = nullptr;
    if (ApiTextIsEmpty(id)) return QP_ERR_BAD_PARAMETER;
    const std::string text = ApiTextToUtf8(id);
    ItemView view;
    if (const uint32_t rc = BeginEdit(folder, kItemFolder, &view)) return rc;
    UserRecord& user = *view.user;
    {
        UserLock lock(user);
        if (lock.rc() != 0) return lock.rc();
        if (SameNoCase(text, user.dn)) return QP_ERR_SELF;
        if (const uint32_t rc = QPCheckContactLimit(user, 1)) return rc;
        // Neither a DN nor a display name is known yet, so the ID as typed is all there is to
        // compare with the folder's contacts.
        if (QPFindDuplicateContact(user, view.objectId, "", text, "")) return QP_ERR_DUPLICATE_ITEM;
    }
    FieldArray request, reply;
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_PARENT_ID", view.objectId)) return rc;
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_USERID", text)) return rc;
    if (const uint32_t rc = QPAsk(user, "createcontact", request.get(), reply.out())) return rc;
    // The request carried a user ID, so there is no DN to match by. It asked for one contact, and
    // the first result is taken as its answer.
    FIELD* result = ResultFor(reply.get(), "");
    if (result == nullptr) return QP_ERR_WRONG_OBJECT;
    std::string objectId;
    FieldArray details;
    if (const uint32_t rc = TakeResult(user, result, &objectId, &details)) return rc;
    if (objectId.empty()) return QP_ERR_WRONG_OBJECT;
    std::string dn;
    {
        UserLock lock(user);
        if (lock.rc() != 0) return lock.rc();
        // TakeResult has blanked the DN in the result, so it is read from the list record, which
        // the merge has just brought in.
        FIELD* record = QPFindListRecord(user, kItemContact, objectId);
        if (record == nullptr) return QP_ERR_WRONG_OBJECT;
        dn = QPEntryText(record, "QP_A_SZ_DN");
    }
    if (const uint32_t rc = QPUserAddObject(user, kItemContact, objectId, dn, contact)) return rc;
    QPCacheContactDetails(user, dn, details.get());
    return 0;
}

QPResultCode QPAddFolderContactAndUpdate(QPFolderHandle folder, QPContactHandle* contact)
{
    if (contact == nullptr || *contact == nullptr) return QP_ERR_BAD_PARAMETER;
    ItemView target, added;
    if (const uint32_t rc = BeginEdit(folder, kItemFolder, &target)) return rc;
    if (const uint32_t rc = QPViewItem(*contact, kItemContact, &added)) return rc;
    UserRecord& user = *target.user;
    std::string name;
    {
        UserLock lock(user);
        if (lock.rc() != 0) return lock.rc();
        if (const uint32_t rc = QPCheckContactLimit(user, 1)) return rc;
        if (SameNoCase(added.name, user.dn)) return QP_ERR_SELF;
    }
    // The name is made between two locked blocks because AddedName takes the locks it needs by
    // itself. The duplicate check has to wait for it, since it compares the display name as well
    // as the DN.
    if (const uint32_t rc = AddedName(*contact, added, &name)) return rc;
    {
        UserLock lock(user);
        if (lock.rc() != 0) return lock.rc();
        if (QPFindDuplicateContact(user, target.objectId, "", added.name, name)) return QP_ERR_DUPLICATE_ITEM;
    }
    FieldArray request, reply;
    if (!name.empty())
        if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_DISPLAY_NAME", name)) return rc;
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_DN", added.name, FT_DN)) return rc;
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_PARENT_ID", target.objectId)) return rc;
    if (const uint32_t rc = QPAsk(user, "createcontact", request.get(), reply.out())) return rc;
    FIELD* result = ResultFor(reply.get(), added.name);
    if (result == nullptr) return QP_ERR_WRONG_OBJECT;
    std::string objectId;
    FieldArray details;
    if (const uint32_t rc = TakeResult(user, result, &objectId, &details)) return rc;
    // For a contact that was already listed this replaces the caller's handle with one for the new
    // entry; otherwise the handle stays and its object takes the new ID.
    return AttachAdded(user, contact, added, objectId, details.get());
}

QPResultCode QPAddFolderContact(QPFolderHandle folder, QPContactHandle contact)
{
    // The add may release the handle it is given and put another in its place. Working on a copy
    // keeps the caller's handle valid, and the release below gives back whichever handle `own`
    // holds by then.
    QPContactHandle own = QPCopyContact(contact);
    if (own == nullptr) return QP_ERR_BAD_PARAMETER;
    const QPResultCode rc = QPAddFolderContactAndUpdate(folder, &own);
    QPReleaseContact(&own);
    return rc;
}

QPResultCode QPAddMultipleContacts(QPFolderHandle folder, QPContactHandle* contacts, uint32_t count)
{
    if (contacts == nullptr && count > 0) return QP_ERR_BAD_PARAMETER;
    ItemView target;
    if (const uint32_t rc = BeginEdit(folder, kItemFolder, &target)) return rc;
    UserRecord& user = *target.user;
    {
        UserLock lock(user);
        if (lock.rc() != 0) return lock.rc();
        // The limit is tested against the full count, before anything is sent and including
        // entries skipped later: 60 handles of which 20 are null still need room for 60.
        if (const uint32_t rc = QPCheckContactLimit(user, count)) return rc;
    }
    for (uint32_t first = 0; first < count; first += kBatch) {
        const uint32_t end = std::min(count, first + kBatch);
        std::vector<std::pair<uint32_t, ItemView>> sent;
        FieldArray request;
        // Entries that cannot be added are passed over without an error: null or unreadable
        // handles, the user's own DN and contacts the folder already has. The single add reports
        // these instead.
        for (uint32_t i = first; i < end; ++i) {
            if (contacts[i] == nullptr) continue;
            ItemView view;
            if (QPViewItem(contacts[i], kItemContact, &view) != 0) continue;
            std::string name;
            if (const uint32_t rc = AddedName(contacts[i], view, &name)) return rc;
            {
                UserLock lock(user);
                if (lock.rc() != 0) return lock.rc();
                if (SameNoCase(view.name, user.dn) ||
                    QPFindDuplicateContact(user, target.objectId, "", view.name, name))
                    continue;
            }
            FieldArray group;
            if (!name.empty())
                if (const uint32_t rc = AddText(group.out(), "QP_A_SZ_DISPLAY_NAME", name)) return rc;
            if (const uint32_t rc = AddText(group.out(), "QP_A_SZ_DN", view.name, FT_DN)) return rc;
            if (const uint32_t rc = AddText(group.out(), "QP_A_SZ_PARENT_ID", target.objectId)) return rc;
            if (const RESULT rc = qpfields::AddNestedField(request.out(), "QP_A_FA_CONTACT_LIST", group))
                return rc;
            // The index is kept because skipped entries make positions in `sent` differ from those
            // in `contacts`, and AttachAdded may have to replace the handle in the caller's array.
            sent.emplace_back(i, std::move(view));
        }
        if (sent.empty()) continue;
        FieldArray reply;
        // A failure ends the whole call, but batches already answered stay added and their handles
        // in the array stay updated.
        if (const uint32_t rc = QPAsk(user, "createcontact", request.get(), reply.out())) return rc;
        for (auto& [index, view] : sent) {
            FIELD* result = ResultFor(reply.get(), view.name);
            if (result == nullptr) continue;
            std::string objectId;
            FieldArray details;
            // Each result is merged and its object attached before the next one is looked at, so
            // an error here leaves the contacts before it complete.
            if (const uint32_t rc = TakeResult(user, result, &objectId, &details)) return rc;
            if (const uint32_t rc = AttachAdded(user, &contacts[index], view, objectId, details.get())) return rc;
        }
    }
    return 0;
}

QPResultCode QPRemoveFolderContact(QPFolderHandle folder, QPContactHandle contact)
{
    ItemView target, removed;
    if (const uint32_t rc = BeginEdit(folder, kItemFolder, &target)) return rc;
    if (const uint32_t rc = QPViewItem(contact, kItemContact, &removed)) return rc;
    // An unattached contact has object ID "0" and no entry to delete, so it is refused before
    // anything is sent.
    if (!removed.attached()) return kNotListed;
    FieldArray request, reply;
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_OBJECT_ID", removed.objectId)) return rc;
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_PARENT_ID", target.objectId)) return rc;
    if (const uint32_t rc = QPAsk(*target.user, "deletecontact", request.get(), reply.out())) return rc;
    std::string name;
    {
        // The display name must be read before the merge, which may take the entry out of the
        // stored list. It is then kept on the object for a later add.
        UserLock lock(*target.user);
        if (lock.rc() != 0) return lock.rc();
        if (FIELD* record = QPFindListRecord(*target.user, kItemContact, removed.objectId))
            name = QPEntryText(record, "QP_A_SZ_DISPLAY_NAME");
    }
    if (const uint32_t rc = QPMergeReply(*target.user, reply.get())) return rc;
    ItemLock item(contact);
    if (item.rc() != 0) return item.rc();
    // The object outlives its entry: the caller's handle stays valid and now stands for an
    // unattached contact, with object ID "0" and a kept name in place of a list entry.
    FreeFields(&item->details);
    item->keptName = name;
    item->objectId.assign(1, '0');
    return 0;
}

QPResultCode QPMoveFolderContact(QPFolderHandle folder, QPContactHandle contact)
{
    // Position turns the -1 into "4294967295", the largest value the sequence field can be given
    // here.
    return QPMoveFolderContactToPosition(folder, contact, -1);
}

QPResultCode QPMoveFolderContactToPosition(QPFolderHandle folder, QPContactHandle contact, int32_t position)
{
    ItemView target, moved;
    if (const uint32_t rc = BeginEdit(folder, kItemFolder, &target)) return rc;
    if (const uint32_t rc = QPViewItem(contact, kItemContact, &moved)) return rc;
    UserRecord& user = *target.user;
    FieldArray request;
    {
        UserLock lock(user);
        if (lock.rc() != 0) return lock.rc();
        if (SameNoCase(moved.name, user.dn)) return QP_ERR_SELF;
        FIELD* record = QPFindListRecord(user, kItemContact, moved.objectId);
        if (record == nullptr) return QP_ERR_NOT_FOUND;
        const std::string parent = QPEntryText(record, "QP_A_SZ_PARENT_ID");
        if (parent.empty()) return QP_ERR_ATTRIBUTE_NOT_FOUND;
        // The check is made only when the folder changes. Within the same folder it would meet the
        // contact's own entry and refuse a plain change of position.
        if (parent != target.objectId &&
            QPFindDuplicateContact(user, target.objectId, "", moved.name, QPEntryText(record, "QP_A_SZ_DISPLAY_NAME")))
            return QP_ERR_DUPLICATE_ITEM;
        FieldArray copy;
        // The entry goes out as it stands now, marked FM_DELETE_VALUES, while its new folder and
        // position are sent as separate fields. The stored list changes only when the reply is
        // merged, so a refused move needs no undoing.
        if (const uint32_t rc = QPAddRecordCopy(copy.out(), record, FM_DELETE_VALUES)) return rc;
        if (const RESULT rc = qpfields::AddNestedField(request.out(), "QP_A_FA_CONTACT_LIST", copy)) return rc;
    }
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_SEQUENCE_NUMBER", Position(position))) return rc;
    if (const uint32_t rc = AddText(request.out(), "QP_A_SZ_PARENT_ID", target.objectId)) return rc;
    FieldArray reply;
    if (const uint32_t rc = QPAsk(user, "movecontact", request.get(), reply.out())) return rc;
    return QPMergeReply(user, reply.get());
}
