/*
 * Pins down the behaviour of a pull-style XML scanner: a parser is initialised over a text and its
 * length, then each step moves it to the next tag and returns a code and a name. Attribute,
 * content, CDATA and skip calls then work on the tag the scanner stands on, so the tests step or
 * search first and ask afterwards. Most cases are tables of a document and the expected codes, run
 * by a loop or by a shared helper. The last tests feed damaged and truncated documents through the
 * whole set of scanning calls and require an ending code, relying on heap blocks of exact size to
 * expose a read past the end.
 */
#include "server/base/xml_scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The text of a document in a heap block of exactly its length, without a terminator, so that a read past
// its end is a fault under AddressSanitizer.
class Text {
  public:
    // An empty text still gets one byte, so data() points to real storage while size() stays 0.
    explicit Text(const std::string& s) : size_(s.size()), bytes_(new char[s.size() == 0 ? 1 : s.size()])
    {
        if (!s.empty()) std::memcpy(bytes_.get(), s.data(), s.size());
    }
    // There is no terminator behind these bytes, so they must be passed on together with size();
    // anything that measures the text itself would run past the block.
    const char* data() const { return bytes_.get(); }
    uint32_t size() const { return static_cast<uint32_t>(size_); }

  private:
    size_t size_;
    std::unique_ptr<char[]> bytes_;
};

// One expected step: the code returned and the name left in the caller's buffer.
struct Step {
    RESULT rc;
    const char* name;
};

// Steps through the whole text with XMLGetNextTag and compares every step.
void ExpectSteps(const std::string& doc, const std::vector<Step>& steps)
{
    SCOPED_TRACE(doc);
    Text text(doc);
    XMLParser s;
    // A fatal assertion only leaves this helper; the calling test goes on with its next document.
    ASSERT_EQ(XMLParserInit(&s, text.data(), text.size()), XML_OK);
    char name[XML_BUFFER_SIZE];
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(XMLGetNextTag(&s, name), steps[i].rc);
        // The same buffer serves all the steps, so a step that failed to write its name would show
        // the one before it.
        EXPECT_STREQ(name, steps[i].name);
    }
    // The step lists leave out the final XML_END, so this call also shows that the document holds
    // no step beyond those listed.
    EXPECT_EQ(XMLGetNextTag(&s, name), XML_END);  // and it stays at the end
}

