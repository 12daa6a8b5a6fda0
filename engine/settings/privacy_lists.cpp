// The exported privacy settings: default deny and the allow and deny lists, their entries as contacts.
#include <string>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "engine/data/stored_data.h"
#include "engine/objects/item_record.h"
#include "engine/objects/list_records.h"
#include "engine/objects/qp_contacts.h"
#include "engine/session/qp_user.h"
#include "engine/session/result_names.h"
#include "engine/session/user_rights.h"
#include "engine/settings/qp_settings.h"
#include "engine/text/api_text.h"
#include "server/base/field_owner.h"

using namespace qpenv;
using qpfields::FieldArray;

namespace {

// Counted in bytes of the UTF-8 text: a DN of 383 bytes passes, one of 384 gives kTextDoesNotFit.
constexpr size_t kMaxDn = 383;

// The attribute names of one list: `user` holds those the user may change, `admin` those reported
// as locked, and `item` names the field a "createblock" request carries. Add and Remove tell the
// two lists apart by comparing the address with &kAllow, so a Side must be passed on by reference;
// a copy of kAllow would be taken for the deny list.
struct Side {
    const char* user[2];
    const char* admin[2];
    const char* item;
};
constexpr Side kAllow{{"vqpBlockingAllowList", "vqpBlockingAllowExtList"},
                      {"vqpBlockingAdminAllowList", "vqpBlockingAdminAllowExtList"},
                      "QP_A_SZ_BLOCKING_ALLOW_ITEM"};
constexpr Side kDeny{{"vqpBlockingDenyList", "vqpBlockingDenyExtList"},
                     {"vqpBlockingAdminDenyList", "vqpBlockingAdminDenyExtList"},
                     "QP_A_SZ_BLOCKING_DENY_ITEM"};

// A copy of one list value, so it stays usable after the user's lock is released and the kept data
// change.
struct Entry {
    std::string dn;
    bool locked;
};

// The DNs of one attribute in stored order (none when absent or not of method 0).
void Collect(FIELD* data, const char* tag, bool locked, std::vector<Entry>* out)
{
    FIELD* field = qpfields::FindField(data, tag);
    if (field == nullptr || field->method != FM_PLAIN || field->value == 0) return;
    // A single-valued attribute holds its text itself; an FT_MULTI one points to an array of
    // fields that ends at a null tag.
    if (field->type != FT_MULTI) {
        out->push_back({std::string(qpfields::TextOf(*field)), locked});
        return;
    }
    // Ignored values get no position: of three values with the second marked FM_IGNORE, two
    // entries come out, and the third value is the second entry.
    for (FIELD* v = reinterpret_cast<FIELD*>(field->value); v->tag != nullptr; ++v)
        if (v->method != FM_IGNORE) out->push_back({std::string(qpfields::TextOf(*v)), locked});
}

// The side's entries: the user's, then the administrator's (under the user's lock).
std::vector<Entry> Entries(UserRecord& user, const Side& side)
{
    // This order defines the index callers use: with two user values and one administrator value,
    // indexes 0 and 1 are unlocked and 2 is locked. Count and EntryAt both build the list here, so
    // counts and indexes agree. A DN present in two attributes appears twice.
    std::vector<Entry> entries;
    for (const char* tag : side.user) Collect(user.userData, tag, false, &entries);
    for (const char* tag : side.admin) Collect(user.userData, tag, true, &entries);
    return entries;
}

// Makes a contact for every list DN that has none (once per login): one "getdetails" for them all.
void LoadPrivacyContacts(UserRecord& user)
{
    FieldArray request;
    {
        // The lock covers only the reading of the lists and the building of the request; the block
        // ends before QPAsk, so the user is not locked while the agent answers.
        UserLock lock(user);
        if (lock.rc() != 0 || (user.flags & kUserPrivacyContactsMade)) return;
        std::vector<Entry> all = Entries(user, kAllow);
        for (Entry& e : Entries(user, kDeny)) all.push_back(std::move(e));
        for (const Entry& e : all) {
            MM_VOID found = nullptr;
            // The lookup only tests whether a contact exists, so the reference it gives is dropped
            // at once. An empty DN cannot be asked about and is passed over as well.
            if (e.dn.empty() || QPUserFindContactByDN(user, e.dn, &found) == 0) {
                QPUserReleaseObject(&found, false);
                continue;
            }
            if (qpfields::AddTextField(request.out(), "QP_A_SZ_DN", e.dn, FT_DN) != 0) return;
        }
        // Every DN already has a contact, so there is nothing to ask. Setting the flag spares
        // later calls the walk through both lists.
        if (request.empty()) {
            user.flags |= kUserPrivacyContactsMade;
            return;
        }
    }
    FieldArray reply;
    // A failed request leaves the flag clear, so the next count call tries again.
    if (QPAsk(user, "getdetails", request.get(), reply.out()) != 0) return;
    for (FIELD* f = reply.get(); f != nullptr && f->tag != nullptr; ++f) {
        if (!IsField(f, "QP_A_FA_RESULTS") || f->type != FT_FA || f->value == 0) continue;
        const std::string dn = QPEntryText(f, "QP_A_SZ_DN");
        if (dn.empty()) continue;
        MM_VOID made = nullptr;
        // A contact that cannot be made is skipped without giving up the remaining results.
        if (QPUserAddObject(user, kItemContact, "0", dn, &made) != 0) continue;
        {
            ItemLock item(made);
            if (item.rc() == 0) {
                // The item takes over the nested array of details. Clearing f->value detaches it
                // from the reply, which would otherwise still own the same memory when it is
                // destroyed.
                item->details = reinterpret_cast<FIELD*>(f->value);
                f->value = 0;
                ++item->privacy;
            }
        }
        // Gives back the reference from QPUserAddObject, whether or not the item could be locked.
        QPUserReleaseObject(&made, false);
    }
    // The lock is taken afresh because the first one ended before the request. The flag is set
    // even when single results were skipped, so those are not asked for again.
    UserLock lock(user);
    if (lock.rc() == 0) user.flags |= kUserPrivacyContactsMade;
}

// Besides counting, this is the step that creates missing contacts; GetEntry and GetContact do
// not. A caller that wants names rather than bare DNs should therefore ask for the count first. A
// failed load does not fail the count, which comes from the kept lists alone.
uint32_t Count(QPUserHandle handle, const Side& side, uint32_t* count)
{
    auto user = UserOf(handle);
    if (!user || count == nullptr) return QP_ERR_BAD_PARAMETER;
    LoadPrivacyContacts(*user);
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    *count = static_cast<uint32_t>(Entries(*user, side).size());
    return 0;
}

// The entry at `index`: its DN and locked flag.
uint32_t EntryAt(UserRecord& user, const Side& side, uint32_t index, Entry* entry)
{
    UserLock lock(user);
    if (lock.rc() != 0) return lock.rc();
    // The list is rebuilt on each call, so an index holds only until the lists change; after an
    // add or a remove the caller must count again.
    const std::vector<Entry> entries = Entries(user, side);
    if (index >= entries.size()) return QP_ERR_INDEX_RANGE;
    *entry = entries[index];
    // An empty value still takes up a position: if the second of three is empty, index 1 gives
    // QP_ERR_NOT_FOUND while index 2 still works.
    if (entry->dn.empty()) return QP_ERR_NOT_FOUND;
    // Longer than a DN may be: refused rather than cut into another DN.
    return entry->dn.size() > kMaxDn ? kTextDoesNotFit : 0;
}

uint32_t GetEntry(QPUserHandle handle, const Side& side, uint32_t index, void* id, uint32_t idSize, void* name,
                  uint32_t nameSize, uint32_t* locked)
{
    auto user = UserOf(handle);
    if (!user || id == nullptr || idSize == 0 || name == nullptr || nameSize == 0 || locked == nullptr)
        return QP_ERR_BAD_PARAMETER;
    // Cleared before the lookup, so a bad index or another failure leaves empty texts rather than
    // the caller's old buffer contents. `locked` is written only once the entry has been found.
    ApiTextClear(id, idSize);
    ApiTextClear(name, nameSize);
    Entry entry;
    if (const uint32_t rc = EntryAt(*user, side, index, &entry)) return rc;
    *locked = entry.locked ? 1 : 0;
    MM_VOID contact = nullptr;
    if (QPUserFindContactByDN(*user, entry.dn, &contact) == 0) {
        QPGetContactID(contact, id, idSize);
        // The display ID stands in when the full name cannot be read or is blank.
        if (QPGetContactFullName(contact, name, nameSize) != 0 || ApiTextIsEmpty(name))
            QPGetDisplayContactID(contact, name, nameSize);
        QPReleaseContact(&contact);
        return 0;
    }
    // Without a contact the DN serves as both texts. If it does not go into `id`, that code is
    // returned and `name` stays empty.
    if (const uint32_t rc = Utf8ToApiText(entry.dn, id, idSize)) return rc;
    return Utf8ToApiText(entry.dn, name, nameSize);
}

// Hands the reference from the lookup to the caller, who must release it. `locked` is already set
// when the lookup runs, so it is valid even if the entry has no contact and the lookup's code is
// returned.
uint32_t GetContact(QPUserHandle handle, const Side& side, uint32_t index, QPContactHandle* contact, uint32_t* locked)
{
    auto user = UserOf(handle);
    if (!user || contact == nullptr || locked == nullptr) return QP_ERR_BAD_PARAMETER;
    *contact = nullptr;
    Entry entry;
    if (const uint32_t rc = EntryAt(*user, side, index, &entry)) return rc;
    *locked = entry.locked ? 1 : 0;
    return QPUserFindContactByDN(*user, entry.dn, contact);
}

// A lock on "vqpBlocking" covers the default as well as both lists. The user's lock is released
// again on return, so callers take it anew before they touch the kept data.
uint32_t CheckPrivacyUnlocked(UserRecord& user)
{
    UserLock lock(user);
    if (lock.rc() != 0) return lock.rc();
    return QPUserIsAttrLocked(user, "vqpBlocking") ? QP_ERR_NOT_PERMITTED : 0;
}

// Adds a DN (of `contact` when given) to the side's user list.
uint32_t Add(QPUserHandle handle, const Side& side, const void* dnText, const void* nameText, QPContactHandle contact)
{
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    std::string dn, name;
    // A given contact supplies the DN itself. Otherwise both texts are required, although the name
    // is used only if a new contact has to be made.
    if (contact != nullptr) {
        ItemView view;
        if (const uint32_t rc = QPViewItem(contact, kItemContact, &view)) return rc;
        dn = view.name;
    } else {
        if (ApiTextIsEmpty(dnText) || ApiTextIsEmpty(nameText)) return QP_ERR_BAD_PARAMETER;
        dn = ApiTextToUtf8(dnText);
        name = ApiTextToUtf8(nameText);
    }
    if (const uint32_t rc = CheckPrivacyUnlocked(*user)) return rc;
    MM_VOID existing = nullptr;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        // Checked against the kept data before anything is sent, so a duplicate costs no request.
        if (QPFindBlockingEntry(user->userData, dn.c_str(), &side == &kAllow ? 1 : 0) != nullptr) return QP_ERR_DUPLICATE_ITEM;
    }
    FieldArray request, reply;
    if (const RESULT rc = qpfields::AddTextField(request.out(), side.item, dn, FT_SZ, FM_ADD_VALUES)) return rc;
    // Only the fact that a contact exists is kept; its reference is dropped on the next line. This
    // must be found out before QPUserAddObject, which runs for a DN without a contact.
    const bool known = contact == nullptr && QPUserFindContactByDN(*user, dn, &existing) == 0;
    QPUserReleaseObject(&existing, false);
    if (const uint32_t rc = QPAsk(*user, "createblock", request.get(), reply.out())) return rc;
    // Here the agent's reply is merged into the kept data, whereas Remove and
    // QPSetPrivacyDefaultDeny merge their own request.
    if (const uint32_t rc = QPMergeReply(*user, reply.get())) return rc;
    MM_VOID counted = contact;
    MM_VOID made = nullptr;
    if (contact == nullptr) {
        if (known) return 0;
        if (const uint32_t rc = QPUserAddObject(*user, kItemContact, "0", dn, &made)) return rc;
        counted = made;
    }
    {
        // `counted` is either the caller's contact or the one just made. The given name is stored
        // only on the new one; a contact passed in keeps its own.
        ItemLock item(counted);
        if (item.rc() == 0) {
            ++item->privacy;
            if (made != nullptr) item->keptName = name;
        }
    }
    // Drops only the reference made here: `made` is null when the caller passed the contact, whose
    // reference remains the caller's.
    QPUserReleaseObject(&made, false);
    return 0;
}

