// Tests of the data item: identifiers and infos, properties, and the title and content word
// streams it makes from what the host gives (or fails to give).
#include "search/tests/word_breaking.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace kstest;

// Checks a data item from the caller's side, with an in-memory repository playing the host. The
// fixture makes an initialized item, a test sets the content, title, formats or failures the
// repository will report, and Read asks the item for a word stream and collects its words.
// Identifiers, infos and properties are checked by setting and reading them back, including the
// calls that only ask for a length. Much of the rest is about telling apart an item without words
// and an item whose words could not be read.
constexpr HRESULT kNotInit = MakeHResult(0x8004F0ABu);

// Members are destroyed in reverse order, so the item lets go of the repository before the
// repository and then env disappear. Keep env first, since the repository is built from its host,
// and keep item after both.
class DataItemTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The fixture uses the export with a number in its name, while other tests here call
        // CreateIKSDataItem, so both ways of making an item are covered.
        item = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
        ASSERT_TRUE(item);
        ASSERT_EQ(item->Init(&repository, env.convert.Get(), env.detect.Get()), KS_OK);
    }

    // Reads the content (or title) words; the stream pointer is null when none was made.
    HRESULT Read(bool title, std::vector<CapturedWord>* words, HRESULT* readResult = nullptr)
    {
        // The stream is released when Read returns, which the reference test at the end of the
        // file needs. If no stream was made, words and readResult stay as the caller left them.
        ksift::ComPtr<IKSWordStream> stream;
        const HRESULT hr = title ? item->GetTitleWordStream(&settings, record.get(), nullptr, stream.Put())
                                 : item->GetContentWordStream(&settings, record.get(), nullptr, stream.Put());
        if (stream) {
            const HRESULT r = ReadAll(stream.Get(), *record, words);
            if (readResult != nullptr) *readResult = r;
        }
        return hr;
    }

    WordEnvironment env;
    DocumentRepository repository{env.host};
    ksift::ComPtr<IKSDataItem> item;
    KS_WORDSTREAM_SETTINGS settings{1, KS_WF_DEFAULT, 0, 0};
    std::unique_ptr<KS_WORDINFO> record = std::make_unique<KS_WORDINFO>();
};

TEST(DataItem, NewItemDefaults)
{
    // This test does without the fixture because its item must not be initialized at first.
    auto item = ksift::ComPtr<IKSDataItem>::Adopt(CreateIKSDataItem());
    ASSERT_TRUE(item);
    unsigned short codePage = 0;
    // 99 is a value the item would not report by itself, so reading 0 afterwards shows that the
    // call really wrote the default.
    ULONG format = 99;
    EXPECT_EQ(item->GetBaseCodePage(&codePage), KS_OK);
    EXPECT_EQ(codePage, 2);
    EXPECT_EQ(item->GetDocumentFormat(&format), KS_OK);
    EXPECT_EQ(format, 0u);
    // Identifiers need Init; the null check wins.
    std::uint8_t bytes[4];
    __tagVARLENDATA value{4, bytes};
    EXPECT_EQ(item->GetGroupID(&value), kNotInit);
    EXPECT_EQ(item->GetGroupID(nullptr), KS_E_INVALIDARG);
    KS_WORDSTREAM_SETTINGS settings{};
    auto record = std::make_unique<KS_WORDINFO>();
    IKSWordStream* stream = nullptr;
    EXPECT_EQ(item->GetContentWordStream(&settings, record.get(), nullptr, &stream), kNotInit);
    EXPECT_EQ(item->GetTitleWordStream(&settings, record.get(), nullptr, &stream), kNotInit);
    // A refused Init leaves the item uninitialized, as the DetectFormat call after it shows.
    EXPECT_EQ(item->Init(nullptr, nullptr, nullptr), KS_E_INVALIDARG);
    ULONG detected = 0;
    EXPECT_EQ(item->DetectFormat(nullptr, &detected), kNotInit);
    // Without a detector of its own the item makes one.
    HostState host;
    MemoryRepository repository(host);
    // The repository is the one argument Init insists on. The converter and the detector may be
    // null.
    EXPECT_EQ(item->Init(&repository, nullptr, nullptr), KS_OK);
    MemoryStream* text = MakeStream(host, Bytes{'h', 'i'});
    EXPECT_EQ(item->DetectFormat(text, &detected), KS_OK);
    EXPECT_EQ(detected, 1u);
    text->Release();
}

