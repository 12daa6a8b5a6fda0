// The word-list index in memory, and the directories a retrieve object keeps.
#include "search/retrieve/word_directory.h"

#include "search/base/word_order.h"
#include "search/index/index_format.h"
#include "search/index/word_records.h"
#include "search/retrieve/index_info.h"
#include "search/retrieve/retrieve_results.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// The slot of packet 8 among the checksums (information numbers 35-49 follow packets 1-8 in order).
constexpr int kWordIndexChecksum = ksift::index::INFO_CHECKSUMS + 7;

}  // namespace

HRESULT WordDirectory::Load(const IndexInfo& info)
{
    m_chars.clear();
    m_entries.clear();
    m_sorted = true;
    m_tail = 0;
    if (info.Packet8Length() == 0) return 0;
    // The packet is read whole in large blocks and its records decoded from memory: record by record
    // through the buffered stream, the decoding cost several times the reading.
    const std::size_t bytes = info.Packet8Length();
    std::unique_ptr<std::uint8_t[]> packet(new (std::nothrow) std::uint8_t[bytes]);  // not zeroed: read whole
    if (!packet) return KS_E_RET_MEMORY;
    if (const HRESULT hr = ReadMainBytes(info, info.Packet8Position(), bytes, packet.get()); FAILED(hr))
        return hr;
    auto s = std::make_unique<KS_WLI_STATE>();
    *s = KS_WLI_STATE{};
    s->length = info.Packet8Length();
    s->format = 2;
    s->scramble = info.Scrambled() ? 1 : 0;
    try {
        // Every character takes two bytes of the packet and a record more than two.
        m_entries.reserve(std::min<std::size_t>(info.Number(ksift::index::INFO_WORD_INDEX_RECORDS), bytes / 3));
        m_chars.reserve(bytes / 2);
        for (;;) {
            const HRESULT hr = KSDecodeWLIRec(packet.get(), s.get());
            if (hr == ksift::index::KS_E_IDX_END) break;
            if (FAILED(hr)) {
                m_tail = hr;
                break;
            }
            const std::uint32_t length = std::min<std::uint32_t>(s->wordLength, kWordCharsMax);
            const auto at = static_cast<std::uint32_t>(m_chars.size());
            m_chars.insert(m_chars.end(), s->word, s->word + length);
            m_chars.push_back(0);
            if (!m_entries.empty() && KSIndexerUnicodeStrCmp(WordOf(m_entries.back()), &m_chars[at]) >= 0)
                m_sorted = false;
            m_entries.push_back({at, s->wordOffset, s->recordNumber});
        }
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    return 0;
}

HRESULT WordDirectory::Find(unsigned short* word, std::uint32_t* offset, std::uint32_t* ordinal) const
{
    *offset = 0;
    *ordinal = 1;
    const auto take = [&](const Entry& e) {
        *offset = e.offset;
        *ordinal = e.ordinal;
    };
    if (!m_sorted) {  // as a walk over the file would go
        for (const Entry& e : m_entries) {
            const int order = KSIndexerUnicodeStrCmp(word, WordOf(e));
            if (order < 0) return 0;
            take(e);
            if (order == 0) return 0;
        }
        return m_tail;
    }
    // The first record sorting after the word; a walk stops there (or at an equal record before).
    const auto after = std::upper_bound(m_entries.begin(), m_entries.end(), word,
                                        [this](unsigned short* w, const Entry& e) {
                                            return KSIndexerUnicodeStrCmp(w, WordOf(e)) < 0;
                                        });
    if (after != m_entries.begin()) take(*(after - 1));
    if (after != m_entries.end()) return 0;
    if (!m_entries.empty() && KSIndexerUnicodeStrCmp(word, WordOf(m_entries.back())) == 0) return 0;
    return m_tail;
}

std::shared_ptr<const WordDirectory> WordDirectoryCache::Get(const IndexInfo& info, HRESULT* hr)
{
    const IndexPartCache<WordDirectory>::Key key{info.Packet8Position(), info.Packet8Length(),
                                                 info.Number(kWordIndexChecksum),
                                                 info.Number(ksift::index::INFO_WORD_INDEX_RECORDS),
                                                 info.Scrambled() ? 1u : 0u, info.FormatLevel()};
    return m_kept.Get(key, info.Number(kWordIndexChecksum) != 0,
                      [&info](WordDirectory& directory) { return directory.Load(info); }, hr);
}