TEST(XmlScanner, InitAcceptsOnlyTextsThatBeginWithATag)
{
    struct Case {
        const char* text;
        // With 0 the scanner has to find the end from the terminator, which string literals have;
        // any other value is the exact number of characters it may look at.
        uint32_t length;
        RESULT rc;
    };
    // The shortest accepted text has 5 characters: "<a></a>" passes with length 5, while "<a/>"
    // with its 4 is refused. Leading white space is allowed and counts towards the length, so "
    // \t\r\n<a/>" has 8 and passes.
    const Case cases[] = {
        {"", 0, XML_NOT_XML},           {"<a/>", 0, XML_NOT_XML},  // 4 characters or fewer
        {"hello <a/>", 0, XML_NOT_XML},                            // text before the first tag
        {"<abcdef>", 3, XML_NOT_XML},  // the length given counts, not the terminator
        {" \t\r\n<a/>", 0, XML_OK},     {"<a></a>", 0, XML_OK},   {"<a></a>", 5, XML_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XMLParser s;
        EXPECT_EQ(XMLParserInit(&s, c.text, c.length), c.rc);
        // A refused text must still leave the parser in a defined state in which later calls
        // report the end or no attribute.
        if (c.rc != XML_OK) {
            char name[XML_BUFFER_SIZE];
            EXPECT_EQ(XMLGetNextTag(&s, name), XML_END);
            EXPECT_EQ(XMLSkipElement(&s), XML_END);
            EXPECT_EQ(XMLGetNextAttribute(&s, name, name), XML_NO_ATTRIBUTE);
        }
    }
    XMLParser s;
    // A null parser and a null text have different codes. After the null text the parser is still
    // usable, and stepping it reports the end even with a null name buffer.
    EXPECT_EQ(XMLParserInit(nullptr, "<a></a>", 0), XML_NO_SCANNER);
    EXPECT_EQ(XMLParserInit(&s, nullptr, 0), XML_NOT_XML);
    EXPECT_EQ(XMLGetNextTag(&s, nullptr), XML_END);
    EXPECT_EQ(XMLGetNextTag(nullptr, nullptr), XML_NO_SCANNER);
}

TEST(XmlScanner, StepsThroughDocuments)
{
    // An empty element gives one step and no closing step: <usr dn="a"/> is reported once as
    // "usr", and the next step is "/conv". Closing names keep their slash. A ">" inside a comment
    // or a quoted value does not end the tag, and the "<y>" inside the CDATA section is not a
    // step. In "<a></a<b>" the closing tag breaks off at the next "<", which then starts the step
    // "b". Old style "<-- -->" comments are passed over without a step, unlike "<!-- -->", which
    // is reported as a declaration.
    const std::pair<std::string, std::vector<Step>> cases[] = {
        {R"(<?xml version="1.0" encoding="UTF-8"?><conv time="5"><usr dn="a"/></conv>)",
         {{XML_DECLARATION, "xml"}, {XML_OK, "conv"}, {XML_OK, "usr"}, {XML_CLOSING_TAG, "/conv"}}},
        // An element with text is skipped whole, its closing tag unreported.
        {"<r><a>hello</a><b/></r>", {{XML_OK, "r"}, {XML_OK, "a"}, {XML_OK, "b"}, {XML_CLOSING_TAG, "/r"}}},
        // Text after a child skips the rest of the parent.
        {"<r><a><b/>text<c/></a><d/></r>",
         {{XML_OK, "r"}, {XML_OK, "a"}, {XML_OK, "b"}, {XML_OK, "d"}, {XML_CLOSING_TAG, "/r"}}},
        {"<r><!-- a > b --><a/></r>",
         {{XML_OK, "r"}, {XML_DECLARATION, "--"}, {XML_OK, "a"}, {XML_CLOSING_TAG, "/r"}}},
        {"<r><!DOCTYPE r><a/></r>",
         {{XML_OK, "r"}, {XML_DECLARATION, "DOCTYPE"}, {XML_OK, "a"}, {XML_CLOSING_TAG, "/r"}}},
        {"<r><-- old comment --><a/></r>", {{XML_OK, "r"}, {XML_OK, "a"}, {XML_CLOSING_TAG, "/r"}}},
        {"<m><![CDATA[x<y>]]></m>", {{XML_OK, "m"}, {XML_CDATA, "[CDATA["}, {XML_CLOSING_TAG, "/m"}}},
        {"<a></a<b>", {{XML_OK, "a"}, {XML_BAD_CLOSING_TAG, "/a"}, {XML_OK, "b"}}},
        {"\r\n <a\r\n x=\"1\"\r\n/>\n", {{XML_OK, "a"}}},
        {"<a x=\"a>b\" y='c'><b/></a>", {{XML_OK, "a"}, {XML_OK, "b"}, {XML_CLOSING_TAG, "/a"}}},
        {"<a></a >", {{XML_OK, "a"}, {XML_CLOSING_TAG, "/a"}}},
    };
    // Each document gets a parser of its own, so nothing carries over between the cases.
    for (const auto& [doc, steps] : cases)
        ExpectSteps(doc, steps);
}

TEST(XmlScanner, DeclarationKeepsItsEncoding)
{
    struct Case {
        const char* doc;
        const char* encoding;
    };
    // Only a quoted value counts: encoding=UTF-8 without quotes leaves the field empty, as does a
    // declaration without the attribute. Longer values are cut, not refused.
    const Case cases[] = {
        {R"(<?xml version="1.0" encoding="UTF-8"?><a/>)", "UTF-8"},
        {R"(<?xml encoding="ISO-8859-1234567890123456"?><a/>)", "ISO-8859-1234567890"},  // 19 characters
        {R"(<?xml encoding=UTF-8?><a/>)", ""},
        {R"(<?xml version="1.0"?><a/>)", ""},
        {R"(<?xml encoding="UTF)", ""},  // no ">": the declaration is not read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        Text text(c.doc);
        XMLParser s;
        ASSERT_EQ(XMLParserInit(&s, text.data(), text.size()), XML_OK);
        char name[XML_BUFFER_SIZE];
        // The code is not checked because it differs between the cases: the last text has no
        // complete declaration to report. Only the encoding field matters here.
        XMLGetNextTag(&s, name);
        EXPECT_STREQ(s.encoding, c.encoding);
    }
}

// The entry with the null name ends the table. Closing tags are entered with their slash and have
// numbers of their own; "usr" has no closing entry. The numbers lie above 4999, which ScanAll
// relies on to tell them from the scanner's own codes.
const XmlTagEntry kTags[] = {
    {"conv", 5001}, {"part", 5002}, {"/part", 5011}, {"usr", 5003},   {"evt", 5004},
    {"/evt", 5005}, {"txt", 5008},  {"/txt", 5009},  {"/conv", 5010}, {nullptr, 1003},
};

TEST(XmlScanner, GetNextTagNumbersTagsThroughTheTable)
{
    const std::string doc = R"(<?xml version="1.0"?><conv time="1"><part><usr dn="a"/></part>)"
                            R"(<evt type="6"><![CDATA[hi]]><txt>hi</txt><x/><y></y></evt></zz></conv>)";
    // A name in the table gives its number. A name that is not gives XML_UNKNOWN_TAG for a start
    // tag and XML_CLOSING_TAG for a closing one, even for "/zz", which closes nothing that is
    // open. Declarations and CDATA sections keep their own codes. "/txt" never appears although
    // the table has it, because an element with text is passed over together with its closing tag:
    // after 5008 comes "x".
    const std::vector<Step> steps = {
        {XML_DECLARATION, "xml"}, {5001, "conv"},         {5002, "part"},          {5003, "usr"},
        {5011, "/part"},          {5004, "evt"},          {XML_CDATA, "[CDATA["},  {5008, "txt"},
        {XML_UNKNOWN_TAG, "x"},   {XML_UNKNOWN_TAG, "y"}, {XML_CLOSING_TAG, "/y"}, {5005, "/evt"},
        {XML_CLOSING_TAG, "/zz"}, {5010, "/conv"},        {XML_END, ""},           {XML_END, ""},
    };
    Text text(doc);
    XMLParser s;
    ASSERT_EQ(XMLParserInit(&s, text.data(), text.size()), XML_OK);
    char name[XML_BUFFER_SIZE];
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetNextTag(&s, name, kTags), steps[i].rc);
        EXPECT_STREQ(name, steps[i].name);
    }
    EXPECT_EQ(GetNextTag(nullptr, name, kTags), XML_NO_SCANNER);
}