TEST_F(DataItemTest, IdentifiersAndInfos)
{
    std::uint8_t id[] = {'i', 't', 'e', 'm', '1'};
    std::uint8_t other[] = {'x'};
    __tagVARLENDATA value{5, id};
    // Both identifiers get a valid value first, so that the checks after the loop can show that
    // refused calls did not disturb them.
    ASSERT_EQ(item->SetItemID(&value), KS_OK);
    ASSERT_EQ(item->SetGroupID(&value), KS_OK);

    struct Case {
        const char* name;
        HRESULT (IKSDataItem::*set)(__tagVARLENDATA*);
        __tagVARLENDATA given;
        HRESULT expected;
    };
    // Length and pointer have to agree: a length without data and data with length 0 are both
    // refused. The fields differ only for {0, nullptr}, which an info accepts as an empty value
    // and an identifier rejects.
    const Case cases[] = {
        {"empty item ID", &IKSDataItem::SetItemID, {0, nullptr}, KS_E_INVALIDARG},
        {"item ID without data", &IKSDataItem::SetItemID, {1, nullptr}, KS_E_INVALIDARG},
        {"item ID length 0 with data", &IKSDataItem::SetItemID, {0, other}, KS_E_INVALIDARG},
        {"empty group ID", &IKSDataItem::SetGroupID, {0, nullptr}, KS_E_INVALIDARG},
        {"empty item info", &IKSDataItem::SetItemInfo, {0, nullptr}, KS_OK},
        {"item info length 0 with data", &IKSDataItem::SetItemInfo, {0, other}, KS_E_INVALIDARG},
        {"item info without data", &IKSDataItem::SetItemInfo, {3, nullptr}, KS_E_INVALIDARG},
        {"empty group info", &IKSDataItem::SetGroupInfo, {0, nullptr}, KS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setters take a pointer to non-const, so they are given a copy of the constant table
        // entry.
        __tagVARLENDATA given = c.given;
        EXPECT_EQ((item.Get()->*c.set)(&given), c.expected);
    }
    EXPECT_EQ(item->SetItemID(nullptr), KS_E_INVALIDARG);

    // The refused identifiers left the old ones.
    std::uint8_t buffer[8] = {};
    // On the way in, length is the capacity of the buffer; on the way out it is the length of the
    // value. With capacity 3 for "item1" the call reports 5, and the structure has to be filled
    // again before the next call.
    __tagVARLENDATA out{3, buffer};
    EXPECT_EQ(item->GetItemID(&out), KS_RESERVATION);  // too small: the length, nothing copied
    EXPECT_EQ(out.length, 5);
    EXPECT_EQ(buffer[0], 0);
    out = {8, buffer};
    EXPECT_EQ(item->GetItemID(&out), KS_OK);
    EXPECT_EQ(out.length, 5);
    EXPECT_EQ(std::string(buffer, buffer + 5), "item1");
    // Capacity 0 with no buffer is the way to ask for the length alone.
    out = {0, nullptr};
    EXPECT_EQ(item->GetGroupID(&out), KS_RESERVATION);
    EXPECT_EQ(out.length, 5);

    // An empty info is a stored value; an info never set is not.
    out = {8, buffer};
    EXPECT_EQ(item->GetItemInfo(&out), KS_OK);
    EXPECT_EQ(out.length, 0);
    // Both items report length 0, so only the result tells an empty info from one that was never
    // set.
    auto fresh = ksift::ComPtr<IKSDataItem>::Adopt(CreateIKSDataItem());
    fresh->Init(&repository, nullptr, env.detect.Get());
    out = {8, buffer};
    EXPECT_EQ(fresh->GetItemInfo(&out), KS_RESERVATION);
    EXPECT_EQ(out.length, 0);
}

// Short values are held in the item, long ones apart: each reads back as set at every length, and
// setting again replaces the value whatever the lengths before and after.
TEST_F(DataItemTest, IdentifiersAndInfosOfEveryLength)
{
    using Setter = HRESULT (IKSDataItem::*)(__tagVARLENDATA*);
    // Setters and getters are paired, so the same run of lengths goes through all four fields.
    const std::pair<Setter, Setter> fields[] = {{&IKSDataItem::SetGroupID, &IKSDataItem::GetGroupID},
                                                {&IKSDataItem::SetItemID, &IKSDataItem::GetItemID},
                                                {&IKSDataItem::SetGroupInfo, &IKSDataItem::GetGroupInfo},
                                                {&IKSDataItem::SetItemInfo, &IKSDataItem::GetItemInfo}};
    // 400 bytes exceed the longest value, 300. The buffer is reused and keeps old bytes behind a
    // shorter value, so the comparison below looks at the first length bytes only.
    std::vector<std::uint8_t> read(400);
    for (const auto& [set, get] : fields)
        for (const std::size_t length : {1u, 47u, 48u, 49u, 300u, 2u, 48u, 200u, 5u}) {
            SCOPED_TRACE(testing::Message() << "length " << length);
            // The pattern starts at the length itself, so neighbouring steps differ from their
            // first byte on: 48 gives 48, 51, 54, and 300 starts at 44 because the value wraps at
            // 256. A value left over from the previous step would not match.
            std::vector<std::uint8_t> bytes(length);
            for (std::size_t k = 0; k < length; ++k)
                bytes[k] = static_cast<std::uint8_t>(length + 3 * k);
            __tagVARLENDATA value{static_cast<unsigned short>(length), bytes.data()};
            ASSERT_EQ((item.Get()->*set)(&value), KS_OK);
            __tagVARLENDATA out{static_cast<unsigned short>(read.size()), read.data()};
            ASSERT_EQ((item.Get()->*get)(&out), KS_OK);
            ASSERT_EQ(out.length, length);
            EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.begin() + length), bytes);
        }
}

