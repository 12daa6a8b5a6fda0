// The event writer shared by the engine's event builders: an event built as the one frame it goes out
// as, and that frame handed to the program's event writer (see session_events.h).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "server/engine/session_events.h"

namespace session_event_writer {

// One event's items in their wire form, appended to one buffer.
class EventFrame {
  public:
    void Word(uint32_t value)
    {
        const char bytes[4] = {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF),
                               char(value >> 24)};
        bytes_.append(bytes, 4);
    }
    void Short(uint16_t value)
    {
        bytes_.push_back(char(value & 0xFF));
        bytes_.push_back(char(value >> 8));
    }
    // Length word with the NUL, then the text and its NUL; an absent text is a length of 0 and nothing.
    void Text(const char* text)
    {
        if (text == nullptr) {
            Word(0);
            return;
        }
        const size_t length = std::strlen(text) + 1;
        Word(uint32_t(length));
        bytes_.append(text, length);
    }
    void Conference(const QpEventConference& conference)
    {
        Word(39);
        const size_t length = std::min<size_t>(38, std::strlen(conference.guidText));
        bytes_.append(conference.guidText, length);
        bytes_.append(39 - length, '\0');
    }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

// Hands the type, the source text and `payload`, as one frame, to the engine's event writer for the
// session's connection. 0xD101 missing session or source; 0x8911 not connected (nothing written); 0
// connected without a connection or without a writer; else the writer's code (a lost connection clears
// the connected flag).
RESULT WriteEvent(QP_UserRecord* session, uint32_t type, const char* source, const EventFrame& payload);

}  // namespace session_event_writer
