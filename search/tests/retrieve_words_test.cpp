// Word-level retrieval: granule-hit streams and values, the position map and word-list index, and
// the word register's And, Or, Not, N-way Or and proximity, as edge-case tables and as a model test
// against brute force over the documents' word positions, on indexes written by the index writer.
#include "search/base/word_order.h"
#include "search/index/index_format.h"
#include "search/index/word_records.h"
#include "search/retrieve/position_map.h"
#include "search/retrieve/retrieve_results.h"
#include "search/retrieve/word_directory.h"
#include "search/retrieve/word_hits.h"
#include "search/retrieve/word_register.h"
#include "search/tests/retrieve_test_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

using namespace kstest;

namespace {

// Coded sends these two values to the stream as run brackets, so they cannot stand for granules in
// a test list.
constexpr std::uint32_t kOpen = kHitOpenMarker;
constexpr std::uint32_t kClose = kHitCloseMarker;
using Granules = std::vector<std::uint32_t>;

// Documents as word sequences: word k of a document sits at position k + 1.
using Document = std::vector<std::u16string>;

// Widens each char to one UTF-16 unit without decoding, which is right for ASCII text like the
// words used here.
std::u16string U16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Splits at white space, so "a x x b" gives four words, which MakeWordIndex puts at positions 1 to
// 4.
Document Words(const std::string& text)
{
    Document out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(U16(w));
    return out;
}

// Gathers a document's positions by word: "a b a" gives a {1, 3} and b {2}. A maker failure is
// recorded as a test failure, but the bytes are returned all the same.
Bytes MakeWordIndex(const std::vector<Document>& documents, bool positionMode)
{
    std::vector<MakerItem> items;
    for (std::size_t k = 0; k < documents.size(); ++k) {
        MakerItem item{"g", "gi", "i" + std::to_string(k + 1), "ii" + std::to_string(k + 1), {}};
        for (std::size_t p = 0; p < documents[k].size(); ++p)
            item.words[documents[k][p]].push_back(static_cast<std::uint32_t>(p + 1));
        // An empty document gets one filler word, so it takes up a granule like the others.
        // FirstGranules counts on this with its minimum of one granule per document.
        if (documents[k].empty()) item.words[u"zz"] = {1};
        items.push_back(item);
    }
    MakerOptions options;
    options.positionMode = positionMode;
    Bytes bytes;
    EXPECT_EQ(MakeIndex(items, options, &bytes), KS_INDEX_OK);
    return bytes;
}

// The first granule of each document, as the maker lays documents out.
std::vector<std::uint32_t> FirstGranules(const std::vector<Document>& documents, bool positionMode)
{
    // One record of the map covers 1 << shift granules: 256 in position mode, one otherwise.
    // Documents of 3, 1 and 2 words thus start at granules 1, 4 and 5 without position mode and at
    // 1, 257 and 513 with it.
    const std::uint32_t shift = positionMode ? 8 : 0;
    std::vector<std::uint32_t> out;
    std::uint32_t records = 0;
    for (const Document& d : documents) {
        out.push_back((records << shift) + 1);
        // In position mode 32 free granules follow a document's words before the count is rounded
        // up to whole records. 230 words make 262 granules and so two records, and the next
        // document starts 512 granules later. Tests that pair by distance alone rely on this gap.
        const std::uint32_t granules = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(d.size())) +
                                       (positionMode ? 32 : 0);
        records += (granules + (1u << shift) - 1) >> shift;
    }
    return out;
}

// Lets unique_ptr give a register up through its Release method instead of deleting it.
struct Release {
    void operator()(Register* r) const { r->Release(); }
};
using WordRegisterPtr = std::unique_ptr<WordRegister, Release>;

// Word registers over one opened index.
struct WordIndexFixture {
    // `hr` keeps the first failure of opening the index or setting up the map, and the map is not
    // touched when the index did not open. Tests check it before they load a register.
    WordIndexFixture(const Bytes& index) : opened(index, &hr), bytes(index)
    {
        if (SUCCEEDED(hr)) hr = map.Init(opened.Info());
    }
    // Finds the word by walking the index bytes again on each call, then picks the Init form. A
    // word the index lacks gets a register set up without a list rather than a failure, which the
    // cases with "absent" use. `relevance` is dropped in that form.
    WordRegisterPtr Load(const std::u16string& word, std::uint32_t relevance = 1000, std::uint32_t order = 0)
    {
        WordRegisterPtr r(new WordRegister);
        WordHitList list;
        const HRESULT result = FindWordHits(bytes, word, &list)
                                   ? r->Init(opened.Info(), &map, &calculator, opened.Reader(), list.offset,
                                             list.length, relevance, order, list.hits)
                                   : r->Init(opened.Info(), &map, &calculator, order);
        EXPECT_EQ(result, 0);
        return r;
    }
    // Must stay declared before `opened`. Members are initialized in declaration order, so this 0
    // is stored first and the result that OpenedIndex's constructor writes through the pointer
    // survives. Declared later, it would overwrite a failure with 0.
    HRESULT hr = 0;
    OpenedIndex opened;
    Bytes bytes;
    // Registers get pointers to this map, to the calculator and to the opened index, so the tests
    // declare the fixture before the registers and the registers are released first.
    WGranuleHitToItem map;
    RelevanceCalculator calculator;
};

// Writes `elements` (markers included) into a new list and reads it back as hits.
struct ReadBack {
    std::vector<Granules> hits;
    // The result that stopped the reading: 1 at the regular end of a list, an error code for a
    // damaged one.
    HRESULT end = 0;
};
// Rewinds first, so it can be called again on the same stream and must then give the same hits.
ReadBack ReadHits(WordCompressedIndexStream& stream)
{
    ReadBack out;
    stream.Rewind();
    WordGranuleHit hit;
    // The cap ends the test if a faulty stream goes on handing out hits; `end` is then still 0 and
    // matches neither the end nor a damage code.
    for (int guard = 0; guard < 10000000; ++guard) {
        out.end = stream.GetNextGranuleHit(&hit);
        if (out.end != 0) break;
        // A hit's reported bounds must agree with the granules it lists, for single granules and
        // for runs.
        EXPECT_EQ(hit.First(), hit.Granules().front());
        EXPECT_EQ(hit.Last(), hit.Granules().back());
        out.hits.push_back(hit.Granules());
    }
    return out;
}
// Passes the elements on without looking at how the brackets pair up. That lets the cases below
// write an unclosed run or a stray close and see what the reader makes of it.
ReadBack Coded(const std::vector<std::uint32_t>& elements)
{
    WordCompressedIndexStream stream;
    EXPECT_EQ(stream.Init(nullptr), 0);
    for (const std::uint32_t e : elements) {
        if (e == kOpen || e == kClose)
            stream.ksidxaddparen(e);
        else
            stream.ksidxaddelement(e);
    }
    stream.ksidxaddfinish();
    return ReadHits(stream);
}

// Drops the code that ended the reading; a list that breaks off early shows as a difference from
// the expected hits.
std::vector<Granules> GranuleHitsOf(WordRegister* r)
{
    return ReadHits(*r->GranuleHits()).hits;
}

// Drains the register. NextHit gives 0 with each document and 1 at the end; another code stops the
// loop as well and then fails the expectation.
std::vector<std::uint32_t> Documents(Register* r)
{
    std::vector<std::uint32_t> out;
    DocumentHit hit{};
    HRESULT hr;
    while ((hr = r->NextHit(&hit)) == 0)
        out.push_back(hit.document);
    EXPECT_EQ(hr, 1);
    return out;
}

// The documents a register hands out with their items and relevances, as (item, document, relevance).
std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> Handed(Register* r)
{
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> out;
    DocumentHit hit{};
    HRESULT hr;
    while ((hr = r->NextHit(&hit)) == 0)
        out.emplace_back(hit.item, hit.document, hit.relevance);
    EXPECT_EQ(hr, 1);
    return out;
}

// A proximity result's documents, made beside its hits, are those a rebuild from the hits gives.
void ExpectDocumentsAsRebuilt(WordRegister* r)
{
    // The operation must have left a document level of its own. Without this check the first
    // reading might come from a level built on demand, and the comparison below would set a
    // rebuild against a rebuild.
    ASSERT_NE(r->IsDocLevelValid(), 0);
    const auto made = Handed(r);
    // Throws the operation's documents away for ones derived from the granule hits, with no
    // filter. Items and relevances are compared too, not just document numbers.
    ASSERT_EQ(r->UpdateDocLevel(nullptr), 0);
    EXPECT_EQ(Handed(r), made);
}

// The first granule goes in through both SetFirstHit and SetNextHit, and must still be listed
// once: the cases of ConcatAndMerge build {3, 5} this way and expect {3, 5}. An empty list leaves
// the hit as Init made it.
WordGranuleHit HitOf(const Granules& granules)
{
    WordGranuleHit hit;
    hit.Init();
    if (!granules.empty()) hit.SetFirstHit(granules.front());
    for (const std::uint32_t g : granules)
        hit.SetNextHit(g);
    return hit;
}

}  // namespace

// ---- Streams and hit values --------------------------------------------------------------------

TEST(WordHitStreams, RunsAndSinglesReadAsHitsAndDamageEndsTheList)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> elements;
        std::vector<Granules> hits;
        HRESULT end;
    };
    // Hits read whole before the damage are kept, while a run that is not closed properly gives
    // nothing. In "run cut short" 7 is handed out, then 9 and 10 are dropped because no close
    // follows, and the reading ends with the damage code instead of 1.
    const Case cases[] = {
        {"singles and a run", {7, kOpen, 9, 10, 12, kClose, 15}, {{7}, {9, 10, 12}, {15}}, 1},
        {"run cut short", {7, kOpen, 9, 10}, {{7}}, KS_E_RET_DAMAGED_LIST},
        {"close without open", {7, kClose, 9}, {{7}}, KS_E_RET_DAMAGED_LIST},
        {"open inside a run", {kOpen, 3, kOpen, 4, kClose}, {}, KS_E_RET_DAMAGED_LIST},
        {"empty run", {2, kOpen, kClose, 5}, {{2}}, KS_E_RET_DAMAGED_LIST},
        {"empty list", {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadBack got = Coded(c.elements);
        EXPECT_EQ(got.hits, c.hits);
        EXPECT_EQ(got.end, c.end);
    }
}

// Reading on to a bound steps over whole elements; what it hands out (the hit, the hits passed,
// the end or the damage) must be what reading one hit at a time and dropping those below the bound
// gives, over written lists with runs, index lists of every element kind and random bytes.
static void ExpectBoundsReadAsSingleSteps(WordCompressedIndexStream& stepped, WordCompressedIndexStream& single,
                                   std::mt19937& random, std::uint32_t span)
{
    // Both streams hold the same list and have to start level. From here on they stay level,
    // because each turn takes `single` up to the very hit that `stepped` returned.
    stepped.Rewind();
    single.Rewind();
    std::uint32_t bound = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        const unsigned kind = random() % 4;
        // A quarter of the turns read with bound 0, a plain step. A quarter use half the last
        // position, a bound already passed, which must not move the stream back. The other half
        // reach ahead: after a hit ending at 100 and with span 20, the bound is 101 to 120.
        bound = kind == 0 ? 0 : kind == 1 ? bound / 2 : bound + 1 + random() % span;
        WordGranuleHit got, want;
        std::uint32_t skipped = 0, passed = 0;
        const HRESULT hr = stepped.NextHit(&got, bound, &skipped);
        HRESULT expected;
        // The reference way: read hit by hit and drop those that start below the bound. The start
        // decides, so the run {9, 10, 12} is passed as a whole for bound 10, although it reaches
        // beyond, and counts as one hit passed.
        for (;;) {
            std::uint32_t unused = 0;
            expected = single.NextHit(&want, 0, &unused);
            if (expected != 0 || want.First() >= bound) break;
            ++passed;
        }
        ASSERT_EQ(hr, expected) << "bound " << bound;
        // Both ended with the same code, be it the regular end or damage, and there is nothing
        // further to compare.
        if (hr != 0) return;
        ASSERT_EQ(got.Granules(), want.Granules()) << "bound " << bound;
        // Hits stepped over in bulk must still be counted one by one, a run as one hit.
        ASSERT_EQ(skipped, passed) << "bound " << bound;
        // The next bound is chosen relative to the end of this hit.
        bound = got.Last();
    }
}

