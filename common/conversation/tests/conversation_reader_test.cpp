// Conversation XML reader: records as the messaging agent writes them, cut short, damaged and hostile.
#include <gtest/gtest.h>

#include <string>

#include "common/conversation/conversation_reader.h"
#include "common/wire/client_result_codes.h"
#include "server/base/tests/field_render.h"
#include "server/base/tests/field_test_util.h"

using field_test::FieldArray;
using field_test::Render;

namespace {

// Gives the tests a single call that reads a record and returns the code beside a text form of the
// fields, so one string comparison covers tags, values, nesting and order. The tests that need the
// array itself, for its count or for a bare scanner, call the reader directly.
class ConversationReaderTest : public field_test::CheckedFields {
  protected:
    // Reads `text`; the rendered result goes to *fields.
    RESULT Read(const std::string& text, std::string* fields)
    {
        FieldArray out;
        const RESULT rc = ReadConversationXml(text.c_str(), out.out());
        *fields = Render(out.get());
        return rc;
    }
};

// A record as the agent writes it: prologue, comment, date marker, two participants, then events.
const std::string kPrologue =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n\r\n<!-- 24 hour based time -->\r\n"
    "<conv time=\"5F5E1000\" cid=\"{00000000-0000-0000-0000-000000000000}\" "
    "sid=\"{00000000-0000-0000-0000-000000000001}\" ><qpsd d=\"d13\" m=\"m9\" />";
// The order matters: an event's `pidx` picks its acting participant from this list counting from
// 1, so "1" gives cn=ann,o=x and "2" gives cn=bob,o=x. Bob has no name attributes, which shows
// that absent ones yield no fields.
const std::string kPart =
    "<part><usr uid=\"ann\" dn=\"cn=ann,o=x\" fn=\"Ann\" ln=\"Lee\" name=\"Ann Lee\" pidx=\"1\" />\r\n"
    "<usr uid=\"bob\" dn=\"cn=bob,o=x\" pidx=\"2\" />\r\n</part>";
const std::string kJoin = "<evt type=\"1\" time=\"5F5E1001\">\r\n<usr uid=\"carl\" dn=\"cn=carl\" fn=\"Carl\" />\r\n"
                          "<usr uid=\"dora\" dn=\"cn=dora\" name=\"Dora D\" />\r\n</evt>\r\n";
// The body holds an unescaped "<b>" inside CDATA while the plain text holds the same characters as
// entities, so a reader that decoded both, or neither, would fail against kMessageFields.
const std::string kMessage = "<evt type=\"6\" time=\"5F5E1002\" pidx=\"2\">\r\n<robots_noindex>\r\n"
                             "<![CDATA[{\\rtf1 hi <b>]]>\r\n<msg_type>1</msg_type>\r\n</robots_noindex>\r\n"
                             "<txt>hi &lt;b&gt;</txt>\r\n</evt>\r\n";
const std::string kLeave = "<evt type=\"3\" time=\"5F5E1003\" pidx=\"1\">\r\n</evt>\r\n";
const std::string kInvite = "<evt type=\"4\" time=\"5F5E1004\" pidx=\"1\">\r\n"
                            "<usr uid=\"eve\" dn=\"cn=eve\" ln=\"Eve\" />\r\n</evt>\r\n";
// No `time` and no `pidx`, so the event is expected back with its type alone.
const std::string kEnd = "<evt type=\"9\">\r\n</evt>\r\n";
const std::string kClose = "</conv>\r\n";

// Times are hexadecimal seconds: 5F5E1000 is 1600000000, and the events below count up from it.
// "~" marks a field of type 13 and "=" one of type 10.
const char* const kHeader =
    "FA_CONVERSATION{UD_DATE#1600000000,FA_PARTICIPANTS{FA_USER_DETAILS{SZ_DN~cn=ann,o=x,Given Name=Ann,"
    "Surname=Lee,Full Name=Ann Lee},FA_USER_DETAILS{SZ_DN~cn=bob,o=x}}}";
// The names of users inside an event render with "~", unlike the "=" of the participants' names
// above, so the two places give the same names different field types.
const char* const kJoinFields =
    "FA_EVENT{UD_EVENT#1,UD_DATE#1600000001,FA_USER_DETAILS{SZ_DN~cn=carl,Given Name~Carl},"
    "FA_USER_DETAILS{SZ_DN~cn=dora,Full Name~Dora D}}";
// Members follow the order of the elements in the record: `msg_type` stands before `txt` in
// kMessage, so the type comes before the text.
const char* const kMessageFields =
    "FA_EVENT{UD_EVENT#6,UD_DATE#1600000002,SZ_DN~cn=bob,o=x,SZ_MESSAGE_BODY={\\rtf1 hi <b>,UD_MESSAGE_TYPE#1,"
    "SZ_MESSAGE_TEXT=hi <b>}";
const char* const kLeaveFields = "FA_EVENT{UD_EVENT#3,UD_DATE#1600000003,SZ_DN~cn=ann,o=x}";
const char* const kInviteFields =
    "FA_EVENT{UD_EVENT#4,UD_DATE#1600000004,SZ_DN~cn=ann,o=x,FA_TARGET{SZ_DN~cn=eve,Surname~Eve}}";
const char* const kEndFields = "FA_EVENT{UD_EVENT#9}";

// Puts a comma between top-level fields, as Render does, and none before the first.
std::string Join(std::initializer_list<const char*> parts)
{
    std::string out;
    for (const char* part : parts)
        out += (out.empty() ? "" : ",") + std::string(part);
    return out;
}

TEST_F(ConversationReaderTest, RecordsAsTheAgentWritesThemAreReadBack)
{
    struct Case {
        const char* what;
        std::string text;
        RESULT rc;
        std::string fields;
    };
    // The cuts fall at chosen places. 60 characters of kJoin end right after carl's `dn`, inside
    // the "usr" tag, and the unfinished event is dropped whole. 80 characters of kPart end between
    // "/" and ">", yet ann is kept because her attributes are complete. 70 characters of kMessage
    // end two characters into the CDATA body, which again drops the event. Changing these
    // constants' text moves the cuts.
    const Case cases[] = {
        {"a whole record", kPrologue + kPart + kJoin + kMessage + kLeave + kInvite + kEnd + kClose, QP_OK,
         Join({kHeader, kJoinFields, kMessageFields, kLeaveFields, kInviteFields, kEndFields})},
        {"no participant list: the header stands alone", kPrologue + kLeave + kClose, QP_OK,
         Join({"FA_CONVERSATION{UD_DATE#1600000000}", "FA_EVENT{UD_EVENT#3,UD_DATE#1600000003}"})},
        {"cut inside a join event", kPrologue + kPart + kMessage + kJoin.substr(0, 60), XML_END,
         Join({kHeader, kMessageFields})},
        {"cut before the participants end", kPrologue + kPart.substr(0, 80), XML_END,
         "FA_CONVERSATION{UD_DATE#1600000000,FA_PARTICIPANTS{FA_USER_DETAILS{SZ_DN~cn=ann,o=x,Given Name=Ann,"
         "Surname=Lee,Full Name=Ann Lee}}}"},
        {"cut inside the message body", kPrologue + kPart + kMessage.substr(0, 70), XML_END, kHeader},
        {"no closing conv", kPrologue + kPart + kLeave, XML_END, Join({kHeader, kLeaveFields})},
        {"a closing tag cut by \"<\"", kPrologue + kPart + "</evt<evt type=\"3\">" + kClose, XML_BAD_CLOSING_TAG,
         kHeader},
        {"no XML at all", "hello world", XML_END, ""},
        {"empty text", "", XML_END, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string fields;
        EXPECT_EQ(Read(c.text, &fields), c.rc);
        EXPECT_EQ(fields, c.fields);
    }
}

TEST_F(ConversationReaderTest, OddEventsAreReadWithoutLosingTheirNeighbours)
{
    struct Case {
        const char* what;
        std::string events;
        std::string fields;
    };
    // The `time` values are single hex digits, so "A" reads as 10 and "F" as 15. Position 7 lies
    // past the two participants of kPart. Empty `txt` and `msg_type` elements still yield fields,
    // an empty text and a 0, unlike absent ones.
    const Case cases[] = {
        {"an event without type is passed over", "<evt time=\"1\"><usr dn=\"cn=x\" /></evt>" + kEnd, kEndFields},
        {"a position past the list gives no DN", "<evt type=\"3\" time=\"A\" pidx=\"7\"></evt>",
         "FA_EVENT{UD_EVENT#3,UD_DATE#10}"},
        {"a user without dn is passed over",
         "<evt type=\"2\" time=\"B\"><usr fn=\"no dn\" /><usr dn=\"cn=y\" /></evt>",
         "FA_EVENT{UD_EVENT#2,UD_DATE#11,FA_USER_DETAILS{SZ_DN~cn=y}}"},
        {"a closed-off message event does not swallow the next one",
         "<evt type=\"6\" time=\"C\" />" + kLeave, std::string("FA_EVENT{UD_EVENT#6,UD_DATE#12},") + kLeaveFields},
        {"unknown elements are skipped whole",
         "<evt type=\"6\" time=\"D\"><extra><txt>not this</txt></extra><txt>this</txt></evt><other/>",
         "FA_EVENT{UD_EVENT#6,UD_DATE#13,SZ_MESSAGE_TEXT=this}"},
        {"entities are decoded in attributes and text, the body is kept",
         "<evt type=\"1\" time=\"E\"><usr dn=\"cn=a&amp;b\" fn=\"&quot;A&quot;\" /></evt>"
         "<evt type=\"6\" time=\"F\"><![CDATA[&amp;]]><txt>&amp;&apos;</txt><msg_type>12</msg_type></evt>",
         "FA_EVENT{UD_EVENT#1,UD_DATE#14,FA_USER_DETAILS{SZ_DN~cn=a&b,Given Name~\"A\"}},"
         "FA_EVENT{UD_EVENT#6,UD_DATE#15,SZ_MESSAGE_BODY=&amp;,SZ_MESSAGE_TEXT=&',UD_MESSAGE_TYPE#12}"},
        {"empty text and type elements", "<evt type=\"6\" time=\"0\"><txt></txt><msg_type/></evt>",
         "FA_EVENT{UD_EVENT#6,UD_DATE#0,SZ_MESSAGE_TEXT=,UD_MESSAGE_TYPE#0}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string fields;
        // Every case sits between the same participants and the closing tag, so an event that is
        // misread must not disturb the header or keep the reader from reaching "/conv".
        EXPECT_EQ(Read(kPrologue + kPart + c.events + kClose, &fields), QP_OK);
        EXPECT_EQ(fields, std::string(kHeader) + "," + c.fields);
    }
}

TEST_F(ConversationReaderTest, HostileRecordsEndWithACode)
{
    std::string deep = kPrologue;
    // 40 unclosed events nest twice as deep as the scanner's 20 levels.
    for (int i = 0; i < 40; ++i)
        deep += "<evt type=\"1\" time=\"1\">";
    // 600 characters exceed the 511 a name may have.
    std::string longName = kPrologue + "<" + std::string(600, 'n') + ">" + kClose;
    std::string hugeValue(1 << 20, 'v');
    std::string huge = kPrologue + "<part><usr dn=\"" + hugeValue + "\" name=\"" + hugeValue + "\" /></part>" + kClose;
    // The quote after `dn=` has no partner in the rest of the text, so the value runs on to the
    // terminator.
    std::string unclosedAttribute = kPrologue + "<part><usr dn=\"cn=x /></part>" + kClose;

    std::string fields;
    EXPECT_EQ(Read(deep, &fields), XML_BAD_CLOSING_TAG) << "nesting past the scanner's limit";
    EXPECT_EQ(Read(longName, &fields), XML_BAD_CLOSING_TAG) << "a name past the scanner's limit";
    // Belongs to the long-name record, the last one read: the header built before the bad tag is
    // still handed over.
    EXPECT_EQ(fields, "FA_CONVERSATION{UD_DATE#1600000000}");
    ASSERT_EQ(Read(huge, &fields), QP_OK);
    EXPECT_EQ(fields, "FA_CONVERSATION{UD_DATE#1600000000,FA_PARTICIPANTS{FA_USER_DETAILS{SZ_DN~" + hugeValue +
                          ",Full Name=" + hugeValue + "}}}")
        << "values are read whole";
    // Any failure code will do here; what counts is that the record isn't reported as complete.
    EXPECT_NE(Read(unclosedAttribute, &fields), QP_OK);
}

TEST_F(ConversationReaderTest, MoreEventsThanAnArrayHoldsEndWithTheFieldArrayCode)
{
    std::string text = kPrologue;
    // The conversation header takes one slot of the top-level array, so the limit is hit after
    // FIELD_MAX_FIELDS - 1 events, with a few still unread.
    for (int i = 0; i < FIELD_MAX_FIELDS + 5; ++i)
        text += "<evt type=\"9\"></evt>";
    text += kClose;
    FieldArray out;
    EXPECT_EQ(ReadConversationXml(text.c_str(), out.out()), FLD_ERR_TOO_MANY_FIELDS);
    // The array comes back full rather than empty, as the fields added before the failure are
    // kept.
    EXPECT_EQ(CountFields(out.get()), FIELD_MAX_FIELDS);
}

TEST_F(ConversationReaderTest, ParticipantsStopAtTheFirstOtherElement)
{
    // Must outlive `scanner`, which reads from this buffer without it changing.
    const std::string text = "<part><usr dn=\"a\" fn=\"A\" /><usr dn=\"b\" /><evt type=\"1\"/><usr dn=\"c\" /></part>";
    XMLParser scanner;
    ASSERT_EQ(XMLParserInit(&scanner, text.c_str(), 0), XML_OK);
    // ReadParticipants expects the "part" tag to be consumed already, so the scanner is moved past
    // it first.
    ASSERT_EQ(GetNextTag(&scanner, nullptr, XMLMessageTags, 0), CONV_TOKEN_PART);
    FieldArray out;
    ASSERT_EQ(ReadParticipants(&scanner, out.out()), QP_OK);
    EXPECT_EQ(Render(out.get()), "FA_USER_DETAILS{SZ_DN~a,Given Name=A},FA_USER_DETAILS{SZ_DN~b}");
    // The next token is the "usr" with dn "c", so a caller can't get the stopping element back
    // from the scanner.
    EXPECT_EQ(GetNextTag(&scanner, nullptr, XMLMessageTags, 0), CONV_TOKEN_USR) << "the evt was consumed";
    EXPECT_EQ(ReadParticipants(nullptr, out.out()), QP_ERR_BAD_PARAMETER);
    EXPECT_EQ(ReadConversationXml("<conv/>", nullptr), QP_ERR_BAD_PARAMETER);
}

}  // namespace
