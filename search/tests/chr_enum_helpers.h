// Test helpers for the character enumerators: drain an enumerator and render what it handed out.
#pragma once

#include "search/base/com_ptr.h"
#include "search/tests/char_tables.h"
#include "search/tests/word_breaking.h"
#include "search/words/chr_enum.h"

#include <string>
#include <vector>

namespace kstest {

// Everything one pass hands out, and the result that ended it.
struct Drained {
    std::vector<KS_CHR_INFO> chars;
    HRESULT end = 0;
    std::u16string Text() const;
    // Runs of characters other than blanks, U+200B and U+0000, each as "text@field", joined by
    // single spaces (UTF-8).
    std::string Tokens() const;
};

// Calls GetNextChrInfo until it returns non-zero or `limit` characters were handed out (then the
// test fails).
Drained Drain(IKSChrEnum& chrEnum, std::size_t limit = 1u << 22);

// The converter over the generated tables, shared by a test program.
IKSCharConvert* SharedConverter();

Bytes ToBytes(const std::string& text);
// UTF-16 bytes of UTF-8 text, with an optional byte-order mark.
Bytes Utf16Bytes(const std::string& utf8, bool littleEndian, bool mark);

}  // namespace kstest
