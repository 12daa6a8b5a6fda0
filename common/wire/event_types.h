// The events a messaging agent pushes onto a client's connection between replies: their type numbers,
// one name each for the agent that writes them and every client that reads them, and the one reader of an
// event frame. Wire form, all numbers 4-byte little-endian: the type, the counted source DN, then the
// type's payload (conference identity as a counted 39-byte GUID text, flags, counted texts, a 2-byte
// status, a file size). A counted field's length includes its terminator; length 0 is an absent text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/wire/client_result_codes.h"

// Event types. 114 and 115 also end a client's session (the agent sends 114 to a connection whose
// account logged in elsewhere; a client reports 115 when its connection is lost); 120 is a client's own
// poll while a connect waits and never comes from an agent.
inline constexpr uint32_t QP_EVENT_INVALID_RECIPIENT = 101;
inline constexpr uint32_t QP_EVENT_UNDELIVERABLE = 102;
inline constexpr uint32_t QP_EVENT_STATUS_CHANGE = 103;
inline constexpr uint32_t QP_EVENT_CONFERENCE_CLOSED = 105;
inline constexpr uint32_t QP_EVENT_JOINED = 106;
inline constexpr uint32_t QP_EVENT_LEFT = 107;
inline constexpr uint32_t QP_EVENT_MESSAGE = 108;
inline constexpr uint32_t QP_EVENT_FILE = 109;
inline constexpr uint32_t QP_EVENT_TYPING = 112;
inline constexpr uint32_t QP_EVENT_NOT_TYPING = 113;
inline constexpr uint32_t QP_EVENT_LOGGED_IN_ELSEWHERE = 114;
inline constexpr uint32_t QP_EVENT_CONNECTION_LOST = 115;
inline constexpr uint32_t QP_EVENT_INVITE = 117;
inline constexpr uint32_t QP_EVENT_INVITE_NOTIFY = 118;
inline constexpr uint32_t QP_EVENT_REJECTED = 119;
inline constexpr uint32_t QP_EVENT_CONNECT_WAITING = 120;
inline constexpr uint32_t QP_EVENT_AUTO_REPLY = 121;

namespace qpwire {

inline constexpr uint32_t kEventFirstType = QP_EVENT_INVALID_RECIPIENT;
inline constexpr uint32_t kEventLastType = QP_EVENT_AUTO_REPLY;
// Longest source DN, its terminator included.
inline constexpr uint32_t kEventMaxSource = 512;
// The length of a conference identity's text: 38 characters and the terminator.
inline constexpr uint32_t kEventIdentityLength = 39;
// Why a frame was rejected: QP_ERR_TEXT_TOO_LONG for a source past kEventMaxSource, or a bad identity.
inline constexpr uint32_t kEventBadIdentity = 0xD143;

// True for the types an agent writes (101 to 103, 105 to 109, 112 to 115, 117 to 119, 121); the other
// numbers of the range have an empty payload and no writer.
bool AgentSendsEvent(uint32_t type);

// A decoded event frame; the members its type carries are set.
struct Event {
    uint32_t type = 0;
    std::string source;       // a DN (whose status, who sent, who joined ...); empty when absent
    std::string conference;   // the identity text (38 characters), when the type carries one
    uint32_t flags = 0;       // conference flags
    uint16_t status = 0;      // presence status (103)
    std::string text;         // status text, message body, invitation text, file name or auto-reply
    bool hasText = false;     // false for a text length of 0
    uint32_t size = 0;        // file size (109)
};

enum class EventRead {
    NeedMore,  // the frame has not fully arrived
    Frame,     // *frame holds it
    Rejected,  // read to its end, not usable: *code says why
    Broken,    // its end cannot be known: the connection is of no further use
};

// Reads the frame at the start of `bytes`. On Frame and Rejected, *used is its length. A frame whose
// fields break a limit but whose lengths still tell where it ends is read to its end and rejected, so that
// the stream stays in step; on NeedMore, *code already says so when a field seen so far breaks a limit.
EventRead ReadEventFrame(std::string_view bytes, size_t* used, Event* frame, uint32_t* code);

}  // namespace qpwire
