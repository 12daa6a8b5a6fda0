// Event monitoring of the directory server: the monitor requests (sent asynchronously), the monitor
// response and the event intermediate responses. Event values are decoded by a bounded reader that checks
// every tag and length, so a faulty or hostile answer gives 84 and never a half-read record.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/dirclient/ldap_runtime.h"
#include "server/dirext/ber_calls.h"
#include "server/dirext/dirext_events.h"

#define QP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace qpdirext;

constexpr size_t kHeader = alignof(std::max_align_t);  // holds the record's 32-bit tag, keeps alignment

// libldap calls of the asynchronous path.
struct AsyncCalls {
    using Extended = int(LDAP*, const char*, berval*, LDAPControl**, LDAPControl**, int*);
    using ParseResult = int(LDAP*, LDAPMessage*, int*, char**, char**, char***, LDAPControl***, int);
    using ParseExtended = int(LDAP*, LDAPMessage*, char**, berval**, int);
    using ParseIntermediate = int(LDAP*, LDAPMessage*, char**, berval**, LDAPControl***, int);
    using SetOption = int(LDAP*, int, const void*);
    Extended* extended = qpdir::LdapRuntime<Extended>("ldap_extended_operation");
    ParseResult* parse_result = qpdir::LdapRuntime<ParseResult>("ldap_parse_result");
    ParseExtended* parse_extended = qpdir::LdapRuntime<ParseExtended>("ldap_parse_extended_result");
    ParseIntermediate* parse_intermediate = qpdir::LdapRuntime<ParseIntermediate>("ldap_parse_intermediate");
    SetOption* set_option = qpdir::LdapRuntime<SetOption>("ldap_set_option");
    bool complete() const { return extended && parse_result && parse_extended && parse_intermediate && set_option; }
};
const AsyncCalls& Async()
{
    static const AsyncCalls calls;
    return calls;
}

int Store(LDAP* ld, int rc)
{
    if (ld && Async().set_option)
        Async().set_option(ld, LDAP_OPT_RESULT_CODE, &rc);
    return rc;
}

// A bounded BER reader over one value.
class Reader {
  public:
    Reader() = default;
    Reader(const unsigned char* data, size_t size) : p_(data), n_(size) {}
    bool AtEnd() const { return n_ == 0; }
    int PeekTag() const { return n_ ? p_[0] : -1; }
    // The next element, which must carry `tag`.
    bool Take(int tag, Reader& content)
    {
        if (n_ < 2 || p_[0] != tag)
            return false;
        size_t length = p_[1], at = 2;
        if (length & 0x80) {
            const size_t count = length & 0x7F;
            if (count == 0 || count > 4 || n_ < 2 + count)
                return false;
            length = 0;
            for (size_t i = 0; i < count; ++i)
                length = (length << 8) | p_[2 + i];
            at += count;
        }
        if (length > n_ - at)
            return false;
        content = Reader(p_ + at, length);
        p_ += at + length;
        n_ -= at + length;
        return true;
    }
    bool Integer(int tag, int64_t& value)
    {
        Reader content;
        if (!Take(tag, content) || content.n_ == 0 || content.n_ > 5)
            return false;
        value = static_cast<signed char>(content.p_[0]);
        for (size_t i = 1; i < content.n_; ++i)
            value = value * 256 + content.p_[i];
        return true;
    }
    template <typename T>
    bool Number(T& out, int tag = 0x02)
    {
        int64_t value = 0;
        if (!Integer(tag, value))
            return false;
        out = static_cast<T>(value);
        return true;
    }
    std::string_view Bytes() const { return {reinterpret_cast<const char*>(p_), n_}; }

  private:
    const unsigned char* p_ = nullptr;
    size_t n_ = 0;
};

