// Numeric-tag field arrays (N_FIELD): the twin of the named arrays for records keyed by 16-bit numbers,
// such as the participant, watcher and conference lists of the messaging engine. No tag copies and no
// type table: every field carries its type.
#include "server/base/field_internal.h"

using namespace fields_internal;

namespace {

// Builds, edits, searches and copies arrays of fields keyed by a 16-bit tag, where tag 0 marks the
// end. Adding goes through ReserveEntry, which may move the array, so pointers into it do not
// outlast an append. Values are stored as given and belong to the array once an add succeeds; the
// copying routines duplicate them first. Emptying a field sets its tag to 0, so the routines that
// do this then refill the entry, turn it into a placeholder or close the gap.
void Fill(N_FIELD& field, uint16_t tag, uint16_t size, uint8_t method, uint8_t flags, uintptr_t value,
          uint8_t type)
{
    field.tag = tag;
    field.size = size;
    field.method = method;
    field.flags = flags;
    field.value = value;
    field.type = type;
}

void Terminate(N_FIELD& field)
{
    field.tag = 0;
    field.value = 0;
}

}  // namespace

// Tag 0 is refused because it would end the array at the new field. On failure the value still
// belongs to the caller.
RESULT N_AddField(N_FIELD** array, uint16_t tag, uint16_t size, uint8_t method, uint8_t flags,
                  uintptr_t value, uint8_t type)
{
    if (array == nullptr || tag == 0) return FLD_ERR_BAD_CALL;
    if (type == FT_UNRESOLVED) return FLD_ERR_UNKNOWN_TYPE;
    size_t position = 0;
    if (const RESULT rc = ReserveEntry(array, FLD_ERR_TOO_MANY_FIELDS, &position); rc != QP_OK) return rc;
    N_FIELD* fields = *array;
    Fill(fields[position], tag, size, method, flags, value, type);
    // ReserveEntry guarantees this second slot: with 9 fields held it needs room for 11 entries
    // and grows a vector of 10.
    Terminate(fields[position + 1]);
    return QP_OK;
}

// Reuses the first placeholder in its present position, so the field does not necessarily land at
// the end; without one, or with a null array, it appends.
RESULT N_AddToUnusedField(N_FIELD** array, uint16_t tag, uint16_t size, uint8_t method, uint8_t flags,
                          uintptr_t value, uint8_t type)
{
    if (array == nullptr || tag == 0) return FLD_ERR_BAD_CALL;
    if (type == FT_UNRESOLVED) return FLD_ERR_UNKNOWN_TYPE;
    N_FIELD* blank = N_LocateField(N_FIELD_BLANK_TAG, *array, nullptr);
    if (blank == nullptr) return N_AddField(array, tag, size, method, flags, value, type);
    N_FreeField(blank);
    Fill(*blank, tag, size, method, flags, value, type);
    return QP_OK;
}

// Takes type, value and size from a deep copy, and tag, method and flags from the original. The
// original may lie in the same array: it is read before the append can move the vector and not
// touched afterwards.
RESULT N_AppendCopyField(N_FIELD** array, N_FIELD* field)
{
    if (array == nullptr || field == nullptr || field->tag == 0) return FLD_ERR_BAD_CALL;
    N_FIELD copy{};
    if (const RESULT rc = N_CopyFieldValue(field, &copy); rc != QP_OK) return rc;
    OwnedValue value(copy.type, copy.value);
    const RESULT rc =
        N_AddField(array, field->tag, copy.size, field->method, field->flags, value.get(), copy.type);
    if (rc == QP_OK) value.release();
    return rc;
}

// Stops at the first tag of 0, so values behind a terminator are not freed.
RESULT N_FreeFields(N_FIELD** array)
{
    if (array == nullptr || *array == nullptr) return QP_OK;
    for (N_FIELD* field = *array; field->tag != 0; ++field)
        FreeValue(field->type, field->value);
    FreeVector(*array);
    *array = nullptr;
    return QP_OK;
}

// Releases only the vector. The values stay allocated, for use when they belong to someone else.
RESULT N_MemFreeFields(N_FIELD** array)
{
    if (array == nullptr || *array == nullptr) return QP_OK;
    FreeVector(*array);
    *array = nullptr;
    return QP_OK;
}

// Leaves the entry looking like a terminator, which hides every field behind it until the entry is
// given a tag again or removed.
RESULT N_FreeField(N_FIELD* field)
{
    if (field == nullptr) return QP_OK;
    FreeValue(field->type, field->value);
    // A memory block that could not be freed keeps its handle here, so it is not lost.
    if (field->type != FT_MEMORY) field->value = 0;  // numbers and references are cleared too
    field->tag = 0;
    return QP_OK;
}

// Unlike N_FreeField, this keeps the tag, so the field stays in the array and those behind it
// remain reachable.
RESULT N_FreeFieldValue(N_FIELD* field)
{
    if (field == nullptr) return QP_OK;
    FreeValue(field->type, field->value);
    field->size = 0;
    return QP_OK;
}

// Keeps the entry's place, so later fields do not move. N_CountFields still counts it,
// N_CountUsedFields does not, and N_AddToUnusedField can fill it again.
RESULT N_BlankField(N_FIELD* field)
{
    if (field == nullptr) return FLD_ERR_BAD_CALL;
    N_FreeField(field);
    field->tag = N_FIELD_BLANK_TAG;
    field->value = 0;  // a placeholder's text is empty, even when a memory block could not be freed
    field->method = FM_IGNORE;
    field->type = FT_SZ;
    return QP_OK;
}

