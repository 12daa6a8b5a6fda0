/*
 * Builds packed files and containers in memory as byte vectors. Data is cut into blocks, each
 * compressed with LZO1X-1 and stored behind its length, and the resulting stream goes behind a
 * packed file's name or into a container's records and variants. A container's header holds sizes
 * and offsets, so its body sections are built first and appended after it. Numbers are written low
 * byte first.
 */
#include "pack_writer.h"

#include <lzo/lzo1x.h>

#include <stdexcept>

#include "install/hostxfer/packed_format.h"

namespace packtest {

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The same size and seed give the same bytes, so a test can rebuild what it expects.
Bytes Content(size_t size, unsigned seed)
{
    Bytes out(size);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        // Unsigned wraparound is part of the generator; the letter comes from the upper half
        // because the low bits of such a generator repeat quickly.
        state = state * 1103515245u + 12345u;
        // Runs of a few letters keep the data compressible without being trivial.
        out[i] = uint8_t('a' + (state >> 16) % 6);
    }
    return out;
}

void PutU16(Bytes& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void PutU32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

static void PutU64(Bytes& out, uint64_t value)
{
    PutU32(out, uint32_t(value));
    PutU32(out, uint32_t(value >> 32));
}

static void PutText(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// Empty data gives an empty stream, as no end mark is written. blockInput must not be zero, or the
// loop would never advance.
Bytes BlockStream(const Bytes& data, size_t blockInput)
{
    if (lzo_init() != LZO_E_OK) throw std::runtime_error("lzo_init");
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    Bytes out;
    for (size_t at = 0; at < data.size(); at += blockInput) {
        const size_t n = std::min(blockInput, data.size() - at);
        // Incompressible input grows, so the buffer has room for LZO's worst case: 4096 bytes in
        // get 4419.
        Bytes block(n + n / 16 + 64 + 3);
        lzo_uint length = 0;
        lzo1x_1_compress(data.data() + at, n, block.data(), &length, work.data());
        PutU32(out, uint32_t(length));
        out.insert(out.end(), block.begin(), block.begin() + long(length));
    }
    return out;
}

// Counts compressed bytes without the four-byte lengths: blocks of 10 and 20 bytes make a 38-byte
// stream but give 30.
uint32_t PackedSize(const Bytes& stream)
{
    uint32_t total = 0;
    for (size_t at = 0; at + 4 <= stream.size();) {
        const uint32_t length = packed::GetU32(stream.data() + at);
        total += length;
        at += 4 + length;
    }
    return total;
}

Bytes PackedFile(const std::string& name, const Bytes& data)
{
    Bytes out(std::begin(packed::kPackedMagic), std::end(packed::kPackedMagic));
    // The length has a single byte here, so a name may have at most 255 bytes.
    out.push_back(uint8_t(name.size()));
    out.push_back(0);
    PutText(out, name);
    const Bytes stream = BlockStream(data);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

BuiltContainer BuildContainer(const Container& container)
{
    BuiltContainer built;
    Bytes common;
    std::vector<uint32_t> relative;
    for (const Record& record : container.records) {
        relative.push_back(uint32_t(common.size()));
        common.push_back(packed::kRecordMarker);
        PutU16(common, uint16_t(record.folder.size()));
        PutText(common, record.folder);
        PutU16(common, uint16_t(record.name.size()));
        // A record without a name ends after its zero name length, with no time, size or data.
        if (record.name.empty()) continue;
        PutText(common, record.name);
        PutU64(common, record.fileTime);
        const Bytes stream = BlockStream(record.data);
        PutU32(common, PackedSize(stream));
        common.insert(common.end(), stream.begin(), stream.end());
    }
    common.push_back(packed::kRecordMarker);
    PutU16(common, 0);

    Bytes& out = built.bytes;
    out.assign(std::begin(packed::kContainerMagic), std::end(packed::kContainerMagic));
    PutU64(out, container.fileTime);
    PutU32(out, container.first);
    PutU32(out, container.second);
    std::vector<Bytes> parts(7);
    // Variants start right behind the common section, so kHeaderSize must equal the bytes written
    // to `out` before it.
    uint32_t offset = uint32_t(packed::kHeaderSize + common.size());
    for (int i = 0; i < 7; ++i) {
        const Variant& variant = container.variants[size_t(i)];
        // An unnamed variant adds no part and leaves `offset` alone, but still takes its pair in
        // the header table.
        if (variant.name.empty()) continue;
        Bytes& part = parts[size_t(i)];
        PutU16(part, uint16_t(variant.name.size()));
        PutText(part, variant.name);
        PutU64(part, variant.fileTime);
        const Bytes stream = BlockStream(variant.data);
        PutU32(part, PackedSize(stream));
        part.insert(part.end(), stream.begin(), stream.end());
        built.variantOffsets[size_t(i)] = offset;
        built.variantSizes[size_t(i)] = uint32_t(part.size());
        // With header and common section at 200 bytes and a first part of 50, the next part starts
        // at 250.
        offset += uint32_t(part.size());
    }
    for (int i = 0; i < 7; ++i) {
        PutU32(out, built.variantOffsets[size_t(i)]);
        PutU32(out, built.variantSizes[size_t(i)]);
    }
    PutU32(out, uint32_t(common.size()));
    for (uint32_t r : relative)
        built.recordOffsets.push_back(uint32_t(packed::kHeaderSize) + r);
    out.insert(out.end(), common.begin(), common.end());
    // Parts must follow in index order, as their offsets were given out that way.
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return built;
}

}  // namespace packtest