TEST(XmlScanner, NamesAreCutToTheCallersBuffer)
{
    Text text("<abcdefghij x=\"1\"></abcdefghij>");
    XMLParser s;
    ASSERT_EQ(XMLParserInit(&s, text.data(), text.size()), XML_OK);
    // Room for four characters and the terminator. The slash of a closing tag takes one of them,
    // so "/abcdefghij" becomes "/abc".
    char name[5];
    // Cutting the name does not change the code: the tag is still reported as unknown, not as
    // XML_CUT.
    EXPECT_EQ(GetNextTag(&s, name, kTags, sizeof name), XML_UNKNOWN_TAG);
    EXPECT_STREQ(name, "abcd");
    EXPECT_STREQ(s.stack[0], "abcdefghij");  // the scanner keeps the whole name
    EXPECT_EQ(GetNextTag(&s, name, kTags, sizeof name), XML_CLOSING_TAG);
    EXPECT_STREQ(name, "/abc");
    // The name kept for a closing tag is whole and has no slash, unlike the one given to the
    // caller.
    EXPECT_STREQ(s.closingName, "abcdefghij");
}

// Runs to the start tag `tag` (first match) and returns the scanner positioned right after its name.
bool ScanTo(XMLParser* s, const Text& text, const char* tag)
{
    if (XMLParserInit(s, text.data(), text.size()) != XML_OK) return false;
    char name[XML_BUFFER_SIZE];
    return XMLFindTag(s, tag, name) == XML_OK;
}

