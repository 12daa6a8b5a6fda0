// Word terms and their union into one register per query word.
#include "search/retrieve/word_terms.h"

#include "search/base/word_order.h"
#include "search/include/ks_interfaces.h"
#include "search/index/index_format.h"
#include "search/query/parse_table.h"
#include "search/retrieve/retrieve_results.h"
#include "search/retrieve/word_register.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::uint32_t kWildcardFlags = KSWF_QUESTION | KSWF_STAR;
// ComputeWordSetType compares the whole flags value with this one, so the test relies on the
// numeric order of the flags and not on a bit mask.
constexpr std::uint32_t kFirstRangeFlag = KSWF_RANGE_GT2;
constexpr unsigned short kFieldText = 0xE000;
constexpr unsigned short kTagText = 0xE001;
// Stands between the two values of a two-sided range inside one query word;
// RangeSingleWord::SetWordSet splits the word here.
constexpr unsigned short kRangeSeparator = 0xE002;

// The record flags a query word requires and the stream mask it selects.
void MapFlags(const unsigned short* word, std::uint32_t flags, std::uint32_t* required, std::uint32_t* mask)
{
    *required = (flags & KSWF_TITLESTREAM) ? 0x8000u : 0x1000000u;
    // The word is read without a null test, so callers check it before they call. A word that
    // opens with a field or tag marker is not asked for the phrase bit.
    if ((flags & KSWF_PHRASE) && word[0] != kFieldText && word[0] != kTagText) *required |= 0x2000000u;
    *mask = 0;
    // Only this flag gives a stream mask. Without it, or with it and no stream flag, the mask
    // stays 0, which ReadMatching takes as no restriction on streams.
    if (flags & 0x100000u) {
        *required |= 0x10000u;
        static constexpr std::uint32_t kStreams[][2] = {{0x2000, 0x10}, {0x4000, 0x20},   {0x8000, 0x40},
                                                        {0x10000, 0x80}, {0x20000, 0x200}, {0x40000, 0x100}};
        // The chosen streams add up: flags holding 0x2000 and 0x8000 give the mask 0x10 | 0x40 =
        // 0x50, and a record that has either bit passes.
        for (const auto& [flag, stream] : kStreams)
            if (flags & flag) *mask |= stream;
    } else {
        *required |= 1u;
    }
}

// Registers are reference counted, since a deferred union keeps its own references, so a hold
// gives up its reference with Release and must not delete the object.
struct ReleaseRegister {
    void operator()(Register* r) const { r->Release(); }
};
using RegisterHold = std::unique_ptr<Register, ReleaseRegister>;

// Unites the table's registers into its first one and keeps that one alone. With documents only, a
// lone register is also passed through the union to drop its hits. With `defer` (and not documents
// only) a word register may keep the union, filter and all, to be made when first needed.
HRESULT UniteTable(std::vector<RegisterHold>& table, Register* filter, std::uint32_t documentsOnly,
                   bool defer = false)
{
    // An empty table is no failure: it stays empty, and the callers put an empty register in its
    // place. A lone register whose hits are wanted is left as it is, so the filter is not applied
    // to it here.
    if (table.empty() || (table.size() == 1 && documentsOnly == 0)) return 0;
    // Plain pointers for the union call; the table goes on owning the registers until the union
    // has succeeded.
    std::vector<Register*> list;
    try {
        for (const RegisterHold& r : table)
            list.push_back(r.get());
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    // The cast gives null for a document-level register, which cannot defer. When DeferUnion
    // answers false it has kept nothing, so the same list can go on to OrNWay below.
    if (auto* word = dynamic_cast<WordRegister*>(table[0].get());
        defer && documentsOnly == 0 && word != nullptr &&
        word->DeferUnion(static_cast<long>(list.size()), list.data(), filter)) {
        // This drops only the table's references. The first register holds its own to the others,
        // so their lists live until the union is made.
        table.resize(1);
        return 0;
    }
    // On failure the table keeps its length, and the caller's holds release all the registers when
    // it returns.
    if (const HRESULT hr = table[0]->OrNWay(static_cast<long>(list.size()), list.data(), filter, documentsOnly);
        FAILED(hr))
        return hr;
    table.resize(1);
    return 0;
}

}  // namespace

