// Search expressions on word-level indexes written by the index writer: the estimate's short cuts
// as a table, the walk's operators against expected documents, and a site that stops the walk.
#include "search/query/query_parser.h"
#include "search/retrieve/retrieve_results.h"
#include "search/retrieve/search_expression.h"
#include "search/retrieve/word_register.h"
#include "search/tests/retrieve_test_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kstest;

namespace {

// Widens each char to one UTF-16 unit without decoding, so only plain ASCII query text comes
// through right.
std::u16string U16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

struct FreeTable {
    void operator()(table_deftag* t) const { KSFreeParseTable(t); }
};
using TablePtr = std::unique_ptr<table_deftag, FreeTable>;

// Ownership passes in two steps: the parser hands the table out as a void pointer, and TablePtr
// takes it over so that KSFreeParseTable runs on every way out. The parser is released before the
// table is used, so the table has to stand on its own from then on.
TablePtr Parse(const std::string& text)
{
    CQueryParser* parser = KSCreateIKSQueryParser();
    // ParseQuery takes a pointer to non-const text, so it gets a writable, zero-terminated copy.
    std::u16string copy = U16(text);
    void* table = nullptr;
    EXPECT_EQ(parser->ParseQuery(reinterpret_cast<unsigned short*>(copy.data()), &table, nullptr, 0, 0, nullptr,
                                 nullptr),
              0);
    parser->Release();
    return TablePtr(static_cast<table_deftag*>(table));
}

// Documents as (word, positions) lists.
using Doc = std::map<std::u16string, std::vector<std::uint32_t>>;

// Documents are numbered from 1 in list order: docs[0] becomes item "i1" and is document 1 in the
// expected lists. Position mode has to be on for the phrase, ordered and within-n queries below.
Bytes ExpressionIndex(const std::vector<Doc>& docs)
{
    std::vector<MakerItem> items;
    for (std::size_t k = 0; k < docs.size(); ++k)
        items.push_back(MakerItem{"g", "gi", "i" + std::to_string(k + 1), "ii", docs[k]});
    MakerOptions options;
    options.positionMode = true;
    Bytes bytes;
    EXPECT_EQ(MakeIndex(items, options, &bytes), KS_INDEX_OK);
    return bytes;
}

// Gives an evenly spaced run of positions: Positions(200, 2) is 1, 3, ... 399 and Positions(1200,
// 2, 2) is 2, 4, ... 2400.
std::vector<std::uint32_t> Positions(std::uint32_t count, std::uint32_t step = 1, std::uint32_t from = 1)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t k = 0; k < count; ++k)
        out.push_back(from + k * step);
    return out;
}

struct Evaluation {
    HRESULT hr = 0;
    std::vector<std::uint32_t> documents;
    std::vector<std::uint32_t> relevances;
    std::size_t granuleHits = 0;
};

// Everything one index needs for being searched, reused by each Run of a test. A query that left
// the info, the map or the calculator changed would therefore show up in the queries after it.
struct Expressions {
    explicit Expressions(const Bytes& bytes, IKSNotifySite* site = nullptr) : opened(bytes, &hr)
    {
        if (SUCCEEDED(hr)) hr = info.Init(opened.Reader(), nullptr, site);
        if (SUCCEEDED(hr)) hr = map.Init(&info);
    }
    // Runs one query through to its documents. A nonzero result comes back in hr with empty lists,
    // so a caller has to look at hr before reading an empty list as "no hits".
    Evaluation Run(const std::string& query)
    {
        Evaluation out;
        TablePtr table = Parse(query);
        if (!table) return out;
        SearchExpression expression;
        expression.Init(&info, table.get());
        Register* r = nullptr;
        out.hr = expression.GetResult(&r, &map, &calculator);
        // Compares with 0 rather than using FAILED, because a positive answer such as the site's 1
        // also ends the walk and has to reach the test.
        if (out.hr != 0) return out;
        auto* word = dynamic_cast<WordRegister*>(r);
        // A word-level register may not have its document level worked out yet; it is brought up
        // to date here, before NextHit reads documents from it.
        if (word != nullptr && word->IsDocLevelValid() == 0) word->UpdateDocLevel(nullptr);
        // Granule hits are counted only for a word-level register that is not negated. For any
        // other result granuleHits stays 0, which is how the tests recognise a register that kept
        // documents only.
        if (word != nullptr && !word->IsNot()) {
            WordCompressedIndexStream* hits = word->GranuleHits();
            hits->Rewind();
            WordGranuleHit hit;
            while (hits->GetNextGranuleHit(&hit) == 0)
                ++out.granuleHits;
        }
        DocumentHit hit{};
        while (r->NextHit(&hit) == 0) {
            out.documents.push_back(hit.document);
            out.relevances.push_back(hit.relevance);
        }
        r->Release();
        return out;
    }
    // Declared ahead of opened on purpose: members are initialised in declaration order, and the
    // constructor of opened writes its result through &hr. Placed after it, the initialiser would
    // set hr back to 0 and hide a failed open.
    HRESULT hr = 0;
    OpenedIndex opened;
    IndexInfo info;
    WGranuleHitToItem map;
    RelevanceCalculator calculator;
};

}  // namespace

