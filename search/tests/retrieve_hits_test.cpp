// Hits through the retrieve object, as the archive asks for them: Init(repository, 1, no site),
// EnumHits over the main and incremental index the indexer object wrote, then Next one hit at a
// time. After each indexer run the hits of every query equal what a plain evaluator finds among
// the live documents, the count equals the hits delivered, and no engine object is left over.
#include "search/base/vn_unknown.h"
#include "search/retrieve/hit_enum.h"
#include "search/ksift.h"
#include "search/tests/char_tables.h"
#include "search/tests/indexer_fixture.h"
#include "search/tests/test_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kstest {
namespace {

using Words = std::vector<std::string>;  // a document's words in order, lower case

// Cuts the text at every character that is not a letter, digits included, and lowers the case:
// "Amber, basil2x" gives amber, basil, x. The space added to the text closes the last word, which
// would otherwise be lost.
Words InOrder(const std::string& text)
{
    Words out;
    std::string word;
    for (const char ch : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(ch))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    return out;
}

bool Has(const Words& w, const std::string& word)
{
    return std::find(w.begin(), w.end(), word) != w.end();
}

bool HasPrefix(const Words& w, const std::string& prefix)
{
    // rfind with start 0 can match only at the beginning of the word, so this is a prefix test and
    // not a substring search.
    return std::any_of(w.begin(), w.end(), [&](const std::string& x) { return x.rfind(prefix, 0) == 0; });
}

// Whether `b` stands within `n` words after or before `a`.
bool Near(const Words& w, const std::string& a, const std::string& b, std::size_t n, bool adjacentOnly)
{
    for (std::size_t i = 0; i < w.size(); ++i)
        for (std::size_t j = 0; j < w.size(); ++j) {
            if (w[i] != a || w[j] != b) continue;
            // With adjacentOnly the order counts and n is ignored: b has to be the very next word.
            // Otherwise either order will do, and the smaller index is taken from the larger
            // because the type is unsigned. With a at 4, b at 2 and n = 2 the distance is 2 and
            // the test holds.
            if (adjacentOnly ? j == i + 1 : (i > j ? i - j : j - i) <= n) return true;
        }
    return false;
}

struct Hit {
    std::string item;
    ULONG number;
    ULONG relevance;
    std::string group;
};

// The length field goes in as the buffer size and comes back as the length of the ID, which is not
// zero-terminated. A failed call gives an empty string, which then shows up as an unexpected item
// in the comparison with the live documents.
std::string ItemID(IKSDataItem* item)
{
    std::uint8_t id[256];
    __tagVARLENDATA v{sizeof id, id};
    if (item->GetItemID(&v) != KS_OK) return {};
    return std::string(reinterpret_cast<char*>(id), v.length);
}

std::string GroupID(IKSDataItem* item)
{
    std::uint8_t id[256];
    __tagVARLENDATA v{sizeof id, id};
    if (item->GetGroupID(&v) != KS_OK) return {};
    return std::string(reinterpret_cast<char*>(id), v.length);
}

// Keeps two views of the same documents in step: main and inc hold the index as bytes, live holds
// what a search ought to find. Apply changes both, Run searches the bytes, and the tests compare
// the hits with live. Indexer and retrieve objects are made afresh for each call, so nothing but
// the bytes carries over from one run to the next.
class RetrieveTest : public IndexerFixture {
  public:
    RetrieveTest() : IndexerFixture(1) {}

