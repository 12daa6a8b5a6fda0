// One query, three evaluators: random queries over a small vocabulary (AND, OR, NOT, phrases,
// within-n, ordered and prefixes) run through SearchExpression on an index of random documents and through
// the scan evaluator on the same documents' words, and both must give the documents a plain
// evaluator written here finds.
#include "search/retrieve/retrieve_results.h"
#include "search/retrieve/search_expression.h"
#include "search/retrieve/word_register.h"
#include "search/tests/retrieve_scan_helpers.h"
#include "search/tests/retrieve_test_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace kstest;

namespace {

const std::vector<std::string> kWords = {"ant", "ape", "bee", "bat", "cat", "cow"};
const std::vector<std::string> kPrefixes = {"a*", "b*", "c*"};

using Document = std::vector<std::string>;  // word k stands at position k + 1

// A trailing star makes the term a prefix: for "a*" just the first character is compared, so ant
// and ape match. Without a star the whole word has to be equal.
bool TermMatches(const std::string& term, const std::string& word)
{
    if (!term.empty() && term.back() == '*')
        return word.compare(0, term.size() - 1, term, 0, term.size() - 1) == 0;
    return term == word;
}

// Positions count from 1 and come out ascending, the same numbering ModelIndex writes into the
// index.
std::vector<std::uint32_t> PositionsOf(const std::string& term, const Document& doc)
{
    std::vector<std::uint32_t> out;
    for (std::size_t k = 0; k < doc.size(); ++k)
        if (TermMatches(term, doc[k])) out.push_back(static_cast<std::uint32_t>(k + 1));
    return out;
}

// A query as a tree that can both write itself as query text and judge a document. Term uses left
// alone; Phrase, Near and Before use left and right; And, Or and AndNot use a and b; Not uses only
// a. A new kind needs a branch in both Text and Holds, or the text sent to the engine and the
// expected result drift apart.
struct Node {
    enum Kind { Term, Phrase, Near, Before, And, Or, AndNot, Not } kind = Term;
    std::string left, right;  // terms of Term, Phrase, Near and Before
    std::uint32_t n = 0;      // Near's distance
    std::unique_ptr<Node> a, b;

    // Each two-part form other than the phrase, which has its quotes, is put in parentheses, so
    // the result never depends on how the parser ranks its operators. An And of cat and a Near
    // gives "(cat AND (/2 ant bee))".
    std::string Text() const
    {
        switch (kind) {
            case Term:
                return left;
            case Phrase:
                return "\"" + left + " " + right + "\"";
            case Near:
                return "(/" + std::to_string(n) + " " + left + " " + right + ")";
            case Before:
                return "(" + left + " .. " + right + ")";
            case And:
                return "(" + a->Text() + " AND " + b->Text() + ")";
            case Or:
                return "(" + a->Text() + " OR " + b->Text() + ")";
            case AndNot:
                return "(" + a->Text() + " AND NOT " + b->Text() + ")";
            case Not:
                return "NOT " + a->Text();
        }
        return {};
    }

    // The plain evaluator: it tries every pair of positions and uses no index, so it shares no
    // code with the two engines it judges.
    bool Holds(const Document& doc) const
    {
        switch (kind) {
            case Term:
                return !PositionsOf(left, doc).empty();
            case Phrase:
            case Near:
            case Before:
                for (std::uint32_t p : PositionsOf(left, doc))
                    for (std::uint32_t q : PositionsOf(right, doc)) {
                        if (kind == Phrase && q == p + 1) return true;
                        // Near accepts either order, so the smaller position is taken from the
                        // larger; the values are unsigned and would wrap the other way round. The
                        // limit of 100 for Before cannot decide anything here, since documents
                        // have at most 8 words.
                        if (kind == Near && (q > p ? q - p : p - q) <= n) return true;
                        if (kind == Before && q > p && q - p <= 100) return true;
                    }
                return false;
            case And:
                return a->Holds(doc) && b->Holds(doc);
            case Or:
                return a->Holds(doc) || b->Holds(doc);
            case AndNot:
                return a->Holds(doc) && !b->Holds(doc);
            case Not:
                return !a->Holds(doc);
        }
        return false;
    }
};

class QueryMaker {
  public:
    explicit QueryMaker(std::uint32_t seed) : m_random(seed) {}

