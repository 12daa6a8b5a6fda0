// Word tables of XML conversation records and HTML pages read through the word stream: the words,
// their positions (word numbers), fields and styles as the indexer receives them.
#include "search/tests/chr_enum_helpers.h"
#include "search/tests/word_breaking.h"

#include <gtest/gtest.h>

namespace {

using namespace kstest;

// Format numbers given to Break, which choose between reading the bytes as HTML and as XML.
constexpr ULONG kHtml = 17;
constexpr ULONG kXml = 67;

// Words as "number:text@field", with "~style" (hexadecimal) when the word has a style and "+L",
// "+S", "+P" for the boundaries after it; separated by "|".
std::string Render(const std::vector<CapturedWord>& words)
{
    // A word numbered 2 with the text two, field 0 and all three boundaries becomes 2:two@0+L+S+P.
    // The marks come in this fixed order whatever the flags' values are, and the expected strings
    // rely on it.
    std::string out;
    for (const CapturedWord& w : words) {
        if (!out.empty()) out += "|";
        out += std::to_string(w.number) + ":" + Utf8(w.text) + "@" + std::to_string(w.field);
        if (w.style != 0) {
            char style[16];
            // The longest form is the tilde with eight digits, as in ~80000000, which takes ten
            // bytes with the closing zero.
            std::snprintf(style, sizeof style, "~%X", w.style);
            out += style;
        }
        if (w.flags & KS_WORD_LINE) out += "+L";
        if (w.flags & KS_WORD_SENTENCE) out += "+S";
        if (w.flags & KS_WORD_PARAGRAPH) out += "+P";
    }
    return out;
}

// A conversation record as the messaging agent writes it: prologue and comment, the conv start tag,
// qpsd, the participants, a join event and a message event with its rich text left out of the index.
const char kRecord[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n\r\n<!-- 24 hour based time -->\r\n"
    "<conv time=\"44D9A500\" cid=\"[0A1B2C3D-4E5F6071-8293A4B5-C6D7-0000]\" "
    "sid=\"[0A1B2C3D-4E5F6071-8293A4B5-C6D7-0001]\" >\r\n"
    "<qpsd d=\"d9\" m=\"m8\" />\r\n"
    "<part>\r\n"
    "<usr uid=\"jdoe\" dn=\"cn=jdoe,o=acme\" fn=\"John\" pidx=\"1\" />\r\n"
    "<usr uid=\"asmith\" dn=\"cn=asmith,o=acme\" name=\"Ann Smith\" pidx=\"2\" />\r\n"
    "</part>\r\n"
    "<evt type=\"1\" time=\"44D9A500\">\r\n<usr uid=\"asmith\" dn=\"cn=asmith,o=acme\" />\r\n</evt>\r\n"
    "<evt type=\"6\" time=\"44D9A510\" pidx=\"1\">\r\n"
    "<robots_noindex>\r\n<![CDATA[{\\rtf1\\ansi secret}]]>\r\n<msg_type>0</msg_type>\r\n</robots_noindex>\r\n"
    "<txt>Lunch at 12? R&amp;D &lt;3 caf\xC3\xA9 e-mail jdoe@acme.com</txt>\r\n"
    "</evt>\r\n"
    "</conv>\r\n";

// Field 103 holds the name of a start tag, 104 that of an end tag, 105 an attribute's name, 106
// the words of its value and 0 plain text. An empty element such as qpsd still yields its end
// word, number 13. The robots_noindex part yields no words and uses no numbers, so 64 is followed
// directly by 65 for txt. The value cn=jdoe,o=acme splits into four words, while the hyphens
// inside an id keep it whole.
const char kRecordWords[] =
    "1:conv@103|2:time@105|3:44D9A500@106|4:cid@105|5:0A1B2C3D-4E5F6071-8293A4B5-C6D7-0000@106|"
    "6:sid@105|7:0A1B2C3D-4E5F6071-8293A4B5-C6D7-0001@106|"
    "8:qpsd@103|9:d@105|10:d9@106|11:m@105|12:m8@106|13:qpsd@104|"
    "14:part@103|"
    "15:usr@103|16:uid@105|17:jdoe@106|18:dn@105|19:cn@106|20:jdoe@106|21:o@106|22:acme@106|"
    "23:fn@105|24:John@106|25:pidx@105|26:1@106|27:usr@104|"
    "28:usr@103|29:uid@105|30:asmith@106|31:dn@105|32:cn@106|33:asmith@106|34:o@106|35:acme@106|"
    "36:name@105|37:Ann@106|38:Smith@106|39:pidx@105|40:2@106|41:usr@104|"
    "42:part@104|"
    "43:evt@103|44:type@105|45:1@106|46:time@105|47:44D9A500@106|"
    "48:usr@103|49:uid@105|50:asmith@106|51:dn@105|52:cn@106|53:asmith@106|54:o@106|55:acme@106|56:usr@104|"
    "57:evt@104|"
    "58:evt@103|59:type@105|60:6@106|61:time@105|62:44D9A510@106|63:pidx@105|64:1@106|"
    "65:txt@103|66:Lunch@0|67:at@0|68:12@0|69:R@0|70:D@0|71:3@0|72:caf\xC3\xA9@0|73:e-mail@0|"
    "74:jdoe@acme.com@0|75:txt@104|"
    "76:evt@104|77:conv@104";

}  // namespace

// The same record in three encodings must give one and the same word table, so neither byte order
// nor character width may shift a number or a field.
TEST(MarkupWords, ConversationRecordWords)
{
    WordEnvironment env;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::string utf16 = kRecord;
    // The declaration has to name the encoding that the bytes really use. The first match of utf-8
    // is the one in the declaration, and its five characters are replaced.
    utf16.replace(utf16.find("utf-8"), 5, "utf-16");
    const Case cases[] = {
        {"UTF-8", ToBytes(kRecord)},
        {"UTF-16LE", Utf16Bytes(utf16, true, true)},
        {"UTF-16BE", Utf16Bytes(utf16, false, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BrokenText broken = env.Break(c.bytes, kXml);
        // Without a stream that opened there is nothing to compare, so this stops the test. The
        // value 1 for the last result is S_FALSE, the normal end, as opposed to a failure.
        ASSERT_EQ(broken.init, 0);
        EXPECT_EQ(broken.last, 1);
        EXPECT_EQ(Render(broken.words), kRecordWords);
    }
}

// The cases cover text that the parser itself brings in, and input that stops it. An entity's text
// gives ordinary words in field 0, and an attribute default from the DTD appears as if it stood in
// the tag. After the malformed tag the words a and b still come out, but nothing that follows
// them.
TEST(MarkupWords, XmlWordTable)
{
    WordEnvironment env;
    struct Case {
        const char* name;
        std::string xml;
        const char* words;
    };
    // Put before each document except the last, whose empty result shows that XML without a
    // declaration gives no words.
    const std::string d = "<?xml version=\"1.0\"?>";
    const Case cases[] = {
        {"tag parts and text", d + "<m id=\"7\">x &lt; y</m>", "1:m@103|2:id@105|3:7@106|4:x@0|5:y@0|6:m@104"},
        {"entity text", d + "<!DOCTYPE d [<!ENTITY co \"Acme Corp\">]><a>&co; ltd</a>",
         "1:a@103|2:Acme@0|3:Corp@0|4:ltd@0|5:a@104"},
        {"default attribute", d + "<!DOCTYPE d [<!ATTLIST a v CDATA \"dv\">]><a>t</a>",
         "1:a@103|2:v@105|3:dv@106|4:t@0|5:a@104"},
        {"a lost tag ends the words", d + "<a>one</a><a b>two</a>", "1:a@103|2:one@0|3:a@104|4:a@103|5:b@105"},
        {"no declaration: no words", "<a>one</a>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BrokenText broken = env.Break(ToBytes(c.xml), kXml);
        EXPECT_EQ(Render(broken.words), c.words);
    }
}

// Styles are bits in hexadecimal: 4 for bold, 10 for italic, 400 for the title, 200000 for a link
// and 1000000 for a list item.
TEST(MarkupWords, HtmlWordTable)
{
    WordEnvironment env;
    struct Case {
        const char* name;
        std::string html;
        // Boundaries are reported only when asked for: the same text with br and p is run once
        // with the three flags and once with 0, and the words and numbers must stay the same.
        ULONG wordFlags;
        const char* words;
    };
    // A tag such as b does not end a word, so bold and text join into one word that keeps the
    // style of its beginning. A known meta name sends its content to a field of its own, 26 for
    // keywords, while an unknown one gives its name in field 101 and its content in 102. The word
    // b in the no-index region is still delivered and numbered, but carries style 80000000, unlike
    // in the conversation record, where such words are dropped.
    const Case cases[] = {
        {"title and body", "<html><head><title>Q3 report</title></head><body>Sales grew</body></html>", 0,
         "1:Q3@100~400|2:report@100~400|3:Sales@0|4:grew@0"},
        {"paired tag inside a word", "<b>bold</b>text and <i>more</i>", 0, "1:boldtext@0~4|2:and@0|3:more@0~10"},
        {"breaks with boundaries", "one<br>two<p>three", KS_WF_LINES | KS_WF_SENTENCES | KS_WF_PARAGRAPHS,
         "1:one@0+L|2:two@0+L+S+P|3:three@0"},
        {"breaks without boundaries", "one<br>two<p>three", 0, "1:one@0|2:two@0|3:three@0"},
        {"list items", "<ul><li>a<li>b</ul>", 0, "1:a@0~1000000|2:b@0~1000000"},
        {"summary meta", "<meta name=\"keywords\" content=\"alpha beta\">body", 0,
         "1:alpha@26|2:beta@26|3:body@0"},
        {"other meta", "<meta name=\"foo\" content=\"bar\">body", 0, "1:foo@101|2:bar@102|3:body@0"},
        {"language", "<html lang=\"en\"><p>hello", 0, "1:en@27|2:hello@0"},
        {"references", "caf&eacute; &amp; cr&egrave;me", 0, "1:caf\xC3\xA9@0|2:cr\xC3\xA8me@0"},
        {"character set switch", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                                 "Gr\xC3\xBC\xC3\x9F" "e", 0, "1:Gr\xC3\xBC\xC3\x9F" "e@0"},
        {"no-index region", "a<!--* robots noindex -->b<!--* robots index -->c", 0, "1:a@0|2:b@0~80000000|3:c@0"},
        {"hidden text", "<script>var x;</script><style>p{}</style>shown<!-- hidden -->", 0, "1:shown@0"},
        {"anchor style", "<a href=\"/x\">link</a> plain", 0, "1:link@0~200000|2:plain@0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 2 is the character set in which reading starts. The case with a meta charset must
        // leave it for UTF-8 before the first word of the body.
        const BrokenText broken = env.Break(ToBytes(c.html), kHtml, 2, c.wordFlags);
        ASSERT_EQ(broken.init, 0);
        EXPECT_EQ(Render(broken.words), c.words);
    }
}

// A host stream that fails mid-document fails the word stream for markup too.
TEST(MarkupWords, ReadFailureMidDocumentIsReported)
{
    std::string body;
    // Each piece has 12 bytes, so the loop stops after 1667 pieces at 20004 bytes, long enough to
    // need several reads.
    while (body.size() < 20000)
        body += "<b>word</b> ";
    const std::pair<ULONG, std::string> documents[] = {
        {kHtml, "<html><body>" + body},
        {kXml, "<?xml version=\"1.0\"?><a>" + body},
    };
    for (const auto& [format, text] : documents) {
        SCOPED_TRACE(format);
        // A new environment for each format starts the host's count of reads afresh; with a shared
        // one the second document would not fail at its own third read.
        WordEnvironment env;
        env.host.failReadAt = 3;
        const BrokenText broken = env.Break(ToBytes(text), format);
        // The failing read has to come after the opening, so Init succeeds and the error can only
        // arrive through the words.
        ASSERT_EQ(broken.init, 0);
        EXPECT_EQ(broken.last, kHostFailure);
        // Words from the parts read before the failure must still be delivered, and only the last
        // result tells that the document is incomplete.
        EXPECT_FALSE(broken.words.empty());
    }
}
