// The XML character enumerator: what it hands out, in which fields, for the conversation records of
// the archive and for the corners of XML; bounded entity expansion; read failures reported.
#include "search/tests/chr_enum_helpers.h"
#include "search/text/xml_chr_enum.h"

#include <gtest/gtest.h>

using namespace kstest;

namespace {

// When Init does not return 0, drained keeps its defaults, so a test has to assert init before it
// reads drained.
struct XmlRun {
    HRESULT init = 0;
    Drained drained;
};

// Runs one document from set-up to the last character. Pass a host to make reads fail or to look
// at its state afterwards; otherwise a local one serves. That local is declared before the
// enumerator and so outlives it, which matters because the stream is made with a reference to it.
XmlRun RunXml(const Bytes& bytes, std::uint32_t wordFlags = 0, HostState* host = nullptr)
{
    HostState local;
    HostState& h = host != nullptr ? *host : local;
    MemoryStream* stream = MakeStream(h, bytes);
    KS_WORDSTREAM_SETTINGS settings{0, wordFlags, 0, 0};
    CKSXMLChrEnum chrEnum(KSChrEnumArgs{2, &settings, stream, SharedConverter(), nullptr, nullptr});
    // The enumerator holds its own reference by now, so giving up the creator's here leaves it as
    // the sole owner and the stream goes away with it.
    stream->Release();
    XmlRun run;
    run.init = chrEnum.Init();
    // Init gives 1 for a stream without XML text and a negative value for a failure; in neither
    // case is there anything to drain.
    if (run.init == 0) run.drained = Drain(chrEnum);
    return run;
}

XmlRun RunXml(const std::string& text)
{
    return RunXml(ToBytes(text));
}

// Init accepts a document only if it begins with a declaration, so the short documents below are
// all put behind this one.
const char kDecl[] = "<?xml version=\"1.0\"?>";

// A conversation record as the messaging agent writes it.
const char kConversation[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n\r\n<!-- 24 hour based time -->\r\n"
    "<conv time=\"44D9A500\" cid=\"[0A1B2C3D-4E5F6071-8293A4B5-C6D7-0000]\" "
    "sid=\"[0A1B2C3D-4E5F6071-8293A4B5-C6D7-0001]\" >\r\n"
    "<qpsd d=\"d9\" m=\"m8\" />\r\n"
    "<part>\r\n"
    "<usr uid=\"jdoe\" dn=\"cn=jdoe,o=acme\" fn=\"John\" ln=\"Doe\" pidx=\"1\" />\r\n"
    "<usr uid=\"asmith\" dn=\"cn=asmith,o=acme\" pidx=\"2\" />\r\n"
    "</part>\r\n"
    "<evt type=\"1\" time=\"44D9A500\">\r\n<usr uid=\"jdoe\" dn=\"cn=jdoe,o=acme\" />\r\n</evt>\r\n"
    "<evt type=\"6\" time=\"44D9A510\" pidx=\"1\">\r\n"
    "<robots_noindex>\r\n<![CDATA[{\\rtf1 secret <b>rich</b>}]]>\r\n<msg_type>0</msg_type>\r\n"
    "</robots_noindex>\r\n"
    "<txt>Lunch at 12? R&amp;D &lt;3 caf\xC3\xA9</txt>\r\n"
    "</evt>\r\n"
    "</conv>\r\n";

// Each token is a run of text and, after the @, its field: 103 start tag name, 105 attribute name,
// 106 attribute value, 104 end tag name, 0 body. Thus <qpsd d="d9" m="m8" /> gives qpsd@103 d@105
// d9@106 m@105 m8@106 qpsd@104, the closing name coming from the slash. Nothing between the
// robots_noindex tags appears, neither the CDATA text nor msg_type, and the tag names themselves
// are missing too.
const char kConversationTokens[] =
    "conv@103 time@105 44D9A500@106 cid@105 [0A1B2C3D-4E5F6071-8293A4B5-C6D7-0000]@106 "
    "sid@105 [0A1B2C3D-4E5F6071-8293A4B5-C6D7-0001]@106 "
    "qpsd@103 d@105 d9@106 m@105 m8@106 qpsd@104 "
    "part@103 "
    "usr@103 uid@105 jdoe@106 dn@105 cn=jdoe,o=acme@106 fn@105 John@106 ln@105 Doe@106 pidx@105 1@106 usr@104 "
    "usr@103 uid@105 asmith@106 dn@105 cn=asmith,o=acme@106 pidx@105 2@106 usr@104 "
    "part@104 "
    "evt@103 type@105 1@106 time@105 44D9A500@106 usr@103 uid@105 jdoe@106 dn@105 cn=jdoe,o=acme@106 "
    "usr@104 evt@104 "
    "evt@103 type@105 6@106 time@105 44D9A510@106 pidx@105 1@106 "
    "txt@103 Lunch@0 at@0 12?@0 R&D@0 <3@0 caf\xC3\xA9@0 txt@104 "
    "evt@104 conv@104";

}  // namespace

TEST(KsXmlChrEnum, ConversationRecordGivesTagPartsInTheirFields)
{
    const XmlRun run = RunXml(kConversation);
    ASSERT_EQ(run.init, 0);
    EXPECT_EQ(run.drained.end, 1);
    EXPECT_EQ(run.drained.Tokens(), kConversationTokens);
    // The record names no language and style belongs to HTML, so both have to stay 0 on every
    // character, including those of tags and attributes.
    for (const KS_CHR_INFO& c : run.drained.chars) {
        EXPECT_EQ(c.style, 0u);
        EXPECT_EQ(c.language, 0);
    }
}

TEST(KsXmlChrEnum, ConversationRecordInUtf16)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        std::string text = kConversation;
        // The declared encoding is changed along with the bytes, so that declaration and
        // byte-order mark agree. The first "utf-8" in the text is the one in the declaration.
        text.replace(text.find("utf-8"), 5, "UTF-16");
        // The last argument puts the byte-order mark in front; without a mark, Init turns UTF-16
        // away with 1. The tokens must equal those of the UTF-8 record, since they are compared
        // after decoding.
        const XmlRun run = RunXml(Utf16Bytes(text, little, true));
        ASSERT_EQ(run.init, 0);
        EXPECT_EQ(run.drained.Tokens(), kConversationTokens);
    }
}