TEST(XmlScanner, GetAttributeReadsTheCurrentStartTagOnly)
{
    struct Case {
        const char* doc;
        const char* attribute;
        RESULT rc;
        // Null marks the value that does not fit: the loop then leaves the copy unchecked and
        // compares the pointer form with longValue.
        const char* value;
    };
    const std::string longValue(300, 'v');
    // Must outlive the table below, which keeps only a pointer to its characters.
    const std::string longDoc = "<a x=\"" + longValue + "\"/>";
    // Names match whole, so "xy" is not taken for "x". A "/" or ">" inside quotes belongs to the
    // value: in x="1/2>" the tag goes on and "y" is still found. An attribute without quotes
    // counts as missing but does not hide those after it, while a value whose closing quote never
    // comes counts as missing too.
    const Case cases[] = {
        {R"(<a time="5">)", "time", XML_ATTRIBUTE_FOUND, "5"},
        {R"(<a x = "1" y="2">)", "x", XML_ATTRIBUTE_FOUND, "1"},
        {R"(<a x = "1" y="2">)", "y", XML_ATTRIBUTE_FOUND, "2"},
        {R"(<a xy="1" x="2">)", "x", XML_ATTRIBUTE_FOUND, "2"},
        {R"(<a x="1/2>" y="3"/>)", "y", XML_ATTRIBUTE_FOUND, "3"},
        {R"(<a z="">)", "z", XML_ATTRIBUTE_FOUND, ""},
        {R"(<a x="1">)", "X", XML_NO_ATTRIBUTE, ""},  // names count case
        {R"(<a x="1">)", "q", XML_NO_ATTRIBUTE, ""},
        {R"(<a flag><b y="2"/>)", "y", XML_NO_ATTRIBUTE, ""},  // never a later tag's attribute
        {R"(<a flag><b x="1" y="2"/>)", "y", XML_NO_ATTRIBUTE, ""},
        {R"(<a x=5 y="2">)", "x", XML_NO_ATTRIBUTE, ""},  // no quotes
        {R"(<a x=5 y="2">)", "y", XML_ATTRIBUTE_FOUND, "2"},
        {R"(<a x="open>)", "x", XML_NO_ATTRIBUTE, ""},
        {R"(<a x="1")", "x", XML_ATTRIBUTE_FOUND, "1"},  // the text ends, but the value is whole
        {longDoc.c_str(), "x", XML_CUT, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.doc) + " / " + c.attribute);
        Text text(c.doc);
        XMLParser s;
        ASSERT_EQ(XMLParserInit(&s, text.data(), text.size()), XML_OK);
        char name[XML_BUFFER_SIZE];
        ASSERT_EQ(XMLGetNextTag(&s, name), XML_OK);
        // Filled beforehand so that a missing attribute is seen to clear the buffer, not merely to
        // leave it alone.
        char value[XML_BUFFER_SIZE] = "junk";
        EXPECT_EQ(XMLGetAttribute(&s, c.attribute, value), c.rc);
        if (c.value != nullptr) {
            EXPECT_STREQ(value, c.value);
        }
        const char* ptr = nullptr;
        uint32_t length = 99;
        // The pointer form has no buffer to overflow, so it reports the 300 characters as found
        // where the copying form returns XML_CUT. When nothing is found it must reset both
        // outputs, hence the starting value 99.
        const RESULT ptrRc = XMLGetAttributePtr(&s, c.attribute, &ptr, &length);
        if (c.rc == XML_NO_ATTRIBUTE) {
            EXPECT_EQ(ptrRc, XML_NO_ATTRIBUTE);
            EXPECT_EQ(ptr, nullptr);
            EXPECT_EQ(length, 0u);
        } else {
            EXPECT_EQ(ptrRc, XML_ATTRIBUTE_FOUND);
            ASSERT_NE(ptr, nullptr);
            EXPECT_EQ(std::string(ptr, length), c.value != nullptr ? c.value : longValue);
        }
    }
    Text text(longDoc);
    XMLParser s;
    ASSERT_TRUE(ScanTo(&s, text, "a"));
    char value[XML_BUFFER_SIZE];
    EXPECT_EQ(XMLGetAttribute(&s, "x", value), XML_CUT);
    // 255 characters and the terminator: a cut value is still a proper string.
    EXPECT_EQ(std::string(value), longValue.substr(0, 255));
    char big[400];
    // With an explicit size of 400 the same value fits and the code changes from XML_CUT to
    // XML_ATTRIBUTE_FOUND.
    EXPECT_EQ(XMLGetAttribute(&s, "x", big, sizeof big), XML_ATTRIBUTE_FOUND);
    EXPECT_EQ(std::string(big), longValue);
}

TEST(XmlScanner, GetAttributeNeedsAStartTag)
{
    // Both attributes really stand in the text, so XML_NO_ATTRIBUTE below comes from where the
    // scanner stands and not from a missing name.
    Text text(R"(<?xml a="1"?><r b="2"></r>)");
    XMLParser s;
    ASSERT_EQ(XMLParserInit(&s, text.data(), text.size()), XML_OK);
    char name[XML_BUFFER_SIZE], value[XML_BUFFER_SIZE];
    EXPECT_EQ(XMLGetAttribute(&s, "a", value), XML_NO_ATTRIBUTE);  // before any tag
    ASSERT_EQ(XMLGetNextTag(&s, name), XML_DECLARATION);
    EXPECT_EQ(XMLGetAttribute(&s, "a", value), XML_NO_ATTRIBUTE);
    ASSERT_EQ(XMLGetNextTag(&s, name), XML_OK);
    EXPECT_EQ(XMLGetAttribute(&s, "b", value), XML_ATTRIBUTE_FOUND);
    ASSERT_EQ(XMLGetNextTag(&s, name), XML_CLOSING_TAG);
    EXPECT_EQ(XMLGetAttribute(&s, "b", value), XML_NO_ATTRIBUTE);  // a closing tag has none
}

