// How many characters a message's text takes in a transcript once its emoticon codes show as pictures.
// A pure function, any thread; it also builds natively.
#pragma once

namespace qpcl {

// The length of `text` (0 for null) less, for every recognised emoticon code, the length of its table
// entry (leading blank included) minus one. The scan runs from the end of the text to its start, every
// candidate place tried once.
int DisplayLengthOf(const wchar_t* text);

}  // namespace qpcl