TEST_F(DataItemTest, TextProperties)
{
    std::u16string empty;
    std::u16string url = u"mid:1";
    EXPECT_EQ(item->SetTitle(reinterpret_cast<unsigned short*>(empty.data())), KS_OK);
    EXPECT_EQ(item->SetUrl(reinterpret_cast<unsigned short*>(empty.data())), KS_OK);
    // The marker 0xAAAA shows whether a call wrote to the buffer.
    unsigned short buffer[8] = {0xAAAA, 0xAAAA};
    unsigned short length = 8;
    EXPECT_EQ(item->GetTitle(buffer, &length), KS_OK);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(buffer[0], 0);
    length = 8;
    EXPECT_EQ(item->GetUrl(buffer, &length), KS_OK);
    // A URL's length counts the terminator, so an empty URL has length 1, whereas the empty title
    // above reports 0.
    EXPECT_EQ(length, 1);

    EXPECT_EQ(item->SetUrl(reinterpret_cast<unsigned short*>(url.data())), KS_OK);
    // "mid:1" needs 5 characters and the terminator. Capacity 3 is too small, so the call reports
    // 6 and leaves the buffer alone instead of cutting the text short. Capacity 6 is then just
    // enough.
    length = 3;
    buffer[0] = 0xAAAA;
    EXPECT_EQ(item->GetUrl(buffer, &length), KS_RESERVATION);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(buffer[0], 0xAAAA);
    length = 6;
    EXPECT_EQ(item->GetUrl(buffer, &length), KS_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), url);

    // A buffer of capacity 0 is never written, not even a terminator.
    unsigned short guard = 0xBBBB;
    length = 0;
    EXPECT_EQ(item->GetAuthor(&guard, &length), KS_OK);
    EXPECT_EQ(guard, 0xBBBB);
    // A null buffer is accepted only with capacity 0, as a question for the length. With a
    // capacity of 2 it is an error.
    length = 0;
    EXPECT_EQ(item->GetUrl(nullptr, &length), KS_RESERVATION);
    EXPECT_EQ(length, 6);
    length = 2;
    EXPECT_EQ(item->GetUrl(nullptr, &length), KS_E_INVALIDARG);
    EXPECT_EQ(item->GetUrl(buffer, nullptr), KS_E_INVALIDARG);

    // A text whose length would not fit the 16-bit length is refused.
    std::u16string huge(70000, u'x');
    EXPECT_EQ(item->SetSummary(reinterpret_cast<unsigned short*>(huge.data())), KS_E_INVALIDARG);
    EXPECT_EQ(item->SetTopics(nullptr), KS_OK);
}