    // One indexer run: each document replaces the live one of its ID (or is deleted), then Generate.
    HRESULT Apply(const std::vector<std::pair<bool, Document>>& updates, ULONG flags = 6, ULONG memory = 0,
                  bool scramble = true)
    {
        auto indexer = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
        // The stream gets its own copy of the bytes, so main stays as it was until the result of
        // Generate is taken over. An empty vector means there is no such index yet and is passed
        // as a null stream.
        IStream* m = main.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(main));
        IStream* i = inc.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(inc));
        HRESULT hr = indexer->Init(m, i, &library, flags, memory, nullptr, convert.Get());
        if (m != nullptr) m->Release();
        if (i != nullptr) i->Release();
        if (FAILED(hr)) return hr;
        // Attributes are set only for the run that creates the index; later runs open the one that
        // exists. That is why scramble, which changes just the lowest bit of one field (15 or 14),
        // has no effect once main is there.
        if (main.empty()) {
            tag_INDEX_ATTRIBUTES a{0, nullptr, 15, 1, scramble ? 15u : 14u, 1, 10, 4, 0, 0, 0};
            if (FAILED(hr = indexer->SetIndexAttributes(&a))) return hr;
        }
        // Bit 0 of flags is the synchronise mode in the table of runs below. In this mode every
        // live document is shown to MatchDataItem before the updates, and the model goes on
        // expecting all of them after the run.
        if ((flags & 1) != 0)
            for (const auto& [id, d] : live) {
                auto found = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
                found->Init(&library, convert.Get(), detect.Get());
                indexer->MatchDataItem(Item(d).Get(), found.Get());
            }
        for (const auto& [remove, doc] : updates) {
            auto item = Item(doc);
            auto found = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
            found->Init(&library, convert.Get(), detect.Get());
            // DeleteDataItem is not told which item to delete, so it has to come straight after
            // the match that found it. A replacement is thus a delete of the old entry followed by
            // AddDataItem below. With no main index there is nothing to match.
            if (!main.empty() && indexer->MatchDataItem(item.Get(), found.Get()) == 0) {
                EXPECT_EQ(indexer->DeleteDataItem(nullptr), 0);
            }
            if (remove) {
                live.erase(doc.item);
                continue;
            }
            // The repository and the model take the new text before the item is added. An error
            // return from here on leaves live ahead of main and inc, so a test has to stop on a
            // nonzero result, as the ASSERT_EQ around each Apply does.
            library.documents[doc.item] = doc;
            live[doc.item] = doc;
            if (FAILED(hr = indexer->AddDataItem(item.Get()))) return hr;
        }
        IKSMoniker* newMain = nullptr;
        IKSMoniker* newInc = nullptr;
        if (FAILED(hr = indexer->Generate(nullptr, &newMain, &newInc))) return hr;
        // A new main index makes the old incremental one obsolete, so inc is cleared first and
        // filled again only if the same run also gave a new one. In the other order a fresh inc
        // would be wiped. If a run gives neither, both stay as they are.
        if (newMain != nullptr) {
            main = Take(newMain);
            inc.clear();
        }
        if (newInc != nullptr) inc = Take(newInc);
        return 0;
    }

    // An empty text adds no content at all, which is how the tests get a query that is valid but
    // has nothing to search for.
    ksift::ComPtr<IKSQuery> Query(const std::string& text, const std::string& title = {})
    {
        auto query = ksift::ComPtr<IKSQuery>::Adopt(KSCreateIKSQuery217());
        EXPECT_EQ(query->Init(convert.Get(), nullptr), 0);
        if (!text.empty()) {
            std::u16string t(text.begin(), text.end());
            EXPECT_EQ(query->AddContent(reinterpret_cast<unsigned short*>(t.data()), 100), 0);
        }
        if (!title.empty()) {
            std::u16string t(title.begin(), title.end());
            query->SetTitle(reinterpret_cast<unsigned short*>(t.data()));
        }
        return query;
    }

    // The archive's calls; *result receives EnumHits' result. A null `count` asks for no count.
    std::vector<Hit> Run(IKSQuery* query, HRESULT* result, ULONG* count)
    {
        std::vector<Hit> hits;
        auto retrieve = ksift::ComPtr<IKSRetrieve>::Adopt(KSCreateIKSRetrieve217());
        EXPECT_EQ(retrieve->Init(&library, 1, nullptr), 0);
        IStream* m = main.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(main));
        IStream* i = inc.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(inc));
        ksift::ComPtr<IEnumKSDataItem> e;
        // EnumHits leaves the count unwritten when there is no hit, so it has to start at 0 for
        // "nosuchword" to compare equal to an empty list.
        if (count != nullptr) *count = 0;
        *result = retrieve->EnumHits(m, i, query, nullptr, count, e.Put());
        // The test gives up its stream references before reading a single hit, as a caller may;
        // the enumerator must hold references of its own to whatever it still reads.
        if (m != nullptr) m->Release();
        if (i != nullptr) i->Release();
        if (*result != 0) return hits;
        for (;;) {
            IKSDataItem* item = nullptr;
            ULONG fetched = 0;
            // Asks for one hit at a time, so 1 can only mean the end, with nothing fetched. Any
            // other nonzero result is a test failure and also ends the loop.
            const HRESULT hr = e->Next(1, &item, &fetched);
            if (hr != 0) {
                EXPECT_EQ(hr, 1);
                EXPECT_EQ(fetched, 0u);
                break;
            }
            Hit hit{ItemID(item), 0, 0, GroupID(item)};
            item->GetItemNumber(&hit.number);
            item->GetRelevance(&hit.relevance);
            // Each delivered item belongs to the caller. It is released once its strings and
            // numbers are copied into hit; otherwise ExpectNothingLeft would count it.
            item->Release();
            hits.push_back(hit);
        }
        return hits;
    }

    // Only meaningful once every smart pointer and stream of the test is gone, since those count
    // as well. The tests therefore close a scope, or call Reset and Release by hand, before they
    // come here.
    void ExpectNothingLeft()
    {
        EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
        EXPECT_EQ(host.LiveStreams(), 0);
    }

    // The site for contexts a test builds directly; the retrieve objects are given none.
    RecordingSite quiet;
    Bytes main, inc;
    // The model: the current text of each document by item ID, without the deleted ones.
    std::map<std::string, Document> live;
};

