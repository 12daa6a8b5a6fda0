/*
 * Turns the bytes received on a client connection into replies and events, and builds the requests
 * sent the other way. FrameReader::Next chooses by the first four buffered bytes: "HTTP" starts a
 * reply, anything else is decoded as an event. The decoders move a cursor and answer NeedMore when
 * the bytes run out; the buffer is cut only after a whole frame, so an incomplete one is decoded
 * again from its start on the next call. Fields go out as form text and come back as binary
 * records, with the same Field type for both. The remaining functions look up fields and put
 * events into words.
 */
#include "common/wire/client_proto.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <strings.h>

#include "server/base/little_endian.h"
#include "server/base/rtf_text.h"
#include "server/base/url_form.h"

namespace qpwire {
namespace {

// Bounds that keep a hostile or broken peer from making the reader hold or loop without limit.
constexpr size_t kMaxHead = 16384;
// Includes the terminating zero, so the longest tag has 63 characters.
constexpr uint32_t kMaxTagLength = 64;
constexpr uint8_t kMaxType = 16;
// 16 MiB. It bounds a single text with its terminating zero, and also a reply body announced by
// Content-Length.
constexpr uint32_t kMaxText = 1u << 24;
// Holds for each array by itself, not for all the records of a reply together.
constexpr uint32_t kMaxCount = 1u << 20;
// DecodeList calls itself for each level, so this also bounds the stack it uses. The outermost
// list has depth 0; 32 levels below it are accepted and the 33rd is refused.
constexpr int kMaxDepth = 32;

// Method characters and the method bytes they stand for.
constexpr struct {
    // The table is searched in both directions, so neither a character nor a method may appear
    // twice.
    char character;
    uint8_t method;
} kMethods[] = {{'1', 5},  {'2', 2},  {'3', 3},  {'4', 42}, {'5', 41}, {'6', 40}, {'7', 20}, {'8', 19},
                {'9', 17}, {'A', 16}, {'B', 15}, {'C', 14}, {'D', 12}, {'E', 10}, {'F', 6},  {'G', 4}};

using Status = FrameReader::Status;

// Returns the error status so that a caller can report and leave in one statement. `error` may be
// null.
Status Fail(std::string* error, std::string text)
{
    if (error != nullptr) *error = std::move(text);
    return Status::Error;
}

bool Have(std::string_view bytes, size_t at, size_t n)
{
    // The first test keeps the subtraction from wrapping: with 8 bytes and `at` 10, 8 - 10 would
    // become a huge number and pass. Comparing what is left with `n` also avoids an overflow in at
    // + n.
    return at <= bytes.size() && bytes.size() - at >= n;
}

uint32_t Little32(std::string_view bytes, size_t at)
{
    // Does no bounds check; the caller must have made sure with Have that four bytes are there.
    return DecodeFixed32(bytes.data() + at);
}

// A 4-byte length and that many bytes, the last of them a zero byte (not kept). Length 0: absent.
Status ReadCounted(std::string_view bytes, size_t* at, uint32_t limit, std::string* out, bool* present,
                   std::string* error, const char* what)
{
    if (!Have(bytes, *at, 4)) return Status::NeedMore;
    const uint32_t length = Little32(bytes, *at);
    // Checked before waiting for the bytes, so an absurd length is refused at once and the reader
    // does not go on buffering for it.
    if (length > limit) return Fail(error, std::string(what) + " length " + std::to_string(length) + " too large");
    if (!Have(bytes, *at + 4, length)) return Status::NeedMore;
    if (length > 0 && bytes[*at + 4 + length - 1] != '\0') return Fail(error, std::string(what) + " not terminated");
    *out = length == 0 ? std::string() : std::string(bytes.substr(*at + 4, length - 1));
    // Length 0 means no text and length 1 an empty one. Length 3 with "ab" and a zero byte gives
    // "ab" and moves the cursor by 7.
    if (present != nullptr) *present = length > 0;
    *at += 4 + length;
    return Status::Frame;
}

// The outermost list ignores `count` and runs to a zero type byte; a nested one has exactly
// `count` records, and a zero type in it is an error. After NeedMore or an error, the cursor and
// `out` may stand in the middle of a list, so the caller has to start over from its own saved
// position.
Status DecodeList(std::string_view bytes, size_t* at, uint32_t count, bool top, int depth, Fields* out,
                  std::string* error)
{
    if (depth > kMaxDepth) return Fail(error, "records nested too deeply");
    for (uint32_t i = 0; top || i < count; ++i) {
        if (!Have(bytes, *at, 1)) return Status::NeedMore;
        const uint8_t type = static_cast<uint8_t>(bytes[*at]);
        if (type == 0 && top) {
            ++*at;
            return Status::Frame;
        }
        if (type == 0 || type > kMaxType) return Fail(error, "record type " + std::to_string(type));
        // The fixed part of a record: type, method and the 4-byte tag length.
        if (!Have(bytes, *at, 6)) return Status::NeedMore;
        Field field;
        field.type = type;
        field.method = static_cast<uint8_t>(bytes[*at + 1]);
        const uint32_t tagLength = Little32(bytes, *at + 2);
        if (tagLength > kMaxTagLength) return Fail(error, "tag length " + std::to_string(tagLength));
        *at += 6;
        if (!Have(bytes, *at, tagLength)) return Status::NeedMore;
        if (tagLength > 0) {
            if (bytes[*at + tagLength - 1] != '\0') return Fail(error, "tag not terminated");
            field.tag = std::string(bytes.substr(*at, tagLength - 1));
        }
        *at += tagLength;
        if (field.IsText()) {
            bool present = false;
            if (Status s = ReadCounted(bytes, at, kMaxText, &field.text, &present, error, "text"); s != Status::Frame)
                return s;
            field.null = !present;
        } else {
            if (!Have(bytes, *at, 4)) return Status::NeedMore;
            field.number = Little32(bytes, *at);
            *at += 4;
            if (field.IsArray()) {
                // For an array the number is its count of direct members, whose records follow
                // immediately.
                if (field.number > kMaxCount) return Fail(error, "nested count " + std::to_string(field.number));
                if (Status s = DecodeList(bytes, at, field.number, false, depth + 1, &field.nested, error);
                    s != Status::Frame)
                    return s;
            }
        }
        out->push_back(std::move(field));
    }
    return Status::Frame;
}

void EncodeInto(const Fields& fields, std::string* out)
{
    for (const Field& f : fields) {
        if (f.method == 1 || f.type == 2 || f.type == 14) continue;
        std::string value;
        if (f.IsText()) {
            value = UrlFormEncode(f.text);
        } else if (f.IsArray()) {
            // Must leave out exactly the fields that the loop skips, or the count sent would not
            // match the members that follow. Three members of which one has method 1 are sent as
            // val=2.
            const auto sent = std::count_if(f.nested.begin(), f.nested.end(), [](const Field& n) {
                return !(n.method == 1 || n.type == 2 || n.type == 14);
            });
            value = std::to_string(sent);
        } else {
            value = std::to_string(f.number);
        }
        *out += "&tag=" + f.tag + "&cmd=" + MethodCharacter(f.method) + "&val=" + value +
                "&type=" + std::to_string(f.type);
        // Members follow their array in the same flat text; only the array's count tells where
        // they end.
        if (f.IsArray()) EncodeInto(f.nested, out);
    }
}

// The value of header `name` (without regard to case) in `head`, or none.
std::optional<std::string> Header(std::string_view head, std::string_view name)
{
    // Starting at the first line end skips the status line, which is not a header.
    size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
        // The length is compared first, so neither the colon test nor the name comparison reads
        // past the line. The colon keeps a longer header that merely begins with `name` from
        // matching.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.data(), name.data(), name.size()) == 0) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return std::string(value);
        }
        at = end;
    }
    return std::nullopt;
}

