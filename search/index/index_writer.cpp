// Writing the prefix, table and info packet, and assembling a whole index stream.
#include "search/index/index_writer.h"

#include "search/include/ks_interfaces.h"
#include "search/index/index_fixups.h"
#include "search/index/index_io.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace ksift::index {

// Looks up one info-packet number by its index, from whichever field holds it: k = 30 reads
// numbers28to34[2]. An index that no field backs, a negative one included, gives 0. The items
// length comes from the packet's own length field, so the number and the table cannot disagree.
std::uint32_t WriterInfoNumber(const KS_MFI_InfoPacket& info, int k)
{
    if (k >= 0 && k <= 21) return info.numbers0to21[k];
    if (k == INFO_ITEMS_LENGTH) return info.items.length;
    if (k == INFO_CARRIED_COUNT) return info.number24;
    if (k == INFO_WORD_SPACE) return info.number26;
    if (k >= 28 && k <= 34) return info.numbers28to34[k - 28];
    return 0;
}

}  // namespace ksift::index

namespace {

using namespace ksift::index;

constexpr ULONG kChecksumChunk = 4096;

// The writer's packets in slot order, with the lengths of packets 32-34 beside them.
struct Slot {
    std::uint16_t type;
    // These pointers lead into the caller's info packet, so a write through them changes that
    // packet, and a Slot must not outlive it.
    std::uint32_t* length;
    std::uint32_t* offset;
    std::uint32_t* checksum;  // null for packets 32-34
};

// The order here is both the order of the table and the order of the packets in the file:
// writefilepref gives out offsets by it, and WriteChecksums places checksums by it. The position
// is not the type, so type 20 stands at position 8 and type 40 at 14. The streams have to be
// appended in this same order.
std::array<Slot, kDescriptorCount> Slots(KS_MFI_InfoPacket& i)
{
    return {{{1, &i.info.length, &i.info.offset, &i.info.checksum},
             {2, &i.reserved2.length, &i.reserved2.offset, &i.reserved2.checksum},
             {3, &i.groups.length, &i.groups.offset, &i.groups.checksum},
             {4, &i.items.length, &i.items.offset, &i.items.checksum},
             {5, &i.granules.length, &i.granules.offset, &i.granules.checksum},
             {6, &i.hits.length, &i.hits.offset, &i.hits.checksum},
             {7, &i.words.length, &i.words.offset, &i.words.checksum},
             {8, &i.wordIndex.length, &i.wordIndex.offset, &i.wordIndex.checksum},
             {20, &i.mainDeletes.length, &i.mainDeletes.offset, &i.mainDeletes.checksum},
             {21, &i.ownDeletes.length, &i.ownDeletes.offset, &i.ownDeletes.checksum},
             {31, &i.reserved31.length, &i.reserved31.offset, &i.reserved31.checksum},
             {32, &i.reserved32Length, &i.reserved32Offset, nullptr},
             {33, &i.reserved33Length, &i.reserved33Offset, nullptr},
             {34, &i.reserved34Length, &i.reserved34Offset, nullptr},
             {40, &i.identifier.length, &i.identifier.offset, &i.identifier.checksum}}};
}

// Gives a reference, so callers can also set the number. Only k from 0 to 21 and from 28 to 34
// have an element here; the ones between are reached through WriterInfoNumber.
std::uint32_t& Number(KS_MFI_InfoPacket& info, int k)
{
    return k <= 21 ? info.numbers0to21[k] : info.numbers28to34[k - 28];
}

// A failing answer from the site ends the writing, and every success code is folded into KS_OK.
// The site is used unchecked, so the entry points refuse a null one first.
HRESULT Progress(IKSNotifySite* site)
{
    const HRESULT answer = site->UpdateStatus(1, 0, 0);
    return FAILED(answer) ? answer : KS_OK;
}

// The output must stand exactly where the packet of `place` starts.
HRESULT ExpectAt(BUFFIO_TAG* out, std::uint32_t place)
{
    // A mismatch means that the streams appended so far do not have the lengths the table already
    // states.
    return BuffIOGetAbsPos(out) == place ? KS_OK : KS_E_IDX_DAMAGED;
}

// The lengths that an index without its lists writes as 0, kept aside and restored.
class ListLengthsAside {
  public:
    // writefilepref derives every offset from these lengths, so zeroing them first moves the later
    // packets up to close the gap. The delete lengths are zeroed both as packet lengths and as
    // numbers, because writefilepref refuses a pair that differs.
    ListLengthsAside(KS_MFI_InfoPacket& info, bool active) : m_active(active)
    {
        if (!m_active) return;
        // The number of entries has to match the size of m_fields and m_saved, ten each.
        std::uint32_t* fields[] = {&info.reserved2.length,
                                   &info.groups.length,
                                   &info.items.length,
                                   &info.mainDeletes.length,
                                   &info.ownDeletes.length,
                                   &info.identifier.length,
                                   &Number(info, INFO_GROUPS),
                                   &Number(info, INFO_ITEMS),
                                   &Number(info, INFO_MAIN_DELETES_LENGTH),
                                   &Number(info, INFO_OWN_DELETES_LENGTH)};
        for (std::size_t k = 0; k < std::size(fields); ++k) {
            m_fields[k] = fields[k];
            m_saved[k] = *fields[k];
            *fields[k] = 0;
        }
    }
    // Runs on every way out of MakeFinalIndex, failures included. Only the lengths and counts come
    // back; the offsets and the final size keep describing the shorter file that was written.
    ~ListLengthsAside()
    {
        if (!m_active) return;
        for (std::size_t k = 0; k < m_fields.size(); ++k)
            *m_fields[k] = m_saved[k];
    }
    // A copy would restore the same fields a second time.
    ListLengthsAside(const ListLengthsAside&) = delete;
    ListLengthsAside& operator=(const ListLengthsAside&) = delete;

