// The hit enumerators: IndexContext, IndexesContext and ScanContext.
#include "search/retrieve/hit_enum.h"

#include "search/retrieve/position_map.h"
#include "search/retrieve/retrieve_results.h"

#include <cstring>
#include <new>
#include <string>

namespace {

constexpr ULONG kIndexBuffer = 2048;
// The granularity of an index that gets the position map cache in Init and the WGranuleHitToItem
// map in SearchContent.
constexpr ULONG kWordLevelIndex = 1;
// Bit of the first operator's flags. On a document-level index it makes NextHit scan each
// candidate before handing it out.
constexpr ULONG kVerifyHits = 0x80000000;
constexpr HRESULT kNoSyntax = KSFailure(KS_COMP_RETRIEVE, 0x36);  // 0x8082F036
const std::u16string kTitleOpen = u"(/titlestream ";
const std::u16string kTitleClose = u") ";

// The text the parser gets for one content: the title in the title stream, then the content.
std::u16string ContentText(const std::u16string& title, const std::u16string& content)
{
    // A title "cat" with content "dog" gives "(/titlestream cat) dog". Without a title the content
    // goes to the parser unchanged.
    std::u16string text;
    if (!title.empty()) text = kTitleOpen + title + kTitleClose;
    return text + content;
}

// Cuts the buffer at its first NUL, so neither a terminator nor the padding after it reaches the
// query text. A buffer without a NUL is kept whole.
std::u16string Trimmed(std::vector<unsigned short> buffer)
{
    std::u16string out(buffer.begin(), buffer.end());
    if (auto end = out.find(u'\0'); end != std::u16string::npos) out.resize(end);
    return out;
}

}  // namespace

void ParseTableFree::operator()(table_deftag* table) const
{
    // The location and operator lists are reached through the table, so they are released before
    // the table itself. A null table is accepted.
    if (table == nullptr) return;
    remove_locations(table->words);
    remove_operator_lists(table->ops);
    KSFreeParseTable(table);
}

ULONG SetIndexInfoBitsForParser(ULONG granularity, ULONG contents)
{
    // The low bits hold the granularity as a power of two: 1 gives 0, 8 gives 3, 128 gives 7. A
    // value that is not one of these eight powers keeps code 8. The content flags are then added
    // from 0x100 up, so granularity 8 with contents 0x3 gives 0x303.
    ULONG bits = 8;
    for (ULONG code = 0; code < 8; ++code)
        if (granularity == (1u << code)) bits = code;
    // Either of the two content bits, 0x1 or 0x8, is enough to set 0x100.
    if ((contents & 0x9) != 0) bits |= 0x100;
    if ((contents & 0x2) != 0) bits |= 0x200;
    if ((contents & 0x4) != 0) bits |= 0x400;
    if ((contents & 0x80) != 0) bits |= 0x4000;
    if ((contents & 0x100) != 0) bits |= 0x8000;
    return bits;
}

HitEnumerator::HitEnumerator(IKSRepository* repository, IKSNotifySite* site)
    : IVNUnknown(nullptr),
      m_repository(ksift::ComPtr<IKSRepository>::Share(repository)),
      m_site(ksift::ComPtr<IKSNotifySite>::Share(site))
{
}

// ---- ScanContext -----------------------------------------------------------------------------------

ScanContext::ScanContext(table_deftag* table, IKSRepository* repository, IEnumKSDataItem* scanList,
                         IKSNotifySite* site, int shared)
    : HitEnumerator(repository, site),
      m_table(table),
      m_ownsTable((shared & 1) == 0),
      m_scanList(ksift::ComPtr<IEnumKSDataItem>::Share(scanList)),
      m_info(std::make_unique<KS_WORDINFO>())
{
    std::memset(m_info.get(), 0, sizeof(KS_WORDINFO));
    // m_scan stores the address of m_search and the plain table and site pointers. The search word
    // is therefore a member, and the site stays alive through the reference held by the base
    // class.
    m_search = MakeSearchWord(table);
    m_scan = SCANDATA_tag{0, table, &m_search, site};
    m_settings = KS_WORDSTREAM_SETTINGS{table->ops->flags, table->grans->mask, 0, 4};
}

ScanContext::~ScanContext()
{
    // With bit 0 of `shared` set the table belongs to the creator, who must keep it alive longer
    // than this object. Otherwise it is freed here.
    if (m_ownsTable) ParseTableFree{}(m_table);
}