const char* const kWords[] = {"amber", "basil", "cedar", "dune", "ember", "fjord", "grove", "heath", "inlet", "jade"};

// Builds a document that depends on n and version alone, so expected hits can be worked out again
// at any time. Doc(1) has 6 + 1 words starting at index 3: dune ember fjord grove heath inlet
// jade, then vatag. Version sets the stride through the list: Doc(5, 2) steps by 3 from index 5
// and gives fjord inlet basil ember heath amber, then vctag.
Document Doc(int n, int version = 0)
{
    Document d{"group" + std::to_string(n % 4), "item" + std::to_string(n), "", ""};
    for (int k = 0; k < 6 + n % 5; ++k)
        d.body += std::string(kWords[(n * 3 + k * (version + 1)) % 10]) + " ";
    // The version is written as a letter, because InOrder would split the tag at a digit. Version
    // 1 gives "vbtag", which is what the query "vb*" looks for.
    d.body += "v" + std::string(1, static_cast<char>('a' + version % 26)) + "tag";
    return d;
}

// The range is half open: Adds(0, 12) gives item0 to item11.
std::vector<std::pair<bool, Document>> Adds(int from, int to, int version = 0)
{
    std::vector<std::pair<bool, Document>> u;
    for (int n = from; n < to; ++n)
        u.push_back({false, Doc(n, version)});
    return u;
}

struct QueryCase {
    const char* text;
    std::function<bool(const Words&)> holds;
};

// Text and predicate state the same condition twice and have to be changed together. The
// predicates see lower-case words in document order. The phrase holds only for basil directly
// before ember, while the /2 form holds in either order. Both the index test and the scan test go
// through this table, so a new row is checked in both modes.
const QueryCase kQueries[] = {
    {"amber", [](const Words& w) { return Has(w, "amber"); }},
    {"amber AND cedar", [](const Words& w) { return Has(w, "amber") && Has(w, "cedar"); }},
    {"dune OR jade", [](const Words& w) { return Has(w, "dune") || Has(w, "jade"); }},
    {"grove AND NOT heath", [](const Words& w) { return Has(w, "grove") && !Has(w, "heath"); }},
    {"\"basil ember\"", [](const Words& w) { return Near(w, "basil", "ember", 1, true); }},
    {"(/2 fjord inlet)", [](const Words& w) { return Near(w, "fjord", "inlet", 2, false); }},
    {"vb*", [](const Words& w) { return HasPrefix(w, "vb"); }},
    {"vatag | vctag", [](const Words& w) { return Has(w, "vatag") || Has(w, "vctag"); }},
    {"vatag", [](const Words& w) { return Has(w, "vatag"); }},
    {"amber | vctag", [](const Words& w) { return Has(w, "amber") || Has(w, "vctag"); }},
    {"nosuchword", [](const Words&) { return false; }},
    {"NOT amber", [](const Words& w) { return !Has(w, "amber"); }},
};

