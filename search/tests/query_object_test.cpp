// The query object: contents with weights and the hex form, the size protocol of GetNextContent
// and GetTitle, parsing through IKSSyntax, and keyword conversion into a language the test supplies.
#include "search/base/memory.h"
#include "search/base/wide_string.h"
#include "search/ksift.h"
#include "search/query/keyword_language.h"
#include "search/query/parse_table.h"
#include "search/query/query_language.h"
#include "search/query/query_object.h"
#include "search/tests/char_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using ksift::ComPtr;

// The interfaces take writable unsigned short pointers, so this needs a named, non-const string.
// The pointer holds only while that string lives and is not resized.
unsigned short* W(std::u16string& s)
{
    return reinterpret_cast<unsigned short*>(s.data());
}

// Copies up to the first zero unit, so the text must be terminated and nothing behind the
// terminator shows in a comparison.
std::u16string Text(const unsigned short* p)
{
    return reinterpret_cast<const char16_t*>(p);
}

class QueryObjectTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        m_query = ComPtr<IKSQuery>::Adopt(KSCreateIKSQuery217());
        ASSERT_TRUE(m_query);
        m_convert = kstest::MakeConverter(m_host, kstest::GeneratedTables());
        ASSERT_EQ(m_query->Init(m_convert.Get(), nullptr), 0);
    }

    // The next content as text and weight; the result of GetNextContent in *hr.
    std::u16string Next(unsigned short* weight = nullptr)
    {
        LONG needed = 0;
        // The result is 1 both when a content waits and when none is left; only needed tells the
        // two apart, being 0 at the end.
        EXPECT_EQ(m_query->GetNextContent(0, &needed, nullptr, nullptr), needed == 0 ? 1 : 1);
        // needed counts bytes with the terminator: "cat" reports 8, which makes 4 units here, and
        // pop_back below takes the terminator off again.
        std::u16string out(static_cast<size_t>(needed) / 2, u'\0');
        if (needed == 0) return out;
        EXPECT_EQ(m_query->GetNextContent(needed, &needed, W(out), weight), 0);
        out.pop_back();
        return out;
    }

    // Members are destroyed in reverse order: the query's reference goes first, then the
    // converter's, then the host state the converter was made with.
    kstest::HostState m_host;
    ComPtr<IKSCharConvert> m_convert;
    ComPtr<IKSQuery> m_query;
};

TEST_F(QueryObjectTest, ContentsKeepTheirWeightAndDecodeTheHexForm)
{
    struct Case {
        std::u16string given;
        unsigned short weight;
        std::u16string stored;
        unsigned short storedWeight;
    };
    // Weights above 100 are stored as 100. In the hex form four digits make one unit and blanks
    // are skipped: 0041 0042 0000 is 'A', 'B' and the end. A digit that is not hex, five digits,
    // or nothing behind the prefix leaves the text stored as it was given.
    const Case cases[] = {
        {u"cat & dog", 100, u"cat & dog", 100},
        {u"cat", 250, u"cat", 100},
        {u"cat", 7, u"cat", 7},
        {u"KS_UNICODE_STRING0041 00420000", 100, u"AB", 100},
        {u"KS_UNICODE_STRING006100620000", 100, u"ab", 100},
        {u"KS_UNICODE_STRING00G10000", 100, u"KS_UNICODE_STRING00G10000", 100},
        {u"KS_UNICODE_STRING00410", 100, u"KS_UNICODE_STRING00410", 100},
        {u"KS_UNICODE_STRING", 100, u"KS_UNICODE_STRING", 100},
    };
    // All contents go in before the first is read, so the second loop also checks that they come
    // back in the order they were added.
    for (const auto& c : cases) {
        std::u16string given = c.given;
        ASSERT_EQ(m_query->AddContent(W(given), c.weight), 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.given.begin(), c.given.end()));
        unsigned short weight = 0;
        EXPECT_EQ(Next(&weight), c.stored);
        EXPECT_EQ(weight, c.storedWeight);
    }
    // Both outputs start with other values, so the zeros below prove that the call at the end of
    // the contents writes them.
    LONG needed = 5;
    unsigned short out[2] = {'x', 'x'};
    EXPECT_EQ(m_query->GetNextContent(4, &needed, out, nullptr), 1);
    EXPECT_EQ(needed, 0);
    EXPECT_EQ(out[0], 0);

    std::u16string empty;
    // An empty text and a null one are refused with the same code.
    EXPECT_EQ(static_cast<ULONG>(m_query->AddContent(W(empty), 1)), 0x8000F039u);
    EXPECT_EQ(static_cast<ULONG>(m_query->AddContent(nullptr, 1)), 0x8000F039u);
}

