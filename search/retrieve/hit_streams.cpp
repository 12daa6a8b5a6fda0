// Writing and reading the compressed hit-list coding over a blocked byte store.
#include "search/retrieve/hit_streams.h"

#include "search/index/index_format.h"
#include "search/retrieve/index_info.h"

#include <cstring>

using ksift::index::KS_E_IDX_DAMAGED;

namespace {

// Keeps rising numbers as compact step codes in a block store, written first and read back
// afterwards. Added numbers pass through a run counter and a small write buffer; Rewind pushes out
// what is still held there and switches the list to reading, after which additions are ignored
// until Reset. Reading pulls chunks from the store through an element walker, and an inverted list
// is worked out on the fly from the gaps between decoded numbers. The relevance words follow the
// same order of write, Rewind and read in their own store, except in constant mode, where one
// value answers each read.
constexpr std::uint32_t kMaxRun = 4095;

}  // namespace

// ---- CompressedIndexStream ---------------------------------------------------------------------

HRESULT CompressedIndexStream::Init(IndexInfo*, std::uint32_t maximum)
{
    // Reset comes before the store is set up, so a list object can be used again: the store is
    // initialised once and emptied on later calls.
    Reset();
    m_maximum = maximum;
    if (!m_storeReady) {
        if (const HRESULT hr = m_store.Init(kHitStoreBlock); FAILED(hr)) return hr;
        m_storeReady = true;
    }
    return 0;
}

HRESULT CompressedIndexStream::Init(IndexInfo* info, std::uint32_t maximum, IOBufR* in, std::uint32_t offset,
                                    std::uint32_t length, std::uint32_t)
{
    if (const HRESULT hr = Init(info, maximum); FAILED(hr)) return hr;
    if (info == nullptr || in == nullptr) return KSFailure(0x82, KS_CODE_INVALID_ARG);
    // The sum is made in 64 bits because base plus offset could wrap in 32; Seek takes a signed
    // 32-bit position, hence the limit below.
    const std::uint64_t start = std::uint64_t{info->HitListBase()} + offset;
    if (start > 0x7FFFFFFF) return KS_E_IDX_DAMAGED;
    if (const HRESULT hr = in->Seek(static_cast<LONG>(start), 0, nullptr); FAILED(hr)) return hr;
    unsigned char chunk[4096];
    for (std::uint32_t left = length; left > 0;) {
        const ULONG want = left < sizeof chunk ? left : static_cast<ULONG>(sizeof chunk);
        ULONG got = 0;
        const HRESULT hr = in->Read(chunk, want, &got);
        if (FAILED(hr)) return hr;
        if (got != want) return KS_E_IDX_DAMAGED;  // the list passes the end of the file
        if (const HRESULT w = m_store.WriteData(chunk, got, nullptr); FAILED(w)) return w;
        left -= got;
    }
    // The loaded bytes are already coded, so the list goes straight to reading without passing
    // through Rewind and its pending-run step.
    m_store.Rewind();
    m_reading = true;
    return 0;
}

// Clears the inversion flag as well, which Rewind leaves alone; the maximum stays until the next
// Init.
void CompressedIndexStream::Reset()
{
    if (m_storeReady) m_store.Reset();
    m_invert = false;
    m_reading = false;
    m_added = false;
    m_pendingRun = 0;
    m_last = 0;
    m_count = 0;
    m_walker.Reset();
    m_ended = false;
    m_invertCursor = 0;
    m_invertNext = 0;
    m_invertPrimed = false;
    m_repeat = false;
    m_delivered = 0;
    m_status = 0;
    DropAhead();
    m_behindEnd = 0;
}

void CompressedIndexStream::Rewind()
{
    // The first Rewind after writing ends the writing phase. The run must be coded before the
    // buffer is flushed, since coding it adds bytes to that buffer; later calls just restart the
    // reading.
    if (!m_reading) {
        if (m_added || m_count > 0) WritePendingRun();
        FlushBehind();
        m_reading = true;
    }
    m_store.Rewind();
    m_walker.Reset();
    m_ended = false;
    m_invertCursor = 0;
    m_invertNext = 0;
    m_invertPrimed = false;
    m_repeat = false;
    m_delivered = 0;
    m_status = 0;
    DropAhead();
}

HRESULT CompressedIndexStream::GetCharFromStream(unsigned char* out)
{
    // Bytes read ahead have already left the store, so they must be handed out first or the order
    // would break.
    if (TakeAhead(out)) return 0;
    return m_store.ReadByte(out);
}

HRESULT CompressedIndexStream::ReadBytes(unsigned char* out, ULONG length, ULONG* got)
{
    const HRESULT hr = m_store.ReadData(out, length, got);
    return FAILED(hr) ? hr : 0;
}