TEST(XmlScanner, GetNextAttributeWalksTheStartTag)
{
    Text text(R"(<a x="1" yy = "two" flag z=3/><b/>)");
    XMLParser s;
    ASSERT_TRUE(ScanTo(&s, text, "a"));
    struct Expected {
        RESULT rc;
        const char* name;
        const char* value;
    };
    // The walk is more lenient than the lookup by name: z=3 without quotes yields "3" here,
    // whereas XMLGetAttribute treats such an attribute as missing. A bare name yields an empty
    // value. Once the walk has ended it stays ended, with both buffers cleared.
    const Expected steps[] = {
        {XML_OK, "x", "1"}, {XML_OK, "yy", "two"},      {XML_OK, "flag", ""},
        {XML_OK, "z", "3"}, {XML_NO_ATTRIBUTE, "", ""}, {XML_NO_ATTRIBUTE, "", ""},
    };
    for (const auto& e : steps) {
        SCOPED_TRACE(e.name);
        char name[XML_BUFFER_SIZE], value[XML_BUFFER_SIZE];
        EXPECT_EQ(XMLGetNextAttribute(&s, name, value), e.rc);
        EXPECT_STREQ(name, e.name);
        EXPECT_STREQ(value, e.value);
    }
    // A null buffer of size 0 only asks whether the attribute is there, and does not count as a
    // cut. The lookup works although the walk has already passed "yy" and reached the end.
    EXPECT_EQ(XMLGetAttribute(&s, "yy", nullptr, 0), XML_ATTRIBUTE_FOUND);  // the attribute area stays
    char name[XML_BUFFER_SIZE];
    EXPECT_EQ(XMLGetNextTag(&s, name), XML_OK);  // the walk does not disturb stepping
    EXPECT_STREQ(name, "b");

    Text cut(R"(<a name="a long value"/>)");
    ASSERT_TRUE(ScanTo(&s, cut, "a"));
    char small[4], value[XML_BUFFER_SIZE];
    // The size given is that of the name buffer: "name" is cut to "nam" and the call returns
    // XML_CUT even though the value arrives whole.
    EXPECT_EQ(XMLGetNextAttribute(&s, small, value, sizeof small), XML_CUT);
    EXPECT_STREQ(small, "nam");
    EXPECT_STREQ(value, "a long value");
}

TEST(XmlScanner, TagDataGivesTheElementsContent)
{
    struct Case {
        const char* doc;
        const char* tag;
        size_t size;
        RESULT rc;
        const char* copied;
        // What the pointer and length must describe, whatever the size of the buffer; null where
        // the element yields no content.
        const char* content;
    };
    // The space before "<a/>" is needed: four characters alone would be refused at initialisation.
    // Size 4 copies "hel" and its terminator, while the pointer and length still cover all of
    // "hello". "</ab>" does not close "a", so it becomes part of the content, but white space
    // before the ">" of the closing tag is accepted.
    const Case cases[] = {
        {"<a>hello</a>", "a", 256, XML_OK, "hello", "hello"},
        {"<a>hello</a>", "a", 4, XML_CUT, "hel", "hello"},
        {"<a></a>", "a", 256, XML_OK, "", ""},
        {" <a/>", "a", 256, XML_EMPTY_ELEMENT, "", nullptr},
        {R"(<a x="/>">t</a>)", "a", 256, XML_OK, "t", "t"},
        {"<a>abc</ab></a>", "a", 256, XML_OK, "abc</ab>", "abc</ab>"},
        {"<a>x</a\t>", "a", 256, XML_OK, "x", "x"},
        {"<r><a>one</a><a>two</a></r>", "a", 256, XML_OK, "one", "one"},
        {"<abc>", "abc", 256, XML_END, "", nullptr},        // ">" at the very end
        {"<abc>text", "abc", 256, XML_END, "", nullptr},    // no closing tag
        {"<abc x=\"1>", "abc", 256, XML_END, "", nullptr},  // the start tag never ends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        Text text(c.doc);
        XMLParser s;
        // The search succeeds as soon as the name is read, so even the start tag that never ends
        // gets this far and it is the content call that reports the end.
        ASSERT_TRUE(ScanTo(&s, text, c.tag));
        const char* before = s.position;
        char buffer[256] = "";
        const char* content = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(XMLGetTagData(&s, buffer, c.size, &content, &length), c.rc);
        EXPECT_STREQ(buffer, c.copied);
        if (c.content != nullptr) {
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(std::string(content, length), c.content);
        }
        // Reading the content therefore leaves the caller free to read attributes or step on from
        // the same tag.
        EXPECT_EQ(s.position, before);  // the position does not move
    }
}

TEST(XmlScanner, TagDataOutsideAStartTagWritesNothing)
{
    Text text("<?xml version=\"1\"?><a>x</a>");
    XMLParser s;
    ASSERT_EQ(XMLParserInit(&s, text.data(), text.size()), XML_OK);
    char name[XML_BUFFER_SIZE];
    ASSERT_EQ(XMLGetNextTag(&s, name), XML_DECLARATION);
    char buffer[8] = "keep";
    const char* content = nullptr;
    // XML_OK alone does not mean that content was delivered. On a declaration neither the buffer
    // nor the pointer is touched, so a caller must set them beforehand to tell the difference. The
    // length output may be null.
    EXPECT_EQ(XMLGetTagData(&s, buffer, sizeof buffer, &content, nullptr), XML_OK);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(content, nullptr);
}