// Texts and byte blocks of records: malloc'd, none for an empty value.
bool Text(Reader& reader, char*& out, int tag = 0x04)
{
    Reader content;
    if (!reader.Take(tag, content))
        return false;
    const auto bytes = content.Bytes();
    if (bytes.empty())
        return true;
    out = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!out)
        throw std::bad_alloc();
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
    return true;
}
template <typename Size>
bool Block(Reader& reader, unsigned char*& out, Size& size, int tag = 0x04)
{
    char* text = nullptr;
    Reader copy = reader;
    Reader content;
    if (!copy.Take(tag, content))
        return false;
    size = static_cast<Size>(content.Bytes().size());
    if (!Text(reader, text, tag))
        return false;
    out = reinterpret_cast<unsigned char*>(text);
    return true;
}
bool TimeStamp(Reader& reader, EVT_TimeStamp& stamp)
{
    Reader content;
    return reader.Take(0x30, content) && content.Number(stamp.seconds) && content.Number(stamp.replicaNumber) &&
           content.Number(stamp.event);
}

void* Allocate(size_t size, int tag)
{
    auto* block = static_cast<unsigned char*>(std::calloc(1, kHeader + size));
    if (!block)
        throw std::bad_alloc();
    const uint32_t word = static_cast<uint32_t>(tag);
    std::memcpy(block, &word, sizeof word);
    return block + kHeader;
}

struct RecordFree {
    void operator()(void* record) const { ldap_event_free(record); }
};
using RecordPtr = std::unique_ptr<void, RecordFree>;

