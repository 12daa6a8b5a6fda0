// KSCharConvert: conversions and maps over the cached conversion tables.
#include "search/convert/char_convert.h"

#include "search/convert/charset_numbers.h"

#include <algorithm>
#include <cstring>

namespace {

// Converts characters and strings between character sets and Unicode, and maps case, base
// characters and attributes, through one table lookup shared by all of these. Init loads the
// tables and comes before any lookup. Some Japanese sets are converted through a base set, with
// their bytes shifted or prefixed on the way. Single-character calls put a default in the output
// before looking up, and the string calls build on them, substituting the caller's fallback or
// keeping the character unchanged.
constexpr HRESULT kInvalid = KSFailure(KS_COMP_CHARCNV, KS_CODE_INVALID_ARG);    // 0x808DF03A
constexpr HRESULT kTooSmall = KSFailure(KS_COMP_CHARCNV, KS_CODE_BUFFER_SMALL);  // 0x808DF0CF
constexpr unsigned short kSpace = 0x20;

bool Between(unsigned value, unsigned low, unsigned high)
{
    return value >= low && value <= high;
}

}  // namespace

HRESULT KSCharConvert::Init(ULONG cacheBytes, IStream* tables)
{
    return m_tables.Load(cacheBytes, tables);
}

// The high bits of the code choose the segment, whose data starts at its own first code. A code
// outside first..last gives KS_RESERVATION, and *value is written only with KS_OK, so callers test
// for exactly that.
HRESULT KSCharConvert::Lookup(int family, int record, unsigned code, unsigned short* value)
{
    const TableSeg_Data* segment = nullptr;
    if (const HRESULT hr =
            m_tables.Segment(family, record, static_cast<int>(code >> kschr::kSegmentShift), &segment);
        hr != KS_OK)
        return hr;
    if (code < segment->first || code > segment->last) return KS_RESERVATION;
    *value = segment->data[code - segment->first];
    return KS_OK;
}

HRESULT KSCharConvert::FAST_SingleByteChrToUnicode(short set, unsigned char code, unsigned short* out)
{
    if (out == nullptr) return kInvalid;
    *out = kSpace;
    if (!ValidSet(kschr::kToUnicode, set)) return kInvalid;
    unsigned short value = 0;
    const HRESULT hr = Lookup(kschr::kToUnicode, set, code, &value);
    // On any other result the space stored above stays in *out.
    if (hr == KS_OK) *out = value;
    return hr;
}

HRESULT KSCharConvert::FAST_UnicodeToSingleByteChr(short set, unsigned short ch, unsigned char* out)
{
    if (out == nullptr) return kInvalid;
    *out = kSpace;
    if (!ValidSet(kschr::kFromUnicode, set)) return kInvalid;
    unsigned short value = 0;
    const HRESULT hr = Lookup(kschr::kFromUnicode, set, ch, &value);
    if (hr == KS_OK) *out = static_cast<unsigned char>(value & 0xFF);
    return hr;
}

