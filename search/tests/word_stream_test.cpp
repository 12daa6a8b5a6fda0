// Tests of the word stream over plain text: word tables (words, positions, fields, punctuation and
// boundaries), sub-word variants, the limits of the word record, and failures.
#include "search/tests/word_breaking.h"

#include "search/words/word_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using namespace kstest;

constexpr ULONG kText = 1;
constexpr unsigned short kLatin1 = 2;
constexpr unsigned short kWindows1252 = 33;
constexpr unsigned short kUtf8 = 66;
constexpr unsigned short kUtf16LE = 64;

// Words as "text", with "<punct>" when something other than one space ended the word, and "+L",
// "+S", "+P" for the line, sentence and paragraph boundaries after it; separated by "|".
std::string Render(const std::vector<CapturedWord>& words)
{
    std::string out;
    for (const CapturedWord& w : words) {
        if (!out.empty()) out += "|";
        out += Utf8(w.text);
        // A single space is the usual end of a word and is left out, so the expected tables show
        // only the punctuation that matters: "Hello world." becomes "Hello|world<.>".
        if (!w.punct.empty() && w.punct != u" ") out += "<" + Utf8(w.punct) + ">";
        if (w.flags & KS_WORD_LINE) out += "+L";
        if (w.flags & KS_WORD_SENTENCE) out += "+S";
        if (w.flags & KS_WORD_PARAGRAPH) out += "+P";
    }
    return out;
}

class WordStreamTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so read counters and failures set on the
    // hosts in one test do not reach the next.
    WordEnvironment env;
};