// Decodes the event data element of `tag` into *out (none for a kind without a record). false: 84.
bool ParseEventData(int tag, Reader& data, RecordPtr& out)
{
    switch (tag) {
    case 0x61: {
        out.reset(Allocate(sizeof(EVT_EntryInfo), tag));
        auto* r = static_cast<EVT_EntryInfo*>(out.get());
        if (!Text(data, r->perpetratorDN) || !Text(data, r->entryDN) || !Text(data, r->className) ||
            !TimeStamp(data, r->creationTime) || !data.Number(r->verb) || !data.Number(r->flags))
            return false;
        return data.AtEnd() || Text(data, r->newDN);
    }
    case 0x62: {
        out.reset(Allocate(sizeof(EVT_ValueInfo), tag));
        auto* r = static_cast<EVT_ValueInfo*>(out.get());
        if (!Text(data, r->perpetratorDN) || !Text(data, r->entryDN) || !Text(data, r->attributeName) ||
            !Text(data, r->syntaxOID) || !Text(data, r->className) || !TimeStamp(data, r->timeStamp))
            return false;
        if (data.PeekTag() == 0x04 && !Block(data, r->value, r->size))
            return false;
        return data.AtEnd() || data.Number(r->verb);
    }
    case 0x63: {
        out.reset(Allocate(sizeof(EVT_EventData), tag));
        auto* r = static_cast<EVT_EventData*>(out.get());
        if (!data.Number(r->dstime) || !data.Number(r->milliseconds) || !data.Number(r->verb) ||
            !data.Number(r->curProcess) || !Text(data, r->perpetratorDN, 0x85))
            return false;
        Reader values;
        if (data.PeekTag() == 0x86) {
            data.Take(0x86, values);
            for (int i = 0; !values.AtEnd(); ++i)
                if (i == 4 || !values.Number(r->intValues[i]))
                    return false;
        }
        if (data.PeekTag() == 0xA7) {
            data.Take(0xA7, values);
            for (int i = 0; !values.AtEnd(); ++i)
                if (i == 4 || !Text(values, r->strValues[i]))
                    return false;
        }
        return true;
    }
    case 0x64:
        return true;
    case 0x65: {
        out.reset(Allocate(sizeof(EVT_BinderyObjectInfo), tag));
        auto* r = static_cast<EVT_BinderyObjectInfo*>(out.get());
        return Text(data, r->entryDN) && data.Number(r->type) && data.Number(r->emuObjFlags) &&
               data.Number(r->security) && Text(data, r->name);
    }
    case 0x66: {
        out.reset(Allocate(sizeof(EVT_SEVInfo), tag));
        auto* r = static_cast<EVT_SEVInfo*>(out.get());
        if (!Text(data, r->entryDN) || !data.Number(r->retryCount) || !Text(data, r->valueDN))
            return false;
        Reader referrals, list;
        if (data.AtEnd())
            return true;
        int count = 0;
        if (!data.Take(0x30, referrals) || !referrals.Number(count) || !referrals.Take(0x30, list) || count < 0 ||
            static_cast<size_t>(count) > list.Bytes().size() / 2)
            return false;
        if (count > 0) {
            r->referrals = static_cast<EVT_ReferralAddress*>(std::calloc(static_cast<size_t>(count), sizeof(EVT_ReferralAddress)));
            if (!r->referrals)
                throw std::bad_alloc();
            r->referralCount = count;
        }
        for (int i = 0; i < count; ++i) {
            Reader item;
            if (!list.Take(0x30, item) || !item.Number(r->referrals[i].type) ||
                !Block(item, r->referrals[i].address, r->referrals[i].length))
                return false;
        }
        return list.AtEnd();
    }
    case 0x67: {
        out.reset(Allocate(sizeof(EVT_ModuleState), tag));
        auto* r = static_cast<EVT_ModuleState*>(out.get());
        Reader name, description;
        if (!Text(data, r->connectionDN) || !data.Number(r->flags) || !data.Take(0x04, name) ||
            !data.Take(0x04, description) || !Text(data, r->sourceModule))
            return false;
        if (name.Bytes().empty() || name.Bytes().size() >= sizeof r->name ||
            description.Bytes().size() >= sizeof r->description)
            return false;
        std::memcpy(r->name, name.Bytes().data(), name.Bytes().size());
        std::memcpy(r->description, description.Bytes().data(), description.Bytes().size());
        return true;
    }
    case 0x68: {
        uint32_t type = 0;
        Reader address;
        if (!data.Number(type) || !data.Take(0x04, address))
            return false;
        const auto bytes = address.Bytes();
        out.reset(Allocate(offsetof(EVT_NetAddress, data) + bytes.size() + 1, tag));
        auto* r = static_cast<EVT_NetAddress*>(out.get());
        r->type = type;
        r->length = static_cast<uint32_t>(bytes.size());
        std::memcpy(r->data, bytes.data(), bytes.size());
        return true;
    }
    case 0x69: {
        out.reset(Allocate(sizeof(EVT_ChangeConnState), tag));
        auto* r = static_cast<EVT_ChangeConnState*>(out.get());
        return Text(data, r->connectionDN) && data.Number(r->oldFlags) && data.Number(r->newFlags) &&
               Text(data, r->sourceModule);
    }
    case 0x6C: {
        out.reset(Allocate(sizeof(EVT_ChangeServerAddr), tag));
        auto* r = static_cast<EVT_ChangeServerAddr*>(out.get());
        return data.Number(r->flags) && data.Number(r->proto) && data.Number(r->addrFamily) &&
               Block(data, r->addr, r->addrSize) && Text(data, r->pstkname) && Text(data, r->sourceModule);
    }
    case 0x6D: {
        out.reset(Allocate(sizeof(EVT_ChangeConfigParm), tag));
        auto* r = static_cast<EVT_ChangeConfigParm*>(out.get());
        if (!data.Number(r->type) || !Text(data, r->name))
            return false;
        const int valueTag = data.PeekTag();
        constexpr std::pair<int, int> kKinds[] = {{0x81, 5}, {0x82, 2}, {0x83, 1}, {0x84, 3}, {0x85, 0}};
        bool agrees = false;
        for (const auto& [t, type] : kKinds)
            agrees = agrees || (t == valueTag && type == r->type);
        if (!agrees)
            return false;
        Reader none;
        switch (r->type) {
        case 5: return data.Number(r->value.integer, 0x81);
        case 2: return data.Number(r->value.boolean, 0x82);
        case 1: return Block(data, r->value.binary.data, r->value.binary.size, 0x83);
        case 3: return Text(data, r->value.utf8Str, 0x84);
        default: return data.Take(0x85, none);
        }
    }
    case 0x6F: {
        out.reset(Allocate(sizeof(EVT_StatusLogInfo), tag));
        auto* r = static_cast<EVT_StatusLogInfo*>(out.get());
        return data.Number(r->logTime) && Text(data, r->moduleName) && Text(data, r->messageLevel) &&
               Text(data, r->messageEvent) && Text(data, r->messageCode) && Text(data, r->messageDesc) &&
               Text(data, r->statusDoc);
    }
    case 0x70: {
        out.reset(Allocate(sizeof(EVT_DebugInfo), tag));
        auto* r = static_cast<EVT_DebugInfo*>(out.get());
        if (!data.Number(r->dsTime) || !data.Number(r->milliseconds) || !Text(data, r->perpetratorDN) ||
            !Text(data, r->formatString) || !data.Number(r->verb) || !data.Number(r->paramCount))
            return false;
        if (r->paramCount <= 0)
            return true;
        Reader list;
        if (!data.Take(0x30, list) || static_cast<size_t>(r->paramCount) > list.Bytes().size() / 2)
            return false;
        const int count = r->paramCount;
        r->paramCount = 0;  // counts the parameters read, so that a free takes only those
        r->parameters = static_cast<DB_Parameter*>(std::calloc(static_cast<size_t>(count), sizeof(DB_Parameter)));
        if (!r->parameters)
            throw std::bad_alloc();
        for (int i = 0; i < count; ++i) {
            DB_Parameter& p = r->parameters[i];
            const int t = list.PeekTag();
            Reader inner;
            bool ok = false;
            switch (t) {
            case 0x81: case 0x84: p.type = t == 0x81 ? 1 : 4; ok = list.Number(p.value.integer, t); break;
            case 0x82: p.type = 2; ok = Text(list, p.value.utf8Str, t); break;
            case 0x83: p.type = 3; ok = Block(list, p.value.binary.data, p.value.binary.size, t); break;
            case 0x85:
                p.type = 5;
                ok = list.Take(t, inner) && inner.Number(p.value.netAddress.type) &&
                     Block(inner, p.value.netAddress.data, p.value.netAddress.length);
                break;
            case 0x86:
                p.type = 6;
                ok = list.Take(t, inner) && inner.Number(p.value.timeStamp.seconds) &&
                     inner.Number(p.value.timeStamp.replicaNumber) && inner.Number(p.value.timeStamp.event);
                break;
            case 0x87: {
                p.type = 7;
                Reader stamps;
                int n = 0;
                ok = list.Take(t, inner) && inner.Number(n) && inner.Take(0x30, stamps) && n >= 0 &&
                     static_cast<size_t>(n) <= stamps.Bytes().size() / 2;
                if (ok && n > 0) {
                    p.value.timeStampVector.timeStamps =
                        static_cast<EVT_TimeStamp*>(std::calloc(static_cast<size_t>(n), sizeof(EVT_TimeStamp)));
                    if (!p.value.timeStampVector.timeStamps)
                        throw std::bad_alloc();
                    p.value.timeStampVector.count = n;
                }
                for (int k = 0; ok && k < n; ++k)
                    ok = TimeStamp(stamps, p.value.timeStampVector.timeStamps[k]);
                break;
            }
            default: break;
            }
            r->paramCount = i + 1;
            if (!ok)
                return false;
        }
        return true;
    }
    default:
        return true;  // a kind without a record
    }
}

