// ConvTables: the record tables of a conversion-table file and the cache of its segments. The record
// tables are read whole at Load; segment data is read on first use and dropped in load order (first
// loaded, first dropped) to stay within the budget given to Load. One thread at a time.
#pragma once

#include "platform/com/com_base.h"
#include "search/base/com_ptr.h"
#include "search/convert/table_file.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// One segment of a record: codes first..last with their data when loaded.
struct TableSeg_Data {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    std::uint32_t offset = 0;    // of the data in the file; 0: the segment is absent
    std::uint64_t sequence = 0;  // load order; 0 while not loaded
    std::unique_ptr<std::uint16_t[]> data;

    std::uint32_t Codes() const { return std::uint32_t{last} - first + 1; }
    std::uint32_t Bytes() const { return Codes() * 2; }
};

struct TableRecord {
    std::uint16_t reserved = 0;
    std::uint16_t flags = 0;
    std::array<TableSeg_Data, kschr::kSegmentCount> segments;
};

struct ConvTableFamily_Data {
    std::vector<TableRecord> records;
};

class ConvTables {
  public:
    // Bytes that each record counts for in the memory accounting.
    static constexpr std::uint32_t kRecordCost = 132;
    // The smallest budget Load accepts.
    static constexpr ULONG kMinBudget = 34816;

    // Drops what was loaded, then reads the header and record tables of `tables` (one reference
    // held). Results: 0; 0x808DF03A for a budget below kMinBudget or a null stream; 0x808DF039 when
    // the bytes are not a conversion-table file (also when cut short); 0x808DF000 without memory;
    // a failure of the stream unchanged. On failure nothing is held.
    HRESULT Load(ULONG cacheBytes, IStream* tables);

    // The number of records of `family` (0 without tables).
    int RecordCount(int family) const;
    // Record `record` of `family`; the caller checks the number against RecordCount.
    const TableRecord& Record(int family, int record) const { return m_families[family].records[record]; }

    // Segment `segment` of the record with its data loaded (dropping earlier segments as the budget
    // needs). The pointer stays valid until the next call. Results: 0; 0x808DF0DD when the segment is
    // absent from the file; 0x808DF000 when it can never fit the budget or without memory;
    // 0x808DF039 when the file is cut short; a failure of the stream unchanged.
    HRESULT Segment(int family, int record, int segment, const TableSeg_Data** out);

    std::uint32_t MemoryInUse() const { return m_memoryInUse; }
    std::uint32_t LoadedSegments() const { return m_loaded; }

  private:
    void Clear();
    HRESULT ReadAt(std::uint32_t offset, void* data, std::uint32_t length);
    HRESULT CacheConvTableFamilyData(int family, std::uint16_t count, std::uint32_t offset);
    HRESULT CacheTableSegment(TableSeg_Data& segment);
    HRESULT FreeCCVMemory(std::uint32_t need);

    ksift::ComPtr<IStream> m_stream;
    std::array<ConvTableFamily_Data, kschr::kFamilyCount> m_families;
    std::uint32_t m_memoryInUse = 0;
    std::uint32_t m_budget = 0;
    std::uint32_t m_baseline = 0;  // the record tables alone
    std::uint32_t m_loaded = 0;
    std::uint64_t m_nextSequence = 1;
};