TEST(KsXmlChrEnum, HandsOutTextAndTagParts)
{
    struct Case {
        const char* name;
        std::string xml;
        const char* tokens;
    };
    const std::string d = kDecl;
    // Some expectations need a second look. In &#x0041A; only the four digits 0041 count, which
    // gives A. For <m k="q">, the #FIXED value z replaces q, the default lang="en" is added after
    // the written attributes, and the #REQUIRED r adds nothing. In <m lang="de"/> the written
    // value keeps the default out, while k="z" is still added. The expected CDATA text starts with
    // the bracket that stands just before the content.
    const Case cases[] = {
        {"predefined reference", d + "<a>x &lt; y</a>", "a@103 x@0 <@0 y@0 a@104"},
        {"decimal reference never starts a tag", d + "<a>x &#60;b> y</a>", "a@103 x@0 <b>@0 y@0 a@104"},
        {"hexadecimal reference", d + "<a>&#x3C;&#x41;</a>", "a@103 <A@0 a@104"},
        {"hexadecimal reference keeps four digits", d + "<a>&#x0041A;</a>", "a@103 A@0 a@104"},
        {"&< and && hand out the character", d + "<a>1&<2&&3</a>", "a@103 1<2&3@0 a@104"},
        {"attribute", d + "<m id=\"7\">", "m@103 id@105 7@106"},
        {"single quotes and blanks around =", d + "<m id = '7' k=v>", "m@103 id@105 7@106 k@105 v@106"},
        {"references in a value are copied in", d + "<m v=\"a&amp;b&#65;\"/>", "m@103 v@105 a&bA@106 m@104"},
        {"empty element closes like an end tag", d + "<a/>b", "a@103 a@104 b@0"},
        {"empty element with attribute", d + "<a k=\"v\" />b", "a@103 k@105 v@106 a@104 b@0"},
        {"noindex element is left out", d + "<txt>hi</txt><robots_noindex><b>secret</b></robots_noindex>x",
         "txt@103 hi@0 txt@104 x@0"},
        {"internal entity", d + "<!DOCTYPE d [<!ENTITY co \"Company\">]><a>&co;</a>", "a@103 Company@0 a@104"},
        {"entity with markup is read again", d + "<!DOCTYPE d [<!ENTITY e \"<b>x</b>\">]><a>&e;</a>",
         "a@103 b@103 x@0 b@104 a@104"},
        {"first declaration wins", d + "<!DOCTYPE d [<!ENTITY e \"one\"><!ENTITY e \"two\">]><a>&e;</a>",
         "a@103 one@0 a@104"},
        {"character reference in an entity value",
         d + "<!DOCTYPE d [<!ENTITY e \"x&#65;&#x42;&amp;\">]><a>&e;</a>", "a@103 xAB&@0 a@104"},
        {"percent cancels the declaration", d + "<!DOCTYPE d [<!ENTITY e \"a%b\">]><a>&e;</a>", "a@103 a@104"},
        {"external entity is not read", d + "<!DOCTYPE d [<!ENTITY e SYSTEM \"e.xml\">]><a>&e;x</a>",
         "a@103 x@0 a@104"},
        {"CDATA passes through", d + "<a><![CDATA[<b>&amp;]]</b>]]>z</a>", "a@103 [<b>&amp;]]</b>@0 z@0 a@104"},
        {"comment and processing instruction are skipped", d + "<a><!-- <b>no</b> -->x<?pi <c>?>y</a>",
         "a@103 x@0 y@0 a@104"},
        {"unknown reference eats the space", d + "<a>AT&T rocks</a>", "a@103 ATrocks@0 a@104"},
        {"Latin-1 letter names", d + "<a>caf&eacute; &times;&yuml;&nbsp;</a>",
         "a@103 caf\xC3\xA9@0 \xC3\x97\xC3\xBF@0 a@104"},
        {"attribute without value ends the document", d + "<a b>more</a>", "a@103 b@105"},
        {"end tag without name ends the document", d + "<a>x</>y", "a@103 x@0"},
        {"tag starting with = ends the document", d + "<a>x<=a>y", "a@103 x@0"},
        {"<> gives only a space", d + "<a>x<>y</a>", "a@103 x@0 y@0 a@104"},
        {"attribute defaults and #FIXED",
         d + "<!DOCTYPE d [<!ATTLIST m lang CDATA \"en\" k CDATA #FIXED \"z\" r CDATA #REQUIRED>]>"
             "<m k=\"q\">t</m><m lang=\"de\"/>",
         "m@103 k@105 z@106 lang@105 en@106 t@0 m@104 m@103 lang@105 de@106 k@105 z@106 m@104"},
        {"IGNORE section", d + "<!DOCTYPE d [<![IGNORE[<!ENTITY e \"X\"><![ a ]]>]]><!ENTITY e \"Y\">]><a>&e;</a>",
         "a@103 Y@0 a@104"},
        {"INCLUDE section", d + "<!DOCTYPE d [<![INCLUDE[<!ENTITY e \"X\">]]>]><a>&e;</a>", "a@103 X@0 a@104"},
        {"unterminated comment runs to the end", d + "<a>x<!-- y", "a@103 x@0"},
        {"unterminated CDATA runs to the end", d + "<a><![CDATA[x", "a@103 [x@0"},
        {"unterminated quote runs to the end", d + "<a b=\"x>y</a>", "a@103 b@105 x>y</a>@106"},
        {"unterminated noindex runs to the end", d + "x<robots_noindex>y", "x@0"},
        {"declaration with leading blanks", "\r\n  " + d + "<a/>", "a@103 a@104"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XmlRun run = RunXml(c.xml);
        ASSERT_EQ(run.init, 0);
        // Malformed input, such as an end tag without a name or a quote that is never closed, also
        // has to finish with the ordinary end value 1; a negative value is kept for failed reads.
        EXPECT_EQ(run.drained.end, 1);
        EXPECT_EQ(run.drained.Tokens(), c.tokens);
    }
}

TEST(KsXmlChrEnum, ExactCharactersOfASmallDocument)
{
    const XmlRun run = RunXml(std::string(kDecl) + "<a>x &lt; y</a>");
    ASSERT_EQ(run.init, 0);
    EXPECT_EQ(run.drained.Text(), u" a  x < y a ");
    // One field for each character of the text above. The start tag gives a space and "a" in 103
    // and a closing space in 104; the end tag gives a space and "a" in 104, then a space in 0. The
    // characters of the body, with the resolved reference among them, are all in 0.
    const std::vector<std::uint32_t> fields = {103, 103, 104, 0, 0, 0, 0, 0, 0, 104, 104, 0};
    // Has to stop the test on a mismatch, because the loop and the two attribute checks index
    // chars without looking at its size.
    ASSERT_EQ(run.drained.chars.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(run.drained.chars[i].field, fields[i]) << i;
    // The converter's attribute bits come with each character.
    EXPECT_NE(run.drained.chars[1].attributes & 0x02, 0u);  // a: a word character
    EXPECT_NE(run.drained.chars[0].attributes & 0x40, 0u);  // the space: a delimiter
}

TEST(KsXmlChrEnum, InitResults)
{
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT init;
    };
    // The value 1 means the stream is not taken as XML text, so no words come from it; a declared
    // encoding that cannot be read is a failure instead. Letter case and quotes in the declaration
    // do not matter. A mark is required for UTF-16, yet a UTF-8 mark before the declaration makes
    // Init return 1.
    const Case cases[] = {
        {"no declaration", ToBytes("<a>x</a>"), 1},
        {"empty", {}, 1},
        {"Latin-1 declared", ToBytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"), MakeHResult(0x8004F0DCu)},
        {"UTF-8 in capitals", ToBytes("<?XML version=\"1.0\" encoding=\"UTF-8\"?><a/>"), 0},
        {"unquoted utf8", ToBytes("<?xml encoding=utf8?><a/>"), 0},
        {"UTF-8 mark is not a declaration", ToBytes("\xEF\xBB\xBF<?xml version=\"1.0\"?>"), 1},
        {"UTF-16 without mark", Utf16Bytes("<?xml version=\"1.0\"?><a/>", true, false), 1},
        {"UTF-16LE with mark", Utf16Bytes("<?xml version=\"1.0\"?><a/>", true, true), 0},
        {"UTF-16BE with mark", Utf16Bytes("<?xml version=\"1.0\"?><a/>", false, true), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunXml(c.bytes).init, c.init);
    }
    // The constructor accepts a null stream and has no way to report it, so the error comes from
    // Init. Null settings are allowed as well.
    CKSXMLChrEnum noStream(KSChrEnumArgs{2, nullptr, nullptr, SharedConverter(), nullptr, nullptr});
    EXPECT_EQ(noStream.Init(), MakeHResult(0x8004F03Cu));
}

TEST(KsXmlChrEnum, ResetStartsAfterThePrologueDeclaration)
{
    // The first body needs its entity declaration on both passes; the second has no DOCTYPE, so
    // the restart point lies directly before the root element.
    for (const char* body : {"<!DOCTYPE d [<!ENTITY e \"E\">]><a k=\"v\">&e; x</a>", "<a>x<!-- c -->y</a>"}) {
        SCOPED_TRACE(body);
        HostState host;
        MemoryStream* stream = MakeStream(host, ToBytes(std::string(kDecl) + body));
        CKSXMLChrEnum chrEnum(KSChrEnumArgs{2, nullptr, stream, SharedConverter(), nullptr, nullptr});
        stream->Release();
        ASSERT_EQ(chrEnum.Init(), 0);
        // Draining to the end first means that Reset is called with the stream used up and the
        // enumerator already in its end state.
        const std::string first = Drain(chrEnum).Tokens();
        ASSERT_EQ(chrEnum.Reset(), 0);
        EXPECT_EQ(Drain(chrEnum).Tokens(), first);
    }
}

TEST(KsXmlChrEnum, ParagraphsAreMarkedOnlyWhenAsked)
{
    const std::string xml = std::string(kDecl) + "<a>x\r\n\r\ny</a>";
    // The value 8 is bit 3 of wordFlags, the one that asks for paragraphs to be recorded.
    for (std::uint32_t flags : {0u, 8u}) {
        const XmlRun run = RunXml(ToBytes(xml), flags);
        int paragraphs = 0;
        for (const KS_CHR_INFO& c : run.drained.chars)
            if ((c.attributes & 0x1000) != 0) ++paragraphs;
        // Without the flag every CR and LF keeps the converter's paragraph bit; with it only the
        // CR that completes CR LF CR has it.
        EXPECT_EQ(paragraphs, flags == 0 ? 4 : 1) << flags;
    }
}

// Nested and repeated expansion, self-reference and many default attributes stay within the
// budget: the pass ends and hands out a bounded number of characters.
TEST(KsXmlChrEnum, ExpansionIsBounded)
{
    std::string laughs = "<!DOCTYPE d [<!ENTITY l0 \"lol\">";
    // Each level names the one below it ten times, so l9 would expand to 10^9 copies of "lol",
    // three thousand million characters, if nothing limited it.
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><a>&l9;</a>";
    // 2000 defaults on each of 2000 empty elements would make four million attributes out of a
    // document that itself stays small.
    std::string attributes = "<!DOCTYPE d [<!ATTLIST m";
    for (int i = 0; i < 2000; ++i)
        attributes += " a" + std::to_string(i) + " CDATA \"value\"";
    attributes += ">]>";
    for (int i = 0; i < 2000; ++i)
        attributes += "<m/>";
    // After the nested case come an entity that names itself, two that name each other, and one
    // that names itself both in an attribute value and in content, which are expanded at different
    // places.
    const std::string cases[] = {
        laughs,
        "<!DOCTYPE d [<!ENTITY a \"&a;\">]><a>&a;x</a>",
        "<!DOCTYPE d [<!ENTITY a \"&b;&b;\"><!ENTITY b \"&a;\">]><a>&a;</a>",
        "<!DOCTYPE d [<!ENTITY a \"<a v='&a;'>&a;\">]><a>&a;</a>",
        attributes,
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body.substr(0, 60));
        const XmlRun run = RunXml(std::string(kDecl) + body);
        ASSERT_EQ(run.init, 0);
        EXPECT_EQ(run.drained.end, 1);
        // The limit is a sum: two characters for each unit of the budget plus the length of the
        // document. It must not grow with the product of the nesting levels.
        EXPECT_LE(run.drained.chars.size(), std::size_t{CKSXMLChrEnum::kExpansionBudget} * 2 + body.size());
    }
}

TEST(KsXmlChrEnum, HostileDocumentsEnd)
{
    // 20000 start tags and no end tag, so whatever is kept for each open element piles up until
    // the document ends.
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<a k=\"v\">";
    // Used as element name, attribute name, attribute value, entity name and entity value, so that
    // every place that collects text meets one far longer than usual.
    std::string longName(100000, 'n');
    const std::string cases[] = {
        deep,
        "<" + longName + " " + longName + "=\"" + longName + "\">",
        "<!DOCTYPE d [<!ENTITY " + longName + " \"" + longName + "\">]><a>&" + longName + ";</a>",
        "<!DOCTYPE d [" + std::string(5000, '<') + std::string(5000, '>') + "]><a>x</a>",
        "<![IGNORE[" + std::string(3000, '<') + "![" + "<a>",
        std::string(kDecl) + "<a>\xC3\xFF\xFE\x80\x80 \xEF\xBF<b",
        "<a>" + std::string(5000, '&') + "</a>",
        "<!DOCTYPE d [<!ATTLIST m a CDATA \"v\" <!ENTITY e \"E\">]><m>&e;</m>",
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body.substr(0, 40));
        const XmlRun run = RunXml(std::string(kDecl) + body);
        ASSERT_EQ(run.init, 0);
        // Only termination is checked here, with the ordinary end value; what is handed out for
        // such input is left open.
        EXPECT_EQ(run.drained.end, 1);
    }
}

TEST(KsXmlChrEnum, ReadFailureIsReportedNotTakenForTheEnd)
{
    // A document larger than the byte buffer, so that reading goes back to the host stream.
    std::string xml = std::string(kDecl) + "<a>";
    while (xml.size() < 20000)
        xml += "word ";
    xml += "</a>";
    HostState host;
    // A late read fails, so Init still succeeds and characters are handed out before the failure
    // shows up.
    host.failReadAt = 3;
    const XmlRun run = RunXml(ToBytes(xml), 0, &host);
    ASSERT_EQ(run.init, 0);
    // The host's own code must come through unchanged. A 1 here would make the caller index a
    // truncated document as if it were complete.
    EXPECT_EQ(run.drained.end, kHostFailure);
    EXPECT_GT(run.drained.chars.size(), 0u);

    // With the very first read failing, Init has to return the failure rather than 1, which would
    // say that the stream holds no XML.
    HostState first;
    first.failReadAt = 1;
    EXPECT_EQ(RunXml(ToBytes(xml), 0, &first).init, kHostFailure);
}
