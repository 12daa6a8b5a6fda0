// Decoding of the archive's answers: results pages into summaries, sessions into conversation and event
// arrays, participant lists, and the attribute and text readers, on well-formed and damaged texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/archive/archive_xml.h"
#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"

namespace {

// Runs the archive decoders on literal texts and compares both the return code and everything they
// stored. Small helpers build results pages with a true or a deliberately wrong announced length,
// and the two Shape overloads flatten nested result arrays into one line, so a whole tree is
// checked by one string comparison. Most tests walk a table of cases and print the input text on
// failure. The summary and session constants serve several tests, so a change to either alters the
// expected strings and lengths in all of them.
class ArchiveXml : public ::testing::Test {
  protected:
    // Called before each test body, so one process calls MemoryInit several times and it has to
    // stand repetition.
    void SetUp() override { MemoryInit(); }
};

// A field array as "NAME=value" and "NAME[...]" words ("QP_A_" dropped, numbers in hexadecimal).
std::string Shape(const FIELD* array)
{
    // A null array gives an empty string, which the session test relies on for a text that yields
    // nothing.
    std::string out;
    for (const FIELD* f = array; f != nullptr && f->tag != nullptr; ++f) {
        if (!out.empty()) out += ' ';
        std::string name = f->tag;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. Tags such as "Given Name" stay whole.
        if (name.rfind("QP_A_", 0) == 0) name.erase(0, 5);
        // The value of an FT_FA field is itself the address of another array, ended by a null tag
        // like the outer one, so recursion prints any depth.
        if (f->type == FT_FA) {
            out += name + "[" + Shape(reinterpret_cast<const FIELD*>(f->value)) + "]";
        } else if (f->type == FT_SZ || f->type == FT_DN) {
            out += name + "=" + std::string(qpfields::TextOf(*f));
        } else {
            // The value is cut to 32 bits, at most eight hexadecimal digits and a terminator. A
            // date decoded from time 42A1B2C3 therefore prints with the same digits as in the
            // text.
            char number[16];
            std::snprintf(number, sizeof number, "%X", static_cast<unsigned>(f->value));
            out += name + "=" + number;
        }
    }
    return out;
}

// A participant list as "7[2=dn 4=given ...]" words.
std::string Shape(const N_FIELD* array)
{
    // This list ends at tag number 0, not at a null tag. Any entry that is not FT_NFA is read as a
    // terminated string, so the helper suits only lists of texts and nested lists.
    std::string out;
    for (const N_FIELD* f = array; f != nullptr && f->tag != 0; ++f) {
        if (!out.empty()) out += ' ';
        out += std::to_string(f->tag);
        if (f->type == FT_NFA)
            out += "[" + Shape(reinterpret_cast<const N_FIELD*>(f->value)) + "]";
        else
            out += "=" + std::string(reinterpret_cast<const char*>(f->value));
    }
    return out;
}

// The numbers in the reader test come from this text: the cid value has 38 characters, and the
// conv text has 15 with the entity counted as written.
const std::string kSummary =
    "<info><sid>1</sid><aid>2</aid><file>f</file><slen>10</slen></info>"
    "<part><usr dn=\"cn=ann,o=acme\" fn=\"Ann\" /></part>"
    "<conv time=\"42A1B2C3\" cid=\"{01234567-89AB-CDEF-0123-456789ABCDEF}\" sid=\"1\">hello &amp; bye</conv>";

// One hit of a results page; `len` is the summary's length unless given.
std::string Hit(const std::string& number, const std::string& summary, long len = -1)
{
    // A negative length means "use the real size". A caller that subtracts from the size must stay
    // at 0 or above, or the true length is announced instead.
    return "<hit number=\"" + number +
           "\"><group len=\"1\">g</group><item len=\"1\">i</item><iteminfo len=\"" +
           std::to_string(len < 0 ? long(summary.size()) : len) + "\">" + summary + "</iteminfo></hit>";
}

std::string Page(const std::string& hits)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<searchresults>" + hits + "</searchresults>";
}

