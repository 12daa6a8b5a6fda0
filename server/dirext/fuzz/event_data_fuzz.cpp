// The event decoders on arbitrary bytes: the first byte picks the decoder, the rest is its input. Every
// decoder must refuse what it cannot read, hand out whole records only, and leak nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/dirext/dirext.h"
#include "server/dirext/dirext_event_data.h"

namespace {

using Decoder = int(LDAP*, EVT_BerReader*, void**);
constexpr Decoder* kDecoders[] = {
    parseEntryEventData,          parseValueEventData,        parseGeneralEventData,
    parseSkulkEventData,          parseBinderyEventData,      parseSEVEventData,
    parseModuleStateEventData,    parseNetAddrEventData,      parseConnectionStateData,
    parseChangeServerAddressData, parseChangeConfigParamData, parseStatusLogEventData,
    parseDebugEventData,
};
constexpr size_t kCount = sizeof kDecoders / sizeof kDecoders[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const unsigned pick = data[0] % (kCount + 3);
    EVT_BerReader ber{data + 1, size - 1};
    if (pick < kCount) {
        void* record = nullptr;
        if (kDecoders[pick](nullptr, &ber, &record) != 0 && record)
            std::abort();  // a failure hands out nothing
        ldap_event_free(record);
    } else if (pick == kCount) {
        unsigned char* bytes = nullptr;
        int length = 0;
        if (parseOctetString(&ber, &bytes, &length, data[0] & 1 ? 0 : 0x83) == 0 && length > 0 && !bytes)
            std::abort();
        dirext_memfree(bytes);
    } else if (pick == kCount + 1) {
        char* text = nullptr;
        parseLDAPString(&ber, &text, 0);
        dirext_memfree(text);
    } else {
        int count = 0;
        EVT_ReferralAddress* list = nullptr;
        if (parseReferralList(&ber, &count, &list) == 0)
            for (int i = 0; i < count; ++i)
                (void)list[i].address;
        freeReferralList(count, list);
    }
    if (ber.size > size - 1) std::abort();  // the cursor never moves past the input
    return 0;
}