  private:
    bool m_active;
    std::array<std::uint32_t*, 10> m_fields{};
    std::array<std::uint32_t, 10> m_saved{};
};

HRESULT SeekEnd(BUFFIO_TAG* out)
{
    return BuffIOSeek(out, 0, 2, nullptr);
}

// Has to follow every other change to packet contents, since each checksum is computed from the
// bytes now in the output. The row of checksums is written after the loop, so the info packet's
// own checksum is taken before that write.
HRESULT WriteChecksums(KS_MFI_InfoPacket& info, BUFFIO_TAG* out, IKSNotifySite* site)
{
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChecksumChunk]);
    if (!buffer) return KS_E_IDX_MEMORY;
    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    // One 4-byte entry for each slot, zeroed so that a skipped slot reads as 0. Skipped slots
    // still advance the position, which puts the checksum of packet 40 at byte 56 (slot 14).
    std::uint8_t bytes[15 * 4] = {};
    int slot = 0;
    for (const Slot& s : Slots(info)) {
        if (s.checksum == nullptr) {
            ++slot;  // packets 32-34 keep checksum 0
            continue;
        }
        if (const HRESULT hr = KSCalcPacketCRC(out, 0, buffer.get(), kChecksumChunk, *s.offset, *s.length,
                                               s.checksum, nullptr);
            FAILED(hr))
            return hr;
        PutU32(bytes + 4 * slot, *s.checksum);
        info.checksums[slot] = *s.checksum;
        ++slot;
    }
    if (const HRESULT hr = SeekAbsolute(out, info.info.offset + kChecksumOffset); FAILED(hr)) return hr;
    if (const HRESULT hr = WriteExact(out, bytes, sizeof bytes); FAILED(hr)) return hr;
    // The write above left the position near the front of the file.
    return SeekEnd(out);
}

// A null source counts as an empty one. If the table gives that packet a length, the next ExpectAt
// fails.
HRESULT AppendIf(IKSNotifySite* site, BUFFIO_TAG* out, BUFFIO_TAG* source)
{
    return source != nullptr ? writeinout(source, out, site) : KS_OK;
}

