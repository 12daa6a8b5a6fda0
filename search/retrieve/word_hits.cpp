// Granule hits of a word-level index and the lists that hold them.
#include "search/retrieve/word_hits.h"

#include "search/index/index_format.h"
#include "search/retrieve/index_info.h"
#include "search/retrieve/retrieve_results.h"

#include <algorithm>
#include <iterator>
#include <new>

// ---- WordGranuleHit ----------------------------------------------------------------------------

HRESULT WordGranuleHit::Init()
{
    Reset();
    return 0;
}

// Granules are filtered against this hit's last one, so {5, 7} followed by {6, 7, 9} becomes {5,
// 7, 9}; a granule of the other hit that falls inside this one's span is lost, and such overlaps
// need Merge.
HRESULT WordGranuleHit::Concat(const WordGranuleHit& other)
{
    if (other.Empty()) return 0;
    const bool wasEmpty = Empty();
    // The bound is fixed before the loop because an empty hit takes every granule, while a filled
    // one compares with the end it had on entry.
    const std::uint32_t formerLast = m_last;
    try {
        for (const std::uint32_t g : other.m_granules)
            if (wasEmpty || g > formerLast) m_granules.push_back(g);
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    if (wasEmpty) m_first = other.m_first;
    m_last = std::max(formerLast, other.m_last);
    return 0;
}

// Both granule arrays must ascend, as set_union requires. For {3, 8} and {5, 8, 9} the result is
// {3, 5, 8, 9}, with first 3 and last 9.
HRESULT WordGranuleHit::Merge(WordGranuleHit& other)
{
    if (other.Empty()) return 0;
    // An empty hit takes over the other's array without copying, which is how `other` comes to be
    // emptied.
    if (Empty()) {
        std::swap(m_first, other.m_first);
        std::swap(m_last, other.m_last);
        m_granules.swap(other.m_granules);
        return 0;
    }
    try {
        // The union is built beside the old array and swapped in only when complete, so a failed
        // allocation leaves this hit as it was.
        std::vector<std::uint32_t> united;
        united.reserve(m_granules.size() + other.m_granules.size());
        std::set_union(m_granules.begin(), m_granules.end(), other.m_granules.begin(), other.m_granules.end(),
                       std::back_inserter(united));
        m_granules.swap(united);
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    m_first = std::min(m_first, other.m_first);
    m_last = std::max(m_last, other.m_last);
    return 0;
}

// ---- WordCompressedIndexStream -----------------------------------------------------------------

HRESULT WordCompressedIndexStream::Init(IndexInfo* info)
{
    m_hits = 0;
    m_writeLast = 0;
    m_readLast = 0;
    m_broken = false;
    return CompressedIndexStream::Init(info, 0);
}

HRESULT WordCompressedIndexStream::Init(IndexInfo* info, IOBufR* in, std::uint32_t offset, std::uint32_t length,
                                        std::uint32_t hits)
{
    m_hits = hits;
    m_readLast = 0;
    m_broken = false;
    return CompressedIndexStream::Init(info, 0, in, offset, length, 0);
}

void WordCompressedIndexStream::Rewind()
{
    CompressedIndexStream::Rewind();
    m_readLast = 0;
    m_broken = false;
}

HRESULT WordCompressedIndexStream::Broken()
{
    // The mark stays until Rewind or Init: after damage the position in the coding means nothing,
    // so every later read fails at once instead of resuming in the middle of a run.
    m_broken = true;
    return KS_E_RET_DAMAGED_LIST;
}

// Over the final WordGranuleHit the hit's calls are direct, not virtual. Hits that begin below
// `bound` are read past (and counted in *skipped) without being handed out.
template <class Hit>
HRESULT WordCompressedIndexStream::ReadHit(Hit* hit, std::uint32_t bound, std::uint32_t* skipped)
{
    hit->Reset();
    if (m_broken) return KS_E_RET_DAMAGED_LIST;
    for (;;) {
        // Between hits, whole elements below the bound are stepped over without decoding each
        // number; a run's markers and anything unusual stop the step and are read one by one below.
        *skipped += PassBelow(bound);
        std::uint32_t e = 0;
        // NextSteps takes the common plainly coded granule, counted from m_readLast; when it
        // delivers none, the general reader decodes the element, which may be a marker or the end.
        if (NextSteps(m_readLast, &e, 1) == 0) e = ksidxgetelementpositive();
        // Zero is no granule; it means either the end of the list or a failed read, and only
        // Status() tells them apart.
        if (e == 0) return FAILED(Status()) ? Status() : 1;
        if (e == kHitCloseMarker) return Broken();
        if (e != kHitOpenMarker) {
            if (e <= m_readLast) return Broken();
            // Moved on for passed hits too, since the next step is counted from it and the
            // ascending check needs it.
            m_readLast = e;
            if (e < bound) {
                ++*skipped;
                continue;
            }
            // Both calls are needed: SetFirstHit only records the start, while SetNextHit appends
            // the granule and sets the last one.
            hit->SetFirstHit(e);
            hit->SetNextHit(e);
            return 0;
        }
        // A run: its granules up to the closing marker.
        bool first = true, skip = false;
        for (;;) {
            std::uint32_t g = 0;
            if (NextSteps(m_readLast, &g, 1) == 0) g = ksidxgetelementpositive();
            // A zero here means the list ended before the closing marker. A second opening marker
            // or a run without granules is damage as well.
            if (g == 0 || g == kHitOpenMarker || (g == kHitCloseMarker && first)) return Broken();
            if (g == kHitCloseMarker) break;
            if (g <= m_readLast) return Broken();
            m_readLast = g;
            if (first) {
                // The first granule decides for the whole run: with bound 10, the run 8, 9, 12 is
                // passed although 12 lies above it. Its granules are still read and checked, so
                // that reading goes on after the closing marker.
                skip = g < bound;
                if (!skip) hit->SetFirstHit(g);
            }
            first = false;
            if (!skip) hit->SetNextHit(g);
        }
        if (!skip) return 0;
        // A passed run counts as one hit, however many granules it holds, so that a caller can
        // step over the same number of relevances.
        ++*skipped;
    }
}

HRESULT WordCompressedIndexStream::GetNextGranuleHit(GranuleHit* hit)
{
    std::uint32_t skipped = 0;
    if (auto* word = dynamic_cast<WordGranuleHit*>(hit); word != nullptr) return ReadHit(word, 0, &skipped);
    return ReadHit(hit, 0, &skipped);
}

HRESULT WordCompressedIndexStream::NextHit(WordGranuleHit* hit, std::uint32_t bound, std::uint32_t* skipped)
{
    return ReadHit(hit, bound, skipped);
}

HRESULT WordCompressedIndexStream::NextSingleOrRun(std::uint32_t* single, WordGranuleHit* run)
{
    if (std::uint32_t e = 0; !m_broken && NextSteps(m_readLast, &e, 1) == 1) {
        // Reading past ReadHit must still move the last granule on, or the next step would be
        // counted from the wrong place.
        m_readLast = e;
        *single = e;
        return 0;
    }
    std::uint32_t skipped = 0;
    if (const HRESULT hr = ReadHit(run, 0, &skipped); hr != 0) return hr;
    // SetNextHit returns nothing, so an allocation that failed while the run was collected shows
    // only here; First and Last can't be relied on before this check.
    if (FAILED(run->Status())) return run->Status();
    // A run that holds just one granule is handed out as a single, so kReadRun means at least two
    // granules.
    if (run->First() != run->Last()) return kReadRun;
    *single = run->First();
    return 0;
}

HRESULT WordCompressedIndexStream::SetNextGranuleHit(GranuleHit* hit)
{
    if (auto* word = dynamic_cast<WordGranuleHit*>(hit); word != nullptr) return AppendHit(*word);
    // The coding drops granules that do not ascend, which would leave a relevance without its hit.
    const std::uint32_t first = hit->GetFirstHit();
    if (first == 0 || first <= m_writeLast) return KS_E_RET_DAMAGED_LIST;
    m_writeLast = first;
    ksidxaddelement(first);
    m_added = true;
    ++m_hits;
    return 0;
}

HRESULT WordCompressedIndexStream::AppendHit(const WordGranuleHit& hit)
{
    const std::uint32_t first = hit.First();
    if (first == 0 || first <= m_writeLast) return KS_E_RET_DAMAGED_LIST;
    // The next hit must start after the end of this one, not merely after its start: once the run
    // 4, 6, 9 is written, a hit starting at 9 is refused and one at 10 accepted.
    m_writeLast = hit.Empty() ? first : hit.Last();
    if (hit.Granules().size() <= 1) {
        ksidxaddelement(first);
    } else {
        ksidxaddparen(kHitOpenMarker);
        for (const std::uint32_t g : hit.Granules())
            ksidxaddelement(g);
        ksidxaddparen(kHitCloseMarker);
    }
    m_added = true;
    ++m_hits;
    return 0;
}

// ---- ROVirtualWordCompressedIndexStream --------------------------------------------------------

ROVirtualWordCompressedIndexStream::~ROVirtualWordCompressedIndexStream()
{
    m_clone.Cleanup(0);
}

HRESULT ROVirtualWordCompressedIndexStream::Init(IndexInfo* info, IOBufR* in, std::uint32_t offset,
                                                 std::uint32_t length, std::uint32_t hits)
{
    if (info == nullptr || in == nullptr) return KS_E_RET_NULL;
    // The base is set up as an empty list because the bytes stay in the file. This also zeroes the
    // hit count, so SetLoadedHits has to come later.
    if (const HRESULT hr = WordCompressedIndexStream::Init(info); FAILED(hr)) return hr;
    const std::uint64_t start = std::uint64_t{info->HitListBase()} + offset;
    // The sum is made in 64 bits so it can't wrap, and is limited to what a signed LONG seek can
    // hold: base 0x7FFFFF00 with offset 0x200 gives 0x80000100 and is refused.
    if (start > 0x7FFFFFFF) return ksift::index::KS_E_IDX_DAMAGED;
    if (const HRESULT hr = m_clone.Clone(in, kInPlaceBuffer); FAILED(hr)) return hr;
    m_start = static_cast<std::uint32_t>(start);
    m_length = length;
    if (const HRESULT hr = m_clone.Seek(static_cast<LONG>(m_start), 0, nullptr); FAILED(hr)) return hr;
    SetLoadedHits(hits);
    Rewind();
    return 0;
}

HRESULT ROVirtualWordCompressedIndexStream::GetCharFromStream(unsigned char* out)
{
    if (TakeAhead(out)) return 0;
    *out = 0;
    // The clone could read on into whatever follows in the file; m_left is what ends the list.
    if (m_left == 0) return 1;
    const int byte = m_clone.GetByte();
    if (byte < 0) {  // the file ends inside the list
        m_left = 0;
        return 1;
    }
    --m_left;
    *out = static_cast<unsigned char>(byte);
    return 0;
}

HRESULT ROVirtualWordCompressedIndexStream::ReadBytes(unsigned char* out, ULONG length, ULONG* got)
{
    *got = 0;
    // With 1000 bytes left, a request for 4096 reads 1000. If the file gives only 600 of them,
    // m_left drops to 0 and the next call reports no bytes.
    const ULONG want = length < m_left ? length : m_left;
    if (want == 0) return 0;
    if (const HRESULT hr = m_clone.Read(out, want, got); FAILED(hr)) {
        m_left = 0;
        return hr;
    }
    if (*got < want) m_left = 0;  // the file ends inside the list
    else m_left -= *got;
    return 0;
}

void ROVirtualWordCompressedIndexStream::Rewind()
{
    WordCompressedIndexStream::Rewind();
    // The byte budget and the file position must be restored together, or the list would end too
    // early or run past its end.
    m_left = m_length;
    if (m_clone.Handle() != nullptr) m_clone.Seek(static_cast<LONG>(m_start), 0, nullptr);
}

// ---- WordDocHitInfoStream ----------------------------------------------------------------------

HRESULT WordDocHitInfoStream::Init(std::uint32_t constant)
{
    return Reset(constant);
}

HRESULT WordDocHitInfoStream::Reset(std::uint32_t constant)
{
    // Clearing the records and the rewound mark opens the stream for writing again; the first
    // record appended then ends constant mode.
    m_records.clear();
    m_read = 0;
    m_rewound = false;
    m_constantMode = true;
    m_constant = constant;
    return 0;
}
