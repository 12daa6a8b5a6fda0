// Generates the language identifier's word-ending table (lingua_suffixes.inc) from word lists
// (data/lingua_words.txt): a word of rank r in its language's list weighs 1 / (r + 1); an ending's
// frequency in a language is the weight of its words over the language's total; its score there is
// 99 x that frequency / the sum of its frequencies in all languages (rounded down), -99 where the
// language does not use it. Russian and Greek endings are entered also as their windows-1251 and
// windows-1253 bytes, the form 8-bit text brings them in. Fixed leaves replace computed ones.
//
//   make_suffix_table WORD_LIST OUTPUT_FILE
#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kLanguages = 15;
const char* const kCodes[kLanguages] = {"en", "fr", "de", "es", "it", "nl", "sv", "da",
                                        "no", "pt", "fi", "ms", "tr", "ru", "el"};
using Key = std::array<std::uint16_t, 3>;

int LanguageOf(const std::string& code)
{
    for (int l = 0; l < kLanguages; ++l)
        if (code == kCodes[l]) return l;
    return -1;
}

// UTF-8 to UTF-16 units (BMP only; anything else gives nothing).
std::optional<std::vector<std::uint16_t>> Decode(const std::string& text)
{
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            units.push_back(c);
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            units.push_back(static_cast<std::uint16_t>((c & 0x1F) << 6 | (text[i + 1] & 0x3F)));
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            units.push_back(static_cast<std::uint16_t>((c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 |
                                                       (text[i + 2] & 0x3F)));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return units;
}

// The ending of a word as the identifier reads it: the last three characters, A-Z folded, 0-padded.
Key EndingOf(std::vector<std::uint16_t> word)
{
    for (auto& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<std::uint16_t>(c + 32);
    Key key = {0, 0, 0};
    const std::size_t start = word.size() > 3 ? word.size() - 3 : 0;
    for (std::size_t i = start; i < word.size(); ++i)
        key[i - start] = word[i];
    return key;
}

// The 8-bit form of `key` in `charset`, when every character has one.
std::optional<Key> EightBit(const Key& key, const char* charset)
{
    iconv_t cd = iconv_open(charset, "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    Key result = {0, 0, 0};
    bool ok = true;
    for (int i = 0; i < 3 && key[i] != 0 && ok; ++i) {
        char in[2] = {static_cast<char>(key[i] & 0xFF), static_cast<char>(key[i] >> 8)};
        char out[4];
        char* inPtr = in;
        char* outPtr = out;
        std::size_t inLeft = 2, outLeft = sizeof out;
        ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
             outPtr - out == 1;
        if (ok) result[i] = static_cast<unsigned char>(out[0]);
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WORD_LIST OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::array<std::vector<std::vector<std::uint16_t>>, kLanguages> words;
    std::map<Key, std::array<int, kLanguages>> fixed;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::istringstream fields(line);
        std::string head;
        if (!(fields >> head) || head[0] == '#') continue;
        const auto fail = [&] {
            std::fprintf(stderr, "%s:%d: cannot read this line\n", argv[1], lineNumber);
            return 1;
        };
        if (head == "=") {
            std::string ending, score;
            if (!(fields >> ending)) return fail();
            const auto units = Decode(ending);
            if (!units || units->empty() || units->size() > 3) return fail();
            std::array<int, kLanguages> scores;
            scores.fill(-99);
            while (fields >> score) {
                const auto colon = score.find(':');
                const int l = LanguageOf(score.substr(0, colon));
                if (colon == std::string::npos || l < 0) return fail();
                scores[l] = std::stoi(score.substr(colon + 1));
            }
            fixed[EndingOf(*units)] = scores;
            continue;
        }
        const int l = LanguageOf(head);
        if (l < 0) return fail();
        std::string word;
        while (fields >> word) {
            const auto units = Decode(word);
            if (!units) return fail();
            words[l].push_back(*units);
        }
    }

    std::map<Key, std::array<double, kLanguages>> frequency;
    for (int l = 0; l < kLanguages; ++l) {
        double total = 0;
        for (std::size_t r = 0; r < words[l].size(); ++r)
            total += 1.0 / (r + 1);
        for (std::size_t r = 0; r < words[l].size(); ++r) {
            const Key key = EndingOf(words[l][r]);
            const double share = 1.0 / (r + 1) / total;
            frequency[key][l] += share;
            const char* eightBit = l == 13 ? "CP1251" : l == 14 ? "CP1253" : nullptr;
            if (eightBit != nullptr)
                if (const auto other = EightBit(key, eightBit)) frequency[*other][l] += share;
        }
    }
    std::map<Key, std::array<int, kLanguages>> leaves;
    for (const auto& [key, shares] : frequency) {
        double sum = 0;
        for (double s : shares)
            sum += s;
        auto& scores = leaves[key];
        for (int l = 0; l < kLanguages; ++l)
            scores[l] = shares[l] > 0 ? static_cast<int>(99 * shares[l] / sum) : -99;
    }
    for (const auto& [key, scores] : fixed)
        leaves[key] = scores;

    std::ofstream out(argv[2], std::ios::trunc);
    out << "// Generated by make_suffix_table from lingua_words.txt. Do not edit.\n";
    for (const auto& [key, scores] : leaves) {
        char text[64];
        std::snprintf(text, sizeof text, "{{0x%04X, 0x%04X, 0x%04X}, {", key[0], key[1], key[2]);
        out << text;
        for (int l = 0; l < kLanguages; ++l)
            out << (l ? ", " : "") << scores[l];
        out << "}},\n";
    }
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