TEST(WordHitStreams, ReadingToABoundGivesWhatSingleStepsGive)
{
    // Fixed seeds make a failing round repeatable. The first list is drawn from seed 81 as set
    // here, which is why the generator is put back to 81 for the second.
    std::mt19937 random(81);
    {
        SCOPED_TRACE("written lists with runs");
        WordCompressedIndexStream stepped, single;
        for (WordCompressedIndexStream* s : {&stepped, &single}) {
            ASSERT_EQ(s->Init(nullptr), 0);
            std::uint32_t g = 0;
            for (int k = 0; k < 3000; ++k) {
                Granules hit;
                // One hit in five is a run of 2 to 4 granules. The steps between granules are 1 to
                // 3 in the first half of each hundred hits and up to 200 in the second, so short
                // and long steps alternate in stretches.
                const int length = random() % 5 == 0 ? 2 + static_cast<int>(random() % 3) : 1;
                for (int i = 0; i < length; ++i)
                    hit.push_back(g += 1 + random() % (k % 100 < 50 ? 3 : 200));
                WordGranuleHit h = HitOf(hit);
                ASSERT_EQ(s->AppendHit(h), 0);
            }
            random.seed(81);  // both lists the same
        }
        // A seed of its own for the bounds, independent of how many numbers the lists above used
        // up.
        random.seed(82);
        for (int round = 0; round < 20; ++round)
            ExpectBoundsReadAsSingleSteps(stepped, single, random, 1 + random() % 2000);
    }
    // Index lists: dense stretches (runs and bit strings), sparse ones, 2- to 5-byte steps, with and
    // without the first number alone, both list sizes (loaded and read in place).
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        Granules numbers;
        std::uint32_t n = 0;
        // Rounds 7, 15 and 23 get 200000 numbers; the others have at most 3000.
        const bool large = round % 8 == 7;  // past kInPlaceListBytes
        const int count = large ? 200000 : 1 + static_cast<int>(random() % 3000);
        for (int k = 0; k < count; ++k) {
            // The kind of step changes every 40 numbers and is shifted by the round, so the
            // stretches meet in different orders. In large rounds two stretches out of five are
            // held to steps of 1 to 60, which keeps the numbers from growing as fast.
            const unsigned kind = large && (k / 40) % 5 > 2 ? 2 : (k / 40 + round) % 5;
            n += kind == 0 ? 1 : kind == 1 ? 1 + random() % 3 : kind == 2 ? 1 + random() % 60
                 : kind == 3 ? 1 + random() % 5000 : 1 + random() % 100000;
            if (k == count / 2 && round % 3 == 0) n += 2000000;  // a 4-byte step
            numbers.push_back(n);
        }
        MakerOptions options;
        // Odd rounds ask the maker to write the first number alone, and even ones do not.
        options.firstAlone = round % 2 == 1;
        options.positionMode = true;
        WordHitList list;
        const Bytes bytes = OneListIndex(numbers, options, &list);
        // OneListIndex returns empty bytes when the maker refuses the numbers or the word is not
        // found, and the streams below would have no list to read.
        ASSERT_FALSE(bytes.empty());
        HRESULT hr = 0;
        OpenedIndex opened(bytes, &hr);
        ASSERT_EQ(hr, 0);
        WordCompressedIndexStream loaded, single;
        ROVirtualWordCompressedIndexStream inPlace;
        // Three readers over one list: two of the plain kind and one that reads in place. `single`
        // is the reference for both others, which works because each comparison rewinds its two
        // streams first.
        for (WordCompressedIndexStream* s : {&loaded, &single})
            ASSERT_EQ(s->Init(opened.Info(), opened.Reader(), list.offset, list.length, list.hits), 0);
        ASSERT_EQ(inPlace.Init(opened.Info(), opened.Reader(), list.offset, list.length, list.hits), 0);
        for (int k = 0; k < 6; ++k) {
            ExpectBoundsReadAsSingleSteps(loaded, single, random, 1 + random() % 20000);
            ExpectBoundsReadAsSingleSteps(inPlace, single, random, 1 + random() % 20000);
        }
    }
    // Random bytes as the hit lists: the same hits, and the same damage at the same place.
    const Bytes small = DocumentIndex(4, {1, 2, 3});
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Starting from a well-formed index and overwriting just the hit lists keeps the rest
        // intact, so the index still opens and the damage is met by the list reader.
        Bytes junk = small;
        HRESULT hr = 0;
        std::uint32_t base = 0, length = 0;
        {
            // Opened once in a scope of its own to learn where the hit lists lie; the index with
            // the junk in it is opened separately below.
            OpenedIndex o(junk, &hr);
            ASSERT_EQ(hr, 0);
            base = o.Info()->HitListBase();
            length = o.Info()->Packet6Length();
        }
        for (std::uint32_t k = 0; k < length; ++k) {
            // Mostly small steps and runs, so that stretches stand between the odd codes.
            const std::uint32_t r = random();
            // Three bytes in four fall below 0x60 and the fourth can take any value.
            junk[base + k] = static_cast<std::uint8_t>(r % 4 != 0 ? (r >> 8) % 0x60 : r >> 8);
        }
        OpenedIndex d(junk, &hr);
        ASSERT_EQ(hr, 0);
        WordCompressedIndexStream stepped, single;
        for (WordCompressedIndexStream* s : {&stepped, &single})
            ASSERT_EQ(s->Init(d.Info(), d.Reader(), 0, length, 0), 0);
        ExpectBoundsReadAsSingleSteps(stepped, single, random, 1 + random() % 300);
    }
}

TEST(WordHitStreams, WrittenHitsReadBackAndStayInPlaceAfterRewind)
{
    WordCompressedIndexStream stream;
    ASSERT_EQ(stream.Init(nullptr), 0);
    // The hits cover a single granule, a close run, neighbours (9 and 10), a run with a wide gap
    // inside (5000 to 70000) and a large number, so both small and large steps are written and
    // read.
    const std::vector<Granules> hits = {{1}, {3, 4, 9}, {10}, {5000, 70000}, {0x1000000}};
    for (const Granules& h : hits) {
        WordGranuleHit hit = HitOf(h);
        EXPECT_EQ(stream.SetNextGranuleHit(&hit), 0);
    }
    // A hit that does not start after the last one is refused, not half written.
    for (const Granules& late : {Granules{0x1000000}, Granules{20, 30}}) {
        WordGranuleHit hit = HitOf(late);
        EXPECT_EQ(stream.SetNextGranuleHit(&hit), KS_E_RET_DAMAGED_LIST);
    }
    // Five hits went in; the two refused ones must neither count nor show up in the list.
    EXPECT_EQ(stream.HitCount(), hits.size());
    EXPECT_EQ(ReadHits(stream).hits, hits);
    // The second reading shows that the first did not use the list up.
    EXPECT_EQ(ReadHits(stream).hits, hits);
}