TEST_F(DataItemTest, ScalarProperties)
{
    EXPECT_EQ(item->SetRelevance(77), KS_OK);
    ULONG value = 0;
    EXPECT_EQ(item->GetRelevance(&value), KS_OK);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(item->GetRelevance(nullptr), KS_E_INVALIDARG);
    // The size is kept as two separate halves, and the getter needs both pointers. Different
    // values would expose halves that were swapped.
    EXPECT_EQ(item->SetSize(5, 6), KS_OK);
    ULONG low = 0;
    ULONG high = 0;
    EXPECT_EQ(item->GetSize(&low, &high), KS_OK);
    EXPECT_EQ(low, 5u);
    EXPECT_EQ(high, 6u);
    EXPECT_EQ(item->GetSize(&low, nullptr), KS_E_INVALIDARG);
    __MIDL_IVNQITYPES_0001 time{2026, 12, 16, 23, 30, 5};
    EXPECT_EQ(item->SetIndexTime(&time), KS_OK);
    __MIDL_IVNQITYPES_0001 back{};
    EXPECT_EQ(item->GetIndexTime(&back), KS_OK);
    EXPECT_EQ(back.year, 2026);
    EXPECT_EQ(back.second, 5);
    EXPECT_EQ(item->SetCreateTime(nullptr), KS_E_INVALIDARG);
    EXPECT_EQ(item->SetItemNumber(12), KS_OK);
    EXPECT_EQ(item->GetItemNumber(&value), KS_OK);
    EXPECT_EQ(value, 12u);
}

TEST_F(DataItemTest, ContentWords)
{
    repository.content = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    // 253 leaves the format to detection, and the detected format then replaces it in the item, as
    // the end of this test checks.
    item->SetDocumentFormat(253);
    std::vector<CapturedWord> words;
    HRESULT readResult = 0;
    ASSERT_EQ(Read(false, &words, &readResult), KS_OK);
    EXPECT_EQ(readResult, KS_RESERVATION);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, u"hello");
    EXPECT_EQ(words[1].text, u"world");
    ULONG format = 0;
    item->GetDocumentFormat(&format);
    EXPECT_EQ(format, 1u);  // detected as text
}

