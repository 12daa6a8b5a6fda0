// Decoding hit-list elements, building the elements a merge inserts, and walking a whole list.
#include "search/index/hit_lists.h"

#include <bit>
#include <cstring>

namespace {

// Decodes compressed hit lists, in which an opcode byte's high four bits choose the form of an
// element: a step, a run of consecutive numbers, a bit string or a control code. The ksidc
// functions work on one element at a time: ksidcdecodeopcode sets up the state from the first
// byte, the caller supplies the remaining bytes, and ksidcdecodeelement is called until it reports
// exhaustion. The current number carries over between elements, since steps, runs and windows are
// relative to it. The walker's TakePacked and SkipBelow handle whole elements straight from
// memory, and leave those they cannot take to the slower path.
constexpr std::uint8_t kStarted = 0x01;
constexpr std::uint8_t kFinished = 0x02;
constexpr std::uint8_t kClassByForm[16] = {KSIDC_DELTA, KSIDC_DELTA,      KSIDC_DELTA,      KSIDC_DELTA,
                                           KSIDC_RUN,   KSIDC_RUN,        KSIDC_BITS,       KSIDC_BITS,
                                           KSIDC_DELTA, KSIDC_RUN,        KSIDC_BITS,       KSIDC_CONTROL,
                                           KSIDC_BITS,  KSIDC_LONG_DELTA, KSIDC_LONG_DELTA, KSIDC_LONG_DELTA};

// The value carried by a delta or run element: its low opcode bits and the following bytes.
std::uint32_t ElementValue(const ksidcidxpiecestruct_type* s)
{
    // The five-byte form has no value bits in its opcode; the four bytes after it hold the full
    // number.
    if (s->form == 15) {
        std::uint32_t v = 0;
        for (int i = 1; i <= 4; ++i)
            v = v << 8 | s->bytes[i];
        return v;
    }
    // The bytes are big-endian: 0x81 0x2C has low bits 1 and gives 0x12C, or 300.
    std::uint32_t v = s->lowBits;
    for (int i = 1; i < s->size; ++i)
        v = v << 8 | s->bytes[i];
    return v;
}

// Delivers `number` (a number beyond 32 bits is damage).
long long Deliver(ksidcidxpiecestruct_type* s, std::uint64_t number)
{
    if (number > 0xFFFFFFFFu) return KSIDC_DAMAGED;
    const auto n = static_cast<std::uint32_t>(number);
    s->current = n;
    // A number equal to the one before is returned but not counted again, as can happen after a
    // back jump. The test for 0 lets the very first number count whatever the previous one holds.
    if (n != s->previous || s->delivered == 0) ++s->delivered;
    s->previous = n;
    return n;
}

void StartBitString(ksidcidxpiecestruct_type* s)
{
    // The bits are moved to the top of the window so that position 1 is the highest bit of the
    // first byte in every form. Opcode 0x74 carries 10100, which becomes 0xA0 and stands for
    // positions 1 and 3.
    std::memset(s->window, 0, sizeof s->window);
    if (s->form == 6 || s->form == 7) {
        s->positions = 5;
        s->window[0] = static_cast<std::uint8_t>(s->lowBits << 3);
    } else if (s->form == 10) {
        s->positions = 12;
        s->window[0] = static_cast<std::uint8_t>(s->lowBits << 4 | s->bytes[1] >> 4);
        s->window[1] = static_cast<std::uint8_t>(s->bytes[1] << 4);
    } else {
        s->positions = 8u * s->lowBits;
        std::memcpy(s->window, s->bytes + 1, s->lowBits);
    }
    s->examined = 0;
    // Deliver changes the current number with each hit, so the base that the positions count from
    // is kept apart.
    s->windowBase = s->current;
}

}  // namespace

void ksidcinitindexpiece(ksidcidxpiecestruct_type* state)
{
    *state = ksidcidxpiecestruct_type{};
}

// Returns how many bytes the caller must still place after the opcode before decoding. Only the
// fields of the element are reset; the current and previous numbers and the delivered count go on
// from the element before.
int ksidcdecodeopcode(ksidcidxpiecestruct_type* s)
{
    const std::uint8_t op = s->bytes[0];
    s->form = op >> 4;
    s->cls = kClassByForm[s->form];
    // Steps of one byte keep six value bits, one-byte runs and bit strings five, and the remaining
    // forms four.
    s->lowBits = op < 0x40 ? op & 0x3F : op < 0x80 ? op & 0x1F : op & 0x0F;
    switch (s->form) {
        case 8:
        case 9:
        case 10:
            s->size = 2;
            break;
        case 12:
            // The low bits are the number of window bytes, up to 15, which gives 120 positions at
            // most.
            s->size = static_cast<std::uint8_t>(1 + s->lowBits);
            break;
        case 13:
            s->size = 3;
            break;
        case 14:
            s->size = 4;
            break;
        case 15:
            s->size = 5;
            break;
        default:
            s->size = 1;
            break;
    }
    s->status = 0;
    s->runLeft = 0;
    return s->size - 1;
}

