// UTF-8 conversions and comparisons.
#include "server/base/utf8.h"

#include <cstring>
#include <cwctype>

namespace {

bool IsContinuation(uint8_t b)
{
    return b >= 0x80 && b <= 0xBF;
}

// The bytes before the terminator among the first `n` at p.
size_t Available(const uint8_t* p, size_t n)
{
    size_t i = 0;
    while (i < n && p[i] != 0)
        ++i;
    return i;
}

// One decoded character. `span` is how far a forward walk moves; it never passes the terminator.
struct Char8 {
    const uint8_t* start = nullptr;
    size_t span = 1;
    int code = 1;
    uint16_t units[2] = {0, 0};
    int unit_count = 1;
    bool simple = false;  // a complete sequence of 1 to 3 bytes: compared by its upper-cased value
};

// Decodes the character at p (which may be the terminator itself: unit 0, span 1).
Char8 Decode(const uint8_t* p)
{
    Char8 c;
    c.start = p;
    const uint8_t b = p[0];
    // A sequence of n bytes: false (and "?") when the terminator cuts it short.
    auto complete = [&](size_t n) {
        const size_t have = Available(p, n);
        c.span = have;
        c.code = static_cast<int>(have);
        c.units[0] = '?';
        return have == n;
    };
    if (b < 0x80) {
        c.units[0] = b;
        c.simple = true;
    } else if (b <= 0xDF) {
        if (complete(2)) {
            c.units[0] = static_cast<uint16_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
            c.simple = true;
        }
    } else if (b <= 0xEF) {
        if (complete(3)) {
            c.units[0] = static_cast<uint16_t>((b << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            c.simple = true;
        }
    } else if (b <= 0xF4) {
        if (complete(4)) {
            const uint32_t cp = (static_cast<uint32_t>(b & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) |
                                ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            const uint32_t v = cp - 0x10000;  // masked below, so an over-long form still gives a pair
            c.units[0] = static_cast<uint16_t>(0xD800 | ((v >> 10) & 0x3FF));
            c.units[1] = static_cast<uint16_t>(0xDC00 | (v & 0x3FF));
            c.unit_count = 2;
        }
    } else {
        c.units[0] = '?';
        if (b <= 0xF7) {
            c.code = UTF8_LEN_SKIP4;
            c.span = Available(p, 4);
        } else if (b <= 0xFB) {
            c.code = 5;
            c.span = Available(p, 5);
        } else if (b == 0xFC) {
            c.code = 6;
            c.span = Available(p, 6);
        } else {
            c.code = UTF8_LEN_SKIPCONT;
            c.span = 1;
            while (IsContinuation(p[c.span]))
                ++c.span;
        }
    }
    return c;
}

const uint8_t* Bytes(const char* text)
{
    return reinterpret_cast<const uint8_t*>(text);
}

uint16_t Upper(uint16_t unit)
{
    return static_cast<uint16_t>(std::towupper(static_cast<wint_t>(unit)));
}

// 1 when x sorts first, -1 when y does, 0 when equal (without regard to case for simple characters).
int CompareChars(const Char8& x, const Char8& y)
{
    if (x.simple && y.simple) {
        const uint16_t ux = Upper(x.units[0]);
        const uint16_t uy = Upper(y.units[0]);
        if (ux == uy) return 0;
        return ux < uy ? 1 : -1;
    }
    const size_t n = x.span < y.span ? x.span : y.span;
    for (size_t i = 0; i < n; ++i) {
        if (x.start[i] != y.start[i]) return x.start[i] < y.start[i] ? 1 : -1;
    }
    if (x.span == y.span) return 0;
    return x.span < y.span ? 1 : -1;
}

// UTF8StrCmp with a count of any size (0: all).
int CompareForward(const char* a, const char* b, size_t count)
{
    if (a == nullptr || b == nullptr) {
        if (a == b) return 0;
        return a == nullptr ? 1 : -1;
    }
    const uint8_t* pa = Bytes(a);
    const uint8_t* pb = Bytes(b);
    size_t n = 0;
    while (*pa != 0 && *pb != 0 && (count == 0 || n < count)) {
        // The same ASCII byte on both sides is the same character whatever the case rules: the usual run
        // of a DN compared with itself costs no decoding and no upper-casing.
        if (*pa == *pb && *pa < 0x80) {
            ++pa;
            ++pb;
            ++n;
            continue;
        }
        const Char8 ca = Decode(pa);
        const Char8 cb = Decode(pb);
        if (int r = CompareChars(ca, cb); r != 0) return r;
        pa += ca.span;
        pb += cb.span;
        ++n;
    }
    if (count != 0 && n >= count) return 0;
    if (*pa == 0 && *pb == 0) return 0;
    return *pa == 0 ? 1 : -1;
}

// Steps back from pos (> start) over one character. The result's span is the bytes stepped back; it is
// simple only when the decoded sequence fills exactly those bytes. With only continuation bytes before
// pos, the whole run [start, pos) is one raw character and `only_continuation` is set.
Char8 StepBack(const uint8_t* start, const uint8_t* pos, bool* only_continuation)
{
    const uint8_t* p = pos - 1;
    while (p > start && IsContinuation(*p))
        --p;
    *only_continuation = IsContinuation(*p);
    Char8 c;
    if (*only_continuation) {
        c.start = p;
        c.units[0] = '?';
    } else {
        c = Decode(p);
        c.simple = c.simple && c.span == static_cast<size_t>(pos - p);
    }
    c.span = static_cast<size_t>(pos - p);
    return c;
}

void Put(const Char8& c, uint16_t* out)
{
    if (out == nullptr) return;
    out[0] = c.units[0];
    if (c.unit_count == 2) out[1] = c.units[1];
}

bool IsHigh(uint16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLow(uint16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Encodes the 16-bit text; with a null out only counts. Returns the bytes without the terminator.
size_t Encode(const uint16_t* text, char* out)
{
    size_t n = 0;
    for (size_t i = 0; text[i] != 0; ++i) {
        const uint16_t u = text[i];
        const uint16_t next = text[i + 1];
        char* dst = out != nullptr ? out + n : nullptr;
        if ((IsHigh(u) && IsLow(next)) || (IsLow(u) && IsHigh(next))) {
            const uint16_t high = IsHigh(u) ? u : next;
            const uint16_t low = IsHigh(u) ? next : u;
            const uint32_t cp = ((static_cast<uint32_t>(high & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
            n += static_cast<size_t>(UCS4CharToUTF8Char(cp, dst));
            ++i;
        } else {
            n += static_cast<size_t>(UnicodeCharToUTF8Char(u, dst, 0));
        }
    }
    return n;
}

// Decodes the UTF-8 text; with a null out only counts. Returns the units without the terminator.
size_t DecodeAll(const char* text, uint16_t* out)
{
    size_t n = 0;
    for (const uint8_t* p = Bytes(text); *p != 0;) {
        const Char8 c = Decode(p);
        Put(c, out != nullptr ? out + n : nullptr);
        n += static_cast<size_t>(c.unit_count);
        p += c.span;
    }
    return n;
}

}  // namespace

int UnicodeCharToUTF8Char(uint16_t unit, char* out, int check_surrogates)
{
    if (check_surrogates) {
        if (IsHigh(unit)) return UTF8_HIGH_SURROGATE;
        if (IsLow(unit)) return UTF8_LOW_SURROGATE;
    }
    return UCS4CharToUTF8Char(unit, out);
}

int UCS4CharToUTF8Char(uint32_t code_point, char* out)
{
    int length;
    uint8_t lead;
    if (code_point < 0x80) {
        length = 1;
        lead = 0x00;
    } else if (code_point < 0x800) {
        length = 2;
        lead = 0xC0;
    } else if (code_point <= 0xFFFF) {
        length = 3;
        lead = 0xE0;
    } else if (code_point <= 0x1FFFFF) {
        length = 4;
        lead = 0xF0;
    } else if (code_point <= 0x3FFFFFF) {
        length = 5;
        lead = 0xF8;
    } else if (code_point <= 0x7FFFFFFF) {
        length = 6;
        lead = 0xFC;
    } else {
        return 0;
    }
    if (out != nullptr) {
        for (int i = length - 1; i > 0; --i) {
            out[i] = static_cast<char>(0x80 | (code_point & 0x3F));
            code_point >>= 6;
        }
        out[0] = static_cast<char>(lead | code_point);
    }
    return length;
}

int UTF8CharToUnicodeChar(const char* text, uint16_t* out)
{
    const Char8 c = Decode(Bytes(text));
    Put(c, out);
    return c.code;
}

size_t UnicodeToUTF8(const uint16_t* text, char* out)
{
    if (out == nullptr) return 0;
    if (text == nullptr) {
        out[0] = 0;
        return 0;
    }
    const size_t n = Encode(text, out);
    out[n] = 0;
    return n;
}

size_t UTF8ToUnicode(const char* text, uint16_t* out)
{
    if (out == nullptr) return 0;
    if (text == nullptr) {
        out[0] = 0;
        return 0;
    }
    const size_t n = DecodeAll(text, out);
    out[n] = 0;
    return n;
}

size_t UnicodeToUTF8Size(const uint16_t* text)
{
    return text == nullptr ? 1 : Encode(text, nullptr) + 1;
}

size_t UTF8ToUnicodeSize(const char* text)
{
    return text == nullptr ? 1 : DecodeAll(text, nullptr) + 1;
}

size_t UTF8GetNumberOfUnicodeChars(const char* text)
{
    if (text == nullptr) return 0;
    size_t n = 0;
    for (const uint8_t* p = Bytes(text); *p != 0; p += Decode(p).span)
        ++n;
    return n;
}

int UTF8StrCmp(const char* a, const char* b, uint16_t count)
{
    return CompareForward(a, b, count);
}

std::string UTF8CompareKey(const char* text)
{
    std::string key;
    if (text == nullptr) return key;
    key.reserve(std::strlen(text));
    // A DN repeats few ASCII letters: each is upper-cased once per key (0: not yet).
    uint16_t asciiUpper[0x80] = {};
    for (const uint8_t* p = Bytes(text); *p != 0;) {
        const Char8 c = Decode(p);
        if (c.simple) {
            // The upper-cased unit in UTF-8 form: one to three bytes, never 0xFF.
            uint16_t u = 0;
            if (c.units[0] < 0x80) {
                uint16_t& known = asciiUpper[c.units[0]];
                if (known == 0) known = Upper(c.units[0]);
                u = known;
            } else {
                u = Upper(c.units[0]);
            }
            if (u < 0x80) {
                key += static_cast<char>(u);
            } else if (u < 0x800) {
                key += static_cast<char>(0xC0 | (u >> 6));
                key += static_cast<char>(0x80 | (u & 0x3F));
            } else {
                key += static_cast<char>(0xE0 | (u >> 12));
                key += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                key += static_cast<char>(0x80 | (u & 0x3F));
            }
        } else {
            // Compared by its bytes: a mark, the length and the bytes, so no two sequences run together.
            const uint32_t span = static_cast<uint32_t>(c.span);
            key += static_cast<char>(0xFF);
            key.append(reinterpret_cast<const char*>(&span), sizeof span);
            key.append(reinterpret_cast<const char*>(c.start), c.span);
        }
        p += c.span;
    }
    return key;
}

int GetPrevUTF8CharAsUnicodeChar(const char* start, const char* position, uint16_t* out)
{
    if (position == nullptr) position = start + std::strlen(start);
    if (position <= start) {
        if (out != nullptr) out[0] = 0;
        return 0;
    }
    bool only_continuation = false;
    const Char8 c = StepBack(Bytes(start), Bytes(position), &only_continuation);
    if (only_continuation) return UTF8_PREV_ONLY_CONTINUATION;
    Put(c, out);
    return static_cast<int>(c.span);
}

int UTF8ReverseStrCmp(const char* a, const char* b, uint16_t count)
{
    if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
    const uint8_t* sa = Bytes(a);
    const uint8_t* sb = Bytes(b);
    const uint8_t* pa = sa + std::strlen(a);
    const uint8_t* pb = sb + std::strlen(b);
    for (size_t n = 0; pa > sa && pb > sb && (count == 0 || n < count); ++n) {
        bool only_a = false;
        bool only_b = false;
        const Char8 ca = StepBack(sa, pa, &only_a);
        const Char8 cb = StepBack(sb, pb, &only_b);
        if (CompareChars(ca, cb) != 0) return 1;
        pa -= ca.span;
        pb -= cb.span;
    }
    return 0;
}

int UTF8FindSubString(const char* text, const char* part)
{
    if (text == nullptr || part == nullptr || *part == 0) return 0;
    const size_t chars = UTF8GetNumberOfUnicodeChars(part);
    if (UTF8GetNumberOfUnicodeChars(text) < chars) return 0;
    const size_t part_bytes = std::strlen(part);
    size_t remaining = std::strlen(text);
    for (const uint8_t* p = Bytes(text); *p != 0 && remaining >= part_bytes;) {
        if (CompareForward(reinterpret_cast<const char*>(p), part, chars) == 0) return 1;
        const size_t step = Decode(p).span;
        p += step;
        remaining -= step;
    }
    return 0;
}

size_t UTF8DecodeStrict(std::string_view text, uint32_t* codePoint)
{
    if (text.empty()) return 0;
    const auto lead = static_cast<uint8_t>(text[0]);
    size_t length = 0;
    uint32_t value = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        length = 1;
        value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (!IsContinuation(b)) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    if (codePoint != nullptr) *codePoint = value;
    return length;
}

bool UTF8IsWellFormed(std::string_view text)
{
    size_t at = 0;
    while (at < text.size()) {
        // ASCII bytes are whole characters: only the others are decoded.
        if (static_cast<uint8_t>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const size_t length = UTF8DecodeStrict(text.substr(at), nullptr);
        if (length == 0) return false;
        at += length;
    }
    return true;
}