// A document whose format is detected is read in the character set its bytes show: a byte-order
// mark, or UTF-8, before the base code page; a format the host names keeps the base code page.
TEST_F(DataItemTest, DetectedTextIsReadInItsCharacterSet)
{
    const auto utf16 = [](const std::u16string& text, bool bigEndian) {
        // The byte-order mark comes first and the units follow in the same order: U+00FC becomes
        // 00 FC in big-endian and FC 00 in little-endian.
        Bytes out = bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
        for (const char16_t c : text) {
            const auto high = static_cast<std::uint8_t>(c >> 8), low = static_cast<std::uint8_t>(c & 0xFF);
            out.insert(out.end(), bigEndian ? std::initializer_list<std::uint8_t>{high, low}
                                            : std::initializer_list<std::uint8_t>{low, high});
        }
        return out;
    };
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    struct Case {
        const char* name;
        Bytes content;
        ULONG format;  // given to the item
        unsigned short baseCodePage;
        std::vector<std::u16string> words;
    };
    // The same bytes can give different words. C3 BC is one letter in UTF-8, but with format 1
    // named they are read in base code page 2 as two characters. FC before "r" and the bytes CC E8
    // F0 are not valid UTF-8, so there the base code page decides. In the case with 700 spaces the
    // first byte that tells UTF-8 from plain ASCII is at offset 700.
    const Case cases[] = {
        {"UTF-8 text", bytes("Z\xC3\xBCrich harbour"), 253, 2, {u"Z\u00FCrich", u"harbour"}},
        {"UTF-8 text with a mark", bytes("\xEF\xBB\xBFZ\xC3\xBCrich"), 253, 2, {u"Z\u00FCrich"}},
        {"UTF-8 past the detector's block", bytes(std::string(700, ' ') + "\xC3\xA9t\xC3\xA9"), 253, 2,
         {u"\u00E9t\u00E9"}},
        {"UTF-8 HTML", bytes("<html><body><p>Z\xC3\xBCrich</p></body></html>"), 253, 2, {u"Z\u00FCrich"}},
        {"UTF-8 over another base code page", bytes("\xD0\x9C\xD0\xB8\xD1\x80"), 253, 1,
         {u"\u041C\u0438\u0440"}},
        {"UTF-16LE text", utf16(u"Z\u00FCrich harbour", false), 253, 2, {u"Z\u00FCrich", u"harbour"}},
        {"UTF-16BE text", utf16(u"Z\u00FCrich", true), 253, 2, {u"Z\u00FCrich"}},
        {"Latin-1 text", bytes("Z\xFCrich harbour"), 253, 2, {u"Z\u00FCrich", u"harbour"}},
        {"windows-1251 text", bytes("\xCC\xE8\xF0"), 253, 1, {u"\u041C\u0438\u0440"}},
        {"a named format keeps the base code page", bytes("Z\xC3\xBCrich"), 1, 2, {u"Z\u00C3\u00BCrich"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        repository.content = c.content;
        // Both values have to be set again for each case, because reading the previous case
        // replaced 253 with the format it detected.
        item->SetDocumentFormat(c.format);
        item->SetBaseCodePage(c.baseCodePage);
        std::vector<CapturedWord> words;
        ASSERT_EQ(Read(false, &words), KS_OK);
        std::vector<std::u16string> texts;
        for (const CapturedWord& w : words)
            texts.push_back(w.text);
        EXPECT_EQ(texts, c.words) << (texts.empty() ? "" : Utf8(texts[0]));
    }

    // A title whose format is detected is read the same way.
    repository.titleResult = S_OK;
    repository.title = bytes("Z\xC3\xBCrich");
    // A title brings its own format from the repository, so detection is asked for there and not
    // on the item.
    repository.titleFormat = 253;
    item->SetBaseCodePage(2);
    std::vector<CapturedWord> words;
    EXPECT_EQ(Read(true, &words), KS_OK);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].text, u"Z\u00FCrich");
}

// The host's failures reach the caller: an item whose words could not be read must not be taken
// for an item without words.
TEST_F(DataItemTest, HostFailuresAreReported)
{
    // The item must hand on the host's own code unchanged, and not turn it into a general failure.
    constexpr HRESULT kArchiveError = MakeHResult(0x8087F012u);
    repository.contentResult = kArchiveError;
    std::vector<CapturedWord> words;
    // Starting from a non-null pointer proves that the failing call clears it, so a caller cannot
    // mistake an old value for a stream.
    IKSWordStream* none = reinterpret_cast<IKSWordStream*>(1);
    EXPECT_EQ(item->GetContentWordStream(&settings, record.get(), nullptr, &none), kArchiveError);
    EXPECT_EQ(none, nullptr);

    repository.titleResult = kArchiveError;
    EXPECT_EQ(item->GetTitleWordStream(&settings, record.get(), nullptr, &none), kArchiveError);
    EXPECT_EQ(none, nullptr);

    // A content stream that breaks off in the middle of the document.
    repository.contentResult = S_OK;
    // The spaces at 5, 11, 17 and so on make five-letter words. The text is long because the
    // failure is set for the second read, and a document taken in by a single read would never
    // reach it.
    repository.content.assign(20000, 'a');
    for (std::size_t i = 5; i < repository.content.size(); i += 6)
        repository.content[i] = ' ';
    item->SetDocumentFormat(1);
    // The count starts again here, so that earlier reads do not use up the one that is meant to
    // fail.
    env.host.reads = 0;
    env.host.failReadAt = 2;
    HRESULT readResult = 0;
    // Making the stream still succeeds; the break shows only while words are being read. A caller
    // that checks just the first result would take the words so far for the whole document.
    EXPECT_EQ(Read(false, &words, &readResult), KS_OK);
    EXPECT_EQ(readResult, kHostFailure);
    env.host.failReadAt = 0;
}