// Picks the kind of term GetResultNWay walks with: 1 a plain word, 3 a wildcard pattern, 4 a
// range, 5 a pattern taken to match every word. The wildcard flags are looked at first, so a word
// with both wildcard and range flags is never a 4.
int ComputeWordSetType(const unsigned short* word, long, std::uint32_t flags)
{
    if (!(flags & kWildcardFlags)) return flags < kFirstRangeFlag ? 1 : 4;
    if (word != nullptr) {
        if (word[0] != 0 && word[1] == 0 && (flags & KSWF_STAR)) return 5;
        // Measures the leading run of wildcard characters; the word is type 5 when nothing follows
        // the run. "*?*" gives n = 3 and then the terminator, so 5; "**a" gives n = 2 and then a
        // letter, so 3.
        int n = 0;
        while (n < 1024 && (word[n] == '*' || word[n] == '?'))
            ++n;
        // The limit is tested before the character, so word[1024] is not read when the run fills
        // all 1024 places.
        if (n > 0 && (n == 1024 || word[n] == 0)) return 5;
    }
    return 3;
}

// ---- SingleWord --------------------------------------------------------------------------------

SingleWord::~SingleWord()
{
    m_reader.Cleanup(0);
}

HRESULT SingleWord::Init(IndexInfo* info, GranuleHitToItem* map, RelevanceCalculator* calculator)
{
    if (info == nullptr || info->MainReader() == nullptr) return KS_E_RET_NULL;
    m_index.reset(new (std::nothrow) WordIndex);
    m_record.reset(new (std::nothrow) KS_WORD_RECORD{});
    if (!m_index || !m_record) return KS_E_RET_MEMORY;
    if (const HRESULT hr = m_index->Init(info); FAILED(hr)) return hr;
    // The walk over the word list seeks and reads through a clone of its own, while the hit lists
    // of the registers are opened on the main reader itself.
    if (const HRESULT hr = m_reader.Clone(info->MainReader(), 2048); FAILED(hr)) return hr;
    m_info = info;
    m_map = map;
    m_calculator = calculator;
    // The number of word records in the index; ReadMatching counts up to it and so does not read
    // past the last record.
    m_records = info->Number(ksift::index::INFO_WORDS);
    return 0;
}

HRESULT SingleWord::SetWordSet(unsigned short* word, long field, std::uint32_t streams, std::uint32_t required,
                               std::uint32_t flags, std::uint32_t sortFlag)
{
    if (word == nullptr || !m_record) return KS_E_RET_NULL;
    // A kept term is set up again for word after word. An old prefix left here would make Compare
    // treat a plain word as a wildcard pattern.
    m_prefix.clear();
    unsigned short* key = word;
    if (flags & kWildcardFlags) {
        try {
            // The buffer is zero-filled and one longer than the copy limit, which leaves room for
            // the terminator.
            m_prefix.assign(kWordCharsMax + 1, 0);
        } catch (const std::bad_alloc&) {
            return KS_E_RET_MEMORY;
        }
        KSIndexerUnicodeCopyUpToWildCard(m_prefix.data(), word, kWordCharsMax);
        // The search in the word list can only use the literal part before the first wildcard: for
        // "ab*d" the walk starts at "ab", and Compare then tests each record against the full
        // pattern.
        key = m_prefix.data();
    }
    return Start(word, key, field, streams, required, flags, sortFlag);
}

