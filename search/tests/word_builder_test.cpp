// The word-list builder over scripted word streams: numbering of positions and granules, context
// words, ideographic pieces, the stop rule, hit-list coding and the word-number stream's checks.
#include "search/index/word_builder_env.h"

#include "search/base/word_order.h"
#include "search/index/comp_number.h"
#include "search/tests/char_tables.h"
#include "search/tests/index_test_streams.h"
#include "search/tests/test_host.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kstest {
namespace {

using namespace ksift::index;

// Drives the indexer with scripted words and checks what it writes. Each test describes items as
// lists of ScriptWord; Collect plays them through ScriptedStream into IndexFiles, ends the
// collection, then runs the second phase and decodes the outcome into a Collection. ParseAlpha
// rebuilds the entries from the word list, and the headers in the environment lead to each entry's
// hits. The phases have to run in that order, since the second reads streams the first wrote.
// Tests look at phase2 before the entries, which are filled only after the hit lists have been
// written.
struct ScriptWord {
    std::u16string text;
    std::uint32_t field = KS_FIELD_BODY;
    std::uint32_t wordClass = 0;
};

// A word stream that hands out a fixed list of words into the caller's record.
class ScriptedStream final : public IKSWordStream {
  public:
    ScriptedStream(std::vector<ScriptWord> words, KS_WORDINFO* record) : m_words(std::move(words)), m_record(record) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts: the stream lives on Collect's stack, so no reference may delete it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Init(KS_WORDSTREAM_INIT*) override { return KS_OK; }
    HRESULT ChangeSettings(ULONG, ULONG) override { return KS_E_NOTSUPPORTED; }
    HRESULT GetNextWord() override
    {
        KS_WORDINFO& r = *m_record;
        // Clears what the last word left, so the call at the end reports length 0 and not the
        // previous word again.
        r.flags = 0;
        r.length = 0;
        r.variantCount = 0;
        r.wordState = 0;
        r.style = 0;
        if (m_next >= m_words.size()) {
            r.flags = KS_WORD_END;
            return KS_RESERVATION;
        }
        const ScriptWord& w = m_words[m_next++];
        // The script's text has to fit r.text together with its terminator.
        std::copy(w.text.begin(), w.text.end(), r.text);
        r.text[w.text.size()] = 0;
        r.length = static_cast<std::uint16_t>(w.text.size());
        r.field = w.field;
        r.wordClass = w.wordClass;
        // m_next has already moved on, so the first word is number 1.
        r.wordNumber = static_cast<std::uint32_t>(m_next);
        r.flags = KS_WORD_COMPLETE;
        return KS_OK;
    }

