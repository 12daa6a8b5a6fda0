// Index generation: turns the pending items of an indexer into a new index stream. A pass
// (ksIndexer) feeds each item's title and content word streams to the word-list builder, writes a
// partial index whenever the memory budget runs out, and at the end merges the partial indexes
// pairwise into one and, when an incremental index exists, merges the new index into it.
// ksGenerateIndex drives one pass over every pending item; in direct mode the indexer keeps one
// pass open across its AddDataItem calls.
//
// Every temporary stream ("tempidxf" with "xwn", "xal", "xgx", "xwi", and the partial indexes) is
// deleted when its collection or the pass ends, on success, failure or stop. One thread at a time.
#pragma once

#include "search/index/index_merge.h"
#include "search/index/indexer_control.h"
#include "search/index/pending_walk.h"
#include "search/index/word_builder.h"
#include "search/include/ks_word_records.h"

#include <memory>
#include <vector>

inline constexpr HRESULT KS_E_GEN_STOPPED = KSFailure(KS_COMP_INDEX, 0x44);   // 0x8004F044
inline constexpr HRESULT KS_E_GEN_TOO_MANY = KSFailure(KS_COMP_INDEX, 0x41);  // 0x8004F041
inline constexpr HRESULT KS_E_GEN_ARGUMENT = KSFailure(KS_COMP_INDEX, 0x3A);  // 0x8004F03A

inline constexpr std::uint32_t kMinimumBudget = 768000;
inline constexpr std::size_t kMaxPartialIndexes = 4999;
inline constexpr std::uint32_t kMaxPartialKiB = 0x400000;

// The pass's five temporary streams.
struct IndexFilesStat {
    TempStream xwn, xal, xgx, xwi;
    TempStream index;  // deleted unless handed out
    IOGetMon* mon = nullptr;
};

class ksIndexer {
  public:
    ksIndexer();
    ~ksIndexer();
    ksIndexer(const ksIndexer&) = delete;
    ksIndexer& operator=(const ksIndexer&) = delete;

    // Starts a pass over `control` (borrowed; must outlive the pass). 0x00040000 or a failure.
    HRESULT Init(_KTRIXGEN_CONTROL* control);
    // Indexes one item (either stream may be null). 0x00040000, 0x8004F044 when stopped, or a failure.
    HRESULT IndexAFile(IKSWordStream* title, IKSWordStream* content, ULONG itemInfoPosition, ULONG itemNumber);
    // Ends the current collection and writes one index.
    HRESULT MakeIndex(BUFFIO_TAG* indexID, const GET_NEXT_INFO& info);
    // Finishes the pass: *newMain (kind 0) or *newInc receives the new index (the caller owns the
    // handle), or neither when there was nothing to write. 0x8004F03A for a null output pointer.
    HRESULT Done(BUFFIO_TAG* indexID, const GET_NEXT_INFO& info, BUFFIO_TAG** newMain, BUFFIO_TAG** newInc);

    // The word records and settings the data items' word streams must be made with.
    KS_WORDSTREAM_SETTINGS* WordSettings() { return &m_wordSettings; }
    KS_WORDINFO* TitleInfo() { return m_title.get(); }
    KS_WORDINFO* ContentInfo() { return m_content.get(); }
    HRESULT LastResult() const { return m_result; }

  private:
    HRESULT SetAttributes();
    HRESULT PrepareToIndex();
    HRESULT OpenIndexerFiles();
    HRESULT Report(ULONG code, ULONG_PTR a = 0, ULONG_PTR b = 0);
    HRESULT WriteDeleteLists(GET_NEXT_INFO* info);
    HRESULT WriteIndexWithoutWords(BUFFIO_TAG* indexID, const GET_NEXT_INFO& info);
    HRESULT AddPartial();
    HRESULT MergePartials(BUFFIO_TAG* indexID, const GET_NEXT_INFO& info);
    HRESULT Merge(BUFFIO_TAG* a, BUFFIO_TAG* b, const KSMRG_GIVEN_LISTS* given, BUFFIO_TAG* indexID, TempStream* out);
    void EndCollection();
    void FillInfo(KS_MFI_InfoPacket* packet, BUFFIO_TAG* indexID, const GET_NEXT_INFO& info);

    _KTRIXGEN_CONTROL* m_control = nullptr;
    HRESULT m_result = KS_INDEX_OK;
    bool m_firstIndex = true;
    HRESULT m_collected = 0;  // EndIndexFiles of the last index written: negative = nothing collected
    std::uint32_t m_pending = 0;  // 0, 0xF000 or 0xF037
    int m_writerFlags = 0;
    std::uint32_t m_itemsInCollection = 0;
    envirtag* m_env = nullptr;
    IndexFilesStat m_files;
    controls m_settings{};
    IndexFilesData m_item{};
    std::unique_ptr<KS_WORDINFO> m_title, m_content;
    KS_WORDSTREAM_SETTINGS m_wordSettings{};
    std::vector<TempStream> m_partials;
    std::uint64_t m_partialKiB = 0;
};

// Builds the new index from every pending item of `control`. Sets both outputs null first; on
// success exactly one is set (main for kind 0, incremental otherwise) or neither when there was
// nothing to do. Returns 0x00040000 or a failure; on failure the walk returns to where it began.
HRESULT ksGenerateIndex(_KTRIXGEN_CONTROL* control, BUFFIO_TAG* indexID, BUFFIO_TAG** newMain, BUFFIO_TAG** newInc);
