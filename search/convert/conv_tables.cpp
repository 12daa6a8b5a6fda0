// ConvTables: reading a conversion-table file's records and caching its segments.
#include "search/convert/conv_tables.h"

#include "search/include/ks_results.h"

#include <cstring>
#include <new>

namespace {

// Turns a conversion-table file into in-memory records and fetches segment data through the stream
// it keeps. Load must succeed first: it fills the records of the six families and fixes the
// baseline cost. Segment then leads to CacheTableSegment, which calls FreeCCVMemory when the
// remaining budget is too small and reads the data with ReadAt. These steps share one running byte
// count, so each allocation and each drop has to adjust it.
constexpr HRESULT kNoMemory = KSFailure(KS_COMP_CHARCNV, KS_CODE_MEMORY);       // 0x808DF000
constexpr HRESULT kBadFile = KSFailure(KS_COMP_CHARCNV, KS_CODE_BAD_FORMAT);    // 0x808DF039
constexpr HRESULT kInvalid = KSFailure(KS_COMP_CHARCNV, KS_CODE_INVALID_ARG);   // 0x808DF03A
constexpr HRESULT kNoSegment = KSFailure(KS_COMP_CHARCNV, KS_CODE_NO_SEGMENT);  // 0x808DF0DD

}  // namespace

void ConvTables::Clear()
{
    m_stream.Reset();
    for (auto& family : m_families)
        family.records.clear();
    // Clearing the records above also freed their segment data, so the counters must return to
    // zero with them. Sequence numbers restart at 1 because 0 marks a segment that is not loaded.
    m_memoryInUse = m_baseline = m_loaded = 0;
    m_nextSequence = 1;
}

int ConvTables::RecordCount(int family) const
{
    return static_cast<int>(m_families[family].records.size());
}

HRESULT ConvTables::ReadAt(std::uint32_t offset, void* data, std::uint32_t length)
{
    // A double holds each 32-bit offset exactly, so the cast loses nothing.
    if (const HRESULT hr = m_stream->Seek(static_cast<double>(offset), STREAM_SEEK_SET, nullptr); FAILED(hr))
        return hr;
    ULONG got = 0;
    if (const HRESULT hr = m_stream->Read(data, length, &got); FAILED(hr)) return hr;
    // A file that ends early is not a conversion-table file, whatever the stream answered.
    return got == length ? KS_OK : kBadFile;
}

HRESULT ConvTables::Load(ULONG cacheBytes, IStream* tables)
{
    // Runs before the arguments are checked, so even a refused call drops the earlier tables.
    Clear();
    if (tables == nullptr || cacheBytes < kMinBudget) return kInvalid;
    m_stream = ksift::ComPtr<IStream>::Share(tables);
    m_budget = cacheBytes;

    // The lambda gives every early return one exit, where a failure at any stage clears the partly
    // filled records and the stream.
    const HRESULT hr = [&]() -> HRESULT {
        std::uint8_t header[kschr::kHeaderSize];
        if (const HRESULT read = ReadAt(0, header, sizeof kschr::kSignature); read != KS_OK) return read;
        if (std::memcmp(header, kschr::kSignature, sizeof kschr::kSignature) != 0) return kBadFile;
        if (const HRESULT read = ReadAt(9, header + 9, 2); read != KS_OK) return read;
        // Only a file that matches neither version number is refused.
        if (header[9] != kschr::kMajorVersion && header[10] != kschr::kMinorVersion) return kBadFile;
        const std::uint32_t rest = kschr::kHeaderSize - kschr::kFamilyCountOffset;
        if (const HRESULT read = ReadAt(kschr::kFamilyCountOffset, header + kschr::kFamilyCountOffset, rest);
            read != KS_OK)
            return read;
        for (int family = 0; family < kschr::kFamilyCount; ++family) {
            const std::uint8_t* d = header + kschr::kDescriptorsOffset + family * kschr::kDescriptorSize;
            // Descriptors must stand in family order, since the loop index also selects the family
            // to fill.
            if (kschr::ReadU16(d) != family) return kBadFile;
            const std::uint16_t count = kschr::ReadU16(d + 2);
            // Charged before the records are read; 100 records add 13200 bytes. If reading fails,
            // Clear in Load resets the count.
            m_memoryInUse += count * kRecordCost;
            if (const HRESULT read = CacheConvTableFamilyData(family, count, kschr::ReadU32(d + 4));
                read != KS_OK)
                return read;
        }
        return KS_OK;
    }();
    if (hr != KS_OK) {
        Clear();
        return hr;
    }
    // Only record tables are counted at this point, so this is the part that dropping segments
    // cannot win back.
    m_baseline = m_memoryInUse;
    return KS_OK;
}

