// Owned values of fields by type: what a field frees, and how its value is deep-copied. Shared by named
// and numeric-tag arrays and the copy routines.
#include <cstring>

#include "server/base/field_allocator.h"
#include "server/base/field_internal.h"
#include "server/base/memory_manager.h"

namespace fields_internal {

// Gives the size word for a text, counting its NUL: "abc" gives 4 and an empty text 1. The largest
// length that fits is 65534, giving 65535; longer texts give 0, the same as no text.
uint16_t TextSize(uintptr_t text)
{
    if (text == 0) return 0;
    const size_t length = std::strlen(reinterpret_cast<const char*>(text));
    return length < UINT16_MAX ? static_cast<uint16_t>(length + 1) : 0;
}

// Takes the value word by reference and zeroes it once the block is gone, so a second call on the
// same field does nothing. Values the field does not own keep their word.
void FreeValue(uint8_t type, uintptr_t& value)
{
    if (value == 0) return;
    switch (type) {
        case FT_BYTES:
        case FT_SZ:
        case FT_DN: {
            void* block = reinterpret_cast<void*>(value);
            // MemFree_t gets the address of the local pointer, so the field's own word has to be
            // cleared separately.
            MemFree_t(&block);
            value = 0;
            break;
        }
        case FT_FA:
        case FT_MULTI: {
            auto* nested = reinterpret_cast<FIELD*>(value);
            FreeFields(&nested);
            value = 0;
            break;
        }
        case FT_NFA: {
            auto* nested = reinterpret_cast<N_FIELD*>(value);
            N_FreeFields(&nested);
            value = 0;
            break;
        }
        case FT_MEMORY:
            // The handle stays in the field when the free fails, so the block can still be
            // reached.
            if (KtrmmFreeLocked(reinterpret_cast<MM_VOID>(value)) == QP_OK) value = 0;
            break;
        default:  // numbers, booleans, references and unknown types own nothing
            break;
    }
}

// Counterpart of FreeValue: each type freed there gets its own duplicate here, so source and copy
// can be freed independently. The result is zeroed first and set only on success, so a failed copy
// leaves 0.
RESULT CopyOwnedValue(uint8_t type, uintptr_t value, uint16_t size, uintptr_t* copy)
{
    *copy = 0;
    switch (type) {
        case FT_BYTES: {
            // Bytes of size 0 copy as no value, even when the source pointer is not null.
            if (value == 0 || size == 0) return QP_OK;
            void* block = nullptr;
            if (const RESULT rc = MemAlloc_t(size, &block); rc != QP_OK) return rc;
            std::memcpy(block, reinterpret_cast<const void*>(value), size);
            *copy = reinterpret_cast<uintptr_t>(block);
            return QP_OK;
        }
        case FT_SZ:
        case FT_DN: {
            // The whole text and its NUL, whatever the size word says: a copy is never cut or over-read.
            if (value == 0) return QP_OK;
            const char* text = reinterpret_cast<const char*>(value);
            const size_t bytes = std::strlen(text) + 1;
            // The allocator takes a 32-bit count; without this check the cast below could shorten
            // it and memcpy would overrun the block.
            if (bytes > UINT32_MAX) return FLD_ERR_NO_MEMORY;
            void* block = nullptr;
            if (const RESULT rc = MemAlloc_t(static_cast<uint32_t>(bytes), &block); rc != QP_OK) return rc;
            std::memcpy(block, text, bytes);
            *copy = reinterpret_cast<uintptr_t>(block);
            return QP_OK;
        }
        case FT_FA:
        case FT_MULTI: {
            FIELD* nested = nullptr;
            if (const RESULT rc = CopyFieldArray(&nested, reinterpret_cast<FIELD*>(value)); rc != QP_OK)
                return rc;
            *copy = reinterpret_cast<uintptr_t>(nested);
            return QP_OK;
        }
        case FT_NFA: {
            N_FIELD* nested = nullptr;
            if (const RESULT rc = N_CopyFieldArray(&nested, reinterpret_cast<N_FIELD*>(value)); rc != QP_OK)
                return rc;
            *copy = reinterpret_cast<uintptr_t>(nested);
            return QP_OK;
        }
        case FT_MEMORY: {
            if (value == 0) return QP_OK;
            MM_VOID duplicate = KtrmmDup(reinterpret_cast<MM_VOID>(value));
            if (duplicate == nullptr) return KTRMM_ERR_MEMORY;
            *copy = reinterpret_cast<uintptr_t>(duplicate);
            return QP_OK;
        }
        // Numbers are complete in the word itself. A reference is copied as the same pointer,
        // which is sound because FreeValue never frees it.
        default:
            *copy = value;
            return QP_OK;
    }
}

}  // namespace fields_internal

RESULT CopyValue(char** pointer, const void* bytes, uint16_t length)
{
    if (pointer == nullptr) return FLD_ERR_BAD_CALL;
    if (bytes == nullptr) return QP_OK;
    // Length 0 means "measure the text", so such bytes must end in a NUL. An empty byte value
    // therefore cannot be passed this way, and SingleValuetoStringRadix tests the size before
    // calling.
    const size_t count = length != 0 ? length : std::strlen(static_cast<const char*>(bytes));
    // Keeps count + 1 within 32 bits.
    if (count >= UINT32_MAX) return FLD_ERR_NO_MEMORY;
    char* block = nullptr;
    // The zero-filled extra byte becomes the terminator, as memcpy writes only count bytes.
    if (const RESULT rc = MemCalloc_t(static_cast<uint32_t>(count + 1), &block); rc != QP_OK) return rc;
    std::memcpy(block, bytes, count);
    *pointer = block;
    return QP_OK;
}
