// The scan evaluator on documents given as word lists: its edge cases as a table, granule resets,
// the relevance, the site's answer, a scan to the end, and the location lists it keeps.
#include "search/query/query_parser.h"
#include "search/retrieve/scan_evaluator.h"
#include "search/retrieve/scan_locations.h"
#include "search/tests/retrieve_scan_helpers.h"
#include "search/tests/test_host.h"

#include <gtest/gtest.h>

using namespace kstest;

namespace {

constexpr ULONG kDocIndex = 0x308;  // document level, text and summary fields

struct Case {
    const char* query;
    ULONG indexBits;
    std::vector<ScanWord> words;
    HRESULT expected;
    std::uint32_t at;  // the position of the word that settled a match
};

// Position 0 makes the stream number the word by its place in the list, so `at` in the cases can
// be counted off directly.
ScanWord W(const char* text, std::uint32_t boundaries = 0)
{
    return ScanWord{text, boundaries, 0};
}

}  // namespace

TEST(ScanEvaluatorTest, EdgeCases)
{
    const ULONG paragraph = KS_WORD_PARAGRAPH;
    // In "a .. b" the b at position 1 comes before any a and does not count, so the match waits
    // for position 4. A paragraph flag sits on the last word of its paragraph: that word still
    // belongs to it, and the next one starts anew.
    const Case cases[] = {
        {"a .. b", 0, {W("b"), W("x"), W("a"), W("b")}, kScanMatch, 4},
        {"a .. b", 0, {W("b"), W("x"), W("a")}, kScanNoMatch, 0},
        {"\"big cat\"", 0, {W("big"), W("fat"), W("cat")}, kScanNoMatch, 0},
        {"\"big cat\"", 0, {W("big"), W("cat")}, kScanMatch, 2},
        {"/2 cat big", 0, {W("big"), W("fat"), W("cat")}, kScanMatch, 3},
        {"/1 cat big", 0, {W("big"), W("fat"), W("cat")}, kScanNoMatch, 0},
        // A paragraph with a but not b matches at its closing boundary.
        {"/paragraph a & !b",
         kDocIndex,
         {W("a"), W("b", paragraph), W("a"), W("x", paragraph), W("b")},
         kScanMatch,
         4},
        {"/paragraph a & !b",
         kDocIndex,
         {W("a"), W("b", paragraph), W("b"), W("a", paragraph)},
         kScanNoMatch,
         0},
        // Words of one paragraph do not meet those of the next.
        {"/paragraph a & b", kDocIndex, {W("a", paragraph), W("b", paragraph)}, kScanNoMatch, 0},
        {"/paragraph a & b", kDocIndex, {W("x", paragraph), W("b"), W("a", paragraph)}, kScanMatch, 3},
        // A NOT at document level is settled when the words end.
        {"a & !b", 0, {W("a"), W("x")}, kScanMatch, 0},
        {"a & !b", 0, {W("a"), W("x"), W("b")}, kScanNoMatch, 0},
        {"!a .. b", 0, {W("b"), W("x")}, kScanMatch, 0},
        {"!a .. b", 0, {W("a"), W("b")}, kScanNoMatch, 0},
        // Every word is rejected by the lead table.
        {"cat", 0, {W("dog"), W("eel"), W("fox")}, kScanNoMatch, 0},
        {"c*t", 0, {W("dog"), W("COAT")}, kScanMatch, 2},
        {"cat | dog", 0, {W("eel"), W("DOG")}, kScanMatch, 2},
        {"(cat | dog) .. eel", 0, {W("eel"), W("dog")}, kScanNoMatch, 0},
        {"(cat | dog) .. eel", 0, {W("dog"), W("eel")}, kScanMatch, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        TablePtr table = ParseScanQuery(c.query, c.indexBits);
        ASSERT_TRUE(table);
        ScanRun run = Scan(table.get(), c.words);
        EXPECT_EQ(run.hr, c.expected);
        // 0 stands for cases where the position is not checked: those without a match and those
        // settled only when the words run out.
        if (c.at != 0) {
            EXPECT_EQ(run.lastPosition, c.at);
        }
    }
}

TEST(ScanEvaluatorTest, MatchWordByFlagsAndField)
{
    // Named variables rather than literals in the calls, because each entry keeps pointers into
    // these strings and they must outlive it.
    std::u16string lower = u"cat", upper = u"CAT", pattern = u"c?t*", upperPattern = u"C?T*";
    auto entry = [](ULONG flags, ULONG field, std::u16string& one, std::u16string& two) {
        word_ent_st e{};
        e.flags = flags;
        e.field = field;
        e.text1 = reinterpret_cast<unsigned short*>(one.data());
        e.length1 = static_cast<ULONG>(one.size());
        e.text2 = reinterpret_cast<unsigned short*>(two.data());
        e.length2 = static_cast<ULONG>(two.size());
        return e;
    };
    const word_ent_st exactCase = entry(KSWF_CASE | KSWF_LITERAL, 0, lower, lower);
    // A word matches without regard to case when each letter fits either of the two spellings, so
    // the mixed "CaT" passes with "cat" and "CAT" as the pair.
    const word_ent_st noCase = entry(KSWF_NOCASE | KSWF_LITERAL, 0, lower, upper);
    // The question mark takes exactly one character and the star any number, also none. "CuTe"
    // fits as c, u, t and a rest of "e"; "COATS" has an A where the t must be, and "ct" has
    // nothing for the question mark.
    const word_ent_st wildcard = entry(KSWF_NOCASE | KSWF_QUESTION | KSWF_STAR, 0, pattern, upperPattern);
    const word_ent_st inField = entry(KSWF_NOCASE | KSWF_LITERAL | KSWF_FIELD, 5, lower, upper);
    // With the field flag set, field 0 accepts a word from any numbered field but not one from
    // plain text, so 9 matches and 0 does not.
    const word_ent_st anyField = entry(KSWF_NOCASE | KSWF_LITERAL | KSWF_FIELD, 0, lower, upper);
    struct MatchCase {
        const word_ent_st* entry;
        const char16_t* word;
        ULONG field;
        bool matches;
    };
    const MatchCase cases[] = {
        {&exactCase, u"cat", 0, true},   {&exactCase, u"Cat", 0, false}, {&exactCase, u"cats", 0, false},
        {&noCase, u"CaT", 0, true},      {&noCase, u"ca", 0, false},     {&noCase, u"cot", 0, false},
        {&wildcard, u"COATS", 0, false}, {&wildcard, u"CuTe", 0, true},  {&wildcard, u"ct", 0, false},
        {&inField, u"cat", 5, true},     {&inField, u"cat", 6, false},   {&inField, u"cat", 0, false},
        {&anyField, u"cat", 9, true},    {&anyField, u"cat", 0, false},
    };
    for (const MatchCase& c : cases) {
        std::u16string word = c.word;
        SCOPED_TRACE(testing::Message() << std::string(word.begin(), word.end()) << " field " << c.field);
        EXPECT_EQ(match_word(*c.entry, reinterpret_cast<const unsigned short*>(word.data()),
                             static_cast<ULONG>(word.size()), c.field),
                  c.matches);
    }
}

TEST(ScanEvaluatorTest, AFieldSearchNeedsTheFieldOrTheForcedOne)
{
    TablePtr table = ParseScanQuery("/author=smith", 0);
    ASSERT_TRUE(table);
    EXPECT_EQ(Scan(table.get(), {ScanWord{"smith", 0, 0, 0}}).hr, kScanNoMatch);
    EXPECT_EQ(Scan(table.get(), {ScanWord{"smith", 0, 0, 4}}).hr, kScanNoMatch);
    EXPECT_EQ(Scan(table.get(), {ScanWord{"smith", 0, 0, 5}}).hr, kScanMatch);
    EXPECT_EQ(Scan(table.get(), {ScanWord{"smith", 0, 0, 0}}, nullptr, 0, 5).hr, kScanMatch);
    // The forced field replaces the word's own: this word is in field 5, which would match, but is
    // judged as field 100.
    EXPECT_EQ(Scan(table.get(), {ScanWord{"smith", 0, 0, 5}}, nullptr, 0, 100).hr, kScanNoMatch);
}

TEST(ScanEvaluatorTest, TheLeadTableStopsWordsBeforeMatching)
{
    TablePtr table = ParseScanQuery("cat", 0);
    ScanRun run = Scan(table.get(), {W("dog"), W("eel")});
    EXPECT_EQ(run.hr, kScanNoMatch);
    EXPECT_EQ(run.wordsRead, 3u);  // both words and the end
    EXPECT_EQ(table->words->matchCounter, 0u);
}

TEST(ScanEvaluatorTest, RelevanceIsMatchesPerPosition)
{
    struct RelevanceCase {
        std::uint32_t lastPosition;
        ULONG relevance;
    };
    // The values fit a share of 10000 / last position for each of the three matches, held between
    // 1 and 1000. At 100 that is 3 * 100 = 300; at 5 the share of 2000 is cut to 1000, giving
    // 3000; at 20000 the quotient of 0 is raised to 1, giving 3.
    for (const RelevanceCase& c :
         {RelevanceCase{5, 3000}, RelevanceCase{20000, 3}, RelevanceCase{100, 300}}) {
        SCOPED_TRACE(c.lastPosition);
        TablePtr table = ParseScanQuery("a & b & c", 0);
        ASSERT_EQ(table->ops->flags & KSOT_SCAN, 0u);
        // Setting the position of the last word by hand stands in for a long document without
        // listing its words.
        ScanRun run =
            Scan(table.get(), {ScanWord{"a", 0, 1}, ScanWord{"b", 0, 2}, ScanWord{"c", 0, c.lastPosition}});
        EXPECT_EQ(run.hr, kScanMatch);
        EXPECT_EQ(run.relevance, c.relevance);
    }
}

TEST(ScanEvaluatorTest, TheSiteIsAskedEveryEighthWordAndMayStopTheScan)
{
    TablePtr table = ParseScanQuery("zebra", 0);
    // No word matches, so only the site can end the scan early, and twenty words are enough to
    // reach the second question.
    std::vector<ScanWord> words(20, W("x"));
    RecordingSite site;
    site.failAt = 2;
    site.answer = static_cast<HRESULT>(0x80040001);
    ScanRun run = Scan(table.get(), words, &site);
    // The site's own code comes back unchanged, neither as a match nor as a failure to match.
    EXPECT_EQ(run.hr, static_cast<HRESULT>(0x80040001));
    EXPECT_EQ(run.wordsRead, 15u);  // asked before words 8 and 16
}

TEST(ScanEvaluatorTest, AScanToTheEndReportsAMatchWhenTheQueryHeld)
{
    TablePtr table = ParseScanQuery("a & b", 0);
    ScanRun held = Scan(table.get(), {W("a"), W("b"), W("x")}, nullptr, KSOT_SCAN_TO_END);
    EXPECT_EQ(held.hr, kScanMatch);
    // All three words and the end are read, although the query already held at b, the second word.
    EXPECT_EQ(held.wordsRead, 4u);
    ScanRun never = Scan(table.get(), {W("a"), W("x")}, nullptr, KSOT_SCAN_TO_END);
    EXPECT_EQ(never.hr, kScanNoMatch);
}

TEST(ScanEvaluatorTest, ANotWithAnOrderedOperatorHasTheStreamMarkEveryMatchingWord)
{
    struct MarkCase {
        const char* query;
        std::uint32_t marks;
    };
    // Both conditions are needed: "b & !a" has the NOT but no order, and "a .. b" has the order
    // but no NOT. For "!a .. b" the words b and a are marked and x is not.
    for (const MarkCase& c : {MarkCase{"!a .. b", 2}, MarkCase{"b & !a", 0}, MarkCase{"a .. b", 0}}) {
        SCOPED_TRACE(c.query);
        TablePtr table = ParseScanQuery(c.query, 0);
        EXPECT_EQ(Scan(table.get(), {W("b"), W("x"), W("a")}).marks, c.marks);
    }
}

TEST(ScanEvaluatorTest, ClearSearchTableReadiesTheNextDocument)
{
    TablePtr table = ParseScanQuery("a & b", 0);
    EXPECT_EQ(Scan(table.get(), {W("a"), W("b")}).hr, kScanMatch);
    // Scan clears the table first: b alone does not meet the a of the last document.
    EXPECT_EQ(Scan(table.get(), {W("b")}).hr, kScanNoMatch);
    // One for the single b of this scan; the matches of the first document are no longer in the
    // counter.
    EXPECT_EQ(table->words->matchCounter, 1u);
}

TEST(LocationListTest, GrowsByDoublingAndKeepsAZeroPair)
{
    location_enttag* list = nullptr;
    for (std::uint32_t k = 1; k <= 6; ++k)
        ASSERT_EQ(insert_a_location(&list, k, k, false), 0);
    ASSERT_NE(list, nullptr);
    // Six pairs and the closing zero pair fill the seven slots, so the seventh insert has to
    // double the list to 14. Readers stop at a pair whose first is 0, which works because word
    // positions start at 1.
    EXPECT_EQ(list->pairs.size(), 7u);
    ASSERT_EQ(insert_a_location(&list, 7, 7, false), 0);
    EXPECT_EQ(list->pairs.size(), 14u);
    EXPECT_EQ(list->pairs[6].first, 7u);
    EXPECT_EQ(list->pairs[7].first, 0u);
    ASSERT_EQ(insert_a_location(&list, 7, 7, true), 0);  // unique: not again
    EXPECT_EQ(list->pairs[7].first, 0u);
    free_location_list(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(LocationListTest, FindLocationModes)
{
    location_enttag* list = nullptr;
    EXPECT_EQ(find_location(list, 0, 0), 0u);
    for (std::uint32_t first : {3u, 8u, 12u})
        ASSERT_EQ(insert_a_location(&list, first, first + 1, false), 0);
    struct FindCase {
        std::uint32_t position;
        int mode;
        std::uint32_t expected;
    };
    // Mode 0 finds the nearest start after the position and mode 1 the nearest before it, both
    // strictly: from 3 the next is 8, and before 8 comes 3. Only starts are compared, so 9 in mode
    // 1 finds 8 although that pair also ends at 9. A result of 0 means there is none.
    const FindCase cases[] = {{0, 0, 3}, {3, 0, 8}, {12, 0, 0}, {8, 1, 3}, {9, 1, 8}, {3, 1, 0}, {50, 1, 12}};
    for (const FindCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " mode " << c.mode);
        EXPECT_EQ(find_location(list, c.position, c.mode), c.expected);
    }
    free_location_list(&list);
}

TEST(LocationListTest, WithinPairsInOrderAndInAnyOrder)
{
    auto make = [](std::initializer_list<location_pairtag> pairs) {
        location_enttag* list = nullptr;
        for (location_pairtag p : pairs)
            EXPECT_EQ(insert_a_location(&list, p.first, p.last, false), 0);
        return list;
    };
    location_enttag* left = make({{5, 6}});
    location_enttag* right = make({{2, 2}, {4, 4}, {7, 7}, {9, 9}});
    struct WithinCase {
        std::uint32_t n;
        bool ordered;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    };
    // The distance runs from the end of the earlier pair to the start of the later one, and the
    // result spans both. From {5, 6}, 7 is 1 away and 9 is 3 away. In any order 4 and 2 also
    // count, 1 and 3 before the 5, giving {4, 6} and {2, 6}. Results are listed by ascending
    // start.
    const WithinCase cases[] = {
        {1, true, {{5, 7}}},
        {3, true, {{5, 7}, {5, 9}}},
        {1, false, {{4, 6}, {5, 7}}},
        {3, false, {{2, 6}, {4, 6}, {5, 7}, {5, 9}}},
    };
    for (const WithinCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << (c.ordered ? " ordered" : " any order"));
        location_enttag* out = nullptr;
        bool found = false;
        ASSERT_EQ(find_within(c.n, left, right, c.ordered, &out, &found), 0);
        EXPECT_EQ(found, !c.pairs.empty());
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        // The output list may still be null when nothing was stored, hence the test before the
        // walk to the zero pair.
        for (std::size_t k = 0; out != nullptr && out->pairs[k].first != 0; ++k)
            got.emplace_back(out->pairs[k].first, out->pairs[k].last);
        EXPECT_EQ(got, c.pairs);
        free_location_list(&out);
    }
    // A missing list copies the other and counts as found.
    location_enttag* out = nullptr;
    // Reset to false so that the check below shows the call itself set it.
    bool found = false;
    ASSERT_EQ(find_within(1, nullptr, right, true, &out, &found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(find_location(out, 0, 1), 0u);
    // The nearest start before 100 is the last pair of `right`, so the copy reaches to its end. It
    // is a list of its own and is freed apart from the two inputs.
    EXPECT_EQ(find_location(out, 100, 1), 9u);
    free_location_list(&out);
    free_location_list(&left);
    free_location_list(&right);
}
