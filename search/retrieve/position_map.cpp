// The position map of a word-level index and the word-list index.
#include "search/retrieve/position_map.h"

#include "search/base/word_order.h"
#include "search/index/index_format.h"
#include "search/index/word_records.h"
#include "search/retrieve/retrieve_results.h"
#include "search/retrieve/word_directory.h"

#include <algorithm>
#include <bit>
#include <new>

using ksift::index::GetU32;

// ---- WGranuleHitToItem -------------------------------------------------------------------------

HRESULT WGranuleHitToItem::Init(IndexInfo* info)
{
    if (info == nullptr) return KS_E_RET_NULL;
    m_reader = info->MainReader();
    m_entrySize = info->DocumentRecordSize();
    m_map = info->DocumentTable();
    m_shift = info->GranuleShift();
    m_entries = info->ItemCount();  // IndexInfo checked that the packet holds them
    m_info = info;
    m_table = info->MapEntriesInMemory();
    // A kept map shorter than the entry count requires is dropped, because the bounds check in
    // GetItemDataForced only looks at m_entries and would let a read run past the kept bytes.
    // Look-ups then go to the file.
    if (m_table && m_table->Blocks().Length() < std::size_t{m_entries} * m_entrySize) m_table.reset();
    m_tableWhole = m_table ? m_table->Blocks().Whole() : nullptr;
    // EntryOf and FirstGranuleOf shift 32-bit values by m_shift, and C++ leaves a shift of 32 or
    // more undefined.
    if (m_shift >= 32) return ksift::index::KS_E_IDX_DAMAGED;
    // This document value marks the cache as empty, so a map initialised again cannot answer from
    // its former index.
    m_cacheDocument = 0xFFFFFFFFu;
    m_loaded = false;
    try {
        m_entry.assign(m_entrySize, 0);
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    return 0;
}

HRESULT WGranuleHitToItem::GetItemDataForced(std::uint32_t g, std::uint32_t* document, std::uint32_t* item,
                                             std::uint32_t* first, std::uint32_t* last)
{
    if (m_reader == nullptr) return KS_E_RET_NULL;
    // Granule 0 must be refused before EntryOf, where g - 1 would wrap. With a shift of 4,
    // granules 1-16 give entry 1 and granule 17 gives entry 2.
    if (g == 0 || EntryOf(g) > m_entries) return KS_E_RET_DOCUMENT_RANGE;
    const std::size_t inMap = std::size_t{EntryOf(g) - 1} * m_entrySize;
    const std::uint8_t* entry = m_tableWhole;
    if (entry != nullptr)
        entry += inMap;
    else if (m_table)
        entry = PartlyKeptEntry(inMap);
    // Without a kept entry, whether there is no map or its block could not be read, the same bytes
    // come from the file into m_entry. That buffer is overwritten by the next such read.
    if (entry == nullptr) {
        const std::uint64_t at = std::uint64_t{m_map} + inMap;
        if (const HRESULT hr = m_reader->Seek(static_cast<LONG>(at), 0, nullptr); FAILED(hr)) return hr;
        ULONG got = 0;
        if (const HRESULT hr = m_reader->Read(m_entry.data(), m_entrySize, &got); FAILED(hr)) return hr;
        if (got != m_entrySize) return ksift::index::KS_E_IDX_DAMAGED;
        entry = m_entry.data();
    }
    // A 12-byte entry ends before offset 12, so reading a last granule from it would leave the
    // buffer. Both range ends are reported as 0 and GetItemData works them out.
    const bool full = m_entrySize == 16;
    if (document != nullptr) *document = GetU32(entry);
    if (item != nullptr) *item = GetU32(entry + 8);
    if (first != nullptr) *first = full ? GetU32(entry + 4) : 0;
    if (last != nullptr) *last = full ? GetU32(entry + 12) : 0;
    return 0;
}

const std::uint8_t* WGranuleHitToItem::PartlyKeptEntry(std::size_t at)
{
    const std::uint8_t* bytes = nullptr;
    std::size_t available = 0;
    if (FAILED(m_table->Blocks().Window(at, m_entrySize, *m_info, &bytes, &available))) return nullptr;
    // Whole is asked again after each block, so once it gives a pointer, later look-ups skip this
    // function and ItemDataOf can use its inline path.
    m_tableWhole = m_table->Blocks().Whole();
    return bytes;
}

HRESULT WGranuleHitToItem::GetItemData(std::uint32_t g, std::uint32_t* document, std::uint32_t* item,
                                       std::uint32_t* first, std::uint32_t* last)
{
    // Granules inside the last document's range are answered without touching the entry. The cache
    // fields change only after every check below has passed, so a failed look-up leaves the
    // previous range usable.
    if (m_cacheDocument == 0xFFFFFFFFu || g < m_cacheFirst || g > m_cacheLast) {
        std::uint32_t d = 0, i = 0, f = 0, l = 0;
        if (const HRESULT hr = GetItemDataForced(g, &d, &i, &f, &l); FAILED(hr)) return hr;
        if (m_entrySize != 16) {
            if (!m_loaded) {
                if (const HRESULT hr = LoadSameDocTable(); FAILED(hr)) return hr;
            }
            // The range runs from the nearest start at or before the entry to the granule before
            // the next start. With a shift of 4 and documents starting at entries 1, 4 and 6,
            // granule 70 lies in entry 5, so the range is 3 * 16 + 1 = 49 to 5 * 16 = 80.
            f = FirstGranuleOf(StartAtOrBefore(EntryOf(g)));
            l = (StartAfter(EntryOf(g)) - 1) << m_shift;
        }
        // A range that does not hold the granule would answer later look-ups wrongly.
        if (f > g || l < g) return KS_E_RET_DOCUMENT_RANGE;
        m_cacheFirst = f;
        m_cacheLast = l;
        m_cacheItem = i;
        m_cacheDocument = d;
    }
    if (document != nullptr) *document = m_cacheDocument;
    if (item != nullptr) *item = m_cacheItem;
    if (first != nullptr) *first = m_cacheFirst;
    if (last != nullptr) *last = m_cacheLast;
    return 0;
}

HRESULT WGranuleHitToItem::LoadSameDocTable()
{
    try {
        // One bit per entry and one count per run of kRun entries, both rounded up: 2500 entries
        // need 40 words and 3 counts.
        m_starts.assign((m_entries + 63) / 64, 0);
        m_runStarts.assign((m_entries + kRun - 1) / kRun, 0);
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    std::uint32_t previous = 0;
    std::uint32_t begun = 0;
    for (std::uint32_t k = 1; k <= m_entries; ++k) {
        // Stored before entry k itself is counted, so the first count is 0 and DocumentOrdinal can
        // add the bits of the run from its first entry on.
        if ((k - 1) % kRun == 0) m_runStarts[(k - 1) / kRun] = begun;
        std::uint32_t document = 0;
        // The uncached look-up is required here: with 12-byte entries GetItemData would call this
        // function again, as m_loaded is still false.
        if (const HRESULT hr = GetItemDataForced(FirstGranuleOf(k), &document, nullptr, nullptr, nullptr);
            FAILED(hr))
            return hr;
        // Entry 1 is a start whatever it holds, since a document value of 0 would equal the
        // initial `previous`. Only neighbours are compared, so a value that returns after another
        // one counts as a new document.
        if (k == 1 || document != previous) {
            m_starts[(k - 1) / 64] |= std::uint64_t{1} << ((k - 1) % 64);
            ++begun;
        }
        previous = document;
    }
    // Set last, so a build that failed halfway is begun afresh by the next caller.
    m_loaded = true;
    return 0;
}

std::uint32_t WGranuleHitToItem::StartAtOrBefore(std::uint32_t entry) const
{
    std::size_t word = (entry - 1) / 64;
    // Keeps the bits up to and including the entry's own. Entry 70 is bit 5 of word 1, so the mask
    // is shifted right by 58 and leaves bits 0-5.
    std::uint64_t bits = m_starts[word] & (~std::uint64_t{0} >> (63 - (entry - 1) % 64));
    while (bits == 0) {
        if (word == 0) return 1;
        bits = m_starts[--word];
    }
    return static_cast<std::uint32_t>(word * 64 + (63 - std::countl_zero(bits))) + 1;
}

std::uint32_t WGranuleHitToItem::StartAfter(std::uint32_t entry) const
{
    // Besides answering for the last entry, this keeps the word index inside the table: with 128
    // entries, entry 128 would ask for word 2 of a table holding words 0 and 1.
    if (entry >= m_entries) return m_entries + 1;
    std::size_t word = entry / 64;  // entry + 1 is bit `entry`
    std::uint64_t bits = m_starts[word] & (~std::uint64_t{0} << (entry % 64));
    while (bits == 0) {
        if (++word == m_starts.size()) return m_entries + 1;
        bits = m_starts[word];
    }
    return std::min(static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits)) + 1, m_entries + 1);
}