TEST_F(ArchiveXml, ResultsPagesGiveOneSummaryPerNumberedHit)
{
    const std::string s1 = kSummary;
    const std::string s2 = "<conv time=\"1\">two</conv>";
    struct Case {
        std::string xml;
        std::vector<std::string> summaries;
        uint32_t rc;
    };
    // Hits are looked up as 1, 2, 3 and so on until one is missing: hit 4 is not reached because 3
    // is absent, and hit 0 is not asked for. The second summary has 25 bytes: announced as 22, it
    // exceeds 22 + 2 and is refused; announced as 23, it just fits.
    const Case cases[] = {
        {Page(Hit("1", s1) + Hit("2", s2) + Hit("4", s1)), {s1, s2}, 0},
        {Page(Hit("0", s1)), {}, 0},
        {Page(""), {}, 0},
        {"no xml at all", {}, 0},
        // A summary longer than its length + 2 ends the list before it.
        {Page(Hit("1", s1) + Hit("2", s2, long(s2.size()) - 3)), {s1}, 0xD11D},
        // Up to two bytes more than announced still fit.
        {Page(Hit("1", s2, long(s2.size()) - 2)), {s2}, 0},
        // A hit that cannot be read ends the list.
        {Page(Hit("1", s1) + "<hit number=\"2\"><iteminfo>x</iteminfo></hit>"), {s1}, 0},
    };
    for (const Case& c : cases) {
        // A new array for each case keeps the summaries of one page out of the next comparison.
        qpfields::FieldArray list;
        EXPECT_EQ(QPArcDecodeResults(c.xml.c_str(), list.out()), c.rc) << c.xml;
        std::vector<std::string> got;
        // The null check matters here, since several cases expect no summaries at all.
        for (FIELD* f = list.get(); f != nullptr && f->tag != nullptr; ++f) {
            EXPECT_STREQ(f->tag, "QP_A_SZ_SUMMARY_XML");
            got.emplace_back(qpfields::TextOf(*f));
        }
        // Comparing whole vectors checks number, order and every byte. The first summary contains
        // an entity, which must come through undecoded.
        EXPECT_EQ(got, c.summaries) << c.xml;
    }
}

TEST_F(ArchiveXml, HitLookupCodes)
{
    struct Case {
        std::string xml;
        uint32_t number;
        uint32_t findRc;
        uint32_t size;
        uint32_t copyRc;
    };
    // The size reported is the announced length plus 3, room for the two tolerated extra bytes and
    // a terminator: 3 gives 6 and 1 gives 4, but 0 gives 0. Finding needs a readable len and
    // copying does not, so a missing or malformed len fails only the first call. Copying needs the
    // closing tag and finding does not, so the unclosed item fails only the second.
    const Case cases[] = {
        {Page(Hit("1", "abc")), 1, 0, 6, 0},
        {Page(Hit("1", "abc") + Hit("2", "")), 2, 0, 0, 0},
        {Page(Hit("1", "abc")), 2, 0xD13F, 0, 0xD13F},
        {Page("<hit><iteminfo len=\"1\">a</iteminfo></hit>"), 1, 0xD13F, 0, 0xD13F},
        {Page("<hit number=\"1\"><iteminfo>a</iteminfo></hit>"), 1, 0xD140, 0, 0},
        {Page("<hit number=\"1\"><iteminfo len=\"x1\">a</iteminfo></hit>"), 1, 0xD140, 0, 0},
        {Page("<hit number=\"1\"><item len=\"1\">a</item></hit>"), 1, 0xD141, 0, 0xD141},
        {Page("<hit number=\"1\"><iteminfo len=\"1\">never closed"), 1, 0, 4, 0xD144},
        {"hit", 1, 0xD13B, 0, 0xD13B},
    };
    for (const Case& c : cases) {
        // Starting from 99 shows that a failed lookup sets the size to 0 and does not leave the
        // caller's value.
        uint32_t size = 99;
        EXPECT_EQ(QPArcFindHit(c.xml.c_str(), c.number, &size), c.findRc) << c.xml;
        EXPECT_EQ(size, c.size) << c.xml;
        char buffer[64] = "unchanged";
        EXPECT_EQ(QPArcCopyHit(c.xml.c_str(), c.number, buffer, sizeof buffer), c.copyRc) << c.xml;
    }
    // Three characters need four bytes with the terminator, so a buffer of 3 is refused and one of
    // 4 is filled exactly.
    char small[3];
    EXPECT_EQ(QPArcCopyHit(Page(Hit("1", "abc")).c_str(), 1, small, sizeof small), 0xD11Du);
    char exact[4];
    EXPECT_EQ(QPArcCopyHit(Page(Hit("1", "abc")).c_str(), 1, exact, sizeof exact), 0u);
    EXPECT_STREQ(exact, "abc");
}

