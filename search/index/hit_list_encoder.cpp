// The hit-list encoder: numbers gather as pending elements and, at the same time, as a bit string
// over a window of up to 120 positions; whenever a number leaves the window the shorter form is
// written.
#include "search/index/hit_lists.h"

#include "search/index/index_format.h"

#include <algorithm>
#include <cstring>

namespace {

using ksift::index::KS_E_IDX_HITS_FULL;
using ksift::index::KS_E_IDX_HITS_ORDER;

// Compresses ascending numbers, one per CompressIndexPiece call, keeping two forms of the same
// stretch side by side: a queue of steps and runs, and a bit window. FlushReason decides when the
// stretch must end, the shorter usable form is written, and RestartBits begins the next window.
// Output is gathered afresh in each call, so the caller has to take the bytes before the next one.
// With the last-number flag set, whatever is still pending is written too.
enum ElementKind : std::uint8_t { KIND_DELTA = 1, KIND_RUN = 2, KIND_LONG_DELTA = 3 };
// This is the largest length that fits the 12 value bits of a two-byte run.
constexpr std::uint32_t kMaxRun = 4095;

// Window positions of a bit-string level.
int WindowSize(int level)
{
    // A level takes level + 1 bytes when written, which is what the length comparisons rely on: 5
    // positions in one byte, 12 in two, 16 in three.
    return level == 0 ? 5 : level == 1 ? 12 : 8 * level;
}

// The first level whose window holds `position`.
int LevelFor(int position)
{
    // The position must lie within the largest window. Position 13, for instance, needs level 2,
    // and 120 gives level 15, the most that the opcode's four low bits can hold.
    int level = 0;
    while (WindowSize(level) < position)
        ++level;
    return level;
}

bool outtobuffer(cmpidxenviron* env, std::uint8_t byte)
{
    // The output count starts again with each call, while the total of bytes written runs on
    // through the list and shows whether anything has been written yet.
    if (env->outCount >= env->capacity) return false;
    env->output[env->outCount++] = byte;
    ++env->bytesWritten;
    return true;
}

// Writes an element of `size` bytes: `opcode` ORed with the value's top bits, then its lower bytes
// big-endian. The 5-byte form carries all 32 bits after the opcode.
bool outcompbytes(cmpidxenviron* env, std::uint8_t opcode, int size, std::uint32_t value)
{
    // Room for the whole element is checked first so that no part of one is written.
    if (env->outCount + static_cast<std::uint32_t>(size) > env->capacity) return false;
    // The general path would shift a 32-bit value by 32 here, which C++ leaves undefined.
    if (size == 5) {
        outtobuffer(env, opcode);
        for (int i = 3; i >= 0; --i)
            outtobuffer(env, static_cast<std::uint8_t>(value >> (8 * i)));
        return true;
    }
    outtobuffer(env, static_cast<std::uint8_t>(opcode | value >> (8 * (size - 1))));
    for (int i = size - 2; i >= 0; --i)
        outtobuffer(env, static_cast<std::uint8_t>(value >> (8 * i)));
    return true;
}

bool WriteElement(cmpidxenviron* env, const elementcomp& e)
{
    switch (e.kind) {
        case KIND_RUN:
            return e.size == 1 ? outcompbytes(env, 0x40, 1, e.value) : outcompbytes(env, 0x90, 2, e.value);
        case KIND_DELTA:
            return e.size == 1 ? outcompbytes(env, 0x00, 1, e.value) : outcompbytes(env, 0x80, 2, e.value);
        default:
            return outcompbytes(env, e.size == 3 ? 0xD0 : e.size == 4 ? 0xE0 : 0xF0, e.size, e.value);
    }
}

int lenofelements(const cmpidxenviron* env)
{
    int total = 0;
    for (int i = 0; i < env->pending; ++i)
        total += env->elements[i].size;
    return total;
}

// Writes the first `count` pending elements and keeps the rest.
bool writerledelta(cmpidxenviron* env, int count)
{
    for (int i = 0; i < count; ++i)
        if (!WriteElement(env, env->elements[i])) return false;
    // The kept elements move to the front, where the next flush and the seeding of the window
    // expect them.
    std::copy(env->elements + count, env->elements + env->pending, env->elements);
    env->pending -= count;
    return true;
}

bool writebitstr(cmpidxenviron* env)
{
    const int level = env->level;
    if (env->outCount + static_cast<std::uint32_t>(level + 1) > env->capacity) return false;
    // The window is held from the top bit down, so it is shifted into the opcode's low bits: 0xA0
    // is written as 0x74.
    if (level == 0) return outtobuffer(env, static_cast<std::uint8_t>(0x60 | env->bits[0] >> 3));
    if (level == 1) {
        outtobuffer(env, static_cast<std::uint8_t>(0xA0 | env->bits[0] >> 4));
        return outtobuffer(env, static_cast<std::uint8_t>(env->bits[0] << 4 | env->bits[1] >> 4));
    }
    outtobuffer(env, static_cast<std::uint8_t>(0xC0 | level));
    for (int i = 0; i < level; ++i)
        outtobuffer(env, env->bits[i]);
    return true;
}

elementcomp addrighttype(std::uint32_t delta, bool firstAlone)
{
    // A step of 1 starts as a run of length 1 so that later steps of 1 can extend it. A first
    // number that must stand alone remains a plain step.
    if (delta == 1 && !firstAlone) return {KIND_RUN, 1, 1};
    if (delta > 0xFFF) {
        const std::uint8_t size = delta <= 0xFFFFF ? 3 : delta <= 0xFFFFFFF ? 4 : 5;
        return {KIND_LONG_DELTA, size, delta};
    }
    return {KIND_DELTA, static_cast<std::uint8_t>(delta < 64 ? 1 : 2), delta};
}

// Extends a pending run by one when the delta is 1 and the run has room.
bool rledeltacheck(cmpidxenviron* env, std::uint32_t delta)
{
    if (env->pending == 0 || delta != 1) return false;
    elementcomp& e = env->elements[env->pending - 1];
    if (e.kind != KIND_RUN || e.value >= kMaxRun) return false;
    ++e.value;
    // One byte holds run lengths up to 31: 31 is 0x5F, and 32 needs 0x90 0x20.
    if (e.value >= 32) e.size = 2;
    return true;
}

void RestartBits(cmpidxenviron* env, std::uint32_t base)
{
    env->level = 0;
    std::memset(env->bits, 0, sizeof env->bits);
    env->lastBit = 0;
    env->bitCount = 0;
    env->overflow = 0;
    env->windowBase = base;
}

// Why the pending elements must be written before `number` is added (0: they need not be).
int FlushReason(const cmpidxenviron* env, std::uint32_t number, std::uint32_t delta)
{
    // Reasons 1 to 3 concern a single pending element and always lead to the element form. Reasons
    // 4 to 6 let the caller weigh the bit string against it.
    const int n = env->pending;
    if (n == 0) return 0;
    const elementcomp& e = env->elements[n - 1];
    const int window = WindowSize(env->level);
    if (n == 1) {
        if (env->bytesWritten == 0 && env->firstAlone == 1) return 1;
        if (e.kind == KIND_RUN && ((delta == 1 && e.value > kMaxRun - 1) || (delta != 1 && e.value > 10)))
            return 1;
        if (e.kind == KIND_DELTA && e.value > 8) return 2;
        if (e.kind == KIND_LONG_DELTA) return 3;
    }
    // A step may pass the window's free positions by 8 at most. With 12 positions and the last hit
    // at 10, a step of 11 ends the stretch.
    if (std::uint64_t{delta} > static_cast<std::uint64_t>(window - env->lastBit + 8)) return 4;
    // A lone run is exempt because it can go on growing at no more than two bytes.
    if (number - env->windowBase > static_cast<std::uint32_t>(kHitWindowMax) &&
        !(e.kind == KIND_RUN && n == 1))
        return 5;
    // The window is exactly full and the numbers are still consecutive, so the stretch ends here
    // and the coming ones can gather in a new run.
    if (n > 1 && e.kind == KIND_RUN && env->lastBit == window && delta == 1 && e.value > 5) return 6;
    // The element area is full: write it as it stands.
    if (n == kHitElementSlots) return 7;
    return 0;
}

}  // namespace