TEST(XmlScanner, CDataSections)
{
    struct Case {
        const char* doc;
        RESULT rc;
        size_t size;
        const char* copied;
    };
    // The content is given raw, so "&amp;" stays undecoded and tags inside are plain characters.
    // The last section lacks its final ">": stepping still reports XML_CDATA, and only reading the
    // content shows that it is not closed.
    const Case cases[] = {
        {"<a><![CDATA[x]]></a>", XML_OK, 256, "x"},
        {"<a><![CDATA[]]></a>", XML_OK, 256, ""},
        {"<a><![CDATA[<b>&amp;</b>]]></a>", XML_OK, 256, "<b>&amp;</b>"},
        {"<a><![CDATA[abcdef]]></a>", XML_CUT, 4, "abc"},
        {"<a><![CDATA[abc]]", XML_NO_CDATA, 256, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        Text text(c.doc);
        XMLParser s;
        ASSERT_EQ(XMLParserInit(&s, text.data(), text.size()), XML_OK);
        char name[XML_BUFFER_SIZE];
        char buffer[256] = "";
        EXPECT_EQ(XMLGetCData(&s, buffer, sizeof buffer, nullptr, nullptr), XML_NO_CDATA);  // not in one yet
        ASSERT_EQ(XMLGetNextTag(&s, name), XML_OK);
        ASSERT_EQ(XMLGetNextTag(&s, name), XML_CDATA);
        const char* content = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(XMLGetCData(&s, buffer, c.size, &content, &length), c.rc);
        EXPECT_STREQ(buffer, c.copied);
        if (c.rc == XML_CUT) {
            // The length is that of the whole section, "abcdef", although only "abc" was copied,
            // so a caller can see how much room was needed.
            EXPECT_EQ(length, 6u);
        }
    }
}

TEST(XmlScanner, SkipElementPassesOverContentAndClosingTag)
{
    struct Case {
        const char* doc;
        const char* skipped;  // the start tag to skip
        RESULT rc;
        const char* next;  // the name of the next step (after a successful skip)
    };
    // A quoted "/>" does not make the element empty, so its real closing tag is still looked for.
    // When that is missing the skip uses up the text: "<c/>" follows in the fifth case and yet is
    // not reported.
    const Case cases[] = {
        {"<r><a><b>t</b></a><c/></r>", "a", XML_OK, "c"},
        {"<r><a/><c/></r>", "a", XML_OK, "c"},
        {R"(<r><a x="/>"><b/></a><c/></r>)", "a", XML_OK, "c"},
        {"<r><a >x</a ><c/></r>", "a", XML_OK, "c"},
        {"<r><a><c/></r>", "a", XML_END, ""},  // no closing tag: the pass ends
        {"<r><a x=\"1></a>", "a", XML_END, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        Text text(c.doc);
        XMLParser s;
        ASSERT_TRUE(ScanTo(&s, text, c.skipped));
        // Taken while the element is still open, so its name is in stack[depth - 1]. A skip must
        // both lower the count and empty that slot, as the closing tag it passes over is never
        // stepped on.
        const uint16_t depth = s.depth;
        EXPECT_EQ(XMLSkipElement(&s), c.rc);
        char name[XML_BUFFER_SIZE];
        if (c.rc == XML_OK) {
            EXPECT_EQ(s.depth, depth - 1);
            EXPECT_STREQ(s.stack[depth - 1], "");
            EXPECT_EQ(XMLGetNextTag(&s, name), XML_OK);
        } else {
            EXPECT_EQ(XMLGetNextTag(&s, name), XML_END);
        }
        EXPECT_STREQ(name, c.next);
    }
    // Inside a CDATA section: past its "]]>".
    Text text("<r><![CDATA[a]]><c/></r>");
    XMLParser s;
    ASSERT_EQ(XMLParserInit(&s, text.data(), text.size()), XML_OK);
    char name[XML_BUFFER_SIZE];
    ASSERT_EQ(XMLGetNextTag(&s, name), XML_OK);
    ASSERT_EQ(XMLGetNextTag(&s, name), XML_CDATA);
    // The enclosing "r" stays open, and the next step is the tag behind the section.
    EXPECT_EQ(XMLSkipElement(&s), XML_OK);
    EXPECT_EQ(XMLGetNextTag(&s, name), XML_OK);
    EXPECT_STREQ(name, "c");
}

TEST(XmlScanner, FindTagAndFindTagAttribute)
{
    const std::string doc = R"(<conv time="7"><part><usr dn="cn=a"/><usr dn="cn=b"/></part></conv>)";
    Text text(doc);
    XMLParser s;
    ASSERT_EQ(XMLParserInit(&s, text.data(), text.size()), XML_OK);
    char name[XML_BUFFER_SIZE], value[XML_BUFFER_SIZE];
    // The angle brackets around the name are dropped before comparing.
    EXPECT_EQ(XMLFindTag(&s, "<usr>", name), XML_OK);
    EXPECT_STREQ(name, "usr");
    EXPECT_EQ(XMLGetAttribute(&s, "dn", value), XML_ATTRIBUTE_FOUND);
    EXPECT_STREQ(value, "cn=a");
    // The search goes on behind the current tag, so it finds the second "usr" and not the one the
    // scanner stands on. A third search finds none, ends the pass and clears the value.
    EXPECT_EQ(XMLFindTagAttribute(&s, "usr", "dn", value), XML_ATTRIBUTE_FOUND);
    EXPECT_STREQ(value, "cn=b");
    EXPECT_EQ(XMLFindTagAttribute(&s, "usr", "dn", value), XML_END);
    EXPECT_STREQ(value, "");

    // Searches only move forward, so starting again takes a new initialisation.
    ASSERT_EQ(XMLParserInit(&s, text.data(), text.size()), XML_OK);
    EXPECT_EQ(XMLFindTag(&s, "</part>", name), XML_OK);  // "/" dropped: the start tag is found
    EXPECT_STREQ(name, "part");
    EXPECT_EQ(XMLFindTagAttribute(&s, "conv", "time", value), XML_END);  // behind the position
}

TEST(XmlScanner, ToStringDecodesThePredefinedEntities)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Decoding goes by the first characters after "&" and takes a following ";" if there is one,
    // so "&gtx" gives ">x". For "&gx;y" the three characters "&gx" and the ";" vanish, leaving
    // "y". The output is not decoded again: "&amp;amp;" gives "&amp;". An entity broken off by the
    // end of the text ends the output, but "&lt" is already complete without its ";".
    const Case cases[] = {
        {"a&lt;b&gt;c&amp;d", "a<b>c&d"},
        {"&quot;x&apos;", "\"x'"},
        {"&lt", "<"},
        {"&gt;x", ">x"},
        {"&gtx", ">x"},
        {"&gx;y", "y"},  // "&g" without "t": nothing, three characters and the ";"
        {"&lqz", "z"},
        {"&x", "x"},  // "&" and another character: that character
        {"&amx", "amx"},
        {"&amp;amp;", "&amp;"},
        {"plain text", "plain text"},
        {"", ""},
        {"a&", "a"},  // cut short by the end: the output ends
        {"a&am", "a"},
        {"a&apos", "a"},
        {"a&g", "a"},
        {"a&qu", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Decoding never lengthens a text, so the input's length and a terminator are enough. The
        // filling makes a missing terminator visible.
        std::vector<char> out(std::strlen(c.in) + 1, 'Z');
        EXPECT_EQ(XMLToString(c.in, out.data()), out.data());
        EXPECT_STREQ(out.data(), c.out);
        std::string inPlace = c.in;
        // Input and output may be the same buffer, which works only as long as writing never
        // overtakes reading.
        XMLToString(inPlace.data(), inPlace.data());
        EXPECT_STREQ(inPlace.c_str(), c.out);
    }
}

TEST(XmlScanner, StringToXmlEncodesAndReturnsTheTerminator)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"(<a & "b">)", "&lt;a &amp; &quot;b&quot;&gt;"},
        {"it's", "it&apos;s"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The longest entities, "&quot;" and "&apos;", have six characters, so this is the worst
        // case. "it's" gets 25 bytes and uses 10, terminator included.
        std::vector<char> out(6 * std::strlen(c.in) + 1);
        char* end = StringToXML(c.in, out.data());
        EXPECT_STREQ(out.data(), c.out);
        // The result points at the terminator, so a caller can append there without measuring the
        // text again.
        EXPECT_EQ(end, out.data() + std::strlen(c.out));
        std::vector<char> back(out.size());
        XMLToString(out.data(), back.data());
        EXPECT_STREQ(back.data(), c.in);  // decoding gives the text back
    }
}

