// 16-bit strings.
#include "server/base/utf16_string.h"

#include <cstdlib>
#include <cstring>

size_t u_strlen(const uint16_t* text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

int u_strcmp(const uint16_t* a, const uint16_t* b)
{
    // Testing only *a for 0 is enough: if b ends first, its 0 differs from *a and stops the loop.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    // Widened to int first, so 0xFFFF against 1 gives 65534 without wrapping.
    return static_cast<int>(*a) - static_cast<int>(*b);
}

uint16_t* u_strdup(const uint16_t* text)
{
    if (text == nullptr) return nullptr;
    const size_t bytes = (u_strlen(text) + 1) * sizeof(uint16_t);
    auto* copy = static_cast<uint16_t*>(std::malloc(bytes));
    if (copy != nullptr) std::memcpy(copy, text, bytes);
    return copy;
}

uint16_t* u_strcat(uint16_t* destination, const uint16_t* text)
{
    // Scans from the start of destination; passing the returned address to the next call shortens
    // that scan.
    uint16_t* end = destination + u_strlen(destination);
    u_strcpy(end, text);
    return end;
}

uint16_t* u_strncpy(uint16_t* destination, const uint16_t* text, size_t count)
{
    size_t i = 0;
    for (; i < count && text[i] != 0; ++i)
        destination[i] = text[i];
    // Continues at the same i: "ab" with count 5 gets three 0 units.
    for (; i < count; ++i)
        destination[i] = 0;
    return destination;
}

uint16_t* u_strcpy(uint16_t* destination, const uint16_t* text)
{
    size_t i = 0;
    // Copies before testing, so an empty text still writes its 0 unit.
    do {
        destination[i] = text[i];
    } while (text[i++] != 0);
    return destination;
}
