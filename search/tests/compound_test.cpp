// Tests of compound documents: the reader over a stream, the lock-bytes adapter and its exports,
// and the word stream that walks a document's storages and streams.
#include "search/compound/doc_word_stream.h"
#include "search/compound/storage_on_stream.h"
#include "search/tests/compound_builder.h"
#include "search/tests/word_breaking.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace kstest;

// Exercises compound documents at three levels: the storage reader opened over a memory stream,
// the lock-bytes adapter with its exported open and release calls, and the word stream reached
// through a data item. Documents are built in memory from node lists, so the expected names, bytes
// and words can be read off those lists. For word tests the fixture puts the bytes into the
// repository, has a data item detect the format and make a content word stream, and reads that
// stream to its end. Damaged and foreign bytes go in through the same entry points.
constexpr HRESULT kNotCompound = MakeHResult(0x8003F04Eu);

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The repository is built from env.host, so env has to stay declared before it. The record is
// handed to the word stream when it is made and then read by ReadAll, so both must get the same
// one.
class CompoundTest : public ::testing::Test {
  protected:
    // The words of a document served as content of unknown format (so it is detected).
    HRESULT ReadDocument(const Bytes& document, std::vector<CapturedWord>* words, HRESULT* readResult,
                         ULONG wordOptions = 1)
    {
        // A new item for each call keeps the format detected for one document from reaching the
        // next, which the tests that loop over many documents depend on.
        auto item = ksift::ComPtr<IKSDataItem>::Adopt(CreateIKSDataItem());
        item->Init(&repository, env.convert.Get(), env.detect.Get());
        // 253 asks for detection. The item then holds the format that was found, so format is
        // fetched only after the word stream has been requested.
        item->SetDocumentFormat(253);
        repository.content = document;
        KS_WORDSTREAM_SETTINGS settings{wordOptions, KS_WF_DEFAULT, 0, 0};
        ksift::ComPtr<IKSWordStream> stream;
        // Two results come back: the return value says whether the stream could be made,
        // readResult how reading it ended. Without a stream readResult is KS_OK, so KS_OK there
        // does not prove that anything was read.
        const HRESULT hr = item->GetContentWordStream(&settings, record.get(), nullptr, stream.Put());
        item->GetDocumentFormat(&format);
        *readResult = stream ? ReadAll(stream.Get(), *record, words) : KS_OK;
        return hr;
    }
    static std::vector<std::u16string> Texts(const std::vector<CapturedWord>& words)
    {
        std::vector<std::u16string> out;
        for (const CapturedWord& w : words)
            out.push_back(w.text);
        return out;
    }

    WordEnvironment env;
    DocumentRepository repository{env.host};
    std::unique_ptr<KS_WORDINFO> record = std::make_unique<KS_WORDINFO>();
    ULONG format = 0;
};

