// The plug-in's XML reader over the base library's scanner.
#include "server/snmp/snmp_xml_reader.h"

#include <cstring>

#include "server/base/ascii_case.h"

namespace {

// The plug-in's code for a base scanner code of a stepping routine.
RESULT StepCode(RESULT base)
{
    // The default folds the scanner's remaining results into 1000, so callers need one test for
    // the end of the text and for structures that can't be read.
    switch (base) {
        case XML_OK:
            return SNMPXML_OK;
        case XML_DECLARATION:
            return SNMPXML_DECLARATION;
        case XML_CDATA:
            return SNMPXML_CDATA;
        case XML_CLOSING_TAG:
            return SNMPXML_END_TAG;
        case XML_BAD_CLOSING_TAG:
            return SNMPXML_BAD_END_TAG;
        default:
            return SNMPXML_END;  // the end, too deep, a name too long
    }
}

}  // namespace

RESULT XMLInitLine(SnmpXmlReader* reader, const char* text, uint32_t length)
{
    if (reader == nullptr) return SNMPXML_NO_READER;
    const RESULT rc = XMLParserInit(&reader->scanner, text, length);
    if (rc == XML_NO_SCANNER) return SNMPXML_NO_READER;
    // Failures other than a missing scanner are reported as 1005.
    return rc == XML_OK ? SNMPXML_OK : SNMPXML_NOT_XML;
}

RESULT XMLInit(SnmpXmlReader* reader, const char* text, uint32_t length)
{
    if (reader == nullptr) return SNMPXML_NO_READER;
    // A null text counts as 0 bytes, and a length of 0 means that the text is measured up to its
    // terminator.
    const size_t available = text == nullptr ? 0 : length != 0 ? length : std::strlen(text);
    // The length test comes first, so the five bytes are looked at only when they exist.
    if (available < 5 || !StartsWithNoCase(std::string_view(text, 5), "<?xml")) {
        XMLParserInit(&reader->scanner, "", 0);  // leaves the reader at its end
        return SNMPXML_NOT_XML;
    }
    return XMLInitLine(reader, text, uint32_t(available));
}

RESULT XMLGetNextTag(SnmpXmlReader* reader, char* name)
{
    if (reader == nullptr) return SNMPXML_NO_READER;
    // The three arguments select the base library's overload, so this is no recursion.
    return StepCode(XMLGetNextTag(&reader->scanner, name, SNMPXML_NAME_SIZE));
}

RESULT GetNextTag(SnmpXmlReader* reader, char* name, const SnmpXmlTag* table)
{
    if (reader == nullptr) return SNMPXML_NO_READER;
    const char* before = reader->scanner.position;
    const RESULT rc = XMLGetNextTag(reader, name);
    // An unmoved position is reported as the end, so a loop that reads until 1000 can't spin on
    // one spot.
    if (reader->scanner.position == before) return SNMPXML_END;
    if (rc != SNMPXML_OK && rc != SNMPXML_END_TAG) return rc;
    // The first exact match wins. A null table is allowed and matches nothing, so start tags give
    // 1016 and end tags 1001.
    for (const SnmpXmlTag* tag = table; tag && tag->name; ++tag)
        if (std::strcmp(tag->name, name) == 0) return tag->code;
    return rc == SNMPXML_END_TAG ? SNMPXML_END_TAG : SNMPXML_UNKNOWN_ELEMENT;
}

RESULT XMLGetAttribute(SnmpXmlReader* reader, const char* attribute, char* value, size_t size)
{
    if (reader == nullptr) return SNMPXML_NO_READER;
    const RESULT rc = XMLGetAttribute(&reader->scanner, attribute, value, size);
    // A value cut to the buffer still counts as found, so the caller sees no sign of the cut.
    return rc == XML_ATTRIBUTE_FOUND || rc == XML_CUT ? SNMPXML_ATTRIBUTE : SNMPXML_NO_ATTRIBUTE;
}

RESULT XMLSkipTag(SnmpXmlReader* reader)
{
    if (reader == nullptr) return SNMPXML_NO_READER;
    return XMLSkipElement(&reader->scanner) == XML_OK ? SNMPXML_OK : SNMPXML_END;
}

RESULT XMLGetTagData(SnmpXmlReader* reader, char* buffer, size_t size, const char** start, uint32_t* length)
{
    if (reader == nullptr) return SNMPXML_NO_READER;
    // Here, unlike in XMLGetAttribute, a cut has its own code, so callers can tell shortened text
    // from whole text.
    switch (XMLGetTagData(&reader->scanner, buffer, size, start, length)) {
        case XML_OK:
            return SNMPXML_OK;
        case XML_CUT:
            return SNMPXML_CUT;
        case XML_EMPTY_ELEMENT:
            return SNMPXML_NO_TEXT;
        default:
            return SNMPXML_END;
    }
}

void findWhite(const char** text)
{
    if (text == nullptr || *text == nullptr) return;
    // Text already at a blank is not moved: "ab cd" stops after "ab", and a second call stays
    // there.
    while (**text && **text != ' ' && **text != '\t' && **text != '\r' && **text != '\n')
        ++*text;
}
