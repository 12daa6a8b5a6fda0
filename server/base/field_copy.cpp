// Deep copies of named field arrays and of single fields.
#include "server/base/field_allocator.h"
#include "server/base/field_internal.h"

using namespace fields_internal;

namespace {

// Copies named field arrays so that each copied field has its own tag and its own deep copy of any
// value it owns. The array routines size a new vector from the source and fill it field by field
// through CopyField, while CopyFieldValue and CopySingleField deal with one value at a time. They
// all settle the type first, from the tag when the field carries none, because CopyOwnedValue
// chooses the kind of copy by type.
uint8_t ResolvedType(const FIELD& field)
{
    return field.type != FT_UNRESOLVED ? field.type : FieldType(field.tag);
}

// Marks `field` as the end of an array (a failed copy into it leaves nothing owned there).
void Terminate(FIELD& field)
{
    field.tag = nullptr;
    field.value = 0;
}

}  // namespace

// No entry is copied here: the result is an empty vector with room for the source's fields and a
// terminator. Three fields give 4 zero-filled entries, a null source gives 1.
RESULT CloneFields(const FIELD* source, FIELD** newArray)
{
    if (newArray == nullptr) return FLD_ERR_BAD_CALL;
    auto* vector = static_cast<FIELD*>(NewVector(CountEntries(source) + 1, sizeof(FIELD)));
    *newArray = vector;
    if (vector == nullptr) return KTRMM_ERR_MEMORY;
    // The first entry carries the vector's handle. CopyField assigns members one by one and does
    // not touch it.
    vector[0].arrayHandle = vector;
    return QP_OK;
}

RESULT CopyFieldArray(FIELD** newArray, FIELD* source)
{
    return CopyFieldArrayBlanks(newArray, source, 1);
}

RESULT CopyFieldArrayBlanks(FIELD** newArray, FIELD* source, int copyBlanks)
{
    if (newArray == nullptr) return FLD_ERR_BAD_CALL;
    *newArray = nullptr;
    if (source == nullptr) return QP_OK;
    FIELD* vector = nullptr;
    if (const RESULT rc = CloneFields(source, &vector); rc != QP_OK) return rc;
    ArrayGuard<FIELD, FreeFields> copy(vector);
    // Advances only past fields that were copied, so skipped placeholders leave no holes. If every
    // field is skipped, the result is an array with just a terminator, not null.
    size_t at = 0;
    for (FIELD* field = source; field->tag != nullptr; ++field) {
        if (!copyBlanks && TagsEqual(field->tag, FIELD_BLANK_TAG)) continue;
        if (const RESULT rc = CopyField(field, &vector[at]); rc != QP_OK) {
            Terminate(vector[at]);
            return rc;
        }
        ++at;
    }
    Terminate(vector[at]);
    *newArray = copy.release();
    return QP_OK;
}

RESULT CopyField(FIELD* source, FIELD* destination)
{
    if (source == nullptr || destination == nullptr || source->tag == nullptr) return FLD_ERR_BAD_CALL;
    const uint8_t type = ResolvedType(*source);
    // The source's recorded text size is brought up to date, but only written when it changes: arrays
    // shared read-only between threads (an engine's default policy) are copied concurrently.
    if (IsTextType(type))
        if (const uint16_t size = TextSize(source->value); source->size != size) source->size = size;
    uintptr_t copied = 0;
    if (const RESULT rc = CopyOwnedValue(type, source->value, source->size, &copied); rc != QP_OK) {
        Terminate(*destination);
        return rc;
    }
    // From here the value has an owner, so a failed tag copy frees it on return.
    OwnedValue value(type, copied);
    char* tag = CopyTag(source->tag);
    if (tag == nullptr) {
        Terminate(*destination);
        return FLD_ERR_NO_MEMORY;
    }
    destination->tag = tag;
    destination->type = type;
    destination->flags = source->flags;
    destination->method = source->method;
    destination->size = source->size;
    destination->value = value.release();
    return QP_OK;
}

// Replaces type, value and size but leaves the destination's tag, flags and method alone. The old
// value word is overwritten without being freed, so the destination must own nothing on entry.
RESULT CopyFieldValue(FIELD* source, FIELD* destination)
{
    if (source == nullptr || destination == nullptr) return FLD_ERR_BAD_CALL;
    const uint8_t type = ResolvedType(*source);
    const bool text = IsTextType(type);
    if (text && source->size == 0) source->size = TextSize(source->value);
    uintptr_t copied = 0;
    if (const RESULT rc = CopyOwnedValue(type, source->value, source->size, &copied); rc != QP_OK) return rc;
    destination->type = type;
    destination->value = copied;
    destination->size = text ? TextSize(copied) : source->size;
    return QP_OK;
}

RESULT CopySingleField(const char* tag, FIELD* source, FIELD** destination)
{
    if (source == nullptr) return FLD_ERR_NOT_FOUND;
    if (destination == nullptr || tag == nullptr) return FLD_ERR_BAD_CALL;
    const FIELD* from = LocateFieldExact(tag, source);
    if (from == nullptr) return FLD_ERR_NOT_FOUND;
    const uint8_t type = ResolvedType(*from);
    const uint16_t size = IsTextType(type) ? TextSize(from->value) : from->size;
    uintptr_t copied = 0;
    // Copying before the old value is freed means a failure leaves the destination as it was.
    if (const RESULT rc = CopyOwnedValue(type, from->value, size, &copied); rc != QP_OK) return rc;
    OwnedValue value(type, copied);
    if (FIELD* to = LocateFieldExact(tag, *destination)) {
        FreeFieldValue(to);
        to->type = type;  // the old type goes with the old value
        to->size = size;
        to->value = value.release();
        return QP_OK;
    }
    // The array takes the value over only on success; otherwise the guard still frees it.
    const RESULT rc = AddField(destination, tag, size, FM_PLAIN, 0, value.get(), type);
    if (rc == QP_OK) value.release();
    return rc;
}
