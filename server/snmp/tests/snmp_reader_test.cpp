// The plug-in's XML reader codes and the status document reader.
#include <gtest/gtest.h>

#include <string>

#include "server/snmp/snmp_status_document.h"
#include "server/snmp/snmp_xml_reader.h"

namespace {

// Checks XML reading at two levels: single reader steps and their codes on small texts, then
// ReadSnmpStatusDocument on whole documents. Document nests the given frame and values inside
// Varden, QUILLPOST and AGENT; its end argument is the complete end tag, so a frame other than
// SNMP_QPMA must bring its own, and an empty one leaves the frame open. A reader is set up by an
// init call before its tags are read, and attributes are taken from the tag read last.
std::string Document(const std::string& frame, const std::string& values,
                     const std::string& end = "</SNMP_QPMA>")
{
    return "<?xml version=\"1.0\"?>\r\n<Varden>\r\n<QUILLPOST>\r\n\t<AGENT name=\"x\" version=\"1\" "
           ">\r\n\t\t<" +
           frame + ">\r\n" + values + end + "\r\n\t</AGENT>\r\n</QUILLPOST>\r\n</Varden>\r\n";
}

TEST(SnmpXmlReader, StartNeedsXmlDeclarationAtTheFirstByte)
{
    struct Case {
        const char* text;
        RESULT rc;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><a/>", SNMPXML_OK},
        {"<?XML version=\"1.0\"?><a/>", SNMPXML_OK},
        {" <?xml version=\"1.0\"?><a/>", SNMPXML_NOT_XML},
        {"<a><b/></a>", SNMPXML_NOT_XML},
        {"<?xm", SNMPXML_NOT_XML},
        {"", SNMPXML_NOT_XML},
    };
    for (const Case& c : cases) {
        SnmpXmlReader reader;
        EXPECT_EQ(XMLInit(&reader, c.text, 0), c.rc) << c.text;
        char name[SNMPXML_NAME_SIZE];
        if (c.rc != SNMPXML_OK) {
            // A refused text still leaves the reader in a usable state: it reports the end at
            // once.
            EXPECT_EQ(XMLGetNextTag(&reader, name), SNMPXML_END) << c.text;
        }
    }
    EXPECT_EQ(XMLInit(nullptr, "<?xml?>", 0), SNMPXML_NO_READER);
    SnmpXmlReader reader;
    // Unlike XMLInit, this entry accepts leading blanks and needs no declaration.
    EXPECT_EQ(XMLInitLine(&reader, "  <a/>", 0), SNMPXML_OK);
}

TEST(SnmpXmlReader, CodesOfTheSteps)
{
    const char* text =
        "<?xml version=\"1.0\"?><Varden><newValue value=\"1\"><x/></newValue><qpmaUptime value=\"7\"/>"
        "</Varden>";
    SnmpXmlReader reader;
    ASSERT_EQ(XMLInit(&reader, text, 0), SNMPXML_OK);
    char name[SNMPXML_NAME_SIZE];
    EXPECT_EQ(GetNextTag(&reader, name, XMLSNMPQPMATags), SNMPXML_DECLARATION);
    EXPECT_EQ(GetNextTag(&reader, name, XMLTags), SNMP_TAG_VARDEN);
    // The table passed decides which names are known, and an unknown one still fills name.
    // XMLSkipTag then passes the whole element, including its child and end tag, so the next step
    // meets qpmaUptime and not x.
    EXPECT_EQ(GetNextTag(&reader, name, XMLSNMPQPMATags), SNMPXML_UNKNOWN_ELEMENT);
    EXPECT_STREQ(name, "newValue");
    EXPECT_EQ(XMLSkipTag(&reader), SNMPXML_OK);
    EXPECT_EQ(GetNextTag(&reader, name, XMLSNMPQPMATags), 2020);
    char value[16];
    EXPECT_EQ(XMLGetAttribute(&reader, "value", value, sizeof value), SNMPXML_ATTRIBUTE);
    EXPECT_STREQ(value, "7");
    EXPECT_EQ(XMLGetAttribute(&reader, "other", value, sizeof value), SNMPXML_NO_ATTRIBUTE);
    EXPECT_EQ(GetNextTag(&reader, name, XMLSNMPQPMATags), SNMPXML_END_TAG);
    EXPECT_STREQ(name, "/Varden");
    EXPECT_EQ(GetNextTag(&reader, name, XMLSNMPQPMATags), SNMPXML_END);
    const char* at = "ab cd";
    findWhite(&at);
    EXPECT_STREQ(at, " cd");
}

TEST(SnmpStatusDocument, ValuesAndFrames)
{
    // Covers an entity to decode, an unknown element with a child to skip, texts of 80 and 120
    // characters to be cut to their limits, and letters where a number belongs.
    const std::string values =
        "\t\t\t<qpmaContext value=\"cn=ma,o=a&amp;b\" />\r\n\t\t\t<qpmaUptime value=\"3600\" />\r\n"
        "\t\t\t<qpmaNewThing value=\"9\"><inner/></qpmaNewThing>\r\n\t\t\t<qpmaVersion value=\"" +
        std::string(80, 'v') + "\" />\r\n\t\t\t<qpmaOS value=\"" + std::string(120, 'o') +
        "\" />\r\n\t\t\t<qpmaCSRequests value=\"12abc\" />\r\n\t\t\t<qpmaMemUsed value=\"x\" />\r\n"
        "\t\t\t<qpmaArchiveHeldRecords value=\"4\" />\r\n";
    struct Case {
        const char* what;
        std::string document;
        uint16_t type;
        int valid;
        uint32_t uptime;
    };
    // A return of 0 does not mean that nothing was stored: the cut at 200 bytes falls inside the
    // inner element, after the uptime, so 3600 is already in place. Varden may be missing and the
    // tags around the frame unclosed, but AGENT must be there.
    const Case cases[] = {
        {"messaging agent", Document("SNMP_QPMA", values), SNMP_AGENT_QPMA, 1, 3600},
        {"cut before its end tag", Document("SNMP_QPMA", values, "").substr(0, 200), SNMP_AGENT_QPMA, 0,
         3600},
        {"another kind's frame", Document("SNMP_QPSA", values, "</SNMP_QPSA>"), SNMP_AGENT_QPMA, 0, 0},
        {"frame of the other kind", Document("SNMP_QPMA", values), SNMP_AGENT_QPAA, 0, 0},
        {"blank before the declaration", " " + Document("SNMP_QPMA", values), SNMP_AGENT_QPMA, 0, 0},
        {"archive agent",
         Document("SNMP_QPAA", "<qpaaUptime value=\"5\"/><qpaaCSThreadsBusy value=\"3\"/>", "</SNMP_QPAA>"),
         SNMP_AGENT_QPAA, 1, 5},
        {"no VARDEN",
         "<?xml version=\"1.0\"?><HARBORSET><AGENT><SNMP_QPMA><qpmaUptime value=\"8\"/></SNMP_QPMA>",
         SNMP_AGENT_QPMA, 1, 8},
        {"no AGENT", "<?xml version=\"1.0\"?><QUILLPOST><SNMP_QPMA><qpmaUptime value=\"8\"/></SNMP_QPMA>",
         SNMP_AGENT_QPMA, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnmpAgentValues v;
        EXPECT_EQ(ReadSnmpStatusDocument(c.document.data(), uint32_t(c.document.size()), c.type, &v),
                  c.valid);
        EXPECT_EQ(v.uptime, c.uptime);
    }
    SnmpAgentValues v;
    const std::string document = Document("SNMP_QPMA", values);
    // With length 0 the whole document is still read, since a result of 1 needs the frame's end
    // tag.
    ASSERT_EQ(ReadSnmpStatusDocument(document.data(), 0, SNMP_AGENT_QPMA, &v), 1);
    EXPECT_EQ(v.context, "cn=ma,o=a&b");
    EXPECT_EQ(v.version, std::string(SNMP_VERSION_MAX, 'v'));
    EXPECT_EQ(v.os, std::string(SNMP_OS_MAX, 'o'));
    // Leading digits count and the rest is dropped, so 12abc gives 12; a text without digits gives
    // 0.
    EXPECT_EQ(v.csRequests, 12u);
    EXPECT_EQ(v.memUsed, 0u);
    EXPECT_EQ(v.archiveHeldRecords, 4u);
    // The context is taken only while empty.
    v.context = "kept";
    ASSERT_EQ(ReadSnmpStatusDocument(document.data(), 0, SNMP_AGENT_QPMA, &v), 1);
    EXPECT_EQ(v.context, "kept");
}

}  // namespace
