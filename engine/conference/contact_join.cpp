/*
 * Finds or makes the contact object that stands for a DN and keeps its kItemNotifying flag in step
 * with the session's set of watched DNs. A contact made here copies its state from the set, while
 * MarkWatched pushes later changes through MarkContactWatched. Flags are read and changed under an
 * ItemLock, and only when its rc() is 0.
 */
#include "engine/conference/contact_join.h"

#include "engine/conference/conference_record.h"
#include "engine/objects/item_record.h"
#include "engine/objects/qp_objects.h"

namespace qpenv {

MM_VOID ContactForDn(UserRecord& user, const std::string& dn)
{
    if (dn.empty()) return nullptr;
    MM_VOID contact = nullptr;
    if (QPUserFindContactByDN(user, dn, &contact) == 0) return contact;
    if (QPUserAddObject(user, kItemContact, "0", dn, &contact) != 0) return nullptr;
    // MarkContactWatched reaches only contacts that already exist, so a new one has to pick up an
    // earlier watch here.
    if (IsWatched(user, dn)) {
        ItemLock item(contact, kItemContact);
        if (item.rc() == 0) item->flags |= kItemNotifying;
    }
    return contact;
}

bool CopyContactHandle(MM_VOID contact)
{
    return contact != nullptr && QPCopyContact(contact) != nullptr;
}

void ReleaseContactHandle(MM_VOID* contact)
{
    if (contact == nullptr || *contact == nullptr) return;
    QPReleaseContact(contact);
    *contact = nullptr;
}

void MarkContactWatched(UserRecord& user, const std::string& dn, bool watched)
{
    MM_VOID contact = nullptr;
    if (QPUserFindContactByDN(user, dn, &contact) != 0) return;
    {
        ItemLock item(contact, kItemContact);
        if (item.rc() == 0) {
            if (watched)
                item->flags |= kItemNotifying;
            else
                item->flags &= ~kItemNotifying;
        }
    }
    // Gives back the use the lookup took, after the item lock has ended, since this may be the
    // last one.
    QPReleaseContact(&contact);
}

bool IsContactWatched(MM_VOID contact)
{
    ItemLock item(contact, kItemContact);
    return item.rc() == 0 && (item->flags & kItemNotifying) != 0;
}

bool ContactDetailsHoldStatus(MM_VOID contact)
{
    ItemLock item(contact, kItemContact);
    return item.rc() == 0 && item->details != nullptr &&
           LocateFieldExact("QP_A_SZ_STATUS", item->details) != nullptr;
}

}  // namespace qpenv
