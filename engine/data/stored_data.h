// The logged-in user's stored data: the login reply's fields with the contact list, client settings and
// saved custom statuses in structured form. The text forms and their conversions are the messaging
// engine's stored-list codec (common/stored_lists/stored_lists.h); this module gives them the engine's names and
// adds what only the client does: merging a change into the stored data, the cached counts and the
// contact and folder limits.
//
// Results are 0 or the engine's result codes; no routine throws. None takes a lock: the caller holds the
// user's lock wherever a user record is given.
#pragma once

#include <cstdint>

#include "server/base/fields.h"

namespace qpenv {
struct UserRecord;
}

// Every vqpContactList (vqpClientSettings, vqpCustomStatusList) value of *array becomes structured data
// in QP_A_FA_CONTACT_LIST (QP_A_FA_CLIENT_SETTINGS, QP_A_FA_CUSTOM_STATUSES), appended to *array; the
// attribute fields become placeholders. Malformed texts are skipped.
uint32_t QPDecodeContactList(FIELD** array);
uint32_t QPDecodeClientSettings(FIELD** array);
uint32_t QPDecodeCustomStatuses(FIELD** array);
// The reverse: the structured field becomes the multi-valued attribute, each value keeping its item's
// method. 0xD10F when the structured field is multi-valued; 0xD105 when a part holds a character its
// text form cannot carry (a ";" in a contact-list part). Nothing is changed on failure.
uint32_t QPEncodeContactList(FIELD** array);
uint32_t QPEncodeClientSettings(FIELD** array);
uint32_t QPEncodeCustomStatuses(FIELD** array);

// Merges a change array into *target: method 2 removes a value, 3 the attribute, 5 adds a value, 6
// replaces the attribute; a multi-valued change of method 0 carries one method per value. Values move out
// of `changes`. The first failure stops the merge.
uint32_t QPApplyFieldChanges(FIELD** target, FIELD* changes);
// Applies a change array to the user's stored data (encode both, merge, decode again). On failure the
// stored data stay as they were. A null change array does nothing.
uint32_t QPUserMergeData(qpenv::UserRecord& user, FIELD* changes);

// Number of contact (folder) items of QP_A_FA_CONTACT_LIST; 0 without a list, 0xD101 without `count`.
uint32_t QPCountListContacts(FIELD* data, uint32_t* count);
uint32_t QPCountListFolders(FIELD* data, uint32_t* count);
// The user's cached counts, counted when still 0. 0xD101 without `count`.
uint32_t QPCachedContactCount(qpenv::UserRecord& user, uint32_t* count);
uint32_t QPCachedFolderCount(qpenv::UserRecord& user, uint32_t* count);
// 0, or 0xD129 when `added` more contacts would pass "vqpMaxContacts" (default 100, at most 1000), or
// 0xD12C when one more folder would pass "vqpMaxFolders" (default 50, at most 100).
uint32_t QPCheckContactLimit(qpenv::UserRecord& user, uint32_t added);
uint32_t QPCheckFolderLimit(qpenv::UserRecord& user);
// The limits as read from stored data (the defaults and caps above).
uint32_t QPContactLimitOf(FIELD* data);
uint32_t QPFolderLimitOf(FIELD* data);

// The allow-list (allow != 0) or deny-list entry of the stored data that holds `dn` (compared without
// regard to case); null when none.
FIELD* QPFindBlockingEntry(FIELD* data, const char* dn, uint32_t allow);
