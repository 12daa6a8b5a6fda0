// The HTML character enumerator: visible text, styles, fields, breaks, references, meta tags,
// character-set switches, no-index regions; hostile documents end; read failures are reported.
#include "search/tests/chr_enum_helpers.h"
#include "search/text/html_chr_enum.h"
#include "search/text/html_tables.h"

#include <gtest/gtest.h>

using namespace kstest;

namespace {

// Bits of KS_CHR_INFO::attributes that are combined for a break: the tests expect kLine |
// kDelimiter (0x440) for <br> and all four (0x1C40) for <p>.
constexpr std::uint32_t kDelimiter = 0x40;
constexpr std::uint32_t kLine = 0x400;
constexpr std::uint32_t kSentence = 0x800;
constexpr std::uint32_t kParagraph = 0x1000;

// `drained` is filled only when `init` is 0. After any other result it is empty, so a test that
// looks at the characters has to rule that out first.
struct HtmlRun {
    HRESULT init = 0;
    Drained drained;
};

IKSDetect* SharedDetector()
{
    // Created once and kept for the whole test program. The ComPtr adopts the reference that the
    // create call returns; callers get a borrowed pointer and must not release it.
    static ksift::ComPtr<IKSDetect> detect = ksift::ComPtr<IKSDetect>::Adopt(CreateIKSDetect());
    return detect.Get();
}

HtmlRun RunHtml(const Bytes& bytes, short charSet = 2, HostState* host = nullptr)
{
    // Declared before the stream and the enumerator so that it is destroyed after them; both work
    // on it until this function returns. A test passes its own host when it wants to inject read
    // faults.
    HostState local;
    MemoryStream* stream = MakeStream(host != nullptr ? *host : local, bytes);
    KS_WORDSTREAM_SETTINGS settings{0, 0, 0, 0};
    CKSHTMLChrEnum chrEnum(KSChrEnumArgs{charSet, &settings, stream, SharedConverter(), nullptr, SharedDetector()});
    // Gives up the creator's reference. From here on the enumerator must hold its own, because
    // Init and Drain still read from the stream.
    stream->Release();
    HtmlRun run;
    run.init = chrEnum.Init();
    // Init can also return 1, which is no failure but leaves nothing to drain, so the test is for
    // 0 and not for success.
    if (run.init == 0) run.drained = Drain(chrEnum);
    return run;
}

HtmlRun RunHtml(const std::string& text, short charSet = 2)
{
    return RunHtml(ToBytes(text), charSet);
}

// The first character handed out that is `c`.
const KS_CHR_INFO* Find(const Drained& d, char16_t c)
{
    // The result points into `d`, so the Drained must outlive it. It is null when the character
    // does not occur, and only the first of several matches is found.
    for (const KS_CHR_INFO& info : d.chars)
        if (info.chr == c) return &info;
    return nullptr;
}

}  // namespace

