// Writing conversion-table files.
#include "search/tools/table_file_writer.h"

#include "search/convert/table_file.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace kschr {

namespace {

// Turns maps held in memory into the bytes of a conversion-table file. RecordFromMap cuts a full
// map into segments, and WriteTableFile lays out the header and all records at fixed places, then
// appends the segment data behind them and enters its offsets in the records. Numbers are stored
// low byte first by PutU16 and PutU32, which overwrite bytes in place, so the vector must already
// be long enough.
void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value)
{
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

RecordContents RecordFromMap(const std::vector<std::uint16_t>& map, std::uint16_t none, std::uint16_t flags)
{
    RecordContents record;
    record.flags = flags;
    for (std::uint32_t s = 0; s < kSegmentCount; ++s) {
        const std::uint32_t base = s * kSegmentCodes;
        // Starting at the base code gives a segment without any mapping one value, `none`, instead
        // of leaving it empty.
        std::uint32_t last = base;
        for (std::uint32_t c = base; c < base + kSegmentCodes && c < map.size(); ++c)
            if (map[c] != none) last = c;
        // Both ends count: if the last mapped code is base + 5, six values are kept. Codes past
        // the end of a short map stay `none`.
        std::vector<std::uint16_t> values(last - base + 1, none);
        for (std::uint32_t c = base; c <= last && c < map.size(); ++c)
            values[c - base] = map[c];
        record.segments[s] = std::move(values);
    }
    return record;
}

std::vector<std::uint8_t> WriteTableFile(const TableContents& contents)
{
    std::size_t records = 0;
    for (const auto& family : contents.families)
        records += family.size();
    // The space for all records is reserved first, because segment data is appended at the end and
    // its offsets must not move. The zero fill also gives skipped segments their offset of 0.
    std::vector<std::uint8_t> out(kHeaderSize + records * kRecordSize, 0);
    std::memcpy(out.data(), kSignature, sizeof kSignature);
    out[9] = contents.major;
    out[10] = contents.minor;
    PutU16(out, kFamilyCountOffset, kFamilyCount);

    // The map lives for the whole file, so equal data is shared between segments, records and
    // families alike.
    std::map<std::vector<std::uint16_t>, std::uint32_t> written;  // segment data already in the file
    std::size_t recordAt = kHeaderSize;
    for (int f = 0; f < kFamilyCount; ++f) {
        const std::size_t descriptor = kDescriptorsOffset + f * kDescriptorSize;
        PutU16(out, descriptor, static_cast<std::uint16_t>(f));
        PutU16(out, descriptor + 2, static_cast<std::uint16_t>(contents.families[f].size()));
        PutU32(out, descriptor + 4, static_cast<std::uint32_t>(recordAt));
        for (const RecordContents& record : contents.families[f]) {
            PutU16(out, recordAt, record.reserved);
            PutU16(out, recordAt + 2, record.flags);
            for (int s = 0; s < kSegmentCount; ++s) {
                const std::size_t at = recordAt + 4 + s * kSegmentDescriptorSize;
                const auto& values = record.segments[s];
                if (!values || values->empty()) continue;
                // The current size is where new data will begin, so it must be taken before the
                // resize below. If the same values are already there, the earlier offset is kept
                // and nothing is appended.
                auto [it, added] = written.try_emplace(*values, static_cast<std::uint32_t>(out.size()));
                if (added) {
                    const std::size_t dataAt = out.size();
                    out.resize(dataAt + values->size() * 2);
                    for (std::size_t i = 0; i < values->size(); ++i)
                        PutU16(out, dataAt + i * 2, (*values)[i]);
                }
                // The code range is written for each segment even when its data is shared, since
                // equal values may belong to different codes.
                const std::uint32_t base = static_cast<std::uint32_t>(s) * kSegmentCodes;
                PutU16(out, at, static_cast<std::uint16_t>(base));
                PutU16(out, at + 2, static_cast<std::uint16_t>(base + values->size() - 1));
                PutU32(out, at + 4, it->second);
            }
            // Records of all families follow one another without gaps, which is why recordAt can
            // serve as the next family's start.
            recordAt += kRecordSize;
        }
    }
    return out;
}

}  // namespace kschr
