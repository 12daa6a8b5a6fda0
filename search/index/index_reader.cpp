// Reading an index stream's prefix, packet table and info packet.
#include "search/index/index_reader.h"

#include "search/index/comp_number.h"
#include "search/index/index_io.h"
#include "search/io/window_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace {

using namespace ksift::index;

// Checks the four signature bytes, FF 'Q' at 0 and 1D 0B at 8, and that the version byte at 10 is
// not 0. Bytes 2 to 7 play no part in the decision. Everything after this test depends on the
// version, so it must run first.
bool PrefixIsIndex(const std::uint8_t* p)
{
    return p[0] == 0xFF && p[1] == 'Q' && p[8] == 0x1D && p[9] == 0x0B && p[10] != 0;
}

// Descriptors must lie inside the stream after the table, must not overlap, and the last one (the
// later on equal offsets) must end exactly at the end of the stream.
bool DescriptorsFit(const Idx_Information& info, int count, ULONG tableEnd, ULONG streamSize)
{
    // With no descriptors there would be no last packet to test at the end, and the index count -
    // 1 would be negative.
    if (count == 0) return false;
    std::array<int, 16> order{};
    for (int j = 1; j <= count; ++j) {
        // The sum is made in 64 bits, since an offset and a length of 32 bits each could wrap
        // round and seem to lie inside the stream.
        const std::uint64_t end = std::uint64_t{info.offsets[j]} + info.lengths[j];
        if (end > streamSize) return false;
        if (info.lengths[j] != 0 && info.offsets[j] < tableEnd) return false;
        order[static_cast<std::size_t>(j - 1)] = j;
    }
    // Sorting slot numbers rather than descriptors leaves the table as it is. The stable sort
    // keeps table order among equal offsets, which is what makes the later slot count as the last.
    std::stable_sort(order.begin(), order.begin() + count,
                     [&](int a, int b) { return info.offsets[a] < info.offsets[b]; });
    std::uint64_t previousEnd = 0;
    for (int i = 0; i < count; ++i) {
        const int j = order[static_cast<std::size_t>(i)];
        // An empty packet cannot overlap anything, so its offset may fall inside another packet.
        if (info.lengths[j] == 0) continue;
        if (info.offsets[j] < previousEnd) return false;
        previousEnd = std::uint64_t{info.offsets[j]} + info.lengths[j];
    }
    // Empty packets do take part here. In a stream of 1000 bytes whose last data packet covers 900
    // to 999, an empty descriptor at 950 sorts last and fails the test, while one at 1000 passes.
    const int last = order[static_cast<std::size_t>(count - 1)];
    return std::uint64_t{info.offsets[last]} + info.lengths[last] == streamSize;
}

// Slot 0 is how findpacket reports an absent type. The table is filled from slot 1 on, so slot 0
// keeps the zeros of the cleared record and an absent packet gets length 0 and offset 0.
void Place(Idx_Information& info, int slot, std::uint32_t& length, std::uint32_t& offset)
{
    length = info.lengths[slot];
    offset = info.offsets[slot];
}

