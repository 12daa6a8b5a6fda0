// Derivation of the case, base-character and attribute maps from Unicode's data files.
//
// How each attribute bit is given (BMP code points only; a code point may carry several bits):
//   word characters   general category L*, M* or N*. The class follows the Script property (for
//                     Common and Inherited code points the first script of Script_Extensions):
//                       Han, Hiragana, Katakana, Bopomofo, Yi   ATTR_WORD3 (ideographic runs: no
//                                                               break at spaces or line ends)
//                       Hangul                                  ATTR_WORD2
//                       Thai, Lao, Khmer, Myanmar               ATTR_WORD4 (written without spaces)
//                       any other script                        ATTR_WORD1
//   ATTR_DIGIT        general category Nd; a digit is ATTR_WORD1 | ATTR_DIGIT in every script.
//   ATTR_JOIN         ' , - . @ _ U+2010 U+2011 U+2019: kept inside a word when a word character
//                     follows (the comma only between digits), so e-mail addresses, host names,
//                     numbers and elisions stay whole. They carry no delimiter bit.
//   ATTR_DELIMITER    general category Z*, Cc, P* or S*, except the join characters.
//   ATTR_PUNCT1       the Terminal_Punctuation property (PropList.txt).
//   ATTR_PUNCT2       any other character of general category P*.
//   ATTR_LINE         Line_Break class BK, CR, LF or NL (LineBreak.txt).
//   ATTR_SENTENCE     the Sentence_Terminal property (PropList.txt).
//   ATTR_PARAGRAPH    Bidi_Class B or S (paragraph and segment separators: CR, LF, TAB, VT, U+2029...).
// Everything else (format characters, private use, surrogates, unassigned) has no bit: the word
// breaker passes it over.
//
// Case maps: the simple lowercase and uppercase mappings of UnicodeData.txt (fields 13 and 12).
// Base character: the first code point of the canonical decomposition, followed recursively (so
// accents and other combining marks are dropped), or a compatibility decomposition that is a single
// code point (full-width, half-width, font, super- and subscript forms...).
#include "search/tools/unicode_maps.h"

#include "search/convert/table_file.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace kschr {

