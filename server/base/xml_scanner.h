// XML scanner: a small forward-only scanner over an XML text held in memory, enough for the
// system's own flat documents (the conversation record, status documents). It steps from tag to tag,
// keeps a stack of the open elements' names, reads a start tag's attributes, returns an element's text or a
// CDATA section by address and length (optionally copied), skips whole elements and turns tag names into
// numbers through a caller's table. It does not validate, does not decode entities (XMLToString and
// StringToXML do that, separately) and never modifies the text. XmlAppendText is the escaper for every
// XML or HTML text the system writes.
//
// Safety: no routine reads outside [text, text + length) (the text need not be terminated when a length
// is given), writes past a buffer's size, or allocates. Hostile input (deep nesting, unterminated
// elements, huge names or values, text ending mid-tag) yields a code, never a crash. Every stepping routine
// either moves the position forward or returns a code of 2000 or more, so a loop "until a code of 2000 or
// more" always ends.
//
// Threads: a scanner record belongs to one thread for one pass; the text must stay unchanged and in place
// while it is scanned. The routines keep no other state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/base/types.h"

// Result codes (16-bit, not component codes: 1000-1999 mean found or a kind of item, 2000-4999 not
// found, the end or failure).
inline constexpr RESULT XML_OK = 0;                  // a start tag was read; success of the others
inline constexpr RESULT XML_ATTRIBUTE_FOUND = 1000;  // attribute found
inline constexpr RESULT XML_DECLARATION = 1001;      // "<?...>" or "<!...>" read
inline constexpr RESULT XML_CDATA = 1002;            // a CDATA section begins
inline constexpr RESULT XML_UNKNOWN_TAG = 1003;      // GetNextTag: a start tag not in the table
inline constexpr RESULT XML_CLOSING_TAG = 1004;      // a closing tag was read
inline constexpr RESULT XML_END = 2000;              // end of the text, or the element's end not found
inline constexpr RESULT XML_NO_ATTRIBUTE = 2001;     // attribute not found, or not inside a start tag
inline constexpr RESULT XML_EMPTY_ELEMENT = 2002;    // the element has no content ("<a/>")
inline constexpr RESULT XML_NO_CDATA = 2003;         // not inside a CDATA section, or no "]]>"
inline constexpr RESULT XML_NOT_XML = 2004;          // empty, 4 characters or fewer, or no leading "<"
inline constexpr RESULT XML_NO_SCANNER = 2005;       // no scanner record given
inline constexpr RESULT XML_BAD_CLOSING_TAG = 3001;  // a closing tag ran into "<" before its ">"
inline constexpr RESULT XML_CUT = 3002;              // the value did not fit the buffer and was cut
// Limits of the scanner record (this implementation's choice). Both stop the pass: the scanner moves to
// the end of the text, so every later step answers 2000.
inline constexpr RESULT XML_TOO_DEEP = 3003;       // a start tag would open a 21st element
inline constexpr RESULT XML_NAME_TOO_LONG = 3004;  // a tag name of more than 511 characters

inline constexpr uint16_t XML_MAX_DEPTH = 20;  // open elements kept on the stack
inline constexpr size_t XML_MAX_NAME = 511;    // longest tag name
inline constexpr size_t XML_NAME_SLOT = XML_MAX_NAME + 1;
inline constexpr size_t XML_ENCODING_SIZE = 20;  // 19 characters and the terminator
// Default size of the callers' name and value buffers (the system's callers use 256-byte buffers).
inline constexpr size_t XML_BUFFER_SIZE = 256;

// The scanner record: one per pass, owned by the caller (usually on its stack), zeroed by XMLParserInit.
// Callers read the fields only for diagnostics; the routines below keep them consistent.
struct XMLParser {
    const char* position;                      // next character to look at
    uint32_t length;                           // length of the text
    const char* end;                           // just past the text
    int inTag;                                 // inside a tag whose ">" has not been passed
    int inCData;                               // inside a CDATA section
    const char* attributes;                    // just after the current start tag's name (or null)
    char stack[XML_MAX_DEPTH][XML_NAME_SLOT];  // names of the open elements, slot i for depth i
    char closingName[XML_NAME_SLOT];           // name of the last closing tag read
    char encoding[XML_ENCODING_SIZE];          // "encoding=" value of the last declaration
    uint16_t depth;                            // number of open elements
};

// An entry of a tag table for GetNextTag; a null tag ends the table.
struct XmlTagEntry {
    const char* tag;
    uint16_t token;
};

// Sets up a pass over `text` of `length` bytes (0 = up to the terminator). 0; 2005 without a scanner;
// 2004 for no text, a text of 4 characters or fewer, or one that does not begin (after blanks, tabs,
// carriage returns and line feeds) with "<" (every later step then answers 2000).
RESULT XMLParserInit(XMLParser* scanner, const char* text, uint32_t length);

// Reads the next tag. `name` (nameSize bytes, at least 1; may be null) receives the tag's name cut to
// fit: a closing tag's with a leading "/", "[CDATA[" for a CDATA section, a declaration's name ("xml").
// Returns 0 (start tag), 1001, 1002, 1004, 2000, 3001, 3003 or 3004. Text content is never returned:
// an element with text is skipped whole (its closing tag is not reported); read the text with
// XMLGetTagData right after the start tag.
RESULT XMLGetNextTag(XMLParser* scanner, char* name, size_t nameSize = XML_BUFFER_SIZE);