TEST(WordGranuleHitTest, ConcatAndMerge)
{
    struct Case {
        const char* name;
        Granules into, other;
        bool merge;
        Granules result;
        std::uint32_t first, last;
    };
    // Concat appends and lists a shared border granule once: {3, 5} with {5, 6} gives {3, 5, 6}.
    // Merge gives the sorted union and can move the start back: {2, 9} into {3, 5} starts at 2.
    // With an empty operand both give the other one's granules.
    const Case cases[] = {
        {"concat {5,6} onto {3,5}", {3, 5}, {5, 6}, false, {3, 5, 6}, 3, 6},
        {"concat onto empty", {}, {4, 8}, false, {4, 8}, 4, 8},
        {"concat of empty", {2}, {}, false, {2}, 2, 2},
        {"merge {2,9} into {3,5}", {3, 5}, {2, 9}, true, {2, 3, 5, 9}, 2, 9},
        {"merge into empty", {}, {2, 9}, true, {2, 9}, 2, 9},
        {"merge of empty", {3, 5}, {}, true, {3, 5}, 3, 5},
        {"merge of equal granules", {3, 5}, {3, 5}, true, {3, 5}, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WordGranuleHit into = HitOf(c.into);
        WordGranuleHit other = HitOf(c.other);
        EXPECT_EQ(c.merge ? into.Merge(other) : into.Concat(other), 0);
        EXPECT_EQ(into.Granules(), c.result);
        EXPECT_EQ(into.First(), c.first);
        EXPECT_EQ(into.Last(), c.last);
    }
}

// ---- Position map and word-list index ----------------------------------------------------------

TEST(PositionMap, DocumentsRangesAndDamage)
{
    // The three documents have 3, 1 and 2 words, so the first granules are 1, 4, 5 without
    // position mode and 1, 257, 513 with it.
    const std::vector<Document> docs = {Words("a b c"), Words("d"), Words("e f")};
    for (const bool positionMode : {false, true}) {
        SCOPED_TRACE(positionMode ? "position mode" : "one granule per record");
        Bytes bytes = MakeWordIndex(docs, positionMode);
        WordIndexFixture f(bytes);
        ASSERT_EQ(f.hr, 0);
        const auto firsts = FirstGranules(docs, positionMode);
        for (std::uint32_t d = 0; d < docs.size(); ++d) {
            std::uint32_t document = 0, item = 0, first = 0, last = 0, granule = 0;
            ASSERT_EQ(f.map.GetItemData(firsts[d], &document, &item, &first, &last), 0);
            EXPECT_EQ(document, d + 1);
            EXPECT_EQ(first, firsts[d]);
            // A document's range runs up to the granule before the next document, free granules
            // included: in position mode document 1 covers 1 to 256. The last document has no
            // successor, so its end is compared with itself and left untested here.
            EXPECT_EQ(last, d + 1 < docs.size() ? firsts[d + 1] - 1 : last);
            // The way back: a document number must lead to the same first granule.
            EXPECT_EQ(f.map.ChangeDocToWordGran(d + 1, &granule), 0);
            EXPECT_EQ(granule, firsts[d]);
        }
        // Same document, adjacent documents, and granules beyond the map.
        EXPECT_EQ(f.map.SameDoc(firsts[0], firsts[0] + 2), 0);
        EXPECT_EQ(f.map.SameDoc(firsts[1] - 1, firsts[1]), 1);
        EXPECT_EQ(f.map.SameDoc(firsts[2], firsts[0]), 1);
        // One past the last granule the map covers: 6 records of one granule give 7, 3 records of
        // 256 give 769.
        const std::uint32_t beyond = (f.opened.Info()->ItemCount() << f.opened.Info()->GranuleShift()) + 1;
        std::uint32_t document = 0, granule = 0;
        EXPECT_EQ(f.map.GetItemData(0, &document, nullptr, nullptr, nullptr), KS_E_RET_DOCUMENT_RANGE);
        EXPECT_EQ(f.map.GetItemData(beyond, &document, nullptr, nullptr, nullptr), KS_E_RET_DOCUMENT_RANGE);
        // A granule outside the map counts as another document here, not as an error.
        EXPECT_EQ(f.map.SameDoc(1, beyond), 1);
        // The two failures are told apart: 4, just past the last document, is missing, while 0 is
        // out of range because documents count from 1.
        EXPECT_EQ(f.map.ChangeDocToWordGran(4, &granule), KS_E_RET_DOCUMENT_MISSING);
        EXPECT_EQ(f.map.ChangeDocToWordGran(0, &granule), KS_E_RET_DOCUMENT_RANGE);
    }
}

TEST(PositionMap, EntriesKeptInMemoryAnswerAsTheFile)
{
    // 12-byte entries (one granule per record) and 16-byte ones (position mode), every granule of
    // the map and the ones around it; the kept map, read a block of entries at a time, must give
    // each answer the file gives, in a map of one block and in one of several.
    std::vector<Document> many;
    // Documents of 1, 2 and 3 words in turn, 4999 granules altogether and so as many records,
    // enough for the several blocks asked for below.
    for (std::size_t k = 0; k < 2500; ++k)
        many.push_back(Document(1 + k % 3, u"w"));
    const std::vector<Document> few = {Words("a b c"), Words("d"), Words("e f"), Words("g h i j")};
    for (const auto& [docs, positionMode] : {std::pair{few, false}, std::pair{few, true}, std::pair{many, false}}) {
        SCOPED_TRACE(std::string(positionMode ? "position mode" : "one granule per record") +
                     (docs.size() > few.size() ? ", several blocks" : ""));
        Bytes bytes = MakeWordIndex(docs, positionMode);
        WordIndexFixture f(bytes);
        ASSERT_EQ(f.hr, 0);
        PositionMapCache cache;
        HRESULT loaded = 0;
        auto entries = cache.Get(*f.opened.Info(), &loaded);
        ASSERT_EQ(loaded, 0);
        ASSERT_TRUE(entries);
        if (docs.size() > few.size()) {
            // Makes sure that the large map really spans more than two blocks; otherwise the reads
            // across block borders would go untested.
            EXPECT_GT(entries->Blocks().Length(), 2u * entries->Blocks().BlockSize());
        }
        // The order matters. f.map was set up by the fixture before the entries were handed over
        // and stands for the file, while `kept` is set up after and answers from the entries.
        f.opened.Info()->SetMapEntries(entries);
        WGranuleHitToItem kept;
        ASSERT_EQ(kept.Init(f.opened.Info()), 0);
        const std::uint32_t beyond = (f.opened.Info()->ItemCount() << f.opened.Info()->GranuleShift()) + 2;
        // Runs from 0, before the map, to two granules past its last one, so the refusals are
        // compared as well as the answers.
        for (std::uint32_t g = 0; g <= beyond; ++g) {
            SCOPED_TRACE(g);
            // Set 1 is filled by GetItemData from memory, set 2 by the file and set 3 by
            // ItemDataOf. All start at 0, so an output written by one way and left alone by
            // another shows when a granule is refused.
            std::uint32_t d1 = 0, i1 = 0, f1 = 0, l1 = 0, d2 = 0, i2 = 0, f2 = 0, l2 = 0, d3 = 0, i3 = 0, f3 = 0, l3 = 0;
            const HRESULT fromFile = f.map.GetItemData(g, &d2, &i2, &f2, &l2);
            EXPECT_EQ(kept.GetItemData(g, &d1, &i1, &f1, &l1), fromFile);
            EXPECT_EQ(std::vector<std::uint32_t>({d1, i1, f1, l1}), std::vector<std::uint32_t>({d2, i2, f2, l2}));
            EXPECT_EQ(kept.ItemDataOf(g, &d3, &i3, &f3, &l3), fromFile);
            EXPECT_EQ(std::vector<std::uint32_t>({d3, i3, f3, l3}), std::vector<std::uint32_t>({d2, i2, f2, l2}));
            EXPECT_EQ(kept.SameDoc(1, g), f.map.SameDoc(1, g));
        }
        // Includes document 0 and the number after the last one, for which both maps must give the
        // same error.
        for (std::uint32_t d = 0; d <= docs.size() + 1; ++d) {
            std::uint32_t g1 = 0, g2 = 0;
            EXPECT_EQ(kept.ChangeDocToWordGran(d, &g1), f.map.ChangeDocToWordGran(d, &g2));
            EXPECT_EQ(g1, g2);
        }
    }
}

TEST(PositionMap, RangesOfDocumentsAcrossWordsOfTheStartTable)
{
    // One granule per record: a document's range comes from the table of document starts, one bit
    // per record. Documents end and begin at and around its 64-bit words' edges and span whole words;
    // every granule, asked in ascending and in descending order, must give its document's range.
    std::vector<Document> docs;
    // Laid out from granule 1, the third document is granule 64 alone, the fourth takes 65 to 128,
    // exactly 64 granules, and the fifth runs from 129 to 193, one granule into the next stretch
    // of 64. The ones of 130 and 200 words contain whole stretches.
    for (const int length : {1, 62, 1, 64, 65, 1, 130, 2, 1, 200, 3, 63})
        docs.push_back(Document(static_cast<std::size_t>(length), u"w"));
    Bytes bytes = MakeWordIndex(docs, false);
    const auto firsts = FirstGranules(docs, false);
    // One past the last granule. The lengths add up to 593, so `end` is 594 and the loop asks for
    // 1 to 593.
    const std::uint32_t end = firsts.back() + static_cast<std::uint32_t>(docs.back().size());
    for (const bool descending : {false, true}) {
        // A new fixture for each direction, so the descending pass cannot profit from what the
        // ascending one left in the map.
        WordIndexFixture f(bytes);
        ASSERT_EQ(f.hr, 0);
        for (std::uint32_t k = 1; k < end; ++k) {
            const std::uint32_t g = descending ? end - k : k;
            // The number of document starts at or before g is its document number. For g = 64 the
            // starts 1, 2 and 64 qualify and 65 does not, so the answer is document 3.
            const auto d = static_cast<std::uint32_t>(std::upper_bound(firsts.begin(), firsts.end(), g) - firsts.begin());
            SCOPED_TRACE(std::to_string(g) + (descending ? " descending" : ""));
            std::uint32_t document = 0, first = 0, last = 0;
            ASSERT_EQ(f.map.GetItemData(g, &document, nullptr, &first, &last), 0);
            EXPECT_EQ(document, d);
            EXPECT_EQ(first, firsts[d - 1]);
            EXPECT_EQ(last, d < firsts.size() ? firsts[d] - 1 : end - 1);
        }
    }
}

TEST(PositionMap, SameDocInsideOneEntryNeedsNoTable)
{
    // Position mode: one record covers 256 granules. Once the index reader is closed the table of
    // document starts cannot be built, so answers inside one entry must come without it.
    Bytes bytes = MakeWordIndex({Words("a b c d")}, true);
    WordIndexFixture f(bytes);
    ASSERT_EQ(f.hr, 0);
    // Closes the reader under the map, so an answer that needed the file from here on would not
    // come out right.
    f.opened.Reader()->Cleanup(2);
    // Four words and 32 free granules fit in one record of 256, so 2 and 200 share an entry
    // although the text ends at 4.
    EXPECT_EQ(f.map.SameDoc(2, 200), 0);
    EXPECT_EQ(f.map.SameDoc(7, 7), 0);
    EXPECT_EQ(f.map.SameDoc(2, 300), 1);  // beyond the map
}

TEST(PositionMap, DocumentNumbersGoingBackAreDamage)
{
    const std::vector<Document> docs = {Words("x"), Words("a"), Words("a")};
    Bytes bytes = MakeWordIndex(docs, false);
    Bytes damaged = bytes;
    {
        WordIndexFixture f(bytes);
        ASSERT_EQ(f.hr, 0);
        // The third record names document 1.
        const std::uint32_t at = f.opened.Info()->DocumentTable() + 2 * 16;
        // The records named documents 1, 2 and 3 and now name 1, 2 and 1. The word "a" sits in the
        // second and third, so its hits lead to document 2 and then back to 1.
        damaged[at] = 1;
    }
    WordIndexFixture f(damaged);
    ASSERT_EQ(f.hr, 0);
    // Loading the register still succeeds; the damage is met when the hits are turned into
    // documents.
    auto a = f.Load(u"a");
    EXPECT_EQ(a->UpdateDocLevel(nullptr), KS_E_RET_DOCUMENT_RANGE);
}

TEST(WordIndexTest, OffsetOfTheLastIndexRecordAtOrBeforeTheWord)
{
    // Enough words for several index records (one per 2048 bytes of word records).
    std::vector<Document> docs(1);
    std::vector<std::u16string> vocabulary;
    for (int k = 0; k < 1500; ++k) {
        char name[16];
        // Five digits with leading zeros make the order of the words the order of the numbers,
        // from m00000 to m10493.
        std::snprintf(name, sizeof name, "m%05d", k * 7);
        vocabulary.push_back(U16(name));
        docs[0].push_back(U16(name));
    }
    Bytes bytes = MakeWordIndex(docs, false);
    WordIndexFixture f(bytes);
    ASSERT_EQ(f.hr, 0);
    WordIndex index;
    ASSERT_EQ(index.Init(f.opened.Info()), 0);
    // GetWordListOffset gets a zero-terminated word, so the text is copied with a 0 added.
    auto ask = [&](const std::u16string& word, std::uint32_t* offset, std::uint32_t* ordinal) {
        std::vector<unsigned short> w(word.begin(), word.end());
        w.push_back(0);
        return index.GetWordListOffset(w.data(), offset, ordinal);
    };
    // Start values that the first question must replace, so an output left unwritten would show.
    std::uint32_t offset = 7, ordinal = 7;
    EXPECT_EQ(ask(u"a", &offset, &ordinal), 0);  // before the first record
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(ordinal, 1u);
    // The words have to be in order for `rank`, counted from 1, to be a word's place in the word
    // list.
    std::sort(vocabulary.begin(), vocabulary.end());
    std::uint32_t previous = 0;
    std::set<std::uint32_t> ordinals;
    for (std::uint32_t rank = 1; rank <= vocabulary.size(); ++rank) {
        ASSERT_EQ(ask(vocabulary[rank - 1], &offset, &ordinal), 0);
        // The index record found must begin at or before the word: an ordinal above the rank would
        // start a search past it. As the ranks rise, the ordinals may repeat but not fall.
        EXPECT_LE(ordinal, rank);
        EXPECT_GE(ordinal, previous);
        EXPECT_LT(rank - ordinal, 400u);  // within one stretch of 2048 bytes
        ordinals.insert(ordinal);
        previous = ordinal;
    }
    // More than three different ordinals prove that several index records were used, not one
    // record answering for the whole list.
    EXPECT_GT(ordinals.size(), 3u);
    EXPECT_EQ(ask(u"zzz", &offset, &ordinal), 0);
    // A word after the last one gets the same record as the last word of the vocabulary.
    EXPECT_EQ(ordinal, previous);
}

// The word-list index in memory answers as a walk over the file does, also when the file's records are
// out of order or one of them is damaged.
TEST(WordIndexTest, DirectoryAnswersAsTheWalkOverTheFile)
{
    std::vector<Document> docs(1);
    std::vector<std::u16string> probes = {u"a", u"m", u"zzz"};
    for (int k = 0; k < 1500; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "m%05d", k * 7);
        docs[0].push_back(U16(name));
        probes.push_back(U16(name));
        // These words are missing from the index and fall between neighbours: m00003 lies between
        // m00000 and m00007. They test the "at or before" choice where no record can match
        // exactly.
        std::snprintf(name, sizeof name, "m%05d", k * 7 + 3);
        probes.push_back(U16(name));
    }
    Bytes intact = MakeWordIndex(docs, false);
    // Where each word-list index record begins and ends.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
    {
        WordIndexFixture f(intact);
        ASSERT_EQ(f.hr, 0);
        IndexInfo* info = f.opened.Info();
        // KSGetWLIRec reads on from the handle's position, so it has to stand at the start of the
        // word-list index first.
        ASSERT_EQ(f.opened.Reader()->Seek(static_cast<LONG>(info->Packet8Position()), 0, nullptr), 0);
        auto s = std::make_unique<KS_WLI_STATE>();
        *s = KS_WLI_STATE{};
        s->stream = f.opened.Reader()->Handle();
        s->length = info->Packet8Length();
        s->format = 2;
        s->scramble = info->Scrambled() ? 1 : 0;
        // `consumed` counts the bytes read so far from the start of this part, so a record spans
        // from the value before the call to the value after it. Those bounds let the next steps
        // alter whole records.
        for (std::uint32_t before = 0; KSGetWLIRec(s.get()) == KS_INDEX_OK; before = s->consumed)
            records.emplace_back(info->Packet8Position() + before, info->Packet8Position() + s->consumed);
    }
    ASSERT_GT(records.size(), 4u);
    Bytes swapped = intact;  // two records of one size change places: the words are out of order
    std::size_t j = records.size() - 1;
    // Looks backwards for a record as long as record 1. Only records of equal size can change
    // places without moving the bytes between them, and the assertion below makes sure that such a
    // partner was found.
    while (j > 1 && records[j].second - records[j].first != records[1].second - records[1].first)
        --j;
    ASSERT_GT(j, 1u);
    std::swap_ranges(swapped.begin() + records[1].first, swapped.begin() + records[1].second,
                     swapped.begin() + records[j].first);
    Bytes damaged = intact;  // a record of length 0 halfway
    damaged[records[records.size() / 2].first] = 0;

    for (const Bytes* bytes : {&intact, &swapped, &damaged}) {
        WordIndexFixture f(*bytes);
        ASSERT_EQ(f.hr, 0);
        WordDirectory directory;
        // Loading must succeed for the damaged index too; its error is due when a word is looked
        // up whose walk reaches the bad record.
        ASSERT_EQ(directory.Load(*f.opened.Info()), 0);
        // The walk: records in file order until one sorts after the word.
        auto walk = [&](unsigned short* word, std::uint32_t* offset, std::uint32_t* ordinal) -> HRESULT {
            *offset = 0;
            *ordinal = 1;
            IndexInfo* info = f.opened.Info();
            // Each walk starts over at the first record, so probes do not depend on one another.
            EXPECT_EQ(f.opened.Reader()->Seek(static_cast<LONG>(info->Packet8Position()), 0, nullptr), 0);
            auto s = std::make_unique<KS_WLI_STATE>();
            *s = KS_WLI_STATE{};
            s->stream = f.opened.Reader()->Handle();
            s->length = info->Packet8Length();
            s->format = 2;
            s->scramble = info->Scrambled() ? 1 : 0;
            for (;;) {
                const HRESULT hr = KSGetWLIRec(s.get());
                // Running out of records is a regular answer: the last record passed is the one at
                // or before the word.
                if (hr == ksift::index::KS_E_IDX_END) return 0;
                if (FAILED(hr)) return hr;
                const int order = KSIndexerUnicodeStrCmp(word, s->word);
                // Stops at the first record that sorts after the word, even if a later one would
                // match. With the swapped records this gives a different answer than a search over
                // sorted records, and the directory has to give the same.
                if (order < 0) return 0;
                *offset = s->wordOffset;
                *ordinal = s->recordNumber;
                if (order == 0) return 0;
            }
        };
        int failures = 0;
        for (const std::u16string& p : probes) {
            std::vector<unsigned short> w(p.begin(), p.end());
            w.push_back(0);
            // The start values differ, 7 against 9, so an output that neither way writes still
            // shows as a mismatch.
            std::uint32_t o1 = 7, n1 = 7, o2 = 9, n2 = 9;
            const HRESULT h1 = directory.Find(w.data(), &o1, &n1);
            const HRESULT h2 = walk(w.data(), &o2, &n2);
            EXPECT_EQ(h1, h2) << std::string(p.begin(), p.end());
            EXPECT_EQ(o1, o2) << std::string(p.begin(), p.end());
            EXPECT_EQ(n1, n2) << std::string(p.begin(), p.end());
            failures += FAILED(h2) ? 1 : 0;
        }
        // Lookups must fail for the damaged index and for neither of the others, so agreement on
        // errors was really put to the test.
        EXPECT_EQ(failures > 0, bytes == &damaged);
    }
}

