// The presence cache's uses by contacts that are not in the contact list: such a contact registers its
// status with the cache while it is used (conferences, events) and takes it back into its own details
// when it gives its use up.
#include <cstdlib>
#include <string>

#include "engine/cache/presence.h"
#include "engine/objects/item_record.h"
#include "engine/objects/list_records.h"
#include "server/base/field_owner.h"

namespace qpenv {
namespace {

// Takes text field `tag` out of *details: its text, or none.
std::optional<std::string> TakeText(FIELD** details, const char* tag)
{
    FIELD* field = qpfields::FindField(*details, tag);
    if (field == nullptr) return std::nullopt;
    std::string text(qpfields::TextOf(*field));
    RemoveField(field);
    if (*details != nullptr && (*details)->tag == nullptr) FreeFields(details);
    return text;
}

}  // namespace

void QPRetainContactStatus(UserRecord& user, MM_VOID contact)
{
    std::string dn;
    std::optional<std::string> status, text;
    qpfields::FieldArray details;
    {
        ItemLock item(contact, kItemContact);
        if (item.rc() != 0 || item->objectId != "0") return;
        dn = item->name;
        if (item->details != nullptr) {
            status = TakeText(&item->details, "QP_A_SZ_STATUS");
            text = TakeText(&item->details, "QP_A_SZ_MESSAGE_BODY");
            if (item->details != nullptr) CopyFieldArray(details.out(), item->details);
        }
    }
    const auto value = status ? static_cast<uint16_t>(std::strtoul(status->c_str(), nullptr, 10)) : uint16_t{0};
    if (text && text->empty()) text.reset();
    if (auto record = user.cache.Find(dn)) {
        std::lock_guard guard(record->lock);
        if (record->status == 0 && value != 0) {
            record->status = value;
            record->text = text;
            record->known = true;
        }
        if (record->uses < UINT16_MAX) ++record->uses;
        return;
    }
    auto record = std::make_shared<StatusRecord>(dn, value, text);
    record->known = value != 0;
    record->details = details.release();
    user.cache.Insert(std::move(record));
}

void QPReleaseContactStatus(UserRecord& user, MM_VOID contact, bool fromListener)
{
    std::string dn;
    {
        ItemLock item(contact, kItemContact);
        if (item.rc() != 0 || item->objectId != "0") return;
        dn = item->name;
    }
    auto record = user.cache.Find(dn);
    if (!record) return;
    bool last = false;
    {
        ItemLock item(contact, kItemContact);
        std::lock_guard guard(record->lock);
        if (item.rc() == 0) {
            // Replaced, not added again: a contact may give several uses back.
            TakeText(&item->details, "QP_A_SZ_STATUS");
            TakeText(&item->details, "QP_A_SZ_MESSAGE_BODY");
            if (record->status != 0)
                qpfields::AddTextField(&item->details, "QP_A_SZ_STATUS", std::to_string(record->status), FT_SZ);
            if (record->text)
                qpfields::AddTextField(&item->details, "QP_A_SZ_MESSAGE_BODY", *record->text, FT_SZ);
        }
        if (record->uses > 0) --record->uses;
        last = record->uses == 0;
    }
    if (!last) return;
    user.cache.Remove(record);
    bool notifying = false;
    {
        ItemLock item(contact, kItemContact);
        if (item.rc() == 0 && (item->flags & kItemNotifying)) {
            item->flags &= ~kItemNotifying;
            notifying = true;
        }
    }
    if (!notifying) return;
    // The agent need no longer tell this user's presence; its answer does not matter.
    qpfields::FieldArray request;
    if (qpfields::AddTextField(request.out(), "QP_A_SZ_DN", dn, FT_DN) != 0) return;
    if (fromListener)
        user.transport->Post("unsubscribe", request.get());
    else
        QPAsk(user, "unsubscribe", request.get());
}

}  // namespace qpenv
