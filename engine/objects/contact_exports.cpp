// The exported reads of one contact.
#include <string>

#include "engine/objects/item_record.h"
#include "engine/objects/qp_contacts.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"

using namespace qpenv;

QPResultCode QPGetContactDN(QPContactHandle contact, void* text, uint32_t size)
{
    if (text == nullptr || size == 0) return kMissingArgument;
    ApiTextClear(text, size);
    std::string dn;
    {
        ItemLock item(contact, kItemContact);
        if (item.rc() != 0) return item.rc();
        dn = item->name;
    }
    return Utf8ToApiText(dn, text, size);
}

uint32_t QPIsContactAttached(QPContactHandle contact)
{
    ItemLock item(contact, kItemContact);
    return item.rc() == 0 && item->objectId != "0" ? 1 : 0;
}