HRESULT KSCharConvert::MultiByteChrToUnicode(short set, short byteCount, unsigned char* bytes,
                                             unsigned short* out)
{
    if (out == nullptr) return kInvalid;
    *out = kSpace;
    if (!ValidSet(kschr::kToUnicode, set) || bytes == nullptr || byteCount < 1) return kInvalid;

    // The Japanese forms are mapped onto a base set on a copy: the caller's bytes stay as they are.
    std::uint8_t b[3] = {};
    int available = std::min<int>(byteCount, 3);
    const bool viaBase = (m_tables.Record(kschr::kToUnicode, set).flags & kschr::kFlagViaBase) != 0 &&
                         Between(static_cast<unsigned>(set), kschr::kSetSjisAlias, kschr::kSetEucJpKatakana);
    const bool euc = Between(static_cast<unsigned>(set), kschr::kSetEucJp, kschr::kSetEucJpKatakana);
    // A count of 2 is accepted for a three-byte 0x8F character, so `bytes` must then hold a third
    // byte.
    if (viaBase && euc && bytes[0] == 0x8F && byteCount == 2) available = 3;  // the third byte comes too
    std::memcpy(b, bytes, static_cast<std::size_t>(available));

    short use = set;
    int count = byteCount;
    if (viaBase) {
        if (!euc) {
            use = kschr::kSetShiftJis;
            // Katakana byte 0x31 becomes 0xB1, its place in Shift-JIS. The other non-EUC forms are
            // looked up there unchanged.
            if (set == kschr::kSetJisKatakana) b[0] = static_cast<std::uint8_t>(b[0] + 0x80);
        } else if (Between(b[0], 0xA1, 0xFE)) {
            // Both bytes lose their high bit: 0xA4 0xA2 becomes 0x24 0x22, looked up as 0x2422.
            use = kschr::kSetJis0208;
            for (int i = 0; i < std::min(available, 2); ++i)
                b[i] = static_cast<std::uint8_t>(b[i] - 0x80);
        } else if (b[0] == 0x8F) {
            if (available < 3) return kInvalid;
            // The 0x8F prefix is dropped and the two bytes after it form the code: 0x8F 0xB0 0xA1
            // becomes 0x3021. The count is set to 2 whether the caller gave 2 or 3.
            use = kschr::kSetJis0212;
            b[0] = static_cast<std::uint8_t>(b[1] - 0x80);
            b[1] = static_cast<std::uint8_t>(b[2] - 0x80);
            count = 2;
        } else if (Between(b[0], 0x21, 0x7E)) {
            use = kschr::kSetShiftJis;
        } else if (b[0] == 0x8E) {
            if (available < 2) return kInvalid;
            // The 0x8E prefix is dropped too, and the byte after it is already a Shift-JIS
            // katakana code. A first byte that fits none of these cases, such as 0x20, stays with
            // the set's own record.
            use = kschr::kSetShiftJis;
            b[0] = b[1];
            count = 1;
        }
        // `use` may now name another record than the one checked on entry, so it is checked again
        // before the lookup.
        if (!ValidSet(kschr::kToUnicode, use)) return kInvalid;
    }

    unsigned code = 0;
    if (count == 1)
        code = b[0];
    else if (count == 2)
        code = b[0] * 256u + b[1];
    else
        return kInvalid;
    unsigned short value = 0;
    const HRESULT hr = Lookup(kschr::kToUnicode, use, code, &value);
    if (hr == KS_OK) *out = value;
    return hr;
}

HRESULT KSCharConvert::UnicodeToMultiByteChr(short set, unsigned short ch, short capacity, short* byteCount,
                                             unsigned char* out)
{
    // With a capacity of 0 both pointers may be null, which is why the helpers below test before
    // writing.
    if (capacity > 0 && (out == nullptr || byteCount == nullptr)) return kInvalid;
    const auto clear = [&] {
        if (capacity > 0) std::memset(out, 0, static_cast<std::size_t>(capacity));
    };
    // Leaves a single space with a count of 1, so a caller that ignores the result still gets a
    // character. The buffer is cleared first to remove bytes of a partial conversion.
    const auto fallback = [&](HRESULT hr) {
        clear();
        if (byteCount != nullptr) *byteCount = 1;
        if (capacity >= 1) out[0] = kSpace;
        return hr;
    };
    clear();
    if (!ValidSet(kschr::kFromUnicode, set)) return fallback(kInvalid);

    if (ValidSet(kschr::kToUnicode, set) &&
        (m_tables.Record(kschr::kToUnicode, set).flags & kschr::kFlagViaBase) != 0) {
        const HRESULT hr = NoTableToMultiByte(set, ch, capacity, byteCount, out);
        // Only failures take the fallback. A character the base set lacks still returns KS_OK
        // here, with the transformed space as its bytes.
        return FAILED(hr) ? fallback(hr) : KS_OK;
    }

    unsigned short value = 0;
    if (const HRESULT hr = Lookup(kschr::kFromUnicode, set, ch, &value); hr != KS_OK) return fallback(hr);
    // The table value itself tells the length: below 256 it is one byte, otherwise two with the
    // high byte first, so 0x82A0 is stored as 0x82 0xA0.
    if (value < 256 && capacity >= 1) {
        *byteCount = 1;
        out[0] = static_cast<unsigned char>(value);
        return KS_OK;
    }
    if (value >= 256 && capacity >= 2) {
        *byteCount = 2;
        out[0] = static_cast<unsigned char>(value >> 8);
        out[1] = static_cast<unsigned char>(value & 0xFF);
        return KS_OK;
    }
    return fallback(kTooSmall);
}

