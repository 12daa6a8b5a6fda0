// Event records of the directory server's event monitoring: one decoder per event-data tag over the
// bounded reader (ber_reader.h), the texts, byte blocks and referral lists they are made of, and the free of
// a record by its hidden tag. A decoder either hands out a whole record or none.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "server/dirext/ber_reader.h"
#include "server/dirext/dirext_event_data.h"

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the build hides symbols.
#define QP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using qpdirext::Reader;
using qpdirext::StoreResult;

// The pointer handed out lies kHeader bytes past the allocated block. With a maximum alignment of
// 16, the tag takes bytes 0 to 3 and the record starts at byte 16. A plain free of the record
// would get an address that malloc did not return.
constexpr size_t kHeader = alignof(std::max_align_t);  // holds the record's 32-bit tag, keeps alignment
constexpr int kOctetString = 0x04;
constexpr int kSequence = 0x30;

// Owns a record while it is being filled. Going through ldap_event_free means an early return also
// releases the texts and lists already stored in the half-read record.
struct RecordFree {
    void operator()(void* record) const { ldap_event_free(record); }
};
using RecordPtr = std::unique_ptr<void, RecordFree>;

// An element of `tag` as a malloc'd block with a terminating 0 (none for an empty value) and its length.
int ReadBlock(Reader& reader, unsigned char*& out, size_t& size, int tag)
{
    Reader content;
    if (!reader.Take(tag, content)) return LDAP_DECODING_ERROR;
    const auto bytes = content.Bytes();
    size = bytes.size();
    // The element 04 00 is valid: size becomes 0 and `out` keeps the null its caller started with.
    if (bytes.empty()) return LDAP_SUCCESS;
    // The extra byte is for the closing 0, which `size` does not count: the value 61 62 63 takes 4
    // bytes and reports 3.
    out = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
    if (!out) return LDAP_NO_MEMORY;
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = 0;
    return LDAP_SUCCESS;
}

// Reads the contents of one element field by field; the first failure sticks and later reads are skipped.
class Decode {
  public:
    // The reader is held by reference: reads advance the caller's own Reader, which must outlive
    // this object.
    explicit Decode(Reader& reader) : r_(reader) {}
    int rc() const { return rc_; }
    bool ok() const { return rc_ == LDAP_SUCCESS; }
    Reader& reader() { return r_; }

    Decode& Text(char*& out, int tag = kOctetString)
    {
        size_t size = 0;
        unsigned char* block = nullptr;
        // The block goes to a local first, so a failed read leaves `out` alone. In a zeroed record
        // the field then stays null, which ldap_event_free relies on.
        if (ok()) rc_ = ReadBlock(r_, block, size, tag);
        if (ok()) out = reinterpret_cast<char*>(block);
        return *this;
    }
    template <typename Size>
    Decode& Bytes(unsigned char*& out, Size& size, int tag = kOctetString)
    {
        size_t length = 0;
        unsigned char* block = nullptr;
        if (ok()) rc_ = ReadBlock(r_, block, length, tag);
        // A length of up to 4 bytes can exceed what the int size fields hold. The block has to be
        // released here, because `out` has not received it and no record would free it.
        if (ok() && length > static_cast<size_t>(INT_MAX)) {
            std::free(block);
            rc_ = LDAP_DECODING_ERROR;
        }
        if (ok()) {
            out = block;
            size = static_cast<Size>(length);
        }
        return *this;
    }
    template <typename T>
    Decode& Number(T& out, int tag = 0x02)
    {
        // Up to 5 content bytes are taken, so an unsigned value with its leading zero fits: 00 FF
        // FF FF FF gives 4294967295 in a uint32_t field.
        if (ok() && !r_.Number(out, tag)) rc_ = LDAP_DECODING_ERROR;
        return *this;
    }
    Decode& Stamp(EVT_TimeStamp& stamp, int tag = kSequence)
    {
        Reader content;
        // The numbers must come in this order. A failure part way leaves the earlier ones stored,
        // which needs no cleanup since a stamp owns no memory.
        if (ok() && !(r_.Take(tag, content) && content.Number(stamp.seconds) &&
                      content.Number(stamp.replicaNumber) && content.Number(stamp.event)))
            rc_ = LDAP_DECODING_ERROR;
        return *this;
    }
    // An element of `tag` whose contents a nested Decode reads with `read`.
    template <typename Read>
    Decode& Nested(int tag, Read&& read)
    {
        Reader content;
        if (ok() && !r_.Take(tag, content)) rc_ = LDAP_DECODING_ERROR;
        if (ok()) {
            // The inner Decode sees only this element's contents, so a wrong length inside cannot
            // reach into the element that follows. r_ already stands behind the whole element,
            // whether or not `read` uses up the contents.
            Decode inner(content);
            read(inner);
            // The inner code is taken over as it is, so running out of memory inside stays
            // LDAP_NO_MEMORY and does not turn into a decoding error.
            rc_ = inner.rc();
        }
        return *this;
    }
    Decode& Fail(int rc = LDAP_DECODING_ERROR)
    {
        if (ok()) rc_ = rc;
        return *this;
    }

