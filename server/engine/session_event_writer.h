// The event writer shared by the engine's event builders: an event's items collected as the pieces they
// are written in, and one event written under the session write lock (see session_events.h).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server/engine/session_events.h"

namespace session_event_writer {

// One event as the pieces it is written in.
class EventPieces {
  public:
    void Word(uint32_t value)
    {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[i] = char((value >> (8 * i)) & 0xFF);
        pieces_.push_back(std::move(bytes));
    }
    void Short(uint16_t value) { pieces_.push_back(std::string{char(value & 0xFF), char(value >> 8)}); }
    // Length word with the NUL, then the text and its NUL; an absent text is a length of 0 and nothing.
    void Text(const char* text)
    {
        if (text == nullptr) {
            Word(0);
            return;
        }
        std::string bytes(text, std::strlen(text) + 1);
        Word(uint32_t(bytes.size()));
        pieces_.push_back(std::move(bytes));
    }
    void Conference(const QpEventConference& conference)
    {
        std::string guid(39, '\0');
        std::memcpy(guid.data(), conference.guidText, std::min<size_t>(38, std::strlen(conference.guidText)));
        Word(39);
        pieces_.push_back(std::move(guid));
    }
    const std::vector<std::string>& pieces() const { return pieces_; }

  private:
    std::vector<std::string> pieces_;
};

// Writes the type, the source text and `payload` onto the session's connection. 0xD101 missing session or
// source; 0x8911 not connected (nothing written); 0 connected without a connection; else the first failed
// write's code (a lost connection clears the connected flag).
RESULT WriteEvent(QP_UserRecord* session, uint32_t type, const char* source, const EventPieces& payload);

}  // namespace session_event_writer