// Returns one number per call, or a code. The started flag makes the run length and the window
// load once, and the finished flag turns further calls into KSIDC_EXHAUSTED.
long long ksidcdecodeelement(ksidcidxpiecestruct_type* s)
{
    if (s->status & kFinished) return KSIDC_EXHAUSTED;
    const bool starting = !(s->status & kStarted);
    s->status |= kStarted;
    switch (s->cls) {
        case KSIDC_DELTA:
        case KSIDC_LONG_DELTA:
            s->status |= kFinished;
            return Deliver(s, std::uint64_t{s->current} + ElementValue(s));
        case KSIDC_RUN:
            if (starting) s->runLeft = ElementValue(s);
            // A run of length 0 delivers nothing and leaves the current number alone.
            if (s->runLeft == 0) {
                s->status |= kFinished;
                return KSIDC_EXHAUSTED;
            }
            if (--s->runLeft == 0) s->status |= kFinished;
            return Deliver(s, std::uint64_t{s->current} + 1);
        case KSIDC_BITS: {
            if (starting) {
                StartBitString(s);
                // The window end is tested in 64 bits before it is stored, because the 32-bit sum
                // below would wrap.
                if (std::uint64_t{s->windowBase} + s->positions > 0xFFFFFFFFu) {
                    s->status |= kFinished;
                    return KSIDC_DAMAGED;
                }
                s->windowEnd = s->windowBase + s->positions;
            }
            while (s->examined < s->positions) {
                const std::uint32_t k = ++s->examined;
                if (s->window[(k - 1) / 8] & (0x80u >> ((k - 1) % 8)))
                    return Deliver(s, std::uint64_t{s->windowBase} + k);
            }
            // The next element counts from the end of the window, not from the last set bit.
            // Opcode 0x74 at current number 100 delivers 101 and 103 and then leaves 105, so
            // stopping before exhaustion would shift the numbers that follow.
            s->current = s->windowEnd;
            s->status |= kFinished;
            return KSIDC_EXHAUSTED;
        }
        default:
            s->status |= kFinished;
            if (s->bytes[0] == KSIDC_SPLICE_CODE) return KSIDC_SPLICE;
            if (s->form == 11 && s->lowBits < 8) {
                // The low bits hold the distance less one, so 0xB2 goes back 3. Only the current
                // number moves; the previous one stays, which lets Deliver recognise a repeat.
                const std::uint32_t back = s->lowBits + 1u;
                if (back > s->current) return KSIDC_DAMAGED;
                s->current -= back;
                return KSIDC_BACK_JUMP;
            }
            return KSIDC_EXHAUSTED;  // an opcode this library never writes
    }
}

// Runs the element to its end and returns its last number, or KSIDC_EXHAUSTED if it had none. A
// code or damage is returned at once.
long long ksidclastelement(ksidcidxpiecestruct_type* s)
{
    long long last = KSIDC_EXHAUSTED;
    s->gap = 0;
    for (;;) {
        const long long r = ksidcdecodeelement(s);
        if (r == KSIDC_BACK_JUMP || r == KSIDC_SPLICE || r == KSIDC_DAMAGED) return r;
        if (r == KSIDC_EXHAUSTED) break;
        last = r;
    }
    // The gap is the count of window positions after the last hit, 105 - 103 = 2 in the case of
    // 0x74 at 100. Whoever appends a step after this element has to allow for it.
    if (s->cls == KSIDC_BITS && last > 0) s->gap = s->windowEnd - static_cast<std::uint32_t>(last);
    return last;
}

