// The client protocol library without a server: form groups of requests, reply records and event frames
// from exact byte strings, cut at every length, and refused when they break the protocol.
#include <gtest/gtest.h>

#include <string>

#include "common/wire/client_proto.h"
#include "server/base/url_form.h"

namespace {

using namespace qpwire;
using Status = FrameReader::Status;
using namespace std::string_literals;

// The brace list makes a four-character string, zero bytes included: Le32(103) is 67 00 00 00 in
// hex.
std::string Le32(uint32_t v)
{
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}
// The length counts the terminator: "hi" becomes the number 3, two letters and a zero, 7 bytes in
// all.
std::string Counted(const std::string& text)
{
    return Le32(uint32_t(text.size() + 1)) + text + '\0';
}
// One reply record of a text type.
std::string TextRecord(const std::string& tag, const std::string& text, uint8_t type = 10, uint8_t method = 0)
{
    // A record is a type byte, a method byte, the counted tag and the value, which for a text is
    // counted as well.
    return std::string{char(type), char(method)} + Counted(tag) + Counted(text);
}
// Unlike a text, the value follows the tag directly as four bytes, with no length before it.
std::string NumberRecord(const std::string& tag, uint32_t value, uint8_t type = 8)
{
    return std::string{char(type), '\0'} + Counted(tag) + Le32(value);
}
// There is no Content-Length, so the end of a reply built on this head has to be found from its
// records and their closing zero byte.
const std::string kHead = "HTTP/1.0 200 \r\nDate: Thu, 17 Dec 2026 03:00:00 GMT\r\nPragma: no-cache\r\n"
                          "Cache-Control: no-cache\r\n\r\n";
// 38 characters, which with the terminator make the 39 that ReadEventFrame demands of a conference
// identity.
const std::string kGuid = "[12345678-9ABCDEF0-12345678-1234-0000]";

// Only letters and digits pass unchanged and a space becomes a plus. Everything else is escaped
// byte by byte in lowercase hex, including the "-._~" that many encoders leave alone, so é in
// UTF-8 takes two escapes.
TEST(QpClientProto, UrlEncoding)
{
    const struct {
        std::string text, encoded;
    } cases[] = {
        {"", ""},
        {"abcXYZ019", "abcXYZ019"},
        {"a b", "a+b"},
        {"&=%+?", "%26%3d%25%2b%3f"},
        {"cn=bob,ou=users", "cn%3dbob%2cou%3dusers"},
        {"\xC3\xA9\n\x7F\x80\xFF"s, "%c3%a9%0a%7f%80%ff"},
        {"-._~", "%2d%2e%5f%7e"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlFormEncode(c.text), c.encoded) << c.text;
}

// The mapping is one to one for the sixteen pairs. What has no pair falls back to zero on either
// side, so method 7 is written as '0' and does not survive the round trip.
TEST(QpClientProto, MethodCharactersBothWays)
{
    const struct {
        char character;
        uint8_t method;
    } table[] = {{'1', 5}, {'2', 2}, {'3', 3}, {'4', 42}, {'5', 41}, {'6', 40}, {'7', 20}, {'8', 19},
                 {'9', 17}, {'A', 16}, {'B', 15}, {'C', 14}, {'D', 12}, {'E', 10}, {'F', 6}, {'G', 4}};
    for (const auto& t : table) {
        EXPECT_EQ(MethodCharacter(t.method), t.character);
        EXPECT_EQ(MethodOfCharacter(t.character), t.method);
    }
    EXPECT_EQ(MethodCharacter(0), '0');
    EXPECT_EQ(MethodCharacter(7), '0');
    EXPECT_EQ(MethodOfCharacter('Z'), 0);
}

// Groups are written flat, each array followed by its members, so its val is what tells how many
// of the next groups belong to it. It must therefore count only members really written: the
// conversation array holds three, two are skipped, and val is 1.
TEST(QpClientProto, FormGroups)
{
    Field ignored = Field::Text("QP_A_SZ_SKIP", "x");
    // Method 1 keeps a field out of the form, as do types 2 and 14 below, whatever their values.
    ignored.method = 1;
    Field bytes = Field::Number("QP_A_BYTES", 1, 2);
    Field handle = Field::Number("QP_A_HANDLE", 1, 14);
    Field replaced = Field::Text("vqpStatusText", "x y", 10);
    // Method 6 is the one written as 'F' in the table of the test above.
    replaced.method = 6;
    const struct {
        const char* name;
        Fields fields;
        std::string form;
    } cases[] = {
        {"empty", {}, ""},
        {"text", {Field::Text("QP_A_SZ_TRANSACTION_ID", "7")}, "&tag=QP_A_SZ_TRANSACTION_ID&cmd=0&val=7&type=10"},
        {"dn encoded", {Field::Text("QP_A_SZ_DN", "cn=a,o=b", kTypeDn)}, "&tag=QP_A_SZ_DN&cmd=0&val=cn%3da%2co%3db&type=13"},
        {"number", {Field::Number("QP_A_UD_X", 4294967295u)}, "&tag=QP_A_UD_X&cmd=0&val=4294967295&type=8"},
        {"method character", {replaced}, "&tag=vqpStatusText&cmd=F&val=x+y&type=10"},
        {"skipped kinds", {ignored, bytes, handle}, ""},
        {"nested, skipped members not counted",
         {Field::Array("QP_A_FA_CONVERSATION", {Field::Text("QP_A_SZ_OBJECT_ID", kGuid), ignored, handle}),
          Field::Text("QP_A_SZ_DN", "d")},
         "&tag=QP_A_FA_CONVERSATION&cmd=0&val=1&type=9&tag=QP_A_SZ_OBJECT_ID&cmd=0&val=%5b12345678%2d9ABCDEF0%2d"
         "12345678%2d1234%2d0000%5d&type=10&tag=QP_A_SZ_DN&cmd=0&val=d&type=10"},
        {"empty nested array", {Field::Array("QP_A_FA_X", {}, kTypeMulti)}, "&tag=QP_A_FA_X&cmd=0&val=0&type=12"},
        {"nested twice",
         {Field::Array("A", {Field::Array("B", {Field::Number("C", 3)})})},
         "&tag=A&cmd=0&val=1&type=9&tag=B&cmd=0&val=1&type=9&tag=C&cmd=0&val=3&type=8"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeForm(c.fields), c.form) << c.name;
}

// The form follows the blank line and ends with a line break that is not part of it. The ping
// without fields has no Host line but keeps both the blank line and the closing break.
TEST(QpClientProto, RequestText)
{
    const Fields fields{Field::Text("QP_A_SZ_TRANSACTION_ID", "3")};
    EXPECT_EQ(BuildRequest("login", fields, "127.0.0.1", 8300),
              "POST /login HTTP/1.0\r\nHost: 127.0.0.1:8300\r\n\r\n&tag=QP_A_SZ_TRANSACTION_ID&cmd=0&val=3&type=10\r\n");
    EXPECT_EQ(BuildRequest("ping", {}, "127.0.0.1", 8300), "POST /ping HTTP/1.0\r\n\r\n\r\n");
}

// The reply of the wire format's example: result 0 and transaction ID "7", byte for byte.
const std::string kSmallRecords = "\x0a\x00\x14\x00\x00\x00QP_A_SZ_RESULT_CODE\x00\x02\x00\x00\x00" "0\x00"
                                  "\x0a\x00\x17\x00\x00\x00QP_A_SZ_TRANSACTION_ID\x00\x02\x00\x00\x00" "7\x00"
                                  "\x00"s;

// In kSmallRecords the length 0x14 is 20, the 19 characters of QP_A_SZ_RESULT_CODE and their zero.
// The literal is split before "0" and "7" because a hex escape would otherwise swallow the digit.
TEST(QpClientProto, SmallestReplyAndEveryCut)
{
    const std::string bytes = kHead + kSmallRecords;
    // The last cut lacks only the closing zero byte, so a reader that took the reply as complete
    // after its last record would fail here. A new reader for each cut keeps earlier bytes out of
    // the result.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        FrameReader reader;
        reader.Feed(bytes.substr(0, cut));
        Frame frame;
        std::string error;
        EXPECT_EQ(reader.Next(&frame, &error), Status::NeedMore) << cut;
    }
    FrameReader reader;
    reader.Feed(bytes);
    Frame frame;
    std::string error;
    ASSERT_EQ(reader.Next(&frame, &error), Status::Frame) << error;
    ASSERT_EQ(frame.kind, Frame::Kind::Reply);
    EXPECT_EQ(frame.reply.status, 200);
    EXPECT_TRUE(frame.reply.protocol);
    EXPECT_EQ(frame.reply.Result(), 0u);
    EXPECT_EQ(frame.reply.TransactionId(), "7");
    ASSERT_EQ(frame.reply.fields.size(), 2u);
    // The closing zero byte must be consumed too, or it would be read as the start of the next
    // frame.
    EXPECT_EQ(reader.Pending(), 0u);
}

TEST(QpClientProto, RecordsOfEveryKind)
{
    // The contact list announces two records, so QP_A_SZ_STATUS and vqpMulti go into it, and
    // vqpMulti in turn takes the one text after it. Lengths and counts of zero stand for a null
    // text and an empty array.
    const std::string records =
        TextRecord("QP_A_SZ_DN", "cn=alice,ou=users,o=quillpost", 13, 5) +
        std::string{10, 0} + Counted("QP_A_SZ_NULL") + Le32(0) +                 // a null text
        NumberRecord("QP_A_UW_PORT", 8300, 6) +
        std::string{9, 0} + Counted("QP_A_FA_CONTACT_LIST") + Le32(2) +         // two nested records
        TextRecord("QP_A_SZ_STATUS", "2") +
        std::string{12, 0} + Counted("vqpMulti") + Le32(1) + TextRecord("vqpMulti", "v") +
        std::string{9, 0} + Counted("QP_A_FA_EMPTY") + Le32(0) +
        TextRecord("QP_A_SZ_RESULT_CODE", "53581") + '\0';
    Fields fields;
    size_t at = 0;
    std::string error;
    ASSERT_EQ(DecodeRecords(records, &at, &fields, &error), Status::Frame) << error;
    // The position ends up past the closing zero byte, not on it.
    EXPECT_EQ(at, records.size());
    // Eight records are written outside vqpMulti, two of them inside the contact list, which
    // leaves six at the top.
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0].type, kTypeDn);
    EXPECT_EQ(fields[0].method, 5);
    EXPECT_EQ(fields[0].text, "cn=alice,ou=users,o=quillpost");
    EXPECT_TRUE(fields[1].null);
    EXPECT_EQ(fields[2].number, 8300u);
    ASSERT_EQ(fields[3].nested.size(), 2u);
    EXPECT_EQ(fields[3].nested[1].nested[0].text, "v");
    EXPECT_TRUE(fields[4].nested.empty());
    // vqpMulti occurs only inside the contact list, so Find has to search nested fields. It must
    // also meet the array before the text of the same tag within it, whose type is 10.
    EXPECT_EQ(Find(fields, "vqpMulti")->type, kTypeMulti);
    Reply reply;
    reply.fields = fields;
    // The result code travels as decimal text: "53581" is 0xD14D.
    EXPECT_EQ(reply.Result(), 0xD14Du);
}

