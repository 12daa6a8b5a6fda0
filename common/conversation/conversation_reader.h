// Conversation XML reader: reads a conversation record (the XML text the messaging agent writes for
// every finished conversation segment) back into field arrays of the vocabulary the engine hands out:
//
//   QP_A_FA_CONVERSATION   QP_A_UD_DATE, QP_A_FA_PARTICIPANTS (QP_A_FA_USER_DETAILS per participant)
//   QP_A_FA_EVENT ...      QP_A_UD_EVENT, QP_A_UD_DATE, QP_A_SZ_DN of the acting participant, and by type:
//                          1, 2 QP_A_FA_USER_DETAILS; 4 QP_A_FA_TARGET; 6 QP_A_SZ_MESSAGE_BODY,
//                          QP_A_SZ_MESSAGE_TEXT, QP_A_UD_MESSAGE_TYPE
//
// Attribute values and the plain message text have their XML entities decoded (the writer encodes
// them); the message body is taken byte for byte from its CDATA section. Values of any length are read
// whole. Unknown elements are skipped, an "evt" without `type` and a "usr" without `dn` are passed over;
// an event whose `time` or acting participant is missing is kept without those fields.
//
// Hostile or damaged text (cut short, nested past the scanner's 20 levels, names past 511 characters,
// huge values) ends the reading with a code and never reads outside the text. Re-entrant: each call
// keeps its own scanner; the text must stay unchanged while it is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/base/fields.h"
#include "server/base/xml_scanner.h"

// Element tokens of the conversation record.
inline constexpr uint16_t CONV_TOKEN_CONV = 5001;
inline constexpr uint16_t CONV_TOKEN_PART = 5002;
inline constexpr uint16_t CONV_TOKEN_USR = 5003;
inline constexpr uint16_t CONV_TOKEN_EVT = 5004;
inline constexpr uint16_t CONV_TOKEN_EVT_END = 5005;
inline constexpr uint16_t CONV_TOKEN_NOINDEX = 5006;
inline constexpr uint16_t CONV_TOKEN_NOINDEX_END = 5007;
inline constexpr uint16_t CONV_TOKEN_TXT = 5008;
inline constexpr uint16_t CONV_TOKEN_TXT_END = 5009;
inline constexpr uint16_t CONV_TOKEN_CONV_END = 5010;
inline constexpr uint16_t CONV_TOKEN_PART_END = 5011;
inline constexpr uint16_t CONV_TOKEN_MSG_TYPE = 5012;
inline constexpr uint16_t CONV_TOKEN_MSG_TYPE_END = 5013;

// The element table handed to the scanner (names compared exactly); ended by {null, 1003}.
extern const XmlTagEntry XMLMessageTags[];

// Reads the terminated conversation record `text` into a new field array *out, which receives what was
// built so far in every case (null when nothing was); the caller frees it with FreeFields.
// Returns 0 when the closing "/conv" was reached, 2000 when the text ended before it (or is no XML),
// 3001 when the scanner cannot read the text (a closing tag cut by "<", nesting or a name past the
// scanner's limits), 0xD101 for a null `out`, or a memory or field-array error (0x81xx, 0xABxx).
RESULT ReadConversationXml(const char* text, FIELD** out);

// Reads consecutive "usr" elements from the scanner into QP_A_FA_USER_DETAILS members of *out
// (QP_A_SZ_DN of type 13; "Given Name", "Surname", "Full Name" of type 10 when present) and stops at the
// first element that is not "usr", which is consumed. 0, 0xD101 for null arguments, or a memory error.
RESULT ReadParticipants(XMLParser* scanner, FIELD** out);

// An attribute value or text of the record as it stands in the XML, with its entities decoded.
std::string DecodedXmlValue(std::string_view raw);