TEST_F(QueryObjectTest, SizeProtocol)
{
    std::u16string text = u"cat";
    ASSERT_EQ(m_query->AddContent(W(text), 50), 0);
    LONG needed = 0;
    EXPECT_EQ(static_cast<ULONG>(m_query->GetNextContent(0, nullptr, nullptr, nullptr)), 0x8000F03Au);
    // The size would do, but with a null buffer the call only reports the need: three letters and
    // the terminator, 8 bytes. It does not move on, as the calls below still get "cat".
    EXPECT_EQ(m_query->GetNextContent(100, &needed, nullptr, nullptr), 1);
    EXPECT_EQ(needed, 8);
    unsigned short buffer[4] = {};
    EXPECT_EQ(m_query->GetNextContent(7, &needed, buffer, nullptr), 1);  // one byte short
    EXPECT_EQ(m_query->GetNextContent(8, &needed, buffer, nullptr), 0);  // the same node still
    EXPECT_EQ(Text(buffer), u"cat");
    // The successful read moved past the only content, so this 1 means the end and not a short
    // buffer.
    EXPECT_EQ(m_query->GetNextContent(8, &needed, buffer, nullptr), 1);
    EXPECT_EQ(m_query->RewindContent(), 0);
    EXPECT_EQ(Next(), u"cat");

    // Title: an empty title after Init, then the protocol.
    EXPECT_EQ(static_cast<ULONG>(m_query->GetTitle(0, nullptr, nullptr)), 0x8000F03Au);
    // Starts with 'x' so that the zero checked below must have been written by GetTitle.
    unsigned short title[64] = {'x'};
    EXPECT_EQ(m_query->GetTitle(sizeof title, &needed, title), 0);
    // Two bytes are the terminator alone.
    EXPECT_EQ(needed, 2);
    EXPECT_EQ(title[0], 0);
    std::u16string longTitle(120, u't');
    EXPECT_EQ(m_query->SetTitle(W(longTitle)), 0);
    // A short buffer is an error here, unlike in GetNextContent, but needed is still set: 120
    // letters and the terminator are 121 units, 242 bytes.
    EXPECT_EQ(static_cast<ULONG>(m_query->GetTitle(10, &needed, title)), 0x8000F045u);
    EXPECT_EQ(needed, 242);
    EXPECT_EQ(static_cast<ULONG>(m_query->GetTitle(242, &needed, nullptr)), 0x8000F03Au);
    std::u16string got(121, u'\0');
    EXPECT_EQ(m_query->GetTitle(242, &needed, W(got)), 0);
    EXPECT_EQ(Text(W(got)), longTitle);
    LONG info = 0;
    EXPECT_EQ(m_query->GetQueryInfo(&info), 0);
    EXPECT_EQ(info, 3);
    // The title stays set; dropping the contents alone takes the value from 3 to 1.
    EXPECT_EQ(m_query->ClearContent(), 0);
    EXPECT_EQ(m_query->GetQueryInfo(&info), 0);
    EXPECT_EQ(info, 1);

    // Without Init there is no title buffer.
    auto bare = ComPtr<IKSQuery>::Adopt(KSCreateIKSQuery217());
    // Any value but 0 will do, to show that GetTitle writes needed even without a buffer to read
    // from.
    needed = 9;
    EXPECT_EQ(bare->GetTitle(0, &needed, nullptr), 0);
    EXPECT_EQ(needed, 0);
    EXPECT_EQ(static_cast<ULONG>(bare->Init(nullptr, nullptr)), 0x8000F03Au);
}