// Removes a DN (of `contact` when given) from the side's user lists.
uint32_t Remove(QPUserHandle handle, const Side& side, const void* dnText, QPContactHandle contact)
{
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    std::string dn;
    if (contact != nullptr) {
        ItemView view;
        if (const uint32_t rc = QPViewItem(contact, kItemContact, &view)) return rc;
        dn = view.name;
    } else {
        if (ApiTextIsEmpty(dnText)) return QP_ERR_BAD_PARAMETER;
        dn = ApiTextToUtf8(dnText);
        if (dn.size() > kMaxDn) return kTextDoesNotFit;
    }
    if (const uint32_t rc = CheckPrivacyUnlocked(*user)) return rc;
    FieldArray request;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        // `entry` points into the kept data and is valid only under this lock, so the tag check
        // and the building of the request happen inside the block.
        FIELD* entry = QPFindBlockingEntry(user->userData, dn.c_str(), &side == &kAllow ? 1 : 0);
        // Nothing is sent for a DN the list does not hold.
        if (entry == nullptr || qpfields::TextOf(*entry).empty()) return QP_ERR_ATTRIBUTE_NOT_FOUND;
        for (const char* admin : side.admin)
            if (qpfields::EqualsNoCase(entry->tag, admin)) return QP_ERR_NOT_PERMITTED;
        // The entry is the attribute or one of its values, which bear its name.
        if (const RESULT rc = qpfields::AddTextField(request.out(), entry->tag, dn, FT_SZ, FM_DELETE_VALUES))
            return rc;
    }
    if (const uint32_t rc = QPAsk(*user, "updateblocks", request.get())) return rc;
    // Taken by the agent: the entry leaves the kept lists too.
    if (const uint32_t rc = QPMergeReply(*user, request.get())) return rc;
    MM_VOID found = nullptr;
    // A given contact needs no lookup, so `found` stays null and the release below has nothing to
    // drop. A DN without a contact has no use count to lower, and the removal is already complete.
    if (contact == nullptr && QPUserFindContactByDN(*user, dn, &found) != 0) return 0;
    {
        ItemLock item(contact != nullptr ? contact : found);
        // Takes back one use as a privacy entry, the counterpart of the increments in Add and
        // LoadPrivacyContacts; the test keeps the count from going below zero.
        if (item.rc() == 0 && item->privacy > 0) --item->privacy;
    }
    QPUserReleaseObject(&found, false);
    return 0;
}

}  // namespace