std::uint32_t WGranuleHitToItem::DocumentOrdinal(std::uint32_t entry) const
{
    // Counting from the run's stored total limits the work to 16 words. Entry 1100 is in run 1:
    // the count starts at m_runStarts[1], then adds 64 bits of word 16 and 12 bits of word 17.
    const std::uint32_t run = (entry - 1) / kRun;
    std::uint32_t count = m_runStarts[run];
    for (std::uint32_t k = run * kRun + 1; k <= entry;) {
        const std::uint32_t word = (k - 1) / 64;
        const std::uint32_t bit = (k - 1) % 64;
        const std::uint32_t take = std::min<std::uint32_t>(64 - bit, entry - k + 1);
        // A full word has its own case because shifting a 64-bit value by 64 is undefined.
        const std::uint64_t mask = take == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << take) - 1) << bit;
        count += static_cast<std::uint32_t>(std::popcount(m_starts[word] & mask));
        k += take;
    }
    return count;
}

int WGranuleHitToItem::SameDoc(std::uint32_t a, std::uint32_t b)
{
    if (a == b) return 0;
    if (a == 0 || b == 0) return 1;
    const std::uint32_t ka = EntryOf(a), kb = EntryOf(b);
    if (ka == kb) return 0;
    if (ka > m_entries || kb > m_entries) return 1;
    if (!m_loaded && FAILED(LoadSameDocTable())) return 1;
    // Two entries belong to one document exactly when no start lies between them, which makes
    // their ordinals equal.
    return DocumentOrdinal(ka) == DocumentOrdinal(kb) ? 0 : 1;
}