// Numbers 0-49 and the title of the info packet `packet` (`size` bytes). False when damaged.
bool ParseInfoPacket(Idx_Information& info, const std::uint8_t* packet, std::size_t size)
{
    std::size_t titleStart = 0;
    std::uint32_t titleLength = 0;
    // From version 2 on the numbers have fixed places, so one size check covers them. Version 1
    // stores them as a run of variable-length numbers, and its title starts wherever that run
    // ends.
    if (info.version >= 2) {
        if (size < kTitleOffset) return false;
        for (int k = 0; k < kInfoNumbers; ++k)
            info.numbers[k] = GetU32(packet + 4 * k);
        titleLength = GetU32(packet + 4 * INFO_TITLE_LENGTH);
        titleStart = kTitleOffset;
    } else {
        // ReadCompNumber moves pos past each number it reads, so the title length must be read
        // right after number 28 and the title right after that.
        std::size_t pos = 0;
        for (int k = 0; k <= 28; ++k)
            if (!ReadCompNumber(packet, size, &pos, kCompNumberFormatOld, &info.numbers[k])) return false;
        if (!ReadCompNumber(packet, size, &pos, kCompNumberFormatOld, &titleLength)) return false;
        titleStart = pos;
    }
    // Version 4 is taken as unscrambled whatever its packet says. Clearing the number here covers
    // the title below and callers that read the number later.
    if (info.version == 4) info.numbers[INFO_SCRAMBLED] = 0;
    // This bound must come before the copy, because titleLength comes from the file and info.title
    // has a fixed size.
    if (titleLength > kMaxTitle) return false;
    info.titleLength = titleLength;
    if (titleStart + titleLength > size) {
        info.titleLength = 0;  // a title running past the packet reads as empty
        return true;
    }
    std::memcpy(info.title, packet + titleStart, titleLength);
    // The title is unscrambled in place, by one routine for version 2 and another for later
    // versions. The terminating zero is stored afterwards so that it is not scrambled with the
    // text.
    if (info.numbers[INFO_SCRAMBLED] == 1 && info.version > 1) {
        if (info.version == 2)
            ByteScrambler(info.title, titleLength, titleLength);
        else
            ByteScrambler2(info.title, titleLength, titleLength);
    }
    info.title[titleLength] = 0;
    return true;
}

// The size numbers must agree with their packets.
bool SizesAgree(const Idx_Information& info)
{
    // The product is made in 64 bits so that a huge granule count cannot wrap to the right length.
    // Versions 1 to 3 have no own delete list placed, so there the matching number has to be 0 as
    // well.
    const std::uint32_t recordSize = info.numbers[INFO_GRANULE_RECORD_SIZE];
    const std::uint32_t expectedSize = info.version == 1 ? kOldGranuleRecordSize : kGranuleRecordSize;
    return recordSize == expectedSize &&
           std::uint64_t{info.numbers[INFO_GRANULES]} * recordSize == info.granulesLength &&
           info.numbers[INFO_MAIN_DELETES_LENGTH] == info.mainDeletesLength &&
           info.numbers[INFO_OWN_DELETES_LENGTH] == info.ownDeletesLength;
}

}  // namespace

// Tries the expected slot first and then the following ones, going from the last slot back to 1. A
// type expected in slot 9 but stored in slot 3 is found after passing 9 to 15, 1 and 2. If a type
// occurs twice, the first one met from the expected slot wins.
int findpacket(const std::uint16_t* types, int type, int expectedSlot)
{
    if (types == nullptr || expectedSlot < 1 || expectedSlot > static_cast<int>(kDescriptorCount)) return 0;
    int slot = expectedSlot;
    for (int probe = 0; probe < 14; ++probe) {
        if (types[slot] == type) return slot;
        slot = slot == static_cast<int>(kDescriptorCount) ? 1 : slot + 1;
    }
    return 0;
}

