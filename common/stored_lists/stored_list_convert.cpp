// The two directions every stored list takes: attribute values into a list field, and back.
#include <utility>
#include <vector>

#include "common/stored_lists/stored_lists_internal.h"
#include "common/wire/client_result_codes.h"

using qpfields::FieldArray;

namespace stored_lists_internal {

namespace {

// Blanks every field tagged `tag` (a multi-valued field's members go with it).
RESULT BlankAll(FIELD* array, const char* tag)
{
    // The walk ends at the first field without a tag. Blanking leaves a placeholder in the slot,
    // so the array keeps its length and the loop can go on to later fields of the same tag.
    for (FIELD* field = array; field != nullptr && field->tag != nullptr; ++field)
        if (IsField(field, tag))
            if (const RESULT rc = BlankField(field); rc != QP_OK) return rc;
    return QP_OK;
}

RESULT ParseField(const FIELD& field, ParseValue parse, FIELD** out)
{
    // The ignore check covers a single field as well as the members of a multi-valued one. A
    // skipped value still counts as success, so the remaining values are parsed.
    if (field.method == FM_IGNORE || field.value == 0 || !qpfields::IsTextField(field)) return QP_OK;
    return parse(qpfields::TextOf(field), out);
}

}  // namespace

RESULT AttributeToList(FIELD** array, const char* attribute, const char* listTag, ParseValue parse,
                       ArrangeItems arrange)
{
    if (array == nullptr) return QP_ERR_BAD_PARAMETER;
    FieldArray parsed;
    // Tells an array without the attribute, which is left alone, from one whose values all gave
    // nothing: there no list is added, but the attribute fields are still blanked.
    bool found = false;
    for (FIELD* field = *array; field != nullptr && field->tag != nullptr; ++field) {
        if (!IsField(field, attribute)) continue;
        found = true;
        if (field->type == FT_MULTI) {
            for (FIELD* member = reinterpret_cast<FIELD*>(field->value); member != nullptr && member->tag != nullptr;
                 ++member)
                if (const RESULT rc = ParseField(*member, parse, parsed.out()); rc != QP_OK) return rc;
        } else if (const RESULT rc = ParseField(*field, parse, parsed.out()); rc != QP_OK) {
            return rc;
        }
    }
    if (!found) return QP_OK;

    // Built outside *array, so a value that fails to parse or arrange returns before the caller's
    // array is touched; both local arrays are released on return.
    FieldArray list;
    if (arrange != nullptr) {
        if (const RESULT rc = arrange(parsed, list.out()); rc != QP_OK) return rc;
    } else {
        list = std::move(parsed);
    }
    if (!list.empty())
        if (const RESULT rc = qpfields::AddNestedField(array, listTag, list); rc != QP_OK) return rc;
    // Comes last so that the stored values stay until the list is in place. *array is read again
    // here because adding the list may have moved the array.
    return BlankAll(*array, attribute);
}

RESULT ListToAttribute(FIELD** array, const char* listTag, const char* attribute, bool membersAreArrays,
                       FormatMember format)
{
    if (array == nullptr) return QP_ERR_BAD_PARAMETER;
    FIELD* list = qpfields::FindField(*array, listTag);
    if (list == nullptr) return QP_OK;
    if (list->type == FT_MULTI) return QP_ERR_LIST_MULTIVALUED;
    if (list->type != FT_FA) return QP_ERR_BAD_PARAMETER;

    // Everything is formatted before anything changes, so a refused member leaves the array as it was.
    struct Value {
        std::string text;
        uint8_t method;
    };
    std::vector<Value> texts;
    for (FIELD* member = reinterpret_cast<FIELD*>(list->value); member != nullptr && member->tag != nullptr;
         ++member) {
        if (member->value == 0 || member->method == FM_IGNORE) continue;
        // A formatter for nested members reads the value as a FIELD pointer, so a member of
        // another type must not reach it.
        if (membersAreArrays && member->type != FT_FA) continue;
        Value value{{}, member->method};
        if (const RESULT rc = format(*member, &value.text); rc != QP_OK) return rc;
        texts.push_back(std::move(value));
    }
    FieldArray values;
    for (const Value& value : texts)
        if (const RESULT rc = qpfields::AddTextField(values.out(), attribute, value.text, FT_SZ, value.method);
            rc != QP_OK)
            return rc;

    const size_t listAt = static_cast<size_t>(list - *array);  // AddField may move the array
    const uint8_t method = list->method;
    const uint8_t flags = list->flags;
    if (!texts.empty())
        if (const RESULT rc = qpfields::AddNestedField(array, attribute, values, FT_MULTI,
                                                            static_cast<uint16_t>(texts.size()), method, flags);
            rc != QP_OK)
            return rc;
    // The slot is found again by index, as `list` may point into the old block after the add. This
    // runs even when no member gave a text: the list is consumed and no attribute appears.
    return BlankField(&(*array)[listAt]);
}

RESULT HandOutText(const std::string& text, char** out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    return qpfields::NewTextCopy(text, out);
}

}  // namespace stored_lists_internal