template <typename Item>
int SendMonitor(LDAP* ld, int eventCount, Item* events, int* msgID, int request, bool filtered)
{
    if (!ld)
        return LDAP_PARAM_ERROR;
    if (eventCount <= 0 || !events || !msgID)
        return Store(ld, LDAP_PARAM_ERROR);
    const Ber& ber = Calls();
    if (!ber.complete() || !Async().complete())
        return Store(ld, LDAP_NOT_SUPPORTED);
    BerPtr encoder(ber.alloc(kUseDer));
    if (!encoder)
        return Store(ld, LDAP_NO_MEMORY);
    bool ok = ber.printf(encoder.get(), "{i[", eventCount) >= 0;
    for (int i = 0; ok && i < eventCount; ++i) {
        if constexpr (std::is_same_v<Item, EVT_FilteredEventSpecifier>)
            ok = ber.printf(encoder.get(), "{ies}", events[i].eventType, events[i].eventStatus,
                            events[i].filter ? events[i].filter : "") >= 0;
        else
            ok = ber.printf(encoder.get(), "{ie}", events[i].eventType, events[i].eventStatus) >= 0;
    }
    (void)filtered;
    if (!ok || ber.printf(encoder.get(), "]}") < 0)
        return Store(ld, LDAP_ENCODING_ERROR);
    berval* flat = nullptr;
    if (ber.flatten(encoder.get(), &flat) != 0 || !flat)
        return Store(ld, LDAP_NO_MEMORY);
    BervalPtr value(flat);
    const int rc = Async().extended(ld, OperationOid(request).c_str(), value.get(), nullptr, nullptr, msgID);
    return Store(ld, qpdir::ToInterfaceCode(rc));
}

}  // namespace

