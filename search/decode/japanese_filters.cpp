// EUC-JP and ISO-2022-JP decoders.
#include "search/decode/japanese_filters.h"

#include "search/convert/charset_numbers.h"

#include <cstring>

namespace {

// Turns EUC-JP and ISO-2022-JP bytes into characters, one per GetChr call, with -1 once the data
// ends, even in mid-character. The EUC-JP decoder keeps no state of its own: the first byte alone
// picks the sub-table and the number of trail bytes. The JIS decoder depends on earlier escapes,
// so its GetChr first lets SetJISState use up any switching bytes and then reads the character by
// m_state. Both hand the raw bytes to Convert, except those that stand for themselves.
constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kShiftOut = 0x0E;
constexpr unsigned char kShiftIn = 0x0F;

}  // namespace

int CEUCJChrFilter::GetChr()
{
    unsigned char bytes[3] = {};
    const int first = NextByte();
    if (first < 0) return -1;
    bytes[0] = static_cast<unsigned char>(first);
    int trail = 0;
    short set = 0;
    if (bytes[0] >= 0xA1 && bytes[0] <= 0xFE) {
        trail = 1;
        set = kschr::kSetEucJp0208;
    } else if (bytes[0] == 0x8F) {
        trail = 2;  // the converter takes the third byte itself for this sub-table
        set = kschr::kSetEucJp0212;
    } else if (bytes[0] >= 0x21 && bytes[0] <= 0x7E) {
        set = kschr::kSetJisRoman;
    } else if (bytes[0] == 0x8E) {
        trail = 1;
        set = kschr::kSetEucJpKatakana;
    } else {
        return bytes[0];  // control bytes and bytes outside EUC-JP stand for themselves
    }
    for (int i = 1; i <= trail; ++i) {
        const int byte = NextByte();
        if (byte < 0) return -1;
        bytes[i] = static_cast<unsigned char>(byte);
    }
    // The lead byte stays in the buffer, and the count is 1 or 2, so 0x8F 0xB0 0xA1 goes out as
    // count 2 with all three bytes filled in.
    return Convert(set, static_cast<short>(trail == 0 ? 1 : 2), bytes);
}

bool CJISChrFilter::ReadBytes(unsigned char* bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        const int byte = NextByte();
        if (byte < 0) return false;
        bytes[i] = static_cast<unsigned char>(byte);
    }
    return true;
}

int CJISChrFilter::SetJISState(unsigned char byte)
{
    // SO and SI are complete in themselves, so this must return before the reads below, which
    // would swallow two bytes of text.
    if (m_state == State::kKatakana && (byte == kShiftOut || byte == kShiftIn)) {
        m_shiftOut = byte == kShiftOut;
        return 0;
    }
    // ESC is already consumed, so seq starts with the byte after it. An unknown sequence is
    // dropped as far as it was read and leaves the state as it was.
    unsigned char seq[5] = {};
    if (!ReadBytes(seq, 2)) return -1;
    const auto is = [&seq](const char* text, int length) { return std::memcmp(seq, text, length) == 0; };
    if (is("(J", 2) || is("(H", 2) || is("(B", 2)) {
        m_state = State::kAscii;
    } else if (is("$@", 2) || is("$B", 2)) {
        m_state = State::kJis0208;
    } else if (is("&@", 2)) {
        if (!ReadBytes(seq + 2, 3)) return -1;
        // The hex escape ends at the dollar sign, which is no hex digit, so the literal has the
        // five bytes compared here.
        if (is("&@\x1B$B", 5)) m_state = State::kJis0208;
    } else if (is("$(", 2)) {
        if (!ReadBytes(seq + 2, 1)) return -1;
        if (is("$(D", 3)) m_state = State::kJis0212;
    } else if (is("(I", 2)) {
        m_state = State::kKatakana;
        // Each entry into katakana starts shifted in; a shift-out left from an earlier katakana
        // stretch must not carry over.
        m_shiftOut = false;
    }
    return 0;
}

int CJISChrFilter::GetChr()
{
    unsigned char bytes[3] = {};
    // Loops until a byte belongs to a character, since several escapes or line ends may follow one
    // another.
    for (;;) {
        const int byte = NextByte();
        if (byte < 0) return -1;
        bytes[0] = static_cast<unsigned char>(byte);
        if (bytes[0] == kEsc ||
            (m_state == State::kKatakana && (bytes[0] == kShiftOut || bytes[0] == kShiftIn))) {
            if (SetJISState(bytes[0]) < 0) return -1;
            continue;
        }
        const bool twoByte = m_state == State::kJis0208 || m_state == State::kJis0212;
        if (twoByte && (bytes[0] == '\r' || bytes[0] == '\n')) continue;
        break;
    }
    switch (m_state) {
        case State::kNone:
        case State::kAscii:
            return bytes[0];
        case State::kJis0208:
        case State::kJis0212: {
            // The second byte is taken as it comes; escapes and line ends are looked for at the
            // first byte of a pair.
            const int second = NextByte();
            if (second < 0) return -1;
            bytes[1] = static_cast<unsigned char>(second);
            return Convert(m_state == State::kJis0208 ? kschr::kSetJis0208 : kschr::kSetJis0212, 2, bytes);
        }
        case State::kKatakana:
            return Convert(m_shiftOut ? kschr::kSetJisKatakanaSO : kschr::kSetJisKatakana, 1, bytes);
    }
    return -1;
}