// ---- Register edge cases -----------------------------------------------------------------------

TEST(WordRegisterTest, ProximityEdgeCases)
{
    struct Case {
        const char* text;
        const char* a;
        const char* b;
        long n;
        bool ordered;
        std::vector<Granules> hits;
    };
    // In "a x x b" the words are 3 apart, so /3 pairs and /2 does not. In "a a b" /1 ordered, the
    // first a is too far off and the second pairs. In "a a b b" /3 the pairs (1, 3) and (2, 4)
    // overlap and become one hit. In "a b a x x x x b" /1 near, 2 links 1 and 3, while 8 is out of
    // reach. At distance 0 a word pairs with itself.
    const Case cases[] = {
        {"a x x b", "a", "b", 3, false, {{1, 4}}},
        {"a x x b", "a", "b", 2, false, {}},
        {"b x x a", "a", "b", 3, false, {{1, 4}}},
        {"a x x b", "a", "b", 3, true, {{1, 4}}},
        {"a x x b", "a", "b", 2, true, {}},
        {"b a", "a", "b", 5, true, {}},
        {"a b", "a", "b", 1, true, {{1, 2}}},
        {"a a b", "a", "b", 1, true, {{2, 3}}},
        {"a b b", "a", "b", 2, true, {{1, 2}}},
        {"a b a b", "a", "b", 1, true, {{1, 2}, {3, 4}}},
        {"a a b b", "a", "b", 3, true, {{1, 2, 3, 4}}},
        {"a b a x x x x b", "a", "b", 1, false, {{1, 2, 3}}},
        {"a x b x x x x x a x b", "a", "b", 2, false, {{1, 3}, {9, 11}}},
        {"a a", "a", "a", 0, false, {{1}, {2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.ordered ? " ordered /" : " near /") + std::to_string(c.n));
        Bytes bytes = MakeWordIndex({Words(c.text)}, true);
        WordIndexFixture f(bytes);
        ASSERT_EQ(f.hr, 0);
        auto a = f.Load(U16(c.a));
        auto b = f.Load(U16(c.b));
        // The result replaces the hits of the left register, which is why `a` is read out
        // afterwards.
        ASSERT_EQ(c.ordered ? a->ProximityOrder(b.get(), c.n) : a->Proximity(b.get(), c.n), 0);
        EXPECT_EQ(GranuleHitsOf(a.get()), c.hits);
        EXPECT_EQ(a->CheckWordLevel(), 0);
        EXPECT_EQ(Documents(a.get()), c.hits.empty() ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{1});
    }
}

TEST(WordRegisterTest, ARunAndAHitInsideItMergeIntoOne)
{
    Bytes bytes = MakeWordIndex({Words("x x x x p x r s")}, true);
    WordIndexFixture f(bytes);
    ASSERT_EQ(f.hr, 0);
    auto run = f.Load(u"p");
    auto s = f.Load(u"s");
    auto r = f.Load(u"r");
    // p is at 5 and s at 8, so the pair makes a run with a gap in it; r, at 7, lies in that gap.
    ASSERT_EQ(run->ProximityOrder(s.get(), 3), 0);
    ASSERT_EQ(GranuleHitsOf(run.get()), (std::vector<Granules>{{5, 8}}));
    // The distance does not matter for a hit inside the run's span: even at 0 it joins, and {5, 8}
    // with 7 gives {5, 7, 8}.
    for (const long n : {0L, 1L, 40L}) {
        SCOPED_TRACE(n);
        // Loaded afresh each time, because the operators change the left register.
        auto copy = f.Load(u"p");
        auto s2 = f.Load(u"s");
        auto r2 = f.Load(u"r");
        ASSERT_EQ(copy->ProximityOrder(s2.get(), 3), 0);
        ASSERT_EQ(copy->Proximity(r2.get(), n), 0);
        EXPECT_EQ(GranuleHitsOf(copy.get()), (std::vector<Granules>{{5, 7, 8}}));
    }
}

TEST(WordRegisterTest, SlowProximityNeverPairsAcrossAdjacentDocuments)
{
    // Without position mode the index declares no proximity limit, so every distance takes the
    // slow form; in position mode a distance of 32 or more does.
    struct Case {
        bool positionMode;
        long n;
    };
    for (const Case c : {Case{false, 1}, Case{false, 5}, Case{true, 300}, Case{true, 40}}) {
        SCOPED_TRACE(std::to_string(c.positionMode) + " /" + std::to_string(c.n));
        // Without position mode the words take granules 1 to 6, so a at 2 and b at 3 are
        // neighbours in different documents. In position mode they are at 2 and 257, 255 apart and
        // within reach of /300. Distance alone would pair them; just the third document holds a
        // real pair.
        const std::vector<Document> docs = {Words("x a"), Words("b y"), Words("a b")};
        Bytes bytes = MakeWordIndex(docs, c.positionMode);
        WordIndexFixture f(bytes);
        ASSERT_EQ(f.hr, 0);
        for (const bool ordered : {false, true}) {
            auto a = f.Load(u"a");
            auto b = f.Load(u"b");
            ASSERT_EQ(ordered ? a->ProximityOrder(b.get(), c.n) : a->Proximity(b.get(), c.n), 0);
            EXPECT_EQ(Documents(a.get()), std::vector<std::uint32_t>{3});
        }
    }
}

TEST(WordRegisterTest, NotOperands)
{
    const std::vector<Document> docs = {Words("a"), Words("b"), Words("a b"), Words("c"), Words("a c")};
    Bytes bytes = MakeWordIndex(docs, true);
    WordIndexFixture f(bytes);
    ASSERT_EQ(f.hr, 0);
    struct Case {
        const char* name;
        // The flags apply to the left operand, the right operand and the choice of Or over And, in
        // that order.
        bool notA, notB, orOp;
        std::vector<std::uint32_t> documents;
    };
    // a is in documents 1, 3 and 5, b in 2 and 3. NOT a is therefore {2, 4} and NOT b is {1, 4,
    // 5}; their And is {4} and their Or is {1, 2, 4, 5}.
    const Case cases[] = {
        {"a AND NOT b", false, true, false, {1, 5}},
        {"NOT b AND a", true, false, false, {1, 5}},
        {"NOT a AND NOT b", true, true, false, {4}},
        {"a OR NOT b", false, true, true, {1, 3, 4, 5}},
        {"NOT a OR NOT b", true, true, true, {1, 2, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For "NOT b AND a" the words change sides, so the negated register is the left one, the
        // one that receives the result. The other cases keep a on the left.
        auto a = f.Load(c.notA && !c.notB ? u"b" : u"a");
        auto b = f.Load(c.notA && !c.notB ? u"a" : u"b");
        if (c.notA) a->Not();
        if (c.notB) b->Not();
        ASSERT_EQ(c.orOp ? a->Or(b.get()) : a->And(b.get(), nullptr), 0);
        EXPECT_EQ(a->CheckWordLevel(), 0);
        EXPECT_EQ(Documents(a.get()), c.documents);
    }
    // A NOT register on its own yields every other document.
    auto a = f.Load(u"a");
    // The complement is taken over all five documents of the index, so document 4, which holds
    // neither a nor b, is included.
    a->Not();
    EXPECT_EQ(Documents(a.get()), (std::vector<std::uint32_t>{2, 4}));
    // "a AND NOT b" keeps a's hits in the documents it keeps.
    auto a2 = f.Load(u"a");
    auto b2 = f.Load(u"b");
    b2->Not();
    ASSERT_EQ(a2->And(b2.get(), nullptr), 0);
    const auto firsts = FirstGranules(docs, true);
    // The negated side adds no hits: what remains is the first word of document 1 and that of
    // document 5, as single granules.
    EXPECT_EQ(GranuleHitsOf(a2.get()), (std::vector<Granules>{{firsts[0]}, {firsts[4]}}));
}

TEST(WordRegisterTest, WeightsScaleTheDeliveredPercentage)
{
    Bytes bytes = MakeWordIndex({Words("a")}, true);
    WordIndexFixture f(bytes);
    ASSERT_EQ(f.hr, 0);
    struct Case {
        std::uint16_t weight;
        std::uint32_t relevance;
        std::uint32_t percent;
    };
    // A relevance of 4095 comes out as 100 percent at weight 100. At weight 50 the expected value
    // is 49, which is what cutting off gives: 2047 of 4095 is just under 50 percent.
    const Case cases[] = {{0, 4095, 0}, {100, 4095, 100}, {101, 4095, 100}, {101, 0, 0}, {50, 4095, 49}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        auto a = f.Load(u"a", c.relevance);
        a->SetWeight(c.weight);
        DocumentHit hit{};
        ASSERT_EQ(a->NextHit(&hit), 0);
        EXPECT_EQ(hit.relevance, c.percent);
        EXPECT_EQ(hit.document, 1u);
    }
}

TEST(WordRegisterTest, SortedAndUnsortedDelivery)
{
    const std::vector<Document> docs = {Words("a"), Words("b"), Words("a"), Words("b")};
    Bytes bytes = MakeWordIndex(docs, true);
    WordIndexFixture f(bytes);
    ASSERT_EQ(f.hr, 0);
    // The same union is delivered twice, by document number and by relevance.
    for (const std::uint32_t order : {0u, kOrderByRelevance}) {
        SCOPED_TRACE(order);
        // The order is given to `a` alone, since `a` takes in the union and delivers it.
        auto a = f.Load(u"a", 1000, order);
        auto b = f.Load(u"b", 3000);
        ASSERT_EQ(a->Or(b.get()), 0);
        std::vector<std::uint32_t> documents, percents;
        DocumentHit hit{};
        while (a->NextHit(&hit) == 0) {
            documents.push_back(hit.document);
            percents.push_back(hit.relevance);
        }
        if (order == 0) {
            EXPECT_EQ(documents, (std::vector<std::uint32_t>{1, 2, 3, 4}));
        } else {
            EXPECT_EQ(documents.size(), 4u);
            // Read from the back the percentages must rise, so from the front they fall or stay
            // equal.
            EXPECT_TRUE(std::is_sorted(percents.rbegin(), percents.rend()));
            EXPECT_GT(percents.front(), percents.back());
            // Documents 2 and 4 hold the word with relevance 3000 and come first. They are
            // compared as a set because nothing here fixes the order between equals.
            EXPECT_EQ(std::set<std::uint32_t>(documents.begin(), documents.begin() + 2),
                      (std::set<std::uint32_t>{2, 4}));
        }
    }
}

TEST(WordRegisterTest, NWayUnionAndDocumentsOnly)
{
    const std::vector<Document> docs = {Words("a b"), Words("c"), Words("x"), Words("b c a")};
    Bytes bytes = MakeWordIndex(docs, true);
    WordIndexFixture f(bytes);
    ASSERT_EQ(f.hr, 0);
    const auto firsts = FirstGranules(docs, true);
    // With flag 1 the union keeps documents only. The documents must be the same as with 0, but no
    // granule hits are left to read.
    for (const std::uint32_t flags : {0u, 1u}) {
        SCOPED_TRACE(flags);
        auto a = f.Load(u"a");
        auto b = f.Load(u"b");
        auto c = f.Load(u"c");
        // The first register of the list is also the one that OrNWay is called on and that holds
        // the result.
        Register* list[] = {a.get(), b.get(), c.get()};
        ASSERT_EQ(a->OrNWay(3, list, nullptr, flags), 0);
        EXPECT_EQ(a->CheckWordLevel(), 0);
        EXPECT_EQ(Documents(a.get()), (std::vector<std::uint32_t>{1, 2, 4}));
        // In granule order: two hits in document 1, one in document 2 and three in document 4.
        // Document 3 holds none of the words.
        const std::vector<Granules> all = {{firsts[0]},     {firsts[0] + 1}, {firsts[1]},
                                           {firsts[3]},     {firsts[3] + 1}, {firsts[3] + 2}};
        EXPECT_EQ(GranuleHitsOf(a.get()), flags == 0 ? all : std::vector<Granules>{});
        EXPECT_EQ(a->Weight(), kRegisterUnweighted);
    }
}

// ---- Model test --------------------------------------------------------------------------------

namespace {

// The plain-text counterpart of an index: it works out granules from the documents and
// FirstGranules alone, so expected results do not pass through the code under test.
struct Model {
    std::vector<Document> docs;
    std::vector<std::uint32_t> firsts;
    std::map<std::uint32_t, std::uint32_t> docOf;  // granule -> document

    // Documents and words are walked in order, so the granules come out ascending; BruteOrdered
    // depends on that.
    Granules Positions(const std::u16string& w) const
    {
        Granules out;
        for (std::size_t d = 0; d < docs.size(); ++d)
            for (std::size_t p = 0; p < docs[d].size(); ++p)
                if (docs[d][p] == w) out.push_back(firsts[d] + static_cast<std::uint32_t>(p));
        return out;
    }
    // at() throws for a granule that holds no word, so a stray granule cannot pass as belonging to
    // some document.
    std::uint32_t Doc(std::uint32_t g) const { return docOf.at(g); }
    // A hit lies within one document, so its first granule decides. The set puts the documents in
    // order and drops repeats.
    std::vector<std::uint32_t> DocsOf(const std::vector<Granules>& hits) const
    {
        std::set<std::uint32_t> out;
        for (const Granules& h : hits)
            out.insert(Doc(h.front()));
        return {out.begin(), out.end()};
    }
};

// Chains of near pairs (same document), each as one sorted granule set.
std::vector<Granules> BruteNear(const Model& m, const Granules& a, const Granules& b, long n)
{
    // Joins pairs with a union-find: indexes below a.size() stand for hits of a, the rest for hits
    // of b. With a = {1, 3}, b = {2} and n = 1 the pairs 1-2 and 2-3 share the 2, so one chain {1,
    // 2, 3} comes out.
    const std::size_t count = a.size() + b.size();
    std::vector<std::size_t> parent(count);
    std::iota(parent.begin(), parent.end(), 0);
    // Finds the head of a chain and points the entries on the way straight at it. It has to be a
    // std::function because the lambda calls itself.
    const std::function<std::size_t(std::size_t)> root = [&](std::size_t x) {
        return parent[x] == x ? x : parent[x] = root(parent[x]);
    };
    // Marks hits that found a partner. Without it each lone hit would come out as a chain of its
    // own.
    std::vector<bool> paired(count);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) {
            // The granules are unsigned, so the difference is taken in a wider signed type;
            // otherwise a b before its a would wrap around.
            const long long gap = std::llabs(static_cast<long long>(a[i]) - b[j]);
            if (gap <= n && m.Doc(a[i]) == m.Doc(b[j])) {
                parent[root(i)] = root(a.size() + j);
                paired[i] = paired[a.size() + j] = true;
            }
        }
    std::map<std::size_t, std::set<std::uint32_t>> chains;
    // When both words are the same, a granule is present once on each side; the set keeps it once.
    for (std::size_t x = 0; x < count; ++x)
        if (paired[x]) chains[root(x)].insert(x < a.size() ? a[x] : b[x - a.size()]);
    std::vector<Granules> out;
    for (const auto& [r, granules] : chains)
        out.emplace_back(granules.begin(), granules.end());
    // The chains come out in the order of their root indexes, not of their granules, so they are
    // sorted to match the order of a hit list.
    std::sort(out.begin(), out.end());
    return out;
}

// Ordered pairs (b 1..n after a, same document), taken as the operator takes them, overlapping
// pairs united.
std::vector<Granules> BruteOrdered(const Model& m, const Granules& a, const Granules& b, long n)
{
    std::vector<Granules> out;
    // Walks both lists once, using up each hit in at most one pair. With a = {1, 2}, b = {3, 4}
    // and n = 3 it takes (1, 3) and then (2, 4).
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const long long gap = static_cast<long long>(b[j]) - a[i];
        // This b is at or before a, and later hits of a lie further on still, so it can be dropped
        // for good.
        if (gap < 1) {
            ++j;
        } else if (gap > n || m.Doc(a[i]) != m.Doc(b[j])) {
            // The nearest following b is out of reach or in another document, so this a has no
            // partner.
            ++i;
        } else {
            // The pair starts inside the last result: (2, 4) after {1, 3} becomes {1, 2, 3, 4}
            // instead of a second, overlapping hit.
            if (!out.empty() && a[i] <= out.back().back()) {
                std::set<std::uint32_t> united(out.back().begin(), out.back().end());
                united.insert({a[i], b[j]});
                out.back().assign(united.begin(), united.end());
            } else {
                out.push_back({a[i], b[j]});
            }
            ++i;
            ++j;
        }
    }
    return out;
}

std::vector<std::uint32_t> DocsWithOrderedPair(const Model& m, const Granules& a, const Granules& b, long n)
{
    std::set<std::uint32_t> out;
    // Tries every pair instead of taking each hit once, as BruteOrdered does. The documents of the
    // ordered operator are checked against this, so its way of choosing pairs must not lose a
    // document. The test y > x comes first because the subtraction is unsigned.
    for (const std::uint32_t x : a)
        for (const std::uint32_t y : b)
            if (y > x && y - x <= static_cast<std::uint32_t>(n) && m.Doc(x) == m.Doc(y)) out.insert(m.Doc(x));
    return {out.begin(), out.end()};
}

// The form in which And and Or leave the hits of plain words: single granules in ascending order,
// each once.
std::vector<Granules> Singles(const std::set<std::uint32_t>& granules)
{
    std::vector<Granules> out;
    for (const std::uint32_t g : granules)
        out.push_back({g});
    return out;
}

}  // namespace

TEST(WordRegisterModel, OperationsMatchBruteForceOverWordPositions)
{
    std::mt19937 random(20261217);
    for (int round = 0; round < 3; ++round) {
        Model m;
        // Twenty words over documents of up to 60 words make repeated and neighbouring words
        // frequent. With at most 60 words plus 32 free granules each document fits in one record
        // of 256.
        std::uniform_int_distribution<int> length(1, 60), word(0, 19);
        for (int d = 0; d < 25; ++d) {
            Document doc;
            for (int p = length(random); p > 0; --p) {
                char name[8];
                std::snprintf(name, sizeof name, "w%02d", word(random));
                doc.push_back(U16(name));
            }
            m.docs.push_back(doc);
        }
        m.firsts = FirstGranules(m.docs, true);
        for (std::size_t d = 0; d < m.docs.size(); ++d)
            for (std::uint32_t p = 0; p < m.docs[d].size(); ++p)
                m.docOf[m.firsts[d] + p] = static_cast<std::uint32_t>(d + 1);
        Bytes bytes = MakeWordIndex(m.docs, true);
        WordIndexFixture f(bytes);
        ASSERT_EQ(f.hr, 0);
        const std::uint32_t all = static_cast<std::uint32_t>(m.docs.size());

        for (int trial = 0; trial < 40; ++trial) {
            char na[8], nb[8];
            std::snprintf(na, sizeof na, "w%02d", word(random));
            // The second word is drawn independently and may equal the first, so operations of a
            // word with itself are covered too.
            std::snprintf(nb, sizeof nb, "w%02d", word(random));
            const std::u16string wa = U16(na), wb = U16(nb);
            // The range 0 to 40 spans the distance of 32 at which position mode turns to the slow
            // form, so both forms meet the same model.
            const long n = std::uniform_int_distribution<long>(0, 40)(random);
            SCOPED_TRACE(std::string(na) + " " + nb + " /" + std::to_string(n));
            const Granules pa = m.Positions(wa), pb = m.Positions(wb);
            std::set<std::uint32_t> db;
            for (const std::uint32_t g : pb)
                db.insert(m.Doc(g));
            std::set<std::uint32_t> docsA;
            for (const std::uint32_t g : pa)
                docsA.insert(m.Doc(g));

            {  // within n
                // The operators change their left register, so each block loads its own pair.
                auto a = f.Load(wa);
                auto b = f.Load(wb);
                ASSERT_EQ(a->Proximity(b.get(), n), 0);
                ASSERT_EQ(a->CheckWordLevel(), 0);
                const auto expected = BruteNear(m, pa, pb, n);
                EXPECT_EQ(GranuleHitsOf(a.get()), expected);
                EXPECT_EQ(Documents(a.get()), m.DocsOf(expected));
                ExpectDocumentsAsRebuilt(a.get());
            }
            {  // ordered
                auto a = f.Load(wa);
                auto b = f.Load(wb);
                ASSERT_EQ(a->ProximityOrder(b.get(), n), 0);
                ASSERT_EQ(a->CheckWordLevel(), 0);
                const auto expected = BruteOrdered(m, pa, pb, n);
                EXPECT_EQ(GranuleHitsOf(a.get()), expected);
                // The documents are checked against all pairs of the two words, not against the
                // united hits above.
                EXPECT_EQ(Documents(a.get()), DocsWithOrderedPair(m, pa, pb, n));
                ExpectDocumentsAsRebuilt(a.get());
            }
            {  // And: hits of both words in the documents holding both
                auto a = f.Load(wa);
                auto b = f.Load(wb);
                ASSERT_EQ(a->And(b.get(), nullptr), 0);
                ASSERT_EQ(a->CheckWordLevel(), 0);
                // A document counts when both words are in it. Then the hits of both are kept,
                // also those far from the other word, and a granule shared by equal words is kept
                // once.
                std::set<std::uint32_t> docs, granules;
                for (const std::uint32_t d : docsA)
                    if (db.count(d)) docs.insert(d);
                for (const std::uint32_t g : pa)
                    if (docs.count(m.Doc(g))) granules.insert(g);
                for (const std::uint32_t g : pb)
                    if (docs.count(m.Doc(g))) granules.insert(g);
                EXPECT_EQ(GranuleHitsOf(a.get()), Singles(granules));
                EXPECT_EQ(Documents(a.get()), std::vector<std::uint32_t>(docs.begin(), docs.end()));
            }
            {  // Or
                auto a = f.Load(wa);
                auto b = f.Load(wb);
                ASSERT_EQ(a->Or(b.get()), 0);
                ASSERT_EQ(a->CheckWordLevel(), 0);
                std::set<std::uint32_t> granules(pa.begin(), pa.end());
                granules.insert(pb.begin(), pb.end());
                std::set<std::uint32_t> docs = docsA;
                docs.insert(db.begin(), db.end());
                EXPECT_EQ(GranuleHitsOf(a.get()), Singles(granules));
                EXPECT_EQ(Documents(a.get()), std::vector<std::uint32_t>(docs.begin(), docs.end()));
            }
            {  // Not, on its own and in "a AND NOT b"
                auto a = f.Load(wa);
                auto b = f.Load(wb);
                // Negated before the And, so `b` serves only to rule documents out.
                b->Not();
                ASSERT_EQ(a->And(b.get(), nullptr), 0);
                ASSERT_EQ(a->CheckWordLevel(), 0);
                std::vector<std::uint32_t> docs;
                // docsA is ordered, so the expected documents come out ascending like the
                // delivered ones.
                for (const std::uint32_t d : docsA)
                    if (!db.count(d)) docs.push_back(d);
                EXPECT_EQ(Documents(a.get()), docs);
                auto c = f.Load(wa);
                c->Not();
                std::vector<std::uint32_t> complement;
                for (std::uint32_t d = 1; d <= all; ++d)
                    if (!docsA.count(d)) complement.push_back(d);
                EXPECT_EQ(Documents(c.get()), complement);
            }
            {  // a chain of operations keeps one relevance per hit: (a OR b) within n of a, AND b
                auto a = f.Load(wa);
                auto b = f.Load(wb);
                auto a2 = f.Load(wa);
                auto b2 = f.Load(wb);
                // The results of these steps are not compared with the model; each must succeed
                // and leave a word level that passes its own check, although its input is the
                // outcome of an earlier operation.
                ASSERT_EQ(a->Or(b.get()), 0);
                ASSERT_EQ(a->Proximity(a2.get(), n), 0);
                ASSERT_EQ(a->CheckWordLevel(), 0);
                ASSERT_EQ(a->And(b2.get(), nullptr), 0);
                ASSERT_EQ(a->CheckWordLevel(), 0);
            }
        }
    }
}

TEST(WordRegisterModel, LongListReadInPlaceMatchesTheLoadedList)
{
    // One word in many documents, 1-byte steps, so its list passes 100001 bytes.
    std::mt19937 random(7);
    std::vector<MakerItem> items;
    std::map<std::uint32_t, std::vector<std::uint32_t>> positions;
    // 440 documents with 250 hits each are 110000 hits, and at a byte per step the list is longer
    // than the limit for loading.
    constexpr std::uint32_t kDocuments = 440;
    for (std::uint32_t k = 1; k <= kDocuments; ++k) {
        MakerItem item{"g", "gi", "i" + std::to_string(k), "ii", {}};
        std::uint32_t p = 0;
        for (int h = 0; h < 250; ++h) {
            p += std::uniform_int_distribution<std::uint32_t>(33, 63)(random);
            item.words[u"w"].push_back(p);
        }
        // In every third document v directly follows the last w, so the ordered pair at distance 1
        // has exactly one match there.
        if (k % 3 == 0) item.words[u"v"] = {p + 1};
        items.push_back(item);
    }
    MakerOptions options;
    options.positionMode = true;
    Bytes bytes;
    ASSERT_EQ(MakeIndex(items, options, &bytes), KS_INDEX_OK);
    WordHitList list;
    ASSERT_TRUE(FindWordHits(bytes, u"w", &list));
    // If the list were shorter, the register would not read it in place and the comparison would
    // prove nothing.
    ASSERT_GE(list.length, kInPlaceListBytes);
    WordIndexFixture f(bytes);
    ASSERT_EQ(f.hr, 0);

    WordCompressedIndexStream loaded;
    // A stream set up directly, as the loaded counterpart to the list that the register reads.
    ASSERT_EQ(loaded.Init(f.opened.Info(), f.opened.Reader(), list.offset, list.length, list.hits), 0);
    auto inPlace = f.Load(u"w");
    const auto expected = ReadHits(loaded);
    EXPECT_EQ(expected.end, 1);
    EXPECT_EQ(expected.hits.size(), kDocuments * 250u);
    EXPECT_EQ(ReadHits(*inPlace->GranuleHits()).hits, expected.hits);
    // Read twice: a rewind starts the in-place list over.
    EXPECT_EQ(ReadHits(*inPlace->GranuleHits()).hits, expected.hits);

    std::vector<std::uint32_t> everyDocument(kDocuments), everyThird;
    std::iota(everyDocument.begin(), everyDocument.end(), 1u);
    for (std::uint32_t k = 3; k <= kDocuments; k += 3)
        everyThird.push_back(k);
    auto v = f.Load(u"v");
    // Turns the register's hits into pairs, so the check over every document below loads the word
    // again.
    ASSERT_EQ(inPlace->ProximityOrder(v.get(), 1), 0);
    EXPECT_EQ(Documents(inPlace.get()), everyThird);
    auto w = f.Load(u"w");
    EXPECT_EQ(Documents(w.get()), everyDocument);
}

TEST(WordRegisterModel, OneWalkUnionOfLoadedListsIsTheStepwiseUnion)
{
    // Registers just loaded from word lists are united in one walk over their hits; the union of the
    // same lists after each one's document level was built goes the stepwise way. Both must give the
    // same documents, items, percentages and granule hits, with and without a filter and with
    // documents only; a documents-only union also takes the union so far of a word's earlier batch
    // as its first register.
    std::mt19937 random(7);
    const char* const vocabulary[] = {"a", "b", "c", "d", "e", "f"};
    std::vector<Document> docs;
    for (int d = 0; d < 60; ++d) {
        Document doc;
        // Every seventh document can have up to 300 words, so a list has many hits in one document
        // there and few in the others.
        const int length = 1 + static_cast<int>(random() % (d % 7 == 0 ? 300 : 12));
        // Every fifth document draws from "a" and "b" alone, so the other words are missing from
        // it and a filter on one of them has documents to take out.
        for (int k = 0; k < length; ++k)
            doc.push_back(U16(vocabulary[random() % (d % 5 == 0 ? 2 : 6)]));
        docs.push_back(doc);
    }
    struct Case {
        std::vector<std::u16string> words;
        const char* filter;
        std::uint32_t flags;
        std::size_t made = 0;  // the first `made` words united first, documents only
    };
    // With a last number of 2, {a, b, c, d} first unites a and b with documents only, then unites
    // that result with c and d. Where it equals the number of words, the final union is over a
    // single register that already holds a union.
    const Case cases[] = {
        {{u"a", u"b"}, nullptr, 0},           {{u"a", u"b", u"c", u"d"}, nullptr, 0},
        {{u"c", u"a", u"f"}, "e", 0},         {{u"a", u"b", u"c", u"d", u"e", u"f"}, "f", 0},
        {{u"a", u"b", u"c"}, nullptr, 1},     {{u"d", u"e"}, "a", 1},
        {{u"a", u"absent", u"b"}, nullptr, 0}, {{u"a"}, nullptr, 1},
        {{u"b", u"a"}, "c", 1},               {{u"a", u"b", u"c", u"d"}, nullptr, 1, 2},
        {{u"c", u"a", u"f", u"e"}, "e", 1, 1}, {{u"d", u"e", u"b"}, "f", 1, 2},
        {{u"absent", u"f", u"c"}, nullptr, 1, 1}, {{u"e", u"d", u"absent"}, nullptr, 1, 2},
        {{u"b", u"c"}, nullptr, 1, 2},
    };
    struct Result {
        std::vector<std::vector<std::uint32_t>> hits;  // {document, item, percent}
        std::vector<Granules> granules;
    };
    for (const bool positionMode : {false, true}) {
        Bytes bytes = MakeWordIndex(docs, positionMode);
        WordIndexFixture f(bytes);
        ASSERT_EQ(f.hr, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(positionMode ? "position mode, " : "") + std::to_string(c.words.size()) +
                         " lists, filter " + (c.filter != nullptr ? c.filter : "none") + ", flags " +
                         std::to_string(c.flags) + ", made of " + std::to_string(c.made));
            // Builds the union one way or the other from registers of its own, so the two results
            // share nothing but the index.
            const auto unite = [&](bool stepwise) {
                WordRegisterPtr filter;
                if (c.filter != nullptr) {
                    filter = f.Load(U16(c.filter));
                    // The filter acts through its documents, so they are built before it is handed
                    // to a union.
                    EXPECT_EQ(filter->UpdateDocLevel(nullptr), 0);
                }
                // Owns the registers, while `list` only points at them. Registers taken off `list`
                // by the resize below thus stay alive until the result has been read.
                std::vector<WordRegisterPtr> held;
                std::vector<Register*> list;
                std::uint32_t relevance = 700;
                for (const std::u16string& w : c.words) {
                    // Lists of every stored-attribute class: the count of a list's hits in a
                    // document changes the document's relevance for some.
                    const std::uint32_t attributes = static_cast<std::uint32_t>(held.size() % 4) << 28;
                    // The relevances differ, 1100, 1500 and so on, so that a wrong combination
                    // shows in the percentages. The attribute bits take the values 0 to 3 in turn.
                    held.push_back(f.Load(w, (relevance += 400) | attributes));
                    list.push_back(held.back().get());
                    if (stepwise) {
                        // Building the document level beforehand is what sends the union the
                        // stepwise way.
                        EXPECT_EQ(held.back()->UpdateDocLevel(filter.get()), 0);
                    }
                    if (held.size() == c.made) {  // the union so far, as a word's earlier batch leaves it
                        EXPECT_EQ(held[0]->OrNWay(static_cast<long>(list.size()), list.data(), filter.get(), 1), 0);
                        // Keeps the first register, which now holds the union so far; the words
                        // that follow are added behind it.
                        list.resize(1);
                    }
                }
                EXPECT_EQ(held[0]->OrNWay(static_cast<long>(list.size()), list.data(), filter.get(), c.flags), 0);
                EXPECT_EQ(held[0]->CheckWordLevel(), 0);
                Result out;
                out.granules = GranuleHitsOf(held[0].get());
                DocumentHit hit{};
                while (held[0]->NextHit(&hit) == 0)
                    out.hits.push_back({hit.document, hit.item, hit.relevance});
                return out;
            };
            const Result stepwise = unite(true);
            const Result walked = unite(false);
            // Two empty results would agree without showing anything.
            EXPECT_FALSE(stepwise.hits.empty());
            EXPECT_EQ(walked.hits, stepwise.hits);
            EXPECT_EQ(walked.granules, stepwise.granules);
        }
    }
}