TEST(XmlScanner, SkipWhiteStopsAtTheFirstOtherCharacter)
{
    const char* text = " \t\r\n x";
    // Moves the caller's pointer itself. It must stop at the terminator as at any other character,
    // and a null argument must simply return.
    skipWhite(&text);
    EXPECT_STREQ(text, "x");
    const char* empty = "";
    skipWhite(&empty);
    EXPECT_STREQ(empty, "");
    skipWhite(nullptr);
}

// Scans the whole text with every routine; returns the final code. Fails the test when the pass does
// not end within one step per byte.
RESULT ScanAll(const Text& text)
{
    XMLParser s;
    RESULT rc = XMLParserInit(&s, text.data(), text.size());
    // A refused text has no pass to run, and its code is the result.
    if (rc != XML_OK) return rc;
    char name[XML_BUFFER_SIZE], value[XML_BUFFER_SIZE];
    for (uint32_t steps = 0; steps <= text.size() + 4; ++steps) {
        rc = GetNextTag(&s, name, kTags);
        // Codes below XML_END, such as those for unknown or closing tags, let the pass continue.
        // The upper bound keeps the table's numbers from being taken for an end.
        if (rc >= XML_END && rc <= 4999) return rc;  // table tokens (5001...) go on
        // These calls run after each step, whether or not they apply to it, and their results are
        // ignored: what matters is that none reads outside the text or disturbs the pass.
        XMLGetAttribute(&s, "dn", value);
        XMLGetTagData(&s, value, sizeof value, nullptr, nullptr);
        XMLGetCData(&s, value, sizeof value, nullptr, nullptr);
        // XML_OK and XML_CUT continue the walk; XML_NO_ATTRIBUTE ends it.
        while (XMLGetNextAttribute(&s, name, value) < XML_END) {
        }
    }
    // FAIL() would not compile here, as it returns without a value.
    ADD_FAILURE() << "the pass did not end";
    return 0;
}

