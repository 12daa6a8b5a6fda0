// Tests of the legacy code-page service and of the adapter that drives an older word breaker.
#include "search/legacy/old_char_convert.h"
#include "search/legacy/old_hb_rap.h"
#include "search/tests/word_breaking.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace kstest;

// One object runs through the whole test, so each expectation depends on the page chosen last and
// the order of the steps matters. A new object starts on page 1252, where 0x80 already becomes the
// euro sign, 0x20AC.
TEST(LegacyCodePages, CodesOfTheCodePages)
{
    KSOldCharConvert pages;
    EXPECT_EQ(pages.GetCodePage(), 1252);
    EXPECT_EQ(pages.ASCII_to_KTR(0x41), 0x41);
    EXPECT_EQ(pages.ASCII_to_KTR(0x80), 0x20AC);
    EXPECT_EQ(pages.ASCII_to_KTR(0xE9), 0xE9);
    EXPECT_EQ(pages.UseInternationalChars(), 1);
    EXPECT_EQ(pages.SetCodePage(437), 0);  // no table: the empty one
    EXPECT_EQ(pages.GetCodePage(), 0);
    EXPECT_EQ(pages.ASCII_to_KTR(0x7F), 0x20);
    EXPECT_EQ(pages.ASCII_to_KTR(0x7E), 0x7E);
    // The 0 here is no failure, since the next line reads a Cyrillic code from the chosen page.
    // Only the double-byte page 949 below answers 1.
    EXPECT_EQ(pages.SetCodePage(1251), 0);
    EXPECT_EQ(pages.ASCII_to_KTR(0xC0), 0x0410);  // Cyrillic A
    EXPECT_EQ(pages.SetCodePage(949), 1);
    EXPECT_EQ(pages.IsMultiByteEnabled(), 1);

    // Setup takes a language number, not a code page: 34 selects 932 and 18 selects 1253. A number
    // it rejects must leave the page chosen before in force.
    EXPECT_EQ(pages.Setup(40), MakeHResult(0x8000F045u));
    EXPECT_EQ(pages.GetCodePage(), 949);  // unchanged
    ASSERT_EQ(pages.Setup(34), KS_OK);
    EXPECT_EQ(pages.GetCodePage(), 932);
    EXPECT_EQ(pages.ASCII_to_KTR(0xB1), 0x0B00 + 0xB1 - 0xA1);  // half-width katakana
    ASSERT_EQ(pages.Setup(18), KS_OK);
    EXPECT_EQ(pages.GetCodePage(), 1253);
}

