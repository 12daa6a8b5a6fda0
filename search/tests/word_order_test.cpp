// Index word order and wildcard matching.
#include "search/base/word_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <string>

namespace {

// Widens byte by byte, without any decoding, so it suits ASCII texts only.
std::u16string U(const char* text)
{
    return std::u16string(text, text + std::strlen(text));
}
// Gives a view of the string's own buffer, not a copy: the string must outlive the pointer. The
// terminating zero of the string comes with it, which the functions called without a length need.
unsigned short* W(std::u16string& s)
{
    return reinterpret_cast<unsigned short*>(s.data());
}

}  // namespace

TEST(KsWordOrder, Buckets)
{
    struct Case {
        unsigned short first;
        unsigned short second;
        ULONG bucket;
    };
    // An ASCII first unit gives its class * 64 plus the class of the second: "aa" is 12 * 64 + 12
    // = 780, and a missing second unit counts as 0. For 0x00E9 and above the first unit alone
    // decides. The ranges meet without a gap: 0x06FF gives 4263 and 0x0700 gives 4264. For 0x4E00
    // the distance is divided by 32: 18176 / 32 + 4264 = 4832.
    const Case cases[] = {
        {'a', 'a', 12 * 64 + 12},    {'b', 0, 13 * 64 + 0},
        {'0', 'z', 1 * 64 + 37},     {'A', '!', 11 * 64 + 0},
        {'~', 0x00E9, 38 * 64 + 39}, {0x00E9, 'a', 0xE9 + 2472},
        {0x06FF, 0, 0x06FF + 2472},  {0x3042, 0, 0x42 + 4264},
        {0x0700, 0, 4264},           {0x4E00, 0, (0x4E00 - 0x0700) / 32 + 4264},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KSIndexerHashNumber(c.first, c.second), c.bucket) << std::hex << c.first;
}

TEST(KsWordOrder, CompareInIndexOrder)
{
    struct Case {
        const char* a;  // null for a missing word
        const char* b;
        int order;
    };
    // The results are compared as exact values, so the function has to return -1, 0 or 1 and not
    // just the right sign. A word that is the beginning of another sorts before it, and a missing
    // word sorts before "a".
    const Case cases[] = {
        {"aa", "b", -1},  // bucket of "aa" (780) below that of "b" (832)
        {"9z", "a", -1},  // digits before letters
        {"ab", "ab", 0},        {"ab", "abc", -1}, {"abd", "abc", 1},
        {"", "a", -1},          {"a", "", 1},      {"", "", 0},
        {nullptr, "a", -1},     {"a", nullptr, 1}, {nullptr, nullptr, 0},
        {"Zebra", "apple", -1},  // upper case is punctuation class 11, before the letters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)"));
        // The strings exist even for a missing word, but null is what gets passed then, so a
        // missing word and an empty one remain separate cases.
        std::u16string a = c.a ? U(c.a) : u"";
        std::u16string b = c.b ? U(c.b) : u"";
        EXPECT_EQ(KSIndexerUnicodeStrCmp(c.a ? W(a) : nullptr, c.b ? W(b) : nullptr), c.order);
    }
    // Only the first 256 units count.
    std::u16string longA(300, u'k'), longB(300, u'k');
    // The difference lies at index 280, past the 256 units that count, so the two words compare as
    // equal. The length of the 300 units is reported as 256 for the same reason.
    longB[280] = u'z';
    EXPECT_EQ(KSIndexerUnicodeStrCmp(W(longA), W(longB)), 0);
    EXPECT_EQ(KSIndexerUnicodeStrLen(W(longA)), 256);

    std::u16string abc = U("abc"), abd = U("abd");
    // With a limit of 2 only "ab" is compared on both sides; the third unit decides at 3. A limit
    // of 0 compares nothing and means equal.
    EXPECT_EQ(KSIndexerUnicodeStrNCmp(W(abc), W(abd), 2), 0);
    EXPECT_EQ(KSIndexerUnicodeStrNCmp(W(abc), W(abd), 3), -1);
    EXPECT_EQ(KSIndexerUnicodeStrNCmp(W(abc), W(abd), 0), 0);
}

TEST(KsWordOrder, WildcardMatching)
{
    struct Case {
        const char* pattern;
        const char* word;
        int match;  // 0 match, 1 no match
    };
    // A star stands for any run, the empty one included, while a question mark needs exactly one
    // unit: "ab*" matches "ab", but "a?c" does not match "ac". The whole word has to be covered,
    // so "abc" does not match "abcd".
    const Case cases[] = {
        {"ab*", "ab", 0},  {"ab*", "abc", 0},  {"ab*", "a", 1},    {"a?c", "abc", 0},
        {"a?c", "ac", 1},  {"*c", "abc", 0},   {"a*c", "abxc", 0}, {"a*c", "abx", 1},
        {"abc", "abc", 0}, {"abc", "abcd", 1}, {"*", "", 0},       {"?", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " ~ " << c.word);
        std::u16string p = U(c.pattern), w = U(c.word);
        // The pattern is passed twice, the second time as its own alternative, so that only the
        // pattern as written can match.
        EXPECT_EQ(word_pattern_up_low(W(w), static_cast<ULONG>(w.size()), W(p), static_cast<ULONG>(p.size()),
                                      W(p), static_cast<ULONG>(p.size())),
                  c.match);
    }
    // The alternative pattern (another case of the same pattern) matches too.
    std::u16string lower = U("ab*"), upper = U("AB*"), word = U("Abc");
    // Neither pattern matches alone: 'A' fits only the upper one and 'b' only the lower one. The
    // match therefore shows that the choice between the two is made for each unit and not once for
    // the whole word.
    EXPECT_EQ(word_pattern_up_low(W(word), 3, W(lower), 3, W(upper), 3), 0);
}

