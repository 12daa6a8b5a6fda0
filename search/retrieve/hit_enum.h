// The hit enumerators EnumHits hands out: IndexContext runs a query over one index file (less its
// deleted documents), IndexesContext over an incremental index and its main index together, and
// ScanContext checks data items from a caller's list against a parse table without any index.
// Each delivers hits as data items the host makes, stamped with item number and relevance. Every
// enumerator is used by one thread at a time; failures are returned as codes, never thrown.
#pragma once

#include "search/base/com_ptr.h"
#include "search/base/vn_unknown.h"
#include "search/include/ks_word_records.h"
#include "search/index/index_stream.h"
#include "search/query/parse_table.h"
#include "search/retrieve/index_info.h"
#include "search/retrieve/item_records.h"
#include "search/retrieve/position_map.h"
#include "search/retrieve/registers.h"
#include "search/retrieve/scan_evaluator.h"
#include "search/retrieve/search_expression.h"
#include "search/retrieve/word_directory.h"

#include <array>
#include <deque>
#include <memory>
#include <vector>

// Releases a register (null accepted).
struct RegisterRelease {
    void operator()(Register* r) const
    {
        if (r != nullptr) r->Release();
    }
};
using RegisterPtr = std::unique_ptr<Register, RegisterRelease>;

// Frees a parse table with the location lists a scan hung on it (null accepted).
struct ParseTableFree {
    void operator()(table_deftag* table) const;
};
using ParseTablePtr = std::unique_ptr<table_deftag, ParseTableFree>;

// The COM face shared by the enumerators: IEnumKSDataItem over the engine's unknown.
class HitEnumerator : public IEnumKSDataItem, public IVNUnknown {
  public:
    // Holds one reference to each of `repository` and `site` (neither null).
    HitEnumerator(IKSRepository* repository, IKSNotifySite* site);
    ~HitEnumerator() override = default;

    HRESULT QueryInterface(REFIID iid, void** out) override { return IVNUnknown::QueryInterface(iid, out); }
    ULONG AddRef() override { return IVNUnknown::AddRef(); }
    ULONG Release() override { return IVNUnknown::Release(); }
    HRESULT Skip(ULONG) override { return KS_E_NOTSUPPORTED; }
    HRESULT Clone(IEnumKSDataItem**) override { return KS_E_NOTSUPPORTED; }

  protected:
    ksift::ComPtr<IKSRepository> m_repository;
    ksift::ComPtr<IKSNotifySite> m_site;
};

// Checks data items against a parse table; with a scan list it enumerates the list's matches.
class ScanContext final : public HitEnumerator {
  public:
    // `table` is borrowed when `shared` has bit 0, else owned. `scanList` may be null (checks only).
    ScanContext(table_deftag* table, IKSRepository* repository, IEnumKSDataItem* scanList, IKSNotifySite* site,
                int shared);
    ~ScanContext() override;

    // Up to `n` matching items; 1 with 0 fetched when the list is used up before the first; 0 otherwise.
    HRESULT Next(ULONG n, IKSDataItem** items, ULONG* fetched) override;
    // Does nothing: 0x00040000.
    HRESULT Reset() override { return kScanMatch; }

    // The next matching item of the scan list: 0x00040000 with *item (one reference), 1 at the end
    // of the list, or a failure of the list or the site.
    HRESULT EnumHit(IKSDataItem** item);
    // >= 0 when `item` satisfies the query (its relevance then set from the content's score);
    // 0x80040000 when not; 0x8088xxxx when the site refuses a document without words; failures
    // of the item's word streams and of the evaluator.
    HRESULT ScanOneDit(IKSDataItem* item);

  private:
    table_deftag* m_table;
    bool m_ownsTable;
    ksift::ComPtr<IEnumKSDataItem> m_scanList;
    scan_searchword m_search{};
    SCANDATA_tag m_scan{};
    KS_WORDSTREAM_SETTINGS m_settings{};
    std::unique_ptr<KS_WORDINFO> m_info;
};

// The hits of one index file.
class IndexContext final : public HitEnumerator {
  public:
    IndexContext(IKSRepository* repository, IKSNotifySite* site);
    ~IndexContext() override;