// Expected hits are computed afresh from live after each run and compared as sets, since the order
// of hits is not fixed here; the order only has to be the same with and without a count.
TEST_F(RetrieveTest, HitsOverEachIndexerRunAreTheLiveDocumentsThatMatch)
{
    struct Row {
        const char* name;
        std::vector<std::pair<bool, Document>> updates;
        ULONG flags;
        ULONG memory;
    };
    // The rows build on each other and cannot be reordered freely: each run starts from the index
    // the row before it left. Row two replaces items 1 and 5, deletes 3 and adds 20; row three
    // then deletes that replaced item 5 and replaces item 1 once more. The number of live
    // documents goes 12, 12, 12, 13, 33.
    const Row rows[] = {
        {"new index", Adds(0, 12), 6, 0},
        {"replacements and deletions", {{false, Doc(1, 1)}, {false, Doc(5, 2)}, {true, Doc(3)}, {false, Doc(20)}}, 6, 0},
        {"more into the incremental index", {{false, Doc(21)}, {true, Doc(5)}, {false, Doc(1, 3)}}, 4, 0},
        {"synchronise mode", {{false, Doc(22)}}, 7, 0},
        {"minimum budget", Adds(30, 50, 4), 6, 1},
    };
    // Clearing all three members makes the first row create a new index, which is the only run
    // where the scramble setting is applied.
    for (const bool scramble : {true, false}) {
        main.clear();
        inc.clear();
        live.clear();
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (scramble ? ", scrambled" : ""));
            ASSERT_EQ(Apply(row.updates, row.flags, row.memory, scramble), 0);
            for (const QueryCase& q : kQueries) {
                SCOPED_TRACE(q.text);
                std::set<std::string> expected;
                for (const auto& [id, d] : live)
                    if (q.holds(InOrder(d.title + " " + d.body))) expected.insert(id);
                HRESULT hr = 0;
                ULONG count = 0;
                // The temporary query lives until the end of the full expression, so the raw
                // pointer stays valid for the whole of Run.
                const std::vector<Hit> hits = Run(Query(q.text).Get(), &hr, &count);
                ASSERT_EQ(hr, 0);
                std::set<std::string> got;
                for (const Hit& h : hits) {
                    EXPECT_TRUE(got.insert(h.item).second) << "delivered twice: " << h.item;
                    EXPECT_LE(h.relevance, 100u);
                    // A hit that is not live is reported by the set comparison below; the check
                    // here only keeps live.at from throwing before that.
                    if (live.count(h.item) != 0) {
                        EXPECT_EQ(h.group, live.at(h.item).group) << h.item;
                    }
                }
                EXPECT_EQ(got, expected);
                EXPECT_EQ(count, hits.size());
                // Without a count the same hits come, in the same order.
                const std::vector<Hit> uncounted = Run(Query(q.text).Get(), &hr, nullptr);
                ASSERT_EQ(hr, 0);
                ASSERT_EQ(uncounted.size(), hits.size());
                for (std::size_t k = 0; k < hits.size(); ++k) {
                    EXPECT_EQ(uncounted[k].item, hits[k].item);
                    EXPECT_EQ(uncounted[k].relevance, hits[k].relevance);
                }
            }
            ExpectNothingLeft();
        }
    }
}