TEST_F(WordStreamTest, PlainTextWordTable)
{
    struct Case {
        const char* name;
        // A std::string instead of a char pointer, so that texts with zero bytes keep their
        // length: "a\0b" is built with an explicit count of 3, and the UTF-16 text with 10.
        std::string text;
        unsigned short charSet;
        ULONG wordFlags;
        const char* words;
    };
    // A join character stays in a word only between two characters it can join: "e-mail" is one
    // word, while in "word- next" and "a--b" the hyphens end the word and become its punctuation.
    // A comma joins digits only, so "1,000" stays whole but "1,a" splits. A line break does not
    // end a run of ideographs. Boundaries appear only if their flag is set, and a paragraph needs
    // CR LF followed by CR or TAB.
    const Case cases[] = {
        {"two words", "Hello world.", kLatin1, 0, "Hello|world<.>"},
        {"hyphenated", "e-mail", kLatin1, 0, "e-mail"},
        {"thousands", "1,000", kLatin1, 0, "1,000"},
        {"comma between letters", "a,b", kLatin1, 0, "a<,>|b"},
        {"comma after digit before letter", "1,a", kLatin1, 0, "1<,>|a"},
        {"comma after letter before digit", "a,1", kLatin1, 0, "a<,>|1"},
        {"trailing hyphen", "word- next", kLatin1, 0, "word<->|next"},
        {"join at the end", "abc-", kLatin1, 0, "abc<->"},
        {"leading joins", "--abc", kLatin1, 0, "abc"},
        {"double hyphen", "a--b", kLatin1, 0, "a<-->|b"},
        {"apostrophe", "don't stop", kLatin1, 0, "don't|stop"},
        {"dotted", "x.y.z", kLatin1, 0, "x.y.z"},
        {"decimal", "pi is 3.14", kLatin1, 0, "pi|is|3.14"},
        {"mail address", "mail john@example.com now", kLatin1, 0, "mail|john@example.com|now"},
        {"symbols end words", "C++ rocks", kLatin1, 0, "C|rocks"},
        {"letters and digits", "abc123 x9", kLatin1, 0, "abc123|x9"},
        {"repeated punctuation", "wow!!! ok", kLatin1, 0, "wow<!!!>|ok"},
        {"only delimiters", "  ;; ,, !! ", kLatin1, 0, ""},
        {"empty", "", kLatin1, 0, ""},
        {"tab and newline", "tab\there\nnow", kLatin1, 0, "tab|here|now"},
        {"NUL bytes", std::string("a\0b", 3), kLatin1, 0, "a|b"},
        {"Latin-1 letters", "caf\xE9 na\xEFve", kLatin1, 0, "caf\xC3\xA9|na\xC3\xAFve"},
        {"Windows-1252 quotes", "\x93quoted\x94 text", kWindows1252, 0, "quoted<\xE2\x80\x9D>|text"},
        {"UTF-8 letters", "\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 ok", kUtf8, 0, "\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9|ok"},
        {"Greek with hyphen", "\xCE\xB1-\xCE\xB2", kUtf8, 0, "\xCE\xB1-\xCE\xB2"},
        {"no-break space", "a\xC2\xA0" "b", kUtf8, 0, "a|b"},
        {"ideographs across a line break", "\xE6\x97\xA5\xE6\x9C\xAC\n\xE8\xAA\x9E", kUtf8, 0,
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"letters then ideographs", "abc\xE6\x97\xA5\xE6\x9C\xAC", kUtf8, 0, "abc|\xE6\x97\xA5\xE6\x9C\xAC"},
        {"paragraph CR LF CR", "a\r\n\rb", kLatin1, KS_WF_PARAGRAPHS, "a+P|b"},
        {"paragraph CR LF TAB", "a\r\n\tb", kLatin1, KS_WF_PARAGRAPHS, "a+P|b"},
        {"no paragraph without the flag", "a\r\n\rb", kLatin1, 0, "a|b"},
        {"single line end is no paragraph", "a\r\nb", kLatin1, KS_WF_PARAGRAPHS, "a|b"},
        {"line boundary", "one\ntwo", kLatin1, KS_WF_LINES, "one+L|two"},
        {"sentence boundary", "End. Next", kLatin1, KS_WF_SENTENCES, "End<.>+S|Next"},
        {"no sentence without the flag", "End. Next", kLatin1, 0, "End<.>|Next"},
        {"UTF-16 text", std::string("h\0i\0 \0y\0o\0", 10), kUtf16LE, 0, "hi|yo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BrokenText broken = env.Break(c.text, kText, c.charSet, c.wordFlags);
        ASSERT_EQ(broken.init, KS_OK);
        // KS_RESERVATION is the regular end of the text here, not a failure; it is also the answer
        // for texts that have no words.
        EXPECT_EQ(broken.last, KS_RESERVATION);
        EXPECT_EQ(Render(broken.words), c.words);
        // Positions count from 1 without gaps; plain text is all body.
        for (std::size_t i = 0; i < broken.words.size(); ++i) {
            EXPECT_EQ(broken.words[i].number, i + 1);
            EXPECT_EQ(broken.words[i].field, KS_FIELD_BODY);
            EXPECT_TRUE(broken.words[i].flags & KS_WORD_COMPLETE);
        }
        if (!broken.words.empty()) {
            // The end flag sits on the last word itself, even if delimiters follow it in the text.
            EXPECT_TRUE(broken.words.back().flags & KS_WORD_END);
        }
    }
}

TEST_F(WordStreamTest, LastWordComesWithTheEnd)
{
    // The record and the settings are declared before the stream and so are destroyed after it.
    // The order matters, because the stream gets their addresses in Init and GetNextWord takes no
    // arguments: it fills this record.
    auto record = std::make_unique<KS_WORDINFO>();
    KS_WORDSTREAM_SETTINGS settings{0, KS_WF_DEFAULT, 0, 0};
    auto stream = ksift::ComPtr<IKSWordStream>::Adopt(CreateIKSWordStream());
    MemoryStream* bytes = MakeStream(env.host, Bytes{'H', 'i', ' ', 'y', 'o', '.'});
    KS_WORDSTREAM_INIT init{kText, kLatin1, &settings, record.get(), &env.repository, bytes, nullptr,
                            env.convert.Get(), nullptr, env.detect.Get(), nullptr};
    ASSERT_EQ(stream->Init(&init), KS_OK);
    // The test gives up its reference right after Init, so the word stream has to hold its own to
    // read the text in the calls that follow.
    bytes->Release();
    // "Hi" comes with KS_OK because another word follows. "yo" is the last and comes with
    // KS_RESERVATION, so a caller has to use the record before it treats that result as the end.
    ASSERT_EQ(stream->GetNextWord(), KS_OK);
    EXPECT_EQ(Capture(*record).text, u"Hi");
    EXPECT_EQ(record->flags, KS_WORD_COMPLETE);
    ASSERT_EQ(stream->GetNextWord(), KS_RESERVATION);
    EXPECT_EQ(Capture(*record).text, u"yo");
    EXPECT_EQ(record->flags, KS_WORD_COMPLETE | KS_WORD_END);
    // Past the end nothing more comes.
    EXPECT_EQ(stream->GetNextWord(), KS_RESERVATION);
    // The record is emptied past the end: a length of 0 and the end flag without KS_WORD_COMPLETE.
    // This is how a caller tells the bare end from a last word.
    EXPECT_EQ(record->length, 0);
    EXPECT_EQ(record->flags, KS_WORD_END);
}

TEST_F(WordStreamTest, OnlyDelimitersEndAtOnce)
{
    auto record = std::make_unique<KS_WORDINFO>();
    KS_WORDSTREAM_SETTINGS settings{0, 0, 0, 0};
    auto stream = ksift::ComPtr<IKSWordStream>::Adopt(CreateIKSWordStream());
    MemoryStream* bytes = MakeStream(env.host, Bytes{' ', '.', ' ', '\r', '\n'});
    KS_WORDSTREAM_INIT init{kText, kLatin1, &settings, record.get(), &env.repository, bytes, nullptr,
                            env.convert.Get(), nullptr, env.detect.Get(), nullptr};
    ASSERT_EQ(stream->Init(&init), KS_OK);
    bytes->Release();
    EXPECT_EQ(stream->GetNextWord(), KS_RESERVATION);
    // With no word at all the first call already gives the bare end, with no KS_WORD_COMPLETE in
    // the flags.
    EXPECT_EQ(record->flags, KS_WORD_END);
    EXPECT_EQ(record->length, 0);
}

TEST_F(WordStreamTest, VariantsAtJoinCharacters)
{
    struct Case {
        const char* text;
        std::vector<std::u16string> variants;
    };
    // The variants are all runs of neighbouring segments, ordered by start and then by length, the
    // whole word among them: three segments give 3 + 2 + 1 = 6. A run that begins after an at-sign
    // and goes on to a further join is followed by a companion that includes the sign, as
    // "example" is by "@example"; the final "com" follows a dot and has none.
    const Case cases[] = {
        {"e-mail", {u"e", u"e-mail", u"mail"}},
        {"a-b-c", {u"a", u"a-b", u"a-b-c", u"b", u"b-c", u"c"}},
        {"john@example.com",
         {u"john", u"john@example", u"john@example.com", u"example", u"@example", u"example.com",
          u"@example.com", u"com"}},
        {"1,000", {u"1", u"1,000", u"000"}},
        {"plain", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const BrokenText broken = env.Break(c.text);
        ASSERT_EQ(broken.words.size(), 1u);
        const CapturedWord& w = broken.words[0];
        EXPECT_EQ(w.variants, c.variants);
        // The flag and the list have to agree: a word without join characters has neither.
        EXPECT_EQ((w.wordState & KS_WORDSTATE_JOINED) != 0, !c.variants.empty());
    }
}

TEST_F(WordStreamTest, VariantListStaysWithinTheRecord)
{
    // 60 segments joined by at-signs: far more runs (and at-sign companions) than the record holds.
    std::string capped = "a";
    // Gives 1 + 59 * 2 = 119 characters. The 60 segments would make 60 * 61 / 2 = 1830 runs even
    // before the companions with the at-sign are added.
    for (int i = 0; i < 59; ++i)
        capped += "@b";
    // 60 segments joined by hyphens: only the first 47 hyphens split the word.
    std::string split = "a";
    for (int i = 0; i < 59; ++i)
        split += "-b";
    auto record = std::make_unique<KS_WORDINFO>();
    KS_WORDSTREAM_SETTINGS settings{0, 0, 0, 0};
    auto stream = ksift::ComPtr<IKSWordStream>::Adopt(CreateIKSWordStream());
    const std::string text = capped + " " + split;
    MemoryStream* bytes = MakeStream(env.host, Bytes(text.begin(), text.end()));
    KS_WORDSTREAM_INIT init{kText, kLatin1, &settings, record.get(), &env.repository, bytes, nullptr,
                            env.convert.Get(), nullptr, env.detect.Get(), nullptr};
    ASSERT_EQ(stream->Init(&init), KS_OK);
    bytes->Release();
    // The list is closed by an entry with start 0 and length 0 right after the last variant, so
    // the array needs one place more than the count. A real variant is not empty and does not
    // reach past the end of the word.
    const auto checkPairs = [&] {
        EXPECT_EQ(record->variants[record->variantCount].start, 0);
        EXPECT_EQ(record->variants[record->variantCount].length, 0);
        for (int i = 0; i < record->variantCount; ++i) {
            const KS_WORDVARIANT v = record->variants[i];
            ASSERT_GT(v.length, 0);
            ASSERT_LE(v.start + v.length, record->length);
        }
    };

    EXPECT_EQ(stream->GetNextWord(), KS_OK);
    ASSERT_EQ(record->length, capped.size());
    // The count may end at the limit or one above it. A run after an at-sign can add two entries
    // at once, so the list need not stop at the exact number.
    EXPECT_GE(record->variantCount, KS_VARIANT_LIMIT);
    EXPECT_LE(record->variantCount, KS_VARIANT_LIMIT + 1);
    checkPairs();

    EXPECT_EQ(stream->GetNextWord(), KS_RESERVATION);
    ASSERT_EQ(record->length, split.size());
    // 47 hyphens split the word into 48 segments, which make 48 * 49 / 2 = 1176 runs. Hyphens
    // bring no companions, so the number is exact.
    EXPECT_EQ(record->variantCount, 48 * 49 / 2);
    checkPairs();
    // The last run starts after the 47th hyphen and goes to the end of the word.
    const KS_WORDVARIANT last = record->variants[record->variantCount - 1];
    // Each segment and its hyphen take two characters, so the 47th hyphen is at index 93 and the
    // last run starts at 94. It is 119 - 94 = 25 characters long and contains the 12 hyphens that
    // no longer split.
    EXPECT_EQ(last.start, 2 * 47);
    EXPECT_EQ(last.start + last.length, record->length);
}

TEST_F(WordStreamTest, RecordLimits)
{
    // The word is cut at KS_MAX_WORD and the remaining letters are dropped. They do not become a
    // word of their own, so "next" is still number 2.
    const std::string longWord(600, 'x');
    const std::string manyStops = "w" + std::string(80, '!') + " v";
    const BrokenText a = env.Break(longWord + " next");
    ASSERT_EQ(a.words.size(), 2u);
    EXPECT_EQ(a.words[0].text, std::u16string(KS_MAX_WORD, u'x'));
    EXPECT_EQ(a.words[1].text, u"next");
    EXPECT_EQ(a.words[1].number, 2u);

    const BrokenText b = env.Break(manyStops);
    ASSERT_EQ(b.words.size(), 2u);
    // The 80 exclamation marks are cut in the same way, and the rest does not leak into the next
    // word.
    EXPECT_EQ(b.words[0].punct, std::u16string(KS_MAX_PUNCT, u'!'));

    const BrokenText digits = env.Break(std::string(520, '7'));
    ASSERT_EQ(digits.words.size(), 1u);
    // The digits are counted only as far as they are stored: of the 520 in the text, those beyond
    // the word limit do not count, so digitCount cannot exceed the length of the word.
    EXPECT_EQ(digits.words[0].digitCount, static_cast<std::uint32_t>(KS_MAX_WORD));
}

TEST_F(WordStreamTest, InitArguments)
{
    // Noted before the test's own stream is created, so the comparison at the end covers that one
    // too and shows that no Init, failed or not, kept a reference.
    const int liveStreams = env.host.LiveStreams();
    auto record = std::make_unique<KS_WORDINFO>();
    KS_WORDSTREAM_SETTINGS settings{0, 0, 0, 0};
    MemoryStream* bytes = MakeStream(env.host, Bytes{'a', ' ', 'b'});
    // A complete and valid set of arguments. Each case copies it and changes one member, so the
    // result can only come from that member.
    const KS_WORDSTREAM_INIT good{kText, kLatin1, &settings, record.get(), &env.repository, bytes, nullptr,
                                  env.convert.Get(), nullptr, env.detect.Get(), nullptr};
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*change)(KS_WORDSTREAM_INIT&);
        HRESULT expected;
    };
    // The last two formats differ only in the highest bit: with it set Init answers
    // KS_RESERVATION, without it KS_OK.
    const Case cases[] = {
        {"zero format", [](KS_WORDSTREAM_INIT& i) { i.format = 0; }, KS_E_INVALIDARG},
        {"no settings", [](KS_WORDSTREAM_INIT& i) { i.settings = nullptr; }, KS_E_INVALIDARG},
        {"no record", [](KS_WORDSTREAM_INIT& i) { i.wordInfo = nullptr; }, KS_E_INVALIDARG},
        {"no repository", [](KS_WORDSTREAM_INIT& i) { i.repository = nullptr; }, KS_E_INVALIDARG},
        {"no converter", [](KS_WORDSTREAM_INIT& i) { i.charConvert = nullptr; }, KS_E_INVALIDARG},
        {"no detector", [](KS_WORDSTREAM_INIT& i) { i.detect = nullptr; }, KS_E_INVALIDARG},
        {"no stream", [](KS_WORDSTREAM_INIT& i) { i.stream = nullptr; }, KS_E_INVALIDARG},
        {"not readable", [](KS_WORDSTREAM_INIT& i) { i.format = 0xC00000FBu; }, KS_RESERVATION},
        {"readable flags only", [](KS_WORDSTREAM_INIT& i) { i.format = 0x400000FBu; }, KS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = ksift::ComPtr<IKSWordStream>::Adopt(CreateIKSWordStream());
        KS_WORDSTREAM_INIT init = good;
        c.change(init);
        EXPECT_EQ(stream->Init(&init), c.expected);
        if (c.expected != KS_OK) {
            // After any Init that did not return KS_OK, KS_RESERVATION included, the stream
            // answers like one that was never initialised.
            EXPECT_EQ(stream->GetNextWord(), MakeHResult(0x8000F039u));
        }
        // A document without an enumerator ends every call with the end flag.
        if (c.expected == KS_RESERVATION) {
            EXPECT_EQ(record->flags, KS_WORD_END);
        }
    }
    bytes->Release();
    EXPECT_EQ(env.host.LiveStreams(), liveStreams);
    // One reference is the environment's own; the word streams, each destroyed at the end of its
    // pass, have given theirs back.
    EXPECT_EQ(env.repository.RefCount(), 1u);
}

TEST_F(WordStreamTest, InterfaceAndSettings)
{
    auto stream = ksift::ComPtr<IKSWordStream>::Adopt(KSCreateIKSWordStream217());
    ASSERT_TRUE(stream);
    // Without an Init there is nothing to read, so the call has to fail with an error and not
    // pretend to be at the end of a text.
    EXPECT_EQ(stream->GetNextWord(), MakeHResult(0x8000F039u));
    EXPECT_EQ(stream->ChangeSettings(0, 0), MakeHResult(0x8000F038u));
    IKSWordStream* again = nullptr;
    // A successful QueryInterface adds a reference that the caller has to release. The pointer
    // must be the same object, and an interface the stream does not offer is refused.
    ASSERT_EQ(stream->QueryInterface(IID_IKSWordStream, reinterpret_cast<void**>(&again)), KS_OK);
    EXPECT_EQ(again, stream.Get());
    again->Release();
    IKSDataItem* other = nullptr;
    EXPECT_EQ(stream->QueryInterface(IID_IKSDataItem, reinterpret_cast<void**>(&other)), KS_E_NOINTERFACE);
}

TEST_F(WordStreamTest, ReinitStartsAgain)
{
    const int liveStreams = env.host.LiveStreams();
    auto record = std::make_unique<KS_WORDINFO>();
    KS_WORDSTREAM_SETTINGS settings{0, 0, 0, 0};
    auto stream = ksift::ComPtr<IKSWordStream>::Adopt(CreateIKSWordStream());
    // The stream, the record and the settings stay the same for both texts; only the bytes are
    // new. The second Init has to replace the first document completely.
    for (const char* text : {"one two", "three"}) {
        SCOPED_TRACE(text);
        const std::string s = text;
        MemoryStream* bytes = MakeStream(env.host, Bytes(s.begin(), s.end()));
        KS_WORDSTREAM_INIT init{kText, kLatin1, &settings, record.get(), &env.repository, bytes, nullptr,
                                env.convert.Get(), nullptr, env.detect.Get(), nullptr};
        ASSERT_EQ(stream->Init(&init), KS_OK);
        bytes->Release();
        std::vector<CapturedWord> words;
        EXPECT_EQ(ReadAll(stream.Get(), *record, &words), KS_RESERVATION);
        ASSERT_FALSE(words.empty());
        // The numbering starts again at 1 for the second text instead of going on from the two
        // words of the first.
        EXPECT_EQ(words[0].number, 1u);
    }
    // The stream is destroyed before the count, because it may still hold the bytes of the last
    // text until then.
    stream.Reset();
    EXPECT_EQ(env.host.LiveStreams(), liveStreams);
}

// A host stream that fails in the middle of a document is a failure of the word stream, never its
// end: the words after the failure would be lost without anyone knowing.
TEST_F(WordStreamTest, ReadFailureMidDocumentIsReported)
{
    std::string text;
    // Each step adds 5 bytes, so the text ends at exactly 10000 bytes and 2000 words. Fewer than
    // 2000 words below therefore means that the failure really cut the document short.
    while (text.size() < 10000)
        text += "word ";
    for (const int failAt : {1, 2, 3}) {
        SCOPED_TRACE(failAt);
        // The counter goes back to 0, so that failAt counts the reads of this document and not
        // those of the passes before.
        env.host.reads = 0;
        env.host.failReadAt = failAt;
        const BrokenText broken = env.Break(text);
        // The failure is switched off at once, so that nothing after this point runs into it.
        env.host.failReadAt = 0;
        // The first read happens while the stream is set up.
        EXPECT_EQ(broken.init == KS_OK ? broken.last : broken.init, kHostFailure);
        // Words read before the failure may still be delivered, but none of them may be taken for
        // the last: the end flag must be missing.
        EXPECT_LT(broken.words.size(), 2000u);
        if (!broken.words.empty()) {
            EXPECT_FALSE(broken.words.back().flags & KS_WORD_END);
        }
    }
}

// A conversion table that cannot be read loses every word: that is a failure too.
TEST(WordStreamTables, TableReadFailureIsReported)
{
    // The environment is created here, so the first read of the table host in this test is the one
    // that fails. Only the table host is told to fail; the text itself can still be read.
    WordEnvironment env;
    env.tableHost.reads = 0;
    env.tableHost.failReadAt = 1;
    const BrokenText broken = env.Break("some words");
    EXPECT_TRUE(broken.words.empty());
    // The failure may show up in Init or only in a later call, depending on when the table is
    // read. Both are accepted as long as the host's own error code comes through.
    EXPECT_EQ(broken.init == KS_OK ? broken.last : broken.init, kHostFailure);
}

// Whatever the bytes, the record stays within its bounds and the stream ends.
TEST_F(WordStreamTest, HostileBytes)
{
    // The seed also sets the length, from 1537 to 2980 bytes, so that the texts end at different
    // places in a character or a word.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        for (const unsigned short set : {kLatin1, kUtf8, kUtf16LE, kWindows1252, static_cast<unsigned short>(25),
                                         static_cast<unsigned short>(55), static_cast<unsigned short>(59),
                                         static_cast<unsigned short>(200)}) {
            // Every third byte is looked at, and the odd ones are replaced: 0x43 has the next bit
            // set too and becomes an at-sign, 0x41 becomes 'q'. Even bytes stay as they are.
            Bytes bytes = Pattern(1500 + seed * 37, seed);
            // Make long join-laden runs likely.
            for (std::size_t i = 0; i < bytes.size(); i += 3)
                if (bytes[i] & 1) bytes[i] = (bytes[i] & 2) ? '@' : 'q';
            const BrokenText broken = env.Break(bytes, kText, set, KS_WF_PARAGRAPHS | KS_WF_LINES);
            ASSERT_EQ(broken.init, KS_OK);
            // Bytes that make no sense in the character set are no error: the text still has to be
            // read to its regular end.
            ASSERT_EQ(broken.last, KS_RESERVATION);
            for (const CapturedWord& w : broken.words) {
                ASSERT_LE(w.text.size(), static_cast<std::size_t>(KS_MAX_WORD));
                ASSERT_LE(w.punct.size(), static_cast<std::size_t>(KS_MAX_PUNCT));
                // Holds even for a word cut at the limit, since digits that were not stored are
                // not counted.
                ASSERT_LE(w.digitCount, w.text.size());
            }
        }
    }
}

}  // namespace
