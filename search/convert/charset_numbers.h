// The engine's character-set numbers (the numbers the text filters use and the conversion tables are
// indexed by) and the lead-byte rules of the double-byte and Japanese sets. Thread-safe (no state).
#pragma once

namespace kschr {

inline constexpr short kSetWindows1250 = 0;
inline constexpr short kSetWindows1251 = 1;
inline constexpr short kSetLatin1 = 2;  // ISO 8859-1, the default of a data item
inline constexpr short kSetWindows1253 = 3;
inline constexpr short kSetWindows1254 = 4;
inline constexpr short kSetWindows1255 = 5;
inline constexpr short kSetWindows1256 = 6;
inline constexpr short kSetWindows1258 = 8;
inline constexpr short kSetIso8859_2 = 9;  // 9..16: ISO 8859-2 .. -9
inline constexpr short kSetIso8859_9 = 16;
inline constexpr short kSetCp437 = 18;  // also US-ASCII
inline constexpr short kSetCp850 = 19;
inline constexpr short kSetCp852 = 20;
inline constexpr short kSetCp860 = 21;
inline constexpr short kSetCp863 = 22;
inline constexpr short kSetCp865 = 23;
inline constexpr short kSetCp874 = 24;
inline constexpr short kSetGbk = 25;    // GB 2312 / GBK / code page 936
inline constexpr short kSetCp949 = 26;  // and EUC-KR
inline constexpr short kSetBig5 = 27;   // and code page 950
inline constexpr short kSetKoi8R = 28;
inline constexpr short kSetJis0208 = 29;   // JIS X 0208 in 7-bit form
inline constexpr short kSetJis0212 = 30;   // JIS X 0212 in 7-bit form
inline constexpr short kSetShiftJis = 31;  // code page 932
inline constexpr short kSetWindows1252 = 33;
inline constexpr short kSetIso2022Jp = 55;
inline constexpr short kSetSjisAlias = 56;      // converted as Shift-JIS
inline constexpr short kSetJisKatakana = 57;    // JIS X 0201 katakana, no shift-out
inline constexpr short kSetJisKatakanaSO = 58;  // JIS X 0201 katakana after shift-out
inline constexpr short kSetEucJp = 59;
inline constexpr short kSetJisRoman = 60;       // JIS X 0201 Roman, one byte
inline constexpr short kSetEucJp0208 = 61;      // EUC-JP two-byte JIS X 0208
inline constexpr short kSetEucJp0212 = 62;      // EUC-JP three-byte JIS X 0212
inline constexpr short kSetEucJpKatakana = 63;  // EUC-JP half-width katakana after 0x8E
inline constexpr short kSetUtf16LE = 64;
inline constexpr short kSetUtf16BE = 65;
inline constexpr short kSetUtf8 = 66;

// The number of bytes that follow `byte` in a character of `set` (0, 1 or 2).
inline int TrailByteCount(short set, short byte)
{
    const auto in = [byte](int low, int high) { return byte >= low && byte <= high; };
    switch (set) {
        case kSetGbk:
        case kSetCp949:
        case kSetBig5:
            return in(0x81, 0xFE) ? 1 : 0;
        case kSetJis0208:
        case kSetJis0212:
            return in(0x21, 0x7E) ? 1 : 0;
        case kSetShiftJis:
            return in(0x81, 0x9F) || in(0xE0, 0xFC) ? 1 : 0;
        case kSetEucJp:
            if (byte == 0x8F) return 2;
            return byte == 0x8E || in(0xA1, 0xFE) ? 1 : 0;
        case kSetEucJp0208:
        case kSetEucJp0212:
            if (byte == 0x8F) return 2;
            return in(0xA1, 0xFE) ? 1 : 0;
        case kSetEucJpKatakana:
            return in(0xA1, 0xFE) ? 1 : 0;
        default:
            return 0;
    }
}

}  // namespace kschr