TEST(KsWordOrder, WildcardCompareAgainstThePrefix)
{
    struct Case {
        const char* word;
        int sign;  // -1 negative, 0 zero, 1 positive
    };
    std::u16string pattern = U("ab*"), prefix = U("ab");
    // The sign tells a reader of the sorted word list how to go on. The prefix "ab" is above "aa",
    // which gives a positive result, and below "ac", which gives a negative one; only words that
    // begin with the prefix reach the pattern.
    const Case cases[] = {
        {"aa", 1},   // sorts before the prefix: read on
        {"ac", -1},  // after every word with the prefix: stop
        {"abc", 0},  // matches
        {"ab", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        std::u16string w = U(c.word);
        const int result = KSIndexerUnicodeWildCardStrCmp(W(pattern), W(prefix), W(w));
        // Reduces the result to its sign, since its size is not part of what is checked here.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
    std::u16string pattern2 = U("abd"), word = U("abc");
    EXPECT_EQ(KSIndexerUnicodeWildCardStrCmp(W(pattern2), nullptr, W(word)),
              1);  // plain order without a prefix

    // Filled with 9 so that no zero is there by chance: the string read back below ends correctly
    // only if the function writes the terminator. The limit of 7 leaves room for it in the 8
    // units.
    unsigned short copy[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    std::u16string wild = U("ab?d*");
    KSIndexerUnicodeCopyUpToWildCard(copy, W(wild), 7);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(copy)), u"ab");
    // Here the limit stops the copy before the first wildcard does, and the shortened text must be
    // terminated as well.
    KSIndexerUnicodeCopyUpToWildCard(copy, W(wild), 1);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(copy)), u"a");
}

TEST(KsWordOrder, WildcardEdgeCases)
{
    struct Case {
        const char* pattern;
        const char* word;
        int match;
    };
    // These cases need the matcher to come back to a star. For "*ab" and "abab" the first "ab"
    // leaves a rest, so the star has to take it and the second "ab" is matched. In "a*a" one
    // letter cannot serve both ends, so "a" fails and "aa" matches with an empty star.
    const Case cases[] = {
        {"ab**", "ab", 0},   {"**", "", 0},        {"*?", "", 1},       {"?*", "x", 0},
        {"*a*b*", "xaxxb", 0}, {"*a*b*", "xbxxa", 1}, {"a*a", "a", 1},     {"a*a", "aa", 0},
        {"*ab", "aab", 0},   {"*ab", "abab", 0},   {"*ab", "aba", 1},   {"a**?", "ab", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " ~ " << c.word);
        std::u16string p = U(c.pattern), w = U(c.word);
        EXPECT_EQ(word_pattern_up_low(W(w), static_cast<ULONG>(w.size()), W(p), static_cast<ULONG>(p.size()),
                                      W(p), static_cast<ULONG>(p.size())),
                  c.match);
    }
    // After a star: an empty rest matches anything.
    std::u16string empty = U(""), word = U("abc");
    EXPECT_EQ(word_pattern_scan(W(word), 3, W(empty), 0, nullptr, 0), 0);
    // The scan may pass over "ab" to find the rest "c" at the end of the word. A null alternative
    // with length 0 is accepted here.
    std::u16string rest = U("c");
    EXPECT_EQ(word_pattern_scan(W(word), 3, W(rest), 1, nullptr, 0), 0);
}

TEST(KsWordOrder, WildcardAgreesWithRegularExpressions)
{
    // The fixed seed repeats the same trials on every run with the same library, so a failure can
    // be reproduced.
    std::mt19937 random(11);
    // Two letters and short lengths keep matches frequent enough to test both answers. The words
    // below draw only from the first two entries, so they contain no wildcards.
    const char units[] = "ab*?";
    for (int trial = 0; trial < 3000; ++trial) {
        std::string pattern, word, expression;
        for (int k = std::uniform_int_distribution<int>(0, 6)(random); k > 0; --k)
            pattern += units[std::uniform_int_distribution<int>(0, 3)(random)];
        for (int k = std::uniform_int_distribution<int>(0, 7)(random); k > 0; --k)
            word += units[std::uniform_int_distribution<int>(0, 1)(random)];
        // A star becomes ".*" and a question mark becomes ".", so "a?*" turns into "a..*". The
        // letters need no escaping. regex_match asks for the whole word, as the matcher does.
        for (const char c : pattern)
            expression += c == '*' ? ".*" : c == '?' ? "." : std::string(1, c);
        SCOPED_TRACE(pattern + " ~ " + word);
        std::u16string p = U(pattern.c_str()), w = U(word.c_str());
        // The matcher answers 0 for a match, the reverse of a bool, so the expected value is
        // turned round.
        const int expected = std::regex_match(word, std::regex(expression)) ? 0 : 1;
        EXPECT_EQ(word_pattern_up_low(W(w), static_cast<ULONG>(w.size()), W(p), static_cast<ULONG>(p.size()),
                                      W(p), static_cast<ULONG>(p.size())),
                  expected);
    }
}

TEST(KsWordOrder, ManyStarsAnswerAtOnce)
{
    // A backtracking matcher would try the stars' splits of the word one by one.
    std::u16string pattern(200, u'*'), word(500, u'a');
    pattern += u"b";
    EXPECT_EQ(word_pattern_up_low(W(word), 500, W(pattern), 201, W(pattern), 201), 1);
    // With a "b" as the last unit the same pattern matches, which shows that the quick answer
    // above is not simply a refusal of long patterns.
    word.back() = u'b';
    EXPECT_EQ(word_pattern_up_low(W(word), 500, W(pattern), 201, W(pattern), 201), 0);
}
