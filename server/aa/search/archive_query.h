// The query of an archive search: the client's query fields deciphered, prepared once (a DN or an e-mail
// address given as user id becomes the participants' DN in index form, a quoted message text its phrase
// form) and turned into the query text the month indexes are asked. Every value stays inside its own
// clause. Re-entrant; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "server/aa/store/archive_codes.h"
#include "server/base/fields.h"
#include "server/base/types.h"

struct QP_Engine;

inline constexpr size_t ARC_QUERY_MAX = 4096;
// The field flag of a value the preparation rewrote.
inline constexpr uint8_t ARC_FIELD_PREPARED = 4;

// "cn=John Smith, o=Sales" as the index holds it: cn..John..Smith..o..Sales.
std::string DnIndexForm(const std::string& dn);
// A message text with quoted phrases: "red  apple" pie becomes red..apple pie.
std::string PhraseForm(const std::string& text);
// A decimal time as the client sends it, read as a signed 32-bit number ("4294967295" counts as
// 2147483647, a time before 1970 as 0); false when it is not a number.
bool ArcQueryTime(const char* text, uint32_t* secs);

// Deciphers (encipher: enciphers) with text-cipher key 2, in place, the values of the fields that carry
// them (user ids, DNs, conversation id, message text). 0 or the cipher's code.
RESULT ArcDecipherQueryFields(FIELD* fields);
RESULT ArcEncipherQueryFields(FIELD* fields);
// Prepares the deciphered fields in place: see above. An "@" value is resolved through `engine`'s directory
// (none: the value stays a user id). 0, or a field or directory failure.
RESULT ArcPrepareQueryFields(QP_Engine* engine, FIELD* fields);
// The query text of deciphered, prepared fields into *text. 0; 0x1709 / 0x170A without a start / end time;
// 0x170B past 4,096 bytes; 0xD101 for a user id, DN or conversation id holding more than words (blanks,
// parentheses, "&", "|", "!", quotes, "/", "<", ">") or a message text whose parentheses do not pair.
RESULT BuildArchiveQuery(FIELD* fields, std::string* text);
