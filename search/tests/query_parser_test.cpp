// The query parser: query texts against the postfix entries of their parse tables, or against the
// result code and position of their failure; the table's lists; and texts built to exhaust the
// stack or the token buffer.
#include "search/query/parse_table.h"
#include "search/query/query_language.h"
#include "search/query/query_parser.h"
#include "search/tests/char_tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>

namespace {

// The parser is reference counted, so the smart pointer gives back its one reference instead of
// deleting the object.
struct ParserDeleter {
    void operator()(CQueryParser* p) const { p->Release(); }
};
using ParserPtr = std::unique_ptr<CQueryParser, ParserDeleter>;
// unique_ptr does not call its deleter for null, so a failed parse can be held in the same way as
// a good one.
struct TableDeleter {
    void operator()(table_deftag* t) const { KSFreeParseTable(t); }
};
using TablePtr = std::unique_ptr<table_deftag, TableDeleter>;

// Widens char by char, which is right for ASCII only; the ideograph test uses u"" literals
// instead.
std::u16string U(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// A readable form of a text: the field and range marks as ^ # ~.
std::string Show(const unsigned short* text, ULONG length)
{
    std::string out;
    // Runs by length, since a word's text comes with a count. A field name between two 0xE001
    // marks shows as ^to^smith.
    for (ULONG i = 0; i < length; ++i) {
        const unsigned short c = text[i];
        out += c == 0xE001 ? '^' : c == 0xE000 ? '#' : c == 0xE002 ? '~' : c < 128 ? static_cast<char>(c) : '?';
    }
    return out;
}

// The postfix entries: words by their first form, operators as ! .. & |, each with ":proximity"
// when it has one and "@code" when its granularity is not DOCUMENT.
std::string Postfix(const table_deftag& t)
{
    std::string out;
    for (ULONG i = 0; i < t.ops->count; ++i) {
        const op_enttag& e = t.ops->entries[i];
        if (!out.empty()) out += ' ';
        // Indexed by the entry's type, so the order must follow the KSOP values. The first slot is
        // empty because words print their text instead.
        static const char* const kNames[] = {"", "!", "..", "&", "|"};
        out += e.type == KSOP_WORD ? Show(e.word->text1, e.word->length1) : kNames[e.type];
        if (e.proximity != 0) out += ":" + std::to_string(e.proximity);
        // The granularity is a single bit and the code its position: 1 << 3 gives 3 and prints
        // "@3", while bit 8, DOCUMENT, prints nothing.
        const int code = std::countr_zero(e.granularity);
        if (code != 8) out += "@" + std::to_string(code);
    }
    return out;
}

// Owns the table, which is null after a failure, so hr has to be checked before the table is read.
struct Parsed {
    HRESULT hr;
    ULONG position;
    TablePtr table;
};

// Makes a new parser for each text and releases it on return. The tests read the table after that,
// so a table must not depend on its parser. Without convert the parser runs without Init.
Parsed Parse(const std::u16string& text, ULONG indexBits = 0, ULONG flags = 0, IKSCharConvert* convert = nullptr)
{
    ParserPtr parser(KSCreateIKSQueryParser());
    EXPECT_NE(parser, nullptr);
    if (convert != nullptr) {
        EXPECT_EQ(parser->Init(convert), 0);
    }
    // ParseQuery takes a writable pointer, so it gets a copy and not the caller's text.
    std::u16string copy = text;
    void* table = nullptr;
    // No position in these texts is this large, so a failure that leaves position unset shows up
    // in the comparison.
    ULONG position = 0xFFFFFFFF;
    const HRESULT hr = parser->ParseQuery(reinterpret_cast<unsigned short*>(copy.data()), &table, &position,
                                          indexBits, flags, nullptr, nullptr);
    // A failure must not hand out a table.
    if (hr < 0) {
        EXPECT_EQ(table, nullptr);
    }
    return {hr, position, TablePtr(static_cast<table_deftag*>(table))};
}

// position is compared only for failures. A row with a postfix must give result 0, whatever its hr
// says.
struct Case {
    const char* text;
    ULONG indexBits;
    ULONG flags;
    const char* postfix;  // null: a failure
    HRESULT hr;
    ULONG position;
};

// The rows below show what the bits allow: without 0x200 a field search fails with
// KSQ_E_NO_FIELDS, without 0x100 a text search with KSQ_E_NO_TEXT. Index bits of 0 switch these
// checks off.
constexpr ULONG kDocIndex = 0x308;  // document level, text and summary fields

// & binds tighter than |, so a | b & c gives "a b c & |". Ordered pairs move to the front: c AND
// (a .. b) gives "a b ..:100 c &", where 100 is the distance used when no switch sets one. Phrase
// words are joined by ordered entries of distance 1. A failure's position counts units from 0: "/5
// NOT cat" fails at 3, where NOT begins, and "(cat" at 4, the end of the text.
const Case kCases[] = {
    // Operators and binding.
    {"cat dog", 0, 0, "cat dog &", 0, 0},
    {"cat dog", 0, KSPF_DEFAULT_OR, "cat dog |", 0, 0},
    {"a | b & c", 0, 0, "a b c & |", 0, 0},
    {"a & b | c", 0, 0, "a b & c |", 0, 0},
    {"a .. b & c", 0, 0, "a b ..:100 c &", 0, 0},
    {"a .. b AND c", 0, 0, "a b ..:100 c &", 0, 0},
    {"c AND (a .. b)", 0, 0, "a b ..:100 c &", 0, 0},
    {"a or b and c", 0, 0, "a b c & |", 0, 0},
    {"/5 cat dog", 0, 0, "cat dog &:5", 0, 0},
    {"/within=0 cat dog", 0, 0, "cat dog &", 0, 0},
    {"/within = 7 cat dog", 0, 0, "cat dog &:7", 0, 0},
    {"/3 a .. b", 0, 0, "a b ..:3", 0, 0},
    // NOT.
    {"!cat", 0, 0, "cat !", 0, 0},
    {"NOT cat", 0, 0, "cat !", 0, 0},
    {"cat !dog", 0, 0, "cat dog ! &", 0, 0},
    {"/5 NOT cat", 0, 0, nullptr, KSQ_E_SYNTAX, 3},
    // Phrases.
    {"\"big cat\"", 0, 0, "big@3 cat@3 ..:1", 0, 0},
    {"\"big cat", 0, 0, "big@3 cat@3 ..:1", 0, 0},
    {"\"cat\"", 0, 0, "cat", 0, 0},
    {"\"a b c\" d", 0, 0, "a@3 b@3 ..:1@3 c@3 ..:1 d &", 0, 0},
    {"\"\"", 0, 0, nullptr, KSQ_E_EMPTY_PHRASE, 0},
    // Groups.
    {"(cat", 0, 0, nullptr, KSQ_E_END, 4},
    {"()", 0, 0, nullptr, KSQ_E_CLOSE_FIRST, 1},
    {"cat & )", 0, 0, nullptr, KSQ_E_CLOSE_AFTER_OP, 6},
    {"(/paragraph a b)", kDocIndex, 0, "a@3 b@3 &", 0, 0},
    {"(/paragraph a)", kDocIndex, 0, "a", 0, 0},
    {"/paragraph (a)", kDocIndex, 0, "a@3", 0, 0},
    // Switches.
    {"cat /page", 0, 0, nullptr, KSQ_E_SWITCH_LAST, 9},
    {"/ cat", 0, 0, nullptr, KSQ_E_NO_SWITCH, 0},
    {"/bogus cat", 0, 0, nullptr, KSQ_E_UNKNOWN, 1},
    {"/within cat", 0, 0, nullptr, KSQ_E_WITHIN, 1},
    {"/within=x cat", 0, 0, nullptr, KSQ_E_PROXIMITY, 8},
    {"/summary=", 0, 0, nullptr, KSQ_E_SUMMARY, 9},
    {"/field=3 cat", 0, 0, nullptr, KSQ_E_SYNTAX, 1},
    {"/nowildcard /prefix cat", 0, 0, nullptr, KSQ_E_WILDCARDS, 13},
    {"/prefix /nowildcard cat", 0, 0, nullptr, KSQ_E_WILDCARDS, 9},
    {"/prefix cat", 0, 0, "cat*", 0, 0},
    {"/partial_word cat", 0, 0, "*cat*", 0, 0},
    {"/line a b", 0, 0, "a b &:10", 0, 0},
    {"/line a b", kDocIndex, 0, "a@1 b@1 &@1", 0, 0},
    {"/CASE cat", 0, 0, "cat", 0, 0},
    // Fields.
    {"/author=smith", 0, 0, "smith", 0, 0},
    {"/summary=<to smith", 0, 0, "^to^smith", 0, 0},
    {"/summary=rcpt smith", 0, 0, "#rcpt#smith", 0, 0},
    {"/summary=5 smith", 0, 0, "smith", 0, 0},
    // Cleaning.
    {"e-mail", 0, 0, "e-mail", 0, 0},
    {"-mail", 0, 0, "mail", 0, 0},
    {"1,000", 0, 0, "1,000", 0, 0},
    {"a,b", 0, 0, "a b &", 0, 0},
    {"cat.", 0, 0, "cat", 0, 0},
    // Ranges.
    {"<5", 0, 0, "5", 0, 0},
    {">=2<9", 0, 0, "2~9", 0, 0},
    {"<", 0, 0, nullptr, KSQ_E_SYNTAX, 0},
    {"<5x", 0, 0, "5x", 0, 0},
    {"<5*2", 0, 0, nullptr, KSQ_E_SYNTAX, 0},
    // Words.
    {"*", 0, 0, "*", 0, 0},
    {"***", 0, 0, "***", 0, 0},
    {"", 0, 0, nullptr, KSQ_E_NO_WORD, 0},
    {"   ", 0, 0, nullptr, KSQ_E_NO_WORD, 3},
    {"cat &", 0, 0, nullptr, KSQ_E_END, 5},
    // Index capabilities.
    {"/author=x", 0x108, 0, nullptr, KSQ_E_NO_FIELDS, 8},
    {"/author=x", 0, 0, "x", 0, 0},
    {"cat", 0x208, 0, nullptr, KSQ_E_NO_TEXT, 0},
    {"/filename cat", 0x108, 0, nullptr, KSQ_E_FILENAME, 10},
    {"/nowildcard cat", 0x108, 0, nullptr, KSQ_E_LITERAL, 12},
    {"/nowildcard cat", 0, 0, "cat", 0, 0},
    {"/filename /5 a b", 0x008, 0, nullptr, KSQ_E_NO_PROXIMITY, 16},
    {"/filename /5 a b", 0, 0, "a b &:5", 0, 0},
    // The archive's query shapes.
    {"((/summary = <conv<time >3FF36300<401C4180) & (/summary = <conv<part<usr<uid jdoe))", 0, 0,
     "^conv^time^3ff36300~401c4180 ^conv^part^usr^uid^jdoe &", 0, 0},
    {"(/1 /summary = <conv<part<usr<dn cn..John..Smith..o..Sales)", 0, 0,
     "^conv^part^usr^dn^cn ^conv^part^usr^dn^john ..:1 ^conv^part^usr^dn^smith ..:1 "
     "^conv^part^usr^dn^o ..:1 ^conv^part^usr^dn^sales ..:1",
     0, 0},
    {"(/1 /summary = <conv<evt<txt red..apple pie)", 0, 0,
     "^conv^evt^txt^red ^conv^evt^txt^apple ..:1 ^conv^evt^txt^pie &:1", 0, 0},
    {"(/summary = <conv<cid 42)", 0, 0, "^conv^cid^42", 0, 0},
    {"((/summary=<conv<qpsd<d d9 | d10 | d11) & (/summary = <conv<part<usr<uid jdoe))", 0, 0,
     "^conv^qpsd^d^d9 ^conv^qpsd^d^d10 | ^conv^qpsd^d^d11 | ^conv^part^usr^uid^jdoe &", 0, 0},
};

TEST(QueryParserTest, TextsGiveTheirPostfixEntriesOrTheirFailure)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const Parsed p = Parse(U(c.text), c.indexBits, c.flags);
        if (c.postfix == nullptr) {
            EXPECT_EQ(static_cast<ULONG>(p.hr), static_cast<ULONG>(c.hr));
            EXPECT_EQ(p.position, c.position);
            // There is no table to print after a failure.
            continue;
        }
        // Must be an ASSERT, as the next line reads through the table pointer.
        ASSERT_EQ(p.hr, 0) << std::hex << p.hr;
        EXPECT_EQ(Postfix(*p.table), c.postfix);
    }
}

