// Stored list records: the three user settings that the directory keeps as multi-valued attributes, one
// text value per item, and that clients see as nested field arrays:
//
//   vqpContactList       "id;parent;sequence;type;status;dn;display name;comment"  <->  QP_A_FA_CONTACT_LIST
//   vqpClientSettings    "name:value"                                              <->  QP_A_FA_CLIENT_SETTINGS
//   vqpCustomStatusList  "type;display name;message" (name in double quotes when it
//                        holds ";")                                                <->  QP_A_FA_CUSTOM_STATUSES
//
// plus the operations on cached attribute arrays that the list and settings changes need: applying a
// directory modification set to a cached copy, merging arrays, counting contact-list items and finding a
// DN in a privacy list.
//
// The stored forms are shared with other programs and the directory: a well-formed value read and
// written back is the same bytes. Malformed stored values are no errors: a record with more than eight
// parts is cut at eight, a client setting without ":" or without a value is skipped, a type part that is
// no number reads as 0. A value that its stored form cannot hold (a ";" inside a contact-list part or a
// status type, a display name a status cannot quote, a setting name with ":") is refused with 0xD105 when
// written, before anything is changed.
//
// Conversions into fields consume every field named like the attribute and add the list field; the
// conversions into attributes consume the list field and its items and add the multi-valued attribute.
// Consumed fields become "F_BLANK" placeholders, which stay in the array. A member's method is carried to
// its stored value, so items marked 5 (add) or 2 (delete) become the matching directory modification.
//
// Results are 16-bit codes, 0 = success; memory and field-array errors (0x81xx, 0xABxx) pass through.
// Field arrays have no lock: the caller holds whatever guards the array (a user record's lock).
#pragma once

#include <cstdint>

#include "server/base/fields.h"

// ---- Contact list ------------------------------------------------------------------------------------

// Turns every vqpContactList value of *array into an item of QP_A_FA_CONTACT_LIST (type 9), ordered as a
// folder tree (OrderContactRecords from the top); the list is added when any item was made. 0xD101 for
// a null address.
RESULT ContactListToFields(FIELD** array);
// Appends the item of one record to *out: a nested array tagged QP_A_FA_FOLDER, QP_A_FA_CONTACT or
// QP_A_FA_UNKNOWN (size 1) of text fields, one per non-empty part; nothing when every part is empty.
// The record is not changed. 0xD101 for a null record or address.
RESULT ParseContactRecord(const char* record, FIELD** out);
// Moves the waiting items of `items` whose parent is `parentId` into *out in order (by sequence number,
// equal numbers in stored order), each folder followed by its own items; at the top (parent 0) every item
// still waiting follows at the end in stored order. Moved items become placeholders in `items`; the
// moved fields get method 0. 0xD101 for a null address.
RESULT OrderContactRecords(FIELD* items, uint32_t parentId, FIELD** out);
// Turns QP_A_FA_CONTACT_LIST into the multi-valued vqpContactList. Nothing when the list is missing;
// 0xD10F when it is multi-valued; 0xD101 when it is not a nested array; 0xD105 when a part holds ";"
// (nothing changed in these cases).
RESULT FieldsToContactList(FIELD** array);
// The record text of one item into *text (a field-allocator block; free it with MemFree_t). A missing
// type part is written from the item's tag ("1" folder, "2" contact, "0" otherwise; compared exactly).
// 0xD105 when a part holds ";"; 0xD101 for a null address.
RESULT FormatContactRecord(const char* itemTag, FIELD* item, char** text);

// The number of QP_A_FA_CONTACT (QP_A_FA_FOLDER) members of QP_A_FA_CONTACT_LIST into *count: 0 when
// the array or the list is missing. 0xD101 for a null count.
RESULT CountContactItems(FIELD* array, uint32_t* count);
RESULT CountFolderItems(FIELD* array, uint32_t* count);

// ---- Client settings ---------------------------------------------------------------------------------

// Turns every vqpClientSettings value of *array into a field of QP_A_FA_CLIENT_SETTINGS (added when any
// value was used). 0xD101 for a null address.
RESULT ClientSettingsToFields(FIELD** array);
// Appends to *out a text field tagged with the part before the first ":" holding the rest; nothing when
// there is no ":", when it comes first or when nothing follows it. 0xD101 for a null text or address.
RESULT ParseClientSetting(const char* setting, FIELD** out);
// Turns QP_A_FA_CLIENT_SETTINGS into the multi-valued vqpClientSettings. Errors as FieldsToContactList
// (0xD105: an empty name or one holding ":").
RESULT FieldsToClientSettings(FIELD** array);
// "tag:value" of one field into *text (free it with MemFree_t); the value rendered as text.
RESULT FormatClientSetting(const FIELD* field, char** text);

// ---- Custom statuses ---------------------------------------------------------------------------------

// Turns every vqpCustomStatusList value of *array into a QP_A_FA_STATUS of QP_A_FA_CUSTOM_STATUSES
// (added when any value was used). 0xD101 for a null address.
RESULT CustomStatusesToFields(FIELD** array);
// Appends one QP_A_FA_STATUS (QP_A_SZ_TYPE, QP_A_SZ_DISPLAY_NAME, QP_A_SZ_MESSAGE_BODY for the non-empty
// parts) to *out; nothing when every part is empty. The text is not changed.
RESULT ParseCustomStatus(const char* status, FIELD** out);
// Turns QP_A_FA_CUSTOM_STATUSES into the multi-valued vqpCustomStatusList. Errors as FieldsToContactList
// (0xD105: a type holding ";", or a display name that begins with a double quote or holds both ";" and
// a double quote).
RESULT FieldsToCustomStatuses(FIELD** array);
// The status text of one QP_A_FA_STATUS array into *text (free it with MemFree_t).
RESULT FormatCustomStatus(FIELD* status, char** text);

// ---- Cached attribute arrays -------------------------------------------------------------------------

// Every field of `source` replaces the first field of *destination with its tag (value, type, flags,
// method, size; the old value freed) or is appended. The values move: `source` keeps its fields with
// empty values, and the caller still frees it. The first failure is returned.
RESULT MergeFieldsInto(FIELD** destination, FIELD* source);
// Applies a directory modification set to a cached attribute array: method 3 removes the attribute,
// 2 deletes the listed values, 6 replaces the values, 5 adds values (a single value becomes multi-valued
// when a second one comes); a multi-valued field of method 0 carries one method per member. Values move
// out of the set. The first failure is returned (what was applied before it stays applied).
RESULT ApplyModifications(FIELD** cache, FIELD* modifications);
// The field, or member of a multi-valued field, tagged `attribute` whose text equals `value` without
// regard to case; null when there is none.
FIELD* FindAttributeValue(const char* attribute, const char* value, FIELD* array);
// The member (or field) of the user's allow lists (vqpBlockingAllowList, then vqpBlockingAllowExtList)
// when `allow` is not 0, else of the deny lists (vqpBlockingDenyList, then vqpBlockingDenyExtList), that
// holds `dn` (whole text, without regard to case); a list counts only with method 0. Null when none.
FIELD* PrivacyListFind(FIELD* settings, const char* dn, uint32_t allow);
