// One month's full-text index: the files N.idx (main index), N.inc (incremental index) and N.up1 (update
// list) of the index folder, the engine objects that work on them and the host objects the engine calls
// back. Stored and removed conversations are only noted in the update list; Update replays the list into a
// new incremental or main index, Compress merges the incremental part into the main one. Searches read both
// parts. Every operation that touches index files or engine objects holds the index lock, so the threads
// of the agent take turns per month; noting a conversation in the update list takes only the list's own
// lock, so storing goes on while the month is updated or searched. Results are index-layer codes; an index that is not open answers 0x0000f0c5.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "search/ksift.h"
#include "server/aa/index/update_list.h"
#include "server/aa/store/shared_object.h"

class CKSStream;
class CKSRep;
class DatedHitsCache;
struct SearchHit;

namespace monthidx {
inline constexpr IndexLayerStatus kNotOpen = 0x0000F0C5;
inline constexpr IndexLayerStatus kBadArgument = idx::Failure(idx::kClassIndex, idx::kBadArgument);
inline constexpr IndexLayerStatus kMissing = idx::Failure(idx::kClassIndex, idx::kMissingOrMalformed);
inline constexpr IndexLayerStatus kAlreadyOpen = idx::Failure(idx::kClassIndex, idx::kAlreadyOpen);
inline constexpr IndexLayerStatus kRenameFailed = idx::Failure(idx::kClassIndex, idx::kRenameOrDelete);
inline constexpr IndexLayerStatus kNoMemory = idx::Failure(idx::kClassIndex, idx::kNoMemory);
// A walk of the hits that met fewer than the month's dated hits promised.
inline constexpr IndexLayerStatus kHitsShort = idx::Failure(idx::kClassIndex, idx::kHitsShort);
inline constexpr uint32_t kMinimumMemory = 0x200000;
inline constexpr uint32_t kConverterCache = 0x30000;
}  // namespace monthidx

// What a search asks of SearchToXml: the query (16-bit units ending in 0), the first hit wanted (from 1) and
// how many.
struct KSSearchRequest {
    const uint16_t* query = nullptr;
    uint32_t first = 1;
    uint32_t count = 0;
};

// One conversation of KSIndex::AddItems, and its result.
struct KSItemToAdd {
    const uint8_t* group = nullptr;
    uint16_t g = 0;
    const uint8_t* item = nullptr;
    uint16_t i = 0;
    const uint8_t* itemInfo = nullptr;
    uint16_t l = 0;
    IndexLayerStatus rc = 0;
};

// What the last Update met besides what it indexed.
struct KSUpdateReport {
    uint32_t skippedRecords = 0;  // malformed or cut-off list records, passed over
    uint32_t unreadable = 0;      // conversations whose text could not be read (flagged not indexed)
};

class KSIndex : public CSharedObj {
  public:
    KSIndex();
    ~KSIndex() override;

    // Opens the month whose main index is `mainPath` (the ".inc" and ".up1" paths are made from it) with
    // the conversion table at `tablePath`, `memory` bytes for the engine (above 0x1FFFFF) and `site` (null:
    // an own notify site). A month without a main index starts with the dummy item indexed. A swap that a
    // crash interrupted is finished first.
    virtual IndexLayerStatus Open(const char* mainPath, const char* tablePath, uint32_t memory, uint32_t ignored,
                                  IKSNotifySite* site);
    // Note an added (removed) conversation in the update list.
    virtual IndexLayerStatus AddItem(const uint8_t* group, uint16_t g, const uint8_t* item, uint16_t i,
                                     const uint8_t* itemInfo, uint16_t l);
    virtual IndexLayerStatus RemoveItem(const uint8_t* group, uint16_t g, const uint8_t* item, uint16_t i);
    // AddItem for each of `items` with one sync of the update list for them all (a group of stored
    // conversations): each item's rc is its record's result, or the sync's failure. Returns the first
    // failure, or 0.
    IndexLayerStatus AddItems(std::span<KSItemToAdd> items);
    // Replays the update list into the index and empties the list once the new index is in place. 0 when
    // nothing was pending. Malformed records and unreadable conversations are passed over (see Report).
    virtual IndexLayerStatus Update();
    // Merges the incremental index into the main index (an Update runs first when one is pending).
    virtual IndexLayerStatus Compress();
    // Runs the engine's checks over both parts.
    virtual IndexLayerStatus Check();
    // Empties the index back to the dummy item and empties the update list.
    virtual IndexLayerStatus Reset();
    // The exact number of hits of `query` (from the query's dated hits, see PageOfHits).
    virtual IndexLayerStatus CountHits(const uint16_t* query, uint32_t* count);
    // The engine's hit enumerator for `query` (*hits, one reference for the caller) and its count. The
    // enumerator reads the month's streams: take its hits before the month is updated or compressed.
    virtual IndexLayerStatus EnumHits(const uint16_t* query, uint32_t* count, IEnumKSDataItem** hits);
    // Writes the search results document of the request's hits into `stream`.
    virtual IndexLayerStatus SearchToXml(const KSSearchRequest& request, IStream* stream);
    // Hits first+1 .. first+wanted of `query`, newest first (server/aa/index/dated_hits.h), copied into
    // *page (null: none wanted), and the month's exact hit count into *total, all from one state of the
    // month. The dated hits of the last few queries are kept until the month's files change (an update,
    // compression or reset), so a count and the pages after it walk the engine's hits once. 0, kHitsShort,
    // or the engine's failure.
    IndexLayerStatus PageOfHits(const uint16_t* query, uint32_t first, uint32_t wanted, uint32_t* total,
                                std::vector<SearchHit>* page);
    // Lets go of the kept dated hits (a benchmark times searches as if asked for the first time). Any thread.
    void ForgetSearches();