// One retrieve object searching one index and then another whose word lists are laid out alike (same
// lengths, other words) finds the second index's words: what it keeps of the first is not used for it.
TEST_F(RetrieveTest, AKeptRetrieveObjectSearchesARewrittenIndexAsItIsNow)
{
    auto retrieve = ksift::ComPtr<IKSRetrieve>::Adopt(KSCreateIKSRetrieve217());
    ASSERT_EQ(retrieve->Init(&library, 1, nullptr), 0);
    // Reads main anew on each call, so the same lambda searches the second index once it has been
    // written. The retrieve object is the only thing kept between the two. n stays 0 if nothing is
    // found.
    auto count = [&](const std::string& text) {
        IStream* m = MemoryStream::Create(host, std::make_shared<Bytes>(main));
        ksift::ComPtr<IEnumKSDataItem> e;
        ULONG n = 0;
        EXPECT_EQ(retrieve->EnumHits(m, nullptr, Query(text).Get(), nullptr, &n, e.Put()), 0);
        m->Release();
        return n;
    };
    for (const char* letter : {"a", "b"}) {
        SCOPED_TRACE(letter);
        main.clear();
        inc.clear();
        live.clear();
        std::vector<std::pair<bool, Document>> docs;
        // 40 documents of 40 words make 1600 numbers, taken modulo 1500, so each of 0 to 1499
        // occurs and 0 to 99 occur twice. Word 3 stands in item0 and again in item37 (37 * 40 + 23
        // = 1503), while 700 and 1499 stand in one document each. Hence the test below asks for at
        // least one hit.
        for (int n = 0; n < 40; ++n) {
            Document d{"group", "item" + std::to_string(n), "", ""};
            for (int k = 0; k < 40; ++k) {
                char word[16];
                // The four-digit padding gives all words the same length and the same sort order
                // under either letter: pa0003 and pb0003 take the same place in their lists.
                std::snprintf(word, sizeof word, "p%s%04d", letter, (n * 40 + k) % 1500);
                d.body += std::string(word) + " ";
            }
            docs.push_back({false, d});
        }
        ASSERT_EQ(Apply(docs), 0);
        for (const int w : {3, 700, 1499}) {
            char word[16];
            std::snprintf(word, sizeof word, "p%s%04d", letter, w);
            EXPECT_GE(count(word), 1u) << word;
        }
    }
}

TEST_F(RetrieveTest, OnEqualRelevanceTheIncrementalIndexComesFirst)
{
    Document a{"g", "older", "", "amber basil"};
    Document b{"g", "newer", "", "amber basil"};
    ASSERT_EQ(Apply({{false, a}}), 0);
    ASSERT_EQ(Apply({{false, b}}), 0);
    // Makes sure the second run wrote an incremental index; if it had gone into main, the order
    // checked below would say nothing about the two indexes.
    ASSERT_FALSE(inc.empty());
    HRESULT hr = 0;
    ULONG count = 0;
    const std::vector<Hit> hits = Run(Query("amber").Get(), &hr, &count);
    ASSERT_EQ(hr, 0);
    ASSERT_EQ(hits.size(), 2u);
    // The two bodies are the same, so the relevances have to be equal, and only then does the
    // order of the hits show how ties are broken.
    EXPECT_EQ(hits[0].relevance, hits[1].relevance);
    EXPECT_EQ(hits[0].item, "newer");
    EXPECT_EQ(count, 2u);
    ExpectNothingLeft();
}