// Converts into the base set first, then shifts or prefixes the result into the requested form.
// This reverses the byte changes made in MultiByteChrToUnicode.
HRESULT KSCharConvert::NoTableToMultiByte(short set, unsigned short ch, short capacity, short* byteCount,
                                          unsigned char* out)
{
    struct Route {
        short set;
        short capacity;  // the caller's capacity this set needs
        short base;
    };
    static constexpr Route kRoutes[] = {
        {kschr::kSetSjisAlias, 1, kschr::kSetShiftJis},
        {kschr::kSetJisKatakanaSO, 1, kschr::kSetShiftJis},
        {kschr::kSetJisRoman, 1, kschr::kSetShiftJis},
        {kschr::kSetJisKatakana, 1, kschr::kSetShiftJis},
        {kschr::kSetEucJp0208, 2, kschr::kSetJis0208},
        {kschr::kSetEucJp0212, 3, kschr::kSetJis0212},
        {kschr::kSetEucJpKatakana, 2, kschr::kSetShiftJis},
    };
    const Route* route =
        std::find_if(std::begin(kRoutes), std::end(kRoutes), [set](const Route& r) { return r.set == set; });
    if (route == std::end(kRoutes)) {  // EUC-JP as a whole and unknown sets: nothing is produced
        if (byteCount != nullptr) *byteCount = 0;
        return KS_OK;
    }
    if (capacity < route->capacity) return kTooSmall;

    unsigned char base[3] = {};
    short baseCount = 0;
    // No base set appears in the route table, so this mutual recursion ends there. The result goes
    // to a local buffer because the EUC forms place its bytes at other offsets; the capacity is
    // capped at that buffer's 3 bytes.
    const HRESULT hr = UnicodeToMultiByteChr(route->base, ch, std::min<short>(capacity, 3), &baseCount, base);
    if (FAILED(hr)) return hr;
    // A base set without a code for ch leaves its space, which is transformed like a code.
    std::memset(out, 0, static_cast<std::size_t>(capacity));
    switch (set) {
        case kschr::kSetJisKatakana:
            // Shift-JIS 0xB1 goes back to 0x31; from here the copy is the same as for the
            // unshifted sets.
            base[0] = static_cast<unsigned char>(base[0] - 0x80);
            [[fallthrough]];
        case kschr::kSetSjisAlias:
        case kschr::kSetJisKatakanaSO:
        case kschr::kSetJisRoman:
            std::memcpy(out, base, static_cast<std::size_t>(std::min<short>(baseCount, capacity)));
            *byteCount = baseCount;
            break;
        case kschr::kSetEucJp0208:
            // Setting the high bits turns 0x24 0x22 into 0xA4 0xA2.
            out[0] = static_cast<unsigned char>(base[0] + 0x80);
            out[1] = static_cast<unsigned char>(base[1] + 0x80);
            *byteCount = 2;
            break;
        case kschr::kSetEucJp0212:
            out[0] = 0x8F;
            out[1] = static_cast<unsigned char>(base[0] + 0x80);
            out[2] = static_cast<unsigned char>(base[1] + 0x80);
            *byteCount = 3;
            break;
        case kschr::kSetEucJpKatakana:
            out[0] = 0x8E;
            out[1] = base[0];
            *byteCount = 2;
            break;
    }
    return KS_OK;
}

// Steps through the bytes one character at a time and ends the text with a zero unit. Both
// `capacity` and the units written include room for that zero; when it runs out, the units
// converted so far stay without a terminator.
HRESULT KSCharConvert::MultiByteStrToUnicode(short set, short /*reserved*/, unsigned short fallback,
                                             unsigned short length, unsigned char* bytes,
                                             unsigned short capacity, unsigned short* out)
{
    if (out == nullptr || (bytes == nullptr && length > 0)) return kInvalid;
    if (capacity == 0) return kTooSmall;
    unsigned written = 0;
    for (unsigned position = 0; position < length;) {
        if (written == capacity - 1u) return kTooSmall;
        // IsDBCSLeadByte returns the number of trail bytes, not just yes or no, so adding 1 gives
        // the length of the whole character.
        const unsigned count = static_cast<unsigned>(IsDBCSLeadByte(set, bytes[position])) + 1;
        unsigned short unit = fallback;
        // A character cut off by the end of the input becomes one fallback unit. The position then
        // passes `length`, which ends the loop.
        if (position + count <= length) {
            // The trail bytes of a 0x8F character travel with it: give the converter exactly them.
            unsigned char character[3] = {};
            std::memcpy(character, bytes + position, count);
            // The converter has put a space in `unit` when it fails, so the fallback must be
            // stored again.
            if (MultiByteChrToUnicode(set, static_cast<short>(count), character, &unit) != KS_OK)
                unit = fallback;
        }
        out[written++] = unit;
        position += count;
    }
    out[written] = 0;
    return KS_OK;
}

