// Named field arrays: adding, freeing, blanking, removing, finding and counting fields.
#include <cstring>

#include "server/base/field_allocator.h"
#include "server/base/field_internal.h"
#include "server/base/utf8.h"

using namespace fields_internal;

namespace fields_internal {

// Keeps lists of tagged fields in arrays that end at the first entry with a null tag, which is how
// the walks here know where to stop. Adding copies the tag but stores the value as given, and the
// array owns that value only once the call succeeds. A blanked field keeps its place under
// FIELD_BLANK_TAG with method FM_IGNORE, until AddToUnusedField fills it again. Lookups go through
// TagsEqual and return the first match.
bool TagsEqual(const char* a, const char* b)
{
    // Two null tags are equal; a null tag and an empty one are not.
    if (a == nullptr || b == nullptr) return a == b;
    // While both texts are ASCII, bytes that differ even after upper-casing settle the answer (no case
    // mapping makes two such characters equal) and identical texts are equal. Texts that differ only in
    // ASCII case, or hold other characters, are UTF8StrCmp's to decide, as its case mapping is the rule.
    const auto upper = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
    const auto* p = reinterpret_cast<const unsigned char*>(a);
    const auto* q = reinterpret_cast<const unsigned char*>(b);
    bool identical = true;
    // "Name" and "Nose" part at 'a' against 'o' and give false at once; "Name" and "NAME" run to
    // the end with identical false and go to UTF8StrCmp. When one text is shorter, its null
    // differs from the other's character, so reaching the null test means both have ended.
    for (; *p < 0x80 && *q < 0x80; ++p, ++q) {
        if (*p != *q) {
            if (upper(*p) != upper(*q)) return false;
            identical = false;
        }
        if (*p == 0) return identical || UTF8StrCmp(a, b, 0) == 0;
    }
    return UTF8StrCmp(a, b, 0) == 0;
}

// Gives null when no copy was made; the callers here turn that into FLD_ERR_NO_MEMORY.
char* CopyTag(const char* tag)
{
    char* copy = nullptr;
    CopyValue(&copy, tag, 0);
    return copy;
}

}  // namespace fields_internal

namespace {

// The type stored in the field wins; otherwise it is worked out from the tag, so this must be
// called while the tag still exists.
uint8_t ResolvedType(const FIELD& field)
{
    return field.type != FT_UNRESOLVED ? field.type : FieldType(field.tag);
}

FIELD* FirstBlank(FIELD* array)
{
    for (FIELD* field = array; field != nullptr && field->tag != nullptr; ++field)
        if (TagsEqual(field->tag, FIELD_BLANK_TAG)) return field;
    return nullptr;
}

void Fill(FIELD& field, char* tag, uint16_t size, uint8_t method, uint8_t flags, uintptr_t value,
          uint8_t type)
{
    field.tag = tag;
    field.size = size;
    field.method = method;
    field.flags = flags;
    field.value = value;
    field.type = type;
}

}  // namespace

RESULT AddField(FIELD** array, const char* tag, uint16_t size, uint8_t method, uint8_t flags, uintptr_t value,
                uint8_t type)
{
    if (array == nullptr || tag == nullptr) return FLD_ERR_BAD_CALL;
    if (type == FT_UNRESOLVED) {
        type = FieldType(tag);
        if (type == FT_UNRESOLVED) return FLD_ERR_UNKNOWN_TYPE;
    }
    // The copy is made before the array is touched and is owned here, so if ReserveEntry fails it
    // is freed and no field is added.
    MemOwned<char> tagCopy(CopyTag(tag));
    if (!tagCopy) return FLD_ERR_NO_MEMORY;
    size_t position = 0;
    if (const RESULT rc = ReserveEntry(array, FLD_ERR_TOO_MANY_FIELDS, &position); rc != QP_OK) return rc;
    // Read only now, since ReserveEntry is given the address of the array pointer and may change
    // it.
    FIELD* fields = *array;
    Fill(fields[position], tagCopy.release(), size, method, flags, value, type);
    // Sets the new end of the array. With position 3 the field is entry 3 and entry 4 gets the
    // null tag.
    fields[position + 1].tag = nullptr;
    fields[position + 1].value = 0;
    return QP_OK;
}

RESULT AddToUnusedField(FIELD** array, const char* tag, uint16_t size, uint8_t method, uint8_t flags,
                        uintptr_t value, uint8_t type)
{
    if (array == nullptr || tag == nullptr) return FLD_ERR_BAD_CALL;
    FIELD* blank = FirstBlank(*array);
    if (blank == nullptr) return AddField(array, tag, size, method, flags, value, type);
    // An unresolved type is only checked here and stored as it is; ResolvedType derives it from
    // the tag when the value is freed.
    if (type == FT_UNRESOLVED && FieldType(tag) == FT_UNRESOLVED) return FLD_ERR_UNKNOWN_TYPE;
    // Copied before the blank is freed, so that a failure leaves the placeholder whole and the
    // array unbroken.
    char* tagCopy = CopyTag(tag);
    if (tagCopy == nullptr) return FLD_ERR_NO_MEMORY;
    FreeField(blank);
    Fill(*blank, tagCopy, size, method, flags, value, type);
    return QP_OK;
}

