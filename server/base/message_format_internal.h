// Internals of the message formatter: the placeholder grammar, shared by its source files; not for other
// modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/types.h"

namespace zdpfmt {

inline constexpr int kMaxPlaceholders = 8;

// One placeholder as the text spells it.
struct Placeholder {
    bool conditional = false;  // "%?": the text up to "]" depends on the argument
    char flag = '\0';          // '-', '0', '#' or none
    int width = 0;
    bool handle = false;  // "h": the text argument is a memory-manager handle
    char conversion = '\0';
    char pairLetter = '\0';  // after "B"
    int number = 0;          // 1-8, explicit or implicit
};

// What an argument is read as, by the conversion letter of its placeholder.
enum class ArgKind { Number, Text, Handle, Time };
ArgKind KindOf(const Placeholder& placeholder);

// Receives the pieces of a message text in order.
class TextVisitor {
  public:
    virtual ~TextVisitor() = default;
    // A run of literal text (whole characters).
    virtual void Literal(const char* text, size_t length) = 0;
    // A "]" outside any placeholder.
    virtual void CloseBracket() = 0;
    virtual void Field(const Placeholder& placeholder) = 0;
};

// Walks a message text, stepping over two-byte characters of `language` whole. Returns 0, 0x9310 at a
// ninth placeholder or 0x9311 at a malformed one (the visitor has then seen the pieces before it).
RESULT WalkMessage(const char* text, int language, TextVisitor& visitor);

}  // namespace zdpfmt
