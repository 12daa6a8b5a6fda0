// The engine's reader of agent connections without a server: replies become field arrays, events between
// them are read whole, frames cut anywhere wait for their rest, and hostile bytes give the protocol error.
#include <gtest/gtest.h>

#include <string>

#include "engine/transport/reply_reader.h"
#include "engine/transport/wire_fields.h"
#include "server/base/field_allocator.h"

namespace {

using qpenv::ReplyReader;
using Kind = ReplyReader::Kind;

// Lowest byte first, as numbers stand in the frames: 103 becomes the bytes 67 00 00 00.
std::string Le32(uint32_t v)
{
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}
// The length counts the terminating zero, so "CN" is sent as length 3, then C, N and 00. An empty
// text therefore has length 1, while length 0 stands for a null text.
std::string Counted(const std::string& text)
{
    return Le32(uint32_t(text.size() + 1)) + text + '\0';
}
std::string Text(const std::string& tag, const std::string& text, uint8_t type = 10)
{
    // The type takes two bytes, low byte first. The braces matter: they list the characters,
    // whereas parentheses would be read as a count and a fill character.
    return std::string{char(type), '\0'} + Counted(tag) + Counted(text);
}
std::string Number(const std::string& tag, uint32_t value, uint8_t type = 8)
{
    return std::string{char(type), '\0'} + Counted(tag) + Le32(value);
}
const std::string kHead = "HTTP/1.0 200 \r\nDate: Thu, 17 Dec 2026 03:00:00 GMT\r\nPragma: no-cache\r\n\r\n";

// The lone zero byte at the end closes the field array; without it the reader would keep waiting
// for another field. Fields passed in `more` come before the result code and the id.
std::string Reply(const std::string& id, const std::string& more = "")
{
    return kHead + more + Text("QP_A_SZ_RESULT_CODE", "0") + Text("QP_A_SZ_TRANSACTION_ID", id) + '\0';
}

// An event has no HTTP head and no closing zero byte. It begins directly with its 32-bit type,
// which is how a reader can tell it from a reply.
std::string StatusEvent(const std::string& source)
{
    return Le32(103) + Counted(source) + std::string{2, 0} + Le32(0);
}

// Sets up the engine's memory before each test and closes it afterwards, so the replies a test
// receives have to be freed within it.
class ReplyReaderTest : public testing::Test {
  protected:
    void SetUp() override { MemoryInit(); }
    void TearDown() override { MemoryCleanup(); }
};

std::string IdOf(FIELD* reply)
{
    FIELD* f = LocateFieldExact("QP_A_SZ_TRANSACTION_ID", reply);
    // A text field keeps the address of its characters in the integer `value`. A missing or null
    // id gives an empty string, which matches none of the expected ids.
    return f != nullptr && f->value != 0 ? reinterpret_cast<const char*>(f->value) : "";
}

TEST_F(ReplyReaderTest, RepliesAndEventsInOneReadComeOutInOrder)
{
    // A nested array carries its count of fields, here 2, in place of a closing zero byte; the
    // fields follow in the same form as at the top level.
    const std::string nested = std::string{9, 0} + Counted("QP_A_FA_RESULTS") + Le32(2) + Text("CN", "w01") +
                               Number("QP_A_UD_KEEPALIVE", 7);
    const std::string bytes = StatusEvent("cn=w02,o=q") + Reply("1", nested) + StatusEvent("cn=w03,o=q") + Reply("2");
    // Whole, and cut at every length: the same frames come out.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        ReplyReader reader;
        std::vector<std::string> seen;
        // The first and last cut feed one empty part, so an empty Feed must be harmless too.
        for (const std::string& part : {bytes.substr(0, cut), bytes.substr(cut)}) {
            reader.Feed(part);
            // One Feed can complete several frames, so Next is called until it asks for more.
            for (;;) {
                ReplyReader::Item item = reader.Next();
                if (item.kind == Kind::NeedMore) break;
                ASSERT_NE(item.kind, Kind::Error) << std::hex << item.error;
                if (item.kind == Kind::Event) {
                    seen.push_back("event " + std::to_string(item.eventType));
                    continue;
                }
                seen.push_back("reply " + IdOf(item.reply));
                if (IdOf(item.reply) == "1") {
                    FIELD* results = LocateFieldExact("QP_A_FA_RESULTS", item.reply);
                    ASSERT_NE(results, nullptr);
                    EXPECT_EQ(results->type, FT_FA);
                    FIELD* inner = reinterpret_cast<FIELD*>(results->value);
                    EXPECT_STREQ(reinterpret_cast<const char*>(LocateFieldExact("CN", inner)->value), "w01");
                    EXPECT_EQ(LocateFieldExact("QP_A_UD_KEEPALIVE", inner)->value, 7u);
                }
                // The caller owns the reply and must free it; nothing else in the loop does.
                FreeFields(&item.reply);
            }
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"event 103", "reply 1", "event 103", "reply 2"}));
        // All bytes belonged to complete frames, so nothing may be left waiting in the reader.
        EXPECT_FALSE(reader.Partial());
    }
}

