// The client side of the messaging agent's client/server protocol, without any I/O: request bodies made of
// form groups ("&tag=..&cmd=..&val=..&type=.."), the request text, and a reader that splits the bytes of a
// connection into frames: replies (an HTTP/1.0 status line and headers, then binary field records ending in
// a zero byte, or a file/error body) and the event frames the agent pushes between replies.
// Shared by the command-line clients, the Windows client engine and the load clients of the benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire/event_types.h"

namespace qpwire {

// Field types of the wire format.
inline constexpr uint8_t kTypeNumber = 8;   // 32-bit unsigned
inline constexpr uint8_t kTypeArray = 9;    // nested field array
inline constexpr uint8_t kTypeText = 10;
inline constexpr uint8_t kTypeMulti = 12;   // multi-valued array
inline constexpr uint8_t kTypeDn = 13;      // distinguished-name text

// One field of a request or reply: texts in `text`, numbers in `number`, arrays in `nested`.
struct Field {
    std::string tag;
    uint8_t type = kTypeText;
    uint8_t method = 0;
    std::string text;
    uint32_t number = 0;
    std::vector<Field> nested;
    bool null = false;  // a text sent as null (length 0 in a reply)

    static Field Text(std::string tag, std::string text, uint8_t type = kTypeText)
    {
        Field f;
        f.tag = std::move(tag);
        f.type = type;
        f.text = std::move(text);
        return f;
    }
    static Field Number(std::string tag, uint32_t number, uint8_t type = kTypeNumber)
    {
        Field f;
        f.tag = std::move(tag);
        f.type = type;
        f.number = number;
        return f;
    }
    static Field Array(std::string tag, std::vector<Field> nested, uint8_t type = kTypeArray)
    {
        Field f;
        f.tag = std::move(tag);
        f.type = type;
        f.nested = std::move(nested);
        return f;
    }
    bool IsText() const { return type == kTypeText || type == kTypeDn; }
    bool IsArray() const { return type == kTypeArray || type == kTypeMulti; }
};

using Fields = std::vector<Field>;

// The first field tagged `tag` (exact) in `fields`, or null; `Find` also looks into nested arrays.
const Field* FindTop(const Fields& fields, std::string_view tag);
const Field* Find(const Fields& fields, std::string_view tag);
// The text of the first such field, or `fallback`.
std::string TextOf(const Fields& fields, std::string_view tag, const std::string& fallback = "");

// ---- Requests ---------------------------------------------------------------------------------------------

// The method character of a method byte ('0' for a method without one).
char MethodCharacter(uint8_t method);
// The method byte of a method character (0 for an unknown one).
uint8_t MethodOfCharacter(char c);
// The form groups of `fields` in order; nested arrays follow their count group; fields of method 1 and of
// types 2 and 14 are not sent (nor counted).
std::string EncodeForm(const Fields& fields);
// A whole request: "POST /command HTTP/1.0", the Host header (sent with "login" only, as the protocol's
// clients do), the empty line, and the body line.
std::string BuildRequest(std::string_view command, const Fields& fields, std::string_view host, uint16_t port);

// ---- Replies and events -----------------------------------------------------------------------------------

struct Reply {
    int status = 0;
    std::string head;     // status line and headers
    bool protocol = false;  // a protocol reply (records), not a file or error body
    Fields fields;        // protocol replies: the records, result code and transaction ID included
    std::string body;     // other replies: the body
    // The client result code (QP_A_SZ_RESULT_CODE), or none when the reply has none or it is no number.
    std::optional<uint32_t> Result() const;
    std::string TransactionId() const { return TextOf(fields, "QP_A_SZ_TRANSACTION_ID"); }
};

// What the bytes of a connection hold next.
struct Frame {
    enum class Kind { Reply, Event } kind = Kind::Reply;
    Reply reply;
    Event event;
};

// Splits a connection's bytes into frames. Feed it what arrives; Next gives each complete frame in order.
class FrameReader {
  public:
    enum class Status { Frame, NeedMore, Error };

    void Feed(std::string_view bytes) { pending_.append(bytes); }
    // The next complete frame into *frame. NeedMore: wait for more bytes (with `ended`, the peer has closed:
    // a reply whose body runs to the end is complete then). Error: the bytes break the protocol (*error
    // says how); the connection is of no further use.
    Status Next(Frame* frame, std::string* error, bool ended = false);
    size_t Pending() const { return pending_.size(); }
    // The bytes fed and not yet taken as frames.
    std::string_view PendingBytes() const { return pending_; }

  private:
    std::string pending_;
};

// Decoders over a byte range, for the reader and its tests. `*at` moves past what was decoded; NeedMore
// leaves it unspecified. An event is read by ReadEventFrame; one that it rejects, or of a type no agent
// sends, is an Error here.
FrameReader::Status DecodeRecords(std::string_view bytes, size_t* at, Fields* out, std::string* error);
FrameReader::Status DecodeEvent(std::string_view bytes, size_t* at, Event* out, std::string* error);

// A readable description of an event, with `name` turning DNs into shorter names. Message texts are
// shown plain: an RTF body (a Windows client's) as its text without formatting.
std::string DescribeEvent(const Event& event, std::string (*name)(const std::string& dn) = nullptr);
// The short name of a user's DN, its "cn=" value ("bob" for "cn=bob,ou=users,o=x"); any other text unchanged.
std::string ShortName(const std::string& dn);
// The name of a status value (2 "available", 3 "busy" ...).
std::string StatusName(uint32_t status);
// The status value of a name ("available", "busy", "away", "idle", "offline"), or none.
std::optional<uint16_t> StatusOfName(std::string_view name);

}  // namespace qpwire
