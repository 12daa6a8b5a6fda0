// Reading an agent's status document "/snmp": the frame (an optional VARDEN, then HARBORSET, Harborset or
// QUILLPOST, then AGENT, then the kind's values element) and one element per value whose attribute
// "value" carries it, in any order, up to the values element's end tag.
//
// Threads: any; the functions keep no state.
#pragma once

#include <cstdint>

#include "server/base/types.h"
#include "server/snmp/snmp_registry.h"
#include "server/snmp/snmp_xml_reader.h"

// Codes of the frame's elements.
inline constexpr RESULT SNMP_TAG_VARDEN = 1012;
inline constexpr RESULT SNMP_TAG_HARBORSET = 1014;
inline constexpr RESULT SNMP_TAG_HARBORSET_END = 1015;
inline constexpr RESULT SNMP_TAG_QPMA = 1021;
inline constexpr RESULT SNMP_TAG_QPAA = 1022;
inline constexpr RESULT SNMP_TAG_QPSA = 1023;
inline constexpr RESULT SNMP_TAG_AGENT = 1024;
// The end tags of the values: the messaging agent's values are 2018-2039, the archive agent's 2118-2134.
inline constexpr RESULT SNMP_TAG_QPMA_END = 2017;
inline constexpr RESULT SNMP_TAG_QPAA_END = 2117;

extern const SnmpXmlTag XMLTags[];
extern const SnmpXmlTag XMLSNMPQPMATags[];
extern const SnmpXmlTag XMLSNMPQPAATags[];

// Reads the frame up to the element after AGENT and returns its code; 1000 for any other sequence.
RESULT VerifyHarborsetXML(SnmpXmlReader* reader, char* name, const SnmpXmlTag* table);
// Reads a messaging agent's (archive agent's) values into `values` up to their end tag: 1 when the end tag
// was reached, 0 otherwise (the values read before stay). 0 at once for a type of the other kind.
int HandleSNMPQPMA(SnmpXmlReader* reader, uint16_t type, SnmpAgentValues* values);
int HandleSNMPQPAA(SnmpXmlReader* reader, uint16_t type, SnmpAgentValues* values);

// A whole document of `length` bytes for an agent of `type`: 1 when valid, else 0.
int ReadSnmpStatusDocument(const char* body, uint32_t length, uint16_t type, SnmpAgentValues* values);