HRESULT ScanContext::Next(ULONG n, IKSDataItem** items, ULONG* fetched)
{
    // The loop ends on a null item, not on a return code, because EnumHit reports a match with
    // kScanMatch. A batch shorter than n still returns 0 with its size in *fetched; 1 means that
    // nothing was found although something was asked for.
    if (items == nullptr) return KS_E_INVALIDARG;
    ULONG stored = 0;
    for (; stored < n; ++stored) {
        IKSDataItem* item = nullptr;
        const HRESULT hr = EnumHit(&item);
        if (FAILED(hr)) return hr;
        if (item == nullptr) break;
        items[stored] = item;
    }
    if (fetched != nullptr) *fetched = stored;
    return stored == 0 && n > 0 ? 1 : 0;
}

HRESULT ScanContext::EnumHit(IKSDataItem** out)
{
    *out = nullptr;
    // A context made only to verify index hits has no scan list. It enumerates nothing, but
    // ScanOneDit works on it all the same.
    if (!m_scanList) return 1;
    for (;;) {
        ksift::ComPtr<IKSDataItem> item;
        ULONG got = 0;
        // Any non-zero answer of the list ends the enumeration, both its failures and its end of
        // data.
        if (const HRESULT hr = m_scanList->Next(1, item.Put(), &got); hr != 0) return hr;
        if (!item) return 1;
        const HRESULT hr = ScanOneDit(item.Get());
        if (SUCCEEDED(hr)) {
            *out = item.Detach();
            return kScanMatch;
        }
        // A failed item does not end the scan. If the low 16 bits of its code are non-zero the
        // site is told, and only a failing answer from the site stops the loop; with zero low bits
        // the item is passed over without a report.
        if ((static_cast<ULONG>(hr) & 0xFFFF) != 0) {
            if (const HRESULT answer = m_site->UpdateStatus(23, static_cast<ULONG_PTR>(hr), 0); FAILED(answer))
                return answer;
        }
    }
}

HRESULT ScanContext::ScanOneDit(IKSDataItem* item)
{
    // The site is asked before any work on the item, so a failing answer ends the scan of it here.
    if (const HRESULT hr = m_site->UpdateStatus(1, 0, 0); FAILED(hr)) return hr;
    const ULONG wordFlags = m_table->words->flags;
    // Such a query accepts the item without opening either of its streams.
    if ((wordFlags & KSWT_MATCH_ALL) != 0) return kScanMatch;
    // The table, the word info and the search word serve one item after another. They are reset
    // here so that nothing found in the previous item counts for this one.
    ClearSearchTable(m_table);
    std::memset(m_info.get(), 0, sizeof(KS_WORDINFO));
    m_search.granularity &= ~0x800u;
    bool noTitle = false;
    bool noContent = false;
    if ((wordFlags & KSWT_TITLE) != 0) {
        ksift::ComPtr<IKSWordStream> stream;
        if (const HRESULT hr = item->GetTitleWordStream(&m_settings, m_info.get(), m_site.Get(), stream.Put());
            FAILED(hr))
            return hr;
        m_site->UpdateStatus(1, 0, 0);
        if (stream) {
            const HRESULT hr = search_evaluator(stream.Get(), m_info.get(), &m_scan, 100);
            // A title match settles the item: the content is not read and the relevance is not set
            // here.
            if (SUCCEEDED(hr)) return kScanMatch;
            // Code 0xF032 in the low 16 bits lets the search go on to the content. Any other
            // failure of the evaluator is returned at once.
            if ((static_cast<ULONG>(hr) & 0xFFFF) != 0xF032) return hr;
        }
        // Reached both when there is no title stream and when the title was searched without a
        // match.
        noTitle = true;
    }
    if ((wordFlags & KSWT_OTHER) != 0) {
        // The title search used the same word info, so the numbering starts again for the content.
        m_info->wordNumber = 0;
        ksift::ComPtr<IKSWordStream> stream;
        if (const HRESULT hr = item->GetContentWordStream(&m_settings, m_info.get(), m_site.Get(), stream.Put());
            FAILED(hr))
            return hr;
        if (stream) {
            const HRESULT hr = search_evaluator(stream.Get(), m_info.get(), &m_scan, 0);
            stream.Reset();
            // The relevance is stored whatever the evaluator answered. A caller with a relevance
            // of its own must set it again afterwards, as IndexContext::NextHit does.
            item->SetRelevance(m_scan.relevance);
            return hr;
        }
        noContent = true;
    }
    if (noTitle && noContent) {
        const HRESULT answer = m_site->UpdateStatus(14, reinterpret_cast<ULONG_PTR>(item), 0);
        // Keeps the low 16 bits of the site's answer under a new upper half: 0x80004005 becomes
        // 0x80884005.
        if (FAILED(answer)) return MakeHResult(0x80880000u | (static_cast<ULONG>(answer) & 0xFFFF));
    }
    return kScanNoMatch;
}