TEST_F(QueryObjectTest, ParsesThroughItsSyntaxFace)
{
    IKSSyntax* syntax = nullptr;
    ASSERT_EQ(m_query->QueryInterface(IID_IKSSyntax, reinterpret_cast<void**>(&syntax)), 0);
    auto owned = ComPtr<IKSSyntax>::Adopt(syntax);
    IKSQuery* again = nullptr;
    ASSERT_EQ(syntax->QueryInterface(IID_IKSQuery, reinterpret_cast<void**>(&again)), 0);
    // Going to the syntax interface and back must reach the same query pointer.
    EXPECT_EQ(again, m_query.Get());
    // QueryInterface added a reference for this raw pointer, and no ComPtr holds it.
    again->Release();

    std::u16string text = u"a | b";
    void* table = nullptr;
    // Parse needs a context and fails when ctx is null.
    EXPECT_EQ(static_cast<ULONG>(syntax->Parse(W(text), &table, nullptr, 0, 0, nullptr, nullptr)), 0x8000F03Au);
    EXPECT_EQ(static_cast<ULONG>(syntax->InitContext(nullptr, nullptr)), 0x8080F0AEu);
    void* ctx = nullptr;
    ASSERT_EQ(syntax->InitContext(nullptr, &ctx), 0);
    // A second context, opened through the query interface, stays open while the first one parses.
    void* second = nullptr;
    ASSERT_EQ(m_query->InitContext(nullptr, &second), 0);
    // The same context and text serve twice, so a parse must leave the context fit for the next
    // one.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(syntax->Parse(W(text), &table, nullptr, 0, 0, ctx, nullptr), 0);
        auto* t = static_cast<table_deftag*>(table);
        // Postfix order: a, b, then the OR that joins them, at index 2.
        EXPECT_EQ(t->ops->count, 3u);
        EXPECT_EQ(t->ops->entries[2].type, KSOP_OR);
        // The caller owns the table, and the next round overwrites the pointer, so it is freed
        // here.
        KSFreeParseTable(table);
    }
    EXPECT_EQ(m_query->CloseContext(second), 0);
    EXPECT_EQ(syntax->CloseContext(ctx), 0);
}

// A test language: the built-in keywords with "ODER" for OR, "UND" for AND, "NICHT" for NOT,
// "AUTOR" for AUTHOR and "NAHE" for WITHIN. Counts string handouts and frees.
class TestLanguage final : public IKSLangCodes {
  public:
    TestLanguage()
    {
        // Positions in the operator table, not string numbers: 0 is OR, 1 is NOT, 2 is AND. Rename
        // looks up the number.
        Rename(0, u"ODER");
        Rename(1, u"NICHT");
        Rename(2, u"UND");
        ULONG number = 0;
        EXPECT_GE(dmsPartaLookupID(KSDYNT_FIELDS, 5, &number), 0);
        m_strings[number] = u"AUTOR";
        EXPECT_GE(dmsPartaLookupID(KSDYNT_SWITCHES, KSW_WITHIN, &number), 0);
        m_strings[number] = u"NAHE";
    }
    HRESULT QueryInterface(REFIID, void**) override { return KS_E_NOINTERFACE; }
    ULONG AddRef() override { return ++m_refs; }
    // Only counts: the object lives on the test's stack and must not delete itself.
    ULONG Release() override { return --m_refs; }
    HRESULT GetString(ULONG number, void** handle, unsigned short** text) override
    {
        auto it = m_strings.find(number);
        // The renamed strings win; every other number falls back to the built-in keyword.
        const unsigned short* s = it != m_strings.end() ? reinterpret_cast<const unsigned short*>(it->second.c_str())
                                                        : KSKeywordString(number);
        if (s == nullptr) return 0;
        ++gets;
        *handle = const_cast<unsigned short*>(s);
        *text = const_cast<unsigned short*>(s);
        // 1 means a string was given, 0 above that the number has none. The handle is the text
        // pointer itself, which is why LockString can cast it back.
        return 1;
    }
    HRESULT FreeString(void*) override
    {
        // Nothing to free, as the texts belong to the map or to the built-in tables.
        ++frees;
        return 0;
    }
    HRESULT UnlockString(void*) override { return 0; }
    HRESULT LockString(void* handle, unsigned short** text) override
    {
        *text = static_cast<unsigned short*>(handle);
        return 0;
    }
    int gets = 0;
    int frees = 0;
    // Starts at 1 for the test's own hold, so a balanced user brings it back to 1.
    ULONG m_refs = 1;

  private:
    void Rename(ULONG position, const std::u16string& text) { m_strings[dmelng_search_ops[position].number] = text; }
    // Keyed by string number. Filled only in the constructor, so the pointers GetString hands out
    // stay valid as long as the object.
    std::map<ULONG, std::u16string> m_strings;
};