QP_EXPORT int ldap_monitor_events(LDAP* ld, int eventCount, EVT_EventSpecifier* events, int* msgID)
try {
    return SendMonitor(ld, eventCount, events, msgID, 79, false);
} catch (const std::bad_alloc&) {
    return Store(ld, LDAP_NO_MEMORY);
}

QP_EXPORT int ldap_monitor_events_filtered(LDAP* ld, int eventCount, EVT_FilteredEventSpecifier* events, int* msgID)
try {
    return SendMonitor(ld, eventCount, events, msgID, 84, true);
} catch (const std::bad_alloc&) {
    return Store(ld, LDAP_NO_MEMORY);
}

QP_EXPORT int ldap_parse_monitor_events_response(LDAP* ld, LDAPMessage* eventMessage, int* resultCode,
                                                 char** errorMsg, int* badEventCount, EVT_EventSpecifier** badEvents,
                                                 int freeIt)
{
    if (!ld || !eventMessage || !resultCode)
        return Store(ld, LDAP_PARAM_ERROR);
    if (badEvents) *badEvents = nullptr;
    if (badEventCount) *badEventCount = 0;
    if (errorMsg) *errorMsg = nullptr;
    if (!Async().complete() || !Calls().complete())
        return Store(ld, LDAP_NOT_SUPPORTED);
    int rc = Async().parse_result(ld, eventMessage, resultCode, nullptr, errorMsg, nullptr, nullptr, 0);
    if (rc != LDAP_SUCCESS)
        return Store(ld, qpdir::ToInterfaceCode(rc));
    char* oid = nullptr;
    berval* data = nullptr;
    rc = Async().parse_extended(ld, eventMessage, &oid, &data, freeIt);
    LberText oid_owner(oid);
    BervalPtr value(data);
    if (rc != LDAP_SUCCESS)
        return Store(ld, qpdir::ToInterfaceCode(rc));
    if (!oid || OperationOid(80) != oid)
        return Store(ld, LDAP_DECODING_ERROR);
    if (!value || !badEvents || !badEventCount)
        return Store(ld, LDAP_SUCCESS);
    Reader reader(reinterpret_cast<const unsigned char*>(value->bv_val), value->bv_len), outer, set;
    int count = 0;
    if (!reader.Take(0x30, outer) || !outer.Number(count) || count < 0)
        return Store(ld, LDAP_DECODING_ERROR);
    if (outer.PeekTag() != 0x31 || count == 0)
        return Store(ld, LDAP_SUCCESS);
    outer.Take(0x31, set);
    if (static_cast<size_t>(count) > set.Bytes().size() / 2)
        return Store(ld, LDAP_DECODING_ERROR);
    std::unique_ptr<EVT_EventSpecifier, decltype(&std::free)> list(
        static_cast<EVT_EventSpecifier*>(std::calloc(static_cast<size_t>(count), sizeof(EVT_EventSpecifier))), &std::free);
    if (!list)
        return Store(ld, LDAP_NO_MEMORY);
    for (int i = 0; i < count; ++i) {
        Reader item;
        if (!set.Take(0x30, item) || !item.Number(list.get()[i].eventType) || !item.Number(list.get()[i].eventStatus, 0x0A))
            return Store(ld, LDAP_DECODING_ERROR);
    }
    *badEvents = list.release();
    *badEventCount = count;
    return Store(ld, LDAP_SUCCESS);
}

QP_EXPORT int ldap_parse_ds_event(LDAP* ld, LDAPMessage* eventMessage, int* eventType, int* eventResult,
                                  void** eventData, int freeIt)