// Picks the shortest form that holds the value: 63 is the limit for one byte, 4095 for two,
// 1048575 for three. For example, 300 becomes 0x81 0x2C and 70000 becomes 0xD1 0x11 0x70. The form
// and low bits are not updated, so the element needs ksidcdecodeopcode before it can be decoded.
int ksidcmakedelta(ksidcidxpiecestruct_type* s, unsigned long value)
{
    const auto v = static_cast<std::uint32_t>(value);
    std::memset(s->bytes, 0, sizeof s->bytes);
    if (v <= 0x3F) {
        s->bytes[0] = static_cast<std::uint8_t>(v);
        s->size = 1;
    } else if (v <= 0xFFF) {
        s->bytes[0] = static_cast<std::uint8_t>(0x80 | v >> 8);
        s->bytes[1] = static_cast<std::uint8_t>(v);
        s->size = 2;
    } else if (v <= 0xFFFFF) {
        s->bytes[0] = static_cast<std::uint8_t>(0xD0 | v >> 16);
        s->bytes[1] = static_cast<std::uint8_t>(v >> 8);
        s->bytes[2] = static_cast<std::uint8_t>(v);
        s->size = 3;
    } else if (v <= 0xFFFFFFF) {
        s->bytes[0] = static_cast<std::uint8_t>(0xE0 | v >> 24);
        s->bytes[1] = static_cast<std::uint8_t>(v >> 16);
        s->bytes[2] = static_cast<std::uint8_t>(v >> 8);
        s->bytes[3] = static_cast<std::uint8_t>(v);
        s->size = 4;
    } else {
        s->bytes[0] = 0xF0;
        for (int i = 0; i < 4; ++i)
            s->bytes[1 + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        s->size = 5;
    }
    s->cls = s->size <= 2 ? KSIDC_DELTA : KSIDC_LONG_DELTA;
    return s->size;
}

// The distance must be 1 to 8. It is stored less one in three bits, so 3 gives 0xB2 and 9 would
// come out as 1.
void ksidcmakenegjump(ksidcidxpiecestruct_type* s, int distance)
{
    s->bytes[0] = static_cast<std::uint8_t>(0xB0 | ((distance - 1) & 0x07));
    s->size = 1;
    s->cls = KSIDC_CONTROL;
}

void ksidcmakecontrolsplicecode(ksidcidxpiecestruct_type* s)
{
    s->bytes[0] = KSIDC_SPLICE_CODE;
    s->size = 1;
    s->cls = KSIDC_CONTROL;
}

// Adds to a step of one or two bytes and encodes it anew. The size may grow: 60 plus 10 turns one
// byte into 0x80 0x46, so the caller must use the new size. On false the bytes are unchanged, but
// the decoding fields have been reset.
bool ksidcadjustelement(ksidcidxpiecestruct_type* s, unsigned long add)
{
    ksidcdecodeopcode(s);
    if (s->cls != KSIDC_DELTA || s->size > 2) return false;
    ksidcmakedelta(s, ElementValue(s) + add);
    return true;
}

namespace ksift::index {

// Returns the number of window positions for a bit string, or 0 with the length in `run` for a
// run. It reads the bytes after the opcode unchecked, so the caller first makes sure the element
// is complete.
std::uint32_t HitElementWalker::Packed(const std::uint8_t* b, std::uint32_t* run, std::uint8_t* window)
{
    const std::uint8_t op = b[0];
    const unsigned form = op >> 4;
    *run = 0;
    if (form == 4 || form == 5 || form == 9) {
        *run = form == 9 ? (op & 0x0Fu) << 8 | b[1] : op & 0x1Fu;
        return 0;
    }
    if (form == 6 || form == 7) {
        window[0] = static_cast<std::uint8_t>((op & 0x1Fu) << 3);
        return 5;
    }
    if (form == 10) {
        window[0] = static_cast<std::uint8_t>((op & 0x0Fu) << 4 | b[1] >> 4);
        window[1] = static_cast<std::uint8_t>(b[1] << 4);
        return 12;
    }
    for (std::size_t i = 1; i < PackedBytes(op); ++i)
        window[i - 1] = b[i];
    return 8u * (op & 0x0Fu);
}

// Takes a run or bit string whole or not at all: on 0 neither the current number nor the output
// has changed. The first byte is read before the length is looked at, so at least one byte must be
// there.
std::size_t HitElementWalker::TakePacked(const std::uint8_t* data, std::size_t length, std::uint64_t* current,
                                         std::uint32_t* out, std::size_t room, std::size_t* got)
{
    *got = 0;
    const unsigned form = data[0] >> 4;
    if (form < 4 || form == 8 || form == 11 || form > 12) return 0;
    const std::size_t size = PackedBytes(data[0]);
    if (size > length) return 0;
    std::uint32_t run = 0;
    std::uint8_t window[16] = {};
    const std::uint32_t positions = Packed(data, &run, window);
    const std::uint32_t span = run != 0 ? run : positions;
    if (span == 0 || *current + span > 0xFFFFFFFFu) return 0;
    std::size_t n = 0;
    if (run != 0) {
        if (run > room) return 0;
        for (std::uint32_t i = 1; i <= run; ++i)
            out[n++] = static_cast<std::uint32_t>(*current + i);
    } else {
        std::size_t set = 0;
        // Whole bytes can be counted because the shorter forms leave zeros below their last
        // position.
        for (std::uint32_t i = 0; i < (positions + 7) / 8; ++i)
            set += static_cast<std::size_t>(std::popcount(window[i]));
        if (set > room) return 0;
        for (std::uint32_t p = 1; p <= positions; ++p)
            if ((window[(p - 1) / 8] >> (7 - (p - 1) % 8)) & 1u) out[n++] = static_cast<std::uint32_t>(*current + p);
    }
    *current += span;
    *got = n;
    return size;
}

// Passes whole elements whose numbers lie above the floor and below the bound, and updates the
// state as if they had been delivered. It stops in front of the first element that does not
// qualify or is cut short, and returns the bytes passed.
std::size_t HitElementWalker::SkipBelow(const std::uint8_t* data, std::size_t length, std::uint32_t bound,
                                        std::uint32_t above, std::uint32_t* count, std::uint32_t* last)
{
    if (m_inElement || m_moveOnly) return 0;
    ksidcidxpiecestruct_type& s = m_state;
    // Numbers are 64-bit here so that none wraps; one at or below `floor` (the previous number or
    // `above`) is damage or a repeat, for Next to judge.
    std::uint64_t current = s.current;
    std::uint32_t floor = s.previous > above ? s.previous : above;
    std::uint32_t passed = 0;
    std::size_t pos = 0;
    while (pos < length) {
        // One-byte steps, the commonest elements, in a loop of their own while they stay below the
        // bound: from a current number at or above the floor each one ascends past it.
        if (current >= floor) {
            const std::size_t from = pos;
            // Zero is kept out because it is a code, and bytes from 0x40 up are not one-byte
            // steps.
            while (pos < length && data[pos] != 0 && data[pos] < 0x40 && current + data[pos] < bound)
                current += data[pos++];
            if (pos != from) {
                passed += static_cast<std::uint32_t>(pos - from);
                floor = static_cast<std::uint32_t>(current);
                if (pos == length) break;
            }
        }
        const std::uint8_t op = data[pos];
        const std::uint8_t form = op >> 4;
        if (const std::size_t size = StepBytes(op); size != 0) {
            if (pos + size > length) break;
            const std::uint32_t v = StepValue(data + pos, size);
            if (v == 0) break;  // a zero step is a code
            const std::uint64_t n = current + v;
            if (n >= bound || n <= floor) break;
            current = n;
            floor = static_cast<std::uint32_t>(n);
            ++passed;
            pos += size;
            continue;
        }
        if (form == 11) break;  // a code
        const std::size_t size = PackedBytes(op);
        if (pos + size > length) break;
        std::uint64_t first = 0, end = 0;  // the element's first and last number
        std::uint32_t numbers = 0;
        std::uint64_t moveTo = 0;
        std::uint32_t r = 0;
        std::uint8_t window[16] = {};
        const std::uint32_t positions = Packed(data + pos, &r, window);
        if (form == 4 || form == 5 || form == 9) {  // a run
            if (r == 0) break;
            first = current + 1;
            // A run is passed only if its end is below the bound. At current number 100 a run of 5
            // ends at 105, so bound 106 lets it pass and bound 104 leaves it whole.
            end = current + r;
            numbers = r;
        } else {  // a bit string
            moveTo = current + positions;
            if (positions == 0 || moveTo > 0xFFFFFFFFu) break;
            // Leading zeros give the first hit and trailing zeros the last: 0xA0 has none in front
            // and five behind, so the positions are 1 and 8 - 5 = 3.
            std::uint32_t lowest = 0, highest = 0;
            for (std::uint32_t i = 0; i < (positions + 7) / 8; ++i) {
                if (window[i] == 0) continue;
                if (lowest == 0) lowest = 8 * i + static_cast<std::uint32_t>(std::countl_zero(window[i])) + 1;
                highest = 8 * i + 8 - static_cast<std::uint32_t>(std::countr_zero(window[i]));
                numbers += static_cast<std::uint32_t>(std::popcount(window[i]));
            }
            if (numbers == 0) {  // a window with nothing set only moves the current number
                current = moveTo;
                pos += size;
                continue;
            }
            first = current + lowest;
            end = current + highest;
        }
        if (end >= bound || first <= floor) break;
        floor = static_cast<std::uint32_t>(end);
        // After a bit string the floor is its last hit while the current number is the window's
        // end; for a run both are the same.
        current = moveTo != 0 ? moveTo : end;
        passed += numbers;
        pos += size;
    }
    if (pos == 0) return 0;
    s.current = static_cast<std::uint32_t>(current);
    // Windows without hits may have moved the current number alone, in which case the previous
    // number and the caller's values must stay. The count is added to, not replaced.
    if (passed != 0) {
        s.previous = *last = floor;
        s.delivered += passed;
        *count += passed;
    }
    return pos;
}

int HitListReader::Next(std::uint32_t* number)
{
    // The position moves only when a byte is handed over, and false tells the walker that the data
    // has ended.
    const auto readByte = [this](std::uint8_t* out) {
        if (m_pos >= m_length) return false;
        *out = m_data[m_pos++];
        return true;
    };
    return m_walker.Next(readByte, [](std::uint8_t, std::uint32_t*) { return HitElementWalker::kDecode; },
                         number);
}

}  // namespace ksift::index
