// Primitive blocks of the memory manager: a 32-bit size word directly before the data, over the C heap.
// The size word sits at the end of a 16-byte prefix so that the data keeps the heap's alignment.
#include <cstdlib>
#include <cstring>

#include "server/base/memory_internal.h"
#include "server/base/memory_manager.h"

namespace {

// Works on bare data addresses: stepping back 4 bytes finds the size and stepping back 16 finds
// the heap block. Allocation and resizing write the size word, and duplicating and size queries
// depend on it, so only addresses obtained from these functions may be passed in. The one piece of
// shared state is the fill byte, fixed at its first use.
constexpr size_t kPrefix = 16;

struct FillByte {
    bool set = false;
    uint8_t value = 0;
};

// "MM_UNIX_MEMINIT" is read once, at the first primitive allocation.
const FillByte& Fill()
{
    static const FillByte fill = [] {
        FillByte f;
        if (const char* text = std::getenv("MM_UNIX_MEMINIT")) {
            f.set = true;
            f.value = ktrmm::ParseFillByte(text);
        }
        return f;
    }();
    return fill;
}

uint32_t& SizeWord(void* data)
{
    return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(data) - 4);
}
void* Base(void* data)
{
    return static_cast<uint8_t*>(data) - kPrefix;
}

}  // namespace

namespace ktrmm {

uint32_t PickSize(uint16_t size16, uint32_t size32)
{
    return size32 != 0 ? size32 : size16;
}

uint32_t PrimitiveSize(void* data)
{
    return SizeWord(data);
}

uint8_t ParseFillByte(const char* text)
{
    uint8_t value = 0;
    // Arithmetic wraps at 8 bits: "66" gives 6, then 66, while "300" gives 3, 30 and finally 300 -
    // 256 = 44.
    for (const char* c = text; *c; ++c)
        value = static_cast<uint8_t>(value * 10 + (*c - '0'));
    return value;
}

}  // namespace ktrmm

void* _KtrmmUAlloc(uint16_t size16, uint32_t size32, int zero)
{
    const uint32_t size = ktrmm::PickSize(size16, size32);
    if (size == 0 || size > ktrmm::kMaxBlockSize) return nullptr;
    const FillByte& fill = Fill();
    void* base = zero ? std::calloc(1, kPrefix + size) : std::malloc(kPrefix + size);
    if (!base) return nullptr;
    void* data = static_cast<uint8_t*>(base) + kPrefix;
    SizeWord(data) = size;
    if (!zero && fill.set) std::memset(data, fill.value, size);
    return data;
}

void* _KtrmmUAllocLocked(uint16_t size16, uint32_t size32, MM_VOID* handle, int zero)
{
    void* data = _KtrmmUAlloc(size16, size32, zero);
    if (handle) *handle = data;
    return data;
}

void* _KtrmmURealloc(void* address, uint16_t size16, uint32_t size32)
{
    if (!address) return _KtrmmUAlloc(size16, size32, 0);
    const uint32_t size = ktrmm::PickSize(size16, size32);
    if (size == 0 || size > ktrmm::kMaxBlockSize) return nullptr;
    // The old size must be read before the resize, because realloc may move the block and release
    // the memory holding this word.
    const uint32_t old = SizeWord(address);
    void* base = std::realloc(Base(address), kPrefix + size);
    // A failed realloc leaves the old block in place, so the caller's address stays valid.
    if (!base) return nullptr;
    void* data = static_cast<uint8_t*>(base) + kPrefix;
    SizeWord(data) = size;
    const FillByte& fill = Fill();
    // Only the grown tail is filled: from 100 to 150 bytes, the 50 bytes at offset 100.
    if (fill.set && size > old) std::memset(static_cast<uint8_t*>(data) + old, fill.value, size - old);
    return data;
}

RESULT _KtrmmUFree(void* address)
{
    if (address) std::free(Base(address));
    return 0;
}

MM_VOID _KtrmmUDup(MM_VOID handle)
{
    if (!handle) return nullptr;
    const uint32_t size = SizeWord(handle);
    MM_VOID copy = nullptr;
    void* target = _KtrmmUAllocLocked(0, size, &copy, 0);
    if (!target) return nullptr;
    std::memcpy(target, handle, size);
    return copy;
}

uint32_t _KtrmmUSize(void* address)
{
    return address ? SizeWord(address) : 0;
}