TEST(KsHtmlChrEnum, HandsOutVisibleTextInItsFields)
{
    struct Case {
        const char* name;
        std::string html;
        const char* tokens;
    };
    // Expected tokens are the word, an '@' and its field number. Body text is field 0. A meta tag
    // with a known name yields only its content, as in alpha@26, while an unknown name is itself
    // handed out in field 101 and its content in 102. Two words joined in one token, as in "ac@0",
    // show that the markup between them made no break.
    const Case cases[] = {
        {"paired tag does not split a word", "<b>bold</b>text", "boldtext@0"},
        {"break", "one<br>two", "one@0 two@0"},
        {"empty-element break", "one<br/>two<p/>three", "one@0 two@0 three@0"},
        {"list items", "<li>a<li>b", "a@0 b@0"},
        {"table cells", "<table><tr><td>a</td><td>b</td></tr></table>", "a@0 b@0"},
        {"title", "<title>T</title>x", "T@100 x@0"},
        {"summary meta", "<meta name=\"keywords\" content=\"alpha beta\">x", "alpha@26 beta@26 x@0"},
        {"summary meta in capitals", "<META NAME=\"Author\" CONTENT=\"Jane Roe\">", "Jane@5 Roe@5"},
        {"other meta", "<meta name=\"foo\" content=\"bar\">x", "foo@101 bar@102 x@0"},
        {"author element", "<author>Ann</author> x", "Ann@5 x@0"},
        {"content language", "<meta http-equiv=\"Content-Language\" content=\"de\">x", "de@27 x@0"},
        {"html lang", "<html lang=\"en\"><body>x", "en@27 x@0"},
        {"attributes other than these are read past", "<a href=\"http://h/p?q=1\" title=\"t\">link</a>",
         "link@0"},
        {"quoted > does not end a tag", "<img alt=\"a>b\">x", "x@0"},
        {"unquoted value", "<font size=3>x</font>", "x@0"},
        {"script is skipped", "<script>if (a<b) f();</script>after", "after@0"},
        {"style is skipped", "<STYLE>p { x: y }</Style>after", "after@0"},
        {"noindex element", "a<robots_noindex>b</robots_noindex>c", "ac@0"},
        {"stray closing script skips to the next", "a</script>b</script>c", "ac@0"},
        {"comment", "x<!-- <b>no</b> -->y", "xy@0"},
        {"comment end with blanks", "x<!-- a -- b -- >y", "xy@0"},
        {"dash after blank starts a new count", "x<!-- a - ->z -->y", "xy@0"},
        {"declaration", "<!DOCTYPE html>x", "x@0"},
        {"< with a space is still a tag", "a < b > c", "a@0 c@0"},
        {"name with other characters is no tag name", "<b:x>a</b:x>", "a@0"},
        {"whitespace collapses", "a \r\n\t b", "a@0 b@0"},
        {"unterminated tag runs to the end", "a<b c=\"x>y", "a@0"},
        {"unterminated comment runs to the end", "a<!-- b", "a@0"},
        {"unterminated script runs to the end", "a<script>b", "a@0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HtmlRun run = RunHtml(c.html);
        ASSERT_EQ(run.init, 0);
        // 1 is the regular end of the text; a failed read ends the drain with the host's error
        // instead.
        EXPECT_EQ(run.drained.end, 1);
        EXPECT_EQ(run.drained.Tokens(), c.tokens);
    }
}

TEST(KsHtmlChrEnum, References)
{
    struct Case {
        const char* html;
        std::u16string text;
    };
    // Only decimal numbers are decoded, so "&#x41;" leaves just its ';'. Values are cut to 16 bits
    // and 0 yields no character: 65536 becomes 0 and vanishes, 65537 becomes 1. Six digits give no
    // character and leave the ';' as text. An unknown name becomes a blank, and a '&' that no name
    // or '#' follows stays as it is. The closing ';' may be absent, and then the character that
    // ended the name is kept.
    const Case cases[] = {
        {"&amp;&#65;&eacute;&zz;", u"&A\u00E9 "},
        {"&#x41;", u";"},
        {"a & b", u"a & b"},
        {"a &b", u"a "},
        {"&lt;b&gt;&quot;&nbsp;&hibar;&yuml;", u"<b>\"\u00A0\u00AF\u00FF"},
        {"&macr;", u" "},
        {"&#65536;x", u"x"},
        {"&#123456;x", u";x"},
        {"&#65537", u"\u0001"},
        {"&#0;x", u"x"},
        {"&;x", u"&;x"},
        {"&#;x", u";x"},
        {"&Eacute x", u"\u00C9 x"},
        {"&amp", u"&"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        // The init result needs no check of its own: a failed Init leaves the text empty, and
        // every row expects at least one character.
        const HtmlRun run = RunHtml(c.html);
        EXPECT_EQ(run.drained.Text(), c.text);
    }
}

TEST(KsHtmlChrEnum, StylesBreaksAndFields)
{
    {
        const HtmlRun run = RunHtml("<b>bold</b>text");
        ASSERT_EQ(run.drained.Text(), u"boldtext");
        // Index 0 is the 'b' of "bold" and index 4 the 't' of "text". The tags add no characters,
        // so the style change has to fall exactly between 3 and 4.
        EXPECT_EQ(run.drained.chars[0].style, 0x4u);
        EXPECT_EQ(run.drained.chars[4].style, 0u);
    }
    {
        const HtmlRun run = RunHtml("one<br>two<p>x<th>y");
        // <th> also yields U+200B, but Find stops at the first, which belongs to <br>. The
        // paragraph is told apart by its tab.
        const KS_CHR_INFO* br = Find(run.drained, u'\u200B');
        ASSERT_NE(br, nullptr);
        EXPECT_EQ(br->attributes, kLine | kDelimiter);
        const KS_CHR_INFO* p = Find(run.drained, u'\t');
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->attributes, kLine | kSentence | kParagraph | kDelimiter);
        EXPECT_EQ(run.drained.Text(), u"one\u200Btwo\tx\u200By");
        EXPECT_EQ(run.drained.chars.back().attributes & 0x02, 0x02u);  // y keeps the converter's bits
    }
    {
        // The text is "inoutno". Only the anchor with an href sets style bit 0x200000; the one
        // with just a name leaves the style at 0.
        const HtmlRun run = RunHtml("<a href=\"x\">in</a>out<a name=\"n\">no</a>");
        EXPECT_EQ(Find(run.drained, u'i')->style, 0x200000u);
        EXPECT_EQ(Find(run.drained, u'u')->style, 0u);
        EXPECT_EQ(Find(run.drained, u'n')->style, 0x200000u);  // the "n" of "in"
        EXPECT_EQ(run.drained.chars.back().style, 0u);         // the "o" of "no"
    }
    {
        // The separators after the meta name and content end words by themselves.
        const HtmlRun run = RunHtml("<meta name=\"foo\" content=\"bar\">x");
        for (const KS_CHR_INFO& c : run.drained.chars)
            if (c.chr == 0x200B) {
                EXPECT_NE(c.attributes & kDelimiter, 0u);
            }
    }
    {
        const HtmlRun run = RunHtml("<!--* ROBOTS NOINDEX -->x<!--*\trobots  index -->y<!--*robots noindex-->z");
        // Each switch of the region is a break of its own, so no word spans both sides.
        ASSERT_EQ(run.drained.Text(), u"\u200Bx\u200By\u200Bz");
        // The characters are break, x, break, y, break, z, so the letters are at 1, 3 and 5. The
        // top style bit marks text inside a no-index region; the last region is never closed, yet
        // z still carries it.
        EXPECT_EQ(run.drained.chars[1].style, 0x80000000u);
        EXPECT_EQ(run.drained.chars[3].style, 0u);
        EXPECT_EQ(run.drained.chars[5].style, 0x80000000u);
        // A plain comment gives no break, and neither does a "robots index" when no region is
        // open, so the three letters stay one word.
        EXPECT_EQ(RunHtml("a<!-- plain comment -->b<!--* robots index -->c").drained.Text(), u"abc");
    }
}

TEST(KsHtmlChrEnum, CharacterSetsAndLanguages)
{
    // Names the character set inside the document while RunHtml starts with set 2, so the bytes
    // after the tag show whether the switch took effect.
    const std::string utf8Meta = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";
    {
        const HtmlRun run = RunHtml(utf8Meta + "caf\xC3\xA9");
        EXPECT_EQ(run.drained.Tokens(), "caf\xC3\xA9@0");
    }
    {
        const HtmlRun run = RunHtml(std::string("caf\xC3\xA9"));
        // Without the meta tag set 2 stays in force and each byte is a character: C3 and A9 come
        // out as U+00C3 and U+00A9, not as one é.
        EXPECT_EQ(run.drained.Text(), u"caf\u00C3\u00A9");
    }
    {
        // An unknown name leaves the set as it was.
        const HtmlRun run = RunHtml("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=x-none\">\xE9");
        // The leading U+200B is the break left by the meta tag; E9 is still read with set 2 and
        // gives U+00E9.
        EXPECT_EQ(run.drained.Text(), u"\u200B\u00E9");
    }
    {
        const HtmlRun run = RunHtml("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"
                                    "\x82\xA0");
        ASSERT_FALSE(run.drained.chars.empty());
        // The bytes 82 A0 are one character in Shift_JIS, U+3042. Its language follows from the
        // character set, as the document names no language.
        EXPECT_EQ(run.drained.chars.back().chr, 0x3042);
        EXPECT_EQ(run.drained.chars.back().language, 18);
    }
    {
        const HtmlRun run = RunHtml("<html lang=\"en\"><meta http-equiv=\"Content-Type\" "
                                    "content=\"text/html; charset=windows-1253\">x");
        // Both a language and a character set are declared here; the character after them must
        // come out with language 1.
        EXPECT_EQ(run.drained.Tokens(), "en@27 x@0");
        EXPECT_EQ(run.drained.chars.back().language, 1);
    }
    {
        // Set 26 is the one CharSetByName gives for "korean". It is passed in by the caller here,
        // so the language must follow from the starting set as well as from a switch.
        const HtmlRun run = RunHtml(std::string("xy"), 26);
        ASSERT_FALSE(run.drained.chars.empty());
        EXPECT_EQ(run.drained.chars.back().language, 19);
    }
    // Both byte orders must give the same tokens although the caller still passes set 2, so the
    // encoding has to be recognised from the input.
    for (bool little : {true, false}) {
        const HtmlRun run = RunHtml(Utf16Bytes("<b>hello</b> w\u00F6rld", little, true));
        ASSERT_EQ(run.init, 0);
        EXPECT_EQ(run.drained.Tokens(), "hello@0 w\xC3\xB6rld@0");
    }
}

TEST(KsHtmlChrEnum, InitResults)
{
    // One byte or none makes Init return 1, so RunHtml does not drain. A set number that is not
    // supported is an error with its own code.
    EXPECT_EQ(RunHtml(std::string("x")).init, 1);
    EXPECT_EQ(RunHtml(std::string("")).init, 1);
    EXPECT_EQ(RunHtml(std::string("xy"), 40).init, MakeHResult(0x8085F03Au));
    CKSHTMLChrEnum noStream(KSChrEnumArgs{2, nullptr, nullptr, SharedConverter(), nullptr, SharedDetector()});
    // The constructor accepts the missing stream; it is Init that reports it.
    EXPECT_EQ(noStream.Init(), MakeHResult(0x8004F039u));
}

TEST(KsHtmlChrEnum, ResetGivesTheSamePassAgain)
{
    // The document changes the language, the character set, the field and the style, and ends
    // inside an open no-index region. Reset has to undo all of it, or the second pass would start
    // with the state left at the end of the first.
    const std::string html = "<html lang=\"fr\"><meta http-equiv=\"Content-Type\" content=\"text/html; "
                             "charset=utf-8\"><title>caf\xC3\xA9</title><b>x</b><!--* robots noindex -->y";
    HostState host;
    MemoryStream* stream = MakeStream(host, ToBytes(html));
    CKSHTMLChrEnum chrEnum(KSChrEnumArgs{2, nullptr, stream, SharedConverter(), nullptr, SharedDetector()});
    stream->Release();
    ASSERT_EQ(chrEnum.Init(), 0);
    const Drained first = Drain(chrEnum);
    ASSERT_EQ(chrEnum.Reset(), 0);
    const Drained second = Drain(chrEnum);
    // Stops the test on a difference in length, since the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(second.chars.size(), first.chars.size());
    for (std::size_t i = 0; i < first.chars.size(); ++i) {
        EXPECT_EQ(second.chars[i].chr, first.chars[i].chr) << i;
        EXPECT_EQ(second.chars[i].style, first.chars[i].style) << i;
        EXPECT_EQ(second.chars[i].field, first.chars[i].field) << i;
        EXPECT_EQ(second.chars[i].language, first.chars[i].language) << i;
    }
}

TEST(KsHtmlChrEnum, HostileDocumentsEnd)
{
    // 60000 opened elements and no closing tag, so nothing that grows with nesting is ever taken
    // back.
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<b><i><a href=x>";
    // The quote after "keywords" is missing, so the value runs on to the next quote and every
    // later quote pairs up with the wrong partner.
    std::string metas;
    for (int i = 0; i < 5000; ++i)
        metas += "<meta name=\"keywords content=\"x http-equiv=content-type charset=";
    const std::string cases[] = {
        deep,
        metas,
        "<" + std::string(100000, 'n') + " x=\"" + std::string(100000, 'v'),
        "&" + std::string(100000, 'r') + ";x",
        "&#" + std::string(100000, '9') + ";x",
        std::string(50000, '<'),
        "\xFF\xFE<\x00m\x00" "eta http-equiv=Content-Type content=\"text/html; charset=utf-8\">\xC3\xA9",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-2022-jp\">\x1B$B$\"\x1B(Bx\x1B",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-16\">x<meta name=\"a\" content=\"",
        "<html lang=\"",
        "<meta http-equiv=\"content-language\" content=",
    };
    for (const std::string& html : cases) {
        // Only the first 40 bytes go into the trace, as some inputs are 100000 bytes and longer.
        SCOPED_TRACE(html.substr(0, 40));
        const HtmlRun run = RunHtml(html);
        // However broken the markup is, it counts as neither an Init failure nor a read failure.
        ASSERT_EQ(run.init, 0);
        EXPECT_EQ(run.drained.end, 1);
    }
}

TEST(KsHtmlChrEnum, ReadFailureIsReportedNotTakenForTheEnd)
{
    std::string html = "<html><body>";
    // The document has to be long enough to need a third read after Init has succeeded, otherwise
    // the fault below would not strike while draining.
    while (html.size() < 20000)
        html += "word <b>bold</b> ";
    HostState host;
    host.failReadAt = 3;
    const HtmlRun run = RunHtml(ToBytes(html), 2, &host);
    ASSERT_EQ(run.init, 0);
    EXPECT_EQ(run.drained.end, kHostFailure);
    // Text read before the failure is still handed out; the error comes in place of the regular
    // end.
    EXPECT_GT(run.drained.chars.size(), 0u);

    // A fresh host, because faults are counted over a host's whole life. Failing its first read
    // makes Init itself return the error.
    HostState first;
    first.failReadAt = 1;
    EXPECT_EQ(RunHtml(ToBytes(html), 2, &first).init, kHostFailure);
}

TEST(KsHtmlChrEnum, CharacterSetNames)
{
    struct Case {
        const char* name;
        int set;
    };
    // Names match without regard to case, and several spellings share one set: "windows-1250" and
    // "CP-1251" are full names, "cp 1253" has a blank and "cp1258" no separator. -1 means unknown,
    // which is also the answer for the empty name and for mere prefixes such as "latin".
    const Case cases[] = {
        {"windows-1250", 0},  {"CP-1251", 1},       {"Latin1", 2},          {"iso_8859-1:1987", 2},
        {"cp 1253", 3},       {"cp1258", 8},        {"csisolatin2", 9},     {"8859-3", 10},
        {"iso_8859-4", 11},   {"cyrillic", 12},     {"asmo-708", 13},       {"greek8", 14},
        {"hebrew", 15},       {"l5", 16},           {"iso_646.irv:1991", 18}, {"cspc8codepage437", 18},
        {"850", 19},          {"cspcp852", 20},     {"csibm860", 21},       {"863", 22},
        {"ibm-865", 23},      {"ms874", 24},        {"GBK", 25},            {"euc-gb", 25},
        {"ks_c_5601-1987", 26}, {"korean", 26},     {"cp 950", 27},         {"koi-8", 28},
        {"csWindows31J", 31}, {"SHIFTJIS", 31},     {"pck", 31},            {"ansi", 33},
        {"jis", 55},          {"csiso2022jp2", 55}, {"euc jp", 59},         {"utf_8", 66},
        {"extended_unix_code_packed_format_for_japanese", 59},
        {"utf-16", -1},       {"latin", -1},        {"", -1},               {"iso-8859-15", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ksift::html::CharSetByName(c.name), c.set);
    }
    // Sends the longest name of the table through the tag parser too, where it must arrive uncut.
    // A4 A2 in EUC-JP is U+3042.
    const HtmlRun run = RunHtml("<meta http-equiv=\"Content-Type\" content=\"text/html; "
                                "charset=extended_unix_code_packed_format_for_japanese\">\xA4\xA2");
    ASSERT_FALSE(run.drained.chars.empty());
    EXPECT_EQ(run.drained.chars.back().chr, 0x3042);
}