// The index from its hit lists on, with the word-number space and the checksums: the part that
// MakeFinalIndex and an index written in place share. `out` stands where the hit lists start.
HRESULT WriteFromHitLists(KS_MFI_InfoPacket& i, int flags, IKSNotifySite* site, BUFFIO_TAG* out, BUFFIO_TAG* hitLists,
                          BUFFIO_TAG* words, BUFFIO_TAG* wordIndex, BUFFIO_TAG* deleteLists, BUFFIO_TAG* identifier)
{
    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    // Without this flag nothing is appended, so the check below passes only when the table leaves
    // no room for these packets. An index written in place passes null for hitLists, as they
    // already stand in the output.
    if (flags & kWriterWordLists) {
        if (const HRESULT hr = AppendIf(site, out, hitLists); FAILED(hr)) return hr;
        if (const HRESULT hr = AppendIf(site, out, words); FAILED(hr)) return hr;
        if (const HRESULT hr = AppendIf(site, out, wordIndex); FAILED(hr)) return hr;
    }
    if (const HRESULT hr = ExpectAt(out, i.mainDeletes.offset); FAILED(hr)) return hr;
    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    // One stream holds both delete lists, the main one first as in the table. With lengths 40 and
    // 24 it must have exactly 64 bytes, or the check at the identifier's offset fails.
    if (i.mainDeletes.length != 0 || i.ownDeletes.length != 0) {
        if (const HRESULT hr = AppendIf(site, out, deleteLists); FAILED(hr)) return hr;
    }
    if (const HRESULT hr = ExpectAt(out, i.identifier.offset); FAILED(hr)) return hr;

    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    const PacketSpan wordSpan = {i.words.offset, i.words.length, Number(i, INFO_WORDS)};
    // Both this step and the next work on packets already in the output, and both come before the
    // checksums so that these cover the finished bytes.
    if (const HRESULT hr = FixupWordFrequencyBits(out, wordSpan, site); FAILED(hr)) return hr;
    const PacketSpan granuleSpan = {i.granules.offset, i.granules.length, Number(i, INFO_GRANULES)};
    if (const HRESULT hr =
            CalcMaxDocWordNumberSpace(out, granuleSpan, Number(i, INFO_GRANULE_SHIFT), &i.number26);
        FAILED(hr))
        return hr;
    // The word-number space is known only once the granules are in the file. writefilepref
    // therefore wrote 0 in this place, and the real value is patched in here.
    std::uint8_t space[4];
    PutU32(space, i.number26);
    if (const HRESULT hr = SeekAbsolute(out, i.info.offset + kWordSpaceOffset); FAILED(hr)) return hr;
    if (const HRESULT hr = WriteExact(out, space, 4); FAILED(hr)) return hr;
    // Needed even when there is no identifier to append, because the ExpectAt below reads the
    // current position.
    if (const HRESULT hr = SeekEnd(out); FAILED(hr)) return hr;

    if (i.identifier.length != 0) {
        if (const HRESULT hr = AppendIf(site, out, identifier); FAILED(hr)) return hr;
    }
    if (const HRESULT hr = ExpectAt(out, i.identifier.offset + i.identifier.length); FAILED(hr)) return hr;
    if (const HRESULT hr = WriteChecksums(i, out, site); FAILED(hr)) return hr;
    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    if (const HRESULT hr = SeekEnd(out); FAILED(hr)) return hr;
    i.finalSize = BuffIOGetAbsPos(out);
    return KS_INDEX_OK;
}

}  // namespace