// A null language on either side stands for the built-in keywords.
std::u16string Convert(const std::u16string& source, IKSLangCodes* from, IKSLangCodes* to, HRESULT* result)
{
    void* ctx = KSPSYN_InitContext(from);
    std::u16string text = source;
    void* handle = nullptr;
    unsigned short* out = nullptr;
    ULONG position = 0;
    *result = KSPSYN_LanguageConvert(W(text), ctx, &handle, &out, to, &position);
    KSPSYN_CloseContext(ctx);
    std::u16string converted;
    // Copied before the buffer is freed; out stays null when the conversion gave no text.
    if (out != nullptr) converted = Text(out);
    if (out != nullptr) dmeMemDealloc(handle, out);
    return converted;
}

TEST_F(QueryObjectTest, ConvertsKeywordsIntoAnotherLanguageAndBack)
{
    TestLanguage german;
    HRESULT hr = 0;
    const std::u16string standard = u"/author=smith or dog and not cat /within=5 (a OR b)";
    const std::u16string translated = Convert(standard, nullptr, &german, &hr);
    ASSERT_EQ(hr, 0);
    EXPECT_EQ(translated, u"/AUTOR=smith ODER dog UND NICHT cat /NAHE=5 (a ODER b)");
    // The way back does not restore the source's spelling: "or" and "/author" return in the
    // keyword table's capitals, while words, values and brackets stay as they were.
    EXPECT_EQ(Convert(translated, &german, nullptr, &hr), u"/AUTHOR=smith OR dog AND NOT cat /WITHIN=5 (a OR b)");
    EXPECT_EQ(hr, 0);

    // The query in the test language parses as its standard form.
    std::u16string content = translated;
    ASSERT_EQ(m_query->SetLanguage(&german), 0);
    ASSERT_EQ(m_query->AddContent(W(content), 100), 0);
    EXPECT_EQ(Next(), u"/AUTHOR=smith OR dog AND NOT cat /WITHIN=5 (a OR b)");
    EXPECT_EQ(static_cast<ULONG>(m_query->SetLanguage(nullptr)), 0x8000F03Au);
    // german dies at the end of this body, before the fixture's m_query does, so the query has to
    // let go of it here. The count then shows that no reference was left behind.
    m_query = {};
    EXPECT_EQ(german.m_refs, 1u);
    EXPECT_GT(german.gets, 0);

    // An unknown switch fails the conversion with the parser's code.
    Convert(u"/bogus cat", nullptr, &german, &hr);
    EXPECT_EQ(hr, KSQ_E_UNKNOWN);
}

TEST(KeywordTablesTest, SortedTablesAndLookups)
{
    const KSKeywordPair* switches = dmelng_search_switch();
    // Strictly ascending, so a keyword listed twice would fail as well.
    for (ULONG i = 1; i < get_search_switch_entries(); ++i)
        EXPECT_LT(ks_wcscmp(KSKeywordString(switches[i - 1].number), KSKeywordString(switches[i].number)), 0);
    EXPECT_EQ(get_search_summ_field_entries(), 47u);
    EXPECT_EQ(Text(KSKeywordString(5)), u"NAME");
    for (ULONG i = 0; i < KS_SEARCH_SWITCHES; ++i) {
        ULONG value = 0;
        EXPECT_EQ(matchtbl(KSKeywordString(switches[i].number), switches, KS_SEARCH_SWITCHES,
                           [](ULONG n, const void*) { return KSKeywordString(n); }, nullptr, &value),
                  1);
        EXPECT_EQ(value, switches[i].value);
    }
    // Two texts from the ends of the alphabet, one that only begins with a switch name, and an
    // operator that is not a switch. Each gives 2, and the null value pointer is accepted.
    const std::u16string missing[] = {u"AAA", u"ZZZ", u"PAGEX", u"NOT"};
    for (const auto& m : missing)
        EXPECT_EQ(matchtbl(reinterpret_cast<const unsigned short*>(m.c_str()), switches, KS_SEARCH_SWITCHES,
                           [](ULONG n, const void*) { return KSKeywordString(n); }, nullptr, nullptr),
                  2);
    ULONG number = 0;
    // An id that the field table lacks and an unknown table kind fail with different codes.
    EXPECT_EQ(static_cast<ULONG>(dmsPartaLookupID(KSDYNT_FIELDS, 14, &number)), 0x80040000u);
    EXPECT_EQ(static_cast<ULONG>(dmsPartaLookupID(7, 1, &number)), 0x8004F00Eu);
    KSDyntEntry* table = nullptr;
    EXPECT_EQ(static_cast<ULONG>(dmeDyntLockTable(0, &table, 0, nullptr, 0, nullptr, nullptr)), 0x8004F0A1u);
}

}  // namespace
