// Splits the bytes an agent connection delivers into its frames: replies (status line, headers, field
// records up to the end mark) and the events the agent pushes between them. Replies come out as field
// arrays; events are read whole so that the replies behind them stay in step, and a rejected event whose
// end is known is read past. Bounded against a hostile
// peer: a header line over 512 bytes, a record type the writer never sends, an impossible length or count,
// or nesting past a fixed depth is a protocol error, and nothing is allocated at an announced size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/wire/client_proto.h"
#include "common/wire/event_types.h"
#include "server/base/fields.h"

namespace qpenv {

// The protocol error every malformed reply gives.
inline constexpr uint32_t kReplyProtocolError = 0xD130;
// A reply that redirects elsewhere (status 301).
inline constexpr uint32_t kReplyMoved = 0xD136;
// Longest status or header line, its line end included.
inline constexpr size_t kMaxHeaderLine = 512;

class ReplyReader {
  public:
    enum class Kind { NeedMore, Reply, Event, Error };
    struct Item {
        Kind kind = Kind::NeedMore;
        FIELD* reply = nullptr;    // Kind::Reply: the reply's fields (the caller frees them with FreeFields)
        uint32_t eventType = 0;    // Kind::Event: the event's type
        qpwire::Event event;          // Kind::Event: the event's fields
        uint32_t rejected = 0;     // Kind::Event: why the frame, read to its end, is not to be used (else 0)
        uint32_t error = 0;        // Kind::Error: kReplyProtocolError, kReplyMoved or a field-array code
        int status = 0;            // Kind::Reply: the reply's status code
    };

    // Adds bytes read from the connection.
    void Feed(std::string_view bytes) { frames_.Feed(bytes); }
    // The next complete frame, NeedMore when it has not fully arrived, or Error (the connection is of no
    // further use then).
    Item Next();
    // True while part of a frame has arrived and the rest has not.
    bool Partial() const { return frames_.Pending() > 0; }
    // Forgets every byte (after a disconnect).
    void Reset() { frames_ = qpwire::FrameReader(); }

  private:
    qpwire::FrameReader frames_;
};

}  // namespace qpenv