TEST(WordRegisterModel, DeferredUnionsAnswerAsMadeOnes)
{
    // A union kept to be made when first needed (DeferUnion) must answer every operation as the union
    // made at once (OrNWay), without a filter, with one on the left union and with one both unions
    // share: a proximity reads it unwritten, everything else makes it first. Lists of one word taken
    // twice overlap hit for hit, so the hit kept from a tie shows as well.
    std::mt19937 random(11);
    const char* const vocabulary[] = {"a", "b", "c", "d"};
    std::vector<Document> docs;
    for (int d = 0; d < 80; ++d) {
        Document doc;
        const int length = 1 + static_cast<int>(random() % (d % 9 == 0 ? 200 : 10));
        for (int k = 0; k < length; ++k)
            doc.push_back(U16(vocabulary[random() % 4]));
        docs.push_back(doc);
    }
    enum Op { Ordered, Near, And, Or, NotAnd, Count, Rebuilt };
    struct Case {
        Op op;
        long distance;
        bool deferLeft, deferRight;
    };
    // Each operation is run with the left union, the right one or both deferred; the run it is
    // compared with has both made at once.
    const Case cases[] = {
        {Ordered, 1, true, true}, {Ordered, 3, true, false}, {Ordered, 2, false, true}, {Near, 2, true, true},
        {Near, 40, true, false},  {And, 0, true, true},      {Or, 0, true, false},      {NotAnd, 0, true, true},
        {Count, 0, true, false},  {Rebuilt, 0, true, false},
    };
    // On the left "a" comes twice, loaded with relevances 900 and 1500, so which hit is kept for
    // an equal granule shows in the percentages. "b" is on both sides, so the operands share
    // granules as well.
    const std::vector<std::u16string> left = {u"a", u"b", u"a"}, right = {u"c", u"d", u"b"};
    struct Result {
        std::vector<std::vector<std::uint32_t>> hits;  // {document, item, percent}
        std::vector<Granules> granules;
        std::uint32_t count = 0;
    };
    for (const bool positionMode : {false, true}) {
        Bytes bytes = MakeWordIndex(docs, positionMode);
        WordIndexFixture f(bytes);
        ASSERT_EQ(f.hr, 0);
        for (const Case& c : cases)
            for (const int filtered : {0, 1, 2}) {
                // 0 runs without a filter, 1 filters the left union and 2 filters both with the
                // same register.
                SCOPED_TRACE(std::to_string(positionMode) + " op " + std::to_string(c.op) + " distance " +
                             std::to_string(c.distance) + " deferred " + std::to_string(c.deferLeft) +
                             std::to_string(c.deferRight) + " filtered " + std::to_string(filtered));
                const auto run = [&](bool deferLeft, bool deferRight) {
                    std::vector<WordRegisterPtr> held;
                    WordRegisterPtr filter;
                    if (filtered != 0) {
                        filter = f.Load(u"a");
                        EXPECT_EQ(filter->UpdateDocLevel(nullptr), 0);
                    }
                    const auto unite = [&](const std::vector<std::u16string>& words, bool defer,
                                           Register* by) {
                        std::vector<Register*> list;
                        std::uint32_t relevance = 600;
                        // The union's first register is found by its index, because `held` grows
                        // while the words are loaded.
                        const std::size_t first = held.size();
                        for (const std::u16string& w : words) {
                            held.push_back(f.Load(w, relevance += 300));
                            list.push_back(held.back().get());
                        }
                        // The plain pointer stays good after this: when `held` grows, the owning
                        // pointers move but the registers do not.
                        WordRegister* r = held[first].get();
                        if (defer)
                            EXPECT_TRUE(r->DeferUnion(static_cast<long>(list.size()), list.data(), by));
                        else
                            EXPECT_EQ(r->OrNWay(static_cast<long>(list.size()), list.data(), by, 0), 0);
                        // Set on both kinds of union before the operation, so a weight given while
                        // the union is still unmade must hold once it is made.
                        r->SetWeight(kRegisterFullWeight);
                        return r;
                    };
                    WordRegister* a = unite(left, deferLeft, filter.get());
                    WordRegister* b = unite(right, deferRight, filtered == 2 ? filter.get() : nullptr);
                    Result out;
                    switch (c.op) {
                        case Ordered:
                            EXPECT_EQ(a->ProximityOrder(b, c.distance), 0);
                            break;
                        case Near:
                            EXPECT_EQ(a->Proximity(b, c.distance), 0);
                            break;
                        case And:
                            EXPECT_EQ(a->And(b, nullptr), 0);
                            break;
                        case Or:
                            EXPECT_EQ(a->Or(b), 0);
                            break;
                        case NotAnd:
                            // Negates a union that may not have been made yet, and then uses it to
                            // rule documents out.
                            EXPECT_EQ(b->Not(), 0);
                            EXPECT_EQ(a->And(b, nullptr), 0);
                            break;
                        case Count:
                            // A deferred union must report its document level as valid like a made
                            // one, and the hit count must be the same.
                            EXPECT_EQ(a->IsDocLevelValid(), 1);
                            EXPECT_EQ(a->GetHitCount(&out.count), 0);
                            break;
                        case Rebuilt:
                            // No filter is given here, so a deferred union has to keep to the one
                            // it was given when it was deferred.
                            EXPECT_EQ(a->UpdateDocLevel(nullptr), 0);
                            break;
                    }
                    out.granules = GranuleHitsOf(a);
                    DocumentHit hit{};
                    while (a->NextHit(&hit) == 0)
                        out.hits.push_back({hit.document, hit.item, hit.relevance});
                    return out;
                };
                // The reference: the same operation on unions made at once.
                const Result made = run(false, false);
                const Result deferred = run(c.deferLeft, c.deferRight);
                EXPECT_FALSE(made.hits.empty());
                EXPECT_EQ(deferred.hits, made.hits);
                EXPECT_EQ(deferred.granules, made.granules);
                EXPECT_EQ(deferred.count, made.count);
            }
    }
}

