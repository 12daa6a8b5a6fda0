// Index generation over real data items and word streams: hit stores, the builder's collection
// and writing rules, and whole generations checked against a plain tokenizer and a test-side
// reader of the written index.
#include "search/index/generate_index.h"

#include "search/base/vn_unknown.h"
#include "search/index/hit_chunks.h"
#include "search/index/index_verify.h"
#include "search/index/word_builder_env.h"
#include "search/tests/char_tables.h"
#include "search/tests/index_maker.h"
#include "search/tests/index_test_streams.h"
#include "search/tests/test_library.h"
#include "search/tests/test_host.h"
#include "search/tests/word_breaking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>

namespace kstest {
namespace {

using namespace ksift::index;

// ---- Hit stores -------------------------------------------------------------------------------

// 1..count, then `last`.
std::vector<ULONG> Ascending(ULONG count, ULONG last)
{
    // Yields count + 1 numbers, and `last` must exceed `count` to keep them ascending.
    // Ascending(69, 300) gives exactly the 70 hits that its row has room for.
    std::vector<ULONG> v;
    for (ULONG n = 1; n <= count; ++n)
        v.push_back(n);
    v.push_back(last);
    return v;
}

TEST(HitChunks, StoresReadBackInOrder)
{
    struct Case {
        const char* name;
        KS_ICFORMAT format;
        ULONG capacity;
        std::vector<ULONG> hits;
    };
    // For a bitmap the capacity is the highest number it can hold, for the two list formats it is
    // the number of hits. Each row fills its chunk completely, which the refusal of one more hit
    // relies on.
    const Case cases[] = {
        {"bitmap of 8", KS_IC_BITMAP, 8, {8}},
        {"bitmap across bytes", KS_IC_BITMAP, 100, {1, 2, 9, 64, 65, 100}},
        {"16-bit over three blocks", KS_IC_U16, 70, Ascending(69, 300)},
        {"32-bit", KS_IC_U32, 3, {7, 70000, 0xFFFFFFF0u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKS_BlockedHeap heap;
        ASSERT_EQ(heap.Init(64), KS_OK);
        CKS_IndexChunkMgr mgr;
        tagKS_IndexChunk chunk{};
        ASSERT_EQ(mgr.InitChunk(&chunk, &heap, c.capacity, c.format), KS_OK);
        for (ULONG n : c.hits)
            ASSERT_EQ(mgr.PutNextHit(&chunk, n), KS_OK);
        EXPECT_EQ(mgr.PutNextHit(&chunk, c.hits.back() + 1), KS_E_IC_END);  // full
        // Writing and reading move the same cursor, so the chunk has to be rewound before it can
        // be read from the start.
        ASSERT_EQ(mgr.Rewind(&chunk), KS_OK);
        std::vector<ULONG> back;
        ULONG n = 0;
        // The loop stops at any result other than KS_OK, so an error in the middle shows up as a
        // list that is too short.
        while (mgr.GetNextHit(&chunk, &n) == KS_OK)
            back.push_back(n);
        EXPECT_EQ(back, c.hits);
        if (c.capacity == 70) {
            EXPECT_EQ(mgr.Segments(), 2u);  // 140 bytes in blocks of 64
        }
    }
    // A bitmap with no bit set reads nothing; a repeated number is refused.
    CKS_BlockedHeap heap;
    ASSERT_EQ(heap.Init(4096), KS_OK);
    CKS_IndexChunkMgr mgr;
    tagKS_IndexChunk chunk{};
    ASSERT_EQ(mgr.InitChunk(&chunk, &heap, 8, KS_IC_BITMAP), KS_OK);
    ASSERT_EQ(mgr.PutNextHit(&chunk, 8), KS_OK);
    // The cursor stands on the next number that could be written: after hit 8 it is 9, one past
    // this bitmap's capacity.
    EXPECT_EQ(chunk.cursor, 9u);
    tagKS_IndexChunk list{};
    ASSERT_EQ(mgr.InitChunk(&list, &heap, 4, KS_IC_U16), KS_OK);
    ASSERT_EQ(mgr.PutNextHit(&list, 5), KS_OK);
    // The list has room for four hits and holds one, so the refusal is about the order and not
    // about space.
    EXPECT_EQ(mgr.PutNextHit(&list, 5), KS_E_IC_ORDER);
    tagKS_IndexChunk empty{};
    ASSERT_EQ(mgr.InitChunk(&empty, &heap, 40, KS_IC_BITMAP), KS_OK);
    ASSERT_EQ(mgr.Rewind(&empty), KS_OK);
    ULONG n = 0;
    EXPECT_EQ(mgr.GetNextHit(&empty, &n), KS_E_IC_END);
}

// The words of an index and the items that hold them (plain words only).
WordMap ReadWords(const Bytes& index)
{
    // Hit positions are dropped and only word to item names is kept, the same shape that Oracle
    // produces. A failed read is recorded but does not stop the caller, which then compares
    // against whatever was read.
    IndexContent content;
    EXPECT_EQ(ReadIndex(index, &content), KS_INDEX_OK);
    WordMap map;
    for (const MakerItem& item : content.items)
        for (const auto& [word, hits] : item.words)
            if (!hits.empty()) map[Ascii(word)].insert(item.item);
    return map;
}

// What Generate leaves behind for the checks. `produced` is false when the run returned no stream
// at all, which can go with a successful result; `index` is then empty.
struct Generation {
    HRESULT result = 0;
    Bytes index;
    bool produced = false;
    bool incremental = false;
    std::vector<std::string> files;  // host files left
};

// `memory` goes to InitIndexer. The other four are copied into the control's attributes, and only
// for a control of kind 0. Tests fill this by position, so the order of the members matters.
struct Options {
    ULONG memory = 0;
    std::uint16_t wordOptions = 15;
    std::uint16_t wordFlags = 0;
    std::uint16_t wordChunk = 4;
    std::uint32_t indexFlags = 0;
};

// Records every status report; answers `answer` to the `failAt`-th (0: never).
class StatusSite final : public IKSNotifySite {
  public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the site is a member of the fixture and not a heap object;
    // releasing it must never destroy it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT UpdateStatus(ULONG code, ULONG_PTR a, ULONG_PTR b) override
    {
        // The two arguments of status 16 are stored as 0, so Saw can match that code only with
        // zeros.
        codes.push_back({code, code == 16 ? 0 : a, code == 16 ? 0 : b});
        // The call is counted before the comparison, so failAt = 1 answers the first report, and 0
        // never matches.
        return ++calls == failAt ? answer : S_OK;
    }
    HRESULT MakeLogEntry(ULONG, ULONG, ULONG, ULONG) override { return S_OK; }

    bool Saw(ULONG code, ULONG_PTR a, ULONG_PTR b) const
    {
        return std::find(codes.begin(), codes.end(), std::array<ULONG_PTR, 3>{code, a, b}) != codes.end();
    }
    int Count(ULONG code) const
    {
        return static_cast<int>(std::count_if(codes.begin(), codes.end(), [&](const auto& c) { return c[0] == code; }));
    }

    // Both the list and the call counter grow across generations. A test that counts reports of
    // one run has to clear them before it.
    std::vector<std::array<ULONG_PTR, 3>> codes;
    int calls = 0;
    int failAt = 0;
    HRESULT answer = MakeHResult(0x80040016u);
};

// What one generation starts from and what it is given.
struct Input {
    // Tests fill this by position as {added, deleted, main, inc, options}. Empty bytes for `main`
    // or `inc` mean that there is no such index.
    std::vector<Document> added;
    std::vector<Document> deleted;  // group and item of existing items
    Bytes main, inc;
    Options options;
};

class GenerationTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The library gets plain pointers; the ComPtr members below own the objects for as long as
        // the fixture lives.
        library.convert = convert.Get();
        library.detect = detect.Get();
    }

    // A buffered reader over a copy of `bytes` (null for none).
    BUFFIO_TAG* Reader(const Bytes& bytes)
    {
        if (bytes.empty()) return nullptr;
        // The stream works on its own copy, so the caller's index bytes stay as they were and can
        // be compared or verified later.
        MemoryStream* s = MemoryStream::Create(host, std::make_shared<Bytes>(bytes));
        BUFFIO_TAG* h = nullptr;
        BuffIOInit(s, 0, &h);
        // Drops the creator's reference, so the buffered reader has to keep the stream alive. The
        // reader itself is handed on to InitIndexer and is not cleaned up here.
        s->Release();
        return h;
    }

    // Runs one generation from start to end: open the existing indexes, set the options, delete,
    // add, generate, then collect the output. A failure while opening or adding returns at once
    // with its result; a deletion that matches nothing is passed over.
    Generation Generate(const Input& run)
    {
        Generation g;
        for (const Document& d : run.added)
            library.documents[d.item] = d;
        _KTRIXGEN_CONTROL* raw = nullptr;
        g.result = InitIndexer(Reader(run.main), Reader(run.inc), &library, &library, &site, 0, run.options.memory, &raw);
        // Takes over the control before the result is looked at, so every early return below
        // cleans it up. A null pointer is left alone, because unique_ptr does not call its deleter
        // for null.
        std::unique_ptr<_KTRIXGEN_CONTROL, void (*)(_KTRIXGEN_CONTROL*)> control(raw, CleanUpIndexer);
        if (FAILED(g.result)) return g;
        control->convert = convert.Get();
        if (control->kind == 0) {
            control->attributes.wordOptions = run.options.wordOptions;
            control->attributes.wordFlags = run.options.wordFlags;
            control->attributes.wordChunk = run.options.wordChunk;
            control->attributes.indexFlags = run.options.indexFlags;
        }
        for (const Document& d : run.deleted) {
            __tagVARLENDATA gid = Blob(d.group), iid = Blob(d.item), info{};
            const HRESULT group = MatchAGroup(control.get(), &gid, &info);
            // The low two bits of a successful result say whether there was a match; 0 in both
            // means that the group is not in the index.
            if (FAILED(group) || (group & 3) == 0) continue;
            const HRESULT item = MatchAnItem(control.get(), &iid, &info);
            // The call names no item: it acts on the one that MatchAnItem has just found, so
            // nothing may come between the two.
            if (SUCCEEDED(item) && (item & 3) != 0) DeleteMatchedItem(control->state.get());
        }
        for (const Document& d : run.added) {
            const std::string itemInfo = "i" + d.item, groupInfo = "g";
            __tagVARLENDATA gid = Blob(d.group), iid = Blob(d.item), info = Blob(itemInfo), ginfo = Blob(groupInfo);
            // AddAnItem takes no group, so the right one has to be matched or newly added just
            // before each item, even when consecutive documents share it.
            const HRESULT group = MatchAGroup(control.get(), &gid, nullptr);
            if (FAILED(group)) return g.result = group, g;
            if ((group & 3) == 0 && FAILED(g.result = AddAGroup(control.get(), &gid, &ginfo))) return g;
            if (FAILED(g.result = AddAnItem(control.get(), &iid, &info))) return g;
        }
        BUFFIO_TAG* main = nullptr;
        BUFFIO_TAG* inc = nullptr;
        g.result = ksGenerateIndex(control.get(), nullptr, &main, &inc);
        BUFFIO_TAG* out = main != nullptr ? main : inc;
        g.incremental = inc != nullptr;
        if (out != nullptr) {
            g.produced = true;
            // The name has to be fetched while the reader is still open. It leads to the written
            // file, whose bytes are copied and which is then removed from the host, so that the
            // list of files below holds only what the run left behind.
            auto* moniker = static_cast<MemoryMoniker*>(BuffIOGetKSMoniker(out));
            const std::string name = moniker != nullptr ? moniker->Name() : "";
            BuffIOCleanup(out, 0);
            if (const Bytes* bytes = host.File(name)) g.index = *bytes;
            host.files.erase(name);
        }
        // The control is destroyed before the files are listed, so anything that its cleanup
        // removes does not count as left over.
        control.reset();
        for (const auto& [name, bytes] : host.files)
            g.files.push_back(name);
        return g;
    }

    // Apart from `host`, so that the reads and streams of the converter's tables do not enter the
    // counts that faults and leak checks use. Both hosts come before the members that use them and
    // are therefore destroyed after them.
    HostState tableHost;
    HostState host;
    ksift::ComPtr<IKSCharConvert> convert = MakeConverter(tableHost, GeneratedTables());
    ksift::ComPtr<IKSDetect> detect = ksift::ComPtr<IKSDetect>::Adopt(CreateIKSDetect());
    Library library{host};
    StatusSite site;
};

// A word of letters only, different for every number.
std::string Letters(int n)
{
    // Writes n in base 26, lowest digit first, after a fixed 'q': 27 is 1 and 1 and gives "qbb",
    // 26 gives "qab", 0 gives just "q". The highest digit is never zero, so different numbers
    // cannot give the same word.
    std::string s = "q";
    for (; n > 0; n /= 26)
        s += static_cast<char>('a' + n % 26);
    return s;
}

std::vector<Document> Corpus(int count)
{
    static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                        "hotel", "india", "juliet", "kilo", "lima", "mike", "november"};
    std::vector<Document> docs;
    // Nothing is random, so each call gives the same text. Seven documents share a group, and each
    // has 100 to 112 common words with a Letters word after every second one. As k stays below
    // 131, the number i * 131 + k belongs to a single document: i = 1 and k = 2 give "lima" and
    // Letters(133), which is "qdf".
    for (int i = 0; i < count; ++i) {
        Document d{"group" + std::to_string(i / 7), "item" + std::to_string(i), "", ""};
        for (int k = 0; k < 100 + i % 13; ++k)
            d.body += std::string(words[(i * 7 + k * k) % 14]) + (k % 2 == 0 ? " " + Letters(i * 131 + k) : "") + " ";
        docs.push_back(d);
    }
    return docs;
}

// Every check over `main` and `inc` (empty: not given); the result when nothing is reported is 0x00040000.
HRESULT Verify(const Bytes& main, const Bytes& inc)
{
    HostState host;
    IStream* m = MemoryStream::Create(host, std::make_shared<Bytes>(main));
    IStream* i = inc.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(inc));
    // The flags ask for the main index alone with 0x10000 and add 0x20000 when an incremental one
    // is given too.
    __MIDL_IKSIndexer_0002 options{0, 5, 0x0FFF, inc.empty() ? 0x10000u : 0x30000u};
    const HRESULT hr = KSCheckIndexes(m, i, nullptr, nullptr, &options);
    m->Release();
    if (i != nullptr) i->Release();
    return hr;
}

