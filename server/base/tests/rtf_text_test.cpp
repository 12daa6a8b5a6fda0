/*
 * Converts message bodies between RTF and plain text and compares the results byte for byte. One
 * table goes through RtfToPlainUtf8 alone; a second sends plain text through PlainUtf8ToRtf and
 * back through that same reader, so a change to the reader can break both tests. RtfToText is
 * checked apart, because it yields code-page bytes instead of UTF-8.
 */
#include "server/base/rtf_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A message as a rich-edit control writes it: font and colour tables, code-page escapes, a closing
// paragraph mark.
constexpr char kControlMessage[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deftab720{\\fonttbl{\\f0\\fswiss\\fcharset0 Tahoma;}}\r\n"
    "{\\colortbl ;\\red0\\green0\\blue0;}\r\n"
    "{\\*\\generator Riched20 5.40;}\\viewkind4\\uc1\\pard\\cf1\\f0\\fs20 "
    "Gr\\'fc\\'dfe aus Z\\'fcrich\\par\r\n}";

// A message as Wine's rich-edit control writes it.
constexpr char kWineControlMessage[] =
    "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\\deflang1033\\deflangfe1033"
    "{\\fonttbl{\\f0\\fcharset0 System;}}\r\n"
    "{\\colortbl;}\r\n{\\*\\generator Wine Riched20 2.0;}\r\n"
    "\\pard\\sl-240\\slmult1 \\b\\lang1033\\fs18\\f0 hello from windows\\par\r\n}";

TEST(RtfText, ShownTextOfBodies)
{
    const struct {
        const char* name;
        std::string body;
        // Some literals are split because \x takes every hex digit that follows: "\x9F" "e" in one
        // piece would read as \x9Fe.
        std::string shown;
    } cases[] = {
        {"control's message", kControlMessage, "Gr\xC3\xBC\xC3\x9F" "e aus Z\xC3\xBCrich"},
        {"Wine control's message", kWineControlMessage, "hello from windows"},
        {"no RTF", "hello {x} \\par", "hello {x} \\par"},
        {"Windows-1252 above Latin-1", "{\\rtf1 \\'80 \\'93q\\'94}",
         "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
        {"Unicode escapes", "{\\rtf1\\ansi\\uc1 \\u1087?\\u1088?}", "\xD0\xBF\xD1\x80"},
        {"surrogate pair, negative", "{\\rtf1 \\u-10179?\\u-8704?!}", "\xF0\x9F\x98\x80!"},
        {"lone high surrogate", "{\\rtf1 \\u-10179?x}", "\xEF\xBF\xBDx"},
        {"two stand-ins", "{\\rtf1\\uc2\\u252Ue x}", "\xC3\xBC x"},
        {"no stand-in", "{\\rtf1\\uc0\\u252 x}", "\xC3\xBCx"},
        {"escape as stand-in", "{\\rtf1 \\u8364\\'80.}", "\xE2\x82\xAC."},
        {"stand-ins end with the group", "{\\rtf1{\\uc3\\u252}ab}", "\xC3\xBC" "ab"},
        {"other code page", "{\\rtf1\\ansi\\ansicpg1251 \\'e4a}", "\xEF\xBF\xBD" "a"},
        {"UTF-8 bytes pass", "{\\rtf1 caf\xC3\xA9}", "caf\xC3\xA9"},
        {"paragraphs and lines", "{\\rtf1 a\\par b\\line c\\tab d\\par\\par}", "a\nb\nc\td"},
        {"escaped braces", "{\\rtf1 \\{x\\}\\\\}", "{x}\\"},
        {"cut in an escape", "{\\rtf1 abc\\'4", "abc"},
        {"stray brace ends it", "{\\rtf1 ab}}cd", "ab"},
        {"hidden destinations", "{\\rtf1{\\*\\unknown hidden}{\\info{\\title t}}shown}", "shown"},
        {"escape to nothing", "{\\rtf1 a\\u0?b}", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RtfToPlainUtf8(c.body), c.shown);
    }
}

TEST(RtfText, PlainTextWrittenAsRtfReadsBack)
{
    const struct {
        std::string text;
        // Differs from `text` where the trip loses something: CR LF and CR come back as LF, a
        // final line end is dropped, and an invalid UTF-8 byte returns as U+FFFD.
        std::string readBack;
    } cases[] = {
        {"Hello", "Hello"},
        {"", ""},
        {"braces {and} back\\slash", "braces {and} back\\slash"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        {"emoji \xF0\x9F\x98\x80 and \x01", "emoji \xF0\x9F\x98\x80 and \x01"},
        {"tab\there", "tab\there"},
        {"one\r\ntwo\nthree\rfour", "one\ntwo\nthree\nfour"},
        {"last line ends\n", "last line ends"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string rtf = PlainUtf8ToRtf(c.text);
        EXPECT_TRUE(IsRtf(rtf));
        // The cast matters where char is signed: a byte such as 0xFC would be negative and pass
        // the comparison.
        for (char ch : rtf) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u) << rtf;
        EXPECT_EQ(RtfToPlainUtf8(rtf), c.readBack) << rtf;
    }
    // The last newline gives the first \par, and the closing paragraph mark gives the second.
    EXPECT_EQ(PlainUtf8ToRtf("a{b}\\c\t\xC3\xBC\n"),
              "{\\rtf1\\ansi\\deff0\\uc1 a\\{b\\}\\\\c\\tab \\u252?\\par\r\n\\par\r\n}");
}

// The archive keeps its own form: escapes give bytes, Unicode escapes only their stand-ins.
TEST(RtfText, ArchiveFormKeepsBytes)
{
    std::string body = "{\\rtf1\\ansicpg1252 Z\\'fcrich \\u8364?\\line x}";
    // Source and destination are the same buffer, so the result overwrites the RTF.
    EXPECT_EQ(RtfToText(body.c_str(), body.data()), RTF_OK);
    // Read up to the terminator, as body.size() still has the RTF's length.
    EXPECT_EQ(std::string(body.c_str()), "Z\xFCrich ?x");
}

}  // namespace