namespace {

constexpr std::uint32_t kCodes = 0x10000;

std::string Trim(const std::string& s)
{
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

// Lines of "XXXX[..YYYY] ; value # comment": calls `each(first, last, value)` for every BMP range.
template <class Each>
bool ReadRanges(const std::string& path, Each each, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        const auto semicolon = line.find(';');
        if (semicolon == std::string::npos) continue;
        const std::string range = Trim(line.substr(0, semicolon));
        const std::string value = Trim(line.substr(semicolon + 1));
        const auto dots = range.find("..");
        const std::uint32_t first = std::stoul(range.substr(0, dots), nullptr, 16);
        const std::uint32_t last =
            dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
        if (first >= kCodes) continue;
        each(first, std::min(last, kCodes - 1), value);
    }
    return true;
}

struct CodeData {
    std::string category;  // general category; empty when unassigned
    std::string bidi;
    std::string decomposition;
    std::uint32_t upper = 0;
    std::uint32_t lower = 0;
};

std::uint32_t Hex(const std::string& text)
{
    return text.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

bool ReadUnicodeData(const std::string& path, std::vector<CodeData>& data, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    std::uint32_t rangeStart = 0;
    while (std::getline(in, line)) {
        const auto f = Split(line, ';');
        if (f.size() < 15) continue;
        const std::uint32_t code = Hex(f[0]);
        CodeData d{f[2], f[4], f[5], Hex(f[12]), Hex(f[13])};
        if (f[1].find(", First>") != std::string::npos) {
            rangeStart = code;
            continue;
        }
        const std::uint32_t first = f[1].find(", Last>") != std::string::npos ? rangeStart : code;
        for (std::uint32_t c = first; c <= code && c < kCodes; ++c)
            data[c] = d;
    }
    return true;
}

// The script classes of word characters.
std::uint16_t ClassOfScript(const std::string& script)
{
    static const std::map<std::string, std::uint16_t> classes = {
        {"Han", ATTR_WORD3},      {"Hani", ATTR_WORD3},    {"Hiragana", ATTR_WORD3}, {"Hira", ATTR_WORD3},
        {"Katakana", ATTR_WORD3}, {"Kana", ATTR_WORD3},    {"Bopomofo", ATTR_WORD3}, {"Bopo", ATTR_WORD3},
        {"Yi", ATTR_WORD3},       {"Yiii", ATTR_WORD3},    {"Hangul", ATTR_WORD2},   {"Hang", ATTR_WORD2},
        {"Thai", ATTR_WORD4},     {"Lao", ATTR_WORD4},     {"Laoo", ATTR_WORD4},     {"Khmer", ATTR_WORD4},
        {"Khmr", ATTR_WORD4},     {"Myanmar", ATTR_WORD4}, {"Mymr", ATTR_WORD4},
    };
    const auto it = classes.find(script);
    return it == classes.end() ? ATTR_WORD1 : it->second;
}

constexpr std::array<std::uint16_t, 9> kJoinCharacters = {0x0027, 0x002C, 0x002D, 0x002E, 0x0040,
                                                          0x005F, 0x2010, 0x2011, 0x2019};

// The base character of `c`, or c itself.
std::uint32_t BaseOf(const std::vector<CodeData>& data, std::uint32_t c)
{
    for (int depth = 0; depth < 8 && c < kCodes; ++depth) {
        const std::string& d = data[c].decomposition;
        if (d.empty()) break;
        std::istringstream parts(d);
        std::string first;
        parts >> first;
        std::uint32_t next = 0;
        if (first[0] == '<') {
            std::string only, more;
            if (!(parts >> only) || (parts >> more)) break;  // compatibility forms of one code point only
            next = Hex(only);
        } else {
            next = Hex(first);
        }
        c = next;
    }
    return c;
}

}  // namespace

bool LoadUnicodeMaps(const std::string& directory, UnicodeMaps* maps, std::string* error)
{
    std::vector<CodeData> data(kCodes);
    if (!ReadUnicodeData(directory + "/UnicodeData.txt", data, error)) return false;

    std::vector<std::uint8_t> terminal(kCodes), sentence(kCodes), lineBreak(kCodes);
    std::vector<std::string> script(kCodes), extension(kCodes);
    if (!ReadRanges(
            directory + "/PropList.txt",
            [&](std::uint32_t a, std::uint32_t b, const std::string& v) {
                for (std::uint32_t c = a; c <= b; ++c) {
                    if (v == "Terminal_Punctuation") terminal[c] = 1;
                    if (v == "Sentence_Terminal") sentence[c] = 1;
                }
            },
            error) ||
        !ReadRanges(
            directory + "/LineBreak.txt",
            [&](std::uint32_t a, std::uint32_t b, const std::string& v) {
                if (v == "BK" || v == "CR" || v == "LF" || v == "NL")
                    for (std::uint32_t c = a; c <= b; ++c)
                        lineBreak[c] = 1;
            },
            error) ||
        !ReadRanges(
            directory + "/Scripts.txt",
            [&](std::uint32_t a, std::uint32_t b, const std::string& v) {
                for (std::uint32_t c = a; c <= b; ++c)
                    script[c] = v;
            },
            error) ||
        !ReadRanges(
            directory + "/ScriptExtensions.txt",
            [&](std::uint32_t a, std::uint32_t b, const std::string& v) {
                const std::string first = v.substr(0, v.find(' '));
                for (std::uint32_t c = a; c <= b; ++c)
                    extension[c] = first;
            },
            error))
        return false;

    maps->lower.assign(kCodes, kNoMapping);
    maps->upper.assign(kCodes, kNoMapping);
    maps->base.assign(kCodes, kNoMapping);
    maps->attributes.assign(kCodes, 0);
    for (std::uint32_t c = 0; c < kCodes; ++c) {
        const CodeData& d = data[c];
        if (d.lower != 0 && d.lower < kCodes && d.lower != c)
            maps->lower[c] = static_cast<std::uint16_t>(d.lower);
        if (d.upper != 0 && d.upper < kCodes && d.upper != c)
            maps->upper[c] = static_cast<std::uint16_t>(d.upper);
        const std::uint32_t base = BaseOf(data, c);
        if (base != c && base < kCodes) maps->base[c] = static_cast<std::uint16_t>(base);
        if (d.category.empty()) continue;

        const char group = d.category[0];
        std::uint16_t bits = 0;
        const bool join =
            std::find(kJoinCharacters.begin(), kJoinCharacters.end(), c) != kJoinCharacters.end();
        if (d.category == "Nd") {
            bits |= ATTR_WORD1 | ATTR_DIGIT;
        } else if (group == 'L' || group == 'M' || group == 'N') {
            std::string s = script[c];
            if ((s == "Common" || s == "Inherited") && !extension[c].empty()) s = extension[c];
            bits |= ClassOfScript(s);
        } else if (join) {
            bits |= ATTR_JOIN;
        } else if (group == 'Z' || group == 'P' || group == 'S' || d.category == "Cc") {
            bits |= ATTR_DELIMITER;
        }
        if (terminal[c])
            bits |= ATTR_PUNCT1;
        else if (group == 'P')
            bits |= ATTR_PUNCT2;
        if (lineBreak[c]) bits |= ATTR_LINE;
        if (sentence[c]) bits |= ATTR_SENTENCE;
        if (d.bidi == "B" || d.bidi == "S") bits |= ATTR_PARAGRAPH;
        maps->attributes[c] = bits;
    }
    return true;
}

}  // namespace kschr