TEST_F(CompoundTest, ReaderListsAndReadsElements)
{
    // 3000 bytes stay under the 4096-byte limit, so this stream lies in the mini stream and spans
    // 47 of its 64-byte sectors. Reading it back whole checks that the chain is followed.
    const Bytes big(3000, 'z');
    // Parents are given as index + 1: Folder has index 2, so Inner names parent 3. Inner must
    // therefore be missing from the root's listing below.
    const Bytes file = BuildCompoundFile({{u"Text", false, 0, Text("some text")},
                                          {u"A", false, 0, big},
                                          {u"Folder", true, 0, {}},
                                          {u"Inner", false, 3, Text("inside")}});
    MemoryStream* stream = MakeStream(env.host, file);
    ksift::ComPtr<IStorage> root;
    ASSERT_EQ(CreateIStorageOnIStream(stream, root.Put()), KS_OK);
    // The test gives up its own reference here, and the reads further down work only if the
    // storage holds one.
    stream->Release();

    ksift::ComPtr<IEnumSTATSTG> elements;
    ASSERT_EQ(root->EnumElements(0, nullptr, 0, elements.Put()), KS_OK);
    std::vector<std::pair<std::u16string, DWORD>> seen;
    for (;;) {
        STATSTG element{};
        ULONG fetched = 0;
        const HRESULT hr = elements->Next(1, &element, &fetched);
        if (hr != S_OK) {
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_EQ(fetched, 0u);
            break;
        }
        seen.emplace_back(reinterpret_cast<const char16_t*>(element.pwcsName), element.type);
        // The enumerator allocates the name and the caller frees it. The line before has already
        // copied it into a string.
        CoTaskMemFree(element.pwcsName);
    }
    // Sorted by name length, not in the order given: A has 1 character, Text 4 and Folder 6.
    const std::vector<std::pair<std::u16string, DWORD>> expected = {
        {u"A", STGTY_STREAM}, {u"Text", STGTY_STREAM}, {u"Folder", STGTY_STORAGE}};
    EXPECT_EQ(seen, expected);

    const auto readAll = [](IStream* s) {
        // The buffer is larger than the streams read here, so a read that stops at the end of the
        // stream must still return KS_OK and report the shorter count, for example 3000 of 5000.
        Bytes out(5000);
        ULONG got = 0;
        EXPECT_EQ(s->Read(out.data(), static_cast<ULONG>(out.size()), &got), KS_OK);
        out.resize(got);
        return out;
    };
    ksift::ComPtr<IStream> a;
    // The stream was stored as "A" and is opened as "a": names are matched without regard to case.
    ASSERT_EQ(root->OpenStream(reinterpret_cast<const OLECHAR*>(u"a"), nullptr, 0x10, 0, a.Put()), KS_OK);
    EXPECT_EQ(readAll(a.Get()), big);
    ksift::ComPtr<IStorage> folder;
    ASSERT_EQ(root->OpenStorage(reinterpret_cast<const OLECHAR*>(u"Folder"), nullptr, 0x10, nullptr, 0,
                                folder.Put()),
              KS_OK);
    ksift::ComPtr<IStream> inner;
    ASSERT_EQ(folder->OpenStream(reinterpret_cast<const OLECHAR*>(u"Inner"), nullptr, 0x10, 0, inner.Put()), KS_OK);
    EXPECT_EQ(readAll(inner.Get()), Text("inside"));
    ksift::ComPtr<IStream> missing;
    EXPECT_EQ(root->OpenStream(reinterpret_cast<const OLECHAR*>(u"Nope"), nullptr, 0x10, 0, missing.Put()),
              MakeHResult(0x8003F03Au));
    // Text exists and its name is right, so it is the mode 0x12 that is refused, with a different
    // code from that of a missing name.
    EXPECT_EQ(root->OpenStream(reinterpret_cast<const OLECHAR*>(u"Text"), nullptr, 0x12, 0, missing.Put()),
              MakeHResult(0x8003F038u));
}

TEST_F(CompoundTest, BytesThatAreNotACompoundFile)
{
    const int liveStreams = env.host.LiveStreams();
    // 600 zero bytes are longer than the 512-byte header, so that input cannot be refused for its
    // length alone, unlike the short text and the empty stream.
    for (const Bytes& bytes : {Text("plain text, not a compound file"), Bytes(600, 0), Bytes{}}) {
        MemoryStream* stream = MakeStream(env.host, bytes);
        // A non-null start value shows that a failed call sets the result to null itself.
        IStorage* storage = reinterpret_cast<IStorage*>(1);
        EXPECT_EQ(CreateIStorageOnIStream(stream, &storage), kNotCompound);
        EXPECT_EQ(storage, nullptr);
        stream->Release();
    }
    EXPECT_EQ(env.host.LiveStreams(), liveStreams);  // no adapter holds a stream
    IStorage* storage = nullptr;
    EXPECT_EQ(CreateIStorageOnIStream(nullptr, &storage), KS_E_INVALIDARG);
}

