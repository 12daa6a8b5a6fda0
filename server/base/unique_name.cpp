// Unique short names.
#include "server/base/unique_name.h"

#include <atomic>
#include <cctype>

#include "server/base/dates.h"
#include "server/base/result_codes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// One counter per 8-bit hash, shared by the whole process and starting at 0. Relaxed atomics: the
// counters order nothing else, they only must not be torn.
std::atomic<uint32_t> g_counters[256];

uint8_t FolderHash(const char* folder)
{
    uint8_t h = 0;
    for (const char* p = folder; *p != 0; ++p) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        if (c == '.' || c == '/' || c == ':' || c == '\\') continue;
        h = static_cast<uint8_t>(h * 37 + static_cast<unsigned char>(c));
    }
    return h;
}

// The low 8 bits of the system's identifier of the calling thread.
uint8_t ThreadHash()
{
#if defined(_WIN32)
    return static_cast<uint8_t>(GetCurrentThreadId());
#else
    return static_cast<uint8_t>(gettid());
#endif
}

// Takes the next counter value of entry h for the time value v (seconds × 32).
uint32_t NextValue(uint8_t h, uint32_t v, uint32_t step)
{
    std::atomic<uint32_t>& entry = g_counters[h];
    uint32_t current = entry.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t next = current < v ? v : current + step;
        if (entry.compare_exchange_weak(current, next, std::memory_order_relaxed)) return next;
    }
}

const char kHex[] = "0123456789abcdef";
const char kBase32[] = "0123456789abcdefghijklmnopqrstuv";

}  // namespace

void KtrioCreateUniqueName(const char* folder, char* out, const char* extension, char first,
                           uint8_t* top_byte, int fine)
{
    const uint8_t h = folder != nullptr ? FolderHash(folder) : ThreadHash();
    const uint32_t t = KtrdateGetMachineGMT();
    const auto top = static_cast<uint8_t>(t >> 24);
    if (top_byte != nullptr) *top_byte = top;
    const uint32_t v = NextValue(h, t * 32u, fine ? 1u : 32u);

    out[0] = kHex[top >> 4];
    out[1] = kHex[top & 0x0F];
    const uint32_t counter = v >> 5;
    for (int i = 7; i >= 2; --i)
        out[i] = kHex[(counter >> (4 * (7 - i))) & 0x0F];
    out[8] = '.';
    out[9] = out[10] = out[11] = '0';
    if (extension != nullptr) {
        for (int i = 0; i < 3 && extension[i] != 0; ++i)
            out[9 + i] = extension[i];
    }
    if (fine) out[11] = kBase32[v & 0x1F];
    if (first != 0) out[0] = static_cast<char>(first & 0x7F);
    out[12] = 0;
}

RESULT KtrioNetCreateConnection(const char* path, uint32_t value1, uint32_t value2)
{
    return QP_OK;
}

void KtrioNetDestroyConnection() {}