// Places the walk at `key` and resets all its state, so a term can be started again. `word` is
// kept as a pointer and not copied: the caller's text must outlive the walk.
HRESULT SingleWord::Start(unsigned short* word, unsigned short* key, long field, std::uint32_t streams,
                          std::uint32_t required, std::uint32_t flags, std::uint32_t sortFlag)
{
    if (word == nullptr || key == nullptr || !m_record) return KS_E_RET_NULL;
    m_word = word;
    m_field = field;
    m_streams = streams;
    m_required = required;
    m_flags = flags;
    m_sortFlag = sortFlag;
    std::uint32_t offset = 0, ordinal = 1;
    if (const HRESULT hr = m_index->GetWordListOffset(key, &offset, &ordinal); FAILED(hr)) return hr;
    // An offset equal to the length is accepted, as it is the end of the list; only one beyond it
    // means a damaged index.
    if (offset > m_info->Packet7Length()) return ksift::index::KS_E_IDX_DAMAGED;
    *m_record = KS_WORD_RECORD{};
    m_record->stream = m_reader.Handle();
    m_record->wordsLength = m_info->Packet7Length();
    m_record->hitsLength = m_info->Packet6Length();
    m_record->format = 2;
    m_record->scramble = m_info->Scrambled() ? 1 : 0;
    m_record->expectedOffset = -1;
    // The record reader counts from the beginning of the word list, so the bytes skipped by the
    // seek are entered as already consumed.
    m_record->consumed = offset;
    // The ordinal counts from 1, and the records before it count as read. Starting at record 5 of
    // 100 sets m_read to 4 and leaves 96 to read.
    m_read = ordinal > 0 ? ordinal - 1 : 0;
    m_sinceStatus = 0;
    return m_reader.Seek(static_cast<LONG>(m_info->Packet7Position() + offset), 0, nullptr);
}

int SingleWord::Compare()
{
    // Without a wildcard there is no prefix: the plain word order (a kept term may hold an old one).
    return KSIndexerUnicodeWildCardStrCmp(m_word, m_prefix.empty() ? nullptr : m_prefix.data(), m_record->word);
}

int SimpleSingleWord::Compare()
{
    // A plain word has no pattern to match, so the plain word order is enough to find it and to
    // stop after it.
    return KSIndexerUnicodeStrCmp(m_word, m_record->word);
}

// Moves to the next record that passes all tests and leaves it in m_record: 0 when found, 1 at the
// end, else a failure. Next and NextWordRecord both walk through here and share the position, so
// each call goes on where the last one stopped.
HRESULT SingleWord::ReadMatching(bool checkRequired, std::uint32_t* attributes)
{
    if (m_word == nullptr) return KS_E_RET_NULL;
    IKSNotifySite* site = m_info->Site();
    while (m_read < m_records) {
        // Every record read is counted, also those passed over, so the site can stop a long walk
        // that finds nothing. The counter moves only when there is a site.
        if (site != nullptr && ++m_sinceStatus % m_statusEvery == 0) {
            // The site's answer is returned unchanged. GetResultNWay relies on that to tell
            // KS_E_EXPANSION_STOPPED, which keeps what was gathered, from a real failure.
            if (const HRESULT answer = site->UpdateStatus(1, 0, 0); FAILED(answer)) return answer;
        }
        const HRESULT hr = KSGetWordRecord(m_record.get());
        // The end of the list is a failure code in the record reader; it must be caught before the
        // FAILED test to become an ordinary 1.
        if (hr == ksift::index::KS_E_IDX_END) return 1;
        if (FAILED(hr)) return hr;
        ++m_read;
        const int order = Compare();
        // The records ascend in word order, so once the wanted word sorts before the record no
        // later one can match. A positive order means the walk has not yet reached the word.
        if (order < 0) return 1;
        if (order > 0) continue;
        // With a mask, one common stream is enough: attributes 0x50 and mask 0x60 leave 0x40. With
        // mask 0 the value is a plain 1, which lets the record pass and is also what the caller
        // gets as attributes.
        const std::uint32_t bits = m_streams != 0 ? m_record->attributes & m_streams : 1;
        if (bits == 0) continue;
        // A field of -1 accepts words of any type.
        if (m_field != -1 && m_record->wordType != static_cast<std::uint32_t>(m_field)) continue;
        // Unlike the stream mask, the required flags must all be present.
        if (checkRequired && (m_record->attributes & m_required) != m_required) continue;
        if (attributes != nullptr) *attributes = bits;
        return 0;
    }
    return 1;
}