HRESULT KSCharConvert::UnicodeToMultiByteStr(short set, short /*reserved*/, unsigned short fallback,
                                             unsigned short length, unsigned short* text,
                                             unsigned short capacity, unsigned char* out)
{
    if (out == nullptr || (text == nullptr && length > 0)) return kInvalid;
    if (capacity == 0) return kTooSmall;
    unsigned position = 0;
    for (unsigned i = 0; i < length; ++i) {
        unsigned char bytes[3] = {};
        short count = 0;
        // Any result but KS_OK, including KS_RESERVATION for a character without a code, replaces
        // the converter's space with the caller's fallback.
        if (UnicodeToMultiByteChr(set, text[i], 3, &count, bytes) != KS_OK) {
            count = fallback < 256 ? 1 : 2;
            bytes[0] = static_cast<unsigned char>(fallback & 0xFF);
            bytes[1] = static_cast<unsigned char>(fallback >> 8);
        }
        // The text leaves room for the terminator and one spare byte.
        if (position + static_cast<unsigned>(count) + 2 >= capacity) return kTooSmall;
        // A count of 0, which EUC-JP as a whole gives, adds nothing to the text.
        std::memcpy(out + position, bytes, static_cast<std::size_t>(count));
        position += static_cast<unsigned>(count);
    }
    out[position] = 0;
    return KS_OK;
}

// Stores the character itself first, so whatever the result, *out holds something usable. These
// families keep their whole map in record 0.
HRESULT KSCharConvert::MapChr(int family, unsigned short ch, unsigned short* out)
{
    if (out == nullptr) return kInvalid;
    *out = ch;
    if (m_tables.RecordCount(family) == 0) return kInvalid;
    unsigned short value = 0;
    const HRESULT hr = Lookup(family, 0, ch, &value);
    if (hr != KS_OK) return hr;
    // The table can cover a character and still mark it as unmapped; that marker must not reach
    // the output.
    if (value == kschr::kNoMapping) return KS_RESERVATION;
    *out = value;
    return KS_OK;
}

HRESULT KSCharConvert::UppercaseUnicodeChr(unsigned short ch, unsigned short* out)
{
    return MapChr(kschr::kUpperCase, ch, out);
}

HRESULT KSCharConvert::LowercaseUnicodeChr(unsigned short ch, unsigned short* out)
{
    return MapChr(kschr::kLowerCase, ch, out);
}

HRESULT KSCharConvert::UnicodeBaseChr(unsigned short ch, unsigned short* out)
{
    return MapChr(kschr::kBaseChar, ch, out);
}

HRESULT KSCharConvert::MapStr(int family, unsigned short length, const unsigned short* text,
                              unsigned short capacity, unsigned short* out)
{
    if (capacity < length) return kTooSmall;
    if (length > 0 && (text == nullptr || out == nullptr)) return kInvalid;
    // Results are ignored because MapChr leaves unmapped characters unchanged, so a family without
    // tables yields a plain copy. Each unit is read before its place is written, which lets `text`
    // and `out` be the same buffer. No terminator is added.
    for (unsigned i = 0; i < length; ++i)
        MapChr(family, text[i], &out[i]);
    return KS_OK;
}

HRESULT KSCharConvert::UppercaseUnicodeStr(unsigned short length, unsigned short* text,
                                           unsigned short capacity, unsigned short* out)
{
    return MapStr(kschr::kUpperCase, length, text, capacity, out);
}

HRESULT KSCharConvert::LowercaseUnicodeStr(unsigned short length, unsigned short* text,
                                           unsigned short capacity, unsigned short* out)
{
    return MapStr(kschr::kLowerCase, length, text, capacity, out);
}

// Unlike the mapping calls, the default is 0, not the character, since the result is a set of
// attributes.
HRESULT KSCharConvert::UnicodeChrAttrib(unsigned short ch, unsigned short* out)
{
    if (out == nullptr) return kInvalid;
    *out = 0;
    if (m_tables.RecordCount(kschr::kAttributes) == 0) return kInvalid;
    unsigned short value = 0;
    const HRESULT hr = Lookup(kschr::kAttributes, 0, ch, &value);
    if (hr == KS_OK) *out = value;
    return hr;
}

LONG KSCharConvert::IsDBCSLeadByte(short set, short byte)
{
    return kschr::TrailByteCount(set, byte);
}

LONG KSCharConvert::ChrSetChrSize(short set)
{
    // A set without a valid record counts as single-byte, so the result is 1 or 2 and never an
    // error.
    if (!ValidSet(kschr::kToUnicode, set)) return 1;
    return (m_tables.Record(kschr::kToUnicode, set).flags & kschr::kFlagTwoByte) != 0 ? 2 : 1;
}