TEST(WordRegisterModel, NWayUnionKeepsEveryHitForAPhrase)
{
    // 300 documents of 200 words "w" each, then "v" and "f": 60300 hits to unite, with and without a
    // filter. A union cut short lost the last documents' hits, so a phrase over it ("v f" here, as a
    // phrase over a word's case variants) missed those documents.
    std::vector<Document> docs;
    for (int d = 0; d < 300; ++d) {
        // Each document has 202 words, with v at position 201 and f at 202. With 32 free granules
        // this stays within one record of 256.
        Document doc(200, u"w");
        doc.push_back(u"v");
        doc.push_back(u"f");
        docs.push_back(doc);
    }
    Bytes bytes = MakeWordIndex(docs, true);
    WordIndexFixture f(bytes);
    ASSERT_EQ(f.hr, 0);
    std::vector<std::uint32_t> everyDocument(300);
    std::iota(everyDocument.begin(), everyDocument.end(), 1u);
    for (const bool filtered : {true, false}) {
        SCOPED_TRACE(filtered);
        // f is in every document, so the filter removes nothing and both rounds must give the same
        // counts.
        auto filter = f.Load(u"f");
        auto w = f.Load(u"w");
        auto v = f.Load(u"v");
        Register* list[] = {w.get(), v.get()};
        ASSERT_EQ(w->OrNWay(2, list, filtered ? filter.get() : nullptr, 0), 0);
        EXPECT_EQ(w->CheckWordLevel(), 0);
        // 200 hits of w and one of v in each of 300 documents.
        EXPECT_EQ(GranuleHitsOf(w.get()).size(), 300u * 201u);
        EXPECT_EQ(Documents(w.get()).size(), 300u);
        auto next = f.Load(u"f");
        // Pairs each document's v with the f right behind it. A hit missing from the end of the
        // union would take its document out of the result.
        ASSERT_EQ(w->ProximityOrder(next.get(), 1), 0);
        EXPECT_EQ(Documents(w.get()), everyDocument);
    }
}