// Each case must give Error at once, although several stop short of a full frame and a lenient
// reader would ask for more. The 600-byte source and the short identity are such cases:
// ReadEventFrame returns NeedMore with the code already set, and the reader has to act on that
// code. For type 104 it returns Frame, so that refusal must come from the reader as well.
TEST(QpClientProto, BrokenRepliesAreRefused)
{
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"type above 16", kHead + "\x11\x00"s + Counted("T") + Le32(0) + '\0'},
        {"tag length above 64", kHead + "\x0a\x00"s + Le32(65) + std::string(65, 'a') + Le32(0) + '\0'},
        {"tag without its zero", kHead + "\x0a\x00"s + Le32(2) + "ab" + Le32(0) + '\0'},
        {"text without its zero", kHead + "\x0a\x00"s + Counted("T") + Le32(2) + "ab" + '\0'},
        {"text length beyond reason", kHead + "\x0a\x00"s + Counted("T") + Le32(0xFFFFFFF0) + '\0'},
        {"nested count beyond reason", kHead + "\x09\x00"s + Counted("T") + Le32(0x7FFFFFFF)},
        {"end byte inside a nested array", kHead + "\x09\x00"s + Counted("T") + Le32(2) + '\0'},
        {"bad status line", "HTTP/1.0 2x0 \r\n\r\n"s},
        {"bad content length", "HTTP/1.0 200 \r\nContent-Length: -5\r\n\r\n"s},
        {"event type out of range", Le32(7) + Counted("cn=a")},
        {"event type never sent", Le32(104) + Counted("cn=a")},
        {"event source too long", Le32(103) + Le32(600) + std::string(600, 'a')},
        {"conference identity of another length", Le32(108) + Counted("cn=a") + Counted("[short]")},
        {"head without end", "HTTP/1.0 200 \r\n" + std::string(20000, 'x')},
    };
    for (const auto& c : cases) {
        FrameReader reader;
        reader.Feed(c.bytes);
        Frame frame;
        std::string error;
        EXPECT_EQ(reader.Next(&frame, &error), Status::Error) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // Nesting without end is refused, not followed.
    std::string deep = kHead;
    // Each array announces one member and the bytes stop after the fortieth, so a decoder without
    // a depth limit would answer NeedMore instead of Error.
    for (int i = 0; i < 40; ++i) deep += "\x09\x00"s + Counted("T") + Le32(1);
    FrameReader reader;
    reader.Feed(deep);
    Frame frame;
    std::string error;
    EXPECT_EQ(reader.Next(&frame, &error), Status::Error);
}