TEST(QueryParserTest, WordEntriesCarryFormsFlagsAndFields)
{
    struct WordCase {
        const char* text;
        ULONG word;  // from 0
        ULONG flags;
        ULONG field;
        const char* form2;
    };
    // A wildcard takes the place of KSWF_LITERAL, but under /nowildcard the star is a plain
    // character and the word stays literal. A range of two bounds is one word: >2<=9 becomes
    // "2~9", with GT1 for the first bound and LT2 and EQ2 for the second. The /title row has a
    // field number but no KSWF_FIELD, and <to has the flag with field 0, its name being part of
    // the text.
    const WordCase cases[] = {
        {"cat", 0, KSWF_NOCASE | KSWF_LITERAL, 0, "CAT"},
        {"Ca?t*", 0, KSWF_NOCASE | KSWF_QUESTION | KSWF_STAR, 0, "CA?T*"},
        {"/nowildcard ca*t", 0, KSWF_NOCASE | KSWF_LITERAL | KSWF_NOWILDCARD, 0, "CA*T"},
        {"/author=smith", 0, KSWF_NOCASE | KSWF_LITERAL | KSWF_FIELD, 5, "SMITH"},
        {"/title=smith", 0, KSWF_NOCASE | KSWF_LITERAL, 100, "SMITH"},
        {"/summary=<to smith", 0, KSWF_NOCASE | KSWF_LITERAL | KSWF_FIELD, 0, "^TO^SMITH"},
        {"/summary=rcpt smith", 0, KSWF_NOCASE | KSWF_LITERAL | KSWF_FIELD, 102, "#RCPT#SMITH"},
        {"/5 a b", 1, KSWF_NOCASE | KSWF_LITERAL | KSWF_PROXIMITY, 0, "B"},
        {"\"big cat\"", 1, KSWF_NOCASE | KSWF_LITERAL | KSWF_PHRASE, 0, "CAT"},
        {"/text_only a", 0, KSWF_NOCASE | KSWF_LITERAL | KSWF_TEXT_ONLY, 0, "A"},
        {"/filename a", 0, KSWF_NOCASE | KSWF_LITERAL | KSWF_FILENAME, 0, "A"},
        {"/titlestream a", 0, KSWF_NOCASE | KSWF_LITERAL | KSWF_TITLESTREAM, 0, "A"},
        {"<=5", 0, KSWF_NOCASE | KSWF_LITERAL | KSWF_RANGE_LT1 | KSWF_RANGE_EQ1, 0, "5"},
        {">2<=9", 0, KSWF_NOCASE | KSWF_LITERAL | KSWF_RANGE_GT1 | KSWF_RANGE_LT2 | KSWF_RANGE_EQ2, 0, "2~9"},
        // A range does not make the next word of its group a range.
        {"(<5 cat)", 1, KSWF_NOCASE | KSWF_LITERAL, 0, "CAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed p = Parse(U(c.text));
        ASSERT_EQ(p.hr, 0) << std::hex << p.hr;
        // Guards the index into the entries below.
        ASSERT_LT(c.word, p.table->words->count);
        const word_ent_st& w = p.table->words->entries[c.word];
        // Compared as a whole, so a flag too many fails just like a missing one.
        EXPECT_EQ(w.flags, c.flags) << std::hex << w.flags;
        EXPECT_EQ(w.field, c.field);
        EXPECT_EQ(Show(w.text2, w.length2), c.form2);
        // Parsed without a converter, these words have a third form equal to the first.
        EXPECT_EQ(Show(w.text3, w.length3), Show(w.text1, w.length1));
    }
}

TEST(QueryParserTest, TableFlagsAndLists)
{
    {
        const Parsed p = Parse(u"*");
        ASSERT_EQ(p.hr, 0);
        EXPECT_TRUE(p.table->words->flags & KSWT_MATCH_ALL);
        // A lone star can match any word, so every lead byte has to be marked.
        for (int c = 0; c < 256; ++c) EXPECT_EQ(p.table->lead->entry[c], 1);
    }
    {
        const Parsed p = Parse(u"a .. b");
        ASSERT_EQ(p.hr, 0);
        EXPECT_EQ(p.table->ops->orderedProximity, 100u);
        EXPECT_TRUE(p.table->ops->flags & KSOT_ORDERED);
        // Words are matched without regard to case, so both cases of a first letter are marked; no
        // word here begins with c.
        EXPECT_EQ(p.table->lead->entry['a'], 1);
        EXPECT_EQ(p.table->lead->entry['A'], 1);
        EXPECT_EQ(p.table->lead->entry['c'], 0);
        // Without a NOT in the query there is no list at all, rather than an empty one.
        EXPECT_EQ(p.table->grans->notReset, nullptr);
    }
    // The temporary Parsed owns the table until the end of the full expression, so reading through
    // it here is valid.
    EXPECT_EQ(Parse(u"/3 a .. b").table->ops->orderedProximity, 3u);
    // Only ordered operators count: a plain & leaves the distance at 0.
    EXPECT_EQ(Parse(u"a & b").table->ops->orderedProximity, 0u);
    {
        // a, b, NOT, c, AND, OR: the NOT, and the AND that holds it.
        const Parsed p = Parse(u"x | (!b & c)");
        ASSERT_EQ(p.hr, 0);
        EXPECT_EQ(Postfix(*p.table), "x b ! c & |");
        // The entries are x, b, NOT, c, AND, OR from index 0, so the list holds 2 and 4. The OR at
        // 5 has the NOT beneath it too but is not listed.
        const not_resettag* list = p.table->grans->notReset;
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count, 2u);
        EXPECT_EQ(list->entries[0], &p.table->ops->entries[2]);
        EXPECT_EQ(list->entries[1], &p.table->ops->entries[4]);
        EXPECT_TRUE(p.table->ops->flags & KSOT_NOT);
        EXPECT_EQ(p.table->ops->notGranularityMask, 0x200u | 0x100u);
    }
    {
        const Parsed p = Parse(u"(/paragraph a b) c", kDocIndex);
        ASSERT_EQ(p.hr, 0);
        // The postfix is a@3 b@3 & c &. Bit 3 covers the words a and b; bit 8 covers the inner &,
        // c and the outer &, which makes the counts 2 and 3.
        const gran_glisttag& g = *p.table->grans;
        ASSERT_EQ(g.count, 2u);
        EXPECT_EQ(g.mask, (1u << 3) | (1u << 8));
        EXPECT_EQ(g.pairs[0].granularity, 1u << 3);
        ASSERT_EQ(g.pairs[0].list->count, 2u);
        // The lists hold the addresses of match fields inside the entries, not copies.
        EXPECT_EQ(g.pairs[0].list->flags[0], &p.table->words->entries[0].match);
        EXPECT_EQ(g.pairs[1].list->count, 3u);
        EXPECT_TRUE(p.table->ops->flags & KSOT_SCAN);
    }
    {
        // The index bits are those of the query above, which does set KSOT_SCAN; /noscan keeps it
        // off even with a proximity.
        const Parsed p = Parse(u"/noscan /5 a b", kDocIndex);
        ASSERT_EQ(p.hr, 0);
        EXPECT_FALSE(p.table->ops->flags & KSOT_SCAN);
    }
    // Masked and compared with both bits, so one of them alone would not pass.
    EXPECT_EQ(Parse(u"a", 0, KSPF_SCAN_TO_END).table->ops->flags & 0x80008000u, 0x80008000u);
    {
        const Parsed p = Parse(u"he said \"x\"");
        ASSERT_EQ(p.hr, 0);
        // The table keeps the query as typed, quotes included: 11 units of 2 bytes, with no
        // terminator counted.
        EXPECT_EQ(p.table->text->bytes, 11u * 2);
        EXPECT_EQ(Show(p.table->text->text, 11), "he said \"x\"");
    }
}

