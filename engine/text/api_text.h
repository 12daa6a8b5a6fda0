// Texts as they cross the engine's function interface: 8-bit text that goes to the wire unchanged, or
// UTF-16, by the engine-wide encoding (QPSetTextEncoding). Inside the engine every text is UTF-8. These
// routines turn an interface text into UTF-8 and back, with the interface's buffer rules: an output is made
// empty first and a text that does not fit gives QP_E_TEXT_DOES_NOT_FIT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using QPResultCode = uint32_t;

namespace qpenv {

// 0 (8-bit text, the encoding at load) or 1 (UTF-16). Set by one thread before and after the sessions.
uint16_t ApiEncoding();
void SetApiEncoding(uint16_t encoding);

// True for a null text or an empty one.
bool ApiTextIsEmpty(const void* text);
// The UTF-8 form of an interface text (empty for null).
std::string ApiTextToUtf8(const void* text);
// Characters of an interface text: bytes in 8-bit text, 16-bit units in UTF-16.
size_t ApiTextLength(const void* text);
// Makes an interface output empty (one zero byte, or one zero unit in UTF-16); a null buffer or size 0 is
// left alone.
void ApiTextClear(void* out, uint32_t size);
// Writes UTF-8 `text` into the interface buffer `out` of `size` units (terminator included). The buffer is
// emptied first; 0, or QP_E_TEXT_DOES_NOT_FIT when the converted text does not fit (it stays empty).
QPResultCode Utf8ToApiText(const std::string& text, void* out, uint32_t size);
// Copies at most size - 1 bytes of UTF-8 `text` into `out` and terminates it (8-bit outputs that the
// interface cuts rather than refuses). Nothing for a null buffer or size 0.
void Utf8CutInto(const std::string& text, char* out, uint32_t size);

}  // namespace qpenv
