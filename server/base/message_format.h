// Message formatter: fills a numbered message of the language module's table (translated through the
// catalogue) with typed, numbered arguments, so that a translation may reorder them.
//
// Placeholder: "%" [?] [- | 0 | #] [width] [h] letter [pair letter after B] [argument number 1-8]. Without
// a number a placeholder takes the next implicit one (a counter from 1, raised only by placeholders
// without a number). "%" before any other character writes that character ("%%" writes "%"). At most 8
// placeholders in one message.
//
// Arguments, one per argument number, in the order of the numbers:
//   s, p     const char* text (with "h": an MM_VOID block holding the text); at most 140 characters
//   t        ZDP_TIME_ARG*: a time written by a date pattern; null writes nothing
//   d, u     16-bit number, decimal           D   32-bit number, decimal
//   x        16-bit number, at least 4 upper-case hexadecimal digits
//   X        32-bit number, at least 8 upper-case hexadecimal digits
//   r        result code as "[0x" + at least 4 upper-case hexadecimal digits + "]"
//   b        flag: "1" or "0"                 c   the number's low byte as one character (0: nothing)
//   e        message number: that message's text (nothing for 0 or an unknown number)
//   Bt Bo By Be Ba Bu   flag: the true or false word of the word pair
//   W, w, g  any number: nothing is written
// Every number is passed as an integer of at most 32 bits (unsigned int, uint32_t, or narrower); texts,
// handles and time arguments as pointers.
// With a width, d, u and D write at least that many digits (filled with "0"), x and X at least that many
// hexadecimal digits; a width of 15 or more writes nothing for those five. Then every conversion is padded
// with spaces to the width (on the right with the flag "-"). The flags "0" and "#" are accepted and change
// nothing.
// "%?" letter [number] "[" ... "]": the text up to the next "]" is written only when that argument is
// non-zero (a non-null pointer for texts and times); the brackets are not written.
//
// The argument types are taken from the built-in (English) text, never from a translation: a translation
// that gives an argument number another kind of conversion (text, number, time) writes nothing for it.
//
// Thread safety: any thread, once the module's names and word pairs are set.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "server/base/types.h"

// A time argument of the "t" conversion: the message number of a date pattern and seconds since 1970 as
// the server's time stamps count them (KtrdateGetGMT without a zone); 0 means now, and the formatter
// then writes the current time back into `seconds`.
struct ZDP_TIME_ARG {
    uint32_t patternMessage;
    uint32_t seconds;
};

// Fills a time argument. 0, or 0x9303 for a null pair.
RESULT ZdpLangSetTimeArg(ZDP_TIME_ARG* pair, uint16_t patternMessage, uint32_t seconds);

// Formats message `number` with the arguments into `out` (`size` bytes; always NUL-ended, output cut one
// byte before its end) and stores the bytes written before the NUL in *written (when given).
// Results: 0; 0x9301 for a null module; 0x9303 for a null or empty output; the look-up's 0x9304 (unknown
// number) and 0x9302 (a text longer than 399 characters: nothing formatted); 0x9310 for more than 8
// placeholders; 0x9311 for a malformed placeholder ("%?" without "[", "B" with a letter other than a, e,
// o, t, u, y, or a flag, width or "h" without a conversion letter); KTRMM_ERR_MEMORY when the module cannot be
// locked. On any failure the output is empty and *written is 0.
RESULT ZdpLangFormatMessage(MM_VOID module, char* out, size_t size, uint16_t number, size_t* written, ...);
// The same with the arguments as a va_list (which the call consumes).
RESULT ZdpLangFormatMessageV(MM_VOID module, char* out, size_t size, uint16_t number, size_t* written,
                             va_list args);