HRESULT SingleWord::NextWordRecord()
{
    // The required flags are not tested here: CheckWordResult counts such records too, and
    // FindRecords marks for itself which ones meet them.
    return ReadMatching(false, nullptr);
}

HRESULT SingleWord::Next(Register** out, std::uint32_t* attributes)
{
    if (out == nullptr) return KS_E_RET_NULL;
    *out = nullptr;
    std::uint32_t bits = 0;
    // Both the end (1) and a failure leave through here, with *out still null.
    if (const HRESULT hr = ReadMatching(true, &bits); hr != 0) return hr;
    const std::uint32_t granularity = m_info->Granularity();
    RegisterHold r;
    if (granularity == kDocumentLevelIndex)
        r.reset(new (std::nothrow) DocRegister);
    else if (granularity == 1)
        r.reset(new (std::nothrow) WordRegister);
    if (!r) return KS_E_RET_MEMORY;
    const KS_WORD_RECORD& rec = *m_record;
    // The register takes its hit list from the offset and length in the record, and one relevance
    // for all its hits, worked out from the query flags and the record's attributes. On failure
    // the hold releases it.
    if (const HRESULT hr = r->Init(m_info, m_map, m_calculator, m_info->MainReader(), rec.hitOffset, rec.hitLength,
                                   m_calculator->SingleRel(m_flags, rec.attributes), m_sortFlag, rec.hits);
        FAILED(hr))
        return hr;
    if (attributes != nullptr) *attributes = bits;
    *out = r.release();
    return 0;
}

// ---- RangeSingleWord ---------------------------------------------------------------------------

