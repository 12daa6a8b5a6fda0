// Character-set records from iconv.
//
// What each record holds (a code is the byte, or first byte x 256 + second byte):
// - Single-byte sets: segment 0 maps the 256 bytes; Unicode characters map back to the byte iconv
//   gives them. Bytes and characters iconv refuses map to a space (0x20): inside a segment's range
//   the file has no other way to say "no code", and a space is what every lookup answers then.
// - Double-byte sets 25, 26, 27, 31 (GBK, code page 949, Big5, code page 932): single bytes and every
//   lead byte x trail byte pair iconv decodes to one BMP character; back the same way.
// - 29 and 30: JIS X 0208 and JIS X 0212 in 7-bit form (both bytes 0x21-0x7E), read through EUC-JP.
// - 57-63 and 59: converted through the base sets 29, 30 and 31 (flag 0x4); their own segment 0
//   holds EUC-JP's single bytes for direct one-byte lookups.
// - 55 (ISO-2022-JP): the ASCII it starts in; its escape sequences are the decoder's business.
// - 64, 65 (UTF-16 little- and big-endian): every code; the format writes a value below 256 as one
//   byte, so characters whose code has a zero high byte come out as one byte from Unicode.
// - 66 (UTF-8): one- and two-byte sequences (U+0000-U+07FF); longer ones do not fit a two-byte code.
// - 32 (the legacy set of older word breakers): legacy codes below 0x2400 are Unicode values; above
//   them the double-byte codes of code pages 932, 936, 949 and 950 by their legacy numbering (where
//   two code pages give one legacy code, the first of that order keeps it).
// - Every other number: a record without segments.
// Every segment of a record with data is present (see RecordFromMap), so only a broken file makes a
// lookup meet an absent segment.
#include "search/tools/charset_maps.h"

#include "search/convert/charset_numbers.h"
#include "search/convert/table_file.h"
#include "search/legacy/legacy_codes.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kschr {

namespace {

constexpr std::uint32_t kCodes = 0x10000;
constexpr std::uint16_t kSpace = 0x20;

// One iconv conversion, reset before every character.
class Iconv {
  public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (Ok()) iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // The whole of `input` converted and flushed, or nothing when iconv refuses any of it.
    std::optional<std::vector<std::uint8_t>> Convert(const std::vector<std::uint8_t>& input)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::vector<char> in(input.begin(), input.end());
        char out[16];
        char* inPtr = in.data();
        char* outPtr = out;
        std::size_t inLeft = in.size();
        std::size_t outLeft = sizeof out;
        if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
            return std::nullopt;
        if (iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        return std::vector<std::uint8_t>(out, outPtr);
    }