// Each double-byte page packs its valid codes into a legacy range by its own arithmetic, and the
// cases sit on the edges of that arithmetic: first code, row change, gap in the trail bytes and
// codes out of range.
TEST(LegacyCodePages, DoubleByteCodes)
{
    struct Case {
        std::uint16_t language;
        ULONG code;
        // Zero is the answer for a code that the page's ranges do not cover.
        std::uint16_t legacy;
    };
    // For 0xB0A1 on page 936 the row is 0xB0 - 0xA1 = 15, and 15 * 94 = 1410, or 0x582. The values
    // 0x82FF to 0x86FF are skipped, which adds 5 and gives 0x8787. On page 932 the trail 0x7F is a
    // gap, so 0x8180 lands one lower, at 0x243F. On page 950 the trails 0x40 to 0x7E fill 0x3F
    // places and 0xA1 follows directly, at 0xA53F.
    const Case cases[] = {
        {37, 0xB0A1, 0x8200 + 1410 + 5},  // code page 936: index 1410 skips five values ending in 0xFF
        {37, 0xA1A1, 0x8200},
        {37, 0xB0A0, 0},                  // trail byte out of range
        {37, 0x81A1, 0x2B00 + 188},       // the shared plane
        {35, 0xB0A1, 0x5A5E},             // code page 949: u = 15, odd: trail - 0x43
        {35, 0xB1A1, 0x5B00},
        {35, 0xA1A0, 0},
        {34, 0x8140, 0x8140 - 0x5D40},    // code page 932
        {34, 0x8180, 0x8180 - 0x5D40 - 1},
        {34, 0x9FFD, 0},
        {34, 0x817F, 0},
        {36, 0xA140, 0xA500},             // code page 950
        {36, 0xA1A1, 0xA500 + 0x3F},
        {36, 0xA180, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        KSOldCharConvert pages;
        ASSERT_EQ(pages.Setup(c.language), KS_OK);
        EXPECT_EQ(pages.KSCJKCharToKtr(c.code), c.legacy);
        // ASCII_to_KTR must pass double-byte codes on to the same arithmetic, so both calls have
        // to agree, also on the zero for a code out of range.
        EXPECT_EQ(pages.ASCII_to_KTR(c.code), c.legacy);
    }
    KSOldCharConvert pages;
    EXPECT_EQ(pages.KSCJKCharToKtr(0x1234), 0x1234);  // not a double-byte code page
    // Lead bytes depend on the current page: 0xA1 is a single half-width katakana byte on page 932
    // but opens a pair on page 949, while 0x81 is the reverse.
    pages.SetCodePage(932);
    EXPECT_EQ(pages.IsDBCSLeadByte(0x81), 1);
    EXPECT_EQ(pages.IsDBCSLeadByte(0xA1), 0);
    pages.SetCodePage(949);
    EXPECT_EQ(pages.IsDBCSLeadByte(0x81), 0);
    EXPECT_EQ(pages.IsDBCSLeadByte(0xA1), 1);
}

// The legacy codes of characters turn back into the same characters through the converter's
// legacy set.
TEST(LegacyCodePages, ConverterReadsLegacyCodes)
{
    WordEnvironment env;
    struct Case {
        std::uint16_t language;
        // The converter's number for the same code page that the language selects in Setup. The
        // two numberings differ, as with language 37 and set 25, so a row must pair them
        // correctly.
        short set;
        std::u16string text;
    };
    const Case cases[] = {
        {37, 25, u"中文字符"}, {35, 26, u"한국어"}, {36, 27, u"繁體中文"}, {34, 31, u"日本語カタカナ"},
        {2, 6, u"عربي"},        {27, 1, u"Русский"}, {0, 33, u"Grüße €"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        KSOldCharConvert pages;
        ASSERT_EQ(pages.Setup(c.language), KS_OK);
        for (const char16_t ch : c.text) {
            unsigned char bytes[3] = {};
            short count = 0;
            ASSERT_EQ(env.convert->UnicodeToMultiByteChr(c.set, ch, 3, &count, bytes), KS_OK);
            // The lead byte comes first, so the bytes 0xB0 0xA1 make the code 0xB0A1. A character
            // of one byte is its own code.
            const ULONG code = count == 2 ? bytes[0] * 256u + bytes[1] : bytes[0];
            const std::uint16_t legacy = pages.ASCII_to_KTR(code);
            // The converter's legacy set takes the high byte first, unlike the breaker's word
            // buffer below, where the low byte comes first.
            unsigned char pair[2] = {static_cast<unsigned char>(legacy >> 8), static_cast<unsigned char>(legacy)};
            unsigned short back = 0;
            EXPECT_EQ(env.convert->MultiByteChrToUnicode(kslegacy::kSetLegacy, 2, pair, &back), KS_OK);
            EXPECT_EQ(back, ch) << std::hex << code << " " << legacy;
        }
    }
}

// A breaker of the older kind: words are runs of bytes up to a space, each byte >= 0x80 written
// as its legacy code.
int StartBreaker(KSOldBreakerBlock* block)
{
    // A nonzero result accepts the block. Zero, as from FailingStart, makes the adapter's Init
    // fail.
    return block->codePages != nullptr && block->getByte != nullptr ? 1 : 0;
}
int StopBreaker(KSOldBreakerBlock*)
{
    return 1;
}
int FailingStart(KSOldBreakerBlock*)
{
    return 0;
}
// Letters are appended at block->length, which is never cleared here, so the caller must hand over
// a block with length 0 for each word. The end of the text shows as a negative byte and is
// reported through a flag, not through the result, which is 0 in every case.
int NextWord(KSOldBreakerBlock* block)
{
    int byte = block->getByte(block);
    while (byte == ' ')
        byte = block->getByte(block);
    // A byte from 0x80 up needs four places, so the loop goes on only while four are free, even if
    // the next byte would take one.
    while (byte >= 0 && byte != ' ' && block->length + 4u <= sizeof block->word) {
        if (byte < 0x80) {
            block->word[block->length++] = static_cast<std::uint8_t>(byte);
        } else {
            const std::uint16_t legacy = block->codePages->ASCII_to_KTR(static_cast<ULONG>(byte));
            // The 0xF0 marks enclose the legacy code, low byte first: 0xE9 on page 1252 is written
            // as F0 E9 00 F0.
            block->word[block->length++] = 0xF0;
            block->word[block->length++] = static_cast<std::uint8_t>(legacy & 0xFF);
            block->word[block->length++] = static_cast<std::uint8_t>(legacy >> 8);
            block->word[block->length++] = 0xF0;
        }
        byte = block->getByte(block);
    }
    if (block->length > 0) {
        block->flags |= 0x1;
        // The count lives in userValue, which outlasts the call, so the first word gets number 1.
        // A call that finds only spaces uses up no number.
        block->wordNumber = ++block->userValue;
    }
    // The end flag can come together with a word, as for the final x in the test below, which has
    // no space after it.
    if (byte < 0) block->flags |= 0x200;
    return 0;
}

TEST(LegacyAdapter, WordsFromTheBreaker)
{
    WordEnvironment env;
    MemoryStream* stream = MakeStream(env.host, Bytes{'H', 'i', ' ', 'c', 'a', 'f', 0xE9, ' ', ' ', 'x'});
    KS_WORDSTREAM_SETTINGS settings{1, 0, 0, 0};
    CKSOldHBRap words(0, settings, 33, stream, env.convert.Get(), &env.repository, &StartBreaker, &StopBreaker,
                      &NextWord);
    // The test gives up its reference before any word is read, so the adapter has to keep its own
    // for Init, GetNextWord and Reset.
    stream->Release();
    ASSERT_EQ(words.Init(), KS_OK);
    auto record = std::make_unique<KS_WORDINFO>();
    std::vector<std::u16string> texts;
    HRESULT hr = KS_OK;
    for (int i = 0; i < 10 && hr == KS_OK; ++i) {
        hr = words.GetNextWord(record.get());
        // The word is collected before the loop looks at hr again, so a word that arrives together
        // with the final S_FALSE still counts.
        if (record->length > 0) texts.emplace_back(reinterpret_cast<const char16_t*>(record->text), record->length);
    }
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"Hi", u"café", u"x"}));
    EXPECT_TRUE(record->flags & 0x200);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record->punct), record->punctCount), u". ");

    // Reset starts the document again.
    ASSERT_EQ(words.Reset(), KS_OK);
    ASSERT_EQ(words.GetNextWord(record.get()), KS_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record->text), record->length), u"Hi");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record->punct), record->punctCount), u" ");
}