    KSUpdateReport Report() const { return report_; }
    // True when Open found the month's files sealed under another passphrase (or none) and started afresh.
    bool Rekeyed() const { return rekeyed_; }
    const std::string& MainPath() const { return mainPath_; }

  private:
    IndexLayerStatus OpenLocked(const char* mainPath, const char* tablePath, uint32_t memory, IKSNotifySite* site);
    IndexLayerStatus UpdateLocked();
    IndexLayerStatus Replay();
    IndexLayerStatus ReplayAdd(const UpdateRecord& record);
    IndexLayerStatus ReplayRemove(const UpdateRecord& record);
    IndexLayerStatus AddDummyItem();
    // Drops the indexer and streams, then opens the files as they are now and makes a fresh indexer.
    IndexLayerStatus Reopen();
    IndexLayerStatus OpenStreams();
    IndexLayerStatus MakeIndexer();
    void CloseEngine();
    IndexLayerStatus SwapIn(IKSMoniker* moniker, bool replacesMain);
    // A stream on a new list file that holds `rest` alone and has taken the list's name.
    IndexLayerStatus ReplaceList(const std::vector<uint8_t>& rest, IStream** replacement);
    void FinishInterruptedSwap();
    void DropFilesOfAnotherKey();
    // `count` may be null: the engine then works out no count.
    IndexLayerStatus EnumHitsLocked(const uint16_t* query, uint32_t* count, IEnumKSDataItem** hits);
    // Hands each hit of `query` to `visit` in the engine's order (the index lock held, so an update cannot
    // swap the streams beneath the enumeration); `visit` copies what it keeps (the item is released under
    // the lock) and answers false to stop. 0 or the engine's failure.
    IndexLayerStatus VisitHitsLocked(const uint16_t* query, const std::function<bool(IKSDataItem*)>& visit);

    bool open_ = false;
    bool rekeyed_ = false;
    uint32_t memory_ = 0;
    std::string mainPath_, incPath_, listPath_, swapPath_;
    CKSStream* main_ = nullptr;
    CKSStream* inc_ = nullptr;
    KSIdxJobs* jobs_ = nullptr;
    IKSIndexer* indexer_ = nullptr;
    IKSCharConvert* convert_ = nullptr;
    IKSDetect* detect_ = nullptr;
    IKSQuery* query_ = nullptr;
    IKSRetrieve* retrieve_ = nullptr;
    IKSDataItem* replayItem_ = nullptr;
    IKSDataItem* matchItem_ = nullptr;
    CKSRep* repository_ = nullptr;
    IKSNotifySite* site_ = nullptr;
    KSUpdateReport report_;
    std::unique_ptr<DatedHitsCache> datedHits_;  // valid for the streams open now
    IndexLock indexLock_;
};

// The opening lines of a search results document (declaration and "<searchresults>") and its closing line.
extern const char kSearchResultsHead[];
extern const char kSearchResultsTail[];
// The bytes of one of a hit's values (GetGroupID, GetItemID, GetItemInfo); empty when it has none.
std::string HitValue(IKSDataItem* item, HRESULT (IKSDataItem::*getter)(__tagVARLENDATA*));
// The same into *bytes, whose storage is reused.
void ReadHitValue(IKSDataItem* item, HRESULT (IKSDataItem::*getter)(__tagVARLENDATA*), std::string* bytes);
// A hit's values, copied out of the engine's item (which must be released under the index lock, as it
// holds the month's engine objects).
struct SearchHit {
    std::string group, item, info;
};
SearchHit HitValues(IKSDataItem* item);
// One "<hit>" element of a search results document numbered `number`. With `itemAsText` an item ID of
// exactly 16 bytes is written as its 38-character text while its length still says 16.
std::string SearchResultHit(uint32_t number, const SearchHit& hit, bool itemAsText);

// Renders a query for the search results document: 7-bit units other than '&', '<' and '>' as themselves,
// others as "[XXXX]"; once past 1014 bytes, "..." ends it.
std::string RenderQuery(const uint16_t* query);
