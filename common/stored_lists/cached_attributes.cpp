// Operations on cached attribute arrays (a user's settings as read from the directory): merging re-read
// values, following a directory modification, and finding a value or a DN in a privacy list.
#include <cstring>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/client_result_codes.h"
#include "common/wire/shared_tags.h"
#include "server/base/field_owner.h"
#include "server/base/utf8.h"

using qpfields::FieldArray;

namespace {

bool TextEquals(const FIELD& field, const char* text)
{
    return qpfields::IsTextField(field) && field.value != 0 &&
           UTF8StrCmp(reinterpret_cast<const char*>(field.value), text, 0) == 0;
}

// Of one attribute field: the field itself, or its member, whose text equals `text`; else null.
FIELD* MatchValue(FIELD* field, const char* text)
{
    if (field->type != FT_MULTI) return TextEquals(*field, text) ? field : nullptr;
    for (FIELD* member = reinterpret_cast<FIELD*>(field->value); member != nullptr && member->tag != nullptr; ++member)
        if (member->method != FM_IGNORE && TextEquals(*member, text)) return member;
    return nullptr;
}

// The values a modification carries: the members of a multi-valued field, or the field itself.
template <class Visit>
RESULT ForEachValue(FIELD& modification, Visit visit)
{
    if (modification.type != FT_MULTI) return visit(modification);
    for (FIELD* member = reinterpret_cast<FIELD*>(modification.value); member != nullptr && member->tag != nullptr;
         ++member)
        if (member->method != FM_IGNORE)
            if (const RESULT rc = visit(*member); rc != QP_OK) return rc;
    return QP_OK;
}

// Gives `target` the value of `source` (type, flags and size with it); the old value is freed and the
// source's value moves.
void MoveValue(FIELD& source, FIELD& target)
{
    FreeFieldValue(&target);
    target.value = source.value;
    target.type = source.type;
    target.flags = source.flags;
    target.size = source.size;
    source.value = 0;
}

RESULT AppendMoved(FIELD** array, const char* tag, FIELD& source, uint8_t method)
{
    const RESULT rc = AddField(array, tag, source.size, method, source.flags, source.value, source.type);
    if (rc == QP_OK) source.value = 0;
    return rc;
}

// Method 5 for one value: appended, added to the members, or turning a single value into two members.
RESULT AddValue(FIELD** cache, const char* name, FIELD& value)
{
    FIELD* field = LocateField(name, *cache, nullptr);
    if (field == nullptr) return AppendMoved(cache, name, value, FM_PLAIN);
    const char* const tag = field->tag;  // members carry the cached attribute's own spelling
    if (field->type == FT_MULTI) {
        auto* members = reinterpret_cast<FIELD*>(field->value);
        const RESULT rc = AppendMoved(&members, tag, value, FM_PLAIN);
        field->value = reinterpret_cast<uintptr_t>(members);  // the vector may have moved, even on failure
        if (rc == QP_OK) field->size++;
        return rc;
    }
    FieldArray members;
    if (const RESULT rc = AddField(members.out(), tag, field->size, FM_PLAIN, field->flags, field->value, field->type);
        rc != QP_OK)
        return rc;
    if (const RESULT rc = AppendMoved(members.out(), tag, value, FM_PLAIN); rc != QP_OK) {
        members.get()[0].value = 0;  // the old value still belongs to the cached field
        return rc;
    }
    field->value = reinterpret_cast<uintptr_t>(members.release());
    field->type = FT_MULTI;
    field->size = 2;
    return QP_OK;
}

RESULT ApplyOne(FIELD** cache, const char* name, FIELD& modification, uint8_t method)
{
    switch (method) {
        case FM_REMOVE_ATTRIBUTE:
            for (FIELD* field = *cache; field != nullptr && field->tag != nullptr; ++field)
                if (IsField(field, name))
                    if (const RESULT rc = BlankField(field); rc != QP_OK) return rc;
            return QP_OK;
        case FM_DELETE_VALUES:
            return ForEachValue(modification, [&](FIELD& value) -> RESULT {
                if (!qpfields::IsTextField(value) || value.value == 0) return QP_OK;
                FIELD* found = FindAttributeValue(name, reinterpret_cast<const char*>(value.value), *cache);
                return found != nullptr ? BlankField(found) : QP_OK;
            });
        case FM_REPLACE_VALUES:
            if (FIELD* field = LocateField(name, *cache, nullptr); field != nullptr) {
                MoveValue(modification, *field);
                return QP_OK;
            }
            return AppendMoved(cache, name, modification, FM_PLAIN);
        case FM_ADD_VALUES:
            return ForEachValue(modification, [&](FIELD& value) { return AddValue(cache, name, value); });
        default:
            return QP_OK;
    }
}

}  // namespace

RESULT MergeFieldsInto(FIELD** destination, FIELD* source)
{
    if (destination == nullptr) return QP_ERR_BAD_PARAMETER;
    if (source == *destination) return QP_OK;  // merging an array into itself changes nothing
    for (FIELD* field = source; field != nullptr && field->tag != nullptr; ++field) {
        if (IsField(field, FIELD_BLANK_TAG)) continue;
        if (FIELD* target = LocateField(field->tag, *destination, nullptr); target != nullptr) {
            MoveValue(*field, *target);
            target->method = field->method;
        } else if (const RESULT rc = AppendMoved(destination, field->tag, *field, field->method); rc != QP_OK) {
            return rc;
        }
    }
    return QP_OK;
}

RESULT ApplyModifications(FIELD** cache, FIELD* modifications)
{
    if (cache == nullptr) return QP_ERR_BAD_PARAMETER;
    for (FIELD* field = modifications; field != nullptr && field->tag != nullptr; ++field) {
        if (field->type == FT_MULTI && field->method == FM_PLAIN) {
            for (FIELD* member = reinterpret_cast<FIELD*>(field->value); member != nullptr && member->tag != nullptr;
                 ++member)
                if (const RESULT rc = ApplyOne(cache, field->tag, *member, member->method); rc != QP_OK) return rc;
        } else if (const RESULT rc = ApplyOne(cache, field->tag, *field, field->method); rc != QP_OK) {
            return rc;
        }
    }
    return QP_OK;
}

FIELD* FindAttributeValue(const char* attribute, const char* value, FIELD* array)
{
    if (attribute == nullptr || value == nullptr) return nullptr;
    for (FIELD* field = array; field != nullptr && field->tag != nullptr; ++field)
        if (field->method != FM_IGNORE && IsField(field, attribute))
            if (FIELD* found = MatchValue(field, value); found != nullptr) return found;
    return nullptr;
}

FIELD* PrivacyListFind(FIELD* settings, const char* dn, uint32_t allow)
{
    if (dn == nullptr) return nullptr;
    const char* const allowLists[] = {ATTR_BLOCKING_ALLOW_LIST, ATTR_BLOCKING_ALLOW_EXT_LIST};
    const char* const denyLists[] = {ATTR_BLOCKING_DENY_LIST, ATTR_BLOCKING_DENY_EXT_LIST};
    for (const char* name : allow != 0 ? allowLists : denyLists) {
        FIELD* list = LocateField(name, settings, nullptr);
        if (list == nullptr || list->method != FM_PLAIN) continue;
        if (FIELD* found = MatchValue(list, dn); found != nullptr) return found;
    }
    return nullptr;
}