  private:
    Reader& r_;
    int rc_ = LDAP_SUCCESS;
};

// A count read from the wire, allowed only when `list` can hold that many elements of two bytes or more,
// so that no allocation is sized by a hostile number alone.
bool PlausibleCount(int count, const Reader& list)
{
    // An element needs at least a tag byte and a length byte: 20 bytes left allow a count of 10
    // and refuse 11. Passing only means the count is possible; the elements are still checked as
    // they are read.
    return count >= 0 && static_cast<size_t>(count) <= list.Bytes().size() / 2;
}

// Reads a referral list (parseReferralList's layout) into *count and *list; on failure nothing is kept.
int ReadReferrals(Reader& reader, int& countOut, EVT_ReferralAddress*& listOut)
{
    Reader outer, items;
    int count = 0;
    // The count can be judged only after the inner sequence is opened, since the limit comes from
    // the size of its contents.
    if (!reader.Take(kSequence, outer) || !outer.Number(count) || !outer.Take(kSequence, items) ||
        !PlausibleCount(count, items))
        return LDAP_DECODING_ERROR;
    EVT_ReferralAddress* list = nullptr;
    if (count > 0) {
        // The zeroing matters: an entry whose address was not read keeps a null pointer, which
        // freeReferralList can pass to free.
        list = static_cast<EVT_ReferralAddress*>(std::calloc(static_cast<size_t>(count), sizeof *list));
        if (!list) return LDAP_NO_MEMORY;
    }
    int read = 0;
    int rc = LDAP_SUCCESS;
    // `read` is also raised after the entry that failed, so it covers each entry begun. With a
    // count of 3 and a bad second entry the loop ends with `read` at 2, and the cleanup visits
    // entries 0 and 1.
    for (; rc == LDAP_SUCCESS && read < count; ++read) {
        Decode item(items);
        item.Nested(kSequence, [&](Decode& d) {
            d.Number(list[read].type).Bytes(list[read].address, list[read].length);
        });
        rc = item.rc();
    }
    if (rc == LDAP_SUCCESS && !items.AtEnd()) rc = LDAP_DECODING_ERROR;  // more referrals than counted
    if (rc != LDAP_SUCCESS) {
        freeReferralList(read, list);
        return rc;
    }
    // The outputs are written only here. After a failure parseReferralList leaves its caller's
    // variables as they were, and a record being filled keeps its zero count and null list.
    countOut = count;
    listOut = list;
    return LDAP_SUCCESS;
}

