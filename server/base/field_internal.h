// Shared internals of the field-array modules: the vector of entries (a locked memory-manager block with
// the growth rule and the 5863-field ceiling), tag comparison, and owned values by type. Not for callers
// outside the field-array modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/base/fields.h"
#include "server/base/result_codes.h"

namespace fields_internal {

// ---- Vectors -------------------------------------------------------------------------------------------

inline constexpr size_t kFirstCapacity = 10;
inline constexpr size_t kMaxEntries = FIELD_MAX_FIELDS + 1;  // with the terminator

// Capacity in entries after growing a vector that holds `count` entries before its terminator.
size_t GrownCapacity(size_t count);
// A new zero-filled vector of `entries` entries, locked for its life; its address (also its handle), or null.
void* NewVector(size_t entries, size_t entrySize);
// Capacity of a vector in entries.
size_t VectorCapacity(void* vector, size_t entrySize);
// Grows a vector to `entries` entries; the new part is zero-filled. Its new address, or null when the memory
// manager refuses (the old vector is then still valid and locked).
void* GrowVector(void* vector, size_t entries, size_t entrySize);
// Frees a vector even though it is locked.
void FreeVector(void* vector);

inline bool IsEnd(const FIELD& entry)
{
    return entry.tag == nullptr;
}
inline bool IsEnd(const N_FIELD& entry)
{
    return entry.tag == 0;
}
inline bool IsEnd(const FIELD_OBJECT& entry)
{
    return entry.objectClass == nullptr;
}
inline MM_VOID& HandleOf(FIELD& entry)
{
    return entry.arrayHandle;
}
inline MM_VOID& HandleOf(N_FIELD& entry)
{
    return entry.arrayHandle;
}
inline MM_VOID& HandleOf(FIELD_OBJECT& entry)
{
    return entry.listHandle;
}

template <class Entry>
size_t CountEntries(const Entry* array)
{
    size_t n = 0;
    if (array != nullptr)
        while (!IsEnd(array[n]))
            ++n;
    return n;
}

// Makes room for one more entry at the end of *array (creating the vector when *array is null, moving it when
// it grows) and returns its position in *position; the caller fills it and terminates behind it.
// `tooMany` when the array is full; KTRMM_ERR_MEMORY when the memory manager refuses.
template <class Entry>
RESULT ReserveEntry(Entry** array, RESULT tooMany, size_t* position)
{
    if (*array == nullptr) {
        auto* vector = static_cast<Entry*>(NewVector(kFirstCapacity, sizeof(Entry)));
        if (vector == nullptr) return KTRMM_ERR_MEMORY;
        HandleOf(vector[0]) = vector;
        *array = vector;
        *position = 0;
        return QP_OK;
    }
    const size_t n = CountEntries(*array);
    if (VectorCapacity(*array, sizeof(Entry)) < n + 2) {
        if (n + 2 > kMaxEntries) return tooMany;
        auto* vector = static_cast<Entry*>(GrowVector(*array, GrownCapacity(n), sizeof(Entry)));
        if (vector == nullptr) return KTRMM_ERR_MEMORY;
        HandleOf(vector[0]) = vector;
        *array = vector;
    }
    *position = n;
    return QP_OK;
}

// Removes the entry at `entry`: moves every following entry, the terminator included, one place down,
// each position keeping its own handle slot (so the vector's handle stays in the first entry).
template <class Entry>
void CloseGap(Entry* entry)
{
    for (Entry* at = entry;; ++at) {
        const MM_VOID handle = HandleOf(*at);
        const bool last = IsEnd(at[1]);
        *at = at[1];
        HandleOf(*at) = handle;
        if (last) break;
    }
}

// Frees an array on destruction unless released: the partial result of a failed deep copy.
template <class Entry, RESULT (*Free)(Entry**)>
class ArrayGuard {
  public:
    explicit ArrayGuard(Entry* array) : array_(array) {}
    ~ArrayGuard() { Free(&array_); }
    ArrayGuard(const ArrayGuard&) = delete;
    ArrayGuard& operator=(const ArrayGuard&) = delete;
    Entry* get() const { return array_; }
    Entry* release()
    {
        Entry* array = array_;
        array_ = nullptr;
        return array;
    }

  private:
    Entry* array_;
};

// ---- Tags ----------------------------------------------------------------------------------------------

// Equal without regard to case, exactly as UTF8StrCmp decides; plain ASCII tags are settled without it.
bool TagsEqual(const char* a, const char* b);
// A new field-allocator copy of `tag` (its length + 1 bytes), or null.
char* CopyTag(const char* tag);

// ---- Values --------------------------------------------------------------------------------------------

inline bool IsTextType(uint8_t type)
{
    return type == FT_SZ || type == FT_DN;
}
inline bool IsNumberType(uint8_t type)
{
    return (type >= FT_SB && type <= FT_UD) || type == FT_B;
}
// A text's size: its length + 1, or 0 for a null text or one too long for a 16-bit size.
uint16_t TextSize(uintptr_t text);
// Frees an owned value of `type` and clears the word (a memory handle only when its free succeeds).
// Types that own nothing are left alone.
void FreeValue(uint8_t type, uintptr_t& value);
// A deep copy of a value of `type` into *copy: bytes (`size` of them), whole texts with their NUL, nested
// arrays, duplicated memory blocks; other types the word itself. 0xAB01 or KTRMM_ERR_MEMORY when memory runs out.
RESULT CopyOwnedValue(uint8_t type, uintptr_t value, uint16_t size, uintptr_t* copy);

// Holds an owned value and frees it on destruction unless released.
class OwnedValue {
  public:
    OwnedValue(uint8_t type, uintptr_t value) : type_(type), value_(value) {}
    ~OwnedValue() { FreeValue(type_, value_); }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
    uintptr_t get() const { return value_; }
    uintptr_t release()
    {
        const uintptr_t value = value_;
        value_ = 0;
        return value;
    }

  private:
    uint8_t type_;
    uintptr_t value_;
};

}  // namespace fields_internal