HRESULT WGranuleHitToItem::ChangeDocToWordGran(std::uint32_t document, std::uint32_t* granule)
{
    *granule = 1;
    if (m_entries == 0 || document == 0) return KS_E_RET_DOCUMENT_RANGE;
    if (!m_loaded) {
        if (const HRESULT hr = LoadSameDocTable(); FAILED(hr)) return hr;
    }
    // The last run that starts before the document.
    std::size_t low = 0, high = m_runStarts.size();
    // Throughout, the count at `low` is below `document`, which holds at first because run 0
    // counts 0 and `document` is at least 1. With counts 0, 3, 5 and document 5 the search ends on
    // run 1, whose second start is the one wanted.
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (m_runStarts[middle] < document)
            low = middle;
        else
            high = middle;
    }
    std::uint32_t counted = m_runStarts[low];
    for (std::uint32_t k = static_cast<std::uint32_t>(low) * kRun + 1; k <= m_entries; ++k) {
        if (!Starts(k)) continue;
        *granule = FirstGranuleOf(k);
        // The out-parameter is written at each start passed, so after a failure it may hold the
        // first granule of an earlier document instead of 1.
        if (++counted == document) return 0;
    }
    return KS_E_RET_DOCUMENT_MISSING;
}

// ---- WordIndex ---------------------------------------------------------------------------------

WordIndex::~WordIndex()
{
    m_reader.Cleanup(0);
}

HRESULT WordIndex::Init(IndexInfo* info)
{
    if (info == nullptr || info->MainReader() == nullptr) return KS_E_RET_NULL;
    if (const HRESULT hr = m_reader.Clone(info->MainReader(), 2048); FAILED(hr)) return hr;
    m_start = info->Packet8Position();
    m_length = info->Packet8Length();
    m_records = info->Number(ksift::index::INFO_WORD_INDEX_RECORDS);
    m_scramble = info->Scrambled() ? 1 : 0;
    m_directory = info->Directory();
    return 0;
}

HRESULT WordIndex::GetWordListOffset(unsigned short* word, std::uint32_t* offset, std::uint32_t* ordinal)
{
    *offset = 0;
    *ordinal = 1;
    if (m_reader.Handle() == nullptr) return KS_E_RET_NULL;
    // An index without this packet yields offset 0 and ordinal 1, the same answer as for a word
    // before the first record.
    if (m_length == 0) return 0;
    if (m_directory) return m_directory->Find(word, offset, ordinal);
    // Each search scans from the first record, so the reader has to be moved back from where the
    // last scan stopped.
    if (const HRESULT hr = m_reader.Seek(static_cast<LONG>(m_start), 0, nullptr); FAILED(hr)) return hr;
    KS_WLI_STATE s{};
    s.stream = m_reader.Handle();
    s.length = m_length;
    s.format = 2;
    s.scramble = m_scramble;
    for (;;) {
        const HRESULT hr = KSGetWLIRec(&s);
        // Running out of records is a success: the last one read sorts before the word and its
        // offset is already in place.
        if (hr == ksift::index::KS_E_IDX_END) return 0;
        if (FAILED(hr)) return hr;
        // The compare needs a terminated word. The length comes from the record, so the
        // terminator's place is capped at kWordCharsMax.
        s.word[s.wordLength <= kWordCharsMax ? s.wordLength : kWordCharsMax] = 0;
        const int order = KSIndexerUnicodeStrCmp(word, s.word);
        // The scan relies on records ascending in this compare order. For records cat, dog, fox
        // and the word eel, fox ends it and the values of dog remain; for ant the first record
        // ends it with the defaults.
        if (order < 0) return 0;
        *offset = s.wordOffset;
        *ordinal = s.recordNumber;
        if (order == 0) return 0;
    }
}