  private:
    std::vector<ScriptWord> m_words;
    std::size_t m_next = 0;
    KS_WORDINFO* m_record;
};

// With an empty title Collect passes no title stream; the body stream is passed even when it has
// no words.
struct Item {
    std::vector<ScriptWord> title, body;
};

// ParseAlpha leaves hits empty; Collect fills them from the decoded hit lists.
struct Entry {
    std::u16string text;
    std::uint32_t field, state;
    std::vector<std::uint32_t> hits;
};

struct Collection {
    std::vector<HRESULT> itemResults;
    HRESULT end = 0, phase2 = 0;
    std::uint32_t granules = 0;
    std::vector<std::uint32_t> nextPositions;  // after each item
    std::vector<Entry> entries;                // in index order
    Bytes hitBytes;                            // packet 6
    std::uint32_t bitmapSize = 0, bitmapThreshold = 0;
};

// The tests that pass 1 in wordFlags get word positions as hits; those that pass 512 get granule
// numbers, so a word in the one-word items 1, 2 and 5 has the hits 1, 2, 5. Fields not set here
// are zero.
controls Settings(std::uint32_t wordFlags, int chunk = 4, int indexExists = 0)
{
    controls c{};
    c.wordFlags = wordFlags;
    c.fixedValue = 16;
    c.optionI = chunk;
    c.indexExists = indexExists;
    return c;
}

// Rebuilds the words from front-coded records. A record is two bytes skipped here, a two-byte
// length with the high byte first, six compressed numbers, the remaining UTF-16 units of the text
// and two closing bytes. Of the numbers, v[2] is the state, v[4] the field and v[5] the count of
// leading units shared with the previous word, so the records can only be read from the start.
std::vector<Entry> ParseAlpha(const Bytes& alpha)
{
    std::vector<Entry> out;
    std::u16string previous;
    for (std::size_t p = 0; p + 4 <= alpha.size();) {
        // The length counts the two closing bytes but not the four in front: 01 04 means 260,
        // hence 258 bytes of payload and a step of 264 to the next record.
        const std::size_t length = static_cast<std::size_t>(alpha[p + 2] << 8 | alpha[p + 3]);
        const std::uint8_t* r = alpha.data() + p + 4;
        const std::size_t size = length - 2;
        std::size_t pos = 0;
        std::uint32_t v[6];
        for (std::uint32_t& x : v)
            ReadCompNumber(r, size, &pos, kCompNumberFormat, &x);
        // After "abc", a v[5] of 2 and the single unit 'd' give "abd".
        std::u16string text = previous.substr(0, v[5]);
        for (; pos + 1 < size; pos += 2)
            text += static_cast<char16_t>(r[pos] << 8 | r[pos + 1]);
        out.push_back(Entry{text, v[4], v[2], {}});
        previous = text;
        p += 4 + size + 2;
    }
    return out;
}

// Runs one collection of `items` and phase II up to the hit lists (`damage` may alter "xwn").
Collection Collect(const controls& settings, const std::vector<Item>& items,
               void (*damage)(Bytes&) = nullptr, IKSCharConvert* convert = nullptr)
{
    Collection c;
    TestStreams s;
    BUFFIO_TAG* xwn = s.Add();
    BUFFIO_TAG* xgx = s.Add();
    BUFFIO_TAG* xal = s.Add();
    // The caller's settings are constant, so the converter goes into a copy.
    controls copy = settings;
    copy.convert = convert;
    // The deleter shuts the indexer down on every return below, including the early ones.
    std::unique_ptr<envirtag, void (*)(envirtag*)> env(InitializeIndexer(&copy), ShutDownIndexer);
    if (!env || InitPhaseI(env.get(), xwn) != KS_INDEX_OK) return c;
    auto title = std::make_unique<KS_WORDINFO>();
    auto content = std::make_unique<KS_WORDINFO>();
    std::uint32_t number = 0;
    for (const Item& item : items) {
        ScriptedStream t(item.title, title.get()), b(item.body, content.get());
        IndexFilesData data{};
        // Items are numbered from 1 in list order.
        data.itemNumber = ++number;
        data.indexNumber = 1;
        data.granules = xgx;
        data.title = item.title.empty() ? nullptr : &t;
        data.content = &b;
        c.itemResults.push_back(IndexFiles(env.get(), &data, title.get(), content.get(), 0));
        // Read after each item, as this is where the next item's positions begin.
        c.nextPositions.push_back(env->nextPosition);
    }
    ULONG granules = 0;
    c.end = EndIndexFiles(env.get(), nullptr, &granules);
    c.granules = granules;
    if (c.end != 0) return c;
    // A lambda, so that the first failing step ends the phase with its own result in phase2 while
    // Collect still returns what was gathered before.
    c.phase2 = [&]() -> HRESULT {
        if (const HRESULT hr = OutputWordList(env.get(), xal); FAILED(hr)) return hr;
        // Copied after OutputWordList and before EndPhaseI, while the first phase is still open.
        c.bitmapSize = env->bitmapSize;
        c.bitmapThreshold = env->bitmapThreshold;
        EndPhaseI(env.get());
        if (const HRESULT hr = InitPhaseII(env.get()); FAILED(hr)) return hr;
        if (const HRESULT hr = AllocateWordMem(env.get(), xal); FAILED(hr)) return hr;
        if (damage != nullptr) {
            // Alters a copy and writes it back from offset 0. The damage functions below keep the
            // size, so values change but the layout does not.
            Bytes bytes = s.Data(xwn);
            damage(bytes);
            BuffIOSeek(xwn, 0, 0, nullptr);
            BuffIOWrite(xwn, bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
        }
        if (const HRESULT hr = ReadNonRepeating(env.get(), xwn); FAILED(hr)) return hr;
        // CompressIndex appends the hit lists to the stream that already holds the granule data,
        // so the size at this point marks where they begin.
        const std::size_t xref = s.Data(xgx).size();
        if (const HRESULT hr = CompressIndex(env.get(), xgx); FAILED(hr)) return hr;
        const Bytes& all = s.Data(xgx);
        c.hitBytes.assign(all.begin() + static_cast<std::ptrdiff_t>(xref), all.end());
        c.entries = ParseAlpha(s.Data(xal));
        // Each entry's hits, through its header (word numbers follow the index order's links).
        std::uint32_t w = env->firstWord;
        for (Entry& e : c.entries) {
            // The offset counts from the start of the hit lists, the same base as hitBytes.
            // Entries and links are walked in step, which pairs them correctly only because both
            // follow the index order.
            const WordHeader& h = env->headers[w];
            e.hits = DecodeHits(Bytes(c.hitBytes.begin() + h.offset, c.hitBytes.begin() + h.offset + h.length));
            w = h.link;
        }
        return KS_INDEX_OK;
    }();
    return c;
}

// Body words of class 0, the defaults of ScriptWord.
std::vector<ScriptWord> Plain(std::initializer_list<const char16_t*> words)
{
    std::vector<ScriptWord> out;
    for (const char16_t* w : words)
        out.push_back({w});
    return out;
}

std::vector<ScriptWord> Repeat(const char16_t* word, int count)
{
    return std::vector<ScriptWord>(static_cast<std::size_t>(count), ScriptWord{word});
}

// The entry of `text` whose title and derived bits are exactly `bits`.
const Entry* Find(const Collection& c, const std::u16string& text, std::uint32_t bits = 0)
{
    // Other state bits, such as the style class, are ignored, and the first match in index order
    // wins. The pointer leads into c, which must outlive it.
    for (const Entry& e : c.entries)
        if (e.text == text && (e.state & (kWordStateTitle | kWordStateDerived)) == bits) return &e;
    return nullptr;
}

TEST(WordBuilder, PositionsLeaveAGapBetweenItems)
{
    struct Case {
        int lastPosition;
        std::uint32_t nextStart;
    };
    // Each start is one past a multiple of 256, but never close behind the last position: 300 is
    // followed by 513, while 500 skips 513, only 12 free positions away, and goes on to 769.
    // Likewise 256 is not followed by 257.
    const Case cases[] = {{300, 513}, {500, 769}, {256, 513}, {1, 257}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastPosition);
        const Collection r = Collect(Settings(1), {{{}, Repeat(u"word", c.lastPosition)}, {{}, Plain({u"next"})}});
        ASSERT_EQ(r.phase2, KS_INDEX_OK);
        EXPECT_EQ(r.nextPositions[0], c.nextStart);
        const Entry* next = Find(r, u"next");
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->hits, std::vector<std::uint32_t>{c.nextStart});
    }
}