try {
    if (!ld || !eventMessage || !eventType || !eventResult)
        return Store(ld, LDAP_PARAM_ERROR);
    if (eventData) *eventData = nullptr;
    if (!Async().complete() || !Calls().complete())
        return Store(ld, LDAP_NOT_SUPPORTED);
    char* oid = nullptr;
    berval* data = nullptr;
    const int rc = Async().parse_intermediate(ld, eventMessage, &oid, &data, nullptr, freeIt);
    LberText oid_owner(oid);
    BervalPtr value(data);
    if (rc != LDAP_SUCCESS)
        return Store(ld, qpdir::ToInterfaceCode(rc));
    if (!oid || OperationOid(81) != oid || !value)
        return Store(ld, LDAP_DECODING_ERROR);
    Reader reader(reinterpret_cast<const unsigned char*>(value->bv_val), value->bv_len), outer;
    if (!reader.Take(0x30, outer) || !outer.Number(*eventType) || !outer.Number(*eventResult))
        return Store(ld, LDAP_DECODING_ERROR);
    if (!eventData)
        return Store(ld, LDAP_SUCCESS);
    const int tag = outer.PeekTag();
    Reader content;
    if (tag < 0x61 || tag > 0x70 || !outer.Take(tag, content))
        return Store(ld, LDAP_SUCCESS);  // a kind this library does not know: no record
    RecordPtr record;
    if (!ParseEventData(tag, content, record))
        return Store(ld, LDAP_DECODING_ERROR);
    *eventData = record.release();
    return Store(ld, LDAP_SUCCESS);
} catch (const std::bad_alloc&) {
    return Store(ld, LDAP_NO_MEMORY);
}

QP_EXPORT void ldap_event_free(void* eventData)
{
    if (!eventData)
        return;
    auto* block = static_cast<unsigned char*>(eventData) - kHeader;
    uint32_t tag = 0;
    std::memcpy(&tag, block, sizeof tag);
    auto texts = [](auto... pointers) { (std::free(pointers), ...); };
    switch (tag) {
    case 0x61: { auto* r = static_cast<EVT_EntryInfo*>(eventData); texts(r->perpetratorDN, r->entryDN, r->className, r->newDN); break; }
    case 0x62: { auto* r = static_cast<EVT_ValueInfo*>(eventData); texts(r->perpetratorDN, r->entryDN, r->attributeName, r->syntaxOID, r->className, r->value); break; }
    case 0x63: {
        auto* r = static_cast<EVT_EventData*>(eventData);
        texts(r->perpetratorDN, r->strValues[0], r->strValues[1], r->strValues[2], r->strValues[3]);
        break;
    }
    case 0x65: { auto* r = static_cast<EVT_BinderyObjectInfo*>(eventData); texts(r->entryDN, r->name); break; }
    case 0x66: {
        auto* r = static_cast<EVT_SEVInfo*>(eventData);
        for (int i = 0; r->referrals && i < r->referralCount; ++i) std::free(r->referrals[i].address);
        texts(r->entryDN, r->valueDN, r->referrals);
        break;
    }
    case 0x67: { auto* r = static_cast<EVT_ModuleState*>(eventData); texts(r->connectionDN, r->sourceModule); break; }
    case 0x69: { auto* r = static_cast<EVT_ChangeConnState*>(eventData); texts(r->connectionDN, r->sourceModule); break; }
    case 0x6C: { auto* r = static_cast<EVT_ChangeServerAddr*>(eventData); texts(r->addr, r->pstkname, r->sourceModule); break; }
    case 0x6D: {
        auto* r = static_cast<EVT_ChangeConfigParm*>(eventData);
        std::free(r->name);
        if (r->type == 3) std::free(r->value.utf8Str);
        if (r->type == 1) std::free(r->value.binary.data);
        break;
    }
    case 0x6F: { auto* r = static_cast<EVT_StatusLogInfo*>(eventData); texts(r->moduleName, r->messageLevel, r->messageEvent, r->messageCode, r->messageDesc, r->statusDoc); break; }
    case 0x70: {
        auto* r = static_cast<EVT_DebugInfo*>(eventData);
        for (int i = 0; r->parameters && i < r->paramCount; ++i) {
            DB_Parameter& p = r->parameters[i];
            if (p.type == 2) std::free(p.value.utf8Str);
            if (p.type == 3) std::free(p.value.binary.data);
            if (p.type == 5) std::free(p.value.netAddress.data);
            if (p.type == 7) std::free(p.value.timeStampVector.timeStamps);
        }
        texts(r->perpetratorDN, r->formatString, r->parameters);
        break;
    }
    default: break;
    }
    std::free(block);
}
