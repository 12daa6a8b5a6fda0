// Format recognition from a document's first bytes.
#include "search/detect/stream_type.h"

#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// Bounds-checked view of the bytes read: a byte beyond them is -1 and matches nothing.
class Head {
  public:
    Head(const std::uint8_t* bytes, ULONG n) : m_bytes(bytes), m_n(n) {}

    ULONG Size() const { return m_n; }
    int operator[](ULONG i) const { return i < m_n ? m_bytes[i] : -1; }
    // The bytes `text` (`length` of them) stand at `at`.
    bool Is(ULONG at, const char* text, ULONG length) const
    {
        return at <= m_n && length <= m_n - at && std::memcmp(m_bytes + at, text, length) == 0;
    }
    bool Is(ULONG at, const char* text) const { return Is(at, text, static_cast<ULONG>(std::strlen(text))); }
    bool Zero(std::initializer_list<ULONG> positions) const
    {
        for (ULONG i : positions)
            if ((*this)[i] != 0) return false;
        return true;
    }
    bool Bit(ULONG i, int mask) const { return (*this)[i] >= 0 && ((*this)[i] & mask) != 0; }
    bool AnyOf(ULONG i, std::initializer_list<int> values) const
    {
        for (int v : values)
            if ((*this)[i] == v) return true;
        return false;
    }
    bool Letter(ULONG i, char upper) const
    {
        return (*this)[i] == upper || (*this)[i] == upper + ('a' - 'A');
    }
    // `word` (upper case letters) at `at`, letters in either case.
    bool Word(ULONG at, const char* word) const
    {
        for (ULONG k = 0; word[k] != 0; ++k) {
            const char c = word[k];
            if (c >= 'A' && c <= 'Z' ? !Letter(at + k, c) : (*this)[at + k] != static_cast<unsigned char>(c))
                return false;
        }
        return true;
    }

  private:
    const std::uint8_t* m_bytes;
    ULONG m_n;
};

bool Between(int value, int low, int high)
{
    return value >= low && value <= high;
}

// The engine's own file family: 0xFF "QZV", then product b8, file type b9, version b10.b11 and an
// encryption word b12..b13.
ULONG QzvFormat(const Head& b)
{
    const int product = b[8], type = b[9], major = b[10], minor = b[11];
    const auto typeIn = [type](std::initializer_list<std::pair<int, int>> ranges) {
        for (auto [low, high] : ranges)
            if (Between(type, low, high)) return true;
        return false;
    };
    if (product == 1 && major >= 0 && major <= 0x80) {
        if (type == 10) return major == 2 ? 4 : minor == 1 ? 3 : 2;
        if (type == 22 && major == 1) return 5;
        if (type == 22 && major == 2) return 10;
        if (type == 58 && minor > 0) return 16;
        if (type == 44 && major == 3 && minor >= 0 && minor < 2) return 15;
        return KS_FORMAT_UNKNOWN;
    }
    if (product == 15) {
        if ((type == 10 || type == 14) && major == 2 && minor == 0) return 6;
        if ((type == 15 || type == 16) && major == 1 && minor == 0) return 23;
        if ((type == 15 || type == 16) && major == 2 && minor == 0) return 24;
    }
    if (product == 29 && type == 11) return 0x60000012;
    if (product == 15 && type == 50 && major == 7 && minor == 0) return 0x60000030;
    const bool family = (product == 1 && typeIn({{2, 4},
                                                 {11, 12},
                                                 {16, 17},
                                                 {19, 21},
                                                 {23, 30},
                                                 {32, 34},
                                                 {36, 43},
                                                 {46, 57},
                                                 {60, 67},
                                                 {69, 77}})) ||
                        product == 5 || product == 31 || (product == 1 && type == 10 && major >= 0x80) ||
                        (product == 11 && Between(type, 20, 22)) ||
                        (product == 34 && (type == 11 || type == 12));
    return family ? 0x60000028 : KS_FORMAT_UNKNOWN;
}

// Code lengths of the earlier format's codes 0xB8..0xFF: 0 rejects, -2 one byte, -1 up to the next
// occurrence of the same byte, L > 0 the same byte again L positions further.
constexpr short kKtr42Lengths[] = {
    0, 0,  0,  0,  -2, -2, -2, -2, 5, 3,   2,  4,  4,  5,  3, 5,  7, 41, 2,  5,   3, 2,  3,  2,
    5, -1, -1, 3,  3,  3,  5,  -1, 3, 3,   3,  3,  -1, 23, 3, -1, 3, 2,  -1, 149, 5, 22, 10, 2,
    2, -1, -1, 31, 3,  -1, 43, 17, 5, 105, -1, 99, -1, -1, 4, 0,  0, 0,  0,  0,   0, 0,  -1, -2,
};
static_assert(sizeof kKtr42Lengths / sizeof kKtr42Lengths[0] == 0x100 - 0xB8);

}  // namespace

