// GUID and its text form.
#include "server/base/guid.h"

#include <cstring>

#include "server/base/byte_text.h"

namespace {

constexpr int kPart1At = 1;
constexpr int kPart2At = 10;
constexpr int kPart3At = 19;
constexpr int kPart4At = 28;
constexpr int kPart5At = 33;
constexpr uint16_t kConfCompareBytes = 14;

const char kHexUpper[] = "0123456789ABCDEF";

// Writes `bytes` bytes of value, lowest-significance first (the little-endian memory order), as pairs of
// upper-case digits.
void FormatPart(char* at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        const auto b = static_cast<uint8_t>(value >> (8 * i));
        at[2 * i] = kHexUpper[b >> 4];
        at[2 * i + 1] = kHexUpper[b & 0x0F];
    }
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads `bytes` pairs of digits back into a value; false at the first character that is not a digit.
bool ParsePart(const char* at, int bytes, uint32_t* value)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int hi = HexValue(at[2 * i]);
        if (hi < 0) return false;
        const int lo = HexValue(at[2 * i + 1]);
        if (lo < 0) return false;
        v |= static_cast<uint32_t>(hi << 4 | lo) << (8 * i);
    }
    *value = v;
    return true;
}

}  // namespace

void Guid::ToString(char* text) const
{
    text[0] = '[';
    GuidFormatPart1(text, part1);
    text[9] = '-';
    GuidFormatPart2(text, part2);
    text[18] = '-';
    GuidFormatPart3(text, part3);
    text[27] = '-';
    GuidFormatPart4(text, part4);
    text[32] = '-';
    GuidFormatPart5(text, part5);
    text[37] = ']';
}

void Guid::GetParts(uint32_t* p1, uint32_t* p2, uint32_t* p3, uint16_t* p4, uint16_t* p5) const
{
    if (p1 != nullptr) *p1 = part1;
    if (p2 != nullptr) *p2 = part2;
    if (p3 != nullptr) *p3 = part3;
    if (p4 != nullptr) *p4 = part4;
    if (p5 != nullptr) *p5 = part5;
}

int GuidFromString(const char* text, Guid* guid)
{
    // In ascending position order, so that a terminator stops the reading before anything past it: the
    // separator positions are only checked for being the terminator, their values are not looked at.
    uint32_t p1, p2, p3, p4, p5;
    if (text[0] == 0 || !ParsePart(text + kPart1At, 4, &p1) || text[kPart2At - 1] == 0 ||
        !ParsePart(text + kPart2At, 4, &p2) || text[kPart3At - 1] == 0 ||
        !ParsePart(text + kPart3At, 4, &p3) || text[kPart4At - 1] == 0 ||
        !ParsePart(text + kPart4At, 2, &p4) || text[kPart5At - 1] == 0 ||
        !ParsePart(text + kPart5At, 2, &p5)) {
        return 0;
    }
    GuidSetParts(guid, p1, p2, p3, p4, p5);
    return 1;
}

int ConfGuidMatch(const Guid* a, const Guid* b)
{
    return unix_memcmp(a, b, kConfCompareBytes) == 0 ? 1 : 0;
}

int GuidEqual(const Guid* a, const Guid* b)
{
    return unix_memcmp(a, b, sizeof(Guid)) == 0 ? 1 : 0;
}

void GuidSetParts(Guid* guid, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5)
{
    guid->SetPart1(p1);
    guid->SetPart2(p2);
    guid->SetPart3(p3);
    guid->SetPart4(p4);
    guid->SetPart5(p5);
}

void GuidFormatPart1(char* text, uint32_t value)
{
    FormatPart(text + kPart1At, value, 4);
}

void GuidFormatPart2(char* text, uint32_t value)
{
    FormatPart(text + kPart2At, value, 4);
}

void GuidFormatPart3(char* text, uint32_t value)
{
    FormatPart(text + kPart3At, value, 4);
}

void GuidFormatPart4(char* text, uint16_t value)
{
    FormatPart(text + kPart4At, value, 2);
}

void GuidFormatPart5(char* text, uint16_t value)
{
    FormatPart(text + kPart5At, value, 2);
}
