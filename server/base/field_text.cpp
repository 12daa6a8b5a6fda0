// Fields as text and field comparison: the rendering of one value by type (SingleValuetoString) and the
// equality of two fields (CompareFields, N_CompareFields).
#include <cstring>

#include "server/base/field_allocator.h"
#include "server/base/field_internal.h"
#include "server/base/number_text.h"

using namespace fields_internal;

namespace {

// Room for any number a field renders: a full-width handle in decimal (20 digits), "0x" + 16 digits, or
// the 32-bit writers' widest output, with the terminator.
constexpr uint32_t kNumberBuffer = 24;

// Writes a pointer-wide unsigned number in the number writers' radixes. Values that fit in 32 bits go
// through KtrstrUDWordToStr; wider handles (64-bit builds only) are written here with the same digits.
RESULT WriteWideUnsigned(uint64_t value, char* out, uint16_t radix)
{
    if (value <= UINT32_MAX) return KtrstrUDWordToStr(static_cast<uint32_t>(value), out, radix, 0);
    uint64_t base = 0;
    switch (radix) {
        case 10:
            base = 10;
            break;
        case 16:
        case 17:
            base = 16;
            break;
        case 95:
            base = 95;
            break;
        default:
            return KTRSTR_ERR_RADIX;
    }
    char digits[24];
    size_t n = 0;
    for (; value != 0; value /= base) {
        const auto digit = static_cast<unsigned>(value % base);
        if (radix == 95)
            digits[n++] = static_cast<char>(digit + 32);
        else
            digits[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    }
    if (radix == 17) {
        *out++ = '0';
        *out++ = 'x';
    }
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
    return QP_OK;
}

// Renders a number-like value into a new buffer.
RESULT RenderNumber(const FIELD& field, uint16_t radix, char** text)
{
    char* buffer = nullptr;
    if (const RESULT rc = MemCalloc_t(kNumberBuffer, &buffer); rc != QP_OK) return rc;
    MemOwned<char> owned(buffer);
    RESULT rc = QP_OK;
    const uintptr_t v = field.value;
    switch (field.type) {
        case FT_SB:
        case FT_SW:
            rc = KtrstrWordToStr(static_cast<int16_t>(static_cast<uint16_t>(v)), buffer, radix, 0);
            break;
        case FT_UB:
        case FT_UW:
            rc = KtrstrUWordToStr(static_cast<uint16_t>(v), buffer, radix, 0);
            break;
        case FT_SD:
            rc = KtrstrDWordToStr(static_cast<int32_t>(static_cast<uint32_t>(v)), buffer, radix, 0);
            break;
        case FT_UD:
            rc = KtrstrUDWordToStr(static_cast<uint32_t>(v), buffer, radix, 0);
            break;
        default:
            rc = WriteWideUnsigned(v, buffer, radix);
            break;  // FT_MEMORY
    }
    if (rc != QP_OK) return rc;
    *text = owned.release();
    return QP_OK;
}

// Equal values of one type (the words already differ).
bool ValuesEqual(uint8_t type, uintptr_t a, uintptr_t b, uint16_t sizeA, uint16_t sizeB)
{
    if (IsNumberType(type)) return static_cast<uint32_t>(a) == static_cast<uint32_t>(b);
    if (a == 0 || b == 0) return false;
    if (type == FT_BYTES)
        return sizeA == sizeB &&
               std::memcmp(reinterpret_cast<const void*>(a), reinterpret_cast<const void*>(b), sizeA) == 0;
    if (IsTextType(type))
        return TagsEqual(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
    return false;
}

}  // namespace

RESULT SingleValuetoString(const FIELD* field, char** text)
{
    return SingleValuetoStringRadix(field, 10, text);
}

RESULT SingleValuetoStringRadix(const FIELD* field, uint16_t radix, char** text)
{
    if (field == nullptr || text == nullptr) return FLD_ERR_BAD_CALL;
    const void* source = reinterpret_cast<const void*>(field->value);
    switch (field->type) {
        case FT_BYTES:
            if (source != nullptr && field->size != 0) return CopyValue(text, source, field->size);
            break;
        case FT_SZ:
        case FT_DN:
            if (source != nullptr) return CopyValue(text, source, 0);
            break;
        case FT_B:
            return CopyValue(text, field->value != 0 ? "TRUE" : "FALSE", 0);
        case FT_SB:
        case FT_UB:
        case FT_SW:
        case FT_UW:
        case FT_SD:
        case FT_UD:
        case FT_MEMORY:
            return RenderNumber(*field, radix, text);
        default:  // unresolved, nested arrays, references: no text form
            break;
    }
    return CopyValue(text, "", 0);
}

int CompareFields(const FIELD* a, const FIELD* b)
{
    if (a == nullptr || b == nullptr) return 0;
    if (!TagsEqual(a->tag, b->tag) || a->type != b->type) return 0;
    if (a->value == b->value) return 1;
    return ValuesEqual(a->type, a->value, b->value, a->size, b->size) ? 1 : 0;
}

int N_CompareFields(const N_FIELD* a, const N_FIELD* b)
{
    if (a == nullptr || b == nullptr) return 0;
    if (a->tag != b->tag || a->type != b->type) return 0;
    if (a->value == b->value) return 1;
    return ValuesEqual(a->type, a->value, b->value, a->size, b->size) ? 1 : 0;
}
