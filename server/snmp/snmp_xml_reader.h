// The plug-in's XML reader: the base library's scanner (server/base/xml_scanner.h) with the result codes
// the plug-in's callers use, element names kept to 99 characters, and a start routine that accepts only a
// text beginning "<?xml". The scanner's rules (quoting, comments, CDATA, the stack of open elements,
// skipping an element with its content) are the base library's.
//
// Threads: a reader belongs to one thread for one pass; the text must stay in place while it is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/types.h"
#include "server/base/xml_scanner.h"

inline constexpr RESULT SNMPXML_OK = 0;                  // a start tag was read
inline constexpr RESULT SNMPXML_END = 1000;              // end of the text or a structure that can't be read
inline constexpr RESULT SNMPXML_END_TAG = 1001;          // an end tag was read (name with its "/")
inline constexpr RESULT SNMPXML_NO_ATTRIBUTE = 1002;     // attribute not found / no further attribute
inline constexpr RESULT SNMPXML_ATTRIBUTE = 1003;        // attribute found
inline constexpr RESULT SNMPXML_BAD_END_TAG = 1004;      // an end tag that runs into the next "<"
inline constexpr RESULT SNMPXML_NOT_XML = 1005;          // no text, or one not beginning "<?xml"
inline constexpr RESULT SNMPXML_NO_READER = 1006;        // no reader given
inline constexpr RESULT SNMPXML_DECLARATION = 1007;      // "<?...>" or "<!...>" read
inline constexpr RESULT SNMPXML_CDATA = 1008;            // a CDATA section begins
inline constexpr RESULT SNMPXML_CUT = 1010;              // element text cut to the buffer
inline constexpr RESULT SNMPXML_NO_TEXT = 1011;          // the element has no text
inline constexpr RESULT SNMPXML_UNKNOWN_ELEMENT = 1016;  // a start tag not in the caller's table

inline constexpr size_t SNMPXML_NAME_SIZE = 100;  // element names are cut to 99 characters

// One element name of a caller's table and its code; a null name ends the table.
struct SnmpXmlTag {
    const char* name;
    RESULT code;
};

struct SnmpXmlReader {
    XMLParser scanner;
};

// Starts a reader on `text` of `length` bytes (0: up to the terminator). 0; 1006 without a reader; 1005
// when the text is shorter than 5 bytes or does not begin with "<?xml" in any case (every later read
// then answers 1000).
RESULT XMLInit(SnmpXmlReader* reader, const char* text, uint32_t length);
// The same without the "<?xml" test.
RESULT XMLInitLine(SnmpXmlReader* reader, const char* text, uint32_t length);
// Reads the next item; `name` (SNMPXML_NAME_SIZE bytes) receives its name. 0, 1000, 1001, 1004, 1007, 1008.
RESULT XMLGetNextTag(SnmpXmlReader* reader, char* name);
// XMLGetNextTag with the name looked up in `table` (exact names, end tags with their "/"): the entry's
// code; 1001 for an end tag and 1016 for a start tag not in it; 1000 (also when nothing moved), 1004,
// 1007 and 1008 as they are.
RESULT GetNextTag(SnmpXmlReader* reader, char* name, const SnmpXmlTag* table);
// The current start tag's attribute into `value` (`size` bytes, cut to fit): 1003 found, else 1002.
RESULT XMLGetAttribute(SnmpXmlReader* reader, const char* attribute, char* value, size_t size);
// Skips the current element with its content: 0, or 1000 when its end is not found.
RESULT XMLSkipTag(SnmpXmlReader* reader);
// The current element's text (see the base scanner's XMLGetTagData): 0, 1000, 1010 or 1011.
RESULT XMLGetTagData(SnmpXmlReader* reader, char* buffer, size_t size, const char** start, uint32_t* length);
// Advances *text to the next blank, tab, carriage return or line feed, or to the terminator.
void findWhite(const char** text);