TEST_F(GenerationTest, WordsMatchTheOracleAtEveryBudget)
{
    const std::vector<Document> docs = Corpus(240);
    // Built from the documents alone, so one expected map serves all rows: neither the budget nor
    // the word options may change which words lead to which items.
    const WordMap oracle = Oracle(docs);
    struct Case {
        const char* name;
        Options options;
        bool partial;
    };
    const Case cases[] = {
        {"granules, large budget", {0x4000000, 15, 0, 4, 0}, false},
        {"positions, large budget", {0x4000000, 15, 1, 1, 15}, false},
        {"granules, minimum budget", {1, 15, 0, 4, 0}, true},
        {"positions, minimum budget, scrambled", {1, 15, 1, 1, 15}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The site is shared by all rows; without this the counts of 10 and 11 would still include
        // the reports of earlier runs.
        site.codes.clear();
        const Generation g = Generate({docs, {}, {}, {}, c.options});
        ASSERT_EQ(g.result, KS_INDEX_OK);
        ASSERT_TRUE(g.produced);
        EXPECT_EQ(ReadWords(g.index), oracle);
        IndexContent content;
        ASSERT_EQ(ReadIndex(g.index, &content), KS_INDEX_OK);
        EXPECT_EQ(content.items.size(), docs.size());  // no item indexed twice
        EXPECT_EQ(Verify(g.index, {}), KS_INDEX_OK);
        EXPECT_EQ(site.Count(11) > 0, c.partial);  // partial indexes were written
        EXPECT_EQ(site.Count(10) > 0, c.partial);  // and merged
        EXPECT_TRUE(g.files.empty()) << g.files.front();  // nothing but the returned index was left
        // The same input and budget give the same bytes.
        const Generation again = Generate({docs, {}, {}, {}, c.options});
        EXPECT_EQ(again.index, g.index);
    }
}

Document Doc(const std::string& group, const std::string& item, const std::string& body, const std::string& title = "")
{
    return Document{group, item, title, body};
}

TEST_F(GenerationTest, NothingToIndexGivesNoStream)
{
    struct Case {
        const char* name;
        std::vector<Document> added;
    };
    // Both rows end alike, but the second does add items: their text, empty or punctuation only,
    // gives no words.
    const Case cases[] = {
        {"no item", {}},
        {"items without words", {Doc("g", "a", ""), Doc("g", "b", "... !!!")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site.codes.clear();
        const Generation g = Generate({c.added, {}, {}, {}, {}});
        EXPECT_EQ(g.result, KS_INDEX_OK);
        EXPECT_FALSE(g.produced);
        EXPECT_TRUE(g.files.empty());
    }
    // The list is cleared for each row, so this looks at the reports of the last one, the items
    // without words.
    EXPECT_TRUE(site.Saw(15, 0, 0));  // nothing to index, no index existed
}

TEST_F(GenerationTest, TitlesOnlyNeverAskForContent)
{
    const std::vector<Document> docs = {Doc("g", "a", "body words", "Title One"), Doc("g", "b", "more", "two")};
    Options titles;
    titles.wordOptions = 0;
    const Generation g = Generate({docs, {}, {}, {}, titles});
    ASSERT_EQ(g.result, KS_INDEX_OK);
    // The word map alone could not tell body text that was never fetched from text that was
    // fetched and dropped; the library's counter can.
    EXPECT_EQ(library.contentAsked, 0);
    EXPECT_EQ(ReadWords(g.index), (WordMap{{"title", {"a"}}, {"one", {"a"}}, {"two", {"b"}}}));
}

TEST_F(GenerationTest, IncrementalIndexesCarryDeletionsAndMergeIntoTheExistingOne)
{
    const std::vector<Document> first = {Doc("g1", "a", "apple berry"), Doc("g1", "b", "berry cherry"),
                                         Doc("g2", "c", "cherry date")};
    // Without an existing index the result is a main index; the runs below are given that one and
    // therefore return an incremental index.
    const Generation main = Generate({first, {}, {}, {}, {}});
    ASSERT_EQ(main.result, KS_INDEX_OK);
    ASSERT_FALSE(main.incremental);

    // A deletion alone: an incremental index without words that lists the deleted main item.
    const Generation deletion = Generate({{}, {Doc("g1", "b", "")}, main.index, {}, {}});
    ASSERT_EQ(deletion.result, KS_INDEX_OK);
    ASSERT_TRUE(deletion.produced && deletion.incremental);
    IndexContent content;
    ASSERT_EQ(ReadIndex(deletion.index, &content), KS_INDEX_OK);
    EXPECT_TRUE(content.items.empty());
    // Item b was the second one added to the main index, hence number 2.
    EXPECT_EQ(content.mainDeleted, std::vector<std::uint32_t>{2});
    EXPECT_TRUE(deletion.files.empty());
    EXPECT_EQ(Verify(main.index, deletion.index), KS_INDEX_OK);

    // New items on top of that incremental index: merged into it, its deletion kept.
    const std::vector<Document> second = {Doc("g2", "d", "elder fig"), Doc("g3", "e", "fig grape")};
    const Generation inc = Generate({second, {}, main.index, deletion.index, {}});
    ASSERT_EQ(inc.result, KS_INDEX_OK);
    ASSERT_TRUE(inc.produced && inc.incremental);
    EXPECT_TRUE(site.Saw(10, 2, 2));
    // Only the words of the new items are expected, as those of the first three documents stay in
    // the main index.
    EXPECT_EQ(ReadWords(inc.index), Oracle(second));
    ASSERT_EQ(ReadIndex(inc.index, &content), KS_INDEX_OK);
    EXPECT_EQ(content.items.size(), 2u);
    EXPECT_EQ(content.mainDeleted, std::vector<std::uint32_t>{2});
    EXPECT_TRUE(inc.files.empty()) << inc.files.front();
    EXPECT_EQ(Verify(main.index, inc.index), KS_INDEX_OK);
}

TEST_F(GenerationTest, AnItemLargerThanTheBudgetGoesOnInTheNextPartialIndex)
{
    // 80000 words, a quarter of them new: far past the minimum budget, never garbage.
    Document big = Doc("g", "big", "");
    // k % 4 == 0 gives 20000 different Letters words, and the other 60000 are all "common", so
    // both many entries and one very long hit list build up within a single item.
    for (int k = 0; k < 80000; ++k)
        big.body += (k % 4 == 0 ? Letters(k + 7) : std::string("common")) + " ";
    const std::vector<Document> docs = {Doc("g", "before", "small words"), big, Doc("g", "after", "tail words")};
    Options tight;
    tight.memory = 1;
    const Generation g = Generate({docs, {}, {}, {}, tight});
    ASSERT_EQ(g.result, KS_INDEX_OK);
    EXPECT_GT(site.Count(11), 0);
    EXPECT_EQ(ReadWords(g.index), Oracle(docs));
    IndexContent content;
    ASSERT_EQ(ReadIndex(g.index, &content), KS_INDEX_OK);
    // The hits of "big" are spread over several partial indexes, yet merging must join them under
    // one item and not list it again for each part.
    EXPECT_EQ(content.items.size(), 3u);  // each item listed once
}

TEST_F(GenerationTest, EveryFailureEndsCleanly)
{
    const std::vector<Document> docs = {Doc("g", "a", "alpha beta"), Doc("g", "b", "beta gamma"),
                                        Doc("h", "c", "delta")};
    // The number of live objects before any fault. Every run below, failed or not, has to come
    // back to it.
    const LONG objects = IVNUnknown::m_cObjRef;
    // Pointers to members let one loop drive all four kinds of fault: `at` is the call number that
    // is to fail and `count` the number of such calls made so far.
    struct Fault {
        const char* name;
        int HostState::*at;
        int HostState::*count;  // calls so far: faults count over the host's life
    };
    const Fault faults[] = {{"open", &HostState::failOpenAt, &HostState::opens},
                            {"write", &HostState::failWriteAt, &HostState::writes},
                            {"moniker", &HostState::failMonikerAt, &HostState::monikerRequests},
                            {"read", &HostState::failReadAt, &HostState::reads}};
    for (const Fault& f : faults) {
        int failures = 0;
        for (int k = 1; k < 400; ++k) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(k));
            // The host never resets its counts, so the k-th call of this run is the calls so far
            // plus k. Each round moves the fault one call further on.
            host.*f.at = host.*f.count + k;
            site.codes.clear();
            library.documents.clear();
            const Generation g = Generate({docs, {}, {}, {}, {}});
            // Switched off again so that it cannot strike in the next round or while another kind
            // of fault is tested.
            host.*f.at = 0;
            EXPECT_TRUE(g.files.empty()) << g.files.front();
            EXPECT_EQ(IVNUnknown::m_cObjRef, objects);
            EXPECT_EQ(host.monikersMade, host.monikersReleased);
            EXPECT_EQ(host.LiveStreams(), 0);
            host.files.clear();
            // Counts every round, including the last one that succeeds, so more than 1 means that
            // at least one earlier round did not finish with a full index.
            ++failures;
            // An item whose word streams failed is indexed without them when the site lets it (status 23).
            if (SUCCEEDED(g.result) && site.Count(23) != 0) continue;
            // A result complete despite the fault setting ends the search for this kind; its words
            // must then match the oracle exactly.
            if (SUCCEEDED(g.result)) {
                EXPECT_EQ(ReadWords(g.index), Oracle(docs));
                break;
            }
        }
        EXPECT_GT(failures, 1) << f.name;
    }
    // Every status answered negatively ends the run with that answer or as stopped.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        site.codes.clear();
        // failAt counts from the start of a run, so the call counter has to go back to 0 along
        // with the codes.
        site.calls = 0;
        site.failAt = k;
        const Generation g = Generate({docs, {}, {}, {}, {}});
        site.failAt = 0;
        EXPECT_TRUE(g.files.empty()) << g.files.front();
        EXPECT_EQ(IVNUnknown::m_cObjRef, objects);
        host.files.clear();
        // A negative answer has to end the run, so success means that fewer than k statuses were
        // reported and every one of them has been tried.
        if (g.result == KS_INDEX_OK) break;
        EXPECT_TRUE(g.result == site.answer || g.result == KS_E_GEN_STOPPED) << std::hex << g.result;
        EXPECT_EQ(host.monikersMade, host.monikersReleased);
        // Keeps the loop finite in case no run ever succeeds.
        ASSERT_LT(k, 2000);
    }
}