// ---- IndexContext ----------------------------------------------------------------------------------

IndexContext::IndexContext(IKSRepository* repository, IKSNotifySite* site) : HitEnumerator(repository, site) {}

IndexContext::~IndexContext()
{
    // Lists and maps borrow the readers: they go first.
    m_scan.Reset();
    // The scans borrow parse tables owned by m_tables, which this body leaves alone; the tables go
    // later, with the remaining members.
    m_scans.clear();
    m_items.reset();
    m_groups.reset();
    m_deletes.reset();
    m_maps.clear();
    m_info.reset();
    m_index.Cleanup(2);
    m_second.Cleanup(2);
}

HRESULT IndexContext::Init(IStream* index, IStream* second, ULONG flags, WordDirectoryCache* directories,
                           PositionMapCache* tables, ItemRecordsCache* records)
{
    // The steps build on each other: the readers come first, then the index info that reads
    // through them, then the cached parts set on that info, and last the item and group lists.
    // Either stream may be null, and the info is then given a null reader for it.
    m_order = flags & 1;
    if (index != nullptr) {
        if (const HRESULT hr = m_index.Init(index, kIndexBuffer); FAILED(hr)) return hr;
        m_haveIndex = true;
    }
    if (second != nullptr) {
        if (const HRESULT hr = m_second.Init(second, kIndexBuffer); FAILED(hr)) return hr;
        m_haveSecond = true;
    }
    m_info = std::make_unique<IndexInfo>();
    if (const HRESULT hr = m_info->Init(m_haveIndex ? &m_index : nullptr, m_haveSecond ? &m_second : nullptr,
                                        m_site.Get());
        FAILED(hr))
        return hr;
    if (directories != nullptr && m_haveIndex) {
        HRESULT unread = 0;  // without it look-ups walk the file, as they can
        if (auto directory = directories->Get(*m_info, &unread))
            m_info->SetWordDirectory(std::move(directory));
    }
    // Only a word-level index takes a table from this cache; at other granularities the cache is
    // not asked.
    if (tables != nullptr && m_haveIndex && m_info->Granularity() == kWordLevelIndex) {
        HRESULT unread = 0;  // without it look-ups read the file, as they can
        if (auto table = tables->Get(*m_info, &unread)) m_info->SetMapEntries(std::move(table));
    }
    if (records != nullptr && m_haveIndex) {
        HRESULT unread = 0;  // without them the lists read the file, as they can
        if (auto kept = records->Get(*m_info, &unread)) m_info->SetRecords(std::move(kept));
    }
    m_items = std::make_unique<ItemList>();
    if (const HRESULT hr = m_items->Init(m_info.get()); FAILED(hr)) return hr;
    m_groups = std::make_unique<GroupList>();
    if (const HRESULT hr = m_groups->Init(m_info.get()); FAILED(hr)) return hr;
    return 0;
}

