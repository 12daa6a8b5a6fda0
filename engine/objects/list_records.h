// The records of the stored contact list as the contact and folder operations use them: lookups by object
// ID, copies marked for a change request, duplicates within a folder, and the requests whose replies are
// merged into the stored data. Unless said otherwise the caller holds the user's lock; no function here
// holds it while a request is on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/wire/client_result_codes.h"
#include "engine/objects/item_record.h"
#include "server/base/fields.h"

namespace qpenv {

// The folder (contact) record of method 0 with this object ID (exact), or null.
FIELD* QPFindListRecord(UserRecord& user, uint8_t kind, const std::string& objectId);
// Sets text field `tag` of a record to `value`, adding the field when it is missing.
uint32_t QPSetRecordText(FIELD* record, const char* tag, const std::string& value);
// Appends to *list a copy of `record` (its tag, its fields without placeholders) marked with `method`.
uint32_t QPAddRecordCopy(FIELD** list, FIELD* record, uint8_t method);
// True when another record of `parent` (byte comparison; other object ID than `ignoreId`) has the DN or the
// display name (both without regard to case; an empty one is not compared).
bool QPFindDuplicateContact(UserRecord& user, const std::string& parent, const std::string& ignoreId,
                            const std::string& dn, const std::string& name);
bool QPFindDuplicateFolder(UserRecord& user, const std::string& parent, const std::string& ignoreId,
                           const std::string& name);

// The first value of attribute `tag` of `fields` (a placeholder counts as absent) into *out, empty when
// absent (*found, when given, tells which): 0, or 0xD132 for a multi-valued attribute without values.
uint32_t QPFirstValue(FIELD* fields, const char* tag, std::string* out, bool* found = nullptr);

// Sends a request without the user's lock: the transport's code, else the agent's result. *reply (when
// given) holds the reply on success.
uint32_t QPAsk(UserRecord& user, const char* command, const FIELD* request, FIELD** reply = nullptr);
// Merges a reply's changes into the stored data under the user's lock (taken here).
uint32_t QPMergeReply(UserRecord& user, FIELD* reply);

// What an object holds, read under its lock.
struct ItemView {
    std::shared_ptr<UserRecord> user;
    std::string objectId;
    std::string name;
    uint8_t kind = 0;
    uint16_t privacy = 0;
    std::optional<std::string> keptName;
    bool hasDetails = false;
    bool attached() const { return objectId != "0"; }
};
// Reads an object of `kind` (0: any): 0, 0xD101, 0xD117 or 0xD137; also 0xD101 when its user is gone.
uint32_t QPViewItem(MM_VOID handle, uint8_t kind, ItemView* view);

}  // namespace qpenv

namespace qpenv {
// Moves a folder or contact within its parent ("updatesequence"); the stored list changes with the reply.
uint32_t QPChangeSequence(MM_VOID handle, uint8_t kind, int32_t position);
}  // namespace qpenv
