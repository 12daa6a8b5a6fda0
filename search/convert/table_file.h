// The layout of the conversion-table file ("KS_CHRCNV", shipped as kschr215.dat): what the converter
// reads and the table generator writes. All numbers in the file are little-endian.
//
//   offset 0   9 bytes   signature "KS_CHRCNV", no terminator
//   offset 9   1 byte    major version (2)      offset 10  1 byte  minor version (0)
//   offset 33  u16       number of families (6)
//   offset 35  6 x 8     family descriptors: u16 family index, u16 record count, u32 records' offset
//   record (68 bytes):   u16 reserved, u16 flags, 8 x {u16 first code, u16 last code, u32 data offset}
//   segment data:        (last - first + 1) u16 values; segment s covers codes s * 8192 .. s * 8192 + 8191
#pragma once

#include <cstdint>

namespace kschr {

inline constexpr char kSignature[9] = {'K', 'S', '_', 'C', 'H', 'R', 'C', 'N', 'V'};
inline constexpr std::uint8_t kMajorVersion = 2;
inline constexpr std::uint8_t kMinorVersion = 0;
inline constexpr std::uint32_t kFamilyCountOffset = 33;
inline constexpr std::uint32_t kDescriptorsOffset = 35;
inline constexpr std::uint32_t kDescriptorSize = 8;
inline constexpr std::uint32_t kHeaderSize = kDescriptorsOffset + 6 * kDescriptorSize;  // 83

inline constexpr int kFamilyCount = 6;
inline constexpr int kSegmentCount = 8;
inline constexpr std::uint32_t kSegmentCodes = 8192;  // codes per segment
inline constexpr int kSegmentShift = 13;
inline constexpr std::uint32_t kSegmentDescriptorSize = 8;
inline constexpr std::uint32_t kRecordSize = 4 + kSegmentCount * kSegmentDescriptorSize;  // 68

// Families of records.
enum Family : int {
    kToUnicode = 0,    // one record per character set: byte code -> Unicode
    kFromUnicode = 1,  // one record per character set: Unicode -> byte code
    kLowerCase = 2,    // record 0: Unicode -> lower case
    kUpperCase = 3,    // record 0: Unicode -> upper case
    kBaseChar = 4,     // record 0: Unicode -> base character without diacritics
    kAttributes = 5,   // record 0: Unicode -> attribute bits
};

// Flags of a family-0 record.
inline constexpr std::uint16_t kFlagTwoByte = 0x2;  // the set's characters take two bytes
inline constexpr std::uint16_t kFlagViaBase = 0x4;  // converted through the base sets 29, 30 and 31

// In the case and base-character maps this value means "no mapping"; the converters and the
// generator use it for codes that have no counterpart.
inline constexpr std::uint16_t kNoMapping = 0x0020;

// Character attribute bits (the word breaker's meaning of each).
inline constexpr std::uint16_t ATTR_WORD1 = 0x0002;      // word character, class 1 (may hold join characters)
inline constexpr std::uint16_t ATTR_WORD2 = 0x0004;      // word character, class 2
inline constexpr std::uint16_t ATTR_WORD3 = 0x0008;      // word character, class 3
inline constexpr std::uint16_t ATTR_WORD4 = 0x0010;      // word character, class 4 (no variants)
inline constexpr std::uint16_t ATTR_DIGIT = 0x0020;      // digit
inline constexpr std::uint16_t ATTR_DELIMITER = 0x0040;  // ends a word
inline constexpr std::uint16_t ATTR_JOIN = 0x0080;       // kept inside a word when a word character follows
inline constexpr std::uint16_t ATTR_PUNCT1 = 0x0100;     // punctuation recorded after a word (terminal)
inline constexpr std::uint16_t ATTR_PUNCT2 = 0x0200;     // punctuation recorded after a word (other)
inline constexpr std::uint16_t ATTR_LINE = 0x0400;       // line boundary
inline constexpr std::uint16_t ATTR_SENTENCE = 0x0800;   // sentence boundary
inline constexpr std::uint16_t ATTR_PARAGRAPH = 0x1000;  // paragraph boundary

// Little-endian access to file bytes.
inline std::uint16_t ReadU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace kschr