HRESULT IndexContext::SetSearch(IKSQuery* query, IKSRepository* repository)
{
    // Requires an earlier Init, since m_info is made there. Each content of the query is searched
    // separately and the resulting registers are joined with Or into m_result, from which the hits
    // are later drawn.
    if (query == nullptr || repository == nullptr || !m_info) return KS_E_RET_NULL;
    ksift::ComPtr<IKSSyntax> syntax;
    if (FAILED(query->QueryInterface(IID_IKSSyntax, reinterpret_cast<void**>(syntax.Put())))) {
        query->RewindContent();
        return kNoSyntax;
    }
    const ULONG indexBits = SetIndexInfoBitsForParser(m_info->Granularity(), m_info->ContentFlags());
    {
        ksift::ComPtr<IKSCharConvert> convert;
        if (const HRESULT hr = repository->GetCharConvert(convert.Put()); FAILED(hr)) return hr;
    }
    // IndexesContext passes the same query to one context after another, so reading has to start
    // again at the first content.
    query->RewindContent();
    m_deletes = std::make_unique<DeleteList>();
    if (const HRESULT hr = m_deletes->Init(m_info.get()); FAILED(hr)) return hr;
    // The hits read ahead and the counters belong to the previous result and go with it.
    m_result.reset();
    m_ahead.clear();
    m_taken = 0;
    m_counted = false;
    m_count = 0;
    m_resultNot = false;
    RegisterPtr result;
    for (;;) {
        Register* one = nullptr;
        const HRESULT hr = SearchContent(syntax.Get(), query, indexBits, &one);
        if (FAILED(hr)) return hr;
        // Success without a register means that the query has no more contents. If there was none
        // at all, m_result stays null and the search has no hits.
        if (one == nullptr) break;
        RegisterPtr content(one);
        // The first register becomes the accumulator; the later ones are merged into it and then
        // released.
        if (!result) {
            result = std::move(content);
        } else if (const HRESULT merged = result->Or(content.get()); FAILED(merged)) {
            return merged;
        }
    }
    m_result = std::move(result);
    m_resultNot = m_result && m_result->IsNot();
    return 0;
}

