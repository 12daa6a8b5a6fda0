// The twelve emoticons' text codes and the rules that find them in text and put them back for pictures
// in RTF. Pure functions, any thread; they also build natively so that they run under the sanitizers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qpcl {

inline constexpr int kEmoticonCount = 12;

// Codes of emoticon `index` (0-11), each with its leading space, which is not matched or replaced.
struct EmoticonCodes {
    const char* shortCode;
    const char* longCode;
};
const EmoticonCodes& EmoticonCodesOf(int index);

// The last place in the zero-terminated `text` where a code can start (a ':', a ';', or an 'O' directly
// before the last ':'), or null.
const wchar_t* FindCodeStart(const wchar_t* text);

// The emoticon whose code is at `candidate` inside the zero-terminated `text`, short codes first; sets
// *start and *length to the stretch to replace. -1 (outputs untouched) when none matches.
int MatchEmoticonCode(const wchar_t* text, const wchar_t* candidate, const wchar_t** start, int* length);

// `rtf` with every picture group that stands for an emoticon replaced by the emoticon's short code (with
// its leading space): picture i (counted from 0) is an emoticon when userValueOf(i) is 0-11, and its
// group runs from "{\pict" to the first "\r\n}" after it. Other pictures, and a "{\pict" with no "\r\n}"
// after it, are copied as they are.
std::string ReplaceEmoticonPictures(std::string_view rtf, const std::function<long(int)>& userValueOf);

}  // namespace qpcl