TEST(WordBuilder, CollectsTheWordsAnItemYields)
{
    // Class 0x08 makes the builder index the pieces of a word too. Three units give 3 + 2 + 1 = 6
    // entries; the four units of the repeated case have ten pieces, of which seven differ.
    auto ideograph = [](std::u16string text) { return ScriptWord{std::move(text), KS_FIELD_BODY, 0x08}; };
    struct Case {
        const char* name;
        Item item;
        std::vector<std::pair<std::u16string, std::uint32_t>> expected;  // text and a state bit it must carry
    };
    // U+E001 stands before each open element and before the word itself; a meta name and its
    // content are joined with U+E000 in the same way.
    const std::u16string path = u"\uE001a\uE001b\uE001mail";
    const Case cases[] = {
        {"title and body", {Plain({u"same"}), Plain({u"same"})}, {{u"same", kWordStateTitle}, {u"same", 0}}},
        {"element path",
         {{}, {{u"a", KS_FIELD_START_TAG}, {u"b", KS_FIELD_START_TAG}, {u"mail"}, {u"b", KS_FIELD_TAG_REST}}},
         {{u"mail", 0}, {path, kWordStateDerived}}},
        {"meta content", {{}, {{u"author", KS_FIELD_META_NAME}, {u"ann", KS_FIELD_META_CONTENT}}},
         {{u"ann", 0}, {u"\uE000author\uE000ann", kWordStateDerived}}},
        {"ideographs", {{}, {ideograph(u"\u4E00\u4E8C\u4E09")}},
         {{u"\u4E00\u4E8C\u4E09", 0}, {u"\u4E00\u4E8C", 0}, {u"\u4E00", 0}, {u"\u4E8C\u4E09", 0}, {u"\u4E8C", 0}, {u"\u4E09", 0}}},
        // A piece is compared by its own units only, not by what follows it in the word: each text once.
        {"repeated ideographs", {{}, {ideograph(u"\u4E00\u4E8C\u4E00\u4E8C")}},
         {{u"\u4E00\u4E8C\u4E00\u4E8C", 0}, {u"\u4E00\u4E8C\u4E00", 0}, {u"\u4E00\u4E8C", 0}, {u"\u4E00", 0},
          {u"\u4E8C\u4E00\u4E8C", 0}, {u"\u4E8C\u4E00", 0}, {u"\u4E8C", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Collection r = Collect(Settings(512), {c.item});
        ASSERT_EQ(r.phase2, KS_INDEX_OK);
        // Equal sizes rule out surplus entries; the loop below only shows that the expected ones
        // are there.
        ASSERT_EQ(r.entries.size(), c.expected.size());
        for (const auto& [text, bit] : c.expected) {
            const Entry* e = Find(r, text, bit);
            EXPECT_NE(e, nullptr) << std::string(text.begin(), text.end());
        }
    }
    // The path and the meta prefix end with their element and with the next field.
    const Collection after =
        Collect(Settings(512), {{{}, {{u"a", KS_FIELD_START_TAG}, {u"a", KS_FIELD_TAG_REST}, {u"free"}}}});
    ASSERT_EQ(after.phase2, KS_INDEX_OK);
    // A path left open would add a derived entry for "free", making two.
    EXPECT_EQ(after.entries.size(), 1u);
}

TEST(WordBuilder, WordsAreCollectedInTheConvertersLowerCase)
{
    // The smallest cache the converter takes, so its segments are loaded again between the items.
    HostState tableHost;
    ksift::ComPtr<IKSCharConvert> convert = MakeConverter(tableHost, GeneratedTables(), 34816);
    const std::vector<Item> items = {{{}, Plain({u"\u00C9COLE", u"Stra\u00DFe", u"\u0391\u0392"})},
                                     {{}, Plain({u"\u00E9cole", u"\u03B1\u0392", u"STRA\u00DFE"})},
                                     {{}, Plain({u"\u00C9cOlE", u"\u03B1\u03B2"})}};
    const Collection r = Collect(Settings(512), items, nullptr, convert.Get());
    ASSERT_EQ(r.phase2, KS_INDEX_OK);
    struct Case {
        std::u16string text;
        std::size_t hits;
    };
    // Hits count items here: the first and third words occur in all three items, the second only
    // in the first two.
    const Case cases[] = {{u"\u00E9cole", 3}, {u"stra\u00DFe", 2}, {u"\u03B1\u03B2", 3}};
    // Eight words make three entries, because spellings that differ in case alone are merged.
    ASSERT_EQ(r.entries.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        const Entry* e = Find(r, c.text);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->hits.size(), c.hits);
    }
}

TEST(WordBuilder, GarbageStopsAnItemAtTheFirstCheckAfterTwentyThousandWords)
{
    std::vector<ScriptWord> garbage;
    // The digits of n in base 26, lowest first, make 25000 different words: 0 is "g", 1 is "gb",
    // 26 is "gab". As no word repeats, the number of entries tells how many words were taken.
    for (int n = 0; n < 25000; ++n) {
        std::u16string w = u"g";
        for (int k = n; k > 0; k /= 26)
            w += static_cast<char16_t>(u'a' + k % 26);
        garbage.push_back({w});
    }
    const Collection r = Collect(Settings(512), {{{}, garbage}, {{}, Plain({u"later"})}});
    ASSERT_EQ(r.phase2, KS_INDEX_OK);
    // Words 1 to 20095 are taken; the 20096th (the first 128th after 20000) ends the item.
    EXPECT_EQ(r.entries.size(), 20095u + 1u);
    // Stopping one item does not stop the collection: the item after it is still indexed.
    EXPECT_NE(Find(r, u"later"), nullptr);
}

// Thousands of distinct words arriving in no order, many sharing long prefixes (as context words do):
// each becomes one entry, in index order, with the positions it was seen at.
TEST(WordBuilder, ManyWordsKeepTheirEntriesOrderAndHits)
{
    struct Case {
        const char* name;
        std::u16string prefix;
        int distinct;
    };
    const Case cases[] = {
        {"plain", u"", 9000},
        {"shared prefix", u"\uE001conv\uE001part\uE001usr\uE001uid\uE001", 9000},
        {"few", u"w", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Base-23 digits, lowest first: 0 gives "k", 1 gives "kb", 23 gives "kab". The last digit
        // is never 0, so different numbers give different words.
        auto text = [&](int n) {
            std::u16string w = c.prefix + u"k";
            for (int k = n; k > 0; k /= 23)
                w += static_cast<char16_t>(u'a' + k % 23);
            return w;
        };
        std::vector<Item> items;
        // A fixed seed gives the same words in each run. The low 8 bits are dropped below because
        // in such a generator they repeat after short cycles.
        std::uint32_t seed = 7;
        // 1500 words keep each item well under the 20000 after which the garbage check can end it.
        for (int item = 0; item < 12; ++item) {
            Item it;
            for (int n = 0; n < 1500; ++n) {
                seed = seed * 1103515245u + 12345u;
                it.body.push_back({text(static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(c.distinct)))});
            }
            items.push_back(std::move(it));
        }
        const Collection r = Collect(Settings(1), items);
        ASSERT_EQ(r.phase2, KS_INDEX_OK);
        // The first 20 words of an item carry a style class of their own (their own entries).
        std::map<std::pair<std::u16string, bool>, std::vector<std::uint32_t>> expected;
        // The first item starts at position 1. Later starts are taken from the builder's own
        // nextPositions, so the size of the gaps is left to PositionsLeaveAGapBetweenItems.
        std::uint32_t start = 1;
        for (std::size_t i = 0; i < items.size(); ++i) {
            for (std::size_t n = 0; n < items[i].body.size(); ++n)
                expected[{items[i].body[n].text, n < 20}].push_back(start + static_cast<std::uint32_t>(n));
            start = r.nextPositions[i];
        }
        ASSERT_EQ(r.entries.size(), expected.size());
        for (std::size_t i = 0; i < r.entries.size(); ++i) {
            const Entry& e = r.entries[i];
            // A non-zero 0x7000 part marks an entry made from the first 20 words of items,
            // matching n < 20 in the key.
            const auto it = expected.find({e.text, (e.state & 0x7000) != 0});
            ASSERT_NE(it, expected.end()) << i;
            EXPECT_EQ(e.hits, it->second) << i;
            if (i > 0) {
                // Copies, because the comparison takes non-const pointers.
                std::u16string a = r.entries[i - 1].text, b = e.text;
                // Neighbours may be equal: a word seen both among the first 20 and later has two
                // entries with the same text.
                EXPECT_LE(KSIndexerUnicodeStrCmp(reinterpret_cast<unsigned short*>(a.data()),
                                                 reinterpret_cast<unsigned short*>(b.data())),
                          0)
                    << i;
            }
        }
    }
}

TEST(WordBuilder, HitListsAndBitmapSizes)
{
    // "b" in granules 1, 2 and 5 of five one-word items.
    const std::vector<Item> items = {{{}, Plain({u"b"})}, {{}, Plain({u"b"})}, {{}, Plain({u"x"})},
                                     {{}, Plain({u"y"})}, {{}, Plain({u"b"})}};
    struct Case {
        int indexExists;
        Bytes list;
    };
    // indexExists changes the coding but not the decoded hits: the same 1, 2, 5 take one byte in
    // one case and two in the other.
    const Case cases[] = {{0, {0x79}}, {1, {0x01, 0x72}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indexExists);
        const Collection r = Collect(Settings(512, 4, c.indexExists), items);
        ASSERT_EQ(r.phase2, KS_INDEX_OK);
        const Entry* b = Find(r, u"b");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->hits, (std::vector<std::uint32_t>{1, 2, 5}));
        EXPECT_EQ(r.hitBytes.size(), c.list.size() + 2);  // x and y take one byte each
        // "b" sorts before "x" and "y", so its list stands at the front of the hit bytes.
        EXPECT_EQ(Bytes(r.hitBytes.begin(), r.hitBytes.begin() + static_cast<std::ptrdiff_t>(c.list.size())), c.list);
    }
    // 100 granules: a bitmap of 14 bytes, kept by words with 7 hits or more.
    std::vector<Item> hundred(100, Item{{}, Plain({u"every"})});
    const Collection r = Collect(Settings(512), hundred);
    ASSERT_EQ(r.phase2, KS_INDEX_OK);
    EXPECT_EQ(r.granules, 100u);
    EXPECT_EQ(r.bitmapSize, 14u);
    EXPECT_EQ(r.bitmapThreshold, 7u);
    // The word opens each item, so its 100 occurrences share one style class and end up in one
    // entry.
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].hits.size(), 100u);
}

