// The position map's entries in memory and the maps a retrieve object keeps.
#include "search/retrieve/position_map_entries.h"

#include "search/index/index_format.h"
#include "search/retrieve/index_info.h"
#include "search/retrieve/retrieve_results.h"

#include <algorithm>
#include <new>

namespace {

constexpr ULONG kTableBuffer = 1 << 16;
// The slot of packet 5 among the checksums (information numbers 35-49 follow packets 1-8 in order).
constexpr int kMapChecksum = ksift::index::INFO_CHECKSUMS + 4;

}  // namespace

HRESULT PositionMapEntries::Load(const IndexInfo& info)
{
    m_bytes.clear();
    const std::uint64_t length = std::uint64_t{info.DocumentRecordSize()} * info.ItemCount();
    if (length == 0) return 0;
    if (info.MainReader() == nullptr) return KS_E_RET_NULL;
    try {
        m_bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    IOBufR reader;
    if (const HRESULT hr = reader.Clone(info.MainReader(), kTableBuffer); FAILED(hr)) return hr;
    struct Closer {
        IOBufR& r;
        ~Closer() { r.Cleanup(0); }
    } closer{reader};
    if (const HRESULT hr = reader.Seek(static_cast<LONG>(info.DocumentTable()), 0, nullptr); FAILED(hr)) return hr;
    for (std::size_t at = 0; at < m_bytes.size();) {
        const ULONG want = static_cast<ULONG>(std::min<std::size_t>(m_bytes.size() - at, kTableBuffer));
        ULONG got = 0;
        if (const HRESULT hr = reader.Read(m_bytes.data() + at, want, &got); FAILED(hr)) return hr;
        if (got == 0) return ksift::index::KS_E_IDX_DAMAGED;
        at += got;
    }
    return 0;
}

std::shared_ptr<const PositionMapEntries> PositionMapCache::Get(const IndexInfo& info, HRESULT* hr)
{
    const IndexPartCache<PositionMapEntries>::Key key{info.DocumentTable(), info.ItemCount(), info.Number(kMapChecksum),
                                                 info.DocumentRecordSize(), info.GranuleShift(),
                                                 info.FormatLevel()};
    return m_kept.Get(key, info.Number(kMapChecksum) != 0,
                      [&info](PositionMapEntries& table) { return table.Load(info); }, hr);
}