TEST(QueryParserTest, TokenLengthAndDepthAreBounded)
{
    // 511 units are the longest word; one more fails, and the position is where that word starts,
    // 2 after "x ".
    EXPECT_EQ(Parse(std::u16string(511, u'a')).hr, 0);
    const Parsed tooLong = Parse(u"x " + std::u16string(512, u'a'));
    EXPECT_EQ(tooLong.hr, KSQ_E_TOO_LONG);
    EXPECT_EQ(tooLong.position, 2u);
    // The summary name counts towards the bound too: a name of 510 units is already too long,
    // although a plain word may have 511.
    EXPECT_EQ(Parse(u"/summary=" + std::u16string(510, u'a') + u" x").hr, KSQ_E_TOO_LONG);

    // 64 open groups are the limit; the extra pair in the next check makes 65.
    std::u16string nested64 = std::u16string(64, u'(') + u"a" + std::u16string(64, u')');
    EXPECT_EQ(Parse(nested64).hr, 0);
    EXPECT_EQ(Parse(u"(" + nested64 + u")").hr, KSQ_E_TOO_DEEP);
    // The depth check has to stop this before the stack runs out, and before the missing brackets
    // are reported as KSQ_E_END.
    EXPECT_EQ(Parse(std::u16string(100000, u'(')).hr, KSQ_E_TOO_DEEP);

    std::u16string chain = u"w0";
    for (int i = 1; i < 20000; ++i) chain += u" | w" + U(std::to_string(i));
    const Parsed p = Parse(chain);
    ASSERT_EQ(p.hr, 0);
    // 20000 words and the 19999 operators between them.
    EXPECT_EQ(p.table->ops->count, 39999u);

    // A long left-deep chain with an ordered pair at its far end is reordered without recursion.
    std::u16string ordered = u"w0";
    for (int i = 1; i < 20000; ++i) ordered += u" & w" + U(std::to_string(i));
    ordered += u" & (x .. y)";
    const Parsed q = Parse(ordered);
    ASSERT_EQ(q.hr, 0);
    // The ordered pair was written last, yet its first word must now open the entries. One unit is
    // enough to tell x from the w words.
    EXPECT_EQ(Show(q.table->ops->entries[0].word->text1, 1), "x");
}

