// The frequency-class and word-number-space fix-ups of the index writer.
#include "search/index/index_fixups.h"

#include "search/include/ks_interfaces.h"
#include "search/index/comp_number.h"
#include "search/index/index_io.h"

#include <algorithm>
#include <new>
#include <vector>

namespace ksift::index {

namespace {

constexpr std::uint8_t kClassMask = 0x0C;  // bits 2-3 of the flags' last byte

// One word record as the fix-up sees it.
struct FixupRecord {
    ULONG flagsByte;  // absolute offset of the flags number's last byte
    std::uint8_t value;
    std::uint32_t newChars;
    ULONG next;  // offset within the packet of the next record
};

// The most a word record can take: its length number, numbers and text.
constexpr ULONG kMaxRecordBytes = kCompNumberMaxBytes + 1124;
// The word packet is read front to back through one window, so that a record costs neither a seek
// nor a copy of the largest record's bytes; the classes fixed inside it go back in one write.
constexpr ULONG kWindowBytes = 1 << 16;

class WordWindow {
  public:
    WordWindow(BUFFIO_TAG* out, const PacketSpan& words) : m_out(out), m_words(words) {}
    HRESULT Init()
    {
        try {
            m_bytes.resize(kWindowBytes);
        } catch (const std::bad_alloc&) {
            return KS_E_IDX_MEMORY;
        }
        return KS_OK;
    }
    // The `length` bytes at `offset` within the packet (which must hold them).
    HRESULT At(ULONG offset, ULONG length, const std::uint8_t** bytes)
    {
        if (offset < m_start || offset - m_start + std::uint64_t{length} > m_size) {
            if (const HRESULT hr = Flush(); FAILED(hr)) return hr;
            const ULONG size = std::min<ULONG>(m_words.length - offset, kWindowBytes);
            m_size = 0;
            if (const HRESULT hr = SeekAbsolute(m_out, m_words.offset + offset); FAILED(hr)) return hr;
            if (const HRESULT hr = ReadExact(m_out, m_bytes.data(), size, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
            m_start = offset;
            m_size = size;
        }
        *bytes = m_bytes.data() + (offset - m_start);
        return KS_OK;
    }
    // Sets the byte at absolute offset `at` of the output: in the window while it holds it.
    HRESULT Set(ULONG at, std::uint8_t value)
    {
        const ULONG offset = at - m_words.offset;
        if (at < m_words.offset || offset < m_start || offset - m_start >= m_size) {
            if (const HRESULT hr = SeekAbsolute(m_out, at); FAILED(hr)) return hr;
            return WriteExact(m_out, &value, 1);
        }
        const ULONG k = offset - m_start;
        m_bytes[k] = value;
        m_dirtyFrom = std::min(m_dirtyFrom, k);
        m_dirtyTo = std::max(m_dirtyTo, k + 1);
        return KS_OK;
    }
    // Writes the window's changed bytes back.
    HRESULT Flush()
    {
        if (m_dirtyFrom >= m_dirtyTo) return KS_OK;
        const ULONG from = m_dirtyFrom, to = m_dirtyTo;
        m_dirtyFrom = kWindowBytes;
        m_dirtyTo = 0;
        if (const HRESULT hr = SeekAbsolute(m_out, m_words.offset + m_start + from); FAILED(hr)) return hr;
        return WriteExact(m_out, m_bytes.data() + from, to - from);
    }

  private:
    BUFFIO_TAG* m_out;
    PacketSpan m_words;
    std::vector<std::uint8_t> m_bytes;
    ULONG m_start = 0, m_size = 0;
    ULONG m_dirtyFrom = kWindowBytes, m_dirtyTo = 0;
};

// Reads the record at `offset` (within the packet) of `words`.
HRESULT FixupGetWordRec(WordWindow& window, const PacketSpan& words, ULONG offset, FixupRecord* r)
{
    if (offset >= words.length) return KS_E_IDX_DAMAGED;
    const ULONG left = words.length - offset;
    const ULONG want = std::min<ULONG>(left, kMaxRecordBytes);
    const std::uint8_t* bytes = nullptr;
    if (const HRESULT hr = window.At(offset, want, &bytes); FAILED(hr)) return hr;
    std::size_t pos = 0;
    std::uint32_t length = 0;
    if (!ReadCompNumber(bytes, want, &pos, kCompNumberFormat, &length) || length == 0 || length > want - pos)
        return KS_E_IDX_DAMAGED;
    const std::size_t end = pos + length;
    std::uint32_t value = 0;
    if (!ReadCompNumber(bytes, end, &pos, kCompNumberFormat, &value)) return KS_E_IDX_DAMAGED;
    r->flagsByte = words.offset + offset + static_cast<ULONG>(pos) - 1;
    r->value = bytes[pos - 1];
    for (int k = 0; k < 4; ++k)
        if (!ReadCompNumber(bytes, end, &pos, kCompNumberFormat, &value)) return KS_E_IDX_DAMAGED;
    if (pos >= end) return KS_E_IDX_DAMAGED;
    ++pos;  // the prefix length
    r->newChars = static_cast<std::uint32_t>((end - pos) / 2);
    r->next = offset + static_cast<ULONG>(end);
    return KS_OK;
}

// Sets the smallest class of the run on each of its records that differs.
HRESULT FixRun(WordWindow& window, const std::vector<FixupRecord>& run)
{
    if (run.size() < 2) return KS_OK;
    std::uint8_t smallest = kClassMask;
    for (const FixupRecord& r : run)
        smallest = std::min<std::uint8_t>(smallest, r.value & kClassMask);
    for (const FixupRecord& r : run) {
        const auto value = static_cast<std::uint8_t>((r.value & ~kClassMask) | smallest);
        if (value == r.value) continue;
        if (const HRESULT hr = window.Set(r.flagsByte, value); FAILED(hr)) return hr;
    }
    return KS_OK;
}

}  // namespace

HRESULT FixupWordFrequencyBits(BUFFIO_TAG* out, const PacketSpan& words, IKSNotifySite* site)
{
    std::vector<FixupRecord> run;
    WordWindow window(out, words);
    if (const HRESULT hr = window.Init(); FAILED(hr)) return hr;
    ULONG offset = 0;
    for (std::uint32_t n = 0; n < words.records; ++n) {
        if (site != nullptr && n % 100 == 0) {
            if (const HRESULT answer = site->UpdateStatus(1, 0, 0); FAILED(answer)) return answer;
        }
        FixupRecord r{};
        if (const HRESULT hr = FixupGetWordRec(window, words, offset, &r); FAILED(hr)) return hr;
        if (r.newChars != 0) {
            if (const HRESULT hr = FixRun(window, run); FAILED(hr)) return hr;
            run.clear();
        }
        run.push_back(r);
        offset = r.next;
    }
    if (const HRESULT hr = FixRun(window, run); FAILED(hr)) return hr;
    if (const HRESULT hr = window.Flush(); FAILED(hr)) return hr;
    return KS_INDEX_OK;
}

HRESULT CalcMaxDocWordNumberSpace(BUFFIO_TAG* out, const PacketSpan& granules, std::uint32_t shift,
                                  std::uint32_t* wordSpace)
{
    *wordSpace = 0;
    const std::uint32_t count = granules.records;
    const auto shifted = [&](std::uint32_t v) { return shift < 32 ? v << shift : 0u; };
    std::uint32_t groupStart = 0;
    std::uint32_t previousItem = 0;
    std::uint32_t longest = 0;
    // Ends the group [groupStart, end) and rewrites it when its last record names an item. The records
    // are read, changed and written back whole, so that the writes reach the host as one run rather
    // than a call for each field.
    constexpr std::uint32_t kRecordsAtOnce = 4096;
    std::vector<std::uint8_t> records;
    try {
        records.resize(std::size_t{kRecordsAtOnce} * kGranuleRecordSize);
    } catch (const std::bad_alloc&) {
        return KS_E_IDX_MEMORY;
    }
    auto endGroup = [&](std::uint32_t end) -> HRESULT {
        longest = std::max(longest, end - groupStart);
        if (previousItem == 0) return KS_OK;
        for (std::uint32_t from = groupStart; from < end; from += kRecordsAtOnce) {
            const std::uint32_t n = std::min(kRecordsAtOnce, end - from);
            const ULONG at = granules.offset + from * kGranuleRecordSize;
            const ULONG bytes = n * kGranuleRecordSize;
            if (const HRESULT hr = SeekAbsolute(out, at); FAILED(hr)) return hr;
            if (const HRESULT hr = ReadExact(out, records.data(), bytes, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
            for (std::uint32_t k = 0; k < n; ++k) {
                PutU32(records.data() + k * kGranuleRecordSize + 4, shifted(groupStart) + 1);
                PutU32(records.data() + k * kGranuleRecordSize + 12, shifted(end));
            }
            if (const HRESULT hr = SeekAbsolute(out, at); FAILED(hr)) return hr;
            if (const HRESULT hr = WriteExact(out, records.data(), bytes); FAILED(hr)) return hr;
        }
        return KS_OK;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t field[4];
        if (const HRESULT hr = SeekAbsolute(out, granules.offset + i * kGranuleRecordSize); FAILED(hr))
            return hr;
        if (const HRESULT hr = ReadExact(out, field, 4, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
        const std::uint32_t item = GetU32(field);
        if (i > 0 && item != previousItem && previousItem != 0) {
            if (const HRESULT hr = endGroup(i); FAILED(hr)) return hr;
            groupStart = i;
        }
        previousItem = item;
    }
    if (count > 0) {
        if (const HRESULT hr = endGroup(count); FAILED(hr)) return hr;
    }
    *wordSpace = shifted(longest);
    return KS_INDEX_OK;
}

}  // namespace ksift::index