// The common frame of the record decoders: the element of `tag`, a new record of `Record`, `fill` reading
// its contents; the cursor moves and the record is handed out only on success.
template <typename Record, typename Fill>
int DecodeRecord(LDAP* ld, EVT_BerReader* ber, void** eventData, int tag, Fill&& fill)
{
    // Cleared before the argument check, so the caller finds null after a failure even when `ber`
    // is the missing argument.
    if (eventData) *eventData = nullptr;
    if (!ber || !eventData) return StoreResult(ld, LDAP_PARAM_ERROR);
    // Reading runs on a copy of the cursor, so after a failure *ber still points at the same
    // element.
    Reader outer(*ber), content;
    if (!outer.Take(tag, content)) return StoreResult(ld, LDAP_DECODING_ERROR);
    RecordPtr record(allocEventData(sizeof(Record), tag));
    if (!record) return StoreResult(ld, LDAP_NO_MEMORY);
    Decode decode(content);
    // The record is zeroed and tagged before `fill` runs, so it can be released at whichever field
    // `fill` stops. Contents that `fill` leaves unread are skipped, because `outer` is already
    // past the element.
    fill(decode, *static_cast<Record*>(record.get()));
    if (!decode.ok()) return StoreResult(ld, decode.rc());
    *ber = outer.cursor();
    *eventData = record.release();
    return StoreResult(ld, LDAP_SUCCESS);
}

}  // namespace

// The tag decides which struct ldap_event_free takes the record for, so it must match the type the
// caller fills in. The zeroed memory lets that free run over pointers that were not set.
QP_EXPORT void* allocEventData(size_t size, int tag)
{
    // Keeps kHeader + size from wrapping around to a small allocation.
    if (size > SIZE_MAX - kHeader) return nullptr;
    auto* block = static_cast<unsigned char*>(std::calloc(1, kHeader + size));
    if (!block) return nullptr;
    const uint32_t word = static_cast<uint32_t>(tag);
    std::memcpy(block, &word, sizeof word);
    return block + kHeader;
}

QP_EXPORT int parseOctetString(EVT_BerReader* ber, unsigned char** bytes, int* size, int expectedTag)
{
    if (!ber || !bytes || !size) return LDAP_PARAM_ERROR;
    Reader reader(*ber);
    unsigned char* block = nullptr;
    int length = 0;
    Decode decode(reader);
    // The results go to locals first, so the block, its length and the cursor change together or
    // not at all. An empty element succeeds with a null block and length 0.
    if (!decode.Bytes(block, length, expectedTag ? expectedTag : kOctetString).ok()) return decode.rc();
    *bytes = block;
    *size = length;
    *ber = reader.cursor();
    return LDAP_SUCCESS;
}

QP_EXPORT int parseLDAPString(EVT_BerReader* ber, char** text, int expectedTag)
{
    if (!ber || !text) return LDAP_PARAM_ERROR;
    Reader reader(*ber);
    char* out = nullptr;
    Decode decode(reader);
    // An empty string gives a null *text together with LDAP_SUCCESS, so callers must judge by the
    // code and not by the pointer.
    if (!decode.Text(out, expectedTag ? expectedTag : kOctetString).ok()) return decode.rc();
    *text = out;
    *ber = reader.cursor();
    return LDAP_SUCCESS;
}

QP_EXPORT int parseReferralList(EVT_BerReader* ber, int* count, EVT_ReferralAddress** list)
{
    if (!ber || !count || !list) return LDAP_PARAM_ERROR;
    Reader reader(*ber);
    const int rc = ReadReferrals(reader, *count, *list);
    if (rc == LDAP_SUCCESS) *ber = reader.cursor();
    return rc;
}

// `count` may be lower than the number of entries allocated, as when ReadReferrals stops early.
// Entries beyond it are not visited, so they must not own an address.
QP_EXPORT void freeReferralList(int count, EVT_ReferralAddress* replicas)
{
    if (!replicas) return;
    for (int i = 0; i < count; ++i)
        std::free(replicas[i].address);
    std::free(replicas);
}

QP_EXPORT int parseEntryEventData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    return DecodeRecord<EVT_EntryInfo>(ld, ber, eventData, 0x61, [](Decode& d, EVT_EntryInfo& r) {
        // The chain follows the order on the wire, where the time stamp comes before verb and
        // flags; the struct has them the other way round.
        d.Text(r.perpetratorDN)
            .Text(r.entryDN)
            .Text(r.className)
            .Stamp(r.creationTime)
            .Number(r.verb)
            .Number(r.flags);
        // The new DN is an optional last element; without it the field stays null.
        if (d.ok() && !d.reader().AtEnd()) d.Text(r.newDN);
    });
}

