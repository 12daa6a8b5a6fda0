// Rich text (RTF) as message bodies carry it, and its plain form. The archive keeps the plain text of a
// message that came without one (RtfToText, byte for byte as the conversation format has always had it);
// clients that show no formatting read a body's plain text in UTF-8 (RtfToPlainUtf8), and a client that
// cannot make RTF otherwise writes a plain text as a minimal RTF document (PlainUtf8ToRtf).
//
// Every routine keeps no state between calls and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "server/base/types.h"

// RtfToText results.
inline constexpr RESULT RTF_OK = 0;
inline constexpr RESULT RTF_STACK_UNDERFLOW = 1;  // a closing brace without an open group
inline constexpr RESULT RTF_STACK_OVERFLOW = 2;   // no memory for a group
inline constexpr RESULT RTF_UNMATCHED_BRACE = 3;  // groups still open at the end
inline constexpr RESULT RTF_INVALID_HEX = 4;      // a hexadecimal escape with a non-hexadecimal digit
inline constexpr RESULT RTF_END_OF_FILE = 7;      // input ended inside a control word

// Converts RTF to plain text (no formatting); `output` may be `input` itself. The output always ends
// with a NUL, also when conversion stops early on an error. A hexadecimal escape gives the byte of its
// value, a Unicode escape nothing but its fallback character.
RESULT RtfToText(const char* input, char* output);

// True when `text` is an RTF document (it begins with "{\rtf").
bool IsRtf(std::string_view text);

// The text a reader without rich text shows for a message body, in UTF-8: a body that is no RTF comes
// back unchanged (clients without rich text send the plain text itself); an RTF body gives its text
// without formatting: paragraph and line marks as line feeds (none after the last line), Unicode escapes
// as their characters (their fallback characters dropped), hexadecimal escapes as characters of the
// Windows-1252 code page (of any other code page as U+FFFD), other bytes unchanged (the body is UTF-8).
// What comes after a fault in the RTF is left out. May throw std::bad_alloc.
std::string RtfToPlainUtf8(std::string_view body);

// A minimal RTF document that shows the UTF-8 `text` in the reader's default font: backslashes and braces
// escaped, each line end (CR LF, LF or CR) a paragraph mark, tabs as tab marks, every character beyond
// ASCII and every other control character as a Unicode escape, so that the document is ASCII and holds in
// any code page. RtfToPlainUtf8 gives the text back. May throw std::bad_alloc.
std::string PlainUtf8ToRtf(std::string_view text);
