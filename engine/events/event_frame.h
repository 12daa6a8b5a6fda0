// The engine's reader of one pushed event frame: the 4-byte type, the counted source DN and the type's
// payload (all numbers 4-byte little-endian). A frame whose fields break a limit but whose lengths still
// tell where it ends is read to its end and reported as rejected, so that the stream stays in step; a
// frame whose end cannot be known (an unknown type, a length no agent writes) breaks the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qpenv {

inline constexpr uint32_t kEventFirstType = 101;
inline constexpr uint32_t kEventLastType = 121;
// Longest source DN, its terminator included.
inline constexpr uint32_t kEventMaxSource = 512;
// The length of a conference identity's text: 38 characters and the terminator.
inline constexpr uint32_t kEventIdentityLength = 39;
// Why a frame was rejected.
inline constexpr uint32_t kEventSourceTooLong = 0xD12D;
inline constexpr uint32_t kEventBadIdentity = 0xD143;

struct EventFrame {
    uint32_t type = 0;
    std::string source;       // empty when the frame has none
    std::string conference;   // the identity text (38 characters), when the type carries one
    uint32_t flags = 0;       // conference flags
    uint16_t status = 0;      // presence status (103)
    std::string text;         // status text, message body, invitation text or file name
    bool hasText = false;     // false for a text length of 0
    uint32_t size = 0;        // file size (109)
};

enum class EventRead {
    NeedMore,  // the frame has not fully arrived
    Frame,     // *frame holds it
    Rejected,  // read to its end, not usable: *code says why
    Broken,    // its end cannot be known: the connection is of no further use
};

// Reads the frame at the start of `bytes`. On Frame and Rejected, *used is its length.
EventRead ReadEventFrame(std::string_view bytes, size_t* used, EventFrame* frame, uint32_t* code);

}  // namespace qpenv
