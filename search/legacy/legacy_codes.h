// The legacy character set of older word breakers (the converter's character set 32): the code
// pages' tables of legacy codes, the mapping of double-byte codes of code pages 932, 936, 949 and
// 950 to legacy codes, and their lead bytes. Pure functions and constant data; thread-safe.
// Legacy codes below 0x2400 are Unicode values; the double-byte code pages map above that.
#pragma once

#include <cstdint>

namespace kslegacy {

inline constexpr short kSetLegacy = 32;  // the converter's number of the legacy character set
inline constexpr std::int16_t kKindSingleByte = 258;  // the table maps the high half of the bytes
inline constexpr std::int16_t kKindDoubleByte = 260;  // a double-byte code page

// A code-page table: legacy codes of the codes first..last (none when last < first).
struct CodePageTable {
    std::int16_t kind;
    std::int16_t codePage;
    std::uint16_t first;
    std::uint16_t last;
    const std::uint16_t* codes;
};

// The table of `codePage`: 1250-1256, 932, 936, 949, 950, or the empty table (code page 0).
const CodePageTable& TableForCodePage(long codePage);
// The code page of a legacy language index 0-39; -1 above 39.
long CodePageForLanguage(unsigned index);
// The legacy code of the double-byte `code` (lead byte x 256 + trail byte) of `codePage`: 0 for
// an invalid code; the code itself for a code page that is not double-byte.
std::uint16_t CjkToLegacy(long codePage, std::uint32_t code);
// Whether `byte` leads a double-byte code of `codePage`.
bool IsLeadByte(long codePage, int byte);

}  // namespace kslegacy