QPResultCode QPCanModifyPrivacy(QPUserHandle handle, uint32_t* flag)
{
    auto user = UserOf(handle);
    if (!user || flag == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    *flag = QPUserIsAttrLocked(*user, "vqpBlocking") ? 0 : 1;
    return 0;
}

// Only the stored text "1" reads as default deny; an absent attribute or other text gives 0.
QPResultCode QPGetPrivacyDefaultDeny(QPUserHandle handle, uint32_t* flag)
{
    auto user = UserOf(handle);
    if (!user || flag == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    FIELD* field = qpfields::FindField(user->userData, "vqpBlocking");
    *flag = field != nullptr && qpfields::TextOf(*field) == "1" ? 1 : 0;
    return 0;
}

QPResultCode QPSetPrivacyDefaultDeny(QPUserHandle handle, uint32_t flag)
{
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    if (const uint32_t rc = CheckPrivacyUnlocked(*user)) return rc;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        FIELD* field = qpfields::FindField(user->userData, "vqpBlocking");
        const bool stored = field != nullptr && field->value != 0;
        const std::string text = stored ? std::string(qpfields::TextOf(*field)) : std::string();
        // A value already in force sends nothing. Any nonzero flag means "1", so 5 over a stored
        // "1" returns here. For 0, an absent attribute counts as already off, but a stored text
        // other than "0" is still replaced.
        if (flag != 0 ? text == "1" : (!stored || text == "0")) return 0;
    }
    FieldArray request;
    if (const RESULT rc = qpfields::AddTextField(request.out(), "vqpBlocking", flag != 0 ? "1" : "0", FT_SZ,
                                                      FM_REPLACE_VALUES))
        return rc;
    if (const uint32_t rc = QPAsk(*user, "updateblocks", request.get())) return rc;
    // Reached only after the agent accepted the change; the request itself then brings the kept
    // value up to date.
    return QPMergeReply(*user, request.get());
}

QPResultCode QPGetPrivacyAllowedCount(QPUserHandle user, uint32_t* count)
{
    return Count(user, kAllow, count);
}

QPResultCode QPGetPrivacyDeniedCount(QPUserHandle user, uint32_t* count)
{
    return Count(user, kDeny, count);
}

QPResultCode QPGetPrivacyAllowedEntry(QPUserHandle user, uint32_t index, void* id, uint32_t idSize, void* name,
                                      uint32_t nameSize, uint32_t* locked)
{
    return GetEntry(user, kAllow, index, id, idSize, name, nameSize, locked);
}

QPResultCode QPGetPrivacyDeniedEntry(QPUserHandle user, uint32_t index, void* id, uint32_t idSize, void* name,
                                     uint32_t nameSize, uint32_t* locked)
{
    return GetEntry(user, kDeny, index, id, idSize, name, nameSize, locked);
}

QPResultCode QPGetPrivacyAllowedContact(QPUserHandle user, uint32_t index, QPContactHandle* contact, uint32_t* locked)
{
    return GetContact(user, kAllow, index, contact, locked);
}

QPResultCode QPGetPrivacyDeniedContact(QPUserHandle user, uint32_t index, QPContactHandle* contact, uint32_t* locked)
{
    return GetContact(user, kDeny, index, contact, locked);
}

// The null contact makes Add take the DN and name from the texts.
QPResultCode QPCreatePrivacyAllowedEntry(QPUserHandle user, const void* dn, const void* name)
{
    return Add(user, kAllow, dn, name, nullptr);
}

QPResultCode QPCreatePrivacyDeniedEntry(QPUserHandle user, const void* dn, const void* name)
{
    return Add(user, kDeny, dn, name, nullptr);
}

// Null is refused here because Add would read it as a call to use the DN text instead.
QPResultCode QPAddPrivacyAllowedContact(QPUserHandle user, QPContactHandle contact)
{
    return contact != nullptr ? Add(user, kAllow, nullptr, nullptr, contact) : QP_ERR_BAD_PARAMETER;
}

QPResultCode QPAddPrivacyDeniedContact(QPUserHandle user, QPContactHandle contact)
{
    return contact != nullptr ? Add(user, kDeny, nullptr, nullptr, contact) : QP_ERR_BAD_PARAMETER;
}

QPResultCode QPRemovePrivacyAllowedEntry(QPUserHandle user, const void* dn)
{
    return Remove(user, kAllow, dn, nullptr);
}

QPResultCode QPRemovePrivacyDeniedEntry(QPUserHandle user, const void* dn)
{
    return Remove(user, kDeny, dn, nullptr);
}

// As in the add calls, null must not reach Remove, where it selects the DN text.
QPResultCode QPRemovePrivacyAllowedContact(QPUserHandle user, QPContactHandle contact)
{
    return contact != nullptr ? Remove(user, kAllow, nullptr, contact) : QP_ERR_BAD_PARAMETER;
}

QPResultCode QPRemovePrivacyDeniedContact(QPUserHandle user, QPContactHandle contact)
{
    return contact != nullptr ? Remove(user, kDeny, nullptr, contact) : QP_ERR_BAD_PARAMETER;
}