TEST_F(GenerationTest, ConversationDocumentsGetTheirElementPaths)
{
    // A conversation document as the archive stores them: words under their element path.
    Document xml = Doc("archive", "conv1",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<conv><part><usr><uid>alice</uid></usr>"
                       "<usr><uid>bob</uid></usr></part><msg>Hello there</msg></conv>");
    // With this format the words are indexed twice: plain, and joined with the names of the
    // elements around them, each preceded by '?'. Thus "alice" inside conv, part, usr and uid is
    // also found as "?conv?part?usr?uid?alice".
    xml.format = 253;
    const Generation g = Generate({{xml}, {}, {}, {}, {}});
    ASSERT_EQ(g.result, KS_INDEX_OK);
    const WordMap words = ReadWords(g.index);
    for (const char* w : {"alice", "bob", "hello", "there", "?conv?part?usr?uid?alice", "?conv?part?usr?uid?bob",
                          "?conv?msg?hello"}) {
        const auto it = words.find(w);
        ASSERT_NE(it, words.end()) << w;
        EXPECT_EQ(it->second, std::set<std::string>{"conv1"}) << w;
    }
}

TEST_F(GenerationTest, ConversationAttributesAndPiecesStayWithinTheirWords)
{
    // Context words of attribute values and pieces of words are counted, not terminated: ordering them
    // must not read past their ends (the sanitizer builds catch it).
    std::vector<Document> docs;
    // The six documents differ only in single digits near the end of a value or word, such as
    // 44D9A500 and 44D9A501, so ordering their words has to compare long equal beginnings up to
    // the last character.
    for (int i = 0; i < 6; ++i) {
        Document d = Doc("archive", "conv" + std::to_string(i),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<conv time=\"44D9A50" + std::to_string(i) +
                             "\" sid=\"[0A1B2C3D-11111111-22222222-3333-000" + std::to_string(i) +
                             "]\" >\r\n<part><usr uid=\"jsmith\" dn=\"cn=jsmith,o=acme\" pidx=\"1\" />\r\n</part>\r\n"
                             "<evt type=\"6\" pidx=\"1\">\r\n<txt>zebra number" + std::to_string(i) +
                             "</txt>\r\n</evt>\r\n</conv>\r\n");
        d.format = 253;
        docs.push_back(d);
    }
    const Generation g = Generate({docs, {}, {}, {}, {}});
    ASSERT_EQ(g.result, KS_INDEX_OK);
    const WordMap words = ReadWords(g.index);
    const auto zebra = words.find("zebra");
    ASSERT_NE(zebra, words.end());
    // "zebra" is in every document, so its entry must hold all six items.
    EXPECT_EQ(zebra->second.size(), docs.size());
    EXPECT_NE(words.find("jsmith"), words.end());
}

TEST_F(GenerationTest, ThreePartialIndexesMergeTheLastTwoFirst)
{
    const std::vector<Document> docs = Corpus(440);  // three collections at the minimum budget
    Options tight;
    tight.memory = 1;
    // The host's list of deleted files is kept across runs; cleared here, it shows the deletions
    // of this generation only.
    host.deleted.clear();
    const Generation g = Generate({docs, {}, {}, {}, tight});
    ASSERT_EQ(g.result, KS_INDEX_OK);
    ASSERT_EQ(site.Count(11), 2);
    EXPECT_TRUE(site.Saw(10, 3, 2));
    EXPECT_EQ(ReadWords(g.index), Oracle(docs));
    // The partial indexes in the order their merges deleted them: the first one goes last.
    std::vector<std::string> partials;
    for (const std::string& name : host.deleted)
        if (name.rfind("tempidxf.idx", 0) == 0) partials.push_back(name);
    ASSERT_EQ(partials.size(), 3u);
    // The second and third partial indexes are merged with each other, and that result is then
    // merged with the first. The first carries the bare name and is therefore deleted last.
    EXPECT_EQ(partials.back(), "tempidxf.idx");
}

}  // namespace
}  // namespace kstest