bool IsDecimal(std::string_view text)
{
    // Ten digits are enough for any 32-bit number and cannot overflow the 64-bit conversions that
    // follow.
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Looks at the outermost fields only. The pointer leads into `fields` and is valid only while that
// list is unchanged.
const Field* FindTop(const Fields& fields, std::string_view tag)
{
    for (const Field& f : fields)
        if (f.tag == tag) return &f;
    return nullptr;
}

// Searches depth first: a match nested in an earlier field wins over a later one at the top.
const Field* Find(const Fields& fields, std::string_view tag)
{
    for (const Field& f : fields) {
        if (f.tag == tag) return &f;
        if (const Field* inner = Find(f.nested, tag)) return inner;
    }
    return nullptr;
}

std::string TextOf(const Fields& fields, std::string_view tag, const std::string& fallback)
{
    const Field* f = FindTop(fields, tag);
    if (f == nullptr) return fallback;
    // The fallback stands only for a missing field; a text field that is present but null gives an
    // empty string.
    return f->IsText() ? f->text : std::to_string(f->number);
}

char MethodCharacter(uint8_t method)
{
    for (const auto& m : kMethods)
        if (m.method == method) return m.character;
    // Methods outside the table all become '0', which reads back as method 0: method 7, for
    // example, does not survive the way there and back.
    return '0';
}

uint8_t MethodOfCharacter(char c)
{
    for (const auto& m : kMethods)
        if (m.character == c) return m.method;
    return 0;
}

std::string EncodeForm(const Fields& fields)
{
    std::string out;
    EncodeInto(fields, &out);
    return out;
}

std::string BuildRequest(std::string_view command, const Fields& fields, std::string_view host, uint16_t port)
{
    std::string text = "POST /" + std::string(command) + " HTTP/1.0\r\n";
    // Only the log-in request names the host; other commands go out without any header.
    if (command == "login") text += "Host: " + std::string(host) + ":" + std::to_string(port) + "\r\n";
    text += "\r\n" + EncodeForm(fields) + "\r\n";
    return text;
}

std::optional<uint32_t> Reply::Result() const
{
    const std::string text = TextOf(fields, "QP_A_SZ_RESULT_CODE", "");
    if (!IsDecimal(text)) return std::nullopt;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // Ten digits can still exceed 32 bits, as 4294967296 does. Such a code counts as missing, not
    // as a truncated number that might look like success.
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(value);
}

Status DecodeRecords(std::string_view bytes, size_t* at, Fields* out, std::string* error)
{
    // Drops the fields of an earlier incomplete attempt, which would otherwise appear twice after
    // the retry.
    out->clear();
    return DecodeList(bytes, at, 0, true, 0, out, error);
}

Status DecodeEvent(std::string_view bytes, size_t* at, Event* out, std::string* error)
{
    size_t used = 0;
    uint32_t code = 0;
    // A cursor beyond the end gives an empty view, because substr would throw.
    const std::string_view rest = *at <= bytes.size() ? bytes.substr(*at) : std::string_view();
    const EventRead read = ReadEventFrame(rest, &used, out, &code);
    // This reader has no use for a frame it cannot show whole: a broken limit ends the connection at once.
    if (code == QP_ERR_TEXT_TOO_LONG) return Fail(error, "event source too long");
    if (code == kEventBadIdentity) return Fail(error, "conference identity length");
    switch (read) {
    case EventRead::NeedMore: return Status::NeedMore;
    case EventRead::Broken:
    case EventRead::Rejected: return Fail(error, "broken event of type " + std::to_string(out->type));
    case EventRead::Frame: break;
    }
    if (!AgentSendsEvent(out->type)) return Fail(error, "unknown event type " + std::to_string(out->type));
    *at += used;
    return Status::Frame;
}

Status FrameReader::Next(Frame* frame, std::string* error, bool ended)
{
    // Four bytes are needed to tell a reply from an event.
    if (pending_.size() < 4) return Status::NeedMore;
    const std::string_view bytes(pending_);
    size_t at = 0;
    if (bytes.substr(0, 4) != "HTTP") {
        frame->kind = Frame::Kind::Event;
        const Status s = DecodeEvent(bytes, &at, &frame->event, error);
        if (s == Status::Frame) pending_.erase(0, at);
        return s;
    }
    frame->kind = Frame::Kind::Reply;
    Reply& reply = frame->reply;
    // The frame is reset and filled step by step, even when the result is NeedMore or Error, so
    // its content counts only after Status::Frame.
    reply = Reply{};
    const size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return bytes.size() > kMaxHead ? Fail(error, "reply head too long") : Status::NeedMore;
    if (headEnd > kMaxHead) return Fail(error, "reply head too long");
    reply.head = std::string(bytes.substr(0, headEnd + 4));
    // In "HTTP/1.0 200" the space is at index 8 and the code at 9 to 11, hence at least 12
    // characters.
    if (reply.head.compare(0, 7, "HTTP/1.") != 0 || reply.head.size() < 12 || reply.head[8] != ' ')
        return Fail(error, "bad status line");
    const std::string code = reply.head.substr(9, 3);
    if (!IsDecimal(code)) return Fail(error, "bad status line");
    reply.status = std::atoi(code.c_str());
    at = headEnd + 4;
    if (const auto length = Header(reply.head, "Content-Length")) {
        if (!IsDecimal(*length) || std::strtoull(length->c_str(), nullptr, 10) > kMaxText)
            return Fail(error, "bad Content-Length");
        const size_t n = std::strtoull(length->c_str(), nullptr, 10);
        if (!Have(bytes, at, n)) return Status::NeedMore;
        reply.body = std::string(bytes.substr(at, n));
        // `bytes` is a view of this buffer, so the body has to be copied out before the erase.
        pending_.erase(0, at + n);
        return Status::Frame;
    }
    if (reply.status != 200) {
        // Error replies carry no length: their small body runs to the end of the connection.
        if (!ended) return Status::NeedMore;
        reply.body = std::string(bytes.substr(at));
        pending_.clear();
        return Status::Frame;
    }
    // A reply with status 200 and no length carries records, which end with their own zero byte
    // and so need no closed connection.
    reply.protocol = true;
    const Status s = DecodeRecords(bytes, &at, &reply.fields, error);
    if (s == Status::Frame) pending_.erase(0, at);
    return s;
}

std::string ShortName(const std::string& dn)
{
    // For "cn=bob,o=acme" the comma is at 6, so 6 - 3 = 3 characters give "bob". Without a comma
    // the count is still huge after the subtraction, and substr takes the whole rest.
    if (dn.size() > 3 && strncasecmp(dn.c_str(), "cn=", 3) == 0) return dn.substr(3, dn.find(',') - 3);
    return dn;
}

std::string StatusName(uint32_t status)
{
    switch (status) {
    case 0: return "hidden";
    case 1: return "offline";
    case 2: return "available";
    case 3: return "busy";
    case 4: return "away";
    case 5: return "idle";
    case 6: return "unknown";
    default: return "status " + std::to_string(status);
    }
}

std::optional<uint16_t> StatusOfName(std::string_view name)
{
    // Compares with StatusName so that both directions use the same words. Only 1 to 5 can be
    // chosen by name; "hidden" and "unknown" give none.
    for (uint16_t s = 1; s <= 5; ++s)
        if (strcasecmp(StatusName(s).c_str(), std::string(name).c_str()) == 0) return s;
    return std::nullopt;
}

std::string DescribeEvent(const Event& e, std::string (*name)(const std::string& dn))
{
    // `name` may be null, in which case the source is shown as it came; ShortName has the fitting
    // signature.
    const std::string who = name != nullptr ? name(e.source) : e.source;
    const std::string in = e.conference.empty() ? "" : " (conference " + e.conference + ")";
    switch (e.type) {
    case QP_EVENT_STATUS_CHANGE:
        return who + " is now " + StatusName(e.status) + (e.hasText ? ": " + e.text : "");
    // Messages and automatic replies carry rich text, which is reduced to plain text here; the
    // texts of the other events are shown unchanged.
    case QP_EVENT_MESSAGE: return "message from " + who + in + ": " + RtfToPlainUtf8(e.text);
    case QP_EVENT_AUTO_REPLY: return "auto-reply from " + who + in + ": " + RtfToPlainUtf8(e.text);
    case QP_EVENT_UNDELIVERABLE: return "message to " + who + " could not be delivered" + in;
    case QP_EVENT_JOINED: return who + " joined" + in;
    case QP_EVENT_LEFT: return who + " left" + in;
    case QP_EVENT_CONFERENCE_CLOSED: return "conference closed by " + who + in;
    case QP_EVENT_TYPING: return who + " is typing" + in;
    case QP_EVENT_NOT_TYPING: return who + " stopped typing" + in;
    case QP_EVENT_INVITE: return who + " invites you" + in + (e.hasText ? ": " + e.text : "");
    case QP_EVENT_INVITE_NOTIFY: return who + " was invited" + in;
    case QP_EVENT_REJECTED: return who + " declined" + in;
    case QP_EVENT_FILE:
        return who + " offers file " + e.text + " (" + std::to_string(e.size) + " bytes)" + in;
    case QP_EVENT_LOGGED_IN_ELSEWHERE: return "logged in elsewhere: this session has ended";
    case QP_EVENT_CONNECTION_LOST: return "the server is stopping";
    default: return "event " + std::to_string(e.type) + " from " + who;
    }
}

}  // namespace qpwire
