// Lingua: language identification from word endings.
#include "search/detect/lingua.h"

#include "search/detect/suffix_tree.h"

#include <algorithm>
#include <iterator>

// Guesses the language of a text from the last letters of its words. ReadSuffix cuts each word
// down to its final three characters and counts letter statistics on the way; Evaluate looks the
// ending up and folds its scores into a running average per language. Identify drives this until
// the word limit or the end of the text, then weighs averages, special letters and the share of
// characters from 128 up. All per-language arrays are indexed by the same language id, so their
// order must agree. This one splits the ids into Latin (1) and other scripts (0).
const int LANG_LATIN[LG_LANGUAGES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};

namespace {

// The characters that end a word (the apostrophe does not).
constexpr std::uint16_t LG_END_OF_TOKEN_UNI[] = {
    ' ',    '\r', '\n',   '\t',   0x2028, ',', 0x201A, '.', ';', ':', '!', '?', ')', ']',    '}', 0x00B7,
    0x00B5, '(',  0x00BF, 0x00A1, '_',    '-', 0x0022, '<', '>', '0', '1', '2', '3', '4',    '5', '6',
    '7',    '8',  '9',    0x0040, '#',    '$', '%',    '^', '&', '*', '+', '=', '|', 0x005C, '/', 0,
};

// Letters special to a language anywhere in the text. Turkish, Russian and Greek letters lie beyond
// U+00FF, so only UTF-16 text can hold them.
constexpr std::uint16_t kNoLetters[] = {0};
constexpr std::uint16_t kGermanSp[] = {0x00DF, 0};
constexpr std::uint16_t kSpanishSp[] = {0x00F1, 0x00BF, 0x00A1, 0};
constexpr std::uint16_t kItalianSp[] = {0x00EC, 0x00F2, 0};
constexpr std::uint16_t kPortugueseSp[] = {0x00E3, 0};
constexpr std::uint16_t kTurkishSp[] = {0x011F, 0x0131, 0x015F, 0x0130, 0};
constexpr std::uint16_t kRussianSp[] = {0x044B, 0x044D, 0x0451, 0};
constexpr std::uint16_t kGreekSp[] = {0x03C2, 0x03AC, 0x03AD, 0x03AE, 0x03AF, 0x03CC, 0x03CD, 0x03CE, 0};
constexpr const std::uint16_t* LangSpUni[LG_LANGUAGES] = {
    kNoLetters, kNoLetters,    kGermanSp,  kSpanishSp, kItalianSp, kNoLetters, kNoLetters, kNoLetters,
    kNoLetters, kPortugueseSp, kNoLetters, kNoLetters, kTurkishSp, kRussianSp, kGreekSp,
};

// Letters special to a language at the end of a word. None is used: the final accented vowels that
// mark Spanish and Italian also end common French and Portuguese words, and the scripts of the
// others are told apart by their special letters already.
constexpr const std::uint16_t* LangLsUni[LG_LANGUAGES] = {
    kNoLetters, kNoLetters, kNoLetters, kNoLetters, kNoLetters, kNoLetters, kNoLetters, kNoLetters,
    kNoLetters, kNoLetters, kNoLetters, kNoLetters, kNoLetters, kNoLetters, kNoLetters,
};

// Starting score of each language before the lookup; a language the lookup leaves alone pulls its
// average down by this.
constexpr int kNoScore = -99;
// Added once per language, however many of its special letters were seen.
constexpr int kSpecialBonus = 65;

}  // namespace

// The terminating 0 ends the search, so every set needs one, and a c of 0 is not found.
const std::uint16_t* lingua_unichr(const std::uint16_t* set, std::uint16_t c)
{
    for (; *set != 0; ++set)
        if (*set == c) return set;
    return nullptr;
}

Lingua::Lingua(const unsigned char* text)
{
    Init();
    SetData(text, 1, 1);
}

Lingua::Lingua(const std::uint16_t* text)
{
    Init();
    SetData(text, 1, 1);
}

Lingua::Lingua(SkipA skip)
{
    Init();
    m_skipA = skip;
}

Lingua::Lingua(SkipW skip)
{
    Init();
    m_skipW = skip;
}