TEST_F(CompoundTest, LockBytesExports)
{
    MemoryStream* stream = MakeStream(env.host, Text("0123456789"));
    ILockBytes* bytes = nullptr;
    EXPECT_EQ(OpenKTRILockBytesIStream(nullptr, stream), S_FALSE);
    EXPECT_EQ(OpenKTRILockBytesIStream(&bytes, nullptr), S_FALSE);
    ASSERT_EQ(OpenKTRILockBytesIStream(&bytes, stream), KS_OK);
    stream->Release();  // the adapter keeps its own reference

    char buffer[4] = {};
    ULONG got = 0;
    // Offset 6 plus 4 bytes ends exactly at the end of the 10-byte stream, so this is still a full
    // read.
    EXPECT_EQ(bytes->ReadAt(6, buffer, 4, &got), KS_OK);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(bytes->WriteAt(0, buffer, 1, &got), MakeHResult(0x8003F038u));
    EXPECT_EQ(bytes->SetSize(3), MakeHResult(0x8003F04Du));
    EXPECT_EQ(bytes->Flush(), KS_OK);
    IUnknown* unknown = nullptr;
    // This succeeds and adds the second reference, which the first release below gives back;
    // unknown is not released by itself. The refused request for IStream adds none.
    EXPECT_EQ(bytes->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), KS_OK);
    IStream* asStream = nullptr;
    EXPECT_EQ(bytes->QueryInterface(IID_IStream, reinterpret_cast<void**>(&asStream)), KS_E_NOINTERFACE);

    // Two references: the first release keeps the pointer, the last clears it.
    EXPECT_EQ(ReleaseKTRILockBytesIStream(&bytes), S_FALSE);
    EXPECT_NE(bytes, nullptr);
    EXPECT_EQ(ReleaseKTRILockBytesIStream(&bytes), KS_OK);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(ReleaseKTRILockBytesIStream(nullptr), S_FALSE);
}

TEST_F(CompoundTest, WordsOfEveryTextStreamInOrder)
{
    const Bytes file = BuildCompoundFile({{u"One", false, 0, Text("alpha beta")}, {u"Two", false, 0, Text("gamma")}});
    std::vector<CapturedWord> words;
    HRESULT readResult = 0;
    ASSERT_EQ(ReadDocument(file, &words, &readResult), KS_OK);
    EXPECT_EQ(readResult, S_FALSE);
    // The item started at 253, so this value was put there by detection.
    EXPECT_EQ(format, 0x10000000u);
    ASSERT_EQ(Texts(words), (std::vector<std::u16string>{u"alpha", u"beta", u"gamma"}));
    EXPECT_FALSE(words[0].flags & KS_WORD_STREAM_DONE);
    EXPECT_TRUE(words[1].flags & KS_WORD_STREAM_DONE);  // the last word of the first stream
    // The end of one stream is not the end of the document: beta closes the first stream, but
    // gamma is still to come.
    EXPECT_FALSE(words[1].flags & KS_WORD_END);
    EXPECT_TRUE(words[2].flags & KS_WORD_STREAM_DONE);
}

