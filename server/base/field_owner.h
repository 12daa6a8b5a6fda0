// The owner of a field array, which frees it on every path, and small helpers over field arrays: text
// fields from byte ranges, a field's value as text, strict decimal numbers, the present values of a
// directory attribute, and owners of an object list and of a field-allocator text. One owner type for
// every module that holds a field array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/base/field_allocator.h"
#include "server/base/fields.h"

namespace qpfields {

// Owns a field array and frees it with FreeFields unless released.
class FieldArray {
  public:
    FieldArray() = default;
    explicit FieldArray(FIELD* array) : array_(array) {}
    ~FieldArray() { FreeFields(&array_); }
    FieldArray(const FieldArray&) = delete;
    FieldArray& operator=(const FieldArray&) = delete;
    FieldArray(FieldArray&& other) noexcept : array_(other.release()) {}
    FieldArray& operator=(FieldArray&& other) noexcept
    {
        if (this != &other) {
            FreeFields(&array_);
            array_ = other.release();
        }
        return *this;
    }

    FIELD* get() const { return array_; }
    // The address to hand to routines that append to (and may move) the array.
    FIELD** out() { return &array_; }
    bool empty() const { return array_ == nullptr || array_->tag == nullptr; }
    FIELD* release()
    {
        FIELD* array = array_;
        array_ = nullptr;
        return array;
    }
    void reset() { FreeFields(&array_); }

  private:
    FIELD* array_ = nullptr;
};

// The size a text field of `length` characters records: length + 1, or 0 when that does not fit.
uint16_t TextFieldSize(size_t length);

// A new field-allocator copy of `text` with its terminator into *copy (free it with MemFree_t).
// 0, or 0xAB01 when no block can be had (*copy is then null).
RESULT NewTextCopy(std::string_view text, char** copy);

// Appends a field `tag` of `type` (FT_SZ or FT_DN) holding a new copy of `text`. 0, or AddField's code
// (the copy is then freed); 0xAB01 when no copy can be had.
RESULT AddTextField(FIELD** array, const char* tag, std::string_view text, uint8_t type,
                    uint8_t method = FM_PLAIN, uint8_t flags = 0);

// Appends a nested array (FT_FA or FT_MULTI) under `tag`; on success the array takes `nested` over.
RESULT AddNestedField(FIELD** array, const char* tag, FieldArray& nested, uint8_t type = FT_FA,
                      uint16_t size = 0, uint8_t method = FM_PLAIN, uint8_t flags = 0);

// True for the types whose value is a NUL-terminated text (FT_SZ, FT_DN).
bool IsTextField(const FIELD& field);
// The value of a text field, or an empty view for any other field or a null text.
std::string_view TextOf(const FIELD& field);

// The field's value rendered as text (texts as they are, numbers in decimal, booleans "TRUE"/"FALSE",
// nested arrays empty) into *out. 0, or SingleValuetoString's code.
RESULT ValueText(const FIELD& field, std::string* out);

// `text` as an unsigned 32-bit decimal number: digits only, at least one, at most 4294967295; else none.
std::optional<uint32_t> ParseDecimal(std::string_view text);

// The first field of `array` tagged `tag` (without regard to case) that is not a placeholder, or null.
FIELD* FindField(FIELD* array, const char* tag);

// A directory attribute is present when its field exists, its method is not 1 and it has a value.
inline bool IsPresent(const FIELD* field)
{
    return field != nullptr && field->tag != nullptr && field->method != FM_IGNORE && field->value != 0;
}
// The first present field of `array` tagged `tag`, or null.
FIELD* FindPresent(FIELD* array, const char* tag);

// Calls `visit(FIELD&)` for each value of an attribute field: the present members of a multi-valued
// field, or the field itself when present. Stops early when `visit` returns true; returns that.
template <class Visit>
bool ForEachValue(FIELD* field, Visit visit)
{
    if (!IsPresent(field)) return false;
    if (field->type != FT_MULTI) return visit(*field);
    for (FIELD* member = reinterpret_cast<FIELD*>(field->value); member->tag != nullptr; ++member)
        if (IsPresent(member) && visit(*member)) return true;
    return false;
}

// True when both texts are not null and equal without regard to case.
bool EqualsNoCase(const char* a, const char* b);

// An object list (FIELD_OBJECT) that frees itself.
struct ObjectList {
    FIELD_OBJECT* list = nullptr;
    ObjectList() = default;
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;
    ~ObjectList() { FreeObjects(&list); }
};

// A field-allocator text that frees itself.
struct OwnedText {
    char* text = nullptr;
    OwnedText() = default;
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    ~OwnedText() { MemFree_t(&text); }
};

}  // namespace qpfields
