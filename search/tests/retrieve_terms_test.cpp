// Word terms on a word-level index written by the index writer: where a term starts reading the
// word list and where it stops, every-word terms, field and flag checks, unions of many records
// and a site that stops the expansion.
#include "search/query/parse_table.h"
#include "search/retrieve/retrieve_results.h"
#include "search/retrieve/word_register.h"
#include "search/retrieve/word_terms.h"
#include "search/tests/retrieve_test_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

using namespace kstest;

namespace {

// Each char becomes one 16-bit unit without any decoding, so this is right for ASCII only. Control
// characters pass through unchanged, which the range test below relies on.
std::u16string U16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Item k (from 1) holds the words of docs[k - 1], each at its own position.
Bytes TermsIndex(const std::vector<std::vector<std::string>>& docs)
{
    // A word that occurs several times in a document collects several positions, in rising order
    // because p only grows.
    std::vector<MakerItem> items;
    for (std::size_t k = 0; k < docs.size(); ++k) {
        MakerItem item{"g", "gi", "i" + std::to_string(k + 1), "ii", {}};
        for (std::size_t p = 0; p < docs[k].size(); ++p)
            item.words[U16(docs[k][p])].push_back(static_cast<std::uint32_t>(p + 1));
        items.push_back(item);
    }
    MakerOptions options;
    // With this option the numbers given for a word are positions in the item and not document
    // numbers.
    options.positionMode = true;
    Bytes bytes;
    // EXPECT is used because an ASSERT returns without a value and so cannot stand in a function
    // that returns one. After a failure the caller gets whatever bytes there are, and its check of
    // hr reports the rest.
    EXPECT_EQ(MakeIndex(items, options, &bytes), KS_INDEX_OK);
    return bytes;
}

// Holds everything a word term needs, set up in the order of dependence: the index information
// reads through the opened file, the map uses the information, and the word set uses both. The
// first failure skips the later steps and stays in hr, so a test checks hr before it uses anything
// else.
struct Terms {
    explicit Terms(const Bytes& bytes, IKSNotifySite* site = nullptr) : opened(bytes, &hr)
    {
        if (SUCCEEDED(hr)) hr = info.Init(opened.Reader(), nullptr, site);
        if (SUCCEEDED(hr)) hr = map.Init(&info);
        if (SUCCEEDED(hr)) hr = set.Init(&info, &map, &calculator);
    }
    // The documents of the word's register, or the failure.
    std::vector<std::uint32_t> Documents(const std::string& text, std::uint32_t flags, long field = -1,
                                         HRESULT* result = nullptr)
    {
        // The call takes a writable pointer to 16-bit units, so the text is copied into a local
        // string that lives until the register has been read.
        std::u16string word = U16(text);
        Register* r = nullptr;
        const HRESULT got =
            set.GetResultNWay(reinterpret_cast<unsigned short*>(word.data()), field, flags, &r, 0, nullptr, 0);
        // The code is handed out before the early return. Otherwise a failure and a word without
        // documents would both look like an empty list.
        if (result != nullptr) *result = got;
        std::vector<std::uint32_t> out;
        if (FAILED(got)) return out;
        DocumentHit hit{};
        while (r->NextHit(&hit) == 0)
            out.push_back(hit.document);
        // The register belongs to the caller after a successful call and is released once its
        // documents are copied.
        r->Release();
        return out;
    }
    // hr has to be declared before opened. Members are initialised in order of declaration, and
    // opened writes its result through &hr; declared later, hr would be set back to 0 and hide a
    // failed opening.
    HRESULT hr = 0;
    OpenedIndex opened;
    IndexInfo info;
    WGranuleHitToItem map;
    RelevanceCalculator calculator;
    // The set is declared last and so destroyed first, while the information, the map and the
    // calculator it was given still exist.
    WordSet set;
};

// Both ends are included, and a first above last gives an empty list.
std::vector<std::uint32_t> Range(std::uint32_t first, std::uint32_t last)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t k = first; k <= last; ++k)
        out.push_back(k);
    return out;
}

}  // namespace