// XMLGetNextTag, then the tag's number from `table` (names compared exactly; closing tags with their "/"):
// the entry's token, else 1004 for a closing tag and 1003 for a start tag. 1001, 1002 and codes of 2000
// or more are returned as they are; 2000 also when the position did not move.
RESULT GetNextTag(XMLParser* scanner, char* name, const XmlTagEntry* table,
                  size_t nameSize = XML_BUFFER_SIZE);

// Skips the rest of the current element: its content and closing tag (or the "/>" of an empty element;
// inside a CDATA section: past its "]]>"). 0, or 2000 when the end is not found (the position is then at
// the end of the text).
RESULT XMLSkipElement(XMLParser* scanner);

// Reads tags until one has exactly the name `tag` reduced to its characters ("<" and "/" dropped, cut at
// a blank, tab or ">", at most 511 characters); a closing tag never matches. Returns the code of the tag
// found, or the first code from 2000 to 4999; `name` receives the last name read.
RESULT XMLFindTag(XMLParser* scanner, const char* tag, char* name, size_t nameSize = XML_BUFFER_SIZE);

// XMLFindTag, then XMLGetAttribute on the tag found. Codes of 2000 or more from the search are returned
// as they are (value empty).
RESULT XMLFindTagAttribute(XMLParser* scanner, const char* tag, const char* attribute, char* value,
                           size_t valueSize = XML_BUFFER_SIZE);

// Copies into `value` the value of the current start tag's attribute `attribute` (exact name; blanks
// allowed around "="; double quotes dropped). 1000 when found with its closing quote; 3002 when found but
// cut to fit valueSize - 1 characters; else 2001 with an empty value. A null `value` (or size 0) only asks
// whether the attribute is there. The position does not move.
RESULT XMLGetAttribute(XMLParser* scanner, const char* attribute, char* value,
                       size_t valueSize = XML_BUFFER_SIZE);

// As XMLGetAttribute without copying: *value gets the value's address in the text and *length (when
// given) its length. 1000 or 2001 (then *value is null and *length 0).
RESULT XMLGetAttributePtr(XMLParser* scanner, const char* attribute, const char** value, uint32_t* length);

// Inside a start tag only: the next attribute's name and value from the position, which moves past them.
// 0; 3002 when the name or value was cut to fit; 2001 at the tag's end, for a malformed attribute, or when
// not inside a start tag.
RESULT XMLGetNextAttribute(XMLParser* scanner, char* name, char* value, size_t nameSize = XML_BUFFER_SIZE,
                           size_t valueSize = XML_BUFFER_SIZE);

// The current element's content, right after its start tag: from the start tag's ">" up to the first
// "</" + the element's name followed by a blank, tab or ">". Gives its address and length (either may be
// null); with a buffer and a size copies at most size - 1 characters and a terminator. 0; 2002 for an
// empty element ("<a/>"); 2000 when the start tag or the closing tag does not end; 3002 when the copy was
// cut. Outside a start tag: 0 and nothing written. The position does not move.
RESULT XMLGetTagData(XMLParser* scanner, char* buffer, size_t size, const char** content, uint32_t* length);

// The text of the CDATA section just entered (XMLGetNextTag answered 1002), up to "]]>": address, length
// and optional copy as XMLGetTagData. 0; 2003 outside a CDATA section or without its "]]>"; 3002 when cut.
RESULT XMLGetCData(XMLParser* scanner, char* buffer, size_t size, const char** content, uint32_t* length);

// The names other modules know two of the routines above by.
inline RESULT XMLGetElementText(XMLParser* scanner, char* buffer, size_t size, const char** content,
                                uint32_t* length)
{
    return XMLGetTagData(scanner, buffer, size, content, length);
}
inline RESULT XMLSkipTag(XMLParser* scanner)
{
    return XMLSkipElement(scanner);
}

// Decodes the predefined entities of the terminated text `in` into `out` ("&amp;" "&apos;" "&quot;",
// "&gt" and "&lt" with an optional ";"; "&" and another character gives that character). Never reads
// past the terminator: an "&" sequence cut short by it ends the output. The output is never longer than
// the input: `out` needs strlen(in) + 1 bytes; it may be `in` itself. Returns `out`.
char* XMLToString(const char* in, char* out);

// Encodes the terminated text `in` as XmlAppendText does into `out`, which needs 6 * strlen(in) + 1 bytes.
// Returns the address of the output's terminator.
char* StringToXML(const char* in, char* out);

// The one escaper of the system's XML and HTML output. Appends `text` to *out so that it is well-formed
// XML 1.0 character data (element content or an attribute value between double or single quotes):
// "&", "<", ">", the double quote and the apostrophe become entities. Characters XML 1.0 cannot carry
// (control characters other than tab, LF and CR, U+FFFE and U+FFFF) become U+FFFD; a byte that does not
// begin well-formed UTF-8 is taken as the Latin-1 character of that value, so text that came in another
// 8-bit form keeps its letters. The output is at most 6 times as long as the text.
void XmlAppendText(std::string* out, std::string_view text);
// The same without the entities, for the content of a CDATA section (which the caller keeps free of "]]>").
void XmlAppendCharacters(std::string* out, std::string_view text);

// Advances *text over blanks, tabs, carriage returns and line feeds (stops at the terminator).
void skipWhite(const char** text);
