// Compressed hit lists: the strictly increasing numbers at which a word occurs, coded as a sequence
// of elements (deltas, runs, bit-string windows, back jumps and splice markers), each starting with
// an opcode byte. The encoder (CompressIndexPiece) takes one number per call and always writes the
// shorter of the pending elements and the window's bit string (ties go to the elements). The ksidc
// routines decode one element at a time and build the elements a merge inserts. Numbers are
// unsigned 32-bit; decoding a number that would pass 2^32 - 1 (or go below 0) is damage.
#pragma once

#include "platform/com/com_base.h"

#include <cstddef>
#include <cstdint>

// ---- Encoder -----------------------------------------------------------------------------------

inline constexpr int kHitElementSlots = 121;
inline constexpr int kHitWindowMax = 120;  // positions of the largest bit-string window

// One pending element: kind 1 delta, 2 run, 3 long delta; its coded size (1-5); the delta or run length.
struct elementcomp {
    std::uint8_t kind;
    std::uint8_t size;
    std::uint32_t value;
};

// The state of one list being written. Clear it (value-initialise), point `output` at a buffer of
// `capacity` bytes, set `firstAlone`, then call CompressIndexPiece once per number, setting
// `lastNumber` before the last call. A new list starts from a cleared state.
struct cmpidxenviron {
    elementcomp elements[kHitElementSlots];  // the pending elements
    int pending;                             // how many
    std::uint32_t previous;                  // the previous number (0 before the first)
    int level;                               // bit-string level: 0 = 5 positions, 1 = 12, k = 8k
    std::uint8_t bits[16];                   // position 1 = most significant bit of byte 0
    int lastBit;                             // the last position set
    int bitCount;
    int overflow;                // a number did not fit the 120-position window
    std::uint32_t windowBase;    // where the 120-position test is measured from
    std::uint32_t bytesWritten;  // bytes of this list so far
    int firstAlone;              // 1: the first number is written as a plain delta of its own
    int lastNumber;              // set by the caller before passing the last number
    std::uint8_t* output;        // bytes made final by the last call
    std::uint32_t outCount;      // restarts at 0 on every call
    std::uint32_t capacity;
};

// Adds `number` to the list; the bytes that became final are in env->output[0..outCount).
// 0x00040000; 0x8004F0C3 when `number` is not greater than the previous one; 0x8004F0C2 when the
// output buffer cannot take another byte (nothing is written past it; the list is then unusable).
HRESULT CompressIndexPiece(cmpidxenviron* env, unsigned long number);
// Sets bit `position` (1-based, most significant bit first).
void KSsetbit(unsigned char* bits, unsigned long position);

// ---- Decoder -----------------------------------------------------------------------------------

// Element classes (opcodetypes).
enum KsidcClass : std::uint8_t {
    KSIDC_DELTA = 0,
    KSIDC_RUN = 1,
    KSIDC_BITS = 2,
    KSIDC_LONG_DELTA = 3,
    KSIDC_CONTROL = 4
};
// Results of ksidcdecodeelement besides a number.
inline constexpr long long KSIDC_EXHAUSTED = 0;
inline constexpr long long KSIDC_BACK_JUMP = -1;
inline constexpr long long KSIDC_SPLICE = -2;
inline constexpr long long KSIDC_DAMAGED = -3;  // the number would leave the 32-bit range
inline constexpr std::uint8_t KSIDC_SPLICE_CODE = 0xBA;

struct ksidcidxpiecestruct_type {
    std::uint32_t current;    // the current number, 0 at the start of a list
    std::uint32_t previous;   // the previous delivered number
    std::uint32_t delivered;  // numbers delivered (a repeat of the previous is not counted)
    std::uint8_t status;      // bit 0 element started, bit 1 element finished
    std::uint8_t bytes[16];   // the element: opcode and up to 15 more bytes
    std::uint8_t size;        // bytes of the element
    std::uint8_t cls;         // KsidcClass
    std::uint8_t form;        // the opcode's high nibble
    std::uint8_t lowBits;     // the low six, five or four bits of the opcode
    std::uint32_t gap;        // window positions after the last set bit (ksidclastelement)
    std::uint32_t runLeft;    // numbers left in a run
    std::uint32_t positions;  // positions of the bit-string window
    std::uint32_t examined;   // the position last examined
    std::uint32_t windowEnd;  // current + positions
    std::uint32_t windowBase;
    std::uint8_t window[16];
};