int XMLDeclarationAt(const std::uint8_t* bytes, ULONG n, ULONG p)
{
    const Head b(bytes, n);
    const auto xml = [&b](ULONG x, ULONG m, ULONG l) {
        return b.Letter(x, 'X') && b.Letter(m, 'M') && b.Letter(l, 'L');
    };
    if (b.Is(p, "<?") && xml(p + 2, p + 3, p + 4)) return 1;
    if (b[p] == 0xFF && b[p + 1] == 0xFE && b[p + 2] == '<' && b[p + 4] == '?' && xml(p + 6, p + 8, p + 10))
        return 2;
    // Without a byte-order mark the letters count only as UTF-16 units, with a zero byte beside each:
    // 8-bit text that merely begins like "xemil..." is no XML.
    if (xml(p, p + 2, p + 4) && b.Zero({p + 1, p + 3})) return 2;
    if (b[p] == 0xFE && b[p + 1] == 0xFF && b[p + 3] == '<' && b[p + 5] == '?' && xml(p + 7, p + 9, p + 11))
        return 3;
    if (xml(p + 1, p + 3, p + 5) && b.Zero({p, p + 2, p + 4})) return 3;
    return 0;
}

bool IsXMLStream(const std::uint8_t* bytes, ULONG n)
{
    ULONG p = 0;
    while (p + 14 < n && (bytes[p] == ' ' || (bytes[p] >= 0x09 && bytes[p] <= 0x0D)))
        ++p;
    return XMLDeclarationAt(bytes, n, p) != 0;
}

bool IsTTFStream(const std::uint8_t* bytes, ULONG n)
{
    const Head b(bytes, n);
    if (n < 16) return false;
    const ULONG tables = static_cast<ULONG>(b[4] << 8 | b[5]);
    const auto u32 = [&b](ULONG at) {
        return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
               static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
    };
    if (tables < 2 || u32(12) == 0) return false;
    const std::uint32_t dataStart = 12 + 16 * tables;
    std::uint32_t previous = 0;
    for (ULONG k = 0; k < tables && 12 + 16 * (k + 1) <= n; ++k) {
        const ULONG at = 12 + 16 * k;
        const std::uint32_t tag = u32(at);
        if (tag == 0 || tag < previous || u32(at + 8) < dataStart) return false;
        previous = tag;
    }
    return true;
}

bool IsHTMLStream(const std::uint8_t* bytes, ULONG n)
{
    const Head b(bytes, n);
    if (b[0] == 0xFF && b[1] == 0xFE) {
        for (ULONG i = 2; i + 12 <= n; i += 2)
            if (b[i] == '<' && b[i + 1] == 0 && b.Letter(i + 2, 'H') && b[i + 3] == 0 && b[i + 10] == '>' &&
                b[i + 11] == 0)
                return true;
        return false;
    }
    if (b[0] == 0xFE && b[1] == 0xFF) {
        for (ULONG i = 2; i + 12 <= n; i += 2)
            if (b[i] == 0 && b[i + 1] == '<' && b[i + 2] == 0 && b.Letter(i + 3, 'H') && b[i + 10] == 0 &&
                b[i + 11] == '>')
                return true;
        return false;
    }
    for (ULONG p = 0; p + 6 <= n; ++p) {
        if (b[p] != '<') continue;
        if (b.Letter(p + 1, 'H') && (b[p + 3] == '>' || b[p + 5] == '>')) return true;
        if (b.Word(p + 1, "TITLE") || b.Word(p + 1, "!DOCT") || b.Word(p + 1, "P>") || b.Word(p + 1, "P ") ||
            b.Word(p + 1, "!--") || b.Word(p + 1, "BODY"))
            return true;
    }
    return false;
}