// Works from the outside in: prefix, table, descriptor check, packet places, identifier, info
// packet, and last the agreement of sizes. No offset from the table is used for a seek before
// DescriptorsFit has accepted the whole table. After a failure the stream position is wherever the
// last step left it.
HRESULT GetIdxFileInfo(BUFFIO_TAG* idx, Idx_Information* out)
{
    if (idx == nullptr || out == nullptr) return IDX_E_FORMAT;
    Idx_Information& info = *out;
    std::uint8_t prefix[kPrefixSize];
    if (FAILED(SeekAbsolute(idx, 0)) || FAILED(ReadExact(idx, prefix, kPrefixSize, IDX_E_FORMAT)))
        return IDX_E_FORMAT;
    if (!PrefixIsIndex(prefix)) return IDX_E_FORMAT;
    info.version = prefix[10];
    const int count = prefix[18];
    const ULONG tableSize = GetU16(prefix + 20);
    // Version 3 is held to neither exact size, only to the upper limits checked next.
    if (info.version > 3 && tableSize != kTableSize) return IDX_E_FORMAT;
    if (info.version < 3 && tableSize != kOldTableSize) return IDX_E_FORMAT;
    // Neither a longer table nor more descriptors fit the record.
    if (tableSize > kTableSize || count > static_cast<int>(kDescriptorCount) ||
        static_cast<ULONG>(count) * kDescriptorSize > tableSize)
        return IDX_E_FORMAT;
    std::uint8_t table[kTableSize];
    if (FAILED(ReadExact(idx, table, tableSize, IDX_E_FORMAT))) return IDX_E_FORMAT;
    // A descriptor holds the type in bytes 0-1, the length in 2-5 and the offset in 6-9. Slots
    // count from 1, which leaves slot 0 free to stand for an absent packet.
    for (int j = 1; j <= count; ++j) {
        const std::uint8_t* d = table + (j - 1) * kDescriptorSize;
        info.types[j] = GetU16(d);
        info.lengths[j] = GetU32(d + 2);
        info.offsets[j] = GetU32(d + 6);
    }
    if (!DescriptorsFit(info, count, kPrefixSize + tableSize, BuffIOGetStreamSize(idx))) return IDX_E_FORMAT;

    const std::uint16_t* types = info.types;
    const bool current = info.version >= 4;
    Place(info, findpacket(types, PACKET_INFO, 1), info.infoLength, info.infoOffset);
    Place(info, findpacket(types, PACKET_RESERVED2, 2), info.reserved2Length, info.reserved2Offset);
    Place(info, findpacket(types, PACKET_GROUPS, 3), info.groupsLength, info.groupsOffset);
    Place(info, findpacket(types, PACKET_ITEMS, 4), info.itemsLength, info.itemsOffset);
    Place(info, findpacket(types, PACKET_GRANULES, 5), info.granulesLength, info.granulesOffset);
    if (info.version == 1) {
        // Version 1 keeps the hit lists in type 7 and the word records in type 6.
        Place(info, findpacket(types, PACKET_WORDS, 7), info.hitsLength, info.hitsOffset);
        Place(info, findpacket(types, PACKET_HITS, 6), info.wordsLength, info.wordsOffset);
        // Version 1 takes its word index from the type 2 packet, so that packet is placed twice,
        // here and as reserved2.
        Place(info, findpacket(types, PACKET_RESERVED2, 2), info.wordIndexLength, info.wordIndexOffset);
    } else {
        Place(info, findpacket(types, PACKET_HITS, 6), info.hitsLength, info.hitsOffset);
        Place(info, findpacket(types, PACKET_WORDS, 7), info.wordsLength, info.wordsOffset);
    }
    if (current)
        Place(info, findpacket(types, PACKET_WORD_INDEX, 8), info.wordIndexLength, info.wordIndexOffset);
    // The word index holds slot 8 from version 4 on, so the main delete list is expected one slot
    // later than in older versions.
    Place(info, findpacket(types, PACKET_MAIN_DELETES, current ? 9 : 8), info.mainDeletesLength,
          info.mainDeletesOffset);
    if (current) {
        Place(info, findpacket(types, PACKET_OWN_DELETES, 10), info.ownDeletesLength, info.ownDeletesOffset);
        Place(info, findpacket(types, PACKET_RESERVED31, 11), info.reserved31Length, info.reserved31Offset);
        Place(info, findpacket(types, PACKET_IDENTIFIER, 15), info.identifierLength, info.identifierOffset);
        // Only the first kMaxIdentifierBytes are kept in memory. identifierLength still holds the
        // full length, which GetIdxID needs for its stream.
        const ULONG idBytes = std::min(info.identifierLength, kMaxIdentifierBytes);
        if (idBytes != 0) {
            if (FAILED(SeekAbsolute(idx, info.identifierOffset))) return IDX_E_SEEK_ID;
            if (FAILED(ReadExact(idx, info.identifier, idBytes, IDX_E_READ_ID))) return IDX_E_READ_ID;
        }
    }

    // Nothing past the numbers and the title is read, so the packet is read only that far.
    if (info.infoLength == 0) return IDX_E_FORMAT;
    std::uint8_t packet[kInfoPacketSize];
    // The packet may be shorter or longer than the buffer. ParseInfoPacket gets the number of
    // bytes really read and checks against that.
    const ULONG packetBytes = std::min(info.infoLength, kInfoPacketSize);
    if (FAILED(SeekAbsolute(idx, info.infoOffset)) ||
        FAILED(ReadExact(idx, packet, packetBytes, IDX_E_FORMAT)))
        return IDX_E_FORMAT;
    if (!ParseInfoPacket(info, packet, packetBytes)) return IDX_E_FORMAT;

    // Versions 1 and 2 are brought to the current form here. This has to precede SizesAgree, which
    // compares the record size and the delete length set for version 1.
    if (info.version == 1) {
        info.numbers[INFO_GRANULE_RECORD_SIZE] = kOldGranuleRecordSize;
        const std::uint32_t flags = info.numbers[INFO_WORD_FLAGS];
        // Version 1 stores a bit's position counted from 1, where later versions store the mask:
        // 10 becomes 1 << 9 = 512. Values outside 1 to 32 become 0, which also avoids an invalid
        // shift.
        info.numbers[INFO_WORD_FLAGS] = flags >= 1 && flags <= 32 ? 1u << (flags - 1) : 0u;
        info.numbers[INFO_MAIN_DELETES_LENGTH] = info.mainDeletesLength;
    } else if (info.version == 2) {
        // The word-list index lay at the end of the word records.
        const std::uint32_t indexLength = info.numbers[INFO_WORD_INDEX_LENGTH];
        if (indexLength > info.wordsLength) return IDX_E_FORMAT;
        info.wordIndexLength = indexLength;
        // The offset must be computed before wordsLength shrinks. With words at 5000, length 1000
        // and an index of 120, the index starts at 5880 and 880 bytes of word records remain.
        info.wordIndexOffset = info.wordsOffset + info.wordsLength - indexLength;
        info.wordsLength -= indexLength;
    }
    if (!SizesAgree(info)) return IDX_E_FORMAT;
    if (FAILED(SeekAbsolute(idx, 0))) return IDX_E_FORMAT;
    return KS_OK;
}

