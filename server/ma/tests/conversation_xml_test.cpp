/*
 * Checks the XML that WriteConversationXml makes from a conversation record, an array of tagged
 * fields that can hold further arrays. Most tests build a record with Record, write it, cut the
 * zero padding off with Unpadded and compare the text, or pass the document to ReadConversationXml
 * and look through the fields it returns. The rest call the helpers directly: the RTF to text
 * conversion, the name and index lookups and the XML escaper. The tests share no state, so their
 * order does not matter.
 */
#include "server/ma/conversation_xml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/conversation/conversation_reader.h"
#include "server/base/rtf_text.h"
#include "server/base/tests/temp_folder.h"
#include "server/base/xml_scanner.h"
#include "server/ma/tests/conversation_test_records.h"

namespace {

using namespace convtest;

const std::string kPrologue = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n\r\n<!-- 24 hour based time -->\r\n";

// The document without its zero padding; checks the padding on the way.
std::string Unpadded(const std::string& document)
{
    // These are EXPECT checks because an ASSERT can only be used in a function that returns void.
    EXPECT_EQ(document.size() % 8, 0u);
    // The first zero byte is taken as the end of the text, so the check for a later non-zero byte
    // also proves that no zero sits inside the document.
    const size_t end = document.find('\0');
    EXPECT_NE(end, std::string::npos);
    EXPECT_EQ(document.find_first_not_of('\0', end), std::string::npos);
    EXPECT_GE(document.size() - end, 1u);
    // Eight is allowed, and zero is not: a text that already fills a multiple of eight gets a
    // whole further block of zeros, so a C string reader finds an end in each document.
    EXPECT_LE(document.size() - end, 8u);
    return document.substr(0, end);
}

// Compares a whole document at once, so a change to the attribute order, the line ends or the
// place of a space shows up here first.
TEST(ConversationXml, WholeDocument)
{
    // The second user's DN has no "=", so its uid comes out empty, and the third has a last name
    // only. Empty name parts leave their attribute out instead of writing it empty.
    const std::vector<User> users = {{"cn=jsmith,o=acme", "John", "Smith", "John Smith"},
                                     {"nodnvalue", "", "", ""},
                                     {"cn=ann,o=acme", "", "O'Neil", ""}};
    std::vector<Event> events(6);
    events[0] = {.type = 1, .dn = "cn=jsmith,o=acme", .user = users[0]};
    // The event's own DN and its user differ on purpose: pidx="1" follows from the DN, John's
    // place in the list, while the usr element inside the event describes Ann.
    events[1] = {.type = 4, .dn = "cn=jsmith,o=acme", .user = users[2]};
    events[2] = {.type = 6, .dn = "cn=ann,o=acme", .body = "hello", .messageType = 1, .text = "a < b & \"c\""};
    // A DN that is not among the participants still gets an index, pidx="0".
    events[3] = {.type = 3, .dn = "cn=stranger,o=acme"};
    // Types 9 and 42 come out with the type alone: the time given here and the DN of the next
    // event do not appear in the expected text.
    events[4] = {.type = 9, .time = 0x5F000020};
    events[5] = {.type = 42, .dn = "cn=jsmith,o=acme"};
    FieldArray record = Record(kId, 0x5F5E1000, users, events);
    std::string document;
    ASSERT_EQ(WriteConversationXml(record.get(), &document), 0);
    const std::string expected =
        kPrologue +
        "<conv time=\"5F5E1000\" cid=\"[0A1B2C3D-11111111-22222222-3333-0000]\" "
        "sid=\"[0A1B2C3D-11111111-22222222-3333-0002]\" >\r\n"
        "<qpsd d=\"d13\" m=\"m9\" />\r\n"
        "<part><usr uid=\"jsmith\" dn=\"cn=jsmith,o=acme\" fn=\"John\" ln=\"Smith\" name=\"John Smith\" pidx=\"1\" />\r\n"
        "<usr uid=\"\" dn=\"nodnvalue\" pidx=\"2\" />\r\n"
        "<usr uid=\"ann\" dn=\"cn=ann,o=acme\" ln=\"O&apos;Neil\" pidx=\"3\" />\r\n"
        "</part>\r\n"
        "<evt type=\"1\" time=\"5F000010\">\r\n"
        "<usr uid=\"jsmith\" dn=\"cn=jsmith,o=acme\" fn=\"John\" ln=\"Smith\" name=\"John Smith\" />\r\n"
        "</evt>\r\n"
        "<evt type=\"4\" time=\"5F000010\" pidx=\"1\">\r\n"
        "<usr uid=\"ann\" dn=\"cn=ann,o=acme\" ln=\"O&apos;Neil\" />\r\n"
        "</evt>\r\n"
        "<evt type=\"6\" time=\"5F000010\" pidx=\"3\">\r\n"
        "<robots_noindex>\r\n<![CDATA[hello]]>\r\n<msg_type>1</msg_type>\r\n</robots_noindex>\r\n"
        "<txt>a &lt; b &amp; &quot;c&quot;</txt>\r\n"
        "</evt>\r\n"
        "<evt type=\"3\" time=\"5F000010\" pidx=\"0\">\r\n</evt>\r\n"
        "<evt type=\"9\">\r\n</evt>\r\n"
        "<evt type=\"42\">\r\n</evt>\r\n"
        "</conv>\r\n";
    EXPECT_EQ(Unpadded(document), expected);
}

TEST(ConversationXml, PaddingIsOneToEightZeroBytes)
{
    // Grow a message until every remainder modulo 8 has been seen.
    bool seen[8] = {};
    // The text grows by one byte a round, so any eight rounds in a row meet each remainder. The
    // first round has an empty body; the other fifteen are enough without it.
    for (int extra = 0; extra < 16; ++extra) {
        FieldArray record = Record(kId, std::nullopt, {{"cn=a"}},
                                   {{.dn = "cn=a", .body = std::string(size_t(extra), 'x'), .messageType = 1, .text = "t"}});
        std::string document;
        WriteConversationXml(record.get(), &document);
        const std::string text = Unpadded(document);
        const size_t padding = document.size() - text.size();
        // For example, 16 bytes of text get 8 zeros, 17 get 7 and 23 get 1.
        EXPECT_EQ(padding, 8 - text.size() % 8);
        seen[text.size() % 8] = true;
    }
    for (bool s : seen) EXPECT_TRUE(s);
}

TEST(ConversationXml, RecordWithoutIdentityGivesOnlyThePrologue)
{
    FieldArray record = Record("", 0x5F5E1000, {{"cn=a"}}, {});
    std::string document;
    EXPECT_EQ(WriteConversationXml(record.get(), &document), 0);
    // Compared without Unpadded, as this result carries no zero padding.
    EXPECT_EQ(document, kPrologue);
    // The string still holds the first result, so the equality below also shows that the writer
    // replaces its content and does not append to it.
    EXPECT_EQ(WriteConversationXml(nullptr, &document), 0);
    EXPECT_EQ(document, kPrologue);
}

// A body carrying the end of a CDATA section stays one well-formed body that reads back whole.
TEST(ConversationXml, CDataEndInsideBodyIsSplit)
{
    // Holds the end mark three times: after a letter, after one more bracket, and just before the
    // closing brace.
    const std::string body = "{\\rtf1 a]]>b]]]>c]]>}";
    FieldArray record = Record(kId, 0x5F5E1000, {{"cn=a"}}, {{.dn = "cn=a", .body = body, .messageType = 1}});
    std::string document;
    WriteConversationXml(record.get(), &document);
    const std::string text = Unpadded(document);
    // Each "]]>" is cut between the brackets and the ">": "a]]>b" becomes "a]]", the end of one
    // section, the start of the next, then ">b". No section then contains the mark itself.
    EXPECT_NE(text.find("<![CDATA[{\\rtf1 a]]]]><![CDATA[>b]]]]]><![CDATA[>c]]]]><![CDATA[>}]]>"), std::string::npos);
    // Every CDATA section closes where it should: the element structure around it reads back.
    FIELD* read = nullptr;
    EXPECT_EQ(ReadConversationXml(text.c_str(), &read), 0);
    FieldArray owner(read);
    std::vector<std::string> bodies;
    // Field arrays end at a field with a null tag, and a field that holds an array keeps its
    // address in value. The null check on f matters because the read above is only an EXPECT, so
    // the loop runs after a failure too.
    for (FIELD* f = read; f != nullptr && f->tag != nullptr; ++f)
        if (IsField(f, QP_A_FA_EVENT))
            for (FIELD* g = reinterpret_cast<FIELD*>(f->value); g->tag != nullptr; ++g)
                if (IsField(g, QP_A_SZ_MESSAGE_BODY)) bodies.emplace_back(engine_fields::TextOf(*g));
    EXPECT_EQ(bodies, std::vector<std::string>{body});  // the sections read back as one body field
}

TEST(ConversationXml, PlainTextFromRtfWhenNoneGiven)
{
    // With no text given, the writer derives the txt element from the RTF body: the font table
    // adds nothing and \par becomes a line feed. The body itself is still written unchanged.
    FieldArray record = Record(kId, 1, {{"cn=a"}},
                               {{.dn = "cn=a", .body = "{\\rtf1{\\fonttbl{\\f0 Arial;}}a\\par b}", .messageType = 0}});
    std::string document;
    WriteConversationXml(record.get(), &document);
    EXPECT_NE(document.find("<![CDATA[{\\rtf1{\\fonttbl{\\f0 Arial;}}a\\par b}]]>"), std::string::npos);
    EXPECT_NE(document.find("<txt>a\nb</txt>"), std::string::npos);
}

TEST(RtfToText, Conversions)
{
    // Each row gives the text left in the buffer as well as the code, as a failed conversion keeps
    // what came before the fault: "x\'4zy" stops at the bad hex digit and leaves "x". One space
    // after a control word belongs to the word, so of the two after \b0 one remains. An unknown
    // word is dropped and its group kept, unless \* marks the group as one to skip.
    struct Case {
        const char* rtf;
        const char* text;
        RESULT rc;
    } cases[] = {
        {"{\\rtf1{\\fonttbl{\\f0 Arial;}}a\\par b}", "a\nb", RTF_OK},
        {"{\\rtf1 \\'41BC}", "ABC", RTF_OK},
        {"{\\rtf1 x\\'4zy}", "x", RTF_INVALID_HEX},
        {"{\\rtf1 \\b bold\\b0  \\tab t\\ldblquote q\\rdblquote}", "bold \tt\"q\"", RTF_OK},
        {"{\\rtf1 {\\*\\unknowndest hidden}shown}", "shown", RTF_OK},
        {"{\\rtf1 {\\unknownword kept}}", "kept", RTF_OK},
        {"{\\rtf1 \\{\\}\\\\}", "{}\\", RTF_OK},
        {"{\\rtf1 open", "open", RTF_UNMATCHED_BRACE},
        {"a}b", "a", RTF_STACK_UNDERFLOW},
        {"{\\rtf1 x\\par", "x", RTF_END_OF_FILE},
        {"{\\rtf1 {\\info {\\author me}}body}", "body", RTF_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtf);
        std::string buffer = c.rtf;
        // Input and output are the same buffer, so the converter must never write past the point
        // it has read. The string object keeps its old size, which is why the result is compared
        // as a C string.
        EXPECT_EQ(RtfToText(buffer.c_str(), buffer.data()), c.rc);
        EXPECT_STREQ(buffer.c_str(), c.text);
    }
}

TEST(ConversationXml, DnAndIndexHelpers)
{
    std::string uid;
    // The result is the length of the value, 6 for "jsmith", which ends at the comma or at the end
    // of the name.
    EXPECT_EQ(DnFirstValue("cn=jsmith,ou=x,o=y", &uid), 6u);
    EXPECT_EQ(uid, "jsmith");
    // Without "=" the result is 0 and the "jsmith" left from the call before is cleared.
    EXPECT_EQ(DnFirstValue("plain", &uid), 0u);
    EXPECT_EQ(uid, "");
    EXPECT_EQ(DnFirstValue("cn=last", &uid), 4u);
    EXPECT_EQ(uid, "last");
    FieldArray record = Record(kId, 1, {{"cn=a"}, {"cn=b"}}, {});
    // The record's first field holds the conversation, whose participants are an array one level
    // further down.
    FIELD* conversation = reinterpret_cast<FIELD*>(record.get()[0].value);
    FIELD* participants = reinterpret_cast<FIELD*>(LocateFieldExact(QP_A_FA_PARTICIPANTS, conversation)->value);
    // Indexes count from 1, which leaves 0 for "not found". The comparison is case-sensitive, and
    // a missing list gives 0 too.
    EXPECT_EQ(ConversationParticipantIndex(participants, "cn=b"), 2u);
    EXPECT_EQ(ConversationParticipantIndex(participants, "CN=B"), 0u);
    EXPECT_EQ(ConversationParticipantIndex(nullptr, "cn=a"), 0u);
}

// What the engine writes reads back through the engine's own reader.
TEST(ConversationXml, ReadsBackThroughTheEngineReader)
{
    FieldArray record =
        Record(kId, 0x5F5E1000, {{"cn=a,o=x", "Ann", "", ""}, {"cn=b,o=x"}},
               {{.dn = "cn=b,o=x", .body = "{\\rtf1 hi & <you>}", .messageType = 0},
                {.type = 3, .time = 0x5F000100, .dn = "cn=a,o=x"}});
    std::string document;
    WriteConversationXml(record.get(), &document);
    FIELD* read = nullptr;
    // The document goes in with its padding, as the reader takes a C string and stops at the first
    // zero.
    ASSERT_EQ(ReadConversationXml(document.c_str(), &read), 0);
    FieldArray owner(read);
    int events = 0;
    for (FIELD* f = read; f->tag != nullptr; ++f) {
        if (!IsField(f, QP_A_FA_EVENT)) continue;
        FIELD* event = reinterpret_cast<FIELD*>(f->value);
        ++events;
        // Looked up instead of required, because the type 3 event is given no text.
        if (FIELD* text = LocateFieldExact(QP_A_SZ_MESSAGE_TEXT, event)) {
            EXPECT_EQ(engine_fields::TextOf(*text), "hi & <you>");
        }
        if (FIELD* dn = LocateFieldExact(QP_A_SZ_DN, event)) {
            EXPECT_FALSE(engine_fields::TextOf(*dn).empty());
        }
    }
    EXPECT_EQ(events, 2);
}

// Texts a hostile or old client may send (control characters, bytes that are not UTF-8, U+FFFF) still
// give a record that every XML parser reads: python3's (expat) and the engine's own.
TEST(ConversationXml, ControlCharactersAndForeignBytesStillParse)
{
    // The pieces are joined at run time because a hex escape takes in every hex digit after it:
    // "\x01b" in one literal would be the single character 0x1b, and "\x0c" would swallow "caf".
    const std::string nasty = std::string("a\x01") + "b\x1b[2J\x0c" + "caf\xE9 \xEF\xBF\xBF <&> ]]> \t\r\nz";
    FieldArray record =
        Record(kId, 0x5F5E1000, {{"cn=e\x02vil,o=x", "G\x07iven", "", ""}, {"cn=b,o=x"}},
               {{.dn = "cn=e\x02vil,o=x", .body = nasty, .messageType = 1, .text = nasty},
                {.dn = "cn=b,o=x", .body = "{\\rtf1 x\\'e9\x03y}", .messageType = 0}});
    std::string document;
    WriteConversationXml(record.get(), &document);
    const std::string text = Unpadded(document);
    // XML 1.0 allows only tab, line feed and carriage return below 0x20. Zero is left out, since
    // Unpadded has dealt with it.
    for (char c = 1; c < 0x20; ++c)
        if (c != '\t' && c != '\n' && c != '\r') {
            EXPECT_EQ(text.find(c), std::string::npos) << int(c);
        }

    TempFolder folder;
    const std::string path = folder.path() + "/record.xml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before python3 opens it. The unpadded text is written, since zero bytes are not allowed in
    // XML.
    std::ofstream(path, std::ios::binary) << text;
    const std::string command =
        "python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' " + path + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << text;

    FIELD* read = nullptr;
    ASSERT_EQ(ReadConversationXml(text.c_str(), &read), 0);
    FieldArray owner(read);
    std::vector<std::string> texts;
    for (FIELD* f = read; f->tag != nullptr; ++f)
        if (IsField(f, QP_A_FA_EVENT))
            if (FIELD* t = LocateFieldExact(QP_A_SZ_MESSAGE_TEXT, reinterpret_cast<FIELD*>(f->value)))
                texts.emplace_back(engine_fields::TextOf(*t));
    const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
    ASSERT_EQ(texts.size(), 2u);
    // Each forbidden character becomes one U+FFFD and the lone 0xE9 becomes its UTF-8 letter. The
    // carriage return comes back as well, where a parser that follows the standard turns "\r\n"
    // into "\n".
    EXPECT_EQ(texts[0], "a" + bad + "b" + bad + "[2J" + bad + "caf\xC3\xA9 " + bad + " <&> ]]> \t\r\nz");
    EXPECT_EQ(texts[1], "x\xC3\xA9" + bad + "y");  // the RTF escape's Latin-1 letter kept
}

TEST(XmlText, OneEscaperForXmlAndHtml)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // The row with a zero byte needs the explicit length 5, or the string would end after "nul".
    // In the surrogate row each of the three bytes is taken as a Latin-1 letter and written as two
    // bytes, which gives six.
    const Case cases[] = {
        {"plain", "plain"},
        {"<a href=\"x\">it's & more</a>", "&lt;a href=&quot;x&quot;&gt;it&apos;s &amp; more&lt;/a&gt;"},
        {"tab\tcr\rlf\n", "tab\tcr\rlf\n"},
        {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
        {"\x7f\xc2\x85", "\x7f\xc2\x85"},       // allowed in XML 1.0
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},   // Latin-1 bytes become their letters
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // an encoded surrogate is no UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Starts with a character that needs escaping, to show that the function appends and
        // leaves the earlier content alone.
        std::string out = "<";
        XmlAppendText(&out, c.in);
        EXPECT_EQ(out, "<" + c.out);
        // Six bytes for one is the worst case, reached by &quot; and &apos;; the last byte is for
        // the terminator.
        std::vector<char> buffer(6 * c.in.size() + 1);
        if (c.in.find('\0') == std::string::npos) {
            // The return value points at the terminator, so its distance from the start is the
            // length of the output.
            EXPECT_EQ(StringToXML(c.in.c_str(), buffer.data()), buffer.data() + c.out.size());
            EXPECT_EQ(std::string(buffer.data()), c.out);
        }
    }
    std::string cdata;
    // Markup passes unchanged here, as a CDATA section needs, but characters that XML forbids are
    // still replaced.
    XmlAppendCharacters(&cdata, "<&>\x01");
    EXPECT_EQ(cdata, "<&>\xEF\xBF\xBD");
}

}  // namespace
