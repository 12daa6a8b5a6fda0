// Decoding hit-list elements, building the elements a merge inserts, and walking a whole list.
#include "search/index/hit_lists.h"

#include <cstring>

namespace {

constexpr std::uint8_t kStarted = 0x01;
constexpr std::uint8_t kFinished = 0x02;
constexpr std::uint8_t kClassByForm[16] = {KSIDC_DELTA, KSIDC_DELTA,      KSIDC_DELTA,      KSIDC_DELTA,
                                           KSIDC_RUN,   KSIDC_RUN,        KSIDC_BITS,       KSIDC_BITS,
                                           KSIDC_DELTA, KSIDC_RUN,        KSIDC_BITS,       KSIDC_CONTROL,
                                           KSIDC_BITS,  KSIDC_LONG_DELTA, KSIDC_LONG_DELTA, KSIDC_LONG_DELTA};

// The value carried by a delta or run element: its low opcode bits and the following bytes.
std::uint32_t ElementValue(const ksidcidxpiecestruct_type* s)
{
    if (s->form == 15) {
        std::uint32_t v = 0;
        for (int i = 1; i <= 4; ++i)
            v = v << 8 | s->bytes[i];
        return v;
    }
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
    if (n != s->previous || s->delivered == 0) ++s->delivered;
    s->previous = n;
    return n;
}

void StartBitString(ksidcidxpiecestruct_type* s)
{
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
    s->windowBase = s->current;
}

}  // namespace

void ksidcinitindexpiece(ksidcidxpiecestruct_type* state)
{
    *state = ksidcidxpiecestruct_type{};
}

int ksidcdecodeopcode(ksidcidxpiecestruct_type* s)
{
    const std::uint8_t op = s->bytes[0];
    s->form = op >> 4;
    s->cls = kClassByForm[s->form];
    s->lowBits = op < 0x40 ? op & 0x3F : op < 0x80 ? op & 0x1F : op & 0x0F;
    switch (s->form) {
        case 8:
        case 9:
        case 10:
            s->size = 2;
            break;
        case 12:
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
            if (s->runLeft == 0) {
                s->status |= kFinished;
                return KSIDC_EXHAUSTED;
            }
            if (--s->runLeft == 0) s->status |= kFinished;
            return Deliver(s, std::uint64_t{s->current} + 1);
        case KSIDC_BITS: {
            if (starting) {
                StartBitString(s);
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
            s->current = s->windowEnd;
            s->status |= kFinished;
            return KSIDC_EXHAUSTED;
        }
        default:
            s->status |= kFinished;
            if (s->bytes[0] == KSIDC_SPLICE_CODE) return KSIDC_SPLICE;
            if (s->form == 11 && s->lowBits < 8) {
                const std::uint32_t back = s->lowBits + 1u;
                if (back > s->current) return KSIDC_DAMAGED;
                s->current -= back;
                return KSIDC_BACK_JUMP;
            }
            return KSIDC_EXHAUSTED;  // an opcode this library never writes
    }
}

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
    if (s->cls == KSIDC_BITS && last > 0) s->gap = s->windowEnd - static_cast<std::uint32_t>(last);
    return last;
}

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

bool ksidcadjustelement(ksidcidxpiecestruct_type* s, unsigned long add)
{
    ksidcdecodeopcode(s);
    if (s->cls != KSIDC_DELTA || s->size > 2) return false;
    ksidcmakedelta(s, ElementValue(s) + add);
    return true;
}

namespace ksift::index {

int HitListReader::Next(std::uint32_t* number)
{
    const auto readByte = [this](std::uint8_t* out) {
        if (m_pos >= m_length) return false;
        *out = m_data[m_pos++];
        return true;
    };
    return m_walker.Next(readByte, [](std::uint8_t, std::uint32_t*) { return HitElementWalker::kDecode; },
                         number);
}

}  // namespace ksift::index