void KSsetbit(unsigned char* bits, unsigned long position)
{
    // Positions count from 1, so 0 would wrap. Position 10 sets 0x40 in the second byte.
    const unsigned long n = position - 1;
    bits[n / 8] |= static_cast<unsigned char>(0x80u >> (n % 8));
}

// Takes numbers in strictly ascending order. From previous number 0 and without a first number
// standing alone, 2, 4 and 6 with the flag set at 6 give the window 0x54 0x00, written as 0xA5
// 0x40 instead of three one-byte steps.
HRESULT CompressIndexPiece(cmpidxenviron* env, unsigned long number)
{
    env->outCount = 0;
    const auto value = static_cast<std::uint32_t>(number);
    if (value <= env->previous) return KS_E_IDX_HITS_ORDER;
    std::uint32_t delta = value - env->previous;

    const int reason = FlushReason(env, value, delta);
    if (reason != 0) {
        const int window = WindowSize(env->level);
        const std::uint32_t left = static_cast<std::uint32_t>(window - env->lastBit);
        // A reader continues from the window's end, so the bit string is usable only if the new
        // number lies beyond it. With 2 positions left, a step of 15 is then stored as 13. After
        // an overflow the window lacks a number and cannot be used.
        const bool useBits = lenofelements(env) > env->level + 1 && reason >= 4 && reason <= 6 &&
                             delta > left && !env->overflow;
        std::uint32_t seededRun = 0;
        if (useBits) {
            if (!writebitstr(env)) return KS_E_IDX_HITS_FULL;
            env->pending = 0;
            delta -= left;
        } else {
            // A trailing run stays pending when the next number continues it.
            const elementcomp& last = env->elements[env->pending - 1];
            const bool keepRun = delta == 1 && env->pending >= 2 && last.kind == KIND_RUN;
            if (!writerledelta(env, env->pending - (keepRun ? 1 : 0))) return KS_E_IDX_HITS_FULL;
            if (keepRun) seededRun = env->elements[0].value;
        }
        // The new base is the end of the window just written, or the previous number if elements
        // were written.
        RestartBits(env, value - delta);
        // The kept run is entered in the fresh window so that both forms again cover the same
        // numbers. A run of 7 sets positions 1 to 7 and needs level 1. If the run fills the
        // window, the new number falls outside it and the overflow flag rules the bits out.
        if (seededRun != 0) {
            for (std::uint32_t p = 1; p <= std::min<std::uint32_t>(seededRun, kHitWindowMax - 1); ++p)
                KSsetbit(env->bits, p);
            env->bitCount = static_cast<int>(std::min<std::uint32_t>(seededRun, kHitWindowMax - 1));
            env->lastBit = static_cast<int>(std::min<std::uint32_t>(seededRun, kHitWindowMax));
            env->level = LevelFor(env->lastBit);
        }
    }

    if (!rledeltacheck(env, delta)) {
        const bool first = env->bytesWritten == 0 && env->pending == 0 && env->firstAlone == 1;
        env->elements[env->pending++] = addrighttype(delta, first);
    }
    const std::uint64_t position = std::uint64_t{static_cast<std::uint32_t>(env->lastBit)} + delta;
    if (position <= static_cast<std::uint64_t>(kHitWindowMax)) {
        KSsetbit(env->bits, static_cast<unsigned long>(position));
        env->lastBit = static_cast<int>(position);
        ++env->bitCount;
        env->level = std::max(env->level, LevelFor(env->lastBit));
    } else {
        // From here until the next restart only the elements hold the complete stretch.
        env->overflow = 1;
    }

    if (env->lastNumber) {
        // On equal length the elements are preferred.
        if (lenofelements(env) <= env->level + 1 || env->overflow) {
            if (!writerledelta(env, env->pending)) return KS_E_IDX_HITS_FULL;
        } else {
            if (!writebitstr(env)) return KS_E_IDX_HITS_FULL;
            env->pending = 0;
        }
    }
    env->previous = value;
    return KS_INDEX_OK;
}
