// Reading the event monitor's values: the refused-event list and an event with its record.
#include "server/dirext/event_values.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "server/dirext/ber_reader.h"
#include "server/dirext/dirext_event_data.h"

namespace qpdirext {

namespace {

// The decoder of each event-data tag (dirext_event_data.h); tags not listed carry no record.
using EventDecoder = int(LDAP*, EVT_BerReader*, void**);
// The search goes by tag, so order does not matter. Tags in the gaps, such as 0x6A or 0x6E, yield
// success without a record.
constexpr std::pair<int, EventDecoder*> kDecoders[] = {
    {0x61, parseEntryEventData},          {0x62, parseValueEventData},        {0x63, parseGeneralEventData},
    {0x64, parseSkulkEventData},          {0x65, parseBinderyEventData},      {0x66, parseSEVEventData},
    {0x67, parseModuleStateEventData},    {0x68, parseNetAddrEventData},      {0x69, parseConnectionStateData},
    {0x6C, parseChangeServerAddressData}, {0x6D, parseChangeConfigParamData}, {0x6F, parseStatusLogEventData},
    {0x70, parseDebugEventData},
};

}  // namespace

int ReadMonitorResponseValue(const unsigned char* bytes, size_t size, int* badEventCount,
                             EVT_EventSpecifier** badEvents)
{
    Reader reader(bytes, size), outer, set;
    int count = 0;
    if (!reader.Take(0x30, outer) || !outer.Number(count) || count < 0)
        return LDAP_DECODING_ERROR;
    // No set or a zero count means nothing was refused. The outputs are not written here, so the
    // caller must have cleared them.
    if (outer.PeekTag() != 0x31 || count == 0)
        return LDAP_SUCCESS;
    outer.Take(0x31, set);
    // Each item takes at least two bytes, tag and length, which bounds the allocation by the
    // input. A 10-byte set claiming 6 items fails, as 6 > 5.
    if (static_cast<size_t>(count) > set.Bytes().size() / 2)
        return LDAP_DECODING_ERROR;
    // The holder frees a partly filled list on a decoding error; ownership passes to the caller
    // only after the whole loop has succeeded.
    std::unique_ptr<EVT_EventSpecifier, decltype(&std::free)> list(
        static_cast<EVT_EventSpecifier*>(std::calloc(static_cast<size_t>(count), sizeof(EVT_EventSpecifier))),
        &std::free);
    if (!list)
        return LDAP_NO_MEMORY;
    for (int i = 0; i < count; ++i) {
        Reader item;
        // The status is read as ENUMERATED (0x0A), the type as a plain INTEGER.
        if (!set.Take(0x30, item) || !item.Number(list.get()[i].eventType) ||
            !item.Number(list.get()[i].eventStatus, 0x0A))
            return LDAP_DECODING_ERROR;
    }
    *badEvents = list.release();
    *badEventCount = count;
    return LDAP_SUCCESS;
}

int ReadEventValue(LDAP* ld, const unsigned char* bytes, size_t size, int* eventType, int* eventResult,
                   void** eventData)
{
    Reader reader(bytes, size), outer;
    // These go straight into the caller's variables, so the type may already be set when the
    // result fails to decode.
    if (!reader.Take(0x30, outer) || !outer.Number(*eventType) || !outer.Number(*eventResult))
        return LDAP_DECODING_ERROR;
    if (!eventData)
        return LDAP_SUCCESS;
    // Peeking leaves the tag in place, so the decoder starts at the record's own tag.
    const int tag = outer.PeekTag();
    for (const auto& [decoderTag, decode] : kDecoders) {
        if (decoderTag != tag)
            continue;
        // The decoder advances this local cursor, and its result is returned unchanged.
        EVT_BerReader cursor = outer.cursor();
        return decode(ld, &cursor, eventData);
    }
    return LDAP_SUCCESS;  // a kind without a record, or one this library does not know
}

}  // namespace qpdirext