HRESULT ConvTables::CacheConvTableFamilyData(int family, std::uint16_t count, std::uint32_t offset)
{
    auto& records = m_families[family].records;
    // Records are read one by one, so a file that claims more than it holds costs no more memory
    // than it really has.
    std::uint8_t raw[kschr::kRecordSize];
    for (std::uint32_t i = 0; i < count; ++i) {
        if (const HRESULT hr = ReadAt(offset + i * kschr::kRecordSize, raw, sizeof raw); hr != KS_OK)
            return hr;
        // Growing the vector can throw; the exception is turned into a result code here so that it
        // does not leave Load.
        try {
            records.emplace_back();
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        TableRecord& record = records.back();
        record.reserved = kschr::ReadU16(raw);
        record.flags = kschr::ReadU16(raw + 2);
        for (int s = 0; s < kschr::kSegmentCount; ++s) {
            const std::uint8_t* d = raw + 4 + s * kschr::kSegmentDescriptorSize;
            TableSeg_Data& segment = record.segments[s];
            segment.first = kschr::ReadU16(d);
            segment.last = kschr::ReadU16(d + 2);
            segment.offset = kschr::ReadU32(d + 4);
            // A present segment starts at its base code and stays inside its 8192 codes; anything
            // else would index outside the data.
            const std::uint32_t base = static_cast<std::uint32_t>(s) * kschr::kSegmentCodes;
            if (segment.offset != 0 && (segment.first != base || segment.last < segment.first ||
                                        segment.last >= base + kschr::kSegmentCodes))
                return kBadFile;
        }
    }
    return KS_OK;
}

HRESULT ConvTables::Segment(int family, int record, int segment, const TableSeg_Data** out)
{
    // The indexes are not checked here, so the caller must keep them in range.
    TableSeg_Data& data = m_families[family].records[record].segments[segment];
    const HRESULT hr = CacheTableSegment(data);
    *out = hr == KS_OK ? &data : nullptr;
    return hr;
}

HRESULT ConvTables::CacheTableSegment(TableSeg_Data& segment)
{
    if (segment.offset == 0) return kNoSegment;
    // A hit leaves the sequence number alone, so frequent use does not protect a segment from
    // being dropped.
    if (segment.data) return KS_OK;

    const std::uint32_t needed = segment.Bytes();
    // The test keeps the unsigned subtraction from wrapping. With a budget of 34816 and 30000 in
    // use, 4816 bytes are available, so a full segment of 16384 bytes asks FreeCCVMemory for
    // 11568.
    const std::uint32_t available = m_memoryInUse > m_budget ? 0 : m_budget - m_memoryInUse;
    if (needed > available && FreeCCVMemory(needed - available) != KS_OK) return kNoMemory;

    segment.data.reset(new (std::nothrow) std::uint16_t[segment.Codes()]());
    if (!segment.data) return kNoMemory;
    m_memoryInUse += needed;
    // A failed read undoes the charge and the allocation, leaving the segment unloaded so that a
    // later call tries again. Segments dropped to make room stay dropped.
    if (const HRESULT hr = ReadAt(segment.offset, segment.data.get(), needed); hr != KS_OK) {
        segment.data.reset();
        segment.sequence = 0;
        m_memoryInUse -= needed;
        return hr;
    }
    // The file is little-endian whatever the host is.
    auto* bytes = reinterpret_cast<const std::uint8_t*>(segment.data.get());
    // Converting in place works because ReadU16 takes both bytes of an entry before the store
    // overwrites them.
    for (std::uint32_t i = 0; i < segment.Codes(); ++i)
        segment.data[i] = kschr::ReadU16(bytes + i * 2);
    ++m_loaded;
    segment.sequence = m_nextSequence++;
    return KS_OK;
}

HRESULT ConvTables::FreeCCVMemory(std::uint32_t need)
{
    // The first test guards the subtraction in the second against wrapping. CacheTableSegment
    // replaces this failure code with kNoMemory.
    if (m_baseline >= m_budget || need > m_budget - m_baseline) return kBadFile;  // can never fit
    std::uint32_t freed = 0;
    while (freed < need && m_loaded > 0) {
        // The earliest loaded segment still in memory.
        TableSeg_Data* earliest = nullptr;
        for (auto& family : m_families)
            for (auto& record : family.records)
                for (auto& segment : record.segments)
                    if (segment.data && (earliest == nullptr || segment.sequence < earliest->sequence))
                        earliest = &segment;
        if (earliest == nullptr) break;
        earliest->data.reset();
        earliest->sequence = 0;
        // Bytes() is computed from first and last, which remain after the data is gone; they and
        // the offset allow the segment to be loaded again.
        m_memoryInUse -= earliest->Bytes();
        freed += earliest->Bytes();
        --m_loaded;
    }
    return KS_OK;
}
