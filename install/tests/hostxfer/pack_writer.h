// Test packer: writes packed files and containers in the layout the file-copy library reads, with LZO
// from the same library, and lets a test bend any field (a hostile name, an oversized block) on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace packtest {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);
// Reproducible content of `size` bytes that compresses a little (seeded by `seed`).
Bytes Content(size_t size, unsigned seed);

// The block stream of `data`: blocks of at most `blockInput` input bytes each.
Bytes BlockStream(const Bytes& data, size_t blockInput = 131072);
// The sum of the block lengths of a block stream (its packed size).
uint32_t PackedSize(const Bytes& stream);

// A packed file storing `data` under `name`.
Bytes PackedFile(const std::string& name, const Bytes& data);

// One record of a container's common part: a folder only when `name` is empty.
struct Record {
    std::string folder;
    std::string name;
    Bytes data;
    uint64_t fileTime = 0;
};
struct Variant {
    std::string name;
    Bytes data;
    uint64_t fileTime = 0;
};
struct Container {
    uint64_t fileTime = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    std::vector<Record> records;
    std::array<Variant, 7> variants;  // a variant without name is absent (offset and size 0)
};
struct BuiltContainer {
    Bytes bytes;
    std::vector<uint32_t> recordOffsets;  // where each record begins
    std::array<uint32_t, 7> variantOffsets{};
    std::array<uint32_t, 7> variantSizes{};
};
BuiltContainer BuildContainer(const Container& container);

void PutU16(Bytes& out, uint16_t value);
void PutU32(Bytes& out, uint32_t value);

}  // namespace packtest
