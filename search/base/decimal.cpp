// Bounded decimal parsing of byte and UTF-16 texts.
#include "search/base/decimal.h"

#include <cstdint>

namespace {

// Reads the leading digits of at most `length` units; false when there is none.
template <class Unit>
bool ParseDigits(const Unit* text, long long length, std::uint32_t* value)
{
    if (text == nullptr) return false;
    std::uint32_t accumulated = 0;
    long long read = 0;
    for (; read < length && text[read] >= '0' && text[read] <= '9'; ++read)
        accumulated = accumulated * 10u + static_cast<std::uint32_t>(text[read] - '0');
    if (read == 0) return false;
    *value = accumulated;
    return true;
}

}  // namespace

int dmeatoi(unsigned char* text, int* value, int length)
{
    std::uint32_t parsed = 0;
    if (value == nullptr || !ParseDigits(text, length, &parsed)) return 0;
    *value = static_cast<int>(parsed);
    return 1;
}

int dmeatol(unsigned char* text, ULONG* value, unsigned length)
{
    std::uint32_t parsed = 0;
    if (value == nullptr || !ParseDigits(text, length, &parsed)) return 0;
    *value = parsed;
    return 1;
}

int ks_wtol(unsigned short* text, ULONG* value, int length)
{
    std::uint32_t parsed = 0;
    if (value == nullptr || !ParseDigits(text, length, &parsed)) return 0;
    *value = parsed;
    return 1;
}
