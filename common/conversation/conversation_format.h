// The conversation record's layout: the XML document the messaging agent writes for every finished
// conversation segment (server/ma/conversation_xml.cpp) and the messaging engine and the Windows client
// engine read back (conversation_reader.cpp). Writer and reader take the element and attribute names
// from here.
//
//   <?xml ...?> prologue
//   <conv time="HHHHHHHH" cid="..." sid="..." >        start (GMT seconds, hex), conversation and segment IDs
//   <qpsd d="dD" m="mM" />                             day and month of the start
//   <part><usr uid="" dn="" fn="" ln="" name="" pidx="N" /> ...</part>   participants, numbered from 1
//   <evt type="T" time="HHHHHHHH" pidx="N"> ... </evt> one per event (types QP_EVENT_RECORD_*): join and
//       reject hold the user's <usr .../>, invite the target's, a message
//       <robots_noindex><![CDATA[body]]><msg_type>M</msg_type></robots_noindex><txt>plain</txt>
//   </conv>
//   1 to 8 zero bytes, to a multiple of 8 for the block cipher
//
// Attribute values and the plain text are XML-escaped; a body holding "]]>" spans several CDATA sections.
#pragma once

#include <cstdint>

namespace conversation_xml {

// Elements (a closing tag is "/" and the name).
inline constexpr char kConversation[] = "conv";
inline constexpr char kConversationEnd[] = "/conv";
inline constexpr char kStartDay[] = "qpsd";
inline constexpr char kParticipants[] = "part";
inline constexpr char kParticipantsEnd[] = "/part";
inline constexpr char kUser[] = "usr";
inline constexpr char kEvent[] = "evt";
inline constexpr char kEventEnd[] = "/evt";
inline constexpr char kNoIndex[] = "robots_noindex";
inline constexpr char kNoIndexEnd[] = "/robots_noindex";
inline constexpr char kMessageType[] = "msg_type";
inline constexpr char kMessageTypeEnd[] = "/msg_type";
inline constexpr char kText[] = "txt";
inline constexpr char kTextEnd[] = "/txt";

// Attributes.
inline constexpr char kTime[] = "time";           // conv, evt: GMT seconds, 8 upper-case hex digits
inline constexpr char kConversationId[] = "cid";  // conv: the segment ID with its last group's first 4 digits 0
inline constexpr char kSegmentId[] = "sid";       // conv
inline constexpr char kDay[] = "d";               // qpsd: "d" and the day of the month
inline constexpr char kMonth[] = "m";             // qpsd: "m" and the month (1-12)
inline constexpr char kUserId[] = "uid";          // usr: the first value of the DN
inline constexpr char kDn[] = "dn";               // usr
inline constexpr char kGivenName[] = "fn";        // usr
inline constexpr char kSurname[] = "ln";          // usr
inline constexpr char kFullName[] = "name";       // usr
inline constexpr char kIndex[] = "pidx";          // usr in part: its number; evt: the acting participant's
inline constexpr char kType[] = "type";           // evt: decimal event type

}  // namespace conversation_xml

// Event types of the record (evt type).
inline constexpr uint32_t QP_EVENT_RECORD_JOIN = 1;
inline constexpr uint32_t QP_EVENT_RECORD_REJECT = 2;
inline constexpr uint32_t QP_EVENT_RECORD_LEAVE = 3;
inline constexpr uint32_t QP_EVENT_RECORD_INVITE = 4;
inline constexpr uint32_t QP_EVENT_RECORD_MESSAGE = 6;
inline constexpr uint32_t QP_EVENT_RECORD_END = 9;
