// The field-array owner and the helpers over field arrays.
#include "server/base/field_owner.h"

#include <charconv>
#include <cstring>

#include "server/base/field_allocator.h"
#include "server/base/utf8.h"

namespace qpfields {

// Supplies text copies, ownership transfer into field arrays, and lookups over them. Adding a text
// runs through NewTextCopy and then AddField, and a guard holds the copy until the array has
// accepted it. A recorded size includes the terminator and must fit 16 bits: 65534 characters give
// 65535, while 65535 give 0.
uint16_t TextFieldSize(size_t length)
{
    return length < UINT16_MAX ? static_cast<uint16_t>(length + 1) : 0;
}

RESULT NewTextCopy(std::string_view text, char** copy)
{
    *copy = nullptr;
    // A length of UINT32_MAX plus the terminator would wrap to 0 in the 32-bit allocation size.
    if (text.size() >= UINT32_MAX) return FLD_ERR_NO_MEMORY;
    char* block = nullptr;
    if (MemAlloc_t(static_cast<uint32_t>(text.size() + 1), &block) != QP_OK) return FLD_ERR_NO_MEMORY;
    // An empty view may have a null data pointer, which memcpy must not be given.
    if (!text.empty()) std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    *copy = block;
    return QP_OK;
}

RESULT AddTextField(FIELD** array, const char* tag, std::string_view text, uint8_t type, uint8_t method,
                    uint8_t flags)
{
    char* block = nullptr;
    if (const RESULT rc = NewTextCopy(text, &block); rc != QP_OK) return rc;
    MemOwned<char> copy(block);
    const RESULT rc = AddField(array, tag, TextFieldSize(text.size()), method, flags,
                               reinterpret_cast<uintptr_t>(block), type);
    if (rc == QP_OK) (void)copy.release();
    return rc;
}

// If AddField fails, `nested` still owns its array, so the caller can retry or let it be freed.
RESULT AddNestedField(FIELD** array, const char* tag, FieldArray& nested, uint8_t type, uint16_t size,
                      uint8_t method, uint8_t flags)
{
    const RESULT rc = AddField(array, tag, size, method, flags, reinterpret_cast<uintptr_t>(nested.get()), type);
    if (rc == QP_OK) (void)nested.release();
    return rc;
}

bool IsTextField(const FIELD& field)
{
    return field.type == FT_SZ || field.type == FT_DN;
}

// The view points into the field's own memory and is valid only until that value is freed or
// replaced.
std::string_view TextOf(const FIELD& field)
{
    if (!IsTextField(field) || field.value == 0) return {};
    return reinterpret_cast<const char*>(field.value);
}

RESULT ValueText(const FIELD& field, std::string* out)
{
    out->clear();
    if (IsTextField(field)) {
        *out = TextOf(field);
        return QP_OK;
    }
    char* text = nullptr;
    if (const RESULT rc = SingleValuetoString(&field, &text); rc != QP_OK) return rc;
    MemOwned<char> owned(text);
    if (text != nullptr) *out = text;
    return QP_OK;
}

std::optional<uint32_t> ParseDecimal(std::string_view text)
{
    uint32_t value = 0;
    const char* const end = text.data() + text.size();
    // Rejects empty text, signs and leading blanks before parsing.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    // "12a" fails because parsing stops before the end, "4294967296" because it overflows; "007"
    // gives 7.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

FIELD* FindField(FIELD* array, const char* tag)
{
    for (FIELD* field = array; field != nullptr && field->tag != nullptr; ++field)
        if (field->method != FM_IGNORE && IsField(field, tag)) return field;
    return nullptr;
}

}  // namespace qpfields

namespace qpfields {

// Unlike FindField, this passes over a matching field whose value is 0 and goes on to a later one
// that has a value.
FIELD* FindPresent(FIELD* array, const char* tag)
{
    for (FIELD* field = array; field != nullptr && field->tag != nullptr; ++field)
        if (IsField(field, tag) && IsPresent(field)) return field;
    return nullptr;
}

// Two null texts do not count as equal.
bool EqualsNoCase(const char* a, const char* b)
{
    return a != nullptr && b != nullptr && UTF8StrCmp(a, b, 0) == 0;
}

}  // namespace qpfields