TEST_F(RetrieveTest, EnumHitsResultsForMissingOrEmptyArguments)
{
    ASSERT_EQ(Apply(Adds(0, 4)), 0);
    auto retrieve = ksift::ComPtr<IKSRetrieve>::Adopt(KSCreateIKSRetrieve217());
    ASSERT_EQ(retrieve->Init(&library, 1, nullptr), 0);
    EXPECT_EQ(retrieve->Init(nullptr, 1, nullptr), static_cast<HRESULT>(0x8000F03Au));
    // Initialised again after the refused call, so that the cases below fail for their own
    // arguments and not for want of a repository.
    ASSERT_EQ(retrieve->Init(&library, 1, nullptr), 0);
    IStream* m = MemoryStream::Create(host, std::make_shared<Bytes>(main));
    ksift::ComPtr<IEnumKSDataItem> e;
    // Starts at a value no search here would give, so that a count left unwritten can be told from
    // one set to 0.
    ULONG count = 7;
    auto query = Query("amber");
    auto empty = Query("");
    // This context gets neither Init nor SetSearch. It only serves as a scan list that is not
    // null, for the case where the empty query has to be refused.
    auto list = ksift::ComPtr<IEnumKSDataItem>::Adopt(new IndexContext(&library, &quiet));
    list->AddRef();  // objects start at count 0
    struct Case {
        const char* name;
        IStream* index;
        IKSQuery* query;
        IEnumKSDataItem* scanList;
        bool hitsOut;
        HRESULT rc;
    };
    const Case cases[] = {
        {"null query", m, nullptr, nullptr, true, static_cast<HRESULT>(0x8004F03Au)},
        {"null hits", m, query.Get(), nullptr, false, static_cast<HRESULT>(0x8004F03Au)},
        {"no index and no scan list", nullptr, query.Get(), nullptr, true, static_cast<HRESULT>(0x8004F036u)},
        {"empty query in scan mode", nullptr, empty.Get(), list.Get(), true, static_cast<HRESULT>(0x8083F02Au)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused call must also leave e empty, so a caller who checks just the pointer does not
        // go on with an old enumerator.
        EXPECT_EQ(retrieve->EnumHits(c.index, nullptr, c.query, c.scanList, &count, c.hitsOut ? e.Put() : nullptr),
                  c.rc);
        EXPECT_FALSE(e);
    }
    IStream* id = nullptr;
    // This code is positive, so SUCCEEDED accepts it although no stream is given back. A caller
    // has to compare with 0 or check the pointer.
    EXPECT_EQ(retrieve->GetIndexID(nullptr, nullptr, &id), static_cast<HRESULT>(0x0000F035u));
    EXPECT_EQ(id, nullptr);

    // A query without content: count 0, and the first Next ends the hits.
    count = 7;
    // With an index an empty query succeeds and simply has no hits, whereas the scan-mode case
    // above refuses the same query.
    ASSERT_EQ(retrieve->EnumHits(m, nullptr, empty.Get(), nullptr, &count, e.Put()), 0);
    EXPECT_EQ(count, 7u);  // not written: no hit
    IKSDataItem* item = nullptr;
    ULONG fetched = 9;
    EXPECT_EQ(e->Next(1, &item, &fetched), 1);
    EXPECT_EQ(fetched, 0u);
    e.Reset();

    // A repository that has no converter answers every index search with its own code.
    MemoryRepository bare(host);
    ASSERT_EQ(retrieve->Init(&bare, 1, nullptr), 0);
    EXPECT_EQ(retrieve->EnumHits(m, nullptr, query.Get(), nullptr, &count, e.Put()), static_cast<HRESULT>(0x8000F039u));
    // The retrieve object goes first because it holds a reference to bare, which has to be back at
    // 1 below. The other pointers would live to the end of the test and be counted by
    // ExpectNothingLeft.
    retrieve.Reset();
    list.Reset();
    query.Reset();
    empty.Reset();
    m->Release();
    EXPECT_EQ(bare.RefCount(), 1u);
    ExpectNothingLeft();
}

// The two enumerators answer differently when one hit is left and two are asked for: IndexContext
// returns 0 and IndexesContext returns 1, both with fetched = 1. Code that serves both has to go
// by fetched, or it loses the last hit.
TEST_F(RetrieveTest, NextWithFewerHitsLeftThanAsked)
{
    ASSERT_EQ(Apply({{false, Doc(1)}, {false, Doc(2)}}), 0);
    IStream* m = MemoryStream::Create(host, std::make_shared<Bytes>(main));
    auto query = Query("vatag");
    {
        auto one = ksift::ComPtr<IndexContext>::Adopt(new IndexContext(&library, &quiet));
        one->AddRef();
        ASSERT_EQ(one->Init(m, nullptr, 1), 0);
        ASSERT_EQ(one->SetSearch(query.Get(), &library), 0);
        IKSDataItem* items[2] = {};
        ULONG fetched = 0;
        ASSERT_EQ(one->Next(1, items, &fetched), 0);
        items[0]->Release();
        EXPECT_EQ(one->Next(2, items, &fetched), 0);
        EXPECT_EQ(fetched, 1u);
        items[0]->Release();
        // For IndexContext, 1 comes only when nothing at all was fetched.
        EXPECT_EQ(one->Next(2, items, &fetched), 1);
        EXPECT_EQ(fetched, 0u);
    }
    {
        auto both = ksift::ComPtr<IndexesContext>::Adopt(new IndexesContext(&library, &quiet));
        both->AddRef();
        ASSERT_EQ(both->Init(m, nullptr, 1), 0);
        ASSERT_EQ(both->SetSearch(query.Get(), &library), 0);
        ULONG count = 0;
        ASSERT_EQ(both->GetHitCount(&count), 0);
        EXPECT_EQ(count, 2u);
        IKSDataItem* items[2] = {};
        ULONG fetched = 0;
        ASSERT_EQ(both->Next(1, items, &fetched), 0);
        items[0]->Release();
        // Here 1 comes together with a delivered item, which still has to be released.
        EXPECT_EQ(both->Next(2, items, &fetched), 1);
        EXPECT_EQ(fetched, 1u);
        items[0]->Release();
    }
    query.Reset();
    m->Release();
    ExpectNothingLeft();
}

TEST_F(RetrieveTest, ACountAskedPartWayIsEveryHitOfBothIndexes)
{
    // A main index less its deleted documents and an incremental index; the count is worked out when
    // asked, so it must be the same before the first hit, part way, and after the last.
    ASSERT_EQ(Apply(Adds(0, 12)), 0);
    // Items 3 and 5 drop out of the main index, while the new item 5, 20 and 21 go into the
    // incremental one. That leaves 13 live documents, each tagged vatag or vctag, so the second
    // query has hits in both indexes.
    ASSERT_EQ(Apply({{true, Doc(3)}, {false, Doc(5, 2)}, {false, Doc(20)}, {false, Doc(21)}}), 0);
    ASSERT_FALSE(inc.empty());
    IStream* m = MemoryStream::Create(host, std::make_shared<Bytes>(main));
    IStream* i = MemoryStream::Create(host, std::make_shared<Bytes>(inc));
    for (const char* text : {"amber", "vatag | vctag", "nosuchword"}) {
        for (const ULONG flags : {0ul, 1ul}) {
            std::vector<ULONG> counts;
            ULONG all = 0;
            // Asks before the first hit, after one and after three. 100 is never reached, so there
            // the count is asked for after the end; the same goes for 1 and 3 with "nosuchword",
            // which has no hits.
            for (const ULONG askAfter : {0ul, 1ul, 3ul, 100ul}) {
                SCOPED_TRACE(std::string(text) + ", flags " + std::to_string(flags) + ", after " +
                             std::to_string(askAfter));
                auto query = Query(text);
                auto both = ksift::ComPtr<IndexesContext>::Adopt(new IndexesContext(&library, &quiet));
                both->AddRef();
                ASSERT_EQ(both->Init(m, i, flags), 0);
                ASSERT_EQ(both->SetSearch(query.Get(), &library), 0);
                ULONG delivered = 0;
                ULONG count = 0;
                bool asked = false;
                for (;;) {
                    if (delivered == askAfter) {
                        // A nonzero result is taken as a count of 0, which is what the query
                        // without hits has to compare equal to.
                        if (both->GetHitCount(&count) != 0) count = 0;
                        asked = true;
                    }
                    IKSDataItem* item = nullptr;
                    ULONG fetched = 0;
                    // The result is ignored and fetched decides, because IndexesContext can return
                    // 1 together with a hit.
                    both->Next(1, &item, &fetched);
                    if (fetched == 0) break;
                    item->Release();
                    ++delivered;
                }
                if (!asked && both->GetHitCount(&count) != 0) count = 0;
                counts.push_back(count);
                all = delivered;
            }
            // All four counts have to equal the number of hits delivered, whenever they were asked
            // for.
            EXPECT_EQ(counts, std::vector<ULONG>(4, all));
        }
    }
    m->Release();
    i->Release();
    ExpectNothingLeft();
}

// A caller's scan list: the data items of some documents, in order.
class ItemList final : public IEnumKSDataItem {
  public:
    explicit ItemList(std::vector<ksift::ComPtr<IKSDataItem>> items) : m_items(std::move(items)) {}
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // The list lives on the stack, so Release only counts and never deletes. refs starts at 1 for
    // the test itself and has to be back at 1 after a search, which shows that the engine returned
    // each reference it took.
    ULONG Release() override { return --refs; }
    HRESULT Next(ULONG n, IKSDataItem** items, ULONG* fetched) override
    {
        ULONG k = 0;
        for (; k < n && m_next < m_items.size(); ++k) {
            items[k] = m_items[m_next++].Get();
            // The caller releases what it receives, so the list adds a reference and keeps its own
            // for a later Reset.
            items[k]->AddRef();
        }
        if (fetched != nullptr) *fetched = k;
        // Follows the COM rule for enumerators: 0 only if all n items were delivered, otherwise 1
        // with the smaller number in fetched. With 3 items left and n = 5 it hands out 3 and
        // returns 1.
        return k == n ? 0 : 1;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override
    {
        m_next = 0;
        return 0;
    }
    HRESULT Clone(IEnumKSDataItem**) override { return E_NOTIMPL; }
    ULONG refs = 1;

  private:
    std::vector<ksift::ComPtr<IKSDataItem>> m_items;
    std::size_t m_next = 0;
};

// The index search serves as the yardstick: the same documents are passed as a scan list, without
// any index, and must give the same set of items. Order is not compared.
TEST_F(RetrieveTest, ScanModeFindsWhatTheIndexFinds)
{
    ASSERT_EQ(Apply(Adds(0, 12)), 0);
    for (const QueryCase& q : kQueries) {
        SCOPED_TRACE(q.text);
        HRESULT hr = 0;
        ULONG count = 0;
        std::set<std::string> indexed;
        for (const Hit& h : Run(Query(q.text).Get(), &hr, &count))
            indexed.insert(h.item);
        ASSERT_EQ(hr, 0);

        std::vector<ksift::ComPtr<IKSDataItem>> items;
        for (const auto& [id, d] : live)
            items.push_back(Item(d));
        ItemList list(std::move(items));
        std::set<std::string> scanned;
        {
            auto retrieve = ksift::ComPtr<IKSRetrieve>::Adopt(KSCreateIKSRetrieve217());
            ASSERT_EQ(retrieve->Init(&library, 1, nullptr), 0);
            ksift::ComPtr<IEnumKSDataItem> e;
            count = 99;
            ASSERT_EQ(retrieve->EnumHits(nullptr, nullptr, Query(q.text).Get(), &list, &count, e.Put()), 0);
            EXPECT_EQ(count, 99u);  // not set in scan mode
            for (;;) {
                IKSDataItem* item = nullptr;
                ULONG fetched = 0;
                if (e->Next(1, &item, &fetched) != 0) break;
                scanned.insert(ItemID(item));
                item->Release();
            }
        }
        EXPECT_EQ(scanned, indexed);
        EXPECT_EQ(list.refs, 1u);
    }
    ExpectNothingLeft();
}

TEST(RetrieveBits, IndexBitsForTheParser)
{
    struct Case {
        ULONG granularity, contents, bits;
    };
    // The two rows with contents 0 show what the granularity gives by itself: 16 gives 4 and 3
    // gives 8. The other rows have bits in both arguments.
    const Case cases[] = {{0x200, 3, 0x308}, {16, 0, 4}, {3, 0, 8}, {1, 0x8, 0x100}, {128, 0x184, 0xC407}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.granularity);
        EXPECT_EQ(SetIndexInfoBitsForParser(c.granularity, c.contents), c.bits);
    }
}

}  // namespace
}  // namespace kstest