HRESULT RangeSingleWord::SetWordSet(unsigned short* word, long field, std::uint32_t streams, std::uint32_t required,
                                    std::uint32_t flags, std::uint32_t sortFlag)
{
    if (word == nullptr) return KS_E_RET_NULL;
    // Range walks ask the site at every 64th record read.
    m_statusEvery = 64;
    m_prefix.clear();
    const std::size_t length = static_cast<std::size_t>(KSIndexerUnicodeStrLen(word));
    unsigned short* end = word + length;
    // Without a separator this is `end`, so the whole word is the first value.
    unsigned short* separator = std::find(word, end, kRangeSeparator);
    // The field text: the characters up to the last field marker of the first value.
    std::size_t fieldText = 0;
    // The length includes the last marker itself. For the characters E000, a, E000, 5 the marker
    // at index 2 gives fieldText = 3. A word that does not open with a marker has no field text,
    // and the length stays 0.
    if (length > 0 && (word[0] == kFieldText || word[0] == kTagText))
        for (unsigned short* p = word; p != separator; ++p)
            if (*p == kFieldText || *p == kTagText) fieldText = static_cast<std::size_t>(p - word) + 1;
    const bool greater = flags & KSWF_RANGE_GT1, less = flags & KSWF_RANGE_LT1;
    const bool orEqual = flags & KSWF_RANGE_EQ1;
    try {
        // Two values: the second one comes without field text, so that of the first is put before
        // it. E000 a E000 5 E002 9 gives the lower bound E000 a E000 5 and the upper bound E000 a
        // E000 9.
        if (flags & (KSWF_RANGE_GT2 | KSWF_RANGE_EQ2 | KSWF_RANGE_LT2)) {
            m_lower.assign(word, separator);
            m_upper.assign(word, word + fieldText);
            if (separator != end) m_upper.insert(m_upper.end(), separator + 1, end);
            m_mode = 1;
            if (greater && (flags & KSWF_RANGE_LT2)) {
                const bool upperEqual = flags & KSWF_RANGE_EQ2;
                // The mode says which bounds belong to the range, as Compare reads it: 1 both, 2
                // only the lower, 3 only the upper, 4 neither. "Greater than 5 and at most 9" has
                // orEqual false and upperEqual true, so 3.
                m_mode = orEqual ? (upperEqual ? 1 : 2) : (upperEqual ? 3 : 4);
            }
        } else {
            // One value: both bounds start out as the word itself and both belong to the range, so
            // without a change below only that very word matches. This also holds for a word
            // without field text.
            m_lower.assign(word, end);
            m_upper.assign(word, end);
            m_mode = 1;
            if (fieldText > 0 && greater) {
                m_upper.assign(word, word + fieldText);
                // Raising the last marker turns the field text E000 a E000 into E000 a E001. The
                // modes set next leave this bound itself out of the range.
                ++m_upper.back();  // past every word of the field
                m_mode = orEqual ? 2 : 4;
            } else if (fieldText > 0 && less) {
                // The field text without its last marker is a shorter beginning of each word of
                // the field, so it sorts before them all. Both modes leave this bound out, and "or
                // equal" only decides about the upper one.
                m_lower.assign(word, word + fieldText - 1);
                m_mode = orEqual ? 3 : 4;
            }
        }
        // The terminators come last, because the code above changes the last character of a bound
        // through back().
        m_lower.push_back(0);
        m_upper.push_back(0);
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    // The walk starts at the lower bound, and Compare ends it after the upper one. The bounds are
    // members because Compare reads them for every record.
    return Start(word, m_lower.data(), field, streams, required, flags, sortFlag);
}

// Keeps the sign rule of ReadMatching: positive to read on, negative to stop, 0 for a match. With
// mode 3 and bounds 5 and 9, a record equal to 5 gives 1 and is passed over, and one equal to 9
// gives 0.
int RangeSingleWord::Compare()
{
    const int low = KSIndexerUnicodeStrCmp(m_lower.data(), m_record->word);
    if (low > 0 || (low == 0 && (m_mode == 3 || m_mode == 4))) return 1;  // below the lower bound
    const int high = KSIndexerUnicodeStrCmp(m_record->word, m_upper.data());
    if (high > 0 || (high == 0 && (m_mode == 2 || m_mode == 4))) return -1;  // beyond the upper bound
    return 0;
}

// ---- WordSet -----------------------------------------------------------------------------------

HRESULT WordSet::Init(IndexInfo* info, GranuleHitToItem* map, RelevanceCalculator* calculator)
{
    // The pointers are stored without a test; the result methods answer a null `info` with
    // KS_E_RET_NULL.
    m_info = info;
    m_map = map;
    m_calculator = calculator;
    return 0;
}

// Stands in for a word without matching records, so that a query operator always gets a register
// to work on. m_info must be set; the callers have tested it.
HRESULT WordSet::EmptyRegister(std::uint32_t sortFlag, Register** out)
{
    RegisterHold r;
    if (m_info->Granularity() == kDocumentLevelIndex)
        r.reset(new (std::nothrow) DocRegister);
    else
        r.reset(new (std::nothrow) WordRegister);
    if (!r) return KS_E_RET_MEMORY;
    if (const HRESULT hr = r->Init(m_info, m_map, m_calculator, sortFlag); FAILED(hr)) return hr;
    *out = r.release();
    return 0;
}

// Unites the matching records one at a time with Or, as against the batches of GetResultNWay, and
// uses the general SingleWord for every kind of word.
HRESULT WordSet::GetResult(unsigned short* word, long field, std::uint32_t flags, Register** out,
                           std::uint32_t sortFlag)
{
    if (out == nullptr || word == nullptr || m_info == nullptr) return KS_E_RET_NULL;
    *out = nullptr;
    std::uint32_t required = 0, mask = 0;
    MapFlags(word, flags, &required, &mask);
    SingleWord term;
    if (const HRESULT hr = term.Init(m_info, m_map, m_calculator); FAILED(hr)) return hr;
    if (const HRESULT hr = term.SetWordSet(word, field, mask, required, flags, sortFlag); FAILED(hr)) return hr;
    RegisterHold result;
    IKSNotifySite* site = m_info->Site();
    for (std::uint32_t count = 0;; ++count) {
        if (site != nullptr && count > 0 && count % 50 == 0) {
            // Any failure answer from the site ends the call without a result here, also a stopped
            // expansion; GetResultNWay keeps the part gathered so far.
            if (const HRESULT answer = site->UpdateStatus(1, 0, 0); FAILED(answer)) return answer;
        }
        Register* next = nullptr;
        std::uint32_t attributes = 0;
        const HRESULT hr = term.Next(&next, &attributes);
        if (FAILED(hr)) return hr;
        if (hr == 1) break;
        RegisterHold hold(next);
        // The registers are united unweighted, and only the finished result gets the full weight.
        hold->SetWeight(kRegisterUnweighted);
        if (!result) {
            // The first register becomes the result. Each later one is consumed by Or and released
            // at the end of its turn.
            result = std::move(hold);
        } else if (const HRESULT united = result->Or(hold.get()); FAILED(united)) {
            return united;
        }
    }
    if (!result) {
        Register* empty = nullptr;
        if (const HRESULT hr = EmptyRegister(sortFlag, &empty); FAILED(hr)) return hr;
        result.reset(empty);
    }
    result->SetWeight(kRegisterFullWeight);
    *out = result.release();
    return 0;
}

HRESULT WordSet::GetResultNWay(unsigned short* word, long field, std::uint32_t flags, Register** out,
                               std::uint32_t sortFlag, Register* filter, std::uint32_t documentsOnly)
{
    if (out == nullptr || word == nullptr || m_info == nullptr) return KS_E_RET_NULL;
    *out = nullptr;
    // The kind decides which Compare drives the walk, so it must be known before the term is
    // created.
    const int kind = ComputeWordSetType(word, field, flags);
    std::unique_ptr<SingleWord> term;
    if (kind == 4)
        term.reset(new (std::nothrow) RangeSingleWord);
    else if (kind == 1)
        term.reset(new (std::nothrow) SimpleSingleWord);
    else if (kind == 5)
        term.reset(new (std::nothrow) AllSingleWord);
    else
        term.reset(new (std::nothrow) SingleWord);
    if (!term) return KS_E_RET_MEMORY;
    std::uint32_t required = 0, mask = 0;
    MapFlags(word, flags, &required, &mask);
    if (const HRESULT hr = term->Init(m_info, m_map, m_calculator); FAILED(hr)) return hr;
    if (const HRESULT hr = term->SetWordSet(word, field, mask, required, flags, sortFlag); FAILED(hr)) return hr;

    std::vector<RegisterHold> table;
    const auto unite = [&]() { return UniteTable(table, filter, documentsOnly); };
    IKSNotifySite* site = m_info->Site();
    bool lastOne = false;
    for (std::uint32_t count = 0; !lastOne; ++count) {
        // The site is asked before the 64th record, the 128th and so on; this count is of records
        // taken, while the term keeps its own count of records read.
        if (site != nullptr && (count + 1) % 64 == 0) {
            const HRESULT answer = site->UpdateStatus(1, 0, 0);
            if (answer == KS_E_EXPANSION_STOPPED)
                lastOne = true;  // one more record, then keep what was gathered
            else if (FAILED(answer))
                return answer;
        }
        Register* next = nullptr;
        std::uint32_t attributes = 0;
        const HRESULT hr = term->Next(&next, &attributes);
        // Tested before FAILED, since the stop code is a failure code too; the registers gathered
        // so far are still united and returned.
        if (hr == KS_E_EXPANSION_STOPPED) break;  // the site stopped the walk of the word list
        if (FAILED(hr)) return hr;
        if (hr == 1) break;
        try {
            table.emplace_back(next);
        } catch (const std::bad_alloc&) {
            // If the table cannot grow, no hold has taken the register yet, so it must be released
            // by hand.
            next->Release();
            return KS_E_RET_MEMORY;
        }
        // Uniting in batches limits how many lists are open at once. The union so far stays as
        // table[0] and counts in the next batch: with a batch of 8, the first union takes 8 lists
        // and each later one that union and 7 new lists.
        if (table.size() == kWordSetBatch) {
            if (const HRESULT united = unite(); FAILED(united)) return united;
        }
    }
    // Unites what remains after the last full batch.
    if (const HRESULT united = unite(); FAILED(united)) return united;
    if (table.empty()) {
        Register* empty = nullptr;
        if (const HRESULT hr = EmptyRegister(sortFlag, &empty); FAILED(hr)) return hr;
        table.emplace_back(empty);
        if (kind == 5) table[0]->Not();  // every document
    }
    table[0]->SetWeight(kRegisterFullWeight);
    *out = table[0].release();
    return 0;
}

// Sums the hits of the matching records without making registers. A failed start gives 0, and a
// failure during the walk ends it with the sum so far, so the caller cannot tell a failure from a
// small count.
std::uint32_t WordSet::CheckWordResult(unsigned short* word, long field, std::uint32_t flags, std::uint32_t sortFlag)
{
    if (word == nullptr || m_info == nullptr) return 0;
    std::uint32_t required = 0, mask = 0;
    MapFlags(word, flags, &required, &mask);
    SingleWord term;
    if (FAILED(term.Init(m_info, m_map, m_calculator)) ||
        FAILED(term.SetWordSet(word, field, mask, required, flags, sortFlag)))
        return 0;
    std::uint32_t hits = 0;
    while (term.NextWordRecord() == 0)
        hits += term.Record().hits;
    return hits;
}

// Records one walk of the word list so that GetResultNWay can build registers from it later. The
// outcome is in out->end: 1 when the walk ran to its end, else the failure code, with the records
// found before it kept.
void WordSet::FindRecords(unsigned short* word, long field, std::uint32_t flags, TermRecords* out)
{
    out->records.clear();
    out->hits = 0;
    // Set first, so that the early return below already reports the missing argument.
    out->end = KS_E_RET_NULL;
    if (word == nullptr || m_info == nullptr) return;
    std::uint32_t required = 0, mask = 0;
    MapFlags(word, flags, &required, &mask);
    // The walker is kept between calls, which saves opening the index and cloning the reader for
    // each word. It is stored only after Init has succeeded, so a failed one is not used again.
    if (!m_walker) {
        std::unique_ptr<SingleWord> walker(new (std::nothrow) SingleWord);
        if (!walker) {
            out->end = KS_E_RET_MEMORY;
            return;
        }
        if (const HRESULT hr = walker->Init(m_info, m_map, m_calculator); FAILED(hr)) {
            out->end = hr;
            return;
        }
        m_walker = std::move(walker);
    }
    // No required flags are passed, since each record is marked with its own result below, and the
    // sort flag can be 0 because this walk makes no registers.
    if (const HRESULT hr = m_walker->SetWordSet(word, field, mask, 0, flags, 0); FAILED(hr)) {
        out->end = hr;
        return;
    }
    for (;;) {
        const HRESULT hr = m_walker->NextWordRecord();
        if (hr != 0) {
            out->end = hr;
            return;
        }
        const KS_WORD_RECORD& rec = m_walker->Record();
        try {
            out->records.push_back(TermRecord{rec.attributes, rec.hitOffset, rec.hitLength, rec.hits,
                                              (rec.attributes & required) == required});
        } catch (const std::bad_alloc&) {
            out->end = KS_E_RET_MEMORY;
            return;
        }
        // Records that lack the required flags count here as well: with 3 hits in a required
        // record and 4 in another, hits is 7, but only the first record goes into a union.
        out->hits += rec.hits;
    }
}

// Makes the same register as SingleWord::Next, but from the stored offset and length, so the word
// list is not read again.
HRESULT WordSet::RecordRegister(const TermRecord& record, std::uint32_t flags, std::uint32_t sortFlag,
                                Register** out)
{
    RegisterHold r;
    const std::uint32_t granularity = m_info->Granularity();
    if (granularity == kDocumentLevelIndex)
        r.reset(new (std::nothrow) DocRegister);
    else if (granularity == 1)
        r.reset(new (std::nothrow) WordRegister);
    if (!r) return KS_E_RET_MEMORY;
    if (const HRESULT hr = r->Init(m_info, m_map, m_calculator, m_info->MainReader(), record.hitOffset,
                                   record.hitLength, m_calculator->SingleRel(flags, record.attributes), sortFlag,
                                   record.hits);
        FAILED(hr))
        return hr;
    *out = r.release();
    return 0;
}

// Replays the records of FindRecords with the batches and stop rules of the other GetResultNWay; a
// failure met by the walk comes back from here.
HRESULT WordSet::GetResultNWay(const TermRecords& term, std::uint32_t flags, Register** out, std::uint32_t sortFlag,
                               Register* filter, std::uint32_t documentsOnly)
{
    if (out == nullptr || m_info == nullptr) return KS_E_RET_NULL;
    *out = nullptr;
    std::vector<RegisterHold> table;
    // A word's last union may wait for the operation that needs it (a proximity reads it unwritten).
    const auto unite = [&](bool last) { return UniteTable(table, filter, documentsOnly, last); };
    IKSNotifySite* site = m_info->Site();
    auto next = term.records.begin();
    bool lastOne = false;
    for (std::uint32_t count = 0; !lastOne; ++count) {
        if (site != nullptr && (count + 1) % 64 == 0) {
            const HRESULT answer = site->UpdateStatus(1, 0, 0);
            if (answer == KS_E_EXPANSION_STOPPED)
                lastOne = true;  // one more record, then keep what was gathered
            else if (FAILED(answer))
                return answer;
        }
        // FindRecords also keeps records without the required flags; they are passed over here and
        // do not count towards the calls to the site.
        while (next != term.records.end() && !next->required)
            ++next;
        // How the recorded walk ended matters only once its records are used up. A stopped walk
        // keeps its part, a failure is returned, and the ordinary end, 1, is no failure code and
        // leaves the loop.
        if (next == term.records.end()) {
            if (term.end == KS_E_EXPANSION_STOPPED) break;  // the site stopped the walk of the word list
            if (FAILED(term.end)) return term.end;
            break;
        }
        Register* r = nullptr;
        if (const HRESULT hr = RecordRegister(*next++, flags, sortFlag, &r); FAILED(hr)) return hr;
        try {
            table.emplace_back(r);
        } catch (const std::bad_alloc&) {
            r->Release();
            return KS_E_RET_MEMORY;
        }
        if (table.size() == kWordSetBatch) {
            // A full batch is made at once, because its result is the first operand of the next
            // union.
            if (const HRESULT united = unite(false); FAILED(united)) return united;
        }
    }
    // After an earlier batch table[0] is no longer just loaded from a word record, so DeferUnion
    // declines and OrNWay makes the union now. Deferring thus serves words that fit in one batch.
    if (const HRESULT united = unite(true); FAILED(united)) return united;
    if (table.empty()) {
        Register* empty = nullptr;
        if (const HRESULT hr = EmptyRegister(sortFlag, &empty); FAILED(hr)) return hr;
        table.emplace_back(empty);
    }
    table[0]->SetWeight(kRegisterFullWeight);
    *out = table[0].release();
    return 0;
}