TEST_F(CompoundTest, StreamsThatAreNotReadAsText)
{
    struct Case {
        const char* name;
        std::vector<CompoundNode> nodes;
        ULONG wordOptions;
        std::vector<std::u16string> words;
    };
    Bytes wordProcessor = {0xEC, 0xA5, 0xC1, 0x00};
    wordProcessor.resize(600, 'q');
    const std::u16string properties = std::u16string(1, u'\x05') + u"SummaryInformation";
    std::vector<CompoundNode> deep;
    // Each level adds two nodes, a storage at index 2 * level - 2 and its stream right after it.
    // For level 2 the storage has index 2 and parent 1, the storage of level 1, and the stream has
    // parent 3, the storage just added.
    for (int level = 1; level <= 17; ++level) {
        deep.push_back({u"L" + std::u16string(1, static_cast<char16_t>(u'a' + level)), true, level == 1 ? 0 : 2 * level - 3, {}});
        deep.push_back({u"S", false, 2 * level - 1, Text("level" + std::string(1, static_cast<char>('a' + level)))});
    }
    // The root counts as the first of the 15 levels, so streams are read in the 14 nested storages
    // "Lb" to "Lo", and those in levels 15 to 17 are left out. S is shorter than the nested
    // storage's name, so a level's own words come first.
    std::vector<std::u16string> shallow;
    for (int level = 1; level <= 14; ++level)
        shallow.push_back(u"level" + std::u16string(1, static_cast<char16_t>(u'a' + level)));
    const Case cases[] = {
        {"slides stream", {{u"PowerPoint Document", false, 0, Text("secret")}, {u"Body", false, 0, Text("shown")}}, 1,
         {u"shown"}},
        {"word-processor stream", {{u"WordDocument", false, 0, wordProcessor}, {u"Body", false, 0, Text("shown")}}, 1,
         {u"shown"}},
        {"control names", {{u"\x01" u"Ole", false, 0, Text("hidden")}, {u"Body", false, 0, Text("shown")}}, 1,
         {u"shown"}},
        {"properties not asked for", {{properties, false, 0, Text("props")}, {u"Body", false, 0, Text("shown")}}, 1,
         {u"shown"}},
        {"properties asked for", {{properties, false, 0, Text("props")}, {u"Body", false, 0, Text("shown")}}, 4,
         {u"shown", u"props"}},
        {"storages deeper than 15 levels", deep, 1, shallow},
        {"only streams without text", {{u"PowerPoint Document", false, 0, Text("secret")}}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CapturedWord> words;
        HRESULT readResult = 0;
        EXPECT_EQ(ReadDocument(BuildCompoundFile(c.nodes), &words, &readResult, c.wordOptions), KS_OK);
        // A document whose streams are all passed over is still a success with no words, not an
        // error.
        EXPECT_EQ(readResult, c.words.empty() ? KS_OK : S_FALSE);
        EXPECT_EQ(Texts(words), c.words);
    }
}

TEST_F(CompoundTest, CompoundDocumentInsideAStream)
{
    const Bytes inner = BuildCompoundFile({{u"Deep", false, 0, Text("nested words")}});
    // Embedded is listed first but has the longer name, so Top is read before it. The words of the
    // inner document then come out in the same word stream as those of the outer one.
    const Bytes outer = BuildCompoundFile({{u"Embedded", false, 0, inner}, {u"Top", false, 0, Text("top")}});
    std::vector<CapturedWord> words;
    HRESULT readResult = 0;
    ASSERT_EQ(ReadDocument(outer, &words, &readResult), KS_OK);
    EXPECT_EQ(readResult, S_FALSE);
    EXPECT_EQ(Texts(words), (std::vector<std::u16string>{u"top", u"nested", u"words"}));
}

TEST_F(CompoundTest, DocWordStreamStartsOnlyOnStorages)
{
    // Only StgInit can start this stream, and it needs a storage. Before that, settings may be
    // changed, but asking for a word is an error.
    auto stream = ksift::ComPtr<CKSDocWordStream>::Share(new CKSDocWordStream(nullptr));
    EXPECT_EQ(stream->Init(nullptr), KS_E_NOTSUPPORTED);
    EXPECT_EQ(stream->ChangeSettings(1, 2), KS_OK);
    EXPECT_EQ(stream->GetNextWord(), MakeHResult(0x8000F045u));
    KS_WORDSTREAM_SETTINGS settings{};
    EXPECT_EQ(stream->StgInit(nullptr, &settings, record.get(), nullptr, nullptr, nullptr, nullptr),
              KS_E_INVALIDARG);
}

// A damaged compound document is a failure, never a crash and never an empty document.
TEST_F(CompoundTest, DamagedDocuments)
{
    // Damage can hit both kinds of storage: One lies in the mini stream, while the 5000 bytes of
    // Two exceed 4096 and take ordinary sectors inside Folder.
    const Bytes good = BuildCompoundFile({{u"One", false, 0, Text("alpha beta")},
                                          {u"Folder", true, 0, {}},
                                          {u"Two", false, 2, Bytes(5000, 'w')}});
    // Cut off: the directory and tables are gone.
    std::vector<CapturedWord> words;
    HRESULT readResult = 0;
    // 700 bytes keep the 512-byte header and 188 bytes of the first sector, so the header still
    // looks right but points past the end.
    Bytes cut(good.begin(), good.begin() + 700);
    EXPECT_LT(ReadDocument(cut, &words, &readResult), 0);

    // Every byte of the header and the first sectors changed in turn.
    for (std::size_t at = 0; at < 2600 && at < good.size(); at += 3) {
        // With offsets 0, 3, 6 up to 2598 and four values at each, 3468 damaged copies are read.
        for (const std::uint8_t value : {0x00, 0xFF, 0x7F, 0xFE}) {
            Bytes bad = good;
            bad[at] = value;
            words.clear();
            // The result is ignored because some changes do no harm. What counts is that the call
            // returns and that no word exceeds 511 characters.
            ReadDocument(bad, &words, &readResult);
            for (const CapturedWord& w : words)
                ASSERT_LE(w.text.size(), 511u);
        }
    }
}

}  // namespace