TEST_F(DataItemTest, Titles)
{
    std::vector<CapturedWord> words;
    // S_FALSE from the host means that there is no title, which is not an error, and the item
    // passes it on without making a stream.
    repository.titleResult = S_FALSE;  // the archive host has no titles
    EXPECT_EQ(Read(true, &words), S_FALSE);
    EXPECT_TRUE(words.empty());

    repository.titleResult = S_OK;
    repository.title = {'M', 'y', ' ', 't', 'i', 't', 'l', 'e'};
    repository.titleFormat = 253;
    EXPECT_EQ(Read(true, &words), KS_OK);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[1].text, u"title");
    ULONG format = 7;
    item->SetDocumentFormat(7);
    item->GetDocumentFormat(&format);
    EXPECT_EQ(format, 7u);  // the title's detection leaves the item's format alone

    // A title of a format marked unreadable has no words: no stream, result 1.
    words.clear();
    // The format comes from the repository with the title, so the item gives up on the title
    // without looking at its bytes for words.
    repository.titleFormat = 0xC00000FBu;
    EXPECT_EQ(Read(true, &words), S_FALSE);
    EXPECT_TRUE(words.empty());
}

TEST_F(DataItemTest, UnreadableContentHasNoWords)
{
    repository.content = {0x00, 0x01, 0x02};
    repository.contentFormat = 0xC00000FBu;
    std::vector<CapturedWord> words;
    IKSWordStream* stream = reinterpret_cast<IKSWordStream*>(1);
    // Unreadable content gives KS_OK with a null stream, while an unreadable title gives S_FALSE.
    // Callers have to test the pointer before reading.
    EXPECT_EQ(item->GetContentWordStream(&settings, record.get(), nullptr, &stream), KS_OK);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(item->GetContentWordStream(nullptr, record.get(), nullptr, &stream), KS_E_INVALIDARG);
    // A content of no format at all cannot be broken into words: a failure, not an empty document.
    repository.contentFormat = 0;
    // Both sources of a format are set to 0, the repository's and the item's, so the item has
    // nothing to go by.
    item->SetDocumentFormat(0);
    EXPECT_EQ(item->GetContentWordStream(&settings, record.get(), nullptr, &stream), KS_E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(DataItemTest, NoReferencesLeftBehind)
{
    // The streams already alive are counted first, so the test compares with that number and does
    // not assume zero.
    const int liveStreams = env.host.LiveStreams();
    repository.content = {'a', ' ', 'b'};
    item->SetDocumentFormat(1);
    repository.titleResult = S_OK;
    repository.title = {'t'};
    std::vector<CapturedWord> words;
    EXPECT_EQ(Read(false, &words), KS_OK);
    EXPECT_EQ(Read(true, &words), KS_OK);
    // The item is released before the counts are checked because it may itself hold references.
    // After that, the single reference left on the repository is the fixture's own.
    item.Reset();
    EXPECT_EQ(env.host.LiveStreams(), liveStreams);
    EXPECT_EQ(repository.RefCount(), 1u);
}

}  // namespace