// The flags help to choose the kind, not the characters alone: "a" with KSWF_STAR is of the same
// kind as "*", and "5" becomes a range through its flag.
TEST(WordTerms, KindsOfQueryWords)
{
    struct Case {
        const char* word;
        std::uint32_t flags;
        int kind;
    };
    const Case cases[] = {
        {"comp", 0, 1},           {"comp*", KSWF_STAR, 3},         {"*", KSWF_STAR, 5},
        {"?*", KSWF_STAR | KSWF_QUESTION, 5}, {"a", KSWF_STAR, 5}, {"5", KSWF_RANGE_GT1, 4},
        {"c?", KSWF_QUESTION, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        std::u16string w = U16(c.word);
        EXPECT_EQ(ComputeWordSetType(reinterpret_cast<unsigned short*>(w.data()), -1, c.flags), c.kind);
    }
}

TEST(WordTerms, APrefixStartsInItsBlockAndStopsAfterItsLastRecord)
{
    // Enough words before "comp" for several word-list blocks.
    std::vector<std::vector<std::string>> docs(3);
    // These 900 words all sort before "comp". That makes "comp" the 901st word of the list, far
    // enough in that starting from the first block would show in the record count.
    for (int k = 0; k < 900; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "a%04d", k);
        docs[0].push_back(name);
    }
    docs[1] = {"comp", "compare", "cone"};
    docs[2] = {"compute", "con", "zed"};
    Bytes bytes = TermsIndex(docs);
    Terms t(bytes);
    ASSERT_EQ(t.hr, 0);
    // Word ranks (from 1) in word-list order.
    std::set<std::string> all;
    for (const auto& d : docs)
        all.insert(d.begin(), d.end());
    const std::vector<std::string> ordered(all.begin(), all.end());
    // Ranks count from 1 to match RecordsRead: "comp" is 901, "compare" 902, "compute" 903 and
    // "con" 904.
    const auto rank = [&](const std::string& w) {
        return static_cast<std::uint32_t>(std::find(ordered.begin(), ordered.end(), w) - ordered.begin() + 1);
    };

    SingleWord term;
    ASSERT_EQ(term.Init(&t.info, &t.map, &t.calculator), 0);
    std::u16string word = U16("comp*");
    ASSERT_EQ(term.SetWordSet(reinterpret_cast<unsigned short*>(word.data()), -1, 0, 0, KSWF_STAR, 0), 0);
    EXPECT_GT(term.RecordsRead(), 0u);  // not from the start of the list
    // The start must also not overshoot: it lies before "comp", or the first matching record would
    // be missed.
    EXPECT_LT(term.RecordsRead(), rank("comp"));
    std::vector<std::string> matched;
    Register* r = nullptr;
    std::uint32_t attributes = 0;
    HRESULT hr;
    // Each successful step yields one matching record and a register that has to be released. The
    // answer 1 is the normal end and is checked after the loop, so a failure is not taken for it.
    while ((hr = term.Next(&r, &attributes)) == 0) {
        // The word is copied at once, because Record() shows the record of the latest step only.
        matched.emplace_back(term.Record().word, term.Record().word + term.Record().wordLength);
        r->Release();
    }
    EXPECT_EQ(hr, 1);
    EXPECT_EQ(matched, (std::vector<std::string>{"comp", "compare", "compute"}));
    EXPECT_EQ(term.RecordsRead(), rank("con"));  // the first record past the prefix ends the term

    EXPECT_EQ(t.Documents("comp*", KSWF_STAR), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(t.Documents("con", 0), (std::vector<std::uint32_t>{3}));
    // The question mark takes exactly one character, so only "cone" in document 2 fits.
    EXPECT_EQ(t.Documents("co?e", KSWF_QUESTION), (std::vector<std::uint32_t>{2}));
    std::u16string comp = U16("comp*");
    // The estimate counts hits and not documents. "comp", "compare" and "compute" give 3, although
    // they lie in only two documents.
    EXPECT_EQ(t.set.CheckWordResult(reinterpret_cast<unsigned short*>(comp.data()), -1, KSWF_STAR, 0), 3u);
}

TEST(WordTerms, EveryWordAndChecksThatFail)
{
    Bytes bytes = TermsIndex({{"x"}, {"y"}, {"x", "z"}, {"w"}});
    Terms t(bytes);
    ASSERT_EQ(t.hr, 0);
    struct Case {
        const char* word;
        std::uint32_t flags;
        // With -1 the field does not restrict the search: the same "x" is found with -1 and not
        // with 5.
        long field;
        std::vector<std::uint32_t> documents;
    };
    const Case cases[] = {
        {"*", KSWF_STAR, -1, {1, 2, 3, 4}},
        {"?*", KSWF_STAR | KSWF_QUESTION, -1, {1, 2, 3, 4}},
        {"x", 0, -1, {1, 3}},
        {"x", 0, 5, {}},                  // another field
        {"x", KSWF_TITLESTREAM, -1, {}},  // title words only
        {"nothing", 0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        HRESULT hr = 0;
        EXPECT_EQ(t.Documents(c.word, c.flags, c.field, &hr), c.documents);
        // A word that is absent, in another field or not in a title is no failure. It gives a
        // register without documents and the code 0.
        EXPECT_EQ(hr, 0);
    }
}

TEST(WordTerms, RangesOverAFieldsWords)
{
    // Field words as the parser writes them: U+E000, the field name, U+E000, the value.
    const std::string F = "\x01" "COLOR\x01";
    // Puts the two separators in place: 1 becomes U+E000 and 2 becomes U+E002, which divides the
    // lower from the upper value. The literal of F is split in two because C is a hexadecimal
    // digit and would otherwise be read as part of the escape.
    const auto field = [](const std::string& text) {
        std::u16string out = U16(text);
        for (char16_t& c : out)
            if (c == 1) c = 0xE000;
            else if (c == 2) c = 0xE002;
        return out;
    };
    std::vector<MakerItem> items;
    const char* values[] = {"blue", "green", "red"};
    // Each item carries its value in two fields. A range that ran on from COLOR into the words of
    // SIZE would bring in further documents: "> green" would then also give 1 and 2.
    for (int k = 0; k < 3; ++k)
        items.push_back(MakerItem{"g", "gi", "i" + std::to_string(k + 1), "ii",
                                  {{field(F + values[k]), {1}}, {field("\x01SIZE\x01" + std::string(values[k])), {2}},
                                   {u"plain", {3}}}});
    MakerOptions options;
    options.positionMode = true;
    Bytes bytes;
    ASSERT_EQ(MakeIndex(items, options, &bytes), KS_INDEX_OK);
    Terms t(bytes);
    ASSERT_EQ(t.hr, 0);
    struct Case {
        const char* name;
        std::string word;
        std::uint32_t flags;
        std::vector<std::uint32_t> documents;
    };
    // Flags ending in 1 belong to the first value and those ending in 2 to the second. A bound
    // need not exist as a word: "gold" sorts between "blue" and "green", so ">= gold" starts at
    // "green" and gives documents 2 and 3.
    const Case cases[] = {
        {">= green", F + "green", KSWF_RANGE_GT1 | KSWF_RANGE_EQ1, {2, 3}},
        {"> green", F + "green", KSWF_RANGE_GT1, {3}},
        {">= gold (absent)", F + "gold", KSWF_RANGE_GT1 | KSWF_RANGE_EQ1, {2, 3}},
        {"<= green", F + "green", KSWF_RANGE_LT1 | KSWF_RANGE_EQ1, {1, 2}},
        {"< green", F + "green", KSWF_RANGE_LT1, {1}},
        {"= green", F + "green", KSWF_RANGE_EQ1, {2}},
        {">= blue and < red", F + "blue\x02red", KSWF_RANGE_GT1 | KSWF_RANGE_EQ1 | KSWF_RANGE_LT2, {1, 2}},
        {"> blue and <= red", F + "blue\x02red", KSWF_RANGE_GT1 | KSWF_RANGE_LT2 | KSWF_RANGE_EQ2, {2, 3}},
        {"> blue and < red", F + "blue\x02red", KSWF_RANGE_GT1 | KSWF_RANGE_LT2, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string word = field(c.word);
        Register* r = nullptr;
        ASSERT_EQ(t.set.GetResultNWay(reinterpret_cast<unsigned short*>(word.data()), -1, c.flags, &r, 0, nullptr, 0),
                  0);
        std::vector<std::uint32_t> documents;
        DocumentHit hit{};
        while (r->NextHit(&hit) == 0)
            documents.push_back(hit.document);
        r->Release();
        EXPECT_EQ(documents, c.documents);
    }
}

TEST(WordTerms, ManyRecordsAreUnitedAndASiteMayStopTheExpansion)
{
    // 120 words p000..p119, word k only in document k + 1.
    std::vector<std::vector<std::string>> docs;
    for (int k = 0; k < 120; ++k) {
        std::string name = std::to_string(k);
        // Padding to three digits makes the order of the words equal the order of the documents. A
        // cut-off expansion therefore has to give the documents from 1 on without a gap.
        docs.push_back({"p" + std::string(3 - name.size(), '0') + name});
    }
    Bytes bytes = TermsIndex(docs);
    {
        Terms t(bytes);
        ASSERT_EQ(t.hr, 0);
        EXPECT_EQ(t.Documents("p*", KSWF_STAR), Range(1, 120));
    }
    // The site is declared before the Terms that is given its address, so it outlives it.
    RecordingSite site;
    site.failAt = 1;
    site.answer = KS_E_EXPANSION_STOPPED;
    Terms t(bytes, &site);
    ASSERT_EQ(t.hr, 0);
    // Starts at 1 so that the 0 checked below can only come from the call.
    HRESULT hr = 1;
    const auto documents = t.Documents("p*", KSWF_STAR, -1, &hr);
    // A stop asked for by the site is not an error. The records united so far make the result,
    // which must be neither empty nor complete.
    EXPECT_EQ(hr, 0);
    ASSERT_FALSE(documents.empty());
    EXPECT_LT(documents.size(), 120u);
    EXPECT_EQ(documents, Range(1, static_cast<std::uint32_t>(documents.size())));
    EXPECT_GT(site.updates, 0);
}

TEST(WordTerms, RecordsKeptFromOneWalkGiveTheWordsRegisterAndEstimate)
{
    // One word set walks every word in turn, as an expression does: a kept walk must not carry the
    // wildcard part of the word before into the next one.
    std::vector<std::vector<std::string>> docs(4);
    for (int k = 0; k < 300; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "b%04d", k);
        // The b words go round the four documents in turn, so a prefix such as "b00" has records
        // in each of them.
        docs[k % 4].push_back(name);
    }
    docs[1].insert(docs[1].end(), {"comp", "compare", "cone"});
    docs[2].insert(docs[2].end(), {"compute", "con", "zed"});
    docs[3].insert(docs[3].end(), {"con", "comp"});
    Bytes bytes = TermsIndex(docs);
    Terms t(bytes);
    ASSERT_EQ(t.hr, 0);
    struct Case {
        const char* word;
        std::uint32_t flags;
    };
    // Wildcard words and plain words alternate on the same word set. If something of "comp*" were
    // left behind, the plain "con" after it would match wrongly.
    const Case cases[] = {
        {"comp*", KSWF_STAR}, {"con", 0},          {"co?e", KSWF_QUESTION}, {"comp", 0}, {"b00*", KSWF_STAR},
        {"zed", 0},           {"absent", 0},       {"b0150", 0},            {"c*", KSWF_STAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        std::u16string word = U16(c.word);
        auto* w = reinterpret_cast<unsigned short*>(word.data());
        TermRecords records;
        // This walk reads the word list once and keeps what it finds. The register is later built
        // from these records alone, without the word or the field being given again.
        t.set.FindRecords(w, -1, c.flags, &records);
        // 1 means that the walk ran to its natural end, as in SingleWord::Next, and it holds for
        // the absent word too.
        EXPECT_EQ(records.end, 1);
        EXPECT_EQ(records.hits, t.set.CheckWordResult(w, -1, c.flags, 0));
        Register* r = nullptr;
        ASSERT_EQ(t.set.GetResultNWay(records, c.flags, &r, 0, nullptr, 0), 0);
        std::vector<std::uint32_t> kept;
        DocumentHit hit{};
        while (r->NextHit(&hit) == 0)
            kept.push_back(hit.document);
        r->Release();
        // The comparison walks the list afresh for the same word, so the kept records must give
        // exactly the documents of the direct way.
        EXPECT_EQ(kept, t.Documents(c.word, c.flags));
    }
}

TEST(WordTerms, AWordOfManyRecordsGivesTheSameDocumentsWithOrWithoutItsPositions)
{
    // Prefixes of up to 130 records, united in batches, some words several times in a document:
    // the documents-only union (a lone word) must give the documents and percentages the union
    // with positions gives, with and without a rare word's documents as the filter.
    std::mt19937 random(81);
    std::vector<std::vector<std::string>> docs(45);
    for (std::size_t d = 0; d < docs.size(); ++d) {
        // What a distribution draws from a given seed may differ between standard libraries. The
        // expected documents are therefore computed from docs further down and not written as
        // constants.
        for (int k = std::uniform_int_distribution<int>(1, 20)(random); k > 0; --k) {
            char name[16];
            std::snprintf(name, sizeof name, "p%03d", std::uniform_int_distribution<int>(0, 129)(random));
            docs[d].push_back(name);
            // Repeats a word inside the document, so that the number of positions and the number
            // of documents differ.
            if (k % 3 == 0) docs[d].push_back(name);
        }
        // "q" goes into documents 2, 6, 10 and so on up to 42, 11 of the 45, which makes it a
        // narrow filter.
        if (d % 4 == 1) docs[d].push_back("q");
    }
    Bytes bytes = TermsIndex(docs);
    Terms t(bytes);
    ASSERT_EQ(t.hr, 0);
    // Runs one prefix with or without positions, all else being equal. Since a lambda that returns
    // a value can only use EXPECT, a failed call goes on, and the null checks keep it from
    // touching a missing register.
    const auto run = [&](const std::string& text, Register* filter, std::uint32_t documentsOnly) {
        std::u16string word = U16(text);
        Register* r = nullptr;
        EXPECT_EQ(t.set.GetResultNWay(reinterpret_cast<unsigned short*>(word.data()), -1, KSWF_STAR, &r, 0, filter,
                                      documentsOnly),
                  0);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;  // document, percent
        DocumentHit hit{};
        while (r != nullptr && r->NextHit(&hit) == 0)
            out.emplace_back(hit.document, hit.relevance);
        if (r != nullptr) r->Release();
        return out;
    };
    for (const bool filtered : {false, true}) {
        Register* filter = nullptr;
        if (filtered) {
            std::u16string q = u"q";
            ASSERT_EQ(t.set.GetResultNWay(reinterpret_cast<unsigned short*>(q.data()), -1, 0, &filter, 0, nullptr, 0), 0);
            // This is done once, before the first use. The same filter register then serves all
            // eight runs, so a run must not leave it unusable for the next.
            ASSERT_EQ(filter->UpdateDocLevel(nullptr), 0);
        }
        for (const std::string prefix : {"p", "p0", "p1", "p12"}) {
            SCOPED_TRACE(prefix + (filtered ? "*, filtered" : "*"));
            std::vector<std::uint32_t> expected;
            for (std::size_t d = 0; d < docs.size(); ++d) {
                const auto has = [&](const std::string& w) {
                    // compare over the first w.size() characters is a test for the prefix. It
                    // serves for "q" as well, because no other word begins with that letter.
                    return std::any_of(docs[d].begin(), docs[d].end(),
                                       [&](const std::string& x) { return x.compare(0, w.size(), w) == 0; });
                };
                if (has(prefix) && (!filtered || has("q"))) expected.push_back(static_cast<std::uint32_t>(d + 1));
            }
            const auto positions = run(prefix + "*", filter, 0);
            const auto documents = run(prefix + "*", filter, 1);
            // The pairs are compared whole, so a document with a differing percentage fails just
            // like a missing one.
            EXPECT_EQ(documents, positions);
            std::vector<std::uint32_t> found;
            for (const auto& [document, percent] : documents)
                found.push_back(document);
            // Two unions could agree and both be wrong, so the documents are also checked against
            // the texts the index was made from.
            EXPECT_EQ(found, expected);
        }
        // The filter is released only after the last run that reads it.
        if (filter != nullptr) filter->Release();
    }
}