TEST(WordBuilder, DamagedWordNumberStreamIsRefused)
{
    struct Case {
        const char* name;
        void (*damage)(Bytes&);
        HRESULT expected;
    };
    // Two items of one word each: "xwn" is 1, 0, 512, sum, count, 2, 0, 512, sum, count.
    const Case cases[] = {
        {"sum", [](Bytes& b) { b[4] ^= 1; }, KS_E_BLD_SUM},
        {"count", [](Bytes& b) { b[8] ^= 1; }, KS_E_BLD_HIT_COUNT},
        {"word number", [](Bytes& b) { b[0] = 9; }, KS_E_BLD_XWN_NUMBER},
    };
    // The values 1, 0 and 512 fill bytes 0 to 3, so byte 4 lies in the sum and byte 8 in the
    // count. Number 9 names a word that does not exist, since only two were collected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Collection r = Collect(Settings(512), {{{}, Plain({u"one"})}, {{}, Plain({u"two"})}}, c.damage);
        EXPECT_EQ(r.phase2, c.expected);
    }
}

TEST(WordBuilder, UnusedHelpers)
{
    // 1000 is 31 * 32 + 8, so the base-32 digits 0, 31 and 8 come out as '0', 'V' and '8'; the
    // fourth byte takes the terminator.
    unsigned char out[4];
    ksimake5bit000(out, 1000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "0V8");
    const unsigned char text[] = {'a', 'b', 0xF0, 'c', 'd', 0xF0, 'e'};
    // A cut at 4 would fall inside the piece after the first 0xF0, so the result goes back to that
    // byte's index, 2. A length of 3 is within the limit and stays as it is.
    EXPECT_EQ(kstruncateword(text, 7, 4), 2);
    EXPECT_EQ(kstruncateword(text, 3, 4), 3);
}

}  // namespace
}  // namespace kstest
