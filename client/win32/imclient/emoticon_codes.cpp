/*
 * Recognises emoticon codes in plain text and writes them in place of pictures in RTF, both from
 * one table whose row index identifies the emoticon. Text is searched from its end: FindCodeStart
 * gives the last place to try, MatchEmoticonCode tells which code stands there, and the caller
 * cuts the text at that place before the next round.
 */
#include "client/win32/imclient/emoticon_codes.h"

#include <array>

namespace qpcl {

namespace {

// The order of rows matters: the index is what callers get and pass, and kSurprised and kSkeptical
// point into it.
constexpr std::array<EmoticonCodes, kEmoticonCount> kCodes{{
    {" :)", " :-)"},
    {" :(", " :-("},
    {" ;)", " ;-)"},
    {" :O", " :-O"},
    {" :@", " :-@"},
    {" :/", " :-/"},
    {" :D", " :-D"},
    {" :'(", " :'("},
    {" O:)", " O:-)"},
    {" :[", " :-["},
    {" :X", " :-X"},
    {" :!", " :-!"},
}};
constexpr int kSurprised = 3;
constexpr int kSkeptical = 5;

// The code (without its leading space) written at `at`; stops at the text's zero.
int MatchLength(const wchar_t* at, const char* code)
{
    const char* c = code + 1;
    int n = 0;
    for (; c[n] != '\0'; ++n)
        if (at[n] != static_cast<wchar_t>(c[n])) return 0;
    return n;
}

// The code at candidate - back, when that lies inside the text.
int MatchBefore(const wchar_t* text, const wchar_t* candidate, int back, const char* code)
{
    if (candidate - text < back) return 0;
    return MatchLength(candidate - back, code);
}

}  // namespace

const EmoticonCodes& EmoticonCodesOf(int index)
{
    // An index outside the table throws std::out_of_range; a negative one becomes a huge size_t
    // and throws too.
    return kCodes.at(static_cast<size_t>(index));
}

const wchar_t* FindCodeStart(const wchar_t* text)
{
    const wchar_t* colon = nullptr;
    const wchar_t* semicolon = nullptr;
    const wchar_t* letterO = nullptr;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        if (*p == L':') colon = p;
        if (*p == L';') semicolon = p;
        if (*p == L'O') letterO = p;
    }
    // An O directly before the last colon may open "O:)", so it is the candidate instead of the
    // colon; in "O:)" that is place 0, not 1.
    if (letterO && (!semicolon || letterO > semicolon) && colon && letterO + 1 == colon) return letterO;
    if (colon && semicolon) return colon > semicolon ? colon : semicolon;
    return colon ? colon : semicolon;
}

int MatchEmoticonCode(const wchar_t* text, const wchar_t* candidate, const wchar_t** start, int* length)
{
    // Short forms of all rows are tried before any long form. A candidate O may also end a code:
    // in ":O:)" the candidate is place 1, and looking one back finds ":O" at place 0.
    for (int i = 0; i < kEmoticonCount; ++i) {
        if (i == kSurprised && *candidate == L'O' && MatchBefore(text, candidate, 1, kCodes[i].shortCode)) {
            *start = candidate - 1;
            *length = 2;
            return i;
        }
        const int n = MatchLength(candidate, kCodes[i].shortCode);
        if (n == 0) continue;
        // The "://" of an address is no code; " :/" with the space before it is.
        if (i == kSkeptical && candidate[n] == L'/' && !(candidate > text && candidate[-1] == L' ')) continue;
        *start = candidate;
        *length = n;
        return i;
    }
    // In ":-O:(" the candidate O is at place 2 and no short form fits, so looking two back finds
    // ":-O" at place 0.
    for (int i = 0; i < kEmoticonCount; ++i) {
        if (i == kSurprised && *candidate == L'O' && MatchBefore(text, candidate, 2, kCodes[i].longCode)) {
            *start = candidate - 2;
            *length = 3;
            return i;
        }
        const int n = MatchLength(candidate, kCodes[i].longCode);
        if (n == 0) continue;
        *start = candidate;
        *length = n;
        return i;
    }
    return -1;
}

std::string ReplaceEmoticonPictures(std::string_view rtf, const std::function<long(int)>& userValueOf)
{
    static constexpr std::string_view kPicture = "{\\pict";
    static constexpr std::string_view kPictureEnd = "\r\n}";
    std::string out;
    out.reserve(rtf.size() + 1);
    size_t copied = 0;
    int index = 0;
    for (size_t at = rtf.find(kPicture); at != std::string_view::npos; at = rtf.find(kPicture, at + 1), ++index) {
        const long value = userValueOf(index);
        // A picture without a known emoticon stays: `copied` does not move, so a later append
        // carries it over. It still counts in `index`.
        if (value < 0 || value >= kEmoticonCount) continue;
        const size_t end = rtf.find(kPictureEnd, at + kPicture.size());
        // An unclosed picture ends the search, and the rest is copied unchanged.
        if (end == std::string_view::npos) break;
        out.append(rtf.substr(copied, at - copied));
        out += kCodes[static_cast<size_t>(value)].shortCode;
        copied = end + kPictureEnd.size();
        // The loop searches from at + 1, which is then exactly `copied`, so a picture that follows
        // directly is found.
        at = copied - 1;
    }
    out.append(rtf.substr(copied));
    return out;
}

}  // namespace qpcl