TEST(QueryParserTest, IdeographicRunsBecomePhrases)
{
    // Declared before the converter and so destroyed after it.
    kstest::HostState host;
    auto convert = kstest::MakeConverter(host, kstest::GeneratedTables());
    const Parsed p = Parse(u"\u4E00\u4E8C", 0, 0, convert.Get());
    ASSERT_EQ(p.hr, 0) << std::hex << p.hr;
    // Two ideographs without a blank give two words and the operator joining them. It is ordered
    // with distance 1, as in a quoted phrase.
    ASSERT_EQ(p.table->ops->count, 3u);
    EXPECT_EQ(p.table->ops->entries[2].type, KSOP_ORDERED);
    EXPECT_EQ(p.table->ops->entries[2].proximity, 1u);
    // Many ideographs: the text grows, bounded by the run's size.
    const Parsed many = Parse(std::u16string(300, u'\u4E00'), 0, 0, convert.Get());
    ASSERT_EQ(many.hr, 0);
    // Each ideograph becomes a word of its own.
    EXPECT_EQ(many.table->words->count, 300u);
}

TEST(QueryParserTest, ParserObject)
{
    ParserPtr parser(KSCreateIKSQueryParser());
    ASSERT_NE(parser, nullptr);
    // Not null, so the check below proves that a refused QueryInterface clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    // Even IUnknown is refused.
    EXPECT_EQ(static_cast<ULONG>(parser->QueryInterface(IID_IUnknown, &out)), 0x8004F038u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(parser->Init(nullptr), KSQ_E_INVALIDARG);
    // The factory's reference is the first; ParserPtr gives that one back at the end.
    EXPECT_EQ(parser->AddRef(), 2u);
    EXPECT_EQ(parser->Release(), 1u);
    std::u16string text = u"cat";
    // Both outputs may be null, and the Init that failed above does not keep the parser from
    // working.
    EXPECT_EQ(parser->ParseQuery(reinterpret_cast<unsigned short*>(text.data()), nullptr, nullptr, 0, 0,
                                 nullptr, nullptr),
              0);
}

}  // namespace
