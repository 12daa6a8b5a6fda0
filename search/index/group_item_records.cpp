// Group and item record handles: one implementation over the shared list state, parameterised by
// the record kind's header size and bounds.
#include "search/index/group_item_records.h"

#include "search/index/index_format.h"
#include "search/index/index_io.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

using namespace ksift::index;

// Added to the larger header it gives a longest record of 24 + 16383 = 16407 bytes, so the record
// length and both offsets fit their 16-bit fields.
constexpr ULONG kMaxIdInfo = 16383;  // ID plus info bytes of one record
constexpr ULONG kExBufferSize = 30720;
constexpr ULONG kTempBufferSize = 10240;
constexpr unsigned short kTempMode = 0x1142;

// The header size also fixes how many 32-bit numbers a record carries: they start at byte 8, so
// groups have (24 - 8) / 4 = 4 and items (20 - 8) / 4 = 3. A change here must be matched in the
// number arrays and in the field offsets that the update functions patch.
struct Kind {
    ULONG header;  // 24 groups, 20 items
    const char* tempName;
};
constexpr Kind kGroups = {24, "Groups"};
constexpr Kind kItems = {20, "Items"};

// Maps the callers' bits 1, 2 and 4 to the list state's own flags; other bits are dropped. Callers
// that must not hand out a sequential handle mask bit 2 off before they call this.
unsigned HandleFlags(int flags)
{
    return (flags & 1 ? kListScramble : 0u) | (flags & 2 ? kListSequential : 0u) |
           (flags & 4 ? kListOwnsStream : 0u);
}

// Builds the handle in a unique_ptr and releases it into `out` as the last step, so a failure
// leaves `*out` null. The stream is not closed on failure, even when the flags say the handle owns
// it; whoever opened it has to do that.
template <class Tag>
HRESULT MakeHandle(BUFFIO_TAG* s, ULONG packetOffset, int format, unsigned flags, Tag** out)
{
    if (out == nullptr) return KS_E_IDX_NULL;
    *out = nullptr;
    if (s == nullptr) return KS_E_IDX_NULL;
    std::unique_ptr<Tag> handle(new (std::nothrow) Tag{});
    if (!handle) return KS_E_IDX_MEMORY;
    handle->flags = flags;
    handle->stream = s;
    handle->format = format;
    handle->packetOffset = packetOffset;
    // A sequential handle is not moved here: it reads from wherever its stream already stands, so
    // its maker has to place the stream first.
    if (!(flags & kListSequential)) {
        if (const HRESULT hr = SeekAbsolute(s, packetOffset); FAILED(hr)) return hr;
    }
    *out = handle.release();
    return KS_INDEX_OK;
}

// Wraps a plain IStream in a buffered stream of its own and forces the handle to be sequential and
// owning, whatever `flags` holds. A null `out` is refused only by MakeHandle, after the stream was
// opened, and the failure path then closes it.
template <class Tag>
HRESULT MakeHandleEx(IStream* s, ULONG packetOffset, int format, int flags, Tag** out)
{
    if (out != nullptr) *out = nullptr;
    BUFFIO_TAG* stream = nullptr;
    if (const HRESULT hr = BuffIOInit(s, kExBufferSize, &stream); FAILED(hr)) return hr;
    // The seek has to happen here because MakeHandle skips it for sequential handles. Without it
    // the first record would be read from the stream's start instead of the packet's.
    if (const HRESULT hr = SeekAbsolute(stream, packetOffset); FAILED(hr)) {
        BuffIOCleanup(stream, 2);
        return hr;
    }
    const HRESULT hr =
        MakeHandle(stream, packetOffset, format, HandleFlags(flags) | kListSequential | kListOwnsStream, out);
    if (FAILED(hr)) BuffIOCleanup(stream, 2);
    return hr;
}

// Creates a temporary stream and puts the packet at its offset 0. The handle owns that stream only
// when `flags` has bit 4; without it, ending the handle leaves the stream open for the caller to
// close.
template <class Tag>
HRESULT MakeHandleTemp(const Kind& kind, int format, int flags, IOGetMon* monikers, Tag** out)
{
    if (out != nullptr) *out = nullptr;
    BUFFIO_TAG* stream = nullptr;
    if (const HRESULT hr = BuffIOCreate(kind.tempName, "", 0, kTempMode, kTempBufferSize, monikers, &stream);
        FAILED(hr))
        return hr;
    const HRESULT hr = MakeHandle(stream, 0, format, HandleFlags(flags), out);
    if (FAILED(hr)) BuffIOCleanup(stream, 1);
    return hr;
}

