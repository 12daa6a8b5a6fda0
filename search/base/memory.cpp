// The engine's memory helpers over the C heap.
#include "search/base/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Wraps malloc, calloc and free, with dmeMemAlloc and dmeMemReAlloc also storing the new pointer
// as the handle; the releases look only at the pointer.
void* dmeMemAlloc(void** handle, ULONG size)
{
    void* memory = std::malloc(size);
    if (handle != nullptr) *handle = memory;
    return memory;
}

void dmeMemDealloc(void* /*handle*/, void* memory)
{
    std::free(memory);
}

void* dmeMemReAlloc(void** handle, void* old, ULONG newSize, ULONG oldSize)
{
    void* memory = std::malloc(newSize);
    // Copies the smaller size: growing from 8 to 16 bytes copies 8 and leaves the last 8
    // uninitialised.
    if (memory != nullptr && old != nullptr) std::memcpy(memory, old, std::min(newSize, oldSize));
    std::free(old);
    if (handle != nullptr) *handle = memory;
    return memory;
}

void* dme_xHugeCalloc(void** /*handle*/, ULONG size)
{
    return std::calloc(1, size);
}

void dme_xHugeFree(void* memory)
{
    std::free(memory);
}
