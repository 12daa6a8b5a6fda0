// Small XML tag routines over conversation records, session summaries and search results: the first
// element of a tag, one of its attributes, its text, its start tag rebuilt with double quotes, the whole
// element. They read the text as it stands (entities stay escaped) and never allocate. Any thread.
//
// Results are the client result codes named below. Lengths in and out count the terminating NUL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/base/types.h"

inline constexpr RESULT XML_ERR_TEXT = 0xD13B;          // text not usable (null, unterminated tag)
inline constexpr RESULT XML_ERR_BUFFER_SMALL = 0xD11D;  // the needed length is in the length out-value
inline constexpr RESULT XML_ERR_HIT_NOT_FOUND = 0xD13F;
inline constexpr RESULT XML_ERR_NO_ATTRIBUTE = 0xD140;
inline constexpr RESULT XML_ERR_NO_TAG = 0xD141;
inline constexpr RESULT XML_ERR_NO_CONTENT = 0xD144;

// The value of `attribute` in the first element `tag`: *value points into `text`, *length is the value's
// length plus 1, or 0 for an empty value.
RESULT XmlGetAttribute(const char* text, const char* tag, const char* attribute, const char** value,
                       uint32_t* length);
// Copies the content of the first element `tag` (at most *length - 1 bytes) and a NUL into `buffer`;
// *length becomes the bytes copied plus 1.
RESULT XmlGetElementText(const char* text, const char* tag, char* buffer, uint32_t* length);
// The first start tag `tag` rebuilt as "<tag" + ' name="value"' for each attribute in order + ">", resp.
// the whole element (rebuilt start tag, content, "</tag>"). A null buffer only asks for the length; a
// shorter one gives 0xD11D. *length is capacity in, written (or needed) length plus 1 out.
RESULT XmlRebuildStartTag(const char* text, const char* tag, char* buffer, uint32_t* length);
RESULT XmlCopyElement(const char* text, const char* tag, char* buffer, uint32_t* length);
// In a search results text: the "<iteminfo" element after the "<hit" whose `number` is `hit`. The first
// gives its `len` attribute plus 3 (0 stays 0), the second copies its content (at most capacity - 1
// bytes and a NUL). 0xD13F when there is no such hit.
RESULT XmlHitItemInfoLength(const char* results, uint32_t hit, uint32_t* length);
RESULT XmlHitItemInfo(const char* results, uint32_t hit, char* buffer, uint32_t capacity);

// ---- The same over bounded text, for callers holding records that need not end with a NUL.
namespace xmltags {

struct Element {
    size_t start = 0;         // '<' of the start tag
    size_t startEnd = 0;      // one past the start tag's '>'
    size_t contentEnd = 0;    // where the end tag begins (== startEnd for an empty element)
    size_t end = 0;           // one past the end tag (or the start tag for "<tag/>")
    bool selfClosing = false;
    bool closed = false;      // an end tag was found
};

// The first element named `tag` at or after `from`: XML_ERR_NO_TAG, or XML_ERR_TEXT for a start tag
// without its '>'.
RESULT Find(std::string_view text, std::string_view tag, Element* element, size_t from = 0);
// An attribute's raw value in the element's start tag; false when absent.
bool Attribute(std::string_view text, const Element& element, std::string_view name, std::string_view* value);
// The rebuilt start tag (a '"' inside a single-quoted value becomes "&quot;").
std::string RebuildStartTag(std::string_view text, const Element& element, std::string_view tag);
inline std::string_view Content(std::string_view text, const Element& e)
{
    return text.substr(e.startEnd, e.contentEnd - e.startEnd);
}

}  // namespace xmltags