// Each frame is tried at every cut and then whole, so a type whose payload list misses an item or
// has one too many shows up as a wrong status or as leftover bytes.
TEST(QpClientProto, EventFrames)
{
    // 43 bytes: the length, 38 characters and the zero. The message event adds 4 for the type, 9
    // for the source, 4 for the flags and 7 for the body, which makes 67.
    const std::string conf = Le32(39) + kGuid + '\0';
    const struct {
        const char* name;
        std::string bytes;
        // Filled by position in the member order of Event: type, source, conference, flags,
        // status, text, hasText, size. Reordering that struct means reordering these rows.
        Event expected;
    } cases[] = {
        // The 67-byte message event: a four-character sender and a two-character body.
        {"message", Le32(108) + Counted("cn=a") + conf + Le32(1) + Counted("hi"),
         {108, "cn=a", kGuid, 1, 0, "hi", true, 0}},
        {"status with text", Le32(103) + Counted("cn=bob") + "\x03\x00"s + Counted("in a meeting"),
         {103, "cn=bob", "", 0, 3, "in a meeting", true, 0}},
        {"status without text", Le32(103) + Counted("cn=bob") + "\x02\x00"s + Le32(0), {103, "cn=bob", "", 0, 2, "", false, 0}},
        {"invite without text", Le32(117) + Counted("cn=c") + conf + Le32(0), {117, "cn=c", kGuid, 0, 0, "", false, 0}},
        {"file offer", Le32(109) + Counted("cn=c") + conf + Le32(0x10000001) + Counted("a.txt") + Le32(4096),
         {109, "cn=c", kGuid, 0x10000001, 0, "a.txt", true, 4096}},
        {"joined", Le32(106) + Counted("cn=d") + conf + Le32(0), {106, "cn=d", kGuid, 0, 0, "", false, 0}},
        {"typing", Le32(112) + Counted("cn=d") + conf, {112, "cn=d", kGuid, 0, 0, "", false, 0}},
        {"other login", Le32(114) + Counted("cn=me"), {114, "cn=me", "", 0, 0, "", false, 0}},
        {"auto-reply", Le32(121) + Counted("cn=e") + conf + Le32(0) + Counted("away"),
         {121, "cn=e", kGuid, 0, 0, "away", true, 0}},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "message") {
            EXPECT_EQ(c.bytes.size(), 67u);
        }
        // Starts at 0, so an empty buffer must also count as incomplete rather than broken.
        for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
            FrameReader reader;
            reader.Feed(c.bytes.substr(0, cut));
            Frame frame;
            std::string error;
            ASSERT_EQ(reader.Next(&frame, &error), Status::NeedMore) << c.name << " cut at " << cut;
        }
        FrameReader reader;
        reader.Feed(c.bytes);
        Frame frame;
        std::string error;
        ASSERT_EQ(reader.Next(&frame, &error), Status::Frame) << c.name << ": " << error;
        ASSERT_EQ(frame.kind, Frame::Kind::Event) << c.name;
        const Event& e = frame.event;
        EXPECT_EQ(e.type, c.expected.type) << c.name;
        EXPECT_EQ(e.source, c.expected.source) << c.name;
        EXPECT_EQ(e.conference, c.expected.conference) << c.name;
        EXPECT_EQ(e.flags, c.expected.flags) << c.name;
        EXPECT_EQ(e.status, c.expected.status) << c.name;
        EXPECT_EQ(e.text, c.expected.text) << c.name;
        // The text alone cannot tell a length of 0 from a lone terminator, since both give an
        // empty string.
        EXPECT_EQ(e.hasText, c.expected.hasText) << c.name;
        EXPECT_EQ(e.size, c.expected.size) << c.name;
        EXPECT_EQ(reader.Pending(), 0u) << c.name;
    }
}

