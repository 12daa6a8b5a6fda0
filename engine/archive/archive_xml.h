// Archive XML decoding: turns the archive agent's answers into the engine's data. A results page (a
// "searchresults" element with one "hit" per hit) gives each hit's session summary, the content of its
// "iteminfo" element, kept as text because the archive client sends it back to fetch the session. An
// archived session is the conversation record the messaging agent wrote; it is read by the same reader
// as on the server side (common/conversation/conversation_reader.h). Summaries and sessions also give
// participant lists with numeric tags, and single attributes and element texts are read out of any of
// these texts.
//
// Results are 0 or the engine's codes: 0xD101 a missing argument, 0xD13B a text that is no XML (empty,
// too short or not starting with "<"), 0xD13F no hit with the asked number, 0xD140 a missing attribute,
// 0xD141 a missing element, 0xD144 content that cannot be read, 0xD11D a value longer than its buffer;
// field-array and memory codes are passed on. Every text is UTF-8 with a terminator. No routine reads
// outside its text or writes past a buffer; hostile text (nesting past 20 levels, names past 511
// characters, text cut short) ends the reading with a code. Re-entrant: each call keeps its own scanner.
#pragma once

#include <cstdint>

#include "server/base/fields.h"
#include "server/base/xml_scanner.h"

// Numeric tags of the participant lists: one QP_ARC_TAG_USER entry (a nested numeric-tag array) per
// participant, holding the participant's DN (DN text) and names (text) in the order of the XML.
inline constexpr uint16_t QP_ARC_TAG_DN = 2;
inline constexpr uint16_t QP_ARC_TAG_GIVEN_NAME = 4;
inline constexpr uint16_t QP_ARC_TAG_SURNAME = 5;
inline constexpr uint16_t QP_ARC_TAG_FULL_NAME = 6;
inline constexpr uint16_t QP_ARC_TAG_USER = 7;

// Appends one QP_A_SZ_SUMMARY_XML text per hit of the results page to *summaries, for hits numbered 1,
// 2, 3 ... until a number is missing or its hit cannot be read (then 0). A summary longer than its hit
// says (its "len" + 2 bytes), or a failure to allocate or append, ends the list with that code; the
// summaries appended before stay.
uint32_t QPArcDecodeResults(const char* xml, FIELD** summaries);
// The buffer size hit `number`'s summary needs: its "iteminfo" "len" + 3, or 0 when "len" is 0.
uint32_t QPArcFindHit(const char* xml, uint32_t number, uint32_t* size);
// Copies hit `number`'s summary with a terminator into `buffer` of `capacity` bytes.
uint32_t QPArcCopyHit(const char* xml, uint32_t number, char* buffer, uint32_t capacity);

// Decodes an archived session into *session (appended when it already holds fields):
// QP_A_FA_CONVERSATION (date and participants), then one QP_A_FA_EVENT per event. 0 when the record's
// end was reached; 2000 (3001) when the text ended (was cut) before it, also for a text that is no XML;
// what was decoded stays in *session in every case.
uint32_t QPArcDecodeSession(const char* xml, FIELD** session);
// With the scanner just past a "part" start tag: appends one QP_A_FA_USER_DETAILS per following "usr"
// element that has a "dn"; the first other tag ends the list (and is consumed).
uint32_t QPArcDecodeUsers(XMLParser* scanner, FIELD** users);
// Appends one QP_ARC_TAG_USER entry to *participants for every "usr" element after the first "part"
// start tag (those inside events included) that has a "dn", "fn", "ln" or "name".
uint32_t QPArcReadParticipants(const char* xml, N_FIELD** participants);

// Element patterns are written "<conv>" or "<hit": "<", "/" and ">" are dropped and the name compared
// exactly. Entities of values and texts are left as they stand in the XML.
// Copies attribute `attribute` of the first such element into `buffer` of `capacity` bytes; *length
// receives the value's length + 1, or 0 for an empty value.
uint32_t QPArcGetXmlAttribute(const char* xml, const char* element, const char* attribute, char* buffer,
                              uint32_t capacity, uint32_t* length);
// The content of the first such element: with a null buffer *length receives its length + 1 (0 when
// empty); with a buffer of *length bytes the content is copied with a terminator (0xD144 when it does not
// fit) and *length receives its length + 1 (0 when empty).
uint32_t QPArcGetXmlText(const char* xml, const char* element, char* buffer, uint32_t* length);