bool IsKTR42Stream(const std::uint8_t* bytes, ULONG n)
{
    const Head b(bytes, n);
    if (b.Is(0, "\xFE\xFF\x61\x61", 4)) return false;
    int lines = 0;
    int codes = 0;
    for (ULONG i = 0; i + 1 < n; ++i) {
        const int c = bytes[i];
        if (c == '\r') {
            ++lines;
            if (bytes[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            ++lines;
        } else if (c == 0x7F) {
            return false;
        } else if (c >= 0xB8) {
            const int length = kKtr42Lengths[c - 0xB8];
            if (length == 0) return false;
            if (length == -2) {
                ++codes;
            } else if (length > 0) {
                if (i + length < n && bytes[i + length] != c) return false;
                ++codes;
                i += static_cast<ULONG>(length);
            } else {
                const void* end = std::memchr(bytes + i + 1, c, n - i - 1);
                if (end == nullptr) break;
                ++codes;
                i = static_cast<ULONG>(static_cast<const std::uint8_t*>(end) - bytes);
            }
        }
    }
    return codes > 0 && (lines > 0 || n < KS_DETECT_BLOCK);
}

bool IsASCIIStream(const std::uint8_t* bytes, ULONG n)
{
    if (n < 256) return true;
    for (ULONG i = 0; i + 1 < n; ++i) {
        const std::uint8_t c = bytes[i];
        if (c < 0x20 && c != 0x07 && c != 0x09 && c != 0x0A && c != 0x0C && c != 0x0D && c != 0x14)
            return false;
    }
    return true;
}

ULONG DetectFormatFromBytes(const std::uint8_t* bytes, ULONG n)
{
    const Head b(bytes, n);
    if (b.Is(0, "\xFFQZV", 4)) {
        const ULONG flags = (b[12] > 0 || b[13] > 0) ? KS_FORMAT_UNREADABLE : 0;
        return QzvFormat(b) | flags;
    }
    if (b.Is(0, "\x00\x00\x02\x00", 4) && b[5] == 0x10 && b.AnyOf(4, {1, 2, 7})) {
        const ULONG format = b[4] == 1 ? 7 : b[4] == 2 ? 54 : 25;
        const bool locked = b[6] == 0x4B && b[7] == 0 && b[8] == 2 && b[9] == 0;
        return format | (locked ? KS_FORMAT_UNREADABLE : 0);
    }
    if (b.Is(4, "\x51\x50\x57\x39", 4)) return 66;
    if ((b.Is(0, "\x9B\xA5\x21", 3) || b.Is(0, "\xDB\xA5\x2D", 3)) && b[3] == 0 && b[10] >= 0 &&
        !b.Bit(10, 4))
        return b.Bit(11, 1) ? 0xC0000008 : 8;
    if (b.Is(0, "\xDC\xA5", 2) && b[3] == 0) return 12;
    if (b.Is(0, "\x97\xA6", 2) && b[3] == 0 && b[6] == 9) return 55;
    if (b[0] == 0x99 && b[3] == 0 && b[6] == 9) {
        if (b.AnyOf(1, {0xA6, 0x80}) && b.AnyOf(4, {'I', 'a'})) return 56;
        if (b[1] == 0xA6 && b.AnyOf(4, {'G', 'K', '_'})) return 57;
    }
    if (b.Is(0, "\x98\xA6", 2) && b[3] == 0 && b[6] == 9) return 58;
    if (b.Is(0, "\xEC\xA5", 2) && b[3] == 0) return 60;
    if (b.Is(0, "\x12\x00", 2) && b[3] == 0 && b[4] == 0x0A && b[6] == 1) return 0x4000003D;
    if (b.Is(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return KS_FORMAT_COMPOUND;
    if (b.Is(0, "\xFE\xFF\x00\x00", 4)) return 22;
    if (b.Is(0, "Received") && b[8] == ':') return 0x40000040;
    if (b.Is(0, "MZ") && b[12] == 0xFF && b[13] == 0xFF && Between(b[3], 0, 1)) return 0x60000014;
    if (b.Is(0, "\x32\x5E\x10\x10", 4) && n > 209) return 0x40000009;
    if (b.Is(0, "[ver]\r\n\t4\r\n")) return 11;
    if (b.Is(0, "{\\rtf1")) return 13;
    if (b.Is(0, "RIFF") && b.Is(8, "WAVEfmt ")) return 0x6000002B;
    if (b.Is(0, "\x00\x01\x00\x00", 4) && IsTTFStream(bytes, n)) return 0x60000015;
    if (b.Is(0, "\x3F\x5F\x03\x00", 4) && b.Is(8, "\xFF\xFF\xFF\xFF", 4)) return 0x2000000E;
    if (b.Is(0, "\x80\x80\x82\x08\x01\x00\x01\x00", 8) || b.Is(0, "\x03\x00\x00\x00\x02\x00\x00\x00", 8) ||
        b.Is(0, "Microsoft (R) Full-text index format"))
        return 0x6000001B;
    if ((b.Is(0, "!<arch>\n") && b.Is(9, "               ")) ||
        (b.Is(0, "\xF0\x0D\x00\x00", 4) && b.Zero({8, 9, 10, 11, 12, 13, 14, 15}) && b[16] == 0x80))
        return 0x6000001C;
    if (b.Is(0, "GIF87a") || b.Is(0, "GIF89a")) return 0x6000001E;
    if (b.Is(0, "\x89PNG\x0D\x0A\x1A\x0A")) return 0x6000001F;
    if (b.Is(0, "\xD7\xCD\xC6\x9A", 4) || b.Is(0, "\x01\x00\x09\x00", 4)) return 0x60000020;
    if (b.Is(0, "\x01\x00\x00\x00\x58\x00\x00\x00", 8) && b.Is(40, " EMF") && b.Is(44, "\x00\x00\x01\x00", 4))
        return 0x60000021;
    if (b.Is(0, "BM") && b.Zero({12, 13, 15, 16, 17}) && b.AnyOf(14, {0x28, 0x0C, 0x40})) return 0x60000022;
    if (b.Is(0, "\xC5\xD0\xD3\xC6", 4)) return 0x60000023;
    if (b.Is(0, "%!PS-Adobe") || b.Is(0, "%%PS-Adobe")) return 0x60000024;
    if (b.Is(0, "\x00\x00\x01\xB3", 4) && b[9] == 0xFF && b[10] == 0xE0 &&
        b.Zero({12, 13, 16, 20, 21, 24, 28, 29}) && b[14] == 1 && b[22] == 1 && b[30] == 1)
        return 0x60000026;
    if (b.Is(0, "\xFF\xD8\xFF", 3) && ((b[3] == 0xDB && (Between(b[6], 0, 3) || Between(b[6], 10, 13))) ||
                                       (b[3] == 0xE0 && b.Is(6, "JFIF"))))
        return 0x60000025;
    if (b[0] == 0x0A && b[2] == 1 && b.AnyOf(1, {0, 2, 3, 5})) return 0x60000029;
    if (b.Is(0, "PK\x03\x04")) return 0x6000002A;
    if (b.Is(0, "\x80\x0B\x00", 3) || b.Is(0, "\x80\x0C\x00", 3) || b.Is(0, "\x80\x0E\x00", 3) ||
        (b.Is(0, "\x4C\x01", 2) && b[3] == 0 && b[7] == 0x31))
        return 0x60000027;
    if (b.Is(0, "Microsoft ")) {
        if (b.Is(10, "C/C++ program database ")) return 0x6000002C;
        if (b.Is(10, "Linker Database\n\x07\x1A\x00\x00\x00\x00", 21)) return 0x6000002E;
        return 0x20000001;
    }
    if (b.Is(0, "VCPCH0\x00\x00\x00\x00\x00\x00", 12) && b[15] == 0x90) return 0x6000002D;
    if (b.Is(0, "\xAD\x2B\x30\x00\x00", 5) && b.Zero({7, 10, 11, 14, 15})) return 0x6000002F;
    if (b.Is(0, "Borland C++ Project File")) return 0x60000034;
    if (b.Is(0, "\x09\x08", 2) && b[3] == 0 && b[4] == 0) return 49;
    if (b.Is(0, "\xFF@WW")) return 0x60000035;
    if (b.Is(0, "%PDF")) return 59;
    if (b.Is(0, "SsmgV.01")) return 63;
    if (b.Is(0, "FontV.01")) return 0x4000003F;
    if (b.Is(19, "converted") && b.Is(34, "BinHex")) return 0x4000003E;
    if (IsXMLStream(bytes, n)) return KS_FORMAT_XML;
    if (IsHTMLStream(bytes, n)) return KS_FORMAT_HTML;
    if (b.Is(0, "\xFF\xFE", 2) || b.Is(0, "\xFE\xFF", 2)) return KS_FORMAT_UTF16_TEXT;
    if (IsKTR42Stream(bytes, n)) return 0x20000033;
    if (IsASCIIStream(bytes, n)) return KS_FORMAT_TEXT;
    return KS_FORMAT_UNKNOWN;
}
