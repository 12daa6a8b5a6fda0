// The vectors behind field arrays, numeric-tag arrays and object lists: one zero-filled memory-manager
// block per array, locked for its whole life so that its address is the array's identity between growths,
// grown in steps of 10, 20, 50 and 200 entries up to the 5863-field ceiling.
#include <cstring>

#include "server/base/field_internal.h"
#include "server/base/memory_manager.h"

namespace fields_internal {

size_t GrownCapacity(size_t count)
{
    if (count <= 60) return count + 10;
    if (count <= 200) return count + 20;
    if (count <= 1000) return count + 50;
    return count + 200 < kMaxEntries ? count + 200 : kMaxEntries;
}

void* NewVector(size_t entries, size_t entrySize)
{
    MM_VOID handle = nullptr;
    return KtrmmAllocLocked(static_cast<uint32_t>(entries * entrySize), &handle, true);
}

size_t VectorCapacity(void* vector, size_t entrySize)
{
    return KtrmmSize(vector) / entrySize;
}

void* GrowVector(void* vector, size_t entries, size_t entrySize)
{
    const uint32_t oldBytes = KtrmmSize(vector);
    const auto newBytes = static_cast<uint32_t>(entries * entrySize);
    // The memory manager moves only unlocked blocks; the vector is locked again whatever happens.
    KtrmmUnlock(vector);
    MM_VOID grown = KtrmmRealloc(vector, newBytes);
    auto* data = static_cast<unsigned char*>(KtrmmLock(grown ? grown : vector));
    if (grown == nullptr || data == nullptr) return nullptr;
    if (newBytes > oldBytes) std::memset(data + oldBytes, 0, newBytes - oldBytes);
    return data;
}

void FreeVector(void* vector)
{
    KtrmmFreeLocked(vector);
}

}  // namespace fields_internal
