// Number conversions.
#include "server/base/number_text.h"

#include <cstdio>

#include "server/base/result_codes.h"

namespace {

constexpr uint16_t kMaxWidth = 14;

bool KnownRadix(uint16_t radix)
{
    return radix == 10 || radix == 16 || radix == 17 || radix == 95;
}

// The base that digits are counted in (radix 17 is hexadecimal with a prefix).
uint32_t Base(uint16_t radix)
{
    return radix == 17 ? 16 : radix;
}

// `d` must be below the base, which the remainder in WriteDigits ensures: 11 in radix 16 gives
// "B".
char Digit(uint16_t radix, uint32_t d)
{
    if (radix == 95) return static_cast<char>(d + 32);
    return static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
}

// Writes the digits of `magnitude` with at least `width` digits; with `complement` the digits are those of
// base^width - (magnitude + 1) + 1, i.e. every digit of `magnitude` (which is the negative value's
// magnitude less one) replaced by base - 1 - digit and padded with base - 1.
void WriteDigits(uint32_t magnitude, char* out, uint16_t radix, uint16_t width, bool complement)
{
    const uint32_t base = Base(radix);
    // Digits come out lowest first, so they are collected here and written in reverse. The
    // smallest base is 10, so a 32-bit value yields at most 10 of them.
    char digits[32];
    int n = 0;
    // The test at the end makes 0 produce one digit even with width 0.
    do {
        const uint32_t d = magnitude % base;
        // For -300 in radix 16 with width 8, `magnitude` is 299, or 12B. Its digits B, 2, 1 become
        // 4, D, E, and five pad digits "F" give FFFFFED4.
        digits[n++] = Digit(radix, complement ? base - 1 - d : d);
        magnitude /= base;
    } while (magnitude != 0);
    const char pad = complement ? Digit(radix, base - 1) : (radix == 95 ? ' ' : '0');
    if (radix == 17) {
        *out++ = '0';
        *out++ = 'x';
    }
    for (int i = n; i < width; ++i)
        *out++ = pad;
    while (n > 0)
        *out++ = digits[--n];
    *out = 0;
}

RESULT Unsigned(uint32_t value, char* out, uint16_t radix, uint16_t width)
{
    // Both checks come before the first write, which is what leaves the output untouched on an
    // error.
    if (width > kMaxWidth) return KTRSTR_ERR_WIDTH;
    if (!KnownRadix(radix)) return KTRSTR_ERR_RADIX;
    WriteDigits(value, out, radix, width, false);
    return QP_OK;
}

// `min_width` lists the smallest width allowed for a negative value in radix 16, 17 and 95.
RESULT Signed(int32_t value, char* out, uint16_t radix, uint16_t width, const uint16_t (&min_width)[3])
{
    if (width > kMaxWidth) return KTRSTR_ERR_WIDTH;
    if (!KnownRadix(radix)) return KTRSTR_ERR_RADIX;
    if (value >= 0) {
        WriteDigits(static_cast<uint32_t>(value), out, radix, width, false);
        return QP_OK;
    }
    // Negating as unsigned keeps the lowest value defined: -2147483648 gives 2147483648, which an
    // int32_t cannot hold.
    const uint32_t magnitude = 0u - static_cast<uint32_t>(value);
    // The sign is not counted in the width: -5 with width 3 becomes "-005".
    if (radix == 10) {
        *out++ = '-';
        WriteDigits(magnitude, out, radix, width, false);
        return QP_OK;
    }
    // A complement needs a fixed number of digits, so a width too small is an error here, whereas
    // a positive value simply takes more digits than the width.
    const uint16_t needed = min_width[radix == 16 ? 0 : radix == 17 ? 1 : 2];
    if (width < needed) return KTRSTR_ERR_WIDTH;
    // The digits of magnitude - 1 complemented give base^width - magnitude, padded with base - 1.
    WriteDigits(magnitude - 1, out, radix, width, true);
    return QP_OK;
}

// Parses `count` characters; negates when `negative_allowed` and the radix-10 text starts with "-".
RESULT Parse(uint32_t* result, const char* text, uint16_t radix, uint16_t count, bool negative_allowed)
{
    if (!KnownRadix(radix)) return KTRSTR_ERR_RADIX;
    // Index of the first digit. In radix 17 the two prefix characters are skipped unread, and a
    // `count` below 3 leaves no digits, so the result is 0.
    size_t first = 0;
    bool negative = false;
    if (radix == 17) {
        first = 2;
    } else if (negative_allowed && radix == 10 && count > 0 && text[0] == '-') {
        first = 1;
        negative = true;
    }
    const uint32_t base = Base(radix);
    uint32_t sum = 0;
    uint32_t power = 1;
    // Runs from the last character to the first while `power` grows by the base: "1F" in radix 16
    // adds 15 * 1 and then 1 * 16, giving 31.
    for (size_t i = count; i > first; --i) {
        const auto c = static_cast<unsigned char>(text[i - 1]);
        uint32_t v;
        if (radix == 95) {
            v = c - 32u;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10u;
        } else if (c >= 'a') {
            // 87 is the code of "a" less 10, so "f" (102) gives 15.
            v = c - 87u;
        } else {
            v = c - static_cast<uint32_t>('0');
        }
        sum += v * power;
        power *= base;
    }
    *result = negative ? 0u - sum : sum;
    return QP_OK;
}

// In radix 95 two digits reach only 9024, too few for the magnitudes of a 16-bit value, so three
// are required.
constexpr uint16_t kMinWidth16[3] = {8, 4, 3};
// Four digits in radix 95 end at 81450624, below 2^31, so five are required; hexadecimal needs
// eight for 32 bits.
constexpr uint16_t kMinWidth32[3] = {8, 8, 5};

}  // namespace