void Lingua::Init()
{
    m_textA = m_positionA = nullptr;
    m_textW = m_positionW = nullptr;
    m_status = 0;
    m_best = -1;
    m_fromScratch = m_acceptPartial = true;
    m_skipA = nullptr;
    m_skipW = nullptr;
}

// Keeps the pointer, not a copy, so the text must outlive the identification. Clearing the other
// width leaves at most one text set, which the overload of IdentifyLanguage without a text relies
// on.
void Lingua::SetData(const unsigned char* text, int fromScratch, int acceptPartial)
{
    m_textA = m_positionA = text;
    m_textW = m_positionW = nullptr;
    m_fromScratch = fromScratch != 0;
    m_acceptPartial = acceptPartial != 0;
}

void Lingua::SetData(const std::uint16_t* text, int fromScratch, int acceptPartial)
{
    m_textW = m_positionW = text;
    m_textA = m_positionA = nullptr;
    m_fromScratch = fromScratch != 0;
    m_acceptPartial = acceptPartial != 0;
}

void Lingua::ClearCounters()
{
    std::fill(std::begin(m_average), std::end(m_average), 0);
    std::fill(std::begin(m_special), std::end(m_special), 0);
    m_evaluated = 0;
    m_below128 = m_from128 = 0;
}

void Lingua::GetSpecialChar(std::uint16_t c)
{
    ++(c < 128 ? m_below128 : m_from128);
    for (int l = 0; l < LG_LANGUAGES; ++l)
        if (lingua_unichr(LangSpUni[l], c) != nullptr) ++m_special[l];
}

void Lingua::GetLsChar(std::uint16_t c)
{
    for (int l = 0; l < LG_LANGUAGES; ++l)
        if (lingua_unichr(LangLsUni[l], c) != nullptr) ++m_special[l];
}

// Leaves the last three characters of the next word in suffix, with suffix[3] as terminator:
// "Walking " gives "ing". The position is advanced by reference past the ending character, so the
// next call starts at the following word. False means that the text ended with no word left.
template <class Char, class Skip>
bool Lingua::ReadSuffix(const Char*& position, Skip skip, std::uint16_t suffix[4])
{
    std::fill(suffix, suffix + 4, 0);
    int stored = 0;
    for (;; ++position) {
        const std::uint16_t c = *position;
        // A last word without an ending character still counts. The position stays on the NUL, so
        // the next call finds nothing stored and returns false.
        if (c == 0) return stored > 0;
        if (skip != nullptr && skip(position) == 1) continue;
        // Must come before the test for word ends, because the inverted Spanish marks are both
        // special letters and word ends.
        GetSpecialChar(c);
        if (lingua_unichr(LG_END_OF_TOKEN_UNI, c) == nullptr) {
            // Folds A to Z only; accented capitals stay as they are.
            const std::uint16_t folded = c >= 'A' && c <= 'Z' ? static_cast<std::uint16_t>(c + 32) : c;
            if (stored < 3) {
                suffix[stored++] = folded;
            } else {
                // The window is full: drop the oldest character and append the new one.
                suffix[0] = suffix[1];
                suffix[1] = suffix[2];
                suffix[2] = folded;
            }
        } else if (suffix[0] != 0) {
            ++position;
            GetLsChar(suffix[stored - 1]);
            return true;
        }
    }
}

bool Lingua::ReadSuffixA(std::uint16_t suffix[4])
{
    return m_positionA != nullptr && ReadSuffix(m_positionA, m_skipA, suffix);
}

bool Lingua::ReadSuffixW(std::uint16_t suffix[4])
{
    return m_positionW != nullptr && ReadSuffix(m_positionW, m_skipW, suffix);
}

// Turns the raw scores into percentages of the positive total, so that each word weighs the same:
// scores 30 and 10 become 75 and 25. Negative scores enter unscaled.
void Lingua::Evaluate(const std::uint16_t suffix[4])
{
    signed char scores[LG_LANGUAGES];
    std::fill(std::begin(scores), std::end(scores), static_cast<signed char>(kNoScore));
    GetSuffixW(suffix, scores);
    int total = 0;
    for (signed char s : scores)
        if (s > 0) total += s;
    if (total > 0) {
        const int n = m_evaluated;
        for (int l = 0; l < LG_LANGUAGES; ++l) {
            const int v = scores[l] < 0 ? scores[l] : scores[l] * 100 / total;
            // Running mean over the words so far: an average of 75 after one word and a new value
            // of 25 give (25 + 1 * 75) / 2 = 50. It is capped at 99.
            m_average[l] = std::min((v + n * m_average[l]) / (n + 1), 99);
        }
    }
    // Words without any positive score count too; they use up the limit but leave the averages
    // unchanged.
    ++m_evaluated;
}