// Expects `out` at position 0, since the offsets it computes count from the start of the file.
// Packet lengths must be set beforehand, except those of the info, granule and reserved 31
// packets, which it sets itself. The offsets it fills into `info` are what the later position
// checks compare against.
HRESULT writefilepref(KS_MFI_InfoPacket* info, BUFFIO_TAG* out)
{
    if (info == nullptr || out == nullptr) return KS_E_IDX_NULL;
    KS_MFI_InfoPacket& i = *info;
    // The values are changed in `info` itself, so the word-number space is later computed with the
    // same shift that is written here.
    if (Number(i, INFO_WORD_FLAGS) == 1) {
        Number(i, INFO_GRANULE_SHIFT) = 8;
        Number(i, INFO_ITEM_GAP) = 32;
    }
    // What the readers refuse is not written: other record sizes, size numbers that disagree with
    // their packets, and reserved packets that would have no bytes behind them.
    if (Number(i, INFO_GRANULE_RECORD_SIZE) != kGranuleRecordSize ||
        Number(i, INFO_MAIN_DELETES_LENGTH) != i.mainDeletes.length ||
        Number(i, INFO_OWN_DELETES_LENGTH) != i.ownDeletes.length || i.reserved2.length != 0 ||
        i.reserved32Length != 0 || i.reserved33Length != 0 || i.reserved34Length != 0)
        return KS_E_IDX_DAMAGED;
    // Multiplied in 64 bits, because a 32-bit product could wrap to a small length and slip past
    // the range check.
    const std::uint64_t granuleBytes = std::uint64_t{Number(i, INFO_GRANULES)} * kGranuleRecordSize;
    if (granuleBytes > 0xFFFFFFFFu) return KSFailure(KS_COMP_INDEX, KS_CODE_OUT_OF_RANGE);

    std::uint8_t packet[kInfoPacketSize] = {};
    for (int k = 0; k <= INFO_SCRAMBLED; ++k)
        if (k != 25 && k != 27) PutU32(packet + 4 * k, WriterInfoNumber(i, k));
    // A longer title is cut to kMaxTitle, and the cut length is the one written; info->titleLength
    // keeps its value.
    const ULONG titleLength = std::min<ULONG>(i.titleLength, kMaxTitle);
    if (kTitleOffset + titleLength > kInfoPacketSize) return KS_E_IDX_DAMAGED;
    PutU32(packet + 4 * INFO_TITLE_LENGTH, titleLength);
    std::memcpy(packet + kTitleOffset, i.title, titleLength);
    // Only the copy in the packet is scrambled; the caller's title stays as it was.
    if (Number(i, INFO_SCRAMBLED) == 1) ByteScrambler2(packet + kTitleOffset, titleLength, titleLength);

    i.prefixLength = kPrefixSize;
    i.zero = 0;
    i.tableLength = kTableSize;
    i.tableOffset = kPrefixSize;
    i.info.length = kInfoPacketSize;
    i.granules.length = static_cast<std::uint32_t>(granuleBytes);
    i.reserved31.length = 0;

    std::uint8_t table[kTableSize];
    // Packets lie back to back: if the groups start at 1000 with length 100 and the items take 50,
    // the items start at 1100 and the granules at 1150. An empty packet shares its offset with the
    // one after it. The sum is kept in 64 bits so that passing the 32-bit limit is noticed.
    std::uint64_t next = kInfoPacketOffset;
    int slot = 0;
    for (const Slot& s : Slots(i)) {
        if (next + *s.length > 0xFFFFFFFFu) return KSFailure(KS_COMP_INDEX, KS_CODE_OUT_OF_RANGE);
        *s.offset = static_cast<std::uint32_t>(next);
        // A descriptor holds the type at byte 0, the length at 2 and the offset at 6.
        std::uint8_t* d = table + kDescriptorSize * slot++;
        PutU16(d, s.type);
        PutU32(d + 2, *s.length);
        PutU32(d + 6, *s.offset);
        next += *s.length;
    }
    // Writing begins only after all checks have passed, so refused input leaves the output
    // untouched.
    if (const HRESULT hr = WriteExact(out, kPrefix, kPrefixSize); FAILED(hr)) return hr;
    if (const HRESULT hr = WriteExact(out, table, kTableSize); FAILED(hr)) return hr;
    if (const HRESULT hr = WriteExact(out, packet, kInfoPacketSize); FAILED(hr)) return hr;
    return KS_INDEX_OK;
}

// Copies the whole source, wherever it stood, to the end of `out`. The order of calls alone thus
// decides the layout.
HRESULT writeinout(BUFFIO_TAG* source, BUFFIO_TAG* out, IKSNotifySite* site)
{
    if (source == nullptr || out == nullptr) return KS_E_IDX_NULL;
    // The size is learnt by a seek, so that a failure to learn it is reported.
    ULONG size = 0;
    if (const HRESULT hr = BuffIOSeek(source, 0, 2, &size); FAILED(hr)) return hr;
    if (const HRESULT hr = BuffIOSeek(source, 0, 0, nullptr); FAILED(hr)) return hr;
    if (const HRESULT hr = SeekEnd(out); FAILED(hr)) return hr;
    ULONG copied = 0;
    if (const HRESULT hr = BuffIOCopyFrom(source, out, site, size, &copied); FAILED(hr)) return hr;
    // A short copy would shift every later packet away from its offset, so it counts as a failure.
    return copied == size ? KS_INDEX_OK : KS_E_IDX_DAMAGED;
}