// Clears a decoder state.
void ksidcinitindexpiece(ksidcidxpiecestruct_type* state);
// bytes[0] holds the opcode: sets form, class, low bits and size, restarts the element, and
// returns the number of further bytes (size - 1) the caller reads into bytes[1..].
int ksidcdecodeopcode(ksidcidxpiecestruct_type* state);
// The next number of the element; KSIDC_EXHAUSTED when it is used up, KSIDC_BACK_JUMP after a back
// jump, KSIDC_SPLICE after a splice marker, KSIDC_DAMAGED when the number leaves the 32-bit range.
long long ksidcdecodeelement(ksidcidxpiecestruct_type* state);
// Consumes the whole element and returns the last number it delivers (KSIDC_BACK_JUMP after a back
// jump, KSIDC_EXHAUSTED when it delivers none, KSIDC_DAMAGED); sets the bit-string gap.
long long ksidclastelement(ksidcidxpiecestruct_type* state);
// Element builders: fill the element bytes, size and class; the caller writes `size` bytes.
int ksidcmakedelta(ksidcidxpiecestruct_type* state, unsigned long value);  // returns the size
void ksidcmakenegjump(ksidcidxpiecestruct_type* state, int distance);      // distance 1-8
void ksidcmakecontrolsplicecode(ksidcidxpiecestruct_type* state);
// Adds `add` to a 1- or 2-byte delta element's value and re-encodes it; false for other elements.
bool ksidcadjustelement(ksidcidxpiecestruct_type* state, unsigned long add);

namespace ksift::index {

// The element walk every list reader shares. `readByte(std::uint8_t*)` gives the next byte of the
// list and returns false at its end; `special(std::uint8_t opcode, std::uint32_t* number)` sees each
// element's first byte before it is decoded and returns kDecode to decode it, or a result for Next
// to return at once (a reader's own codes). Back jumps are skipped and the number after a splice
// marker is a move only. Next returns 1 and *number, 0 at the end of the list, -1 for damage (an
// element cut short or a number outside the 32-bit range). Every element takes at least one byte,
// so a list of n bytes ends after at most n elements.
class HitElementWalker {
  public:
    static constexpr int kDecode = -2;

    template <class ReadByte, class Special>
    int Next(ReadByte&& readByte, Special&& special, std::uint32_t* number)
    {
        for (;;) {
            if (!m_inElement) {
                if (!readByte(&m_state.bytes[0])) return 0;
                if (const int r = special(m_state.bytes[0], number); r != kDecode) return r;
                // Steps are the commonest elements (one byte; two, form 8, and the long forms 13-15
                // in lists whose words stand far apart): taken here as ksidcdecodeelement would
                // deliver them, without the general decoder.
                if (const std::size_t size = StepBytes(m_state.bytes[0]); size != 0 && !m_moveOnly) {
                    for (std::size_t i = 1; i < size; ++i)
                        if (!readByte(&m_state.bytes[i])) return -1;
                    return Step(StepValue(m_state.bytes, size), number);
                }
                const int more = ksidcdecodeopcode(&m_state);
                for (int i = 1; i <= more; ++i)
                    if (!readByte(&m_state.bytes[i])) return -1;
                m_inElement = true;
            }
            const long long r = ksidcdecodeelement(&m_state);
            if (r == KSIDC_DAMAGED) return -1;
            if (r == KSIDC_EXHAUSTED) {
                m_inElement = false;
                continue;
            }
            if (r == KSIDC_SPLICE) {
                m_moveOnly = true;
                continue;
            }
            if (r == KSIDC_BACK_JUMP) continue;
            if (m_moveOnly) {
                m_moveOnly = false;
                continue;
            }
            *number = static_cast<std::uint32_t>(r);
            return 1;
        }
    }
    // Passes over the whole elements at the start of `data` (the list's next `length` bytes, taken
    // between elements) whose numbers all lie below `bound`, leaving the state as Next would after
    // delivering them: a reader that only wants the numbers from `bound` on steps over a stretch
    // of the list without handing out each number. It stops at the first element that reaches
    // `bound`, does not lie whole in `data`, is not a plain step, run or bit string, or whose first
    // number is not above `above` (Next then reads it and decides). Returns the bytes passed; adds
    // the numbers passed over to *count and sets *last to the last of them.
    std::size_t SkipBelow(const std::uint8_t* data, std::size_t length, std::uint32_t bound, std::uint32_t above,
                          std::uint32_t* count, std::uint32_t* last);
    // Takes the plain steps at the start of `data` (`length` bytes, taken between elements), up to
    // `room` of them, into `out`, leaving the state as Next would after delivering them: the bytes
    // taken, and *taken numbers. It stops at any other element, a step not whole in `data`, a zero
    // step or a number past 32 bits, and takes nothing from a current number below the previous one
    // or `above`: Next then reads and judges them. Most of a list's elements are steps, and a
    // reader that takes them here skips the general walk.
    std::size_t TakeSteps(const std::uint8_t* data, std::size_t length, std::uint32_t above, std::uint32_t* out,
                          std::size_t room, std::size_t* taken)
    {
        *taken = 0;
        std::uint64_t current = m_state.current;
        if (m_inElement || m_moveOnly || current < m_state.previous || current < above) return 0;
        std::size_t pos = 0, n = 0;
        while (n < room && pos < length) {
            const std::size_t size = StepBytes(data[pos]);
            if (size == 0) {  // a run or a bit string: all its numbers, or none (not one at a time)
                if (room == 1) break;
                std::size_t got = 0;
                const std::size_t used = TakePacked(data + pos, length - pos, &current, out + n, room - n, &got);
                if (used == 0) break;
                pos += used;
                n += got;
                continue;
            }
            if (pos + size > length) break;
            const std::uint32_t value = StepValue(data + pos, size);
            if (value == 0 || current + value > 0xFFFFFFFFu) break;
            current += value;
            out[n++] = static_cast<std::uint32_t>(current);
            pos += size;
        }
        m_state.current = static_cast<std::uint32_t>(current);  // a bit string moves it past its last number
        if (n != 0) {  // each number lies above the previous one, so each counts as delivered
            m_state.previous = out[n - 1];
            m_state.delivered += static_cast<std::uint32_t>(n);
        }
        *taken = n;
        return pos;
    }
    void Reset() { *this = HitElementWalker{}; }
    std::uint32_t Current() const { return m_state.current; }