RESULT AppendCopyField(FIELD** array, FIELD* field)
{
    if (array == nullptr || field == nullptr || field->tag == nullptr) return FLD_ERR_BAD_CALL;
    FIELD copy{};
    if (const RESULT rc = CopyFieldValue(field, &copy); rc != QP_OK) return rc;
    // Owns the copied value until AddField has taken it; on any failure it is freed here, on
    // success released so that it is not freed twice.
    OwnedValue value(copy.type, copy.value);
    const RESULT rc =
        AddField(array, field->tag, copy.size, field->method, field->flags, value.get(), copy.type);
    if (rc == QP_OK) value.release();
    return rc;
}

RESULT FreeFields(FIELD** array)
{
    if (array == nullptr || *array == nullptr) return QP_OK;
    for (FIELD* field = *array; field->tag != nullptr; ++field) {
        // Needs the tag, so it comes before the tag is freed.
        field->type = ResolvedType(*field);
        FreeValue(field->type, field->value);
        MemFree_t(&field->tag);
    }
    FreeVector(*array);
    *array = nullptr;
    return QP_OK;
}

// Frees the tags and the array but not the values, for callers whose values are owned elsewhere.
RESULT MemFreeFields(FIELD** array)
{
    if (array == nullptr || *array == nullptr) return QP_OK;
    for (FIELD* field = *array; field->tag != nullptr; ++field)
        MemFree_t(&field->tag);
    FreeVector(*array);
    *array = nullptr;
    return QP_OK;
}

RESULT FreeFieldValue(FIELD* field)
{
    if (field == nullptr) return QP_OK;
    FreeValue(ResolvedType(*field), field->value);
    field->size = 0;
    return QP_OK;
}

// Leaves the field with a null tag, which would end the array at this place. Within an array the
// caller must then refill the entry, as BlankField does, or close the gap, as RemoveField does.
RESULT FreeField(FIELD* field)
{
    if (field == nullptr) return QP_OK;
    const uint8_t type = ResolvedType(*field);
    FreeValue(type, field->value);
    if (type != FT_MEMORY) field->value = 0;  // numbers and references are cleared too
    MemFree_t(&field->tag);
    return QP_OK;
}

RESULT BlankField(FIELD* field)
{
    if (field == nullptr) return FLD_ERR_BAD_CALL;
    // The new tag comes first: a field left without a tag would cut the array short.
    char* tag = CopyTag(FIELD_BLANK_TAG);
    if (tag == nullptr) return FLD_ERR_NO_MEMORY;
    FreeField(field);
    field->tag = tag;
    field->value = 0;  // a placeholder's text is empty, even when a memory block could not be freed
    field->method = FM_IGNORE;
    field->type = FT_SZ;
    return QP_OK;
}

RESULT RemoveField(FIELD* field)
{
    if (field == nullptr || field->tag == nullptr) return QP_OK;
    FreeField(field);
    CloseGap(field);
    return QP_OK;
}

FIELD* LocateField(const char* tag, FIELD* array, int* multiValued)
{
    // Cleared first, so a tag that is not found also reports 0.
    if (multiValued != nullptr) *multiValued = 0;
    FIELD* found = LocateFieldExact(tag, array);
    if (found != nullptr && multiValued != nullptr) *multiValued = found->type == FT_MULTI ? 1 : 0;
    return found;
}

FIELD* LocateFieldExact(const char* tag, FIELD* array)
{
    if (tag == nullptr || array == nullptr) return nullptr;
    for (FIELD* field = array; field->tag != nullptr; ++field)
        if (TagsEqual(field->tag, tag)) return field;
    return nullptr;
}

int IsField(const FIELD* field, const char* tag)
{
    return field != nullptr && field->tag != nullptr && tag != nullptr && TagsEqual(field->tag, tag) ? 1 : 0;
}

// Blanked placeholders are counted too; CountUsedFields leaves them out.
uint16_t CountFields(const FIELD* array)
{
    return static_cast<uint16_t>(CountEntries(array));
}

uint16_t CountUsedFields(const FIELD* array)
{
    uint16_t n = 0;
    for (const FIELD* field = array; field != nullptr && field->tag != nullptr; ++field)
        if (field->method != FM_IGNORE) ++n;
    return n;
}

// A field whose value is 0 is not counted, even a number that is really 0. With a null tag, fields
// of every name count.
uint16_t CountValidFields(const char* tag, const FIELD* array)
{
    uint16_t n = 0;
    for (const FIELD* field = array; field != nullptr && field->tag != nullptr; ++field)
        if (field->value != 0 && field->method != FM_IGNORE && (tag == nullptr || TagsEqual(field->tag, tag)))
            ++n;
    return n;
}