// Builds the file front to back from finished streams: the prefix part, groups, items and granules
// here, the rest in WriteFromHitLists. Without kWriterComplete the groups, items, delete lists and
// identifier are left out, and their lengths are written as 0.
HRESULT MakeFinalIndex(KS_MFI_InfoPacket* info, int flags, IKSNotifySite* site, BUFFIO_TAG* groups,
                       BUFFIO_TAG* items, BUFFIO_TAG* granules, BUFFIO_TAG* out, BUFFIO_TAG* hitLists,
                       BUFFIO_TAG* words, BUFFIO_TAG* wordIndex, BUFFIO_TAG* deleteLists,
                       BUFFIO_TAG* identifier)
{
    if (info == nullptr || site == nullptr || out == nullptr) return KS_E_IDX_NULL;
    KS_MFI_InfoPacket& i = *info;
    // Clears a value left from an earlier run, which writefilepref would otherwise write.
    i.number26 = 0;
    const ListLengthsAside aside(i, !(flags & kWriterComplete));
    auto append = [&](BUFFIO_TAG* source) { return AppendIf(site, out, source); };

    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    if (const HRESULT hr = writefilepref(&i, out); FAILED(hr)) return hr;
    if (flags & kWriterComplete) {
        if (const HRESULT hr = append(groups); FAILED(hr)) return hr;
        if (const HRESULT hr = append(items); FAILED(hr)) return hr;
    }
    if (const HRESULT hr = ExpectAt(out, i.granules.offset); FAILED(hr)) return hr;
    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    // With no granules the packet length is 0, so the stream is ignored even if it has bytes.
    if (Number(i, INFO_GRANULES) != 0) {
        if (const HRESULT hr = append(granules); FAILED(hr)) return hr;
    }
    return WriteFromHitLists(i, flags, site, out, hitLists, words, wordIndex, deleteLists, identifier);
}

namespace ksift::index {

// First half of writing in place. The caller then writes the granules at *granulesAt and the hit
// lists right behind them, and hands the same position to FinishIndexInPlace.
HRESULT BeginIndexInPlace(BUFFIO_TAG* out, BUFFIO_TAG* groups, BUFFIO_TAG* items, IKSNotifySite* site,
                          ULONG* granulesAt)
{
    if (out == nullptr || site == nullptr || granulesAt == nullptr) return KS_E_IDX_NULL;
    // Offsets count from the start of the stream, so it must be empty.
    if (BuffIOGetStreamSize(out) != 0) return KS_E_IDX_DAMAGED;
    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    // The prefix, table and info packet are written over this room once every length is known.
    const std::array<std::uint8_t, kFirstDataOffset> room{};
    if (const HRESULT hr = WriteExact(out, room.data(), kFirstDataOffset); FAILED(hr)) return hr;
    if (const HRESULT hr = AppendIf(site, out, groups); FAILED(hr)) return hr;
    if (const HRESULT hr = AppendIf(site, out, items); FAILED(hr)) return hr;
    *granulesAt = BuffIOGetAbsPos(out);
    return KS_OK;
}

// Second half of writing in place: fills the room left at the front, checks what the caller wrote
// against the table, and appends the remaining packets.
HRESULT FinishIndexInPlace(KS_MFI_InfoPacket* info, IKSNotifySite* site, BUFFIO_TAG* out, ULONG granulesAt,
                           BUFFIO_TAG* words, BUFFIO_TAG* wordIndex, BUFFIO_TAG* deleteLists, BUFFIO_TAG* identifier)
{
    if (info == nullptr || site == nullptr || out == nullptr) return KS_E_IDX_NULL;
    KS_MFI_InfoPacket& i = *info;
    i.number26 = 0;
    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    // Taken before the front is rewritten, while the hit lists are still the last thing in the
    // file. With granulesAt 5000, 800 granule bytes and 200 bytes of hit lists, it must be 6000.
    ULONG hitsEnd = 0;
    if (const HRESULT hr = BuffIOSeek(out, 0, 2, &hitsEnd); FAILED(hr)) return hr;
    if (const HRESULT hr = SeekAbsolute(out, 0); FAILED(hr)) return hr;
    if (const HRESULT hr = writefilepref(&i, out); FAILED(hr)) return hr;
    // What was written in place must fill exactly the packets the table now gives it.
    if (granulesAt != i.granules.offset || hitsEnd != std::uint64_t{i.hits.offset} + i.hits.length)
        return KS_E_IDX_DAMAGED;
    // writefilepref left the position behind the info packet, while WriteFromHitLists checks and
    // appends from the end of the hit lists.
    if (const HRESULT hr = SeekEnd(out); FAILED(hr)) return hr;
    return WriteFromHitLists(i, kWriterComplete | kWriterWordLists, site, out, nullptr, words, wordIndex,
                             deleteLists, identifier);
}

}  // namespace ksift::index
