// Byte and text routines.
#include "server/base/byte_text.h"

#include <cctype>

// Compares, changes the case of and copies bytes in the caller's own buffers, without allocating
// or checking their sizes.
int unix_memcmp(const void* a, const void* b, uint16_t count)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (uint16_t i = 0; i < count; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

#if !defined(_WIN32)
char* strupr(char* text)
{
    // The cast to unsigned char matters where char is signed: toupper is undefined for negative
    // values other than EOF, which bytes from 0x80 up would give.
    for (char* p = text; *p != 0; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

char* strlwr(char* text)
{
    for (char* p = text; *p != 0; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}
#endif

char* KtrstrCopy(char* destination, const char* text)
{
    if (text == nullptr) return destination;
    const size_t n = std::strlen(text);
    std::memcpy(destination, text, n + 1);
    return destination + n;
}