HRESULT IndexContext::SearchContent(IKSSyntax* syntax, IKSQuery* query, ULONG indexBits, Register** out)
{
    *out = nullptr;
    LONG length = 0;
    // Called with size 0 to learn the length only; the text and its weight are fetched by the
    // second call below.
    HRESULT hr = query->GetNextContent(0, &length, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // Leaves *out null with a success code, which ends the loop in SetSearch.
    if (hr == 1 && length == 0) return 0;
    LONG titleLength = 0;
    // The result is not checked: if titleLength stays 0, the content is searched without a title.
    query->GetTitle(0, &titleLength, nullptr);

    std::u16string title;
    std::u16string content;
    unsigned short weight = kRegisterFullWeight;
    if (titleLength > 2) {
        // Lengths are in bytes. Ten bytes are five characters, and the additional zeroed element
        // guarantees a terminator for Trimmed.
        std::vector<unsigned short> buffer(static_cast<std::size_t>(titleLength) / 2 + 1, 0);
        if (hr = query->GetTitle(titleLength, &titleLength, buffer.data()); FAILED(hr)) return hr;
        title = Trimmed(std::move(buffer));
    }
    {
        std::vector<unsigned short> buffer(static_cast<std::size_t>(length) / 2 + 1, 0);
        if (hr = query->GetNextContent(length, &length, buffer.data(), &weight); FAILED(hr)) return hr;
        content = Trimmed(std::move(buffer));
    }
    // Two bytes hold a single character. When neither part is longer than that, the parser gets an
    // empty text.
    std::u16string text = length > 2 || titleLength > 2 ? ContentText(title, content) : std::u16string();

    void* context = nullptr;
    if (hr = syntax->InitContext(nullptr, &context); FAILED(hr)) return hr;
    void* parsed = nullptr;
    hr = syntax->Parse(reinterpret_cast<unsigned short*>(text.data()), &parsed, nullptr, indexBits, 0, context,
                       nullptr);
    // The context is closed and the table is given an owner before hr is tested, so a failed parse
    // leaves neither behind.
    syntax->CloseContext(context);
    ParseTablePtr table(static_cast<table_deftag*>(parsed));
    // Any non-zero success code of the parser is turned into a failure too, so the code below runs
    // only on a result of exactly 0.
    if (hr != 0) return FAILED(hr) ? hr : KS_E_RET_NULL;
    if (!table) return KS_E_RET_NULL;
    for (int k = 0; k < 2; ++k)
        if (const HRESULT answer = m_site->UpdateStatus(1, 0, 0); FAILED(answer)) return answer;

    table_deftag* t = table.get();
    // Moving the owner does not move the table, so `t` stays valid. The table must outlive this
    // call because a verifying ScanContext borrows it.
    m_tables.push_back(std::move(table));
    SearchExpression expression;
    if (hr = expression.Init(m_info.get(), t); FAILED(hr)) return hr;

    const ULONG type = m_info->Granularity();
    if ((t->ops->flags & kVerifyHits) != 0 && type == kDocumentLevelIndex) {
        // Made without a scan list and with `shared` 1: it only checks items that NextHit passes
        // to it, and leaves the table to m_tables.
        auto* scan = new (std::nothrow) ScanContext(t, m_repository.Get(), nullptr, m_site.Get(), 1);
        if (scan == nullptr) return KS_E_RET_MEMORY;
        // Adopt takes over this reference without adding one of its own.
        scan->AddRef();
        m_scan = ksift::ComPtr<ScanContext>::Adopt(scan);
        m_scans.push_back(m_scan);
    }
    std::unique_ptr<GranuleHitToItem> map;
    if (type == kDocumentLevelIndex)
        map = std::make_unique<DGranuleHitToItem>();
    else if (type == kWordLevelIndex)
        map = std::make_unique<WGranuleHitToItem>();
    else
        return KS_E_RET_MEMORY;
    if (hr = map->Init(m_info.get()); FAILED(hr)) return hr;
    GranuleHitToItem* mapPtr = map.get();
    // The map and the calculator move into members, so the plain pointers given to GetResult stay
    // valid after this function returns.
    m_maps.push_back(std::move(map));
    m_calculators.push_back(std::make_unique<RelevanceCalculator>());

    Register* r = nullptr;
    if (hr = expression.GetResult(&r, mapPtr, m_calculators.back().get()); FAILED(hr)) {
        // A failing GetResult may still have stored a register, which has no owner yet and must be
        // released here.
        if (r != nullptr) r->Release();
        return hr;
    }
    if (r == nullptr) return KS_E_RET_NULL;
    // The weight came with the content, so each content carries its own weight into the Or in
    // SetSearch.
    r->SetWeight(weight);
    *out = r;
    return 0;
}

HRESULT IndexContext::NextLive(DocumentHit* hit)
{
    // GetHitCount may have read hits ahead. They are older than anything still in m_result and go
    // out first, so counting neither loses hits nor changes their order.
    if (!m_ahead.empty()) {
        *hit = m_ahead.front();
        m_ahead.pop_front();
        return 0;
    }
    return TakeLive(hit);
}

HRESULT IndexContext::TakeLive(DocumentHit* hit)
{
    while (m_result) {
        const HRESULT hr = m_result->NextHit(hit);
        if (FAILED(hr)) return hr;
        if (hr != 0) break;
        const HRESULT live = m_deletes->IsDeleted(hit);
        if (FAILED(live)) return live;
        // Here 1 is the answer for a hit that stays. On any other success code the hit is dropped
        // and the loop goes on.
        if (live == 1) {
            // Counts a hit when it leaves the result, whether it goes to the caller or into
            // m_ahead, so GetHitCount can use m_taken as the total once the result is used up.
            ++m_taken;
            return 0;
        }
    }
    // Dropping the used-up result makes every later call return 1 at once, until a new search sets
    // another.
    m_result.reset();
    return 1;
}

// The count a caller pages by is the number of hits it will be given. Without deletions that is the
// result's document count, once its document level is valid (the hits already handed out included);
// a complement is counted by its hits. Otherwise the hits not yet taken are read ahead and counted.
HRESULT IndexContext::GetHitCount(ULONG* count)
{
    if (count == nullptr) return KS_E_RET_NULL;
    if (!m_counted && m_result && !m_resultNot && m_deletes && m_deletes->Empty()) {
        if (!m_result->IsDocLevelValid()) {
            if (const HRESULT hr = m_result->UpdateDocLevel(nullptr); FAILED(hr)) return hr;
        }
        std::uint32_t documents = 0;
        // A success code other than 0 gives no count here, and the hits are read ahead below
        // instead.
        if (const HRESULT hr = m_result->GetHitCount(&documents); hr == 0) {
            m_count = documents;
            m_counted = true;
        } else if (FAILED(hr)) {
            return hr;
        }
    }
    if (!m_counted) {
        // With three hits already handed out and five live ones left, the five go into m_ahead and
        // the count is 8. If the result is used up already, the loop is skipped and m_taken is the
        // answer.
        while (m_result) {
            DocumentHit hit{};
            const HRESULT hr = TakeLive(&hit);
            if (FAILED(hr)) return hr;
            if (hr != 0) break;
            try {
                // Running out of memory is turned into a result code so that no exception leaves
                // this method.
                m_ahead.push_back(hit);
            } catch (const std::bad_alloc&) {
                return KS_E_RET_MEMORY;
            }
        }
        m_count = m_taken;
        m_counted = true;
    }
    *count = m_count;
    return 0;
}

HRESULT IndexContext::Next(ULONG n, IKSDataItem** items, ULONG* fetched)
{
    if (items == nullptr) return KS_E_INVALIDARG;
    ULONG stored = 0;
    for (; stored < n; ++stored) {
        IKSDataItem* item = nullptr;
        const HRESULT hr = NextHit(&item);
        if (FAILED(hr)) return hr;
        // As in ScanContext::Next, a null item marks the end, since a verified hit may come with a
        // success code of its own.
        if (item == nullptr) break;
        items[stored] = item;
    }
    if (fetched != nullptr) *fetched = stored;
    return stored == 0 && n > 0 ? 1 : 0;
}

HRESULT IndexContext::NextHit(IKSDataItem** out)
{
    if (out == nullptr) return KS_E_RET_NULL;
    *out = nullptr;
    for (;;) {
        DocumentHit hit{};
        if (const HRESULT hr = NextLive(&hit); hr != 0) return hr;
        std::uint32_t group = 0;
        std::uint32_t number = 0;
        __tagVARLENDATA itemID{};
        __tagVARLENDATA itemInfo{};
        // A hit whose item record cannot be read is passed over, and the next one is tried.
        if (FAILED(m_items->GetItemListInfo(hit.item, &group, &number, &itemID, &itemInfo))) continue;
        // Consecutive hits of the same group reuse the kept descriptors, so the group list is read
        // only when the group changes.
        if (group != m_group) {
            // The read below writes into the kept descriptors. Marking them as belonging to no
            // group first makes sure that a failed read is not taken for a cached group later.
            m_group = kNoGroup;
            if (FAILED(m_groups->GetGroupListInfo(group, &m_groupID, &m_groupInfo))) continue;
            m_group = group;
        }
        // The host is handed copies of the kept descriptors, which point into the group list.
        __tagVARLENDATA groupID = m_groupID;
        __tagVARLENDATA groupInfo = m_groupInfo;
        ksift::ComPtr<IKSDataItem> item;
        if (const HRESULT hr = m_repository->CreateHitDataItem(&groupID, &groupInfo, &itemID, &itemInfo, item.Put());
            FAILED(hr))
            return hr;
        if (!item) return KS_E_RET_NULL;
        item->SetItemNumber(number);
        item->SetRelevance(hit.relevance);
        HRESULT last = 0;
        if (m_scan) {
            last = m_scan->ScanOneDit(item.Get());
            // A candidate that the scan rejects, or fails to read, is dropped and the search goes
            // on with the next hit.
            if (FAILED(last)) continue;
            // The scan may have stored its own relevance in the item; the one computed from the
            // index is put back.
            item->SetRelevance(hit.relevance);
        }
        *out = item.Detach();
        return last;
    }
}

// ---- IndexesContext --------------------------------------------------------------------------------

IndexesContext::IndexesContext(IKSRepository* repository, IKSNotifySite* site) : HitEnumerator(repository, site)
{
}

IndexesContext::~IndexesContext() = default;

HRESULT IndexesContext::Init(IStream* index, IStream* incremental, ULONG flags,
                             WordDirectoryCache* directories, PositionMapCache* tables,
                             ItemRecordsCache* records)
{
    m_flags = flags;
    // Appends one context. m_count grows only after a successful Init, so the slots below it hold
    // initialised contexts.
    auto add = [&](IStream* first, IStream* second) -> HRESULT {
        auto* context = new (std::nothrow) IndexContext(m_repository.Get(), m_site.Get());
        if (context == nullptr) return KS_E_RET_MEMORY;
        context->AddRef();
        m_contexts[m_count] = ksift::ComPtr<IndexContext>::Adopt(context);
        if (const HRESULT hr = context->Init(first, second, flags, directories, tables, records);
            FAILED(hr)) {
            m_contexts[m_count].Reset();
            return hr;
        }
        ++m_count;
        return 0;
    };
    // With both streams, slot 0 searches the incremental index alone and slot 1 the main index
    // with the incremental one as its second stream. Without ordering, the incremental hits
    // therefore come out first. With neither stream there are no contexts and no hits.
    if (incremental != nullptr) {
        if (const HRESULT hr = add(incremental, nullptr); FAILED(hr)) return hr;
    }
    if (index != nullptr) return add(index, incremental);
    return 0;
}

HRESULT IndexesContext::SetSearch(IKSQuery* query, IKSRepository*)
{
    HRESULT last = 0;
    // A failure in one context keeps the later ones from being searched.
    for (std::size_t k = 0; k < m_count && !FAILED(last); ++k) {
        last = m_contexts[k]->SetSearch(query, m_repository.Get());
        m_ahead[k].Reset();
        if (last != 0) continue;
        // Fetches the first item of each context now, since NextHit looks only at m_ahead to see
        // what a context has to offer.
        if (const HRESULT hr = Refill(k); FAILED(hr)) return hr;
    }
    m_current = 0;
    return last;
}

HRESULT IndexesContext::Refill(std::size_t k)
{
    ULONG got = 0;
    IKSDataItem* item = nullptr;
    const HRESULT hr = m_contexts[k]->Next(1, &item, &got);
    // Adopts the reference that came from Next. An empty slot afterwards means that the context
    // has run out, which is why the end code 1 is returned as 0.
    m_ahead[k] = ksift::ComPtr<IKSDataItem>::Adopt(got == 1 ? item : nullptr);
    return FAILED(hr) ? hr : 0;
}

HRESULT IndexesContext::GetHitCount(ULONG* count)
{
    if (count == nullptr) return KS_E_RET_NULL;
    if (!m_counted) {
        // Contexts already released are represented by m_spent: 4 hits from a released one and 6
        // from a remaining one give 10. Items waiting in m_ahead need no addition, as their
        // context has counted them.
        ULONG total = m_spent;
        for (std::size_t k = 0; k < m_count; ++k) {
            if (!m_contexts[k]) continue;
            ULONG one = 0;
            if (const HRESULT hr = m_contexts[k]->GetHitCount(&one); FAILED(hr)) return hr;
            total += one;
        }
        m_total = total;
        m_counted = true;
    }
    // Zero hits are reported by the return value 1, and *count is left as it was.
    if (m_total == 0) return 1;
    *count = m_total;
    return 0;
}

HRESULT IndexesContext::Next(ULONG n, IKSDataItem** items, ULONG* fetched)
{
    if (items == nullptr) return KS_E_INVALIDARG;
    ULONG stored = 0;
    for (; stored < n; ++stored) {
        IKSDataItem* item = nullptr;
        const HRESULT hr = NextHit(&item);
        if (FAILED(hr)) {
            // Unlike the other two Next methods, this one reports the items already stored on
            // failure as well.
            if (fetched != nullptr) *fetched = stored;
            return hr;
        }
        if (item == nullptr) break;
        items[stored] = item;
    }
    if (fetched != nullptr) *fetched = stored;
    // Returns 1 for any batch shorter than n, even if it holds items, so the caller must go by
    // *fetched.
    return stored < n ? 1 : 0;
}

HRESULT IndexesContext::NextHit(IKSDataItem** out)
{
    if (out == nullptr) return KS_E_RET_NULL;
    *out = nullptr;
    // With bit 0 set the contexts are merged by relevance: the best waiting item goes out and its
    // slot is refilled. The whole output descends only if each context delivers its own hits in
    // that order.
    if ((m_flags & 1) != 0) {
        std::size_t best = m_count;
        ULONG bestRelevance = 0;
        for (std::size_t k = 0; k < m_count; ++k) {
            if (!m_ahead[k]) continue;
            ULONG relevance = 0;
            m_ahead[k]->GetRelevance(&relevance);
            // The first item found is taken even with relevance 0. After that only a higher value
            // wins, so on a tie the lower slot goes first: 500, 700, 700 selects slot 1.
            if (best == m_count || relevance > bestRelevance) {
                best = k;
                bestRelevance = relevance;
            }
        }
        if (best == m_count) return 1;
        *out = m_ahead[best].Detach();
        return Refill(best);
    }
    // Without ordering the contexts are emptied one after the other.
    while (m_current < m_count) {
        if (m_ahead[m_current]) {
            *out = m_ahead[m_current].Detach();
            return Refill(m_current);
        }
        // Its count stays part of the total: by now it is the number of hits it handed out.
        ULONG spent = 0;
        if (!m_counted && m_contexts[m_current]->GetHitCount(&spent) == 0) m_spent += spent;
        // Releases the used-up context. The count had to be taken before this, and GetHitCount
        // skips the empty slot from now on.
        m_contexts[m_current].Reset();
        ++m_current;
    }
    return 1;
}
