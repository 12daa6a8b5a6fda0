// Conversation XML: the document written for every finished conversation record the messaging engine
// hands over (participants, then one element per event with message bodies as rich text and plain text),
// padded with 1 to 8 zero bytes to a multiple of 8 for the block cipher. The archive agent stores these
// documents and the engine's and client's readers parse them back.
//
// Every routine works on the caller's buffers and keeps no state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/base/fields.h"
#include "server/base/types.h"

// What WriteConversationXml could not fully write.
struct ConversationXmlReport {
    uint32_t piecesLeftOut = 0;  // pieces the buffer could not take for lack of memory
};

// Writes the document for `record` into *buffer (replacing its contents), the zero padding included.
// Without a conversation array with a non-empty object ID only the 71-byte prologue is written (no
// padding). A message body holding "]]>" is split over CDATA sections, and characters XML cannot carry are
// replaced (XmlAppendText), so the document stays well formed whatever the texts hold.
// Returns 0, or the error of the start-time conversion (the document is still completed). The record's
// message bodies of RTF messages without plain text are converted to text in place.
RESULT WriteConversationXml(FIELD* record, std::string* buffer, ConversationXmlReport* report = nullptr);
// The value of the DN's first component: the characters after the first "=" up to the first "," (empty
// without "="). Copies it into *out and returns its length.
size_t DnFirstValue(std::string_view dn, std::string* out);
// The 1-based position of the participant whose DN equals `dn` exactly, among the participants that have a
// DN; 0 when none matches or the list is missing.
uint32_t ConversationParticipantIndex(FIELD* participants, std::string_view dn);