HRESULT InitIdxIR(KS_IDX_IR** out)
{
    if (out == nullptr) return KS_E_IDX_NULL;
    *out = new (std::nothrow) KS_IDX_IR;
    if (*out == nullptr) return KS_E_IDX_MEMORY;
    // A record without its buffer is not handed out: if the title cannot be allocated, the record
    // is freed and *out is null again.
    try {
        (*out)->title.resize(512);
    } catch (const std::bad_alloc&) {
        delete *out;
        *out = nullptr;
        return KS_E_IDX_MEMORY;
    }
    return KS_INDEX_OK;
}

void CleanupIdxIR(KS_IDX_IR* scratch)
{
    delete scratch;
}

// Fills in defaults first and replaces them only once the index has been read and accepted, so
// after a failure past the null check *out holds the defaults.
HRESULT GetIdxAttrib(KS_IDX_IR* scratch, BUFFIO_TAG* idx, tag_INDEX_ATTRIBUTES* out)
{
    if (scratch == nullptr || out == nullptr) return KS_E_IDX_NULL;
    *out = tag_INDEX_ATTRIBUTES{};
    out->wordOptions = 15;
    out->wordFlags = 512;
    out->indexFlags = 3;
    out->builderParam = 5;
    out->wordChunk = 4;
    if (idx == nullptr) return KS_INDEX_OK;

    // The braces clear the record, which GetIdxFileInfo relies on for absent packets and numbers
    // it does not read.
    std::unique_ptr<Idx_Information> info(new (std::nothrow) Idx_Information{});
    if (!info) return KS_E_IDX_MEMORY;
    if (GetIdxFileInfo(idx, info.get()) < 0) return KS_E_IDX_FILE_INFO;
    if (info->version < 4) return KS_E_IDX_OLD_VERSION;
    const std::uint32_t titleLength = info->titleLength;
    // The buffer only grows, with one byte more than the title for the terminating zero. Growing
    // may move it, so a title pointer from an earlier call cannot be kept.
    if (scratch->title.size() < titleLength + 1) {
        try {
            scratch->title.assign(titleLength + 1, 0);
        } catch (const std::bad_alloc&) {
            return KS_E_IDX_MEMORY;
        }
    }
    std::memcpy(scratch->title.data(), info->title, titleLength);
    scratch->title[titleLength] = 0;
    out->titleLength = static_cast<std::uint16_t>(titleLength);
    out->title = scratch->title.data();

    const std::uint32_t f = info->numbers[INFO_DERIVED_FLAGS];
    auto bit = [&](int n) { return (f >> n) & 1u; };
    // The flag bits are reordered: stored bits 0, 3, 1, 2 become option bits 0, 1, 2, 3. Stored
    // 0x0B (bits 0, 1 and 3) gives 1 + 4 + 2 = 7.
    out->wordOptions = static_cast<std::uint16_t>(bit(0) | bit(3) << 1 | bit(1) << 2 | bit(2) << 3);
    // Bit 0 comes from the scramble number, not from the flags; stored bits 5, 13 and 14 become
    // bits 1, 2 and 3. An unscrambled index with 0x2020 gives 6.
    out->indexFlags =
        (info->numbers[INFO_SCRAMBLED] != 0 ? 1u : 0u) | bit(5) << 1 | bit(13) << 2 | bit(14) << 3;
    out->builderParam = static_cast<std::uint8_t>(bit(5) ? info->numbers[INFO_BUILDER_PARAM] : 0);
    // Bit 6 wins over 7 and 7 over 8. Level 0 therefore means either bit 6 or none of the three.
    out->builderLevel = bit(6) ? 0 : bit(7) ? 1 : bit(8) ? 2 : 0;
    out->wordFlags = static_cast<std::uint16_t>(info->numbers[INFO_WORD_FLAGS]);
    out->wordChunk = static_cast<std::uint16_t>(info->numbers[INFO_WORD_CHUNK]);
    out->baseCount = info->numbers[INFO_GRANULE_BASE] + info->numbers[INFO_GRANULES];
    out->mainDeletedCount = info->numbers[INFO_MAIN_DELETED];
    out->ownDeletedCount = info->numbers[INFO_OWN_DELETED];
    return KS_INDEX_OK;
}

HRESULT GetIdxID(BUFFIO_TAG* idx, IStream** out)
{
    if (out != nullptr) *out = nullptr;
    IStream* stream = BuffIOGetKSStream(idx);
    if (idx == nullptr || stream == nullptr || out == nullptr) return KS_E_IDX_NULL;
    std::unique_ptr<Idx_Information> info(new (std::nothrow) Idx_Information{});
    if (!info) return KS_E_IDX_WINDOW;
    if (GetIdxFileInfo(idx, info.get()) < 0) return KS_E_IDX_FILE_INFO;
    double position = 0;
    // A seek by 0 from the current place moves nothing and only reports the position, which the
    // new stream is given.
    if (const HRESULT hr = stream->Seek(0, STREAM_SEEK_CUR, &position); FAILED(hr)) return hr;
    if (info->identifierLength == 0) return KS_INDEX_OK;
    *out = new (std::nothrow)
        CKSISIStm(stream, info->identifierOffset, position, static_cast<double>(info->identifierLength));
    return *out != nullptr ? KS_INDEX_OK : KS_E_IDX_WINDOW;
}
