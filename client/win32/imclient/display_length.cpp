// DisplayLengthOf: the message history's count of a text's characters with emoticons as pictures.
#include "client/win32/imclient/display_length.h"

#include <cwchar>
#include <string>

#include "client/win32/imclient/emoticon_codes.h"

namespace qpcl {

int DisplayLengthOf(const wchar_t* text)
{
    if (text == nullptr) return 0;
    std::wstring copy(text);
    int n = static_cast<int>(copy.size());
    for (;;) {
        const wchar_t* candidate = FindCodeStart(copy.c_str());
        if (candidate == nullptr) break;
        const wchar_t* start = nullptr;
        int length = 0;
        // The matched stretch is the table entry without its leading blank: entry length - 1.
        if (MatchEmoticonCode(copy.c_str(), candidate, &start, &length) >= 0 && length > 0) n -= length;
        // End the scanned text at the candidate, so that the next round finds the one before it.
        copy.resize(static_cast<size_t>(candidate - copy.c_str()));
    }
    return n;
}

}  // namespace qpcl