// A missing stream or function, or a start that refuses, must show in Init, and GetNextWord must
// repeat the same error instead of calling into a breaker that was never started.
TEST(LegacyAdapter, MissingPartsAndFailures)
{
    WordEnvironment env;
    KS_WORDSTREAM_SETTINGS settings{};
    MemoryStream* stream = MakeStream(env.host, Bytes{'a', ' ', 'b'});
    struct Case {
        const char* name;
        IStream* stream;
        KSOldBreakerFunction start;
        KSOldBreakerFunction next;
    };
    const Case cases[] = {
        {"no stream", nullptr, &StartBreaker, &NextWord},
        {"no start", stream, nullptr, &NextWord},
        {"no next", stream, &StartBreaker, nullptr},
        {"start refuses", stream, &FailingStart, &NextWord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKSOldHBRap words(0, settings, 2, c.stream, env.convert.Get(), nullptr, c.start, &StopBreaker, c.next);
        EXPECT_EQ(words.Init(), MakeHResult(0x8000F039u));
        auto record = std::make_unique<KS_WORDINFO>();
        EXPECT_EQ(words.GetNextWord(record.get()), MakeHResult(0x8000F039u));
    }
    stream->Release();

    // Reading the document fails part-way: a failure, not the end.
    Bytes text;
    // These are 50000 bytes, enough that the document is not taken in by a single read and a later
    // read can fail.
    for (int i = 0; i < 10000; ++i)
        text.insert(text.end(), {'w', 'o', 'r', 'd', ' '});
    stream = MakeStream(env.host, text);
    CKSOldHBRap words(0, settings, 2, stream, env.convert.Get(), nullptr, &StartBreaker, &StopBreaker, &NextWord);
    stream->Release();
    ASSERT_EQ(words.Init(), KS_OK);
    // The counter is cleared after Init, so failReadAt counts only the reads that fetching words
    // causes. Init itself must succeed.
    env.host.reads = 0;
    env.host.failReadAt = 2;
    auto record = std::make_unique<KS_WORDINFO>();
    HRESULT hr = KS_OK;
    // The bound lies above the 10000 words of the text, so a correct run stops through hr and a
    // faulty one cannot loop forever.
    for (int i = 0; i < 20000 && hr == KS_OK; ++i)
        hr = words.GetNextWord(record.get());
    EXPECT_EQ(hr, kHostFailure);
}

}  // namespace