int Lingua::EvaluateSuffixA()
{
    std::uint16_t suffix[4];
    // The limit is tested first, so no word is read and then thrown away.
    while (m_evaluated < m_limit && ReadSuffixA(suffix))
        Evaluate(suffix);
    return m_evaluated >= m_limit ? 1 : 0;
}

int Lingua::EvaluateSuffixW()
{
    std::uint16_t suffix[4];
    while (m_evaluated < m_limit && ReadSuffixW(suffix))
        Evaluate(suffix);
    return m_evaluated >= m_limit ? 1 : 0;
}

int Lingua::Identify(LG_LANGUAGE_ID& id, bool wide)
{
    m_status = LG_FOUND;
    id = -1;
    m_best = -1;
    if (wide ? m_textW == nullptr : m_textA == nullptr) return m_status = LG_NO_TEXT;
    // Otherwise averages and counts carry on from the preceding text, and m_evaluated with them.
    if (m_fromScratch) ClearCounters();
    wide ? EvaluateSuffixW() : EvaluateSuffixA();
    // Here the text ran out before the word limit, which is an error only if the caller refused
    // partial results.
    if (m_evaluated < m_limit && !m_acceptPartial) return m_status = LG_PARTIAL;
    if (m_evaluated == 0) return m_status = LG_NO_WORD;
    // Two endings are too little evidence, so at least three words are needed.
    if (m_evaluated <= 2) return m_status = LG_TOO_FEW_WORDS;

    if (wide) {  // the best over all languages first; the 8-bit form only looks within the group
        for (int l = 0; l < LG_LANGUAGES; ++l)
            if (m_average[l] > 0 && (m_best < 0 || m_average[l] > m_average[m_best])) m_best = l;
    }
    // Keeps the divisor above zero when no character lies below 128.
    ++m_below128;
    // Compares characters from 128 up with those below: 20 against 100 still counts as Latin, 21
    // against 100 does not.
    const int latin = m_from128 * 100 / m_below128 < 21 ? 1 : 0;
    for (int l = 0; l < LG_LANGUAGES; ++l) {
        if (LANG_LATIN[l] != latin) continue;
        // Applies when nothing was picked before. Both groups have members, so m_best is a valid
        // index after the loop.
        if (m_best == -1) m_best = l;
        if (m_special[l] > 0) m_average[l] += kSpecialBonus;
        // A wide pick from the other group can stay: it is replaced only by a strictly higher
        // average, special-letter bonus included.
        if (m_average[m_best] < m_average[l]) m_best = l;
    }
    if (m_average[m_best] < 1) {
        m_best = -1;
        return m_status = LG_NO_SCORE;
    }
    id = m_best;
    return m_status;
}

int Lingua::IdentifyLanguageA(LG_LANGUAGE_ID& id)
{
    return Identify(id, false);
}

int Lingua::IdentifyLanguageW(LG_LANGUAGE_ID& id)
{
    return Identify(id, true);
}

int Lingua::IdentifyLanguage(const unsigned char* text, LG_LANGUAGE_ID& id, std::uint16_t limit)
{
    SetData(text, 1, 1);
    m_limit = limit;
    return IdentifyLanguageA(id);
}

int Lingua::IdentifyLanguage(const std::uint16_t* text, LG_LANGUAGE_ID& id, std::uint16_t limit)
{
    SetData(text, 1, 1);
    m_limit = limit;
    return IdentifyLanguageW(id);
}

// Works on the text given earlier and reads on from where the last call stopped, since only
// SetData moves the position back to the start.
int Lingua::IdentifyLanguage(LG_LANGUAGE_ID& id, std::uint16_t limit)
{
    m_limit = limit;
    if (m_textA != nullptr) return IdentifyLanguageA(id);
    if (m_textW != nullptr) return IdentifyLanguageW(id);
    id = -1;
    return m_status = LG_NO_TEXT;
}