// Events and replies share one stream with no separator, so the reader must tell them apart by
// their first bytes and stop exactly at each end. Feeding single bytes puts a pause at every
// position, including inside the heads and lengths.
TEST(QpClientProto, RepliesAndEventsInterleavedByteByByte)
{
    const std::string status = Le32(103) + Counted("cn=bob") + "\x04\x00"s + Le32(0);
    // Content-Length is what ends this body; without it the status event that follows could not be
    // told from more text.
    const std::string file = "HTTP/1.0 200 \r\nDate: x\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello";
    const std::string stream = status + kHead + kSmallRecords + status + file + status;
    FrameReader reader;
    std::vector<Frame> frames;
    for (char c : stream) {
        // The view is of the loop variable, so it is good for this pass alone.
        reader.Feed(std::string_view(&c, 1));
        Frame frame;
        std::string error;
        Status s;
        while ((s = reader.Next(&frame, &error)) == Status::Frame) frames.push_back(frame);
        // The loop above drains all complete frames first, so what is left here can only be
        // NeedMore or an error.
        ASSERT_NE(s, Status::Error) << error;
    }
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].kind, Frame::Kind::Event);
    EXPECT_EQ(frames[0].event.status, 4);
    EXPECT_EQ(frames[1].reply.TransactionId(), "7");
    EXPECT_EQ(frames[2].kind, Frame::Kind::Event);
    // A plain-text reply is kept as its body and is not decoded as records.
    EXPECT_FALSE(frames[3].reply.protocol);
    EXPECT_EQ(frames[3].reply.body, "hello");
    EXPECT_EQ(frames[4].kind, Frame::Kind::Event);
}

