// Shared steps of the stored-list conversions: consuming a multi-valued attribute into a list field and
// turning a list field back into the attribute, with the parsers and writers of each stored form plugged
// in. For the stored-list modules only.
#pragma once

#include <string>
#include <string_view>

#include "server/base/field_owner.h"
#include "server/base/fields.h"

namespace stored_lists_internal {

// Appends what one stored value gives to *out (nothing for a value that gives nothing).
using ParseValue = RESULT (*)(std::string_view value, FIELD** out);
// Puts in order what the values gave (`parsed`) into *out; null keeps them as they are.
using ArrangeItems = RESULT (*)(qpfields::FieldArray& parsed, FIELD** out);
// The stored text of one list member; 0xD105 when the member cannot be stored faithfully.
using FormatMember = RESULT (*)(const FIELD& member, std::string* text);

// Every text value of every field tagged `attribute` (members of a multi-valued field with method 1
// left out) parsed and arranged into a list field `listTag` (type 9), added when it holds anything; the
// attribute fields become placeholders. On failure nothing is changed.
RESULT AttributeToList(FIELD** array, const char* attribute, const char* listTag, ParseValue parse,
                       ArrangeItems arrange);

// The first list field `listTag` turned into the multi-valued `attribute`: each member with a value and a
// method other than 1 (of type 9 when `membersAreArrays`) is formatted into a text value with the
// member's method; the attribute takes the list field's method and flags and the number of values as
// size, and is added when there is any value; the list field becomes a placeholder. Nothing when the list
// is missing; 0xD10F when it is multi-valued, 0xD101 when it is no nested array. On failure nothing is
// changed.
RESULT ListToAttribute(FIELD** array, const char* listTag, const char* attribute, bool membersAreArrays,
                       FormatMember format);

// Copies `text` into a new field-allocator block for the Format... routines' out-parameter.
RESULT HandOutText(const std::string& text, char** out);

}  // namespace stored_lists_internal