TEST_F(ReplyReaderTest, HostileBytesGiveTheProtocolError)
{
    // Several cases announce a huge length or count but send none of the data. The reader must
    // refuse the number itself, since waiting for the rest would never end. A redirect is kept
    // apart by its own error code.
    const struct {
        const char* what;
        std::string bytes;
        uint32_t error;
    } cases[] = {
        {"bad status line", "HTTP/x.y\r\n\r\n" + std::string(1, '\0'), qpenv::kReplyProtocolError},
        {"field type 17", kHead + Text("A", "b", 17) + '\0', qpenv::kReplyProtocolError},
        {"tag length 65", kHead + std::string{10, 0} + Le32(65) + std::string(65, 'x'), qpenv::kReplyProtocolError},
        {"4 GB text", kHead + std::string{10, 0} + Counted("A") + Le32(0xFFFFFFFF), qpenv::kReplyProtocolError},
        {"nested count past any reply", kHead + std::string{9, 0} + Counted("A") + Le32(0xFFFFFFFF),
         qpenv::kReplyProtocolError},
        {"header line over 512 bytes", "HTTP/1.0 200 \r\nX: " + std::string(600, 'a'), qpenv::kReplyProtocolError},
        {"status line over 512 bytes", "HTTP/1.0 200 " + std::string(600, 'a'), qpenv::kReplyProtocolError},
        {"memory handle type", kHead + Number("A", 0x1234, 14) + '\0', qpenv::kReplyProtocolError},
        {"bytes type", kHead + Number("A", 0x1234, 2) + '\0', qpenv::kReplyProtocolError},
        {"error status", "HTTP/1.0 500 \r\n\r\n", qpenv::kReplyProtocolError},
        {"redirect", "HTTP/1.0 301 Moved Permanently\r\nLocation: https://x:1\r\n\r\n", qpenv::kReplyMoved},
        {"event type below the first", Le32(50) + Counted("cn=x"), qpenv::kReplyProtocolError},
        {"event type past the last", Le32(122) + Counted("cn=x"), qpenv::kReplyProtocolError},
        {"source length past any frame", Le32(103) + Le32(0x7FFFFFFF), qpenv::kReplyProtocolError},
        {"text length past any frame", Le32(108) + Counted("cn=x") + Le32(39) + std::string(39, 'x') + Le32(0) +
                                           Le32(0x7FFFFFFF),
         qpenv::kReplyProtocolError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplyReader reader;
        reader.Feed(c.bytes);
        ReplyReader::Item item = reader.Next();
        EXPECT_EQ(item.kind, Kind::Error);
        EXPECT_EQ(item.error, c.error);
        // An error carries no reply, so there is nothing to free here.
        EXPECT_EQ(item.reply, nullptr);
    }
}

TEST_F(ReplyReaderTest, RejectedEventsAreReadToTheirEndAndTheNextFrameFollows)
{
    // 38 characters, so Counted sends it with length 39, the length accepted for an identity. The
    // lengths 38 and 40 in the cases below miss it by one on either side.
    const std::string identity = "[00000001-00000002-00000003-0004-0005]";
    const struct {
        const char* what;
        std::string frame;
        // 0 means that the event is accepted. Any other value marks an event whose content is
        // refused although its end can still be found, so the connection stays usable.
        uint32_t rejected;
    } cases[] = {
        {"identity length 38", Le32(105) + Counted("cn=x") + Le32(38) + std::string(38, 'x'), 0xD143},
        {"identity length 40 with flags after it", Le32(106) + Counted("cn=x") + Le32(40) + std::string(40, 'x') + Le32(1),
         0xD143},
        {"source of 513 bytes", Le32(103) + Le32(513) + std::string(513, 'a') + std::string{2, 0} + Le32(0), 0xD12D},
        {"source of 512 bytes", Le32(101) + Le32(512) + std::string(511, 'a') + '\0', 0},
        {"message", Le32(108) + Counted("cn=x") + Counted(identity) + Le32(1) + Counted("hi"), 0},
        {"type the agent never sends", Le32(104) + Counted("cn=x"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplyReader reader;
        // The reply follows without a break. If the reader took one byte too many or too few for
        // the event, the reply would not be recognised.
        const std::string bytes = c.frame + Reply("7");
        // Byte by byte: a frame is never taken before it has fully arrived.
        std::vector<ReplyReader::Item> items;
        for (char b : bytes) {
            reader.Feed(std::string(1, b));
            for (ReplyReader::Item item = reader.Next(); item.kind != Kind::NeedMore; item = reader.Next())
                items.push_back(item);
        }
        // Exactly the event and the reply: no frame is reported early, twice or in pieces.
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].kind, Kind::Event);
        EXPECT_EQ(items[0].rejected, c.rejected);
        ASSERT_EQ(items[1].kind, Kind::Reply);
        EXPECT_EQ(IdOf(items[1].reply), "7");
        FreeFields(&items[1].reply);
    }
}

TEST_F(ReplyReaderTest, DeepNestingIsRefused)
{
    std::string bytes = kHead;
    // Each round opens an array whose single field is the next array, giving 40 levels. The
    // lengths and counts are all valid, so the depth is what has to be refused.
    for (int depth = 0; depth < 40; ++depth) bytes += std::string{9, 0} + Counted("A") + Le32(1);
    ReplyReader reader;
    reader.Feed(bytes + Number("B", 1));
    EXPECT_EQ(reader.Next().kind, Kind::Error);
}

TEST_F(ReplyReaderTest, FieldArraysGoOutAsTheyCameIn)
{
    // Length 0 after the last tag makes a null text. With the result code and the id that Reply
    // adds, five fields come out.
    const std::string bytes = Reply("9", Text("QP_A_SZ_DN", "cn=a b,o=q", 13) + Number("QP_A_UD_BUILD", 3) +
                                             std::string{10, 0} + Counted("QP_A_SZ_NULL") + Le32(0));
    ReplyReader reader;
    reader.Feed(bytes);
    ReplyReader::Item item = reader.Next();
    ASSERT_EQ(item.kind, Kind::Reply);
    const qpwire::Fields wire = qpenv::WireFieldsOf(item.reply);
    ASSERT_EQ(wire.size(), 5u);
    EXPECT_EQ(wire[0].type, 13);
    EXPECT_EQ(wire[0].text, "cn=a b,o=q");
    EXPECT_EQ(wire[1].number, 3u);
    EXPECT_TRUE(wire[2].null);
    // In the form encoding a space becomes "+", while "=" and "," become %3d and %2c with
    // lower-case digits. The type 13 survives the whole way from the reply to the request.
    EXPECT_EQ(qpwire::EncodeForm({wire[0]}), "&tag=QP_A_SZ_DN&cmd=0&val=cn%3da+b%2co%3dq&type=13");
    FreeFields(&item.reply);
}

}  // namespace
