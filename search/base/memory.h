// The engine's memory helpers in its handle-and-pointer style. The "handle" is an opaque word the
// caller keeps beside the pointer and passes back on release; here it is the pointer itself.
// Safe from any thread. Memory from one family is freed by the same family.
#pragma once

#include "platform/com/com_base.h"

// `size` uninitialised bytes; the pointer is stored in *handle (when given) and returned; null when
// no memory. Freed with dmeMemDealloc.
void* dmeMemAlloc(void** handle, ULONG size);
// Frees `memory` (null accepted).
void dmeMemDealloc(void* handle, void* memory);
// A new block of `newSize` bytes holding the first min(newSize, oldSize) bytes of `old`. `old` is
// freed in every case, also when the allocation fails; the new pointer (null on failure) is stored
// in *handle (when given) and returned.
void* dmeMemReAlloc(void** handle, void* old, ULONG newSize, ULONG oldSize);
// `size` zeroed bytes, null when no memory; `handle` is not written. Freed with dme_xHugeFree.
void* dme_xHugeCalloc(void** handle, ULONG size);
void dme_xHugeFree(void* memory);
