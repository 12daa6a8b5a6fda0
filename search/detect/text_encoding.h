// Guessing the character set of a text document from its bytes: a byte-order mark names UTF-8 or
// UTF-16; otherwise the text is UTF-8 when its non-ASCII bytes are well-formed UTF-8 multi-byte
// sequences, and in the caller's single-byte character set when they are not (or when there are
// none). Pure over the bytes given, plus one reader of a stream's start. Thread-safe.
#pragma once

#include "platform/com/com_base.h"

#include <cstddef>
#include <cstdint>

// Bytes of a stream's start that KSGuessStreamCharSet looks at, at most.
inline constexpr std::size_t KS_GUESS_LIMIT = 0x10000;
// The answer of KSGuessTextCharSet when the bytes given cannot tell yet.
inline constexpr short KS_CHARSET_UNDECIDED = -1;

// The character-set number (convert/charset_numbers.h) of a text whose first `n` bytes are `bytes`:
// 66 after the UTF-8 mark EF BB BF, 64 after FF FE, 65 after FE FF; 66 when the first non-ASCII
// byte begins well-formed UTF-8 and every non-ASCII byte after it belongs to a well-formed sequence
// (a sequence cut by the end of the bytes counts when another one was complete); else `fallback`.
// KS_CHARSET_UNDECIDED when `atEnd` is false and the bytes hold no non-ASCII byte yet, or only a
// cut sequence: more bytes would tell.
short KSGuessTextCharSet(const std::uint8_t* bytes, std::size_t n, bool atEnd, short fallback);

// Reads the start of `stream` (from position 0, at most KS_GUESS_LIMIT bytes, no more than it needs)
// and guesses as above; the stream is left at position 0. 0 with *charSet set; a seek or read
// failure of the stream unchanged (then *charSet is not set).
HRESULT KSGuessStreamCharSet(IStream* stream, short fallback, short* charSet);