TEST(SearchExpressionTest, OperatorsAndShortCuts)
{
    const std::vector<Doc> docs = {
        {{u"cat", {1}}, {u"dog", {3}}},
        {{u"cat", {2}}},
        {{u"dog", {1}}, {u"cat", {2}}},
        {{u"fish", {1}}},
    };
    Bytes bytes = ExpressionIndex(docs);
    Expressions x(bytes);
    ASSERT_EQ(x.hr, 0);
    struct Case {
        const char* query;
        std::vector<std::uint32_t> documents;
    };
    // The positions decide the last three rows. Document 1 has cat at 1 and dog at 3, document 3
    // has dog at 1 and cat at 2. So only document 1 has cat before dog, only document 3 has them 1
    // apart, and a distance of 2 takes in both.
    const Case cases[] = {
        {"cat AND dog", {1, 3}},
        {"cat AND absent", {}},       // an absent word in an AND-only query
        {"cat OR absent", {1, 2, 3}},  // OR keeps a
        {"cat AND NOT absent", {1, 2, 3}},
        {"NOT absent AND cat", {1, 2, 3}},
        {"cat AND NOT dog", {2}},
        {"cat OR fish", {1, 2, 3, 4}},
        {"NOT cat", {4}},
        {"cat .. dog", {1}},
        {"/1 dog cat", {3}},
        {"/2 cat dog", {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Evaluation e = x.Run(c.query);
        EXPECT_EQ(e.hr, 0);
        EXPECT_EQ(e.documents, c.documents);
    }
}

TEST(SearchExpressionTest, LoneAndNegatedWordsKeepDocumentsOnlyAndRareWordsFilter)
{
    const std::vector<Doc> docs = {
        {{u"big", Positions(6000)}, {u"mid", Positions(4000, 1, 6001)}},
        {{u"rare", Positions(200, 2)}, {u"common", Positions(1200, 2, 2)}, {u"ten", {9000}}},
        {{u"common", Positions(10)}, {u"sixty", Positions(60)}},
        {{u"ten", Positions(10)}, {u"sixty", Positions(60, 1, 11)}},
    };
    Bytes bytes = ExpressionIndex(docs);
    Expressions x(bytes);
    ASSERT_EQ(x.hr, 0);
    struct Case {
        const char* query;
        std::vector<std::uint32_t> documents;
        std::size_t granuleHits;
    };
    // Granule hits add up over the matching documents only. "rare AND common" keeps 200 + 1200
    // from document 2 and drops the 10 of document 3; "ten AND sixty" keeps 10 + 60 from document
    // 4. In the phrases, rare at 1, 3, ... 399 is followed by common 200 times, while common is
    // followed by rare only from 2 to 398, which is 199 times.
    const Case cases[] = {
        {"big", {1}, 0},  // a lone word: documents only, whatever its hits
        {"mid", {1}, 0},
        {"mid AND NOT absent", {1}, 4000},  // a word an AND reads keeps its positions
        {"mid AND NOT rare", {1}, 4000},
        {"rare AND common", {2}, 1400},
        {"\"rare common\"", {2}, 200},  // rare filters common, and is its own term once
        {"\"common rare\"", {2}, 199},
        {"ten AND sixty", {4}, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Evaluation e = x.Run(c.query);
        EXPECT_EQ(e.hr, 0);
        EXPECT_EQ(e.documents, c.documents);
        EXPECT_EQ(e.granuleHits, c.granuleHits);
    }
}

TEST(SearchExpressionTest, DocumentsOnlyGiveTheDocumentsAndRelevancesOfTheWordLevel)
{
    // "X AND NOT absent" leaves X's register as it is, positions and all.
    const std::vector<Doc> docs = {
        {{u"word", Positions(3)}, {u"Word", {10}}},
        {{u"word", Positions(40, 2)}, {u"other", {200}}},
        {{u"other", {1}}},
        {{u"Word", Positions(7)}, {u"wordy", {20, 30}}, {u"other", {9}}},
    };
    Bytes bytes = ExpressionIndex(docs);
    Expressions x(bytes);
    ASSERT_EQ(x.hr, 0);
    const std::pair<const char*, const char*> cases[] = {
        {"word", "word AND NOT absent"},
        {"wor*", "wor* AND NOT absent"},
        {"NOT word", "NOT (word AND NOT absent)"},
        {"other AND NOT word", "other AND NOT (word AND NOT absent)"},
        {"NOT NOT word", "word AND NOT absent"},
    };
    for (const auto& [documentsOnly, wordLevel] : cases) {
        SCOPED_TRACE(documentsOnly);
        const Evaluation a = x.Run(documentsOnly), b = x.Run(wordLevel);
        EXPECT_EQ(a.hr, 0);
        EXPECT_EQ(b.hr, 0);
        // Without this check two empty lists would count as agreement.
        EXPECT_FALSE(a.documents.empty());
        EXPECT_EQ(a.documents, b.documents);
        EXPECT_EQ(a.relevances, b.relevances);
    }
}

TEST(SearchExpressionTest, ASiteAnswerOtherThanZeroStopsTheWalk)
{
    Bytes bytes = ExpressionIndex({{{u"cat", {1}}, {u"dog", {2}}}});
    RecordingSite site;
    site.failAt = 1;
    // 1 is a success code to SUCCEEDED, so this shows that the walk stops on any nonzero answer
    // and hands it back unchanged, not only on failures.
    site.answer = 1;
    Expressions x(bytes, &site);
    ASSERT_EQ(x.hr, 0);
    EXPECT_EQ(x.Run("cat OR dog").hr, 1);
}