  private:
    iconv_t m_cd;
};

// The BMP unit `bytes` decode to, when they decode to exactly one.
std::optional<std::uint16_t> Decode(Iconv& toUtf16, const std::vector<std::uint8_t>& bytes)
{
    const auto out = toUtf16.Convert(bytes);
    if (!out || out->size() != 2) return std::nullopt;
    const std::uint16_t unit = static_cast<std::uint16_t>((*out)[0] | (*out)[1] << 8);
    if (unit >= 0xD800 && unit <= 0xDFFF) return std::nullopt;
    return unit;
}

// The bytes of the Unicode character `unit` in the set.
std::optional<std::vector<std::uint8_t>> Encode(Iconv& fromUtf16, std::uint16_t unit)
{
    if (unit >= 0xD800 && unit <= 0xDFFF) return std::nullopt;
    return fromUtf16.Convert({static_cast<std::uint8_t>(unit & 0xFF), static_cast<std::uint8_t>(unit >> 8)});
}

struct Maps {
    std::vector<std::uint16_t> to = std::vector<std::uint16_t>(kCodes, kSpace);
    std::vector<std::uint16_t> from = std::vector<std::uint16_t>(kCodes, kSpace);
};

bool Open(const char* name, std::unique_ptr<Iconv>& to, std::unique_ptr<Iconv>& from, std::string* error)
{
    to = std::make_unique<Iconv>("UTF-16LE", name);
    from = std::make_unique<Iconv>(name, "UTF-16LE");
    if (to->Ok() && from->Ok()) return true;
    *error = std::string("iconv has no converter for ") + name;
    return false;
}

// Single- and double-byte sets straight from iconv.
bool CodePageMaps(const char* name, short set, Maps& maps, std::string* error)
{
    std::unique_ptr<Iconv> to, from;
    if (!Open(name, to, from, error)) return false;
    for (std::uint32_t b = 0; b < 256; ++b) {
        if (TrailByteCount(set, static_cast<short>(b)) == 0) {
            if (const auto u = Decode(*to, {static_cast<std::uint8_t>(b)})) maps.to[b] = *u;
            continue;
        }
        for (std::uint32_t t = 0; t < 256; ++t)
            if (const auto u = Decode(*to, {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(t)}))
                maps.to[b * 256 + t] = *u;
    }
    for (std::uint32_t u = 0; u < kCodes; ++u) {
        const auto bytes = Encode(*from, static_cast<std::uint16_t>(u));
        if (!bytes) continue;
        if (bytes->size() == 1) maps.from[u] = (*bytes)[0];
        // Two-byte codes only for the double-byte sets (a single-byte set may spell a character with
        // a base letter and a combining mark).
        if (bytes->size() == 2 && TrailByteCount(set, (*bytes)[0]) == 1)
            maps.from[u] = static_cast<std::uint16_t>((*bytes)[0] << 8 | (*bytes)[1]);
    }
    return true;
}

// JIS X 0208 (29) or JIS X 0212 (30) in 7-bit form, through EUC-JP.
bool JisMaps(short set, Maps& maps, std::string* error)
{
    std::unique_ptr<Iconv> to, from;
    if (!Open("EUC-JP", to, from, error)) return false;
    const bool x0212 = set == kSetJis0212;
    for (std::uint32_t b0 = 0x21; b0 <= 0x7E; ++b0)
        for (std::uint32_t b1 = 0x21; b1 <= 0x7E; ++b1) {
            std::vector<std::uint8_t> euc = {static_cast<std::uint8_t>(b0 | 0x80),
                                             static_cast<std::uint8_t>(b1 | 0x80)};
            if (x0212) euc.insert(euc.begin(), 0x8F);
            if (const auto u = Decode(*to, euc)) maps.to[b0 * 256 + b1] = *u;
        }
    for (std::uint32_t u = 0; u < kCodes; ++u) {
        const auto bytes = Encode(*from, static_cast<std::uint16_t>(u));
        if (!bytes) continue;
        const std::size_t at = x0212 ? 1 : 0;
        if (bytes->size() != at + 2 || (x0212 && (*bytes)[0] != 0x8F) || (*bytes)[at] < 0xA1) continue;
        maps.from[u] = static_cast<std::uint16_t>(((*bytes)[at] & 0x7F) << 8 | ((*bytes)[at + 1] & 0x7F));
    }
    return true;
}

// EUC-JP's single bytes: the own segment of the sets converted through base sets.
bool EucSingleByteMaps(Maps& maps, std::string* error)
{
    std::unique_ptr<Iconv> to, from;
    if (!Open("EUC-JP", to, from, error)) return false;
    for (std::uint32_t b = 0; b < 256; ++b)
        if (const auto u = Decode(*to, {static_cast<std::uint8_t>(b)})) {
            maps.to[b] = *u;
            maps.from[*u] = static_cast<std::uint16_t>(b);
        }
    return true;
}

void AsciiMaps(Maps& maps)
{
    for (std::uint16_t c = 0; c < 0x80; ++c)
        maps.to[c] = maps.from[c] = c;
}

void Utf16Maps(bool littleEndian, Maps& maps)
{
    for (std::uint32_t c = 0; c < kCodes; ++c) {
        const auto swapped = static_cast<std::uint16_t>((c & 0xFF) << 8 | c >> 8);
        maps.to[c] = littleEndian ? swapped : static_cast<std::uint16_t>(c);
        maps.from[c] = littleEndian ? swapped : static_cast<std::uint16_t>(c);
    }
}

void Utf8Maps(Maps& maps)
{
    for (std::uint32_t u = 0; u < 0x800; ++u) {
        const std::uint16_t code =
            u < 0x80 ? static_cast<std::uint16_t>(u)
                     : static_cast<std::uint16_t>((0xC0 | u >> 6) << 8 | (0x80 | (u & 0x3F)));
        maps.to[code] = static_cast<std::uint16_t>(u);
        maps.from[u] = code;
    }
}

const std::map<short, const char*>& CodePages()
{
    static const std::map<short, const char*> pages = {
        {kSetWindows1250, "CP1250"}, {kSetWindows1251, "CP1251"}, {kSetLatin1, "ISO-8859-1"},
        {kSetWindows1253, "CP1253"}, {kSetWindows1254, "CP1254"}, {kSetWindows1255, "CP1255"},
        {kSetWindows1256, "CP1256"}, {kSetWindows1258, "CP1258"}, {9, "ISO-8859-2"},
        {10, "ISO-8859-3"},          {11, "ISO-8859-4"},          {12, "ISO-8859-5"},
        {13, "ISO-8859-6"},          {14, "ISO-8859-7"},          {15, "ISO-8859-8"},
        {16, "ISO-8859-9"},          {kSetCp437, "IBM437"},       {kSetCp850, "IBM850"},
        {kSetCp852, "IBM852"},       {kSetCp860, "IBM860"},       {kSetCp863, "IBM863"},
        {kSetCp865, "IBM865"},       {kSetCp874, "CP874"},        {kSetGbk, "CP936"},
        {kSetCp949, "CP949"},        {kSetBig5, "CP950"},         {kSetKoi8R, "KOI8-R"},
        {kSetShiftJis, "CP932"},     {kSetWindows1252, "CP1252"},
    };
    return pages;
}

const char* CharSetIconvName(short set)
{
    const auto it = CodePages().find(set);
    return it == CodePages().end() ? nullptr : it->second;
}

// The legacy set: Unicode below 0x2400, the double-byte code pages by their legacy numbering.
bool LegacyMaps(Maps& maps, std::string* error)
{
    for (std::uint32_t c = 0; c < 0x2400; ++c) {
        maps.to[c] = static_cast<std::uint16_t>(c);
        maps.from[c] = static_cast<std::uint16_t>(c);
    }
    const std::pair<long, short> pages[] = {{932, kSetShiftJis}, {936, kSetGbk}, {949, kSetCp949}, {950, kSetBig5}};
    std::vector<bool> taken(kCodes, false);
    for (const auto& [codePage, set] : pages) {
        Maps page;
        if (!CodePageMaps(CharSetIconvName(set), set, page, error)) return false;
        const auto add = [&](std::uint16_t legacy, std::uint16_t unicode) {
            if (legacy == 0 || unicode == kSpace || taken[legacy]) return;
            taken[legacy] = true;
            maps.to[legacy] = unicode;
            if (unicode >= 0x2400 || maps.from[unicode] == kSpace) maps.from[unicode] = legacy;
        };
        const kslegacy::CodePageTable& table = kslegacy::TableForCodePage(codePage);
        for (std::uint32_t b = table.first; table.codes != nullptr && b <= table.last; ++b)
            add(table.codes[b - table.first], page.to[b]);
        for (std::uint32_t code = 0x8100; code < kCodes; ++code)
            if (kslegacy::IsLeadByte(codePage, static_cast<int>(code >> 8)))
                add(kslegacy::CjkToLegacy(codePage, code), page.to[code]);
    }
    return true;
}

}  // namespace

