// The index stream format shared by its writer and readers: the 26-byte prefix, the packet table
// of 15 descriptors, the info packet and its numbers, the records that hold them in memory
// (Idx_Information for readers, KS_MFI_InfoPacket for the writer), the little-endian number helpers
// and the keyless byte scramblers. Every multi-byte integer here is little-endian.
//
// The scramblers only obscure bytes; they use no key and protect nothing.
#pragma once

#include "platform/com/com_base.h"
#include "search/include/ks_results.h"

#include <cstdint>

class IKSNotifySite;
struct BUFFIO_TAG;

namespace ksift::index {

// ---- Prefix and packet table -------------------------------------------------------------------
inline constexpr ULONG kPrefixSize = 26;
inline constexpr ULONG kDescriptorCount = 15;
inline constexpr ULONG kDescriptorSize = 10;
inline constexpr ULONG kTableSize = kDescriptorCount * kDescriptorSize;  // 150
inline constexpr ULONG kOldTableSize = 100;                              // versions 1 and 2
inline constexpr ULONG kInfoPacketOffset = kPrefixSize + kTableSize;     // 176
inline constexpr ULONG kInfoPacketSize = 544;
inline constexpr ULONG kFirstDataOffset = kInfoPacketOffset + kInfoPacketSize;  // 720
inline constexpr std::uint8_t kMajorVersion = 5;
inline constexpr std::uint8_t kMinorVersion = 1;
// The prefix as the writer stores it.
inline constexpr std::uint8_t kPrefix[kPrefixSize] = {0xFF,
                                                      'Q',
                                                      'Z',
                                                      'V',
                                                      0xFF,
                                                      0xFF,
                                                      0xFF,
                                                      0x7F,
                                                      0x1D,
                                                      0x0B,
                                                      kMajorVersion,
                                                      kMinorVersion,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0xFD,
                                                      0xFF,
                                                      kDescriptorCount,
                                                      0,
                                                      kTableSize,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0};

// Packet types, in slot order (slot = index + 1).
inline constexpr std::uint16_t kPacketTypes[kDescriptorCount] = {1,  2,  3,  4,  5,  6,  7, 8,
                                                                 20, 21, 31, 32, 33, 34, 40};
enum PacketType : std::uint16_t {
    PACKET_INFO = 1,
    PACKET_RESERVED2 = 2,
    PACKET_GROUPS = 3,
    PACKET_ITEMS = 4,
    PACKET_GRANULES = 5,
    PACKET_HITS = 6,
    PACKET_WORDS = 7,
    PACKET_WORD_INDEX = 8,
    PACKET_MAIN_DELETES = 20,
    PACKET_OWN_DELETES = 21,
    PACKET_RESERVED31 = 31,
    PACKET_IDENTIFIER = 40,
};

// ---- Info packet -------------------------------------------------------------------------------
inline constexpr int kInfoNumbers = 50;            // numbers 0-49; number 50 is the title length
inline constexpr ULONG kTitleOffset = 204;         // title bytes in a version 2+ info packet
inline constexpr ULONG kMaxTitle = 200;            // bytes of title kept
inline constexpr ULONG kChecksumOffset = 140;      // numbers 35-49
inline constexpr ULONG kWordSpaceOffset = 104;     // number 26
inline constexpr ULONG kMaxIdentifierBytes = 100;  // identifier bytes a reader keeps
inline constexpr ULONG kGranuleRecordSize = 16;    // number 29 as written
inline constexpr ULONG kOldGranuleRecordSize = 8;  // number 29 of version 1 files

// Info numbers by meaning.
enum InfoNumber : int {
    INFO_WORDS = 0,
    INFO_HITS = 1,
    INFO_GRANULE_BASE = 2,
    INFO_GRANULES = 3,
    INFO_WORD_FLAGS = 4,
    INFO_DERIVED_FLAGS = 5,
    INFO_WORD_INDEX_RECORDS = 6,
    INFO_MAIN_DELETED = 7,
    INFO_OWN_DELETED = 8,
    INFO_ITEMS_AT_GENERATION = 9,
    INFO_WORD_CHUNK = 10,
    INFO_BUILDER_PARAM = 12,
    INFO_WORDS_FED = 13,
    INFO_GRANULE_SHIFT = 17,
    INFO_GROUPS = 18,
    INFO_ITEM_GAP = 19,
    INFO_ITEMS = 21,
    INFO_ITEMS_LENGTH = 22,
    INFO_CARRIED_COUNT = 24,
    INFO_WORD_SPACE = 26,
    INFO_LANGUAGE = 28,
    INFO_GRANULE_RECORD_SIZE = 29,
    INFO_WORD_INDEX_LENGTH = 30,
    INFO_MAIN_DELETES_LENGTH = 31,
    INFO_OWN_DELETES_LENGTH = 32,
    INFO_PAUSE_COUNT = 33,
    INFO_SCRAMBLED = 34,
    INFO_CHECKSUMS = 35,  // 35-49
    INFO_TITLE_LENGTH = 50,
};

// ---- Result codes ------------------------------------------------------------------------------
// GetIdxFileInfo's own small negative codes.
inline constexpr HRESULT IDX_E_FORMAT = -709;   // bad prefix, table or info packet
inline constexpr HRESULT IDX_E_MEMORY = -703;   // no memory
inline constexpr HRESULT IDX_E_SEEK_ID = -706;  // cannot seek to the identifier
inline constexpr HRESULT IDX_E_READ_ID = -701;  // cannot read the identifier
// The index routines' codes.
inline constexpr HRESULT KS_E_IDX_NULL = KSFailure(KS_COMP_INDEX, 0x3C);         // 0x8004F03C
inline constexpr HRESULT KS_E_IDX_ALREADY = KSFailure(KS_COMP_INDEX, 0x3D);      // 0x8004F03D
inline constexpr HRESULT KS_E_IDX_MEMORY = KSFailure(KS_COMP_INDEX, 0x3E);       // 0x8004F03E
inline constexpr HRESULT KS_E_IDX_WINDOW = KSFailure(KS_COMP_INDEX, 0x00);       // 0x8004F000
inline constexpr HRESULT KS_E_IDX_RECORD = KSFailure(KS_COMP_INDEX, 0x41);       // 0x8004F041
inline constexpr HRESULT KS_E_IDX_FILE_INFO = KSFailure(KS_COMP_INDEX, 0x46);    // 0x8004F046
inline constexpr HRESULT KS_E_IDX_POSITION = KSFailure(KS_COMP_INDEX, 0x4A);     // 0x8004F04A
inline constexpr HRESULT KS_E_IDX_END = KSFailure(KS_COMP_INDEX, 0x4B);          // 0x8004F04B
inline constexpr HRESULT KS_E_IDX_DAMAGED = KSFailure(KS_COMP_INDEX, 0x50);      // 0x8004F050
inline constexpr HRESULT KS_E_IDX_NUMBER_SIZE = KSFailure(KS_COMP_INDEX, 0x59);  // 0x8004F059
inline constexpr HRESULT KS_E_IDX_WORD_RECORD = KSFailure(KS_COMP_INDEX, 0x60);  // 0x8004F060
inline constexpr HRESULT KS_E_IDX_WLI_RECORD = KSFailure(KS_COMP_INDEX, 0x64);   // 0x8004F064
inline constexpr HRESULT KS_E_IDX_OLD_VERSION = KSFailure(KS_COMP_INDEX, 0x67);  // 0x8004F067
inline constexpr HRESULT KS_E_IDX_HITS_FULL = KSFailure(KS_COMP_INDEX, 0xC2);    // 0x8004F0C2
inline constexpr HRESULT KS_E_IDX_HITS_ORDER = KSFailure(KS_COMP_INDEX, 0xC3);   // 0x8004F0C3
inline constexpr HRESULT KS_E_IDX_WORD_TOO_LONG = KSFailure(0x84, 0x41);         // 0x8084F041
inline constexpr HRESULT KS_E_BITS_MEMORY = KSFailure(KS_COMP_OBJECT, 0x00);     // 0x8000F000

// ---- Little-endian numbers ---------------------------------------------------------------------
inline std::uint16_t GetU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t GetU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void PutU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace ksift::index

// ---- Records -----------------------------------------------------------------------------------

// What GetIdxFileInfo reads; callers clear it first. Arrays by slot are indexed 1-15 (entry 0 stays
// clear, so a packet that is not found reads as empty).
struct Idx_Information {
    std::uint16_t types[16];
    std::uint32_t lengths[16];
    std::uint32_t offsets[16];
    // Length and offset of each packet by meaning.
    std::uint32_t infoLength, infoOffset;
    std::uint32_t reserved2Length, reserved2Offset;
    std::uint32_t groupsLength, groupsOffset;
    std::uint32_t itemsLength, itemsOffset;
    std::uint32_t granulesLength, granulesOffset;
    std::uint32_t hitsLength, hitsOffset;
    std::uint32_t wordsLength, wordsOffset;
    std::uint32_t wordIndexLength, wordIndexOffset;
    std::uint32_t mainDeletesLength, mainDeletesOffset;
    std::uint32_t ownDeletesLength, ownDeletesOffset;
    std::uint32_t reserved31Length, reserved31Offset;
    std::uint32_t identifierLength, identifierOffset;
    std::uint32_t version;
    std::uint32_t numbers[ksift::index::kInfoNumbers];
    std::uint32_t titleLength;
    std::uint8_t title[ksift::index::kMaxTitle + 1];
    std::uint8_t identifier[ksift::index::kMaxIdentifierBytes];
};

// The writer's record of a new index, filled by its caller before MakeFinalIndex.
struct KS_MFI_PacketPlace {
    std::uint32_t length;
    std::uint32_t offset;
    std::uint32_t checksum;
};
struct KS_MFI_InfoPacket {
    std::uint32_t prefixLength;  // 26
    std::uint32_t zero;
    std::uint32_t spare1;
    std::uint32_t tableLength;  // 150
    std::uint32_t tableOffset;  // 26
    std::uint32_t spare2;
    // Packets 1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 31, 40.
    KS_MFI_PacketPlace info, reserved2, groups, items, granules, hits, words, wordIndex, mainDeletes,
        ownDeletes, reserved31, identifier;
    // Packets 32, 33, 34: length and offset.
    std::uint32_t reserved32Length, reserved32Offset;
    std::uint32_t reserved33Length, reserved33Offset;
    std::uint32_t reserved34Length, reserved34Offset;
    std::uint32_t numbers0to21[22];
    std::uint32_t spare3[2];
    std::uint32_t number24;
    std::uint32_t spare4;
    std::uint32_t number26;
    std::uint32_t spare5;
    std::uint32_t numbers28to34[7];
    std::uint32_t checksums[15];  // numbers 35-49
    std::uint32_t titleLength;
    std::uint8_t title[ksift::index::kMaxTitle];
    std::uint32_t finalSize;
};

// Stores `value` at buf + *pos (little-endian) and advances *pos by 4.
void copynumbtobuff(unsigned char* buf, int* pos, std::uint32_t value);
// The little-endian number at buf + *pos; advances *pos by 4.
std::uint32_t copybufftonumb(const unsigned char* buf, int* pos);

// Scramble or unscramble `length` bytes in place (each is its own inverse). ByteScrambler2 XORs
// byte i with the low byte of start + i * step; ByteScrambler (titles of version-2 files) XORs
// every byte with the low byte of `start`. Neither uses a key: this obscures, it does not protect.
void ByteScrambler2(unsigned char* buf, ULONG length, ULONG start);
// ByteScrambler2's step between successive bytes: a constant of the format, shared by every writer
// and reader.
inline constexpr ULONG kScrambleStep = 0x5B;
// The keys ByteScrambler2 XORs with eight bytes in a row, the first of them with the low byte of
// `first`: byte j of the little-endian word is the j-th byte's key. Records are unscrambled eight
// bytes a step by the hundred thousand.
constexpr std::uint64_t ScrambleKeys8(std::uint32_t first)
{
    constexpr std::uint64_t kEach = 0x0101010101010101ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    // Byte j holds the key's step from the first byte of eight to the j-th.
    constexpr std::uint64_t kSteps = [] {
        std::uint64_t v = 0;
        for (std::uint64_t j = 8; j-- > 0;)
            v = v << 8 | ((j * kScrambleStep) & 0xFF);
        return v;
    }();
    const std::uint64_t base = (first & 0xFF) * kEach;  // byte-wise sums, no carry between bytes
    return ((base & kLow7) + (kSteps & kLow7)) ^ ((base ^ kSteps) & ~kLow7);
}
void ByteScrambler(unsigned char* buf, ULONG length, ULONG start);

// The checksum of one packet: CRC-32 from 777 without inversion over `length` bytes at `offset`,
// read through `buffer` in pieces of `chunk` bytes (reporting UpdateStatus(1, 0, 0) to `site` after
// each read when given). With `inMemory` the buffer already holds the packet. A packet of length 0
// has checksum 0. Returns 0x00040000, a stream failure, a site's negative answer, or 0x8004F050 when
// the packet cannot be read whole.
HRESULT KSCalcPacketCRC(BUFFIO_TAG* s, int inMemory, unsigned char* buffer, ULONG chunk, ULONG offset,
                        ULONG length, std::uint32_t* crc, IKSNotifySite* site);