    std::unique_ptr<Node> Make(int depth)
    {
        auto node = std::make_unique<Node>();
        // At depth 0 only picks 0 to 3 are possible, the kinds without children, which is what
        // ends the recursion. Above that, 4 and 7 both mean And, so it comes up twice as often as
        // Or or AndNot.
        const int pick = Pick(depth > 0 ? 8 : 4);
        if (pick == 0) {
            node->left = Pick(3) == 0 ? kPrefixes[Pick(3)] : Word();
        } else if (pick <= 3) {
            // Two different words: a word never stands within n words of itself.
            node->kind = pick == 1 ? Node::Phrase : (pick == 2 ? Node::Near : Node::Before);
            node->left = Word();
            do
                node->right = Word();
            while (node->right == node->left);
            // Gives 1 to 3. It is drawn for every pair, although only Near reads it.
            node->n = 1 + static_cast<std::uint32_t>(Pick(3));
        } else {
            node->kind = pick == 4 || pick == 7 ? Node::And : (pick == 5 ? Node::Or : Node::AndNot);
            // Two separate statements fix the order of the random draws; as arguments of one call
            // their order would be open, and a seed might not give the same query again.
            node->a = Make(depth - 1);
            node->b = Make(depth - 1);
        }
        return node;
    }

    // Starts at depth 2, so a query has at most four leaves. One in eight is negated as a whole,
    // and this is the only place a Not node is made, so NOT never stands inside another expression
    // except as part of AND NOT.
    std::unique_ptr<Node> MakeQuery()
    {
        auto query = Make(2);
        if (Pick(8) != 0) return query;
        auto negated = std::make_unique<Node>();
        negated->kind = Node::Not;
        negated->a = std::move(query);
        return negated;
    }

    Document MakeDocument()
    {
        Document doc(1 + static_cast<std::size_t>(Pick(8)));
        for (std::string& w : doc)
            w = Word();
        return doc;
    }

  private:
    // Both bounds of the distribution are inclusive, hence n - 1, and n must be at least 1. The
    // standard fixes the numbers of mt19937 but not those of the distribution, so the same seed
    // may give other queries with another standard library.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    std::string Word() { return kWords[static_cast<std::size_t>(Pick(static_cast<int>(kWords.size())))]; }