  private:
    // The bytes of a step element that begins with `op`: 1 below 0x40, 2 for form 8, 3-5 for the
    // long forms 13-15; 0 for any other element.
    static std::size_t StepBytes(std::uint8_t op)
    {
        if (op < 0x40) return 1;
        const unsigned form = op >> 4;
        return form == 8 ? 2 : form >= 13 ? form - 10 : 0;
    }
    // The bytes of a run (forms 4, 5 and 9) or bit-string (forms 6, 7, 10 and 12) element that begins
    // with `op`.
    static std::size_t PackedBytes(std::uint8_t op)
    {
        const unsigned form = op >> 4;
        return form == 9 || form == 10 ? 2 : form == 12 ? 1 + std::size_t{op & 0x0Fu} : 1;
    }
    // Such an element, whole at `b`: a run's length in *run (0 for a bit string), or a bit string's
    // window as the decoder lays it out in `window` (16 bytes, zeroed; position 1 the top bit of
    // byte 0) and its positions returned (0 for a run).
    static std::uint32_t Packed(const std::uint8_t* b, std::uint32_t* run, std::uint8_t* window);
    // TakeSteps for a run or bit-string element at the start of `data`: its numbers above *current
    // into `out` (at most `room`), *current moved past the element; the bytes taken, 0 (nothing
    // taken) for another element, one not whole in `data`, longer than `room` or past 32 bits.
    static std::size_t TakePacked(const std::uint8_t* data, std::size_t length, std::uint64_t* current,
                                  std::uint32_t* out, std::size_t room, std::size_t* got);
    // The value of the step element of `size` bytes at `bytes` (its opcode first).
    static std::uint32_t StepValue(const std::uint8_t* bytes, std::size_t size)
    {
        if (size == 1) return bytes[0];
        std::uint32_t value = bytes[0] >> 4 == 15 ? 0 : bytes[0] & 0x0Fu;
        for (std::size_t i = 1; i < size; ++i)
            value = value << 8 | bytes[i];
        return value;
    }
    // Delivers the number `value` past the current one as a step element does: 1, or -1 past 32 bits.
    int Step(std::uint32_t value, std::uint32_t* number)
    {
        const std::uint64_t next = std::uint64_t{m_state.current} + value;
        if (next > 0xFFFFFFFFu) return -1;
        const auto n = static_cast<std::uint32_t>(next);
        if (n != m_state.previous || m_state.delivered == 0) ++m_state.delivered;
        m_state.current = m_state.previous = n;
        *number = n;
        return 1;
    }

    bool m_inElement = false;
    bool m_moveOnly = false;
    ksidcidxpiecestruct_type m_state{};
};

// Walks one hit list in memory as the index readers do, never past `length`.
class HitListReader {
  public:
    HitListReader(const std::uint8_t* data, std::size_t length) : m_data(data), m_length(length) {}
    // 1 and *number for the next number; 0 at the end of the list; -1 for damage (a truncated
    // element or a number outside the 32-bit range).
    int Next(std::uint32_t* number);
    std::uint32_t Current() const { return m_walker.Current(); }

  private:
    const std::uint8_t* m_data;
    std::size_t m_length;
    std::size_t m_pos = 0;
    HitElementWalker m_walker;
};

}  // namespace ksift::index