RESULT N_RemoveField(N_FIELD* field)
{
    // At the terminator there is nothing to remove, and CloseGap would read past the end of the
    // array.
    if (field == nullptr || field->tag == 0) return QP_OK;
    N_FreeField(field);
    // CloseGap tests the entry after the one it fills, so the tag just cleared does not stop it.
    // Removing B from A, B, C moves C into B's place; a loop over the array must look at the same
    // position again.
    CloseGap(field);
    return QP_OK;
}

// Returns the first match and does not look at the method, so searching for the blank tag finds
// placeholders. *multiValued is set to 0 even when nothing is found.
N_FIELD* N_LocateField(uint16_t tag, N_FIELD* array, int* multiValued)
{
    if (multiValued != nullptr) *multiValued = 0;
    if (tag == 0 || array == nullptr) return nullptr;
    for (N_FIELD* field = array; field->tag != 0; ++field) {
        if (field->tag != tag) continue;
        if (multiValued != nullptr) *multiValued = field->type == FT_MULTI ? 1 : 0;
        return field;
    }
    return nullptr;
}

int N_IsField(const N_FIELD* field, uint16_t tag)
{
    return field != nullptr && field->tag != 0 && field->tag == tag ? 1 : 0;
}

uint16_t N_CountFields(const N_FIELD* array)
{
    return static_cast<uint16_t>(CountEntries(array));
}

uint16_t N_CountUsedFields(const N_FIELD* array)
{
    uint16_t n = 0;
    for (const N_FIELD* field = array; field != nullptr && field->tag != 0; ++field)
        if (field->method != FM_IGNORE) ++n;
    return n;
}

// Tag 0 counts fields of any tag. A field whose value word is 0 is left out, even a number that is
// really zero.
uint16_t N_CountValidFields(uint16_t tag, const N_FIELD* array)
{
    uint16_t n = 0;
    for (const N_FIELD* field = array; field != nullptr && field->tag != 0; ++field)
        if (field->value != 0 && field->method != FM_IGNORE && (tag == 0 || field->tag == tag)) ++n;
    return n;
}

RESULT N_CloneFields(const N_FIELD* source, N_FIELD** newArray)
{
    if (newArray == nullptr) return FLD_ERR_BAD_CALL;
    auto* vector = static_cast<N_FIELD*>(NewVector(CountEntries(source) + 1, sizeof(N_FIELD)));
    *newArray = vector;
    if (vector == nullptr) return KTRMM_ERR_MEMORY;
    vector[0].arrayHandle = vector;
    return QP_OK;
}

RESULT N_CopyFieldArray(N_FIELD** newArray, N_FIELD* source)
{
    return N_CopyFieldArrayBlanks(newArray, source, 1);
}

// A null source succeeds with a null result. On failure *newArray stays null and the guard frees
// the fields copied so far.
RESULT N_CopyFieldArrayBlanks(N_FIELD** newArray, N_FIELD* source, int copyBlanks)
{
    if (newArray == nullptr) return FLD_ERR_BAD_CALL;
    *newArray = nullptr;
    if (source == nullptr) return QP_OK;
    N_FIELD* vector = nullptr;
    if (const RESULT rc = N_CloneFields(source, &vector); rc != QP_OK) return rc;
    ArrayGuard<N_FIELD, N_FreeFields> copy(vector);
    size_t at = 0;
    for (N_FIELD* field = source; field->tag != 0; ++field) {
        if (!copyBlanks && field->tag == N_FIELD_BLANK_TAG) continue;
        if (const RESULT rc = N_CopyField(field, &vector[at]); rc != QP_OK) {
            Terminate(vector[at]);
            return rc;
        }
        ++at;
    }
    Terminate(vector[at]);
    *newArray = copy.release();
    return QP_OK;
}

RESULT N_CopyField(N_FIELD* source, N_FIELD* destination)
{
    if (source == nullptr || destination == nullptr || source->tag == 0) return FLD_ERR_BAD_CALL;
    // Recomputed on every copy, since the text may have changed after its size was recorded.
    if (IsTextType(source->type)) source->size = TextSize(source->value);
    uintptr_t copied = 0;
    if (const RESULT rc = CopyOwnedValue(source->type, source->value, source->size, &copied); rc != QP_OK) {
        Terminate(*destination);
        return rc;
    }
    destination->tag = source->tag;
    destination->type = source->type;
    destination->flags = source->flags;
    destination->method = source->method;
    destination->size = source->size;
    // Nothing can fail after the value is copied, so no guard is needed, unlike in CopyField with
    // its tag copy.
    destination->value = copied;
    return QP_OK;
}

RESULT N_CopyFieldValue(N_FIELD* source, N_FIELD* destination)
{
    if (source == nullptr || destination == nullptr) return FLD_ERR_BAD_CALL;
    const bool text = IsTextType(source->type);
    if (text && source->size == 0) source->size = TextSize(source->value);
    uintptr_t copied = 0;
    if (const RESULT rc = CopyOwnedValue(source->type, source->value, source->size, &copied); rc != QP_OK)
        return rc;
    destination->type = source->type;
    destination->value = copied;
    // Measured on the copy, so a stale size in the source is not passed on.
    destination->size = text ? TextSize(copied) : source->size;
    return QP_OK;
}