QP_EXPORT int parseValueEventData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    return DecodeRecord<EVT_ValueInfo>(ld, ber, eventData, 0x62, [](Decode& d, EVT_ValueInfo& r) {
        d.Text(r.perpetratorDN).Text(r.entryDN).Text(r.attributeName).Text(r.syntaxOID).Text(r.className);
        d.Stamp(r.timeStamp);
        // Value and verb are both optional and told apart by the tag: 04 is the value, and
        // anything else left must be the INTEGER verb. Without a value, `value` stays null and
        // `size` 0.
        if (d.ok() && d.reader().PeekTag() == kOctetString) d.Bytes(r.value, r.size);
        if (d.ok() && !d.reader().AtEnd()) d.Number(r.verb);
    });
}

QP_EXPORT int parseGeneralEventData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    return DecodeRecord<EVT_EventData>(ld, ber, eventData, 0x63, [](Decode& d, EVT_EventData& r) {
        // On the wire verb comes before curProcess, the reverse of the struct, so these calls must
        // not be sorted by field.
        d.Number(r.dstime)
            .Number(r.milliseconds)
            .Number(r.verb)
            .Number(r.curProcess)
            .Text(r.perpetratorDN, 0x85);
        // Both lists are optional and recognised by their tags, but 86 has to come before A7 to be
        // read.
        if (d.ok() && d.reader().PeekTag() == 0x86)
            d.Nested(0x86, [&](Decode& values) {
                // Guards the fixed array of four: missing values stay 0, and a fifth fails the
                // record before anything is written past the end.
                for (int i = 0; values.ok() && !values.reader().AtEnd(); ++i)
                    i < 4 ? values.Number(r.intValues[i]) : values.Fail();
            });
        if (d.ok() && d.reader().PeekTag() == 0xA7)
            d.Nested(0xA7, [&](Decode& texts) {
                // The same limit holds for the texts; those stored before a fifth one fails are
                // released with the record.
                for (int i = 0; texts.ok() && !texts.reader().AtEnd(); ++i)
                    i < 4 ? texts.Text(r.strValues[i]) : texts.Fail();
            });
    });
}

QP_EXPORT int parseSkulkEventData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    if (eventData) *eventData = nullptr;
    if (!ber || !eventData) return StoreResult(ld, LDAP_PARAM_ERROR);
    // Success with a null record and an unmoved cursor is the normal outcome here, so callers must
    // not take null for a failure.
    return StoreResult(ld, LDAP_SUCCESS);
}

QP_EXPORT int parseBinderyEventData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    return DecodeRecord<EVT_BinderyObjectInfo>(
        ld, ber, eventData, 0x65, [](Decode& d, EVT_BinderyObjectInfo& r) {
            d.Text(r.entryDN).Number(r.type).Number(r.emuObjFlags).Number(r.security).Text(r.name);
        });
}

QP_EXPORT int parseSEVEventData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    return DecodeRecord<EVT_SEVInfo>(ld, ber, eventData, 0x66, [](Decode& d, EVT_SEVInfo& r) {
        d.Text(r.entryDN).Number(r.retryCount).Text(r.valueDN);
        // The referral list is optional. ReadReferrals works outside Decode and returns its own
        // code, which Fail carries over so that a memory shortage is still reported as such.
        if (d.ok() && !d.reader().AtEnd())
            if (const int rc = ReadReferrals(d.reader(), r.referralCount, r.referrals); rc != LDAP_SUCCESS)
                d.Fail(rc);
    });
}

QP_EXPORT int parseModuleStateEventData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    return DecodeRecord<EVT_ModuleState>(ld, ber, eventData, 0x67, [](Decode& d, EVT_ModuleState& r) {
        d.Text(r.connectionDN).Number(r.flags);
        // The direct Take calls below do not look at the decoder's code, so an earlier failure has
        // to stop here.
        if (!d.ok()) return;
        Reader name, description;
        // Both texts go into fixed arrays of 32 and 128 bytes, and >= keeps room for the closing 0
        // already there from the zeroed record: a name of 31 bytes fits, one of 32 fails. The name
        // must not be empty; the description may be.
        if (!d.reader().Take(kOctetString, name) || !d.reader().Take(kOctetString, description) ||
            name.AtEnd() || name.Bytes().size() >= sizeof r.name ||
            description.Bytes().size() >= sizeof r.description) {
            d.Fail();
            return;
        }
        std::memcpy(r.name, name.Bytes().data(), name.Bytes().size());
        std::memcpy(r.description, description.Bytes().data(), description.Bytes().size());
        d.Text(r.sourceModule);
    });
}