    // Opens `index` (and `second`, whose deletion list then applies) for searching; its word-list
    // index comes from `directories`, its position map from `tables` and its group and item records
    // from `records` (all borrowed, may be null) when they have or can read them. 0; reader and
    // IndexInfo failures; 0x8082F000 no memory.
    HRESULT Init(IStream* index, IStream* second, ULONG flags, WordDirectoryCache* directories = nullptr,
                 PositionMapCache* tables = nullptr, ItemRecordsCache* records = nullptr);
    // Evaluates every content of `query` and unites the results; the hits are read from the result
    // as they are asked for. 0; 0x8082F036 a query without IKSSyntax; 0x8082F000 no memory or an
    // index type other than 1 and 512; the repository's, parser's, site's and evaluation's failures.
    HRESULT SetSearch(IKSQuery* query, IKSRepository* repository);
    // The hits not deleted, those already handed out included: the number a caller pages by. Worked
    // out when first asked (from the result's document count when nothing is deleted). 0x8082F03A
    // null `count`; a failure of reading the result.
    HRESULT GetHitCount(ULONG* count);
    HRESULT Next(ULONG n, IKSDataItem** items, ULONG* fetched) override;
    HRESULT Reset() override { return KS_E_NOTSUPPORTED; }
    // 0 with *item (one reference), 1 at the end, or a failure.
    HRESULT NextHit(IKSDataItem** item);

  private:
    HRESULT SearchContent(IKSSyntax* syntax, IKSQuery* query, ULONG indexBits, Register** out);
    // The next hit not deleted, a hit read ahead first: 0, 1 at the end, or a failure.
    HRESULT NextLive(DocumentHit* hit);
    // The next hit not deleted from the result itself: 0, 1 at the end (the result is then
    // released), or a failure.
    HRESULT TakeLive(DocumentHit* hit);

    IOBufR m_index;
    IOBufR m_second;
    bool m_haveIndex = false;
    bool m_haveSecond = false;
    std::unique_ptr<IndexInfo> m_info;
    std::unique_ptr<ItemList> m_items;
    std::unique_ptr<GroupList> m_groups;
    std::unique_ptr<DeleteList> m_deletes;
    ksift::ComPtr<ScanContext> m_scan;
    std::uint32_t m_order = 0;
    // What each content made; it must outlive the registers that borrow it.
    std::vector<ParseTablePtr> m_tables;
    std::vector<std::unique_ptr<GranuleHitToItem>> m_maps;
    std::vector<std::unique_ptr<RelevanceCalculator>> m_calculators;
    std::vector<ksift::ComPtr<ScanContext>> m_scans;
    // The union of all contents, read one hit at a time; null before a search and once used up.
    RegisterPtr m_result;
    // Live hits a count read ahead of the caller, in the result's order.
    std::deque<DocumentHit> m_ahead;
    // Live hits taken from the result so far (handed out or read ahead).
    ULONG m_taken = 0;
    // The group record of the last hit handed out (pointing into m_groups until its next read):
    // hits of one group follow each other, so it is decoded once for them.
    static constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;
    std::uint32_t m_group = kNoGroup;
    __tagVARLENDATA m_groupID{};
    __tagVARLENDATA m_groupInfo{};
    // The result stood for a complement when the search ended (its hits are counted one by one).
    bool m_resultNot = false;
    bool m_counted = false;
    ULONG m_count = 0;
};

// The hits of an incremental index and of its main index.
class IndexesContext final : public HitEnumerator {
  public:
    IndexesContext(IKSRepository* repository, IKSNotifySite* site);
    ~IndexesContext() override;

    // The incremental index (when given) becomes context 0; the main index, which sees the
    // incremental index's deletions, the next. Failures of IndexContext::Init; 0x8082F000.
    HRESULT Init(IStream* index, IStream* incremental, ULONG flags, WordDirectoryCache* directories = nullptr,
                 PositionMapCache* tables = nullptr, ItemRecordsCache* records = nullptr);
    // Searches every context and fetches each one's first hit. The last SetSearch result.
    HRESULT SetSearch(IKSQuery* query, IKSRepository* repository);
    // 1 (count not written) when there are no hits, else 0 and the total of every context, worked
    // out when first asked; a context's failure to count.
    HRESULT GetHitCount(ULONG* count);
    // As IndexContext::Next, but 1 whenever fewer than `n` items were stored.
    HRESULT Next(ULONG n, IKSDataItem** items, ULONG* fetched) override;
    HRESULT Reset() override { return KS_E_NOTSUPPORTED; }
    HRESULT NextHit(IKSDataItem** item);

  private:
    HRESULT Refill(std::size_t k);

    std::size_t m_count = 0;
    ULONG m_flags = 0;
    std::size_t m_current = 0;
    // Hits of the contexts already used up and released; the total once counted.
    ULONG m_spent = 0;
    bool m_counted = false;
    ULONG m_total = 0;
    std::array<ksift::ComPtr<IndexContext>, 2> m_contexts;
    std::array<ksift::ComPtr<IKSDataItem>, 2> m_ahead;
};

// Parser index bits for an index's granularity word and content flags.
ULONG SetIndexInfoBitsForParser(ULONG granularity, ULONG contents);