// The pidx values tie events to participants: 1 is Ann, 2 is Bob, and 9 matches nobody. The CDATA
// part holds markup and a line break that must survive in the message body, while the line breaks
// between elements must leave no trace.
const char kSession[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<conv time=\"42A1B2C3\" cid=\"{01234567-89AB-CDEF-0123-456789ABCDEF}\" sid=\"1\">\n"
    "<qpsd d=\"1\" m=\"3\" />\n"
    "<part><usr uid=\"a\" dn=\"cn=ann,o=acme\" fn=\"Ann\" ln=\"Lee\" name=\"Ann Lee\" pidx=\"1\" />"
    "<usr uid=\"b\" dn=\"cn=bob,o=acme\" pidx=\"2\" /></part>\n"
    "<evt type=\"1\" time=\"42A1B2C4\" pidx=\"1\"><usr dn=\"cn=cid,o=acme\" fn=\"Cid\" /></evt>\n"
    "<evt type=\"6\" time=\"42A1B2C5\" pidx=\"9\"><robots_noindex><![CDATA[<b>hi</b>\r\nthere]]>"
    "<msg_type>1</msg_type></robots_noindex><txt>hi there</txt></evt>\n"
    "<evt type=\"9\" time=\"42A1B2C6\" pidx=\"2\" />\n"
    "</conv>\n";

TEST_F(ArchiveXml, SessionsDecodeIntoConversationAndEvents)
{
    // Only dn, fn, ln and name of a user reach the result; uid and pidx do not. Bob has just a dn,
    // so his entry has a single field.
    const std::string header =
        "FA_CONVERSATION[UD_DATE=42A1B2C3 FA_PARTICIPANTS[FA_USER_DETAILS[SZ_DN=cn=ann,o=acme Given Name=Ann "
        "Surname=Lee Full Name=Ann Lee] FA_USER_DETAILS[SZ_DN=cn=bob,o=acme]]]";
    const std::string shortHeader = "FA_CONVERSATION[UD_DATE=1 FA_PARTICIPANTS[FA_USER_DETAILS[SZ_DN=cn=a]]]";
    struct Case {
        std::string xml;
        std::string shape;
        uint32_t rc;
    };
    // The event type decides what becomes of a user inside it: details for type 1, a target for
    // type 4, nothing for type 3.
    const Case cases[] = {
        // The message event names no participant: it is kept without a DN, and nothing of it reaches
        // the next event.
        {kSession,
         header +
             " FA_EVENT[UD_EVENT=1 UD_DATE=42A1B2C4 SZ_DN=cn=ann,o=acme FA_USER_DETAILS[SZ_DN=cn=cid,o=acme "
             "Given Name=Cid]] FA_EVENT[UD_EVENT=6 UD_DATE=42A1B2C5 SZ_MESSAGE_BODY=<b>hi</b>\r\nthere "
             "UD_MESSAGE_TYPE=1 SZ_MESSAGE_TEXT=hi there] FA_EVENT[UD_EVENT=9 UD_DATE=42A1B2C6 "
             "SZ_DN=cn=bob,o=acme]",
         0},
        // An event of type 3 closes at once: the user inside it is not stored.
        {"<conv time=\"1\"><part><usr dn=\"cn=a\" pidx=\"1\"/></part>"
         "<evt type=\"3\" time=\"2\" pidx=\"1\"><usr dn=\"cn=x\"/></evt></conv>",
         shortHeader + " FA_EVENT[UD_EVENT=3 UD_DATE=2 SZ_DN=cn=a]", 0},
        // An invitation's user is its target.
        {"<conv time=\"1\"><part><usr dn=\"cn=a\" pidx=\"1\"/></part>"
         "<evt type=\"4\" time=\"2\" pidx=\"1\"><usr dn=\"cn=x\"/><usr fn=\"no dn\"/></evt></conv>",
         shortHeader + " FA_EVENT[UD_EVENT=4 UD_DATE=2 SZ_DN=cn=a FA_TARGET[SZ_DN=cn=x]]", 0},
        // Cut short inside an event: the end code, what was complete kept.
        {"<conv time=\"1\"><part><usr dn=\"cn=a\" pidx=\"1\"/></part><evt type=\"6\" time=\"2\" "
         "pidx=\"1\"><txt>hi</txt>",
         shortHeader, 2000},
        {"not a record", "", 2000},
    };
    for (const Case& c : cases) {
        qpfields::FieldArray session;
        EXPECT_EQ(QPArcDecodeSession(c.xml.c_str(), session.out()), c.rc) << c.xml;
        // The shape is compared after failures too, because what was decoded before the end code
        // is part of the result. In the cut case the conversation stays and the unfinished event
        // is absent.
        EXPECT_EQ(Shape(session.get()), c.shape) << c.xml;
    }
}

TEST_F(ArchiveXml, SessionsAppendToAnArrayInUse)
{
    qpfields::FieldArray session;
    // One field is put in first, so the decoder has to add behind it and keep it. The conversation
    // has no part element and so gets no participants field.
    ASSERT_EQ(qpfields::AddTextField(session.out(), "QP_A_SZ_OBJECT_ID", "x", FT_SZ), 0u);
    EXPECT_EQ(QPArcDecodeSession("<conv time=\"A\"></conv>", session.out()), 0u);
    EXPECT_EQ(Shape(session.get()), "SZ_OBJECT_ID=x FA_CONVERSATION[UD_DATE=A]");
}

TEST_F(ArchiveXml, DecodeUsersReadsTheParticipantElements)
{
    const char text[] =
        "<part><usr dn=\"cn=a\" name=\"A\"/><usr fn=\"no dn\"/><usr dn=\"cn=b\"/></part><evt/>";
    XMLParser scanner{};
    // The order matters: the user decoder reads on from where the scanner stands, so the scanner
    // must be set up and moved past the opening part tag first.
    ASSERT_EQ(XMLParserInit(&scanner, text, 0), XML_OK);
    ASSERT_EQ(XMLFindTag(&scanner, "<part>", nullptr, 0), XML_OK);
    qpfields::FieldArray users;
    EXPECT_EQ(QPArcDecodeUsers(&scanner, users.out()), 0u);
    // The user without a dn is skipped and reading goes on to the next one, unlike in the
    // participant lists below, where any of the four attributes is enough for an entry.
    EXPECT_EQ(Shape(users.get()), "FA_USER_DETAILS[SZ_DN=cn=a Full Name=A] FA_USER_DETAILS[SZ_DN=cn=b]");
}

TEST_F(ArchiveXml, ParticipantListsTakeEveryUserAfterThePartList)
{
    struct Case {
        std::string xml;
        std::string shape;
        uint32_t rc;
    };
    // Within an entry, 2 is the dn, 4 the fn, 5 the ln and 6 the name, with entities resolved. A
    // user placed before any part element does not count, and a text without that element gives
    // 0xD141.
    const Case cases[] = {
        // Two participants and the user of a join event: three entries.
        {kSession, "7[2=cn=ann,o=acme 4=Ann 5=Lee 6=Ann Lee] 7[2=cn=bob,o=acme] 7[2=cn=cid,o=acme 4=Cid]", 0},
        {kSummary, "7[2=cn=ann,o=acme 4=Ann]", 0},
        // Attributes in the order of the text; a user with none of the four gives no entry.
        {"<x><part><usr name=\"N &amp; M\" uid=\"u\" dn=\"cn=y\"/><usr uid=\"only\"/></part></x>",
         "7[6=N & M 2=cn=y]", 0},
        {"<usr dn=\"cn=before\"/><conv/>", "", 0xD141},
        {"usr", "", 0xD13B},
    };
    for (const Case& c : cases) {
        N_FIELD* list = nullptr;
        EXPECT_EQ(QPArcReadParticipants(c.xml.c_str(), &list), c.rc) << c.xml;
        EXPECT_EQ(Shape(list), c.shape) << c.xml;
        // The list belongs to the caller and is released after each case, including the failed
        // ones where it holds nothing.
        N_FreeFields(&list);
    }
}

TEST_F(ArchiveXml, AttributeAndTextReaders)
{
    const char* xml = kSummary.c_str();
    // Exactly the 38 characters of the cid value and a terminator.
    char buffer[39];
    uint32_t length = 7;
    EXPECT_EQ(QPArcGetXmlAttribute(xml, "<conv>", "cid", buffer, sizeof buffer, &length), 0u);
    EXPECT_STREQ(buffer, "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    // The length returned counts the terminator, and the 7 set beforehand has no effect because
    // the buffer size is passed separately.
    EXPECT_EQ(length, 39u);
    char time[9];
    // The tag name is accepted without its closing bracket as well.
    EXPECT_EQ(QPArcGetXmlAttribute(xml, "<conv", "time", time, sizeof time, &length), 0u);
    EXPECT_STREQ(time, "42A1B2C3");
    EXPECT_EQ(length, 9u);
    // Values that do not fit are refused, never cut or written past the buffer.
    char small[8];
    // The time value needs 9 bytes, so 8 is one too few.
    EXPECT_EQ(QPArcGetXmlAttribute(xml, "<conv>", "time", small, sizeof small, &length), 0xD11Du);
    EXPECT_EQ(QPArcGetXmlAttribute(xml, "<conv>", "none", buffer, sizeof buffer, &length), 0xD140u);
    // A missing element gives the same code as a missing attribute, so callers cannot tell the two
    // apart by it.
    EXPECT_EQ(QPArcGetXmlAttribute(xml, "<hit>", "number", buffer, sizeof buffer, &length), 0xD140u);
    EXPECT_EQ(QPArcGetXmlAttribute("<a b=\"\"/>", "<a>", "b", buffer, sizeof buffer, &length), 0u);
    // An empty value succeeds with length 0, not 1: the terminator is counted only when there is
    // text.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(QPArcGetXmlAttribute("conv", "<conv>", "time", buffer, sizeof buffer, &length), 0xD13Bu);

    length = 0;
    // Without a buffer the call only measures: 15 characters and a terminator give 16.
    EXPECT_EQ(QPArcGetXmlText(xml, "<conv>", nullptr, &length), 0u);
    EXPECT_EQ(length, 16u);
    char text[16];
    // Here the length goes in as the buffer's size and comes out as the size used, so it must be
    // set again before each call with a buffer.
    length = sizeof text;
    EXPECT_EQ(QPArcGetXmlText(xml, "<conv>", text, &length), 0u);
    // Entities stay as written, unlike in the participant lists.
    EXPECT_STREQ(text, "hello &amp; bye");
    length = sizeof text - 1;
    // A buffer that is too small gives 0xD144 here, the same code as an element that is never
    // closed, where the attribute reader gives 0xD11D.
    EXPECT_EQ(QPArcGetXmlText(xml, "<conv>", text, &length), 0xD144u);
    EXPECT_EQ(QPArcGetXmlText(xml, "<txt>", nullptr, &length), 0xD141u);
    EXPECT_EQ(QPArcGetXmlText("<a><sid>open", "<sid>", nullptr, &length), 0xD144u);
    EXPECT_EQ(QPArcGetXmlText("<a><sid/></a>", "<sid>", nullptr, &length), 0u);
    EXPECT_EQ(length, 0u);
}

TEST_F(ArchiveXml, HostileTextsEndWithACode)
{
    std::string deep;
    // Forty levels of conv and part are opened and none is closed.
    for (int i = 0; i < 40; ++i)
        deep += "<conv time=\"1\"><part>";
    deep += "<usr dn=\"cn=a\"/>";
    const std::string longName =
        "<" + std::string(600, 'n') + "><hit number=\"1\"><iteminfo len=\"1\">a</iteminfo>";
    // The results are dropped on purpose: for these texts it matters that each call returns, and
    // that whatever it stored can be released.
    for (const std::string& xml : {deep, longName, Page(Hit("1", deep))}) {
        qpfields::FieldArray fields;
        N_FIELD* list = nullptr;
        uint32_t size = 0;
        (void)QPArcDecodeSession(xml.c_str(), fields.out());
        (void)QPArcReadParticipants(xml.c_str(), &list);
        N_FreeFields(&list);
        (void)QPArcFindHit(xml.c_str(), 1, &size);
        qpfields::FieldArray summaries;
        (void)QPArcDecodeResults(xml.c_str(), summaries.out());
    }
    // The temporary array lives until the end of the full expression, so the address passed stays
    // valid during the call.
    EXPECT_NE(QPArcDecodeSession(deep.c_str(), qpfields::FieldArray().out()), 0u);
}

}  // namespace
