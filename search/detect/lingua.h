// Lingua: guesses the language of a short text (8-bit or UTF-16) from the endings of its words. Each
// word's last three letters are looked up in the suffix table (suffix_tree.h) for a score per
// language; the scores are averaged over the first words; languages whose special letters occur get a
// bonus; the best average wins within the Latin-script or the non-Latin-script languages, as the
// text's share of non-ASCII characters points. Fifteen languages (LG_LANGUAGES). No allocation; one
// thread at a time. The text is borrowed and must stay alive while it is identified.
#pragma once

#include <cstdint>

// Language index, -1 for none. The engine's language number is the index + 1.
using LG_LANGUAGE_ID = std::int32_t;

inline constexpr int LG_LANGUAGES = 15;
enum LgLanguage : int {
    kLgEnglish,
    kLgFrench,
    kLgGerman,
    kLgSpanish,
    kLgItalian,
    kLgDutch,
    kLgSwedish,
    kLgDanish,
    kLgNorwegian,
    kLgPortuguese,
    kLgFinnish,
    kLgMalay,
    kLgTurkish,
    kLgRussian,
    kLgGreek,
};
// 1 for the Latin-script languages (0-12), 0 for the others.
extern const int LANG_LATIN[LG_LANGUAGES];

// Identification results (also the status).
inline constexpr int LG_FOUND = 0;
inline constexpr int LG_NO_TEXT = 1;
inline constexpr int LG_NO_SCORE = 3;       // no language scored at least 1
inline constexpr int LG_TOO_FEW_WORDS = 4;  // only one or two words
inline constexpr int LG_NO_WORD = 6;
inline constexpr int LG_PARTIAL = 7;  // fewer words than the limit, partial results refused

// The position of `c` in the NUL-terminated `set`, or null.
const std::uint16_t* lingua_unichr(const std::uint16_t* set, std::uint16_t c);

class Lingua {
  public:
    // Returns 1 for a position whose character is passed over.
    using SkipA = int (*)(const unsigned char* position);
    using SkipW = int (*)(const std::uint16_t* position);

    Lingua() { Init(); }
    explicit Lingua(const unsigned char* text);
    explicit Lingua(const std::uint16_t* text);
    explicit Lingua(SkipA skip);
    explicit Lingua(SkipW skip);

    // No text, status 0, best -1, both flags set, no skip predicates.
    void Init();

    // Sets the text at its start (clearing the other kind) and the two flags.
    void SetData(const unsigned char* text, int fromScratch, int acceptPartial);
    void SetData(const std::uint16_t* text, int fromScratch, int acceptPartial);

    // SetData(text, 1, 1), the word limit, then identification. The result (also the status) is one
    // of LG_...; *id is the language index on LG_FOUND and -1 otherwise.
    int IdentifyLanguage(const unsigned char* text, LG_LANGUAGE_ID& id, std::uint16_t limit);
    int IdentifyLanguage(const std::uint16_t* text, LG_LANGUAGE_ID& id, std::uint16_t limit);
    // Identifies the text already set (8-bit first) with this word limit; without text LG_NO_TEXT.
    int IdentifyLanguage(LG_LANGUAGE_ID& id, std::uint16_t limit);
    int IdentifyLanguageA(LG_LANGUAGE_ID& id);
    int IdentifyLanguageW(LG_LANGUAGE_ID& id);

    int Status() const { return m_status; }
    std::int32_t Average(int language) const { return m_average[language]; }
    std::uint16_t WordsEvaluated() const { return m_evaluated; }

  private:
    void InitializeEvalA() { ClearCounters(); }
    void InitializeEvalW() { ClearCounters(); }
    void ClearCounters();
    // Counts a character: below or from 128, and in the special sets.
    void GetSpecialChar(std::uint16_t c);
    // Counts a word's last letter in the last-letter sets.
    void GetLsChar(std::uint16_t c);
    // The next word's suffix (its last three characters, 0-padded); false when no word is left.
    bool ReadSuffixA(std::uint16_t suffix[4]);
    bool ReadSuffixW(std::uint16_t suffix[4]);
    // Reads `next` characters into a suffix (shared by both text kinds).
    template <class Char, class Skip>
    bool ReadSuffix(const Char*& position, Skip skip, std::uint16_t suffix[4]);
    // Scores words until the limit or the end; 1 when the limit was reached.
    int EvaluateSuffixA();
    int EvaluateSuffixW();
    void Evaluate(const std::uint16_t suffix[4]);
    int Identify(LG_LANGUAGE_ID& id, bool wide);

    int m_status = 0;
    int m_best = -1;
    std::int32_t m_average[LG_LANGUAGES] = {};
    std::uint16_t m_evaluated = 0;
    std::int32_t m_special[LG_LANGUAGES] = {};
    std::int32_t m_below128 = 0;
    std::int32_t m_from128 = 0;
    std::uint16_t m_limit = 0;
    bool m_fromScratch = true;
    bool m_acceptPartial = true;
    const unsigned char* m_textA = nullptr;
    const unsigned char* m_positionA = nullptr;
    const std::uint16_t* m_textW = nullptr;
    const std::uint16_t* m_positionW = nullptr;
    SkipA m_skipA = nullptr;
    SkipW m_skipW = nullptr;
};