bool CompressedIndexStream::FillAhead()
{
    ULONG got = 0;
    ReadBytes(m_ahead, sizeof m_ahead, &got);  // bytes read before a failure still count, as they did
    m_aheadPos = 0;
    m_aheadEnd = got <= sizeof m_ahead ? got : 0;
    return m_aheadEnd > 0;
}

std::uint32_t CompressedIndexStream::SkipBelow(std::uint32_t bound, std::uint32_t above, std::uint32_t* last)
{
    std::uint32_t count = 0;
    if (m_ended || !m_reading) return 0;
    for (;;) {
        if (m_aheadPos == m_aheadEnd && !FillAhead()) break;
        m_aheadPos += static_cast<std::uint32_t>(
            m_walker.SkipBelow(m_ahead + m_aheadPos, m_aheadEnd - m_aheadPos, bound, above, &count, last));
        if (m_aheadPos != m_aheadEnd) break;  // an element the walker leaves to the reader
    }
    return count;
}

void CompressedIndexStream::WriteBytes(std::uint32_t value, int bytes)
{
    // Flushing before the code is added keeps m_behind within its 512 bytes; the bytes then go in
    // with the highest first, so 0x8040 is stored as 80 40.
    if (m_behindEnd + bytes > sizeof m_behind) FlushBehind();
    for (int i = 0; i < bytes; ++i)
        m_behind[m_behindEnd++] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

void CompressedIndexStream::FlushBehind()
{
    if (m_behindEnd != 0) m_store.WriteData(m_behind, m_behindEnd, nullptr);
    m_behindEnd = 0;
}

void CompressedIndexStream::WritePendingRun()
{
    if (m_pendingRun == 0) return;
    // A run of 31 becomes the single byte 0x5F and a run of 32 the two bytes 90 20. The long form
    // has 12 bits for the length, which is why kMaxRun is 4095.
    if (m_pendingRun <= 31)
        WriteBytes(0x40 + m_pendingRun, 1);
    else
        WriteBytes(0x9000 + m_pendingRun, 2);
    m_pendingRun = 0;
}

void CompressedIndexStream::ksidxaddelement(std::uint32_t element)
{
    // Steps are unsigned distances from the last number, so a duplicate, a smaller number or zero
    // cannot be coded and is dropped.
    if (m_reading || element <= m_last) return;
    const std::uint32_t step = element - m_last;
    m_last = element;
    ++m_count;
    // Consecutive numbers are just counted here. Adding 5, 6, 7, 8, 100 gives 05 for the step from
    // 0, 43 for the run of three and 80 5C for the step of 92. Once a run is full, the next number
    // is written as a plain step of 1 and counting starts again.
    if (step == 1 && m_pendingRun < kMaxRun) {
        ++m_pendingRun;
        return;
    }
    WritePendingRun();
    // The shorter forms are picked by step, the 3- and 4-byte forms by the element itself; a step
    // never exceeds its element, so it fits the 20 or 28 bits left beside the opcode.
    if (step <= 63)
        WriteBytes(step, 1);
    else if (step <= 4095)
        WriteBytes(0x8000 + step, 2);
    else if (element <= 0xFFFFF)
        WriteBytes(0xD00000 + step, 3);
    else if (element <= 0x0FFFFFFF)
        WriteBytes(0xE0000000u + step, 4);
    else {
        // Larger numbers take a lone opcode byte followed by the full 32-bit step.
        WriteBytes(0xF0, 1);
        WriteBytes(step, 4);
    }
}

void CompressedIndexStream::ksidxaddparen(std::uint32_t value)
{
    if (m_reading) return;
    // The run before the marker must be written first to keep the order. m_last stays as it is, so
    // the next step is still measured from the last number and not from the marker.
    WritePendingRun();
    WriteBytes(value == kHitOpenMarker ? kHitOpenCode : kHitCloseCode, 1);
}

void CompressedIndexStream::ksidxaddfinish()
{
    if (!m_reading) WritePendingRun();
}

std::uint32_t CompressedIndexStream::Damaged()
{
    // The zero returned looks like a normal end of list, so callers that must tell the two apart
    // ask Status().
    m_status = KS_E_IDX_DAMAGED;
    m_ended = true;
    return 0;
}

std::uint32_t CompressedIndexStream::NextFromList()
{
    return ksidxgetelementpositive();
}

std::uint32_t CompressedIndexStream::ksidxgetelement()
{
    if (m_repeat) {
        m_repeat = false;
        return m_delivered;
    }
    if (!m_invert) return m_delivered = NextFromList();
    // Inversion walks the candidates from 1 and leaves out those the list holds. With the list 2,
    // 3 and maximum 5 it delivers 1, 4, 5 and then 0.
    if (!m_invertPrimed) {
        m_invertPrimed = true;
        m_invertCursor = 1;
        m_invertNext = NextFromList();
    }
    while (m_invertCursor != 0 && m_invertCursor <= m_maximum) {
        while (m_invertNext != 0 && m_invertNext < m_invertCursor)
            m_invertNext = NextFromList();
        const std::uint32_t candidate = m_invertCursor++;
        if (candidate == 0xFFFFFFFFu) m_invertCursor = 0;  // no wrap past the last number
        if (candidate != m_invertNext) return m_delivered = candidate;
    }
    return m_delivered = 0;
}

int CompressedIndexStream::ksidxbittest(const unsigned char* map, int i)
{
    // Bit 1 is the top bit of byte 0; for i = 10 the byte is 1 and the shift 6. The map's size is
    // not known here, so i must lie between 1 and its bit count.
    return (map[(i - 1) / 8] >> (7 - (i - 1) % 8)) & 1;
}

// ---- DocCompressedIndexStream ------------------------------------------------------------------

HRESULT DocCompressedIndexStream::Init(IndexInfo* info)
{
    m_hits = 0;
    return CompressedIndexStream::Init(info, info != nullptr ? info->DocumentBound() : 0);
}

HRESULT DocCompressedIndexStream::Init(IndexInfo* info, IOBufR* in, std::uint32_t offset,
                                       std::uint32_t length, std::uint32_t hits)
{
    // The count comes from the caller and is not checked against the loaded codes.
    m_hits = hits;
    return CompressedIndexStream::Init(info, info != nullptr ? info->DocumentBound() : 0, in, offset, length,
                                       0);
}

HRESULT DocCompressedIndexStream::GetNextGranuleHit(GranuleHit* hit)
{
    hit->Reset();
    const std::uint32_t n = ksidxgetelement();
    hit->SetNextHit(n);
    if (n != 0) return 0;
    return FAILED(Status()) ? Status() : 1;
}

HRESULT DocCompressedIndexStream::SetNextGranuleHit(GranuleHit* hit)
{
    ksidxaddelement(hit->GetNextHit());
    m_added = true;
    // Counts each call, even one whose number ksidxaddelement drops, so hits must arrive in
    // strictly rising order for HitCount to match the list.
    ++m_hits;
    return 0;
}

// ---- DocHitInfoStream --------------------------------------------------------------------------

HRESULT DocHitInfoStream::Init(std::uint32_t constant)
{
    if (!m_storeReady) {
        if (const HRESULT hr = m_store.Init(kHitStoreBlock); FAILED(hr)) return hr;
        m_storeReady = true;
    }
    return Reset(constant);
}

HRESULT DocHitInfoStream::Reset(std::uint32_t constant)
{
    if (m_storeReady) m_store.Reset();
    m_stored = 0;
    m_constantMode = true;
    m_constant = constant;
    m_storeRewound = false;
    m_flushStatus = 0;
    m_aheadPos = m_aheadEnd = 0;
    m_behindEnd = 0;
    return 0;
}

HRESULT DocHitInfoStream::FlushBehind()
{
    if (m_behindEnd == 0) return 0;
    const HRESULT hr = m_store.WriteData(m_behind, m_behindEnd, nullptr);
    // The buffer is emptied even when the write failed, so the result has to be passed on by the
    // caller.
    m_behindEnd = 0;
    return FAILED(hr) ? hr : 0;
}

HRESULT DocHitInfoStream::NextStored(std::uint32_t* value)
{
    if (m_aheadEnd - m_aheadPos < 4) {
        if (FAILED(m_flushStatus)) return m_flushStatus;
        ULONG got = 0;
        const HRESULT hr = m_store.ReadData(m_ahead, kChunkBytes, &got);
        if (FAILED(hr)) return hr;
        m_aheadPos = 0;
        // Only whole 4-byte values are kept, so the buffer is used up exactly and no value
        // straddles two chunks.
        m_aheadEnd = got - got % 4;
        // This end code is a success value: a caller testing just FAILED would go on with *value
        // unset.
        if (m_aheadEnd == 0) return KS_S_BLOCKED_END;
    }
    *value = ksift::index::GetU32(m_ahead + m_aheadPos);
    m_aheadPos += 4;
    return 0;
}

HRESULT DocHitInfoStream::SetNextHitInfo(std::uint32_t value)
{
    m_constantMode = false;
    // Once rewound, the store takes no more values until Reset.
    if (m_storeRewound) return KS_E_BLOCK_PHASE;
    if (m_behindEnd + 4 > kChunkBytes) {
        if (const HRESULT hr = FlushBehind(); FAILED(hr)) return hr;
    }
    ksift::index::PutU32(m_behind + m_behindEnd, value);
    m_behindEnd += 4;
    ++m_stored;
    return 0;
}

void DocHitInfoStream::Rewind()
{
    if (m_constantMode) return;
    if (!m_storeRewound) {
        // Rewind returns nothing, so a failed last write is remembered here and reported by
        // NextStored.
        m_flushStatus = FlushBehind();
        m_storeRewound = true;
    }
    m_store.Rewind();
    m_aheadPos = m_aheadEnd = 0;
}