// With neither a length nor records, only the end of the connection marks the end of this body.
// The same bytes therefore give NeedMore first and a frame once the third argument says that the
// stream has ended.
TEST(QpClientProto, ErrorStatusBodyRunsToTheEnd)
{
    FrameReader reader;
    reader.Feed("HTTP/1.0 404 \r\nDate: x\r\nPragma: no-cache\r\n\r\n<HTML>gone</HTML>");
    Frame frame;
    std::string error;
    EXPECT_EQ(reader.Next(&frame, &error), Status::NeedMore);
    ASSERT_EQ(reader.Next(&frame, &error, true), Status::Frame);
    EXPECT_EQ(frame.reply.status, 404);
    EXPECT_FALSE(frame.reply.protocol);
    EXPECT_EQ(frame.reply.body, "<HTML>gone</HTML>");
    // No records means no result code, which must stay distinct from result 0.
    EXPECT_FALSE(frame.reply.Result().has_value());
}

TEST(QpClientProto, StatusNames)
{
    // An empty optional never equals a number, so a name that is not recognised fails here too.
    for (uint16_t s = 1; s <= 5; ++s) EXPECT_EQ(StatusOfName(StatusName(s)), s);
    // Names are matched without regard to case.
    EXPECT_EQ(StatusOfName("BUSY"), 3);
    EXPECT_FALSE(StatusOfName("hidden").has_value());  // not one a client may set
    EXPECT_FALSE(StatusOfName("sleeping").has_value());
}

// A client that shows no formatting shows a Windows client's RTF message as its text.
TEST(QpClientProto, MessagesDescribedAsPlainText)
{
    // The escapes are bytes of code page 1252: fc is ü and df is ß, which come out as the UTF-8
    // pairs C3 BC and C3 9F. The font table and the final paragraph mark must leave nothing
    // behind.
    const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Tahoma;}}\\f0 Gr\\'fc\\'dfe\\par\r\n}";
    // The expected strings are split before the last "e", which is a hex digit and would otherwise
    // join the escape before it. The third case shows that braces alone do not make a message RTF.
    const struct {
        Event event;
        const char* described;
    } cases[] = {
        {{108, "cn=a", "", 0, 0, rtf, true, 0}, "message from cn=a: Gr\xC3\xBC\xC3\x9F" "e"},
        {{121, "cn=a", "", 0, 0, rtf, true, 0}, "auto-reply from cn=a: Gr\xC3\xBC\xC3\x9F" "e"},
        {{108, "cn=a", "", 0, 0, "plain {text}", true, 0}, "message from cn=a: plain {text}"},
    };
    for (const auto& c : cases) EXPECT_EQ(DescribeEvent(c.event), c.described);
}

}  // namespace