// Closes the stream if the handle owns it, but does not free the handle: the End functions hold it
// in a unique_ptr, which deletes it after this returns, even when closing failed. Any non-failing
// result of the close becomes KS_INDEX_OK.
HRESULT EndHandle(KS_RECORD_LIST* h)
{
    if (h == nullptr) return KS_INDEX_OK;
    HRESULT hr = KS_INDEX_OK;
    if ((h->flags & kListOwnsStream) && h->stream != nullptr) hr = BuffIOCleanup(h->stream, 1);
    return FAILED(hr) ? hr : KS_INDEX_OK;
}

// Seeks to the current offset unless the handle is sequential.
HRESULT SeekCurrent(KS_RECORD_LIST* h)
{
    // A sequential handle relies on each read or write leaving the stream at the next record, so
    // nothing else may move its stream in between.
    if (h->flags & kListSequential) return KS_OK;
    // The sum is made in 64 bits because stream positions have 32. With a packet at 0xFFFFFF00 and
    // a current offset of 0x200, a 32-bit sum would wrap to 0x100 and hit unrelated bytes; here it
    // is reported as damage.
    const std::uint64_t target = std::uint64_t{h->packetOffset} + h->current;
    if (target > 0xFFFFFFFFu) return KS_E_IDX_DAMAGED;
    return SeekAbsolute(h->stream, static_cast<ULONG>(target));
}

// Mode 2 goes to `value`, mode 3 to the packet's start, and mode 4 seeks again to the current
// offset. Offsets count from the packet, not from the stream. Unlike SeekCurrent this moves the
// stream of a sequential handle too. An unknown mode is refused before anything changes, but a
// failing seek leaves `current` at the new value.
HRESULT Position(KS_RECORD_LIST* h, ULONG value, int mode, bool remember)
{
    if (h == nullptr) return KS_E_IDX_NULL;
    switch (mode) {
        case 2:
            // `previous` has to be taken before `current` is overwritten. Groups ask for this and
            // items do not.
            if (remember) h->previous = h->current;
            h->current = value;
            break;
        case 3:
            if (remember) h->previous = h->current;
            h->current = 0;
            break;
        // Nothing to change: the seek below puts the stream back at `current` after something else
        // has moved it.
        case 4:
            break;
        default:
            return KS_E_IDX_POSITION;
    }
    const std::uint64_t target = std::uint64_t{h->packetOffset} + h->current;
    if (target > 0xFFFFFFFFu) return KS_E_IDX_DAMAGED;
    if (const HRESULT hr = SeekAbsolute(h->stream, static_cast<ULONG>(target)); FAILED(hr)) return hr;
    return KS_INDEX_OK;
}

// Grows `buffer` to `size` bytes when it is smaller.
bool Grow(std::vector<std::uint8_t>& buffer, std::size_t size)
{
    // Buffers are not shrunk, so after a long record the buffer is larger than a later, shorter
    // one needs. Take a record's ID and info lengths from the record, not from the size of the
    // vector.
    if (buffer.size() >= size) return true;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        // Turns the exception into a result, so that callers can return KS_E_IDX_MEMORY instead of
        // letting it escape through an HRESULT interface.
        return false;
    }
    return true;
}

// Checks a record's header (`kind.header` bytes) and takes its fields after the first eight bytes
// into `numbers` (four for groups, three for items) and the lengths of its ID and info.
HRESULT TakeHeader(const Kind& kind, const std::uint8_t* header, std::uint16_t* length,
                   std::uint16_t* reserved, std::uint32_t* numbers, ULONG* idLength, ULONG* infoLength)
{
    const ULONG recordLength = GetU16(header);
    // The extra 1 stands for the ID, which has at least one byte. Groups may therefore be 25 to
    // 16407 bytes long and items 21 to 16403.
    if (recordLength < kind.header + 1 || recordLength > kind.header + kMaxIdInfo) return KS_E_IDX_RECORD;
    // The lengths come from the differences between the offsets. A group of 32 bytes with ID
    // offset 24 and info offset 29 has an ID of 29 - 24 = 5 bytes and info of 32 - 29 = 3. An info
    // offset equal to the record length means empty info.
    const ULONG idOffset = GetU16(header + 2);
    const ULONG infoOffset = GetU16(header + 4);
    // The ID follows the header, the info the ID, and the ID is not empty.
    if (idOffset != kind.header || infoOffset <= idOffset || infoOffset > recordLength)
        return KS_E_IDX_RECORD;
    *idLength = infoOffset - idOffset;
    *infoLength = recordLength - infoOffset;
    *length = static_cast<std::uint16_t>(recordLength);
    *reserved = GetU16(header + 6);
    // Takes the fields at bytes 8, 12, 16 and 20 for a group, and at 8, 12 and 16 for an item.
    // `numbers` must have room for that many.
    for (ULONG k = 0; 8 + 4 * k < kind.header; ++k)
        numbers[k] = GetU32(header + 8 + 4 * k);
    return KS_INDEX_OK;
}

