// Small byte and text routines: byte comparison, in-place case change, copy that returns the
// end. Re-entrant; any thread.
#pragma once

#include <cstdint>
#include <cstring>

// -1, 0 or 1 by the first differing byte of the two areas (as unsigned numbers) within `count` bytes.
int unix_memcmp(const void* a, const void* b, uint16_t count);

// Upper- or lower-cases the text in place with the C library's tables (toupper, tolower); returns it.
// The Windows C runtime declares and provides both (<string.h>), with the same behaviour; it is used there.
#if !defined(_WIN32)
char* strupr(char* text);
char* strlwr(char* text);
#endif

// Copies `text` with its terminator to `destination` and returns the address of the copied terminator,
// so that copies can be chained. A null text copies nothing and returns `destination`.
char* KtrstrCopy(char* destination, const char* text);