// The ordered operator as its rule reads, one hit at a time: each hit of `a` pairs with the first
// following hit of `b` that starts 1..n granules after its end, and overlapping pairs are united.
static std::vector<Granules> OrderedOneByOne(const std::vector<Granules>& a, const std::vector<Granules>& b,
                                             long n)
{
    // There is no test for the document: the index of the test that uses this leaves at least 32
    // free granules between documents, and its distances go up to 20.
    std::vector<Granules> out;
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        // Measured from the end of the left hit to the start of the right one, which matters once
        // a hit is a run: {1, 3} and {5} are 2 apart.
        const long long gap = static_cast<long long>(b[j].front()) - a[i].back();
        if (gap < 1) {
            ++j;
        } else if (gap > n) {
            ++i;
        } else {
            Granules pair = a[i];
            for (const std::uint32_t g : b[j])
                if (g > pair.back()) pair.push_back(g);
            // The pair begins within the last result, so both become one sorted set: {1, 3} and
            // {2, 4} give {1, 2, 3, 4}.
            if (!out.empty() && pair.front() <= out.back().back()) {
                Granules united;
                std::set_union(out.back().begin(), out.back().end(), pair.begin(), pair.end(),
                               std::back_inserter(united));
                out.back() = united;
            } else {
                out.push_back(pair);
            }
            ++i, ++j;
        }
    }
    return out;
}