QP_EXPORT int parseNetAddrEventData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    // The address bytes live inside the record, so its size is known only once they are found.
    if (eventData) *eventData = nullptr;
    if (!ber || !eventData) return StoreResult(ld, LDAP_PARAM_ERROR);
    Reader outer(*ber), content, address;
    uint32_t type = 0;
    if (!outer.Take(0x68, content) || !content.Number(type) || !content.Take(kOctetString, address))
        return StoreResult(ld, LDAP_DECODING_ERROR);
    const auto bytes = address.Bytes();
    if (bytes.size() > UINT32_MAX) return StoreResult(ld, LDAP_DECODING_ERROR);
    // The one-byte array at the end of the struct is extended to the size needed: an address of 6
    // bytes takes 8 + 6 + 1 = 15 bytes, the last being the closing 0 left by the zeroed
    // allocation.
    RecordPtr record(allocEventData(offsetof(EVT_NetAddress, data) + bytes.size() + 1, 0x68));
    if (!record) return StoreResult(ld, LDAP_NO_MEMORY);
    auto* r = static_cast<EVT_NetAddress*>(record.get());
    r->type = type;
    r->length = static_cast<uint32_t>(bytes.size());
    std::memcpy(r->data, bytes.data(), bytes.size());
    *ber = outer.cursor();
    *eventData = record.release();
    return StoreResult(ld, LDAP_SUCCESS);
}

QP_EXPORT int parseConnectionStateData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    return DecodeRecord<EVT_ChangeConnState>(ld, ber, eventData, 0x69, [](Decode& d, EVT_ChangeConnState& r) {
        d.Text(r.connectionDN).Number(r.oldFlags).Number(r.newFlags).Text(r.sourceModule);
    });
}

QP_EXPORT int parseChangeServerAddressData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    return DecodeRecord<EVT_ChangeServerAddr>(
        ld, ber, eventData, 0x6C, [](Decode& d, EVT_ChangeServerAddr& r) {
            // addrSize is not a field of its own on the wire; Bytes takes it from the length of
            // the address element.
            d.Number(r.flags).Number(r.proto).Number(r.addrFamily).Bytes(r.addr, r.addrSize).Text(r.pstkname);
            d.Text(r.sourceModule);
        });
}

QP_EXPORT int parseChangeConfigParamData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    return DecodeRecord<EVT_ChangeConfigParm>(
        ld, ber, eventData, 0x6D, [](Decode& d, EVT_ChangeConfigParm& r) {
            d.Number(r.type).Text(r.name);
            if (!d.ok()) return;
            // The value's tag must agree with the type; the free releases what the type says it holds.
            const int tag = d.reader().PeekTag();
            Reader none;
            // Type and tag do not share a numbering: 5 goes with 81, 2 with 82, 1 with 83, 3 with
            // 84 and 0 with 85. A mismatch fails before the union is written, so the free still
            // finds zeros there. A new type that owns memory also needs a branch in
            // ldap_event_free.
            switch (r.type) {
                case 5:
                    tag == 0x81 ? d.Number(r.value.integer, 0x81) : d.Fail();
                    break;
                case 2:
                    tag == 0x82 ? d.Number(r.value.boolean, 0x82) : d.Fail();
                    break;
                case 1:
                    tag == 0x83 ? d.Bytes(r.value.binary.data, r.value.binary.size, 0x83) : d.Fail();
                    break;
                case 3:
                    tag == 0x84 ? d.Text(r.value.utf8Str, 0x84) : d.Fail();
                    break;
                case 0:
                    // Type 0 carries nothing to store, but its element must be present; whatever
                    // it contains is dropped.
                    if (!d.reader().Take(0x85, none)) d.Fail();
                    break;
                default:
                    d.Fail();
                    break;
            }
        });
}