// The value is widened to 32 bits before it is converted, so -1 in radix 16 with width 8 gives
// FFFFFFFF, not FFFF.
RESULT KtrstrWordToStr(int16_t value, char* out, uint16_t radix, uint16_t width)
{
    return Signed(value, out, radix, width, kMinWidth16);
}

RESULT KtrstrUWordToStr(uint16_t value, char* out, uint16_t radix, uint16_t width)
{
    return Unsigned(value, out, radix, width);
}

RESULT KtrstrDWordToStr(int32_t value, char* out, uint16_t radix, uint16_t width)
{
    return Signed(value, out, radix, width, kMinWidth32);
}

RESULT KtrstrUDWordToStr(uint32_t value, char* out, uint16_t radix, uint16_t width)
{
    return Unsigned(value, out, radix, width);
}

RESULT KtrstrStrToWord(int16_t* result, const char* text, uint16_t radix, uint16_t count)
{
    uint32_t v = 0;
    const RESULT rc = Parse(&v, text, radix, count, true);
    // Only the low 16 bits survive: "-32769" in radix 10 is stored as 32767.
    if (rc == QP_OK) *result = static_cast<int16_t>(static_cast<uint16_t>(v));
    return rc;
}

RESULT KtrstrStrToUWord(uint16_t* result, const char* text, uint16_t radix, uint16_t count)
{
    uint32_t v = 0;
    const RESULT rc = Parse(&v, text, radix, count, false);
    if (rc == QP_OK) *result = static_cast<uint16_t>(v);
    return rc;
}

RESULT KtrstrStrToDWord(int32_t* result, const char* text, uint16_t radix, uint16_t count)
{
    uint32_t v = 0;
    const RESULT rc = Parse(&v, text, radix, count, true);
    if (rc == QP_OK) *result = static_cast<int32_t>(v);
    return rc;
}

// The caller's pointer can go straight to Parse, which stores nothing until the radix has been
// accepted.
RESULT KtrstrStrToUDWord(uint32_t* result, const char* text, uint16_t radix, uint16_t count)
{
    return Parse(result, text, radix, count, false);
}

#if !defined(_WIN32)
// The caller's buffer must hold 12 bytes for a 32-bit int: "-2147483648" or 11 octal digits, and
// the terminator.
char* itoa(int value, char* out, int radix)
{
    if (radix == 8) {
        std::sprintf(out, "%o", static_cast<unsigned>(value));
    } else if (radix == 16) {
        std::sprintf(out, "%x", static_cast<unsigned>(value));
    } else {
        std::sprintf(out, "%d", value);
    }
    return out;
}

// With a 64-bit `long` the octal form can reach 22 digits, so the buffer then needs 23 bytes.
char* ltoa(long value, char* out, int radix)
{
    if (radix == 8) {
        std::sprintf(out, "%lo", static_cast<unsigned long>(value));
    } else if (radix == 16) {
        std::sprintf(out, "%lx", static_cast<unsigned long>(value));
    } else {
        std::sprintf(out, "%ld", value);
    }
    return out;
}
#endif