TEST(XmlScanner, HostileInputsEndWithACode)
{
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        // Labels the trace in place of the document, which can be a megabyte long.
        std::string what;
        std::string doc;
        RESULT rc;
    };
    // Pairs mark the limits: 20 open elements and a name of 511 characters pass, while 21 and 512
    // are refused with codes of their own. The name limit holds for closing tags as well. The
    // second CDATA opening is only content of the first, which never closes, so it adds no level.
    // The text with zero bytes is built with its length of 16, since it would otherwise stop at
    // the first of them.
    const Case cases[] = {
        {"20 levels", repeat("<a>", 20) + repeat("</a>", 20), XML_END},
        {"21 levels", repeat("<a>", 21) + repeat("</a>", 21), XML_TOO_DEEP},
        {"deep nesting", repeat("<a>", 100000), XML_TOO_DEEP},
        {"deep CDATA", repeat("<a>", 19) + "<![CDATA[" + "<![CDATA[", XML_END},
        {"name of 511", "<" + std::string(511, 'n') + "/>", XML_END},
        {"name of 512", "<" + std::string(512, 'n') + "/>", XML_NAME_TOO_LONG},
        {"closing name of 600", "<a></" + std::string(600, 'n') + ">", XML_NAME_TOO_LONG},
        {"huge attribute", "<usr dn=\"" + std::string(1 << 20, 'x') + "\"/>", XML_END},
        {"unterminated quote", "<usr dn=\"" + std::string(1000, 'x'), XML_END},
        {"unterminated element", "<conv><part><usr dn=\"a\"", XML_END},
        {"ends in a name", "<conv><par", XML_END},
        {"ends after <", "<conv><", XML_END},
        {"ends in a closing tag", "<conv></con", XML_END},
        {"ends in a declaration", "<conv><?xml version", XML_END},
        {"ends in a comment", "<conv><!-- comment", XML_END},
        {"ends in an old comment", "<conv><-- comment", XML_END},
        {"unclosed CDATA", "<conv><![CDATA[text", XML_END},
        {"text at the top", "<a/>text<b/>", XML_END},
        {"lone closing tags", "</a></b></c></d>", XML_CLOSING_TAG},
        {"quotes everywhere", "<a \"\"\"\"\"=\"\"\"/>", XML_END},
        {"many equals", "<a =====\"x\"/>", XML_END},
        {"angle soup", repeat("<<>>", 1000), XML_END},
        {"zero bytes", std::string("<a\0b x=\"\0\">\0</a>", 16), XML_END},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Text text(c.doc);
        RESULT rc = ScanAll(text);
        // In this table XML_CLOSING_TAG is a marker and not the expected result: any ending code
        // is accepted for that document.
        if (c.rc == XML_CLOSING_TAG) {
            EXPECT_GE(rc, XML_END);
        } else {
            EXPECT_EQ(rc, c.rc);
        }
    }
}

// Every prefix of a well-formed record, scanned whole: text that stops anywhere ends with a code.
TEST(XmlScanner, EveryTruncationOfARecordEndsWithACode)
{
    // Mixes a declaration, attributes, empty elements, a CDATA section, text, a comment and a tag
    // outside the table, so that the cuts fall inside each of these forms.
    const std::string doc =
        R"(<?xml version="1.0" encoding="UTF-8"?><conv time="5" cid="[A-B]"><part><usr dn="cn=a" fn="A"/>)"
        R"(<usr dn="cn=b"/></part><evt type="6" pidx="1"><![CDATA[Hi <there>]]><txt>Hi</txt>)"
        R"(<msg_type>1</msg_type></evt><!-- x --><evt type="3"/></conv>)";
    // Shorter prefixes would be refused at initialisation; the last round scans the complete
    // record.
    for (size_t n = 5; n <= doc.size(); ++n) {
        SCOPED_TRACE(n);
        // Each prefix gets its own block, so its cut is also the end of the allocation.
        Text text(doc.substr(0, n));
        RESULT rc = ScanAll(text);
        EXPECT_GE(rc, XML_END);
    }
}

}  // namespace