    std::mt19937 m_random;
};

// Gathers the positions of each word: "ant bee ant" becomes ant {1, 3} and bee {2}. Document k of
// the vector is number k + 1 in the index, as in the expected sets and in ScanAll.
Bytes ModelIndex(const std::vector<Document>& docs)
{
    std::vector<MakerItem> items;
    for (std::size_t k = 0; k < docs.size(); ++k) {
        std::map<std::u16string, std::vector<std::uint32_t>> words;
        for (std::size_t p = 0; p < docs[k].size(); ++p)
            words[std::u16string(docs[k][p].begin(), docs[k][p].end())].push_back(
                static_cast<std::uint32_t>(p + 1));
        items.push_back(MakerItem{"g", "gi", "i" + std::to_string(k + 1), "ii", words});
    }
    MakerOptions options;
    options.positionMode = true;
    Bytes bytes;
    EXPECT_EQ(MakeIndex(items, options, &bytes), KS_INDEX_OK);
    return bytes;
}

struct IndexSearch {
    explicit IndexSearch(const Bytes& bytes) : opened(bytes, &hr)
    {
        if (SUCCEEDED(hr)) hr = info.Init(opened.Reader(), nullptr, nullptr);
        if (SUCCEEDED(hr)) hr = map.Init(&info);
    }
    std::set<std::uint32_t> Run(const std::string& query)
    {
        std::set<std::uint32_t> out;
        TablePtr table = ParseScanQuery(query, 0);
        EXPECT_TRUE(table);
        if (!table) return out;
        SearchExpression expression;
        expression.Init(&info, table.get());
        Register* r = nullptr;
        // A failure here is recorded but does not end the test; the null check after it keeps Run
        // from using a register that was never delivered.
        EXPECT_EQ(expression.GetResult(&r, &map, &calculator), 0);
        if (r == nullptr) return out;
        auto* word = dynamic_cast<WordRegister*>(r);
        if (word != nullptr && word->IsDocLevelValid() == 0) word->UpdateDocLevel(nullptr);
        DocumentHit hit{};
        while (r->NextHit(&hit) == 0)
            out.insert(hit.document);
        r->Release();
        return out;
    }
    // Has to stay ahead of opened, whose constructor stores its result here; declared later, hr
    // would be reset to 0 afterwards.
    HRESULT hr = 0;
    OpenedIndex opened;
    IndexInfo info;
    WGranuleHitToItem map;
    RelevanceCalculator calculator;
};

// Parses the query once and scans each document on its own with the same table, so one scan must
// not leave anything in the table that affects the next. Any result other than match or no match
// is reported as a failure and the document is left out.
std::set<std::uint32_t> ScanAll(const std::string& query, const std::vector<Document>& docs)
{
    std::set<std::uint32_t> out;
    TablePtr table = ParseScanQuery(query, 0);
    EXPECT_TRUE(table);
    if (!table) return out;
    for (std::size_t k = 0; k < docs.size(); ++k) {
        std::vector<ScanWord> words;
        for (const std::string& w : docs[k])
            words.push_back(ScanWord{w, 0, 0});
        const HRESULT hr = Scan(table.get(), words).hr;
        EXPECT_TRUE(hr == kScanMatch || hr == kScanNoMatch) << std::hex << hr;
        if (hr == kScanMatch) out.insert(static_cast<std::uint32_t>(k + 1));
    }
    return out;
}

}  // namespace

TEST(SearchModelTest, IndexScanAndBruteForceAgree)
{
    // Lets a failed run be repeated or other queries be tried: the seed is part of each failure
    // message. Text that is not a number reads as 0.
    const char* seedText = std::getenv("QP_MODEL_SEED");
    const std::uint32_t seed =
        seedText != nullptr ? static_cast<std::uint32_t>(std::strtoul(seedText, nullptr, 10)) : 35;
    QueryMaker maker(seed);
    // Each round has a new index of 12 documents and 60 queries, 240 queries in all. Documents and
    // queries come from the same generator, so a change to the number of draws anywhere alters
    // everything after it.
    for (int round = 0; round < 4; ++round) {
        std::vector<Document> docs(12);
        for (Document& d : docs)
            d = maker.MakeDocument();
        const Bytes bytes = ModelIndex(docs);
        IndexSearch index(bytes);
        ASSERT_EQ(index.hr, 0);
        for (int q = 0; q < 60; ++q) {
            const std::unique_ptr<Node> query = maker.MakeQuery();
            const std::string text = query->Text();
            std::set<std::uint32_t> expected;
            for (std::size_t k = 0; k < docs.size(); ++k)
                if (query->Holds(docs[k])) expected.insert(static_cast<std::uint32_t>(k + 1));
            SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round << ": " << text);
            EXPECT_EQ(ScanAll(text, docs), expected);
            EXPECT_EQ(index.Run(text), expected);
            // Stops at the first disagreement and prints the documents with their numbers, which
            // together with the query in the trace is enough to work the case out by hand.
            if (HasFailure()) {
                std::string shown;
                for (std::size_t k = 0; k < docs.size(); ++k) {
                    shown += "\n" + std::to_string(k + 1) + ":";
                    for (const std::string& w : docs[k])
                        shown += " " + w;
                }
                ADD_FAILURE() << "documents:" << shown;
                return;
            }
        }
    }
}