bool MakeCharSetRecords(short set, RecordContents* toUnicode, RecordContents* fromUnicode, std::string* error)
{
    Maps maps;
    std::uint16_t flags = 0;
    std::uint16_t twoByte = 0;
    if (const char* name = CharSetIconvName(set)) {
        if (!CodePageMaps(name, set, maps, error)) return false;
        if (set == kSetGbk || set == kSetCp949 || set == kSetBig5 || set == kSetShiftJis)
            twoByte = kFlagTwoByte;
    } else if (set == kSetJis0208 || set == kSetJis0212) {
        if (!JisMaps(set, maps, error)) return false;
        twoByte = kFlagTwoByte;
    } else if (set >= kSetJisKatakana && set <= kSetEucJpKatakana) {
        if (!EucSingleByteMaps(maps, error)) return false;
        flags = kFlagViaBase;
        if (set == kSetEucJp || set == kSetEucJp0208 || set == kSetEucJp0212) twoByte = kFlagTwoByte;
    } else if (set == kSetIso2022Jp) {
        AsciiMaps(maps);
    } else if (set == kSetUtf16LE || set == kSetUtf16BE) {
        Utf16Maps(set == kSetUtf16LE, maps);
        twoByte = kFlagTwoByte;
    } else if (set == kSetUtf8) {
        Utf8Maps(maps);
    } else if (set == kslegacy::kSetLegacy) {
        if (!LegacyMaps(maps, error)) return false;
        twoByte = kFlagTwoByte;
    } else {
        *toUnicode = RecordContents{};
        *fromUnicode = RecordContents{};
        return true;
    }
    *toUnicode = RecordFromMap(maps.to, kSpace, static_cast<std::uint16_t>(flags | twoByte));
    *fromUnicode = RecordFromMap(maps.from, kSpace);
    return true;
}

}  // namespace kschr