// "Within n" one hit at a time, as the register's chains are defined: a hit joins the open chain
// when near a chain hit of the other side (taking the waiting hits with it), else starts a chain with
// the earliest waiting hit of the other side it is near (and the waiting hits after it), else waits;
// waiting hits too far behind the current one are dropped.
static std::vector<Granules> NearOneByOne(const std::vector<Granules>& a, const std::vector<Granules>& b, long n)
{
    // `side` is 0 for a hit of `a` and 1 for a hit of `b`; a hit can only be near one of the other
    // side.
    struct Held {
        Granules hit;
        int side;
    };
    // Adds instead of subtracting, so a hit that starts before the earlier one ends is in reach as
    // well. An end at 5 with n = 2 reaches starts up to 7.
    const auto reaches = [n](std::uint32_t earlierLast, std::uint32_t laterFirst) {
        return static_cast<long long>(earlierLast) + n >= static_cast<long long>(laterFirst);
    };
    std::vector<Granules> out;
    std::deque<Held> waiting;
    Granules chain;
    bool open = false;
    // The furthest granule each side has in the open chain. 0 means that the side has no hit in
    // it, which is unambiguous because granules count from 1.
    std::uint32_t chainLast[2] = {0, 0};
    const auto add = [&](const Granules& hit, int side) {
        chainLast[side] = std::max(chainLast[side], hit.back());
        Granules united;
        std::set_union(chain.begin(), chain.end(), hit.begin(), hit.end(), std::back_inserter(united));
        chain = united;
    };
    // Hands the chain over, uniting it with the last result when they overlap, and resets the ends
    // so that the next chain starts with neither side present.
    const auto close = [&]() {
        if (!open) return;
        if (!out.empty() && chain.front() <= out.back().back()) {
            Granules united;
            std::set_union(out.back().begin(), out.back().end(), chain.begin(), chain.end(), std::back_inserter(united));
            out.back() = united;
        } else {
            out.push_back(chain);
        }
        open = false;
        chain.clear();
        chainLast[0] = chainLast[1] = 0;
    };
    for (std::size_t i = 0, j = 0; i < a.size() || j < b.size();) {
        // Takes the hits of both lists in the order of their first granules, with `a` first on a
        // tie.
        const int side = i < a.size() && (j == b.size() || a[i].front() <= b[j].front()) ? 0 : 1;
        const Granules& hit = side == 0 ? a[i++] : b[j++];
        const int opposite = 1 - side;
        // With a = {1, 5}, b = {3} and n = 2, 1 waits, 3 opens the chain {1, 3}, and 5 joins here
        // because it is within 2 of the chain's b at 3, giving {1, 3, 5}.
        if (open && chainLast[opposite] != 0 && reaches(chainLast[opposite], hit.front())) {
            // Waiting hits lie between the chain and this hit, so they belong to the chain once it
            // reaches this far.
            for (const Held& w : waiting)
                add(w.hit, w.side);
            waiting.clear();
            add(hit, side);
            continue;
        }
        const auto partner = std::find_if(waiting.begin(), waiting.end(), [&](const Held& w) {
            return w.side == opposite && reaches(w.hit.back(), hit.front());
        });
        if (partner != waiting.end()) {
            // The hit was out of the old chain's reach, so that chain is finished before a new one
            // begins.
            close();
            open = true;
            // Waiting hits before the partner are left out; those from the partner on go into the
            // new chain.
            for (auto w = partner; w != waiting.end(); ++w)
                add(w->hit, w->side);
            waiting.clear();
            add(hit, side);
            continue;
        }
        waiting.push_back(Held{hit, side});
        // Cannot empty the queue: the hit just added is in it and reaches its own start.
        while (!reaches(waiting.front().hit.back(), hit.front()))
            waiting.pop_front();
    }
    close();
    return out;
}

TEST(WordRegisterModel, ProximityHitsPassedInTheirListsAreThoseNoPairTakes)
{
    // A word frequent in long documents ("c", with its variant "k"), a rare one ("r", absent from
    // most), documents with only one of them: the ordered and the "within n" operators pass the
    // hits that cannot pair a whole stretch of the coding at a time, and must pair exactly as one
    // hit at a time does, in both directions, over variant unions (deferred and made, filtered and
    // not) and over a pair's result with runs of granules.
    std::mt19937 random(19);
    std::vector<Document> docs;
    for (int d = 0; d < 120; ++d) {
        Document doc;
        // Every tenth document has 3000 words, which gives long stretches of hits to pass over;
        // the others have up to 60.
        const int length = d % 10 == 0 ? 3000 : 1 + static_cast<int>(random() % 60);
        for (int k = 0; k < length; ++k) {
            const unsigned pick = random() % 100;
            // About 45 words in a hundred are "c" and 10 are "k". "r" gets 2 in a hundred, and
            // only in every third document; elsewhere its share falls to "x".
            doc.push_back(pick < 45 ? u"c" : pick < 55 ? u"k" : pick < 57 && d % 3 == 0 ? u"r" : u"x");
        }
        docs.push_back(doc);
    }
    Bytes bytes = MakeWordIndex(docs, true);
    WordIndexFixture f(bytes);
    ASSERT_EQ(f.hr, 0);
    // Unites the words at once and without a filter, for the reference side; `held` keeps the
    // registers alive for the whole case.
    const auto made = [&](std::vector<WordRegisterPtr>& held, const std::vector<std::u16string>& words) {
        std::vector<Register*> list;
        const std::size_t first = held.size();
        for (const std::u16string& w : words) {
            held.push_back(f.Load(w));
            list.push_back(held.back().get());
        }
        EXPECT_EQ(held[first]->OrNWay(static_cast<long>(list.size()), list.data(), nullptr, 0), 0);
        return held[first].get();
    };
    struct Case {
        std::vector<std::u16string> left, right;
        long distance;
        bool defer, filter, chained, ordered;
    };
    const std::vector<std::u16string> common = {u"c", u"k"}, rare = {u"r"};
    // After the two word lists come the distance, then whether the unions are deferred, filtered,
    // preceded by a pairing at distance 1, and ordered.
    const Case cases[] = {
        {rare, common, 1, true, false, false, true},    {common, rare, 1, true, false, false, true},
        {rare, common, 3, true, true, false, true},     {common, rare, 2, false, false, false, true},
        {common, common, 1, true, false, false, true},  {rare, common, 1, true, false, true, true},
        {common, rare, 1, false, false, true, true},    {{u"c"}, {u"k"}, 4, true, false, true, true},
        {rare, common, 1, true, false, false, false},   {common, rare, 2, true, false, false, false},
        {rare, common, 5, true, true, false, false},    {common, rare, 3, false, false, false, false},
        {rare, {u"k"}, 20, true, false, false, false},  {common, common, 1, true, false, false, false},
        {rare, common, 2, true, false, true, false},    {{u"c"}, {u"k"}, 3, false, false, true, false},
        // A word twice among the variants: the same hits in two members, united into one.
        {{u"c", u"k", u"c"}, rare, 1, true, false, false, true},
        {rare, {u"k", u"c", u"k"}, 2, true, true, false, true},
        {{u"k", u"k"}, {u"c", u"c"}, 1, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left.size() << "+" << c.right.size() << " distance " << c.distance
                                        << " deferred " << c.defer << " filtered " << c.filter << " chained "
                                        << c.chained << (c.ordered ? " ordered" : " within"));
        const auto oneByOne = [&](const std::vector<Granules>& x, const std::vector<Granules>& y, long n) {
            return c.ordered ? OrderedOneByOne(x, y, n) : NearOneByOne(x, y, n);
        };
        std::vector<WordRegisterPtr> held;
        // The reference: operands made, read out, paired one hit at a time.
        std::vector<Granules> left = GranuleHitsOf(made(held, c.left));
        const std::vector<Granules> right = GranuleHitsOf(made(held, c.right));
        // A chained case pairs twice. The first pairing gives hits of several granules, so the
        // second starts from runs on the left.
        if (c.chained) left = oneByOne(left, GranuleHitsOf(made(held, c.right)), 1);
        const std::vector<Granules> expected = oneByOne(left, right, c.distance);
        // A case without a single pair would pass without testing anything.
        ASSERT_FALSE(expected.empty());

        WordRegisterPtr filter;
        if (c.filter) {
            // The filtered cases all have "r" as one operand. Hits in documents without it cannot
            // pair, so the reference made without a filter is still the right answer.
            filter = f.Load(u"r");
            ASSERT_EQ(filter->UpdateDocLevel(nullptr), 0);
        }
        const auto unite = [&](const std::vector<std::u16string>& words, Register* by) {
            std::vector<Register*> list;
            const std::size_t first = held.size();
            for (const std::u16string& w : words) {
                held.push_back(f.Load(w));
                list.push_back(held.back().get());
            }
            WordRegister* r = held[first].get();
            // A single word has nothing to defer and goes through OrNWay even in a deferred case.
            if (c.defer && list.size() > 1)
                EXPECT_TRUE(r->DeferUnion(static_cast<long>(list.size()), list.data(), by));
            else
                EXPECT_EQ(r->OrNWay(static_cast<long>(list.size()), list.data(), by, 0), 0);
            return r;
        };
        const auto pair = [&](WordRegister* x, Register* y, long n) {
            return c.ordered ? x->ProximityOrder(y, n) : x->Proximity(y, n);
        };
        WordRegister* a = unite(c.left, filter.get());
        if (c.chained) {
            // The operand of the first pairing is left unfiltered, as in the reference; the second
            // pairing uses the filter on its right side.
            ASSERT_EQ(pair(a, unite(c.right, nullptr), 1), 0);
        }
        ASSERT_EQ(pair(a, unite(c.right, filter.get()), c.distance), 0);
        // With the filter the hits outside the rare word's documents are gone, and none of them pairs.
        EXPECT_EQ(GranuleHitsOf(a), expected);
        // And the documents, by brute force over the words, for the plain two-word phrases.
        if (c.ordered && c.distance == 1 && !c.chained) {
            // Looks for a left word directly followed by a right word in the texts themselves,
            // independently of the one-hit-at-a-time reference.
            std::vector<std::uint32_t> phrase;
            for (std::size_t d = 0; d < docs.size(); ++d)
                for (std::size_t p = 0; p + 1 < docs[d].size(); ++p)
                    if (std::count(c.left.begin(), c.left.end(), docs[d][p]) != 0 &&
                        std::count(c.right.begin(), c.right.end(), docs[d][p + 1]) != 0) {
                        phrase.push_back(static_cast<std::uint32_t>(d + 1));
                        // One match is enough, so each document is listed once.
                        break;
                    }
            EXPECT_EQ(Documents(a), phrase);
        }
    }
}