QP_EXPORT int parseStatusLogEventData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    return DecodeRecord<EVT_StatusLogInfo>(ld, ber, eventData, 0x6F, [](Decode& d, EVT_StatusLogInfo& r) {
        // The six texts are all required elements, though an empty one is accepted and leaves its
        // field null.
        d.Number(r.logTime).Text(r.moduleName).Text(r.messageLevel).Text(r.messageEvent).Text(r.messageCode);
        d.Text(r.messageDesc).Text(r.statusDoc);
    });
}

QP_EXPORT int parseDebugEventData(LDAP* ld, EVT_BerReader* ber, void** eventData)
{
    return DecodeRecord<EVT_DebugInfo>(ld, ber, eventData, 0x70, [](Decode& d, EVT_DebugInfo& r) {
        int count = 0;
        d.Number(r.dsTime).Number(r.milliseconds).Text(r.perpetratorDN).Text(r.formatString).Number(r.verb);
        d.Number(count);
        // For a count of 0 or less no list is looked for and `parameters` stays null, which is
        // what keeps the free from walking the entries.
        if (!d.ok() || count <= 0) {
            r.paramCount = count;
            return;
        }
        d.Nested(kSequence, [&](Decode& list) {
            if (!PlausibleCount(count, list.reader())) {
                list.Fail();
                return;
            }
            // Stored in the record at once, so a parameter that fails later does not leak the
            // array.
            r.parameters =
                static_cast<DB_Parameter*>(std::calloc(static_cast<size_t>(count), sizeof(DB_Parameter)));
            if (!r.parameters) {
                list.Fail(LDAP_NO_MEMORY);
                return;
            }
            // paramCount counts the parameters begun, so that the free of a half-read record takes only
            // those.
            for (int i = 0; i < count && list.ok(); ++i) {
                DB_Parameter& p = r.parameters[i];
                r.paramCount = i + 1;
                const int tag = list.reader().PeekTag();
                switch (tag) {
                    case 0x81:
                    case 0x84:
                        // The type is set before the value is read, because ldap_event_free
                        // chooses the pointer to release by it. If the read fails, that pointer is
                        // still null. Tags 81 and 84 fill the same integer and differ only in the
                        // type recorded.
                        p.type = tag == 0x81 ? 1 : 4;
                        list.Number(p.value.integer, tag);
                        break;
                    case 0x82:
                        p.type = 2;
                        list.Text(p.value.utf8Str, tag);
                        break;
                    case 0x83:
                        p.type = 3;
                        list.Bytes(p.value.binary.data, p.value.binary.size, tag);
                        break;
                    case 0x85:
                        p.type = 5;
                        list.Nested(tag, [&](Decode& a) {
                            a.Number(p.value.netAddress.type)
                                .Bytes(p.value.netAddress.data, p.value.netAddress.length);
                        });
                        break;
                    case 0x86:
                        p.type = 6;
                        // Tag 86 takes the place of the SEQUENCE tag, so the three numbers follow
                        // directly inside it.
                        list.Stamp(p.value.timeStamp, tag);
                        break;
                    case 0x87:
                        p.type = 7;
                        list.Nested(tag, [&](Decode& v) {
                            int n = 0;
                            v.Number(n);
                            v.Nested(kSequence, [&](Decode& stamps) {
                                if (!PlausibleCount(n, stamps.reader())) {
                                    stamps.Fail();
                                    return;
                                }
                                // An empty vector keeps its null pointer and zero count. It must
                                // not reach calloc, which may return null for zero elements and
                                // would then be taken for a memory shortage.
                                if (n == 0) return;
                                auto& vector = p.value.timeStampVector;
                                vector.timeStamps = static_cast<EVT_TimeStamp*>(
                                    std::calloc(static_cast<size_t>(n), sizeof(EVT_TimeStamp)));
                                if (!vector.timeStamps) {
                                    stamps.Fail(LDAP_NO_MEMORY);
                                    return;
                                }
                                vector.count = n;
                                // A bad stamp ends the loop with the rest still zero; the array is
                                // already in the record and is released as one block.
                                for (int k = 0; k < n && stamps.ok(); ++k)
                                    stamps.Stamp(vector.timeStamps[k]);
                            });
                        });
                        break;
                    default:
                        // An unknown tag leaves the type at 0, so the free skips this entry.
                        list.Fail();
                        break;
                }
            }
        });
    });
}