// Descrambles the ID and info in `id` and `info` when asked and points the record at them.
void TakeIdAndInfo(bool scramble, std::vector<std::uint8_t>& idBytes, ULONG idLength,
                   std::vector<std::uint8_t>& infoBytes, ULONG infoLength, __tagVARLENDATA* id,
                   __tagVARLENDATA* info)
{
    // ID and info are treated as two separate runs, each with its own length, because WriteRecord
    // scrambles them that way. Handling them as one run would break the match with stored records.
    if (scramble) {
        ByteScrambler2(idBytes.data(), idLength, idLength);
        ByteScrambler2(infoBytes.data(), infoLength, infoLength);
    }
    *id = {static_cast<std::uint16_t>(idLength), idBytes.data()};
    *info = {static_cast<std::uint16_t>(infoLength), infoLength != 0 ? infoBytes.data() : nullptr};
}

// Reads one record: its header fields into `numbers` (as TakeHeader), its ID and info into the
// handle's buffers.
HRESULT ReadRecord(KS_RECORD_LIST* h, const Kind& kind, std::uint16_t* length, std::uint16_t* reserved,
                   std::uint32_t* numbers, __tagVARLENDATA* id, __tagVARLENDATA* info)
{
    if (h == nullptr || length == nullptr) return KS_E_IDX_NULL;
    if (const HRESULT hr = SeekCurrent(h); FAILED(hr)) return hr;
    // Sized for the larger of the two headers; a bigger `Kind::header` would overrun it.
    std::uint8_t header[24];
    // The length is read on its own first, since it tells where the next record begins.
    if (const HRESULT hr = ReadExact(h->stream, header, 2, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
    const ULONG recordLength = GetU16(header);
    // TakeHeader makes this check again, but it is needed here too: a length out of range must be
    // refused before it is added to `current`.
    if (recordLength < kind.header + 1 || recordLength > kind.header + kMaxIdInfo) return KS_E_IDX_RECORD;
    // The handle moves on before the rest is read. If a later step fails, a handle that seeks will
    // therefore try the following record on its next call, not this one again.
    h->current += recordLength;
    if (const HRESULT hr = ReadExact(h->stream, header + 2, kind.header - 2, KS_E_IDX_DAMAGED); FAILED(hr))
        return hr;
    ULONG idLength = 0;
    ULONG infoLength = 0;
    if (const HRESULT hr = TakeHeader(kind, header, length, reserved, numbers, &idLength, &infoLength);
        FAILED(hr))
        return hr;
    if (!Grow(h->id, idLength) || !Grow(h->info, infoLength)) return KS_E_IDX_MEMORY;
    if (const HRESULT hr = ReadExact(h->stream, h->id.data(), idLength, KS_E_IDX_DAMAGED); FAILED(hr))
        return hr;
    if (const HRESULT hr = ReadExact(h->stream, h->info.data(), infoLength, KS_E_IDX_DAMAGED); FAILED(hr))
        return hr;
    // The record receives pointers into the handle's buffers, not copies. The next read through
    // the same handle overwrites or reallocates them, so a caller that needs the ID or info for
    // longer must copy it first.
    TakeIdAndInfo((h->flags & kListScramble) != 0, h->id, idLength, h->info, infoLength, id, info);
    return KS_INDEX_OK;
}

// One record from the packet's bytes (`available` of them from the record on); as ReadRecord, with
// ID and info copied into `idBytes` and `infoBytes`.
HRESULT DecodeRecord(const Kind& kind, const std::uint8_t* bytes, std::size_t available, bool scramble,
                     std::vector<std::uint8_t>& idBytes, std::vector<std::uint8_t>& infoBytes,
                     std::uint16_t* length, std::uint16_t* reserved, std::uint32_t* numbers,
                     __tagVARLENDATA* id, __tagVARLENDATA* info)
{
    // TakeHeader reads the whole fixed header without knowing how many bytes there are, so this
    // test has to come before it.
    if (available < kind.header) return KS_E_IDX_DAMAGED;
    ULONG idLength = 0;
    ULONG infoLength = 0;
    if (const HRESULT hr = TakeHeader(kind, bytes, length, reserved, numbers, &idLength, &infoLength);
        FAILED(hr))
        return hr;
    // A valid header can still announce more than the packet holds: with 30 bytes available, a
    // record of length 32 passes TakeHeader and is stopped here, before the copies below read past
    // the end.
    if (*length > available) return KS_E_IDX_DAMAGED;
    if (!Grow(idBytes, idLength) || !Grow(infoBytes, infoLength)) return KS_E_IDX_MEMORY;
    // Descrambling works in place, so it is done on copies and the packet's bytes stay as they
    // are. The decoded record points into the caller's two vectors and is valid only as long as
    // they are left unchanged.
    std::memcpy(idBytes.data(), bytes + kind.header, idLength);
    if (infoLength != 0) std::memcpy(infoBytes.data(), bytes + kind.header + idLength, infoLength);
    TakeIdAndInfo(scramble, idBytes, idLength, infoBytes, infoLength, id, info);
    return KS_INDEX_OK;
}

// The order is that of the stored fields at bytes 8, 12, 16 and 20. PutGroupInfo fills its array
// in the same order, and UpdateGroupInfo patches the second and fourth of them by offset.
void TakeGroupNumbers(const std::uint32_t* numbers, KS_GROUP_RECORD* record)
{
    record->number = numbers[0];
    record->itemCount = numbers[1];
    record->firstItem = numbers[2];
    record->lastItem = numbers[3];
}

// Stored at bytes 8, 12 and 16; UpdateItemOffset patches `link` at 16.
void TakeItemNumbers(const std::uint32_t* numbers, KS_ITEM_RECORD* record)
{
    record->number = numbers[0];
    record->groupOffset = numbers[1];
    record->link = numbers[2];
}

// Writes one record built whole in memory; the caller's ID and info are left as they were.
HRESULT WriteRecord(KS_RECORD_LIST* h, const Kind& kind, std::uint16_t* length, std::uint16_t reserved,
                    const std::uint32_t* numbers, const __tagVARLENDATA& id, const __tagVARLENDATA& info)
{
    const ULONG idLength = id.length;
    const ULONG infoLength = info.length;
    // TakeHeader refuses a record without an ID, so one must not be written. Info may be empty,
    // and only then may its pointer be null.
    if (idLength == 0 || id.data == nullptr || (infoLength != 0 && info.data == nullptr))
        return KS_E_IDX_RECORD;
    // The same bound as on reading, tested before the length is narrowed to 16 bits further down.
    if (idLength + infoLength > kMaxIdInfo) return KS_E_IDX_RECORD;
    if (const HRESULT hr = SeekCurrent(h); FAILED(hr)) return hr;
    const ULONG recordLength = kind.header + idLength + infoLength;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.assign(recordLength, 0);
    } catch (const std::bad_alloc&) {
        return KS_E_IDX_MEMORY;
    }
    // With a 5-byte ID and 3 bytes of info a group gets length 24 + 5 + 3 = 32, ID offset 24 and
    // info offset 29, which TakeHeader turns back into 5 and 3.
    PutU16(bytes.data(), static_cast<std::uint16_t>(recordLength));
    PutU16(bytes.data() + 2, static_cast<std::uint16_t>(kind.header));
    PutU16(bytes.data() + 4, static_cast<std::uint16_t>(kind.header + idLength));
    PutU16(bytes.data() + 6, reserved);
    for (ULONG k = 0; 8 + 4 * k < kind.header; ++k)
        PutU32(bytes.data() + 8 + 4 * k, numbers[k]);
    std::uint8_t* idBytes = bytes.data() + kind.header;
    std::memcpy(idBytes, id.data, idLength);
    if (infoLength != 0) std::memcpy(idBytes + idLength, info.data, infoLength);
    if (h->flags & kListScramble) {
        ByteScrambler2(idBytes, idLength, idLength);
        ByteScrambler2(idBytes + idLength, infoLength, infoLength);
    }
    // The caller's `length` and the handle's offset change only once the write has succeeded, so
    // after a failure a handle that seeks still points at the start of this record.
    if (const HRESULT hr = WriteExact(h->stream, bytes.data(), recordLength); FAILED(hr)) return hr;
    *length = static_cast<std::uint16_t>(recordLength);
    h->current += recordLength;
    return KS_INDEX_OK;
}

// Rewrites the 4-byte field at `fieldOffset` of a record through `change`, then returns to where
// the handle stood.
template <class Change>
HRESULT PatchField(KS_RECORD_LIST* h, ULONG recordOffset, ULONG fieldOffset, Change change)
{
    const ULONG back = BuffIOGetAbsPos(h->stream);
    // Both offsets are relative: with the packet at 1000, field 12 of the record at 100 lies at
    // 1000 + 100 + 12 = 1112. The handle's `current` plays no part and is not changed.
    const std::uint64_t at = std::uint64_t{h->packetOffset} + recordOffset + fieldOffset;
    if (at + 4 > 0xFFFFFFFFu) return KS_E_IDX_DAMAGED;
    std::uint8_t field[4];
    if (const HRESULT hr = SeekAbsolute(h->stream, static_cast<ULONG>(at)); FAILED(hr)) return hr;
    if (const HRESULT hr = ReadExact(h->stream, field, 4, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
    PutU32(field, change(GetU32(field)));
    // Reading the field moved the stream 4 bytes on, so it must go back or the new value would
    // land in the field after it.
    if (const HRESULT hr = SeekAbsolute(h->stream, static_cast<ULONG>(at)); FAILED(hr)) return hr;
    if (const HRESULT hr = WriteExact(h->stream, field, 4); FAILED(hr)) return hr;
    if (const HRESULT hr = SeekAbsolute(h->stream, back); FAILED(hr)) return hr;
    return KS_INDEX_OK;
}

// Takes the packet to run from its offset to the end of the stream, so whatever lies behind the
// records is copied as well. It leaves the handle's offset at 0.
HRESULT CopyAllTo(KS_RECORD_LIST* h, BUFFIO_TAG* to)
{
    if (h == nullptr || to == nullptr) return KS_E_IDX_NULL;
    // The size is learnt by a seek, so that a failure to learn it is reported.
    ULONG size = 0;
    if (const HRESULT hr = BuffIOSeek(h->stream, 0, 2, &size); FAILED(hr)) return hr;
    // Has to follow the size query, which leaves the stream at its end.
    if (const HRESULT hr = Position(h, 0, 3, false); FAILED(hr)) return hr;
    // A stream of 5000 bytes with the packet at 1200 gives 3800 to copy. One that ends at or
    // before the packet gives 0 rather than a wrapped, huge count.
    const ULONG bytes = size > h->packetOffset ? size - h->packetOffset : 0;
    ULONG copied = 0;
    if (const HRESULT hr = BuffIOCopyFrom(h->stream, to, nullptr, bytes, &copied); FAILED(hr)) return hr;
    return copied == bytes ? KS_INDEX_OK : KS_E_IDX_DAMAGED;
}

// Makes no seek before copying: the bytes go to where the handle's stream stands, so the caller
// must have placed it. Afterwards the handle is back at the packet's start, ready to read what was
// copied.
HRESULT CopyInto(BUFFIO_TAG* from, KS_RECORD_LIST* h, ULONG bytes)
{
    if (h == nullptr || from == nullptr) return KS_E_IDX_NULL;
    ULONG copied = 0;
    if (const HRESULT hr = BuffIOCopyFrom(from, h->stream, nullptr, bytes, &copied); FAILED(hr)) return hr;
    if (copied != bytes) return KS_E_IDX_DAMAGED;
    return Position(h, 0, 3, false);
}

}  // namespace

// The mask 5 keeps scrambling and ownership but drops the sequential bit, so a handle made on a
// caller's buffered stream seeks before each record. That lets the caller use the stream for other
// things in between.
HRESULT InitGroupInfo(BUFFIO_TAG* s, ULONG packetOffset, int format, int flags, GROUP_TAG** out)
{
    return MakeHandle(s, packetOffset, format, HandleFlags(flags & 5), out);
}
HRESULT InitItemInfo(BUFFIO_TAG* s, ULONG packetOffset, int format, int flags, ITEM_TAG** out)
{
    return MakeHandle(s, packetOffset, format, HandleFlags(flags & 5), out);
}
HRESULT InitGroupInfoEx(IStream* s, ULONG packetOffset, int format, int flags, GROUP_TAG** out)
{
    return MakeHandleEx(s, packetOffset, format, flags, out);
}
HRESULT InitItemInfoEx(IStream* s, ULONG packetOffset, int format, int flags, ITEM_TAG** out)
{
    return MakeHandleEx(s, packetOffset, format, flags, out);
}
HRESULT InitGroupInfoTemp(int format, int flags, IOGetMon* monikers, GROUP_TAG** out)
{
    return MakeHandleTemp(kGroups, format, flags, monikers, out);
}
HRESULT InitItemInfoTemp(int format, int flags, IOGetMon* monikers, ITEM_TAG** out)
{
    return MakeHandleTemp(kItems, format, flags, monikers, out);
}

// Frees the handle whatever the result, so it must not be used again even after a failure. Null is
// accepted and gives KS_INDEX_OK.
HRESULT EndGroupInfo(GROUP_TAG* g)
{
    std::unique_ptr<GROUP_TAG> handle(g);
    return EndHandle(g);
}
HRESULT EndItemInfo(ITEM_TAG* i)
{
    std::unique_ptr<ITEM_TAG> handle(i);
    return EndHandle(i);
}

// Affects only records read or written from now on; those already in the stream are not converted.
// It must match the way the stored records were written.
void SetGroupScramble(GROUP_TAG* g, int on)
{
    if (g != nullptr) g->flags = on ? g->flags | kListScramble : g->flags & ~kListScramble;
}
void SetItemScramble(ITEM_TAG* i, int on)
{
    if (i != nullptr) i->flags = on ? i->flags | kListScramble : i->flags & ~kListScramble;
}
void SetGroupNoDeleteListFlag(GROUP_TAG* g)
{
    if (g != nullptr) g->flags |= kListNoDeleteList;
}
HRESULT PauseGroupInfo(GROUP_TAG* g)
{
    return g != nullptr ? BuffIOReset(g->stream) : KS_INDEX_OK;
}
HRESULT PauseItemInfo(ITEM_TAG* i)
{
    return i != nullptr ? BuffIOReset(i->stream) : KS_INDEX_OK;
}

// The second parameter is ignored. Modes 2 and 3 also save the offset being left, for
// GetLastGroupInfoOffset; the item version keeps no such offset.
HRESULT PositionGroupInfo(GROUP_TAG* g, ULONG, ULONG value, int mode)
{
    return Position(g, value, mode, true);
}
HRESULT PositionItemInfo(ITEM_TAG* i, ULONG, ULONG value, int mode)
{
    return Position(i, value, mode, false);
}
ULONG GetGroupInfoOffset(GROUP_TAG* g)
{
    return g != nullptr ? g->current : 0;
}
ULONG GetItemInfoOffset(ITEM_TAG* i)
{
    return i != nullptr ? i->current : 0;
}
// Gives the start of the group last written, or the offset left by the last PositionGroupInfo in
// mode 2 or 3, whichever came later. Reading a group does not change it.
ULONG GetLastGroupInfoOffset(GROUP_TAG* g)
{
    return g != nullptr ? g->previous : 0;
}
// A sequential handle gives null because it does not seek before reading: a caller that moved the
// stream would put it out of step with its records.
BUFFIO_TAG* GetGroupBuffIO(GROUP_TAG* g)
{
    return g != nullptr && !(g->flags & kListSequential) ? g->stream : nullptr;
}
BUFFIO_TAG* GetItemBuffIO(ITEM_TAG* i)
{
    return i != nullptr && !(i->flags & kListSequential) ? i->stream : nullptr;
}
// Size of the whole stream, including any bytes in front of the packet.
ULONG GetSizeOfGroups(GROUP_TAG* g)
{
    return g != nullptr ? BuffIOGetStreamSize(g->stream) : 0;
}
ULONG GetSizeOfItems(ITEM_TAG* i)
{
    return i != nullptr ? BuffIOGetStreamSize(i->stream) : 0;
}
ULONG GetMaxGroupNum(GROUP_TAG*)
{
    return 0;  // no matching table is kept by these handles
}

// The numbers go through a local array, so the record's number fields keep their old values when
// the read fails. Its `length` and `reserved` may already have been replaced by then.
HRESULT GetGroupInfo(GROUP_TAG* g, KS_GROUP_RECORD* record)
{
    if (g == nullptr || record == nullptr) return KS_E_IDX_NULL;
    std::uint32_t numbers[4] = {};
    const HRESULT hr =
        ReadRecord(g, kGroups, &record->length, &record->reserved, numbers, &record->id, &record->info);
    if (FAILED(hr)) return hr;
    TakeGroupNumbers(numbers, record);
    return KS_INDEX_OK;
}

HRESULT GetItemInfo(ITEM_TAG* i, KS_ITEM_RECORD* record)
{
    if (i == nullptr || record == nullptr) return KS_E_IDX_NULL;
    std::uint32_t numbers[3] = {};
    const HRESULT hr =
        ReadRecord(i, kItems, &record->length, &record->reserved, numbers, &record->id, &record->info);
    if (FAILED(hr)) return hr;
    TakeItemNumbers(numbers, record);
    return KS_INDEX_OK;
}

HRESULT DecodeGroupRecord(const std::uint8_t* bytes, std::size_t available, bool scramble,
                          std::vector<std::uint8_t>& id, std::vector<std::uint8_t>& info,
                          KS_GROUP_RECORD* record)
{
    if (bytes == nullptr || record == nullptr) return KS_E_IDX_NULL;
    std::uint32_t numbers[4] = {};
    const HRESULT hr = DecodeRecord(kGroups, bytes, available, scramble, id, info, &record->length,
                                    &record->reserved, numbers, &record->id, &record->info);
    if (FAILED(hr)) return hr;
    TakeGroupNumbers(numbers, record);
    return KS_INDEX_OK;
}

HRESULT DecodeItemRecord(const std::uint8_t* bytes, std::size_t available, bool scramble,
                         std::vector<std::uint8_t>& id, std::vector<std::uint8_t>& info,
                         KS_ITEM_RECORD* record)
{
    if (bytes == nullptr || record == nullptr) return KS_E_IDX_NULL;
    std::uint32_t numbers[3] = {};
    const HRESULT hr = DecodeRecord(kItems, bytes, available, scramble, id, info, &record->length,
                                    &record->reserved, numbers, &record->id, &record->info);
    if (FAILED(hr)) return hr;
    TakeItemNumbers(numbers, record);
    return KS_INDEX_OK;
}

// `previous` is input and output: its link chooses the place, then the next record overwrites it.
// A link of 0 means the next item follows directly, not that the list has ended, so the caller has
// to know when to stop. For an item at 100 with length 40, link 0 reads at 140 and link 300 reads
// at 300. With link 0 the handle must still stand just behind the previous item.
HRESULT GetNextItemInfo(ITEM_TAG* i, KS_ITEM_RECORD* previous, ULONG* offset)
{
    if (i == nullptr || previous == nullptr) return KS_E_IDX_NULL;
    if (previous->link != 0) {
        if (const HRESULT hr = PositionItemInfo(i, 0, previous->link, 2); FAILED(hr)) return hr;
    }
    // Taken before the read, which moves `current` past the record.
    if (offset != nullptr) *offset = i->current;
    return GetItemInfo(i, previous);
}

HRESULT PutGroupInfo(GROUP_TAG* g, KS_GROUP_RECORD* record)
{
    if (g == nullptr || record == nullptr) return KS_E_IDX_NULL;
    const std::uint32_t numbers[4] = {record->number, record->itemCount, record->firstItem, record->lastItem};
    // WriteRecord advances `current`, so the start is saved first. It becomes `previous`, the
    // offset a caller can later give to UpdateGroupInfo.
    const std::uint32_t at = g->current;
    const HRESULT hr =
        WriteRecord(g, kGroups, &record->length, record->reserved, numbers, record->id, record->info);
    if (SUCCEEDED(hr)) g->previous = at;
    return hr;
}

HRESULT PutItemInfo(ITEM_TAG* i, KS_ITEM_RECORD* record)
{
    if (i == nullptr || record == nullptr) return KS_E_IDX_NULL;
    const std::uint32_t numbers[3] = {record->number, record->groupOffset, record->link};
    return WriteRecord(i, kItems, &record->length, record->reserved, numbers, record->id, record->info);
}

// Adds to the item count at byte 12 but replaces the last item's offset at byte 20: a count of 3
// with `addItems` 2 becomes 5. These are two separate writes, so if the second fails the count has
// already changed.
HRESULT UpdateGroupInfo(GROUP_TAG* g, ULONG recordOffset, ULONG addItems, ULONG lastItemOffset)
{
    if (g == nullptr) return KS_E_IDX_NULL;
    if (const HRESULT hr =
            PatchField(g, recordOffset, 12, [&](std::uint32_t count) { return count + addItems; });
        FAILED(hr))
        return hr;
    return PatchField(g, recordOffset, 20, [&](std::uint32_t) { return lastItemOffset; });
}

HRESULT UpdateItemOffset(ITEM_TAG* i, ULONG recordOffset, ULONG next)
{
    if (i == nullptr) return KS_E_IDX_NULL;
    const ULONG back = BuffIOGetAbsPos(i->stream);
    const std::uint64_t at = std::uint64_t{i->packetOffset} + recordOffset;
    if (at > 0xFFFFFFFFu) return KS_E_IDX_DAMAGED;
    std::uint8_t field[2];
    if (const HRESULT hr = SeekAbsolute(i->stream, static_cast<ULONG>(at)); FAILED(hr)) return hr;
    if (const HRESULT hr = ReadExact(i->stream, field, 2, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
    // A link is stored only for a gap. For an item at 100 with length 40, `next` 140 is where
    // reading goes on anyway and nothing is written, while `next` 300 is stored. A `next` that
    // lies before the item's end is ignored as well.
    if (std::uint64_t{recordOffset} + GetU16(field) >= next) {
        if (const HRESULT hr = SeekAbsolute(i->stream, back); FAILED(hr)) return hr;
        return KS_INDEX_OK;
    }
    return PatchField(i, recordOffset, 16, [&](std::uint32_t) { return next; });
}

HRESULT CopyAllGroupsToBuffIO(GROUP_TAG* g, BUFFIO_TAG* to)
{
    return CopyAllTo(g, to);
}
HRESULT CopyAllItemsToBuffIO(ITEM_TAG* i, BUFFIO_TAG* to)
{
    return CopyAllTo(i, to);
}
HRESULT CopyGroups(BUFFIO_TAG* from, GROUP_TAG* g, ULONG bytes)
{
    return CopyInto(from, g, bytes);
}
HRESULT CopyItems(BUFFIO_TAG* from, ITEM_TAG* i, ULONG bytes)
{
    return CopyInto(from, i, bytes);
}

// Reads 1, 2 or 4 stored bytes and leaves a native integer of that size in `out`, which must have
// room for it. Other sizes are refused before the stream is touched.
HRESULT ReadNumber(BUFFIO_TAG* s, unsigned char* out, unsigned short size)
{
    if (s == nullptr || out == nullptr) return KS_E_IDX_NULL;
    if (size != 1 && size != 2 && size != 4) return KS_E_IDX_NUMBER_SIZE;
    std::uint8_t bytes[4];
    if (const HRESULT hr = ReadExact(s, bytes, size, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
    if (size == 1) {
        *out = bytes[0];
    } else if (size == 2) {
        const std::uint16_t v = GetU16(bytes);
        // Copied bytewise because `out` is a plain byte pointer and need not be aligned for the
        // integer.
        std::memcpy(out, &v, 2);
    } else {
        const std::uint32_t v = GetU32(bytes);
        std::memcpy(out, &v, 4);
    }
    return KS_INDEX_OK;
}

// The reverse of ReadNumber: `in` holds a native integer of `size` bytes, which is converted to
// the stored form before it is written.
HRESULT WriteNumber(BUFFIO_TAG* s, const unsigned char* in, unsigned short size)
{
    if (s == nullptr || in == nullptr) return KS_E_IDX_NULL;
    if (size != 1 && size != 2 && size != 4) return KS_E_IDX_NUMBER_SIZE;
    std::uint8_t bytes[4];
    if (size == 1) {
        bytes[0] = *in;
    } else if (size == 2) {
        std::uint16_t v;
        std::memcpy(&v, in, 2);
        PutU16(bytes, v);
    } else {
        std::uint32_t v;
        std::memcpy(&v, in, 4);
        PutU32(bytes, v);
    }
    return WriteExact(s, bytes, size);
}
