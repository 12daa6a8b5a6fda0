// The legacy character set: code-page tables and double-byte code mapping.
#include "search/legacy/legacy_codes.h"

namespace kslegacy {
namespace {

#include "search/legacy/code_page_tables.inc"

// Indexed by byte - 0xA1, 63 entries in a row: 0xA1 gives 0x0B00 and 0xDF gives 0x0B3E.
constexpr std::uint16_t kKatakana[0xDF - 0xA1 + 1] = {
#define KS_K(n) static_cast<std::uint16_t>(0x0B00 + (n))
    KS_K(0),  KS_K(1),  KS_K(2),  KS_K(3),  KS_K(4),  KS_K(5),  KS_K(6),  KS_K(7),  KS_K(8),  KS_K(9),
    KS_K(10), KS_K(11), KS_K(12), KS_K(13), KS_K(14), KS_K(15), KS_K(16), KS_K(17), KS_K(18), KS_K(19),
    KS_K(20), KS_K(21), KS_K(22), KS_K(23), KS_K(24), KS_K(25), KS_K(26), KS_K(27), KS_K(28), KS_K(29),
    KS_K(30), KS_K(31), KS_K(32), KS_K(33), KS_K(34), KS_K(35), KS_K(36), KS_K(37), KS_K(38), KS_K(39),
    KS_K(40), KS_K(41), KS_K(42), KS_K(43), KS_K(44), KS_K(45), KS_K(46), KS_K(47), KS_K(48), KS_K(49),
    KS_K(50), KS_K(51), KS_K(52), KS_K(53), KS_K(54), KS_K(55), KS_K(56), KS_K(57), KS_K(58), KS_K(59),
    KS_K(60), KS_K(61), KS_K(62),
#undef KS_K
};

// A row holds the kind, the code page, the first and last byte covered, and the codes for those
// bytes. The range 1 to 0 is empty, so the rows with a null table cover no byte.
constexpr CodePageTable kTables[] = {
    {kKindSingleByte, 1250, 0x80, 0xFF, kLegacyCp1250}, {kKindSingleByte, 1251, 0x80, 0xFF, kLegacyCp1251},
    {kKindSingleByte, 1252, 0x80, 0xFF, kLegacyCp1252}, {kKindSingleByte, 1253, 0x80, 0xFF, kLegacyCp1253},
    {kKindSingleByte, 1254, 0x80, 0xFF, kLegacyCp1254}, {kKindSingleByte, 1255, 0x80, 0xFF, kLegacyCp1255},
    {kKindSingleByte, 1256, 0x80, 0xFF, kLegacyCp1256}, {kKindDoubleByte, 932, 0xA1, 0xDF, kKatakana},
    {kKindDoubleByte, 936, 1, 0, nullptr},              {kKindDoubleByte, 949, 1, 0, nullptr},
    {kKindDoubleByte, 950, 1, 0, nullptr},
};
constexpr CodePageTable kEmpty = {kKindSingleByte, 0, 1, 0, nullptr};

bool In(std::uint32_t v, std::uint32_t low, std::uint32_t high)
{
    return v >= low && v <= high;
}

// The code of index i in the plane shared by the less common double-byte codes.
std::uint16_t PlaneCode(std::uint32_t i)
{
    // Rows of 64 codes with low bytes 0xBC to 0xFB: index 0 gives 0x2BBC, index 64 gives 0x2CBC.
    // Code pages 932, 936 and 950 all use this plane, so a code is unique only within its code
    // page: 0x81A1 in 936 and 0x8140 in 950 both give 0x2BBC.
    return static_cast<std::uint16_t>((i / 64 + 43) * 256 + i % 64 + 188);
}

// Skips every value whose low byte would be 0xFF.
std::uint16_t SkipFF(std::uint32_t base, std::uint32_t i)
{
    // Each block of 256 holds 255 codes. With base 0x8200, index 254 gives 0x82FE, 255 gives
    // 0x8300 and 510 gives 0x8400; i / 256 makes up for the values skipped before.
    return static_cast<std::uint16_t>(base + i + (i / 256 + 1 + i) / 256);
}

}  // namespace

// An unknown code page gets the empty table, so the reference is valid for any argument.
const CodePageTable& TableForCodePage(long codePage)
{
    for (const CodePageTable& table : kTables)
        if (table.codePage == codePage) return table;
    return kEmpty;
}

long CodePageForLanguage(unsigned index)
{
    static constexpr short kByIndex[40] = {
        1252, 1250, 1256, 1252, 1250, 1250, 1252, 1252, 1252, 1252,  // 0-9
        1252, 1256, 1252, 1252, 1252, 1252, 1252, 1252, 1253, 1255,  // 10-19
        1250, 1252, 1252, 1252, 1250, 1252, 1252, 1251, 1250, 1252,  // 20-29
        1252, 1251, 1256, 1254, 932,  949,  950,  936,  950,  950,   // 30-39
    };
    return index < 40 ? kByIndex[index] : -1;
}

// `code` is the lead byte times 256 plus the trail byte. 0 means that the pair is not valid in the
// code page; a code page not listed returns the code unchanged.
std::uint16_t CjkToLegacy(long codePage, std::uint32_t code)
{
    const std::uint32_t lead = code >> 8;
    const std::uint32_t trail = code & 0xFF;
    switch (codePage) {
        case 932: {
            if (!In(code, 0x8140, 0xFCFC) || In(code, 0x9FFD, 0xE03F) || !In(trail, 0x40, 0xFC) || trail == 0x7F)
                return 0;
            if (code < 0xF040) {
                // Closes the gap between leads 0x9F and 0xE0: 0x8140 gives 0x2400, 0x9F40 gives
                // 0x4200 and 0xE040 gives 0x4300.
                std::uint32_t c = code > 0x9FFC ? code - 0x4000 : code;
                c -= 0x5D40;
                // Trail 0x7F does not occur, so later trails move down by one: 0x817E gives 0x243E
                // and 0x8180 gives 0x243F. Low bytes thus end at 0xBB, just below those of
                // PlaneCode, which keeps the two branches apart.
                if (trail > 0x7F) --c;
                return static_cast<std::uint16_t>(c);
            }
            std::uint32_t t = trail - 0x40;
            if (t > 0x3F) --t;
            // Leads 0xF0 to 0xFC become 0 to 12, with 188 trails each: 0xF040 gives 0x2BBC and
            // 0xF140 gives 0x2DF8.
            return PlaneCode(t + ((lead + 0x10) % 256) * 188);
        }
        case 936:
            if (!In(code, 0x81A1, 0xFEFE) || !In(trail, 0xA1, 0xFE)) return 0;
            if (lead > 0xA0) return SkipFF(0x8200, (trail - 0xA1) + (lead - 0xA1) * 94);
            return PlaneCode((trail - 0xA1) + (lead - 0x81) * 94);
        case 949: {
            if (!In(code, 0xA1A1, 0xFEFE) || !In(trail, 0xA1, 0xFE)) return 0;
            const std::uint32_t u = lead - 0xA1;
            // Two leads share one high byte, the second starting at low byte 0x5E: 0xA1A1 gives
            // 0x5300, 0xA2A1 gives 0x535E and 0xA3A1 gives 0x5400.
            const std::uint32_t low = u % 2 == 0 ? trail - 0xA1 : trail - 0x43;
            return static_cast<std::uint16_t>((0x53 + u / 2) << 8 | low);
        }
        case 950: {
            if (!In(code, 0x8140, 0xFEFE) || !(In(trail, 0x40, 0x7E) || In(trail, 0xA1, 0xFE))) return 0;
            // Joins the two trail ranges into 0 to 156: 0x7E gives 62 and 0xA1 gives 63.
            const std::uint32_t t = trail > 0x7E ? trail - 0x40 - 0x22 : trail - 0x40;
            if (lead > 0xA0) return SkipFF(0xA500, (lead - 0xA1) * 157 + t);
            return PlaneCode((lead - 0x81) * 157 + t);
        }
        default:
            return static_cast<std::uint16_t>(code);
    }
}

// `byte` must be 0 to 255; a sign-extended negative value turns into a huge unsigned one and is
// never a lead. For 932 the bytes 0xA1 to 0xDF are left out, as they are the single-byte codes of
// kKatakana.
bool IsLeadByte(long codePage, int byte)
{
    switch (codePage) {
        case 932:
            return In(static_cast<std::uint32_t>(byte), 0x81, 0x9F) || In(static_cast<std::uint32_t>(byte), 0xE0, 0xFC);
        case 936:
        case 950:
            return In(static_cast<std::uint32_t>(byte), 0x81, 0xFE);
        case 949:
            return In(static_cast<std::uint32_t>(byte), 0xA1, 0xFE);
        default:
            return false;
    }
}

}  // namespace kslegacy