QP_EXPORT void ldap_event_free(void* eventData)
{
    if (!eventData) return;
    // Only a pointer from allocEventData may come here, since the tag is read from the bytes in
    // front of it and alone decides how the record is interpreted.
    auto* block = static_cast<unsigned char*>(eventData) - kHeader;
    uint32_t tag = 0;
    std::memcpy(&tag, block, sizeof tag);
    // Frees each argument in turn. free ignores null, so fields that were empty, absent or not
    // reached need no test.
    auto texts = [](auto... pointers) { (std::free(pointers), ...); };
    switch (tag) {
        case 0x61: {
            auto* r = static_cast<EVT_EntryInfo*>(eventData);
            texts(r->perpetratorDN, r->entryDN, r->className, r->newDN);
            break;
        }
        case 0x62: {
            auto* r = static_cast<EVT_ValueInfo*>(eventData);
            texts(r->perpetratorDN, r->entryDN, r->attributeName, r->syntaxOID, r->className, r->value);
            break;
        }
        case 0x63: {
            auto* r = static_cast<EVT_EventData*>(eventData);
            texts(r->perpetratorDN, r->strValues[0], r->strValues[1], r->strValues[2], r->strValues[3]);
            break;
        }
        case 0x65: {
            auto* r = static_cast<EVT_BinderyObjectInfo*>(eventData);
            texts(r->entryDN, r->name);
            break;
        }
        case 0x66: {
            auto* r = static_cast<EVT_SEVInfo*>(eventData);
            // Each referral owns its address block, so the list has to be walked before the record
            // goes.
            freeReferralList(r->referralCount, r->referrals);
            texts(r->entryDN, r->valueDN);
            break;
        }
        case 0x67: {
            auto* r = static_cast<EVT_ModuleState*>(eventData);
            texts(r->connectionDN, r->sourceModule);
            break;
        }
        case 0x69: {
            auto* r = static_cast<EVT_ChangeConnState*>(eventData);
            texts(r->connectionDN, r->sourceModule);
            break;
        }
        case 0x6C: {
            auto* r = static_cast<EVT_ChangeServerAddr*>(eventData);
            texts(r->addr, r->pstkname, r->sourceModule);
            break;
        }
        case 0x6D: {
            auto* r = static_cast<EVT_ChangeConfigParm*>(eventData);
            std::free(r->name);
            // Only types 3 and 1 hold a pointer in the union; for the others the same bytes are a
            // number, which must not be passed to free.
            if (r->type == 3) std::free(r->value.utf8Str);
            if (r->type == 1) std::free(r->value.binary.data);
            break;
        }
        case 0x6F: {
            auto* r = static_cast<EVT_StatusLogInfo*>(eventData);
            texts(r->moduleName, r->messageLevel, r->messageEvent, r->messageCode, r->messageDesc,
                  r->statusDoc);
            break;
        }
        case 0x70: {
            auto* r = static_cast<EVT_DebugInfo*>(eventData);
            // The pointer test covers records whose parameter array was not allocated, where
            // paramCount may still hold a count from the wire.
            for (int i = 0; r->parameters && i < r->paramCount; ++i) {
                DB_Parameter& p = r->parameters[i];
                if (p.type == 2) std::free(p.value.utf8Str);
                if (p.type == 3) std::free(p.value.binary.data);
                if (p.type == 5) std::free(p.value.netAddress.data);
                if (p.type == 7) std::free(p.value.timeStampVector.timeStamps);
            }
            // The array itself goes last, after the loop has read the types and pointers kept in
            // it.
            texts(r->perpetratorDN, r->formatString, r->parameters);
            break;
        }
        // Tag 0x68 ends up here: its address bytes lie inside the record, so releasing the block
        // is enough.
        default:
            break;
    }
    std::free(block);
}
