#include "engine/transport/reply_reader.h"

#include "engine/transport/wire_fields.h"

namespace qpenv {
namespace {

// True when every line of `head` (up to its first empty line, or all of it) fits the line limit; an
// unfinished last line counts too, so that a peer cannot grow one without end.
bool LinesFit(std::string_view head)
{
    size_t start = 0;
    while (start < head.size()) {
        const size_t end = head.find('\n', start);
        const size_t length = (end == std::string_view::npos ? head.size() : end + 1) - start;
        if (length > kMaxHeaderLine) return false;
        if (end == std::string_view::npos) break;
        if (end - start <= 1) break;  // the empty line ends the head
        start = end + 1;
    }
    return true;
}

// Types whose values the field arrays own as pointers: the writer never sends them, and a number read from
// the wire must never be taken for one.
bool OwnedPointerType(uint8_t type)
{
    return type == 1 || type == FT_BYTES || type == FT_MEMORY || type == FT_NFA;
}

bool SafeTypes(const qpwire::Fields& fields)
{
    for (const qpwire::Field& f : fields) {
        if (OwnedPointerType(f.type)) return false;
        if (f.IsArray() && !SafeTypes(f.nested)) return false;
    }
    return true;
}

ReplyReader::Item Failure(uint32_t code)
{
    ReplyReader::Item item;
    item.kind = ReplyReader::Kind::Error;
    item.error = code;
    return item;
}

}  // namespace

ReplyReader::Item ReplyReader::Next()
{
    const std::string_view pending = frames_.PendingBytes();
    if (pending.size() >= 4 && pending.substr(0, 4) == "HTTP") {
        const size_t headEnd = pending.find("\r\n\r\n");
        if (!LinesFit(pending.substr(0, headEnd == std::string_view::npos ? pending.size() : headEnd + 2)))
            return Failure(kReplyProtocolError);
        if (headEnd != std::string_view::npos) {
            // Only a protocol reply carries records; any other status has no body this engine reads.
            const std::string_view status = pending.size() >= 12 ? pending.substr(9, 3) : std::string_view();
            if (status == "301") return Failure(kReplyMoved);
            if (status != "200") return Failure(kReplyProtocolError);
        }
    }
    if (pending.size() >= 4 && pending.substr(0, 4) != "HTTP") {
        Item item;
        size_t used = 0;
        switch (qpwire::ReadEventFrame(pending, &used, &item.event, &item.rejected)) {
        case qpwire::EventRead::NeedMore: return {};
        case qpwire::EventRead::Broken: return Failure(kReplyProtocolError);
        case qpwire::EventRead::Frame:
        case qpwire::EventRead::Rejected: break;
        }
        std::string rest(pending.substr(used));
        frames_ = qpwire::FrameReader();
        frames_.Feed(rest);
        item.kind = Kind::Event;
        item.eventType = item.event.type;
        return item;
    }
    qpwire::Frame frame;
    std::string error;
    switch (frames_.Next(&frame, &error)) {
    case qpwire::FrameReader::Status::NeedMore: return {};
    case qpwire::FrameReader::Status::Error: return Failure(kReplyProtocolError);
    case qpwire::FrameReader::Status::Frame: break;
    }
    Item item;
    if (!frame.reply.protocol || !SafeTypes(frame.reply.fields)) return Failure(kReplyProtocolError);
    if (RESULT rc = FieldArrayOf(frame.reply.fields, &item.reply)) return Failure(rc);
    item.kind = Kind::Reply;
    item.status = frame.reply.status;
    return item;
}

}  // namespace qpenv
