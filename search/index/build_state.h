// The build state of an indexer: the pending group and item lists that take what is added since
// Init (plus the groups and items of an existing incremental index), the current delete bitmaps of
// main-index and pending items, the lists of the main index, and the item matching table of the
// group matched last. The routines here find a host's group and item IDs again, mark matched items
// deleted and walk the pending items.
//
// Item chains from index files are checked as they are walked: each item must name its group's
// record, lie at or before the group's last item and follow the previous one; a damaged chain gives
// 0x8004F050 (main lists) or 0x8004F051 (pending lists). Results otherwise as group_matching.h.
#pragma once

#include "search/containers/blocked_bit_array.h"
#include "search/index/delete_lists.h"
#include "search/index/group_matching.h"

#include <cstdint>
#include <memory>
#include <vector>

// Flag bits of an item entry.
inline constexpr std::uint8_t kItemPending = 0x02;
inline constexpr std::uint8_t kItemSyncMatched = 0x40;
inline constexpr std::uint8_t kItemDeleted = 0x80;

struct VMATCH_ITEM_ENTRY {
    std::uint8_t flags;
    std::uint16_t idLength;
    std::uint32_t fingerprint;
    std::uint32_t offset;  // of the item record in its list
    std::uint32_t number;
};

struct VMATCH_ITEM_TAG {
    std::uint32_t last = 0;  // entry matched last
    std::uint32_t next = 0;  // entry where the next search starts
    IKSRepository* com = nullptr;
    std::vector<VMATCH_ITEM_ENTRY> entries;
};

// Build-state mode bits.
inline constexpr unsigned kBuildSynchronise = 0x1;

struct GroupListDeleter {
    void operator()(GROUP_TAG* g) const
    {
        EndGroupMatching(g);
        EndGroupInfo(g);
    }
};
struct ItemListDeleter {
    void operator()(ITEM_TAG* i) const { EndItemInfo(i); }
};
using GroupList = std::unique_ptr<GROUP_TAG, GroupListDeleter>;
using ItemList = std::unique_ptr<ITEM_TAG, ItemListDeleter>;

struct IDX_BUILD_STATE {
    int scramble = 0;
    int kind = 0;        // 0 no index, 1 main index only, 2 main and incremental index
    unsigned mode = 0;   // Init flags bits 0 and 2
    GroupList pendingGroups;
    ItemList pendingItems;
    std::uint32_t walkStart = 0;      // offset in the pending item list where the walk starts
    std::uint32_t walkPosition = 0;   // and where it stands
    std::uint32_t walkStatus = 0;
    std::uint32_t walkCommitted = 0;  // where the walk returns to unless a pause keeps its progress
    std::uint32_t walkGroupOffset = 0xFFFFFFFFu;  // group record of the item delivered last
    std::vector<std::uint8_t> walkGroupId, walkGroupInfo;
    BUFFIO_TAG* delList = nullptr;  // the "DelList" stream (owned by the control block)
    std::uint32_t pendingGroupCount = 0;
    std::uint32_t pendingGroupsLength = 0;
    std::uint32_t pendingItemsLength = 0;
    std::uint32_t lastItem = 0;   // number of the last pending item
    std::uint32_t nextGroup = 1;  // next free group number
    std::uint32_t mainItemCount = 0;
    std::uint32_t incItemCount = 0;
    std::uint32_t mainGroupCount = 0;
    std::uint32_t incGroupCount = 0;
    _DEL_LISTS loaded{};
    bool haveLoaded = false;
    // Current delete bitmaps: the loaded ones, or ones of their own.
    std::unique_ptr<CKS_BlockedBitArray> ownMainBits, ownPendingBits;
    CKS_BlockedBitArray* mainBits = nullptr;
    CKS_BlockedBitArray* pendingBits = nullptr;
    std::uint32_t mainBitsLength = 0, pendingBitsLength = 0;
    std::uint32_t mainDeleted = 0, pendingDeleted = 0;
    std::uint32_t mainDeletedAtInit = 0, pendingDeletedAtInit = 0;
    GroupList mainGroups;
    ItemList mainItems;
    std::uint32_t mainGroupsLength = 0, mainItemsLength = 0;
    // The current group: the last group matched or added.
    KS_GROUP_RECORD group{};
    std::vector<std::uint8_t> groupId, groupInfo;
    HRESULT groupMatch = 0;  // 0 none, 1 main, 2 pending, 3 both
    bool groupWritten = false;
    std::uint32_t groupSourceOffset = 0, groupPendingOffset = 0;
    std::uint32_t groupAddedItems = 0, groupLastAdded = 0;
    std::uint32_t mainGroupItems = 0, pendingGroupItems = 0;  // live items of the group in each list
    HRESULT itemMatch = 0;  // 0 none, 1 main, 2 pending
    std::uint32_t matchedNumber = 0;
    std::unique_ptr<VMATCH_ITEM_TAG> items;
};

// Keeps a copy of `record`'s ID and info in the state and makes it the current group.
void SetCurrentGroup(IDX_BUILD_STATE* state, const KS_GROUP_RECORD& record);
// Looks `id` up and, when found, makes it the current group. 0x8004F03C null state; 0x8004F057 a
// null or empty ID.
HRESULT FindMatchingGroup(IDX_BUILD_STATE* state, __tagVARLENDATA* id);

HRESULT InitItemMatching(IDX_BUILD_STATE* state, IKSRepository* com);
// Fills the item table with the current group's items that are not deleted.
HRESULT InitItemList(IDX_BUILD_STATE* state);
HRESULT AddToItemMatching(IDX_BUILD_STATE* state, KS_ITEM_RECORD* item, ULONG offset);
// Finds `id` among the current group's items and reads its record into *item.
HRESULT MatchItem(IDX_BUILD_STATE* state, __tagVARLENDATA* id, KS_ITEM_RECORD* item);
HRESULT DeleteMatchedItem(IDX_BUILD_STATE* state);
void EndItemMatching(IDX_BUILD_STATE* state);
// Sets up the current delete bitmaps (loaded ones, fresh ones, or in synchronise mode all set).
HRESULT CreateNewIdxDelList(IDX_BUILD_STATE* state);

// Calls `visit(offset, record)` for each of the `count` items of a group whose first item is at
// `first` and last at `last`, following the links; every item must name `groupOffset`, lie within
// [first, last] and follow the previous one, else `damaged`.
template <class Visit>
HRESULT WalkGroupItems(ITEM_TAG* list, ULONG groupOffset, ULONG first, ULONG last, ULONG count,
                       HRESULT damaged, Visit&& visit)
{
    if (count == 0) return KS_INDEX_OK;
    if (list == nullptr) return damaged;
    if (const HRESULT hr = PositionItemInfo(list, 0, first, 2); FAILED(hr)) return hr;
    KS_ITEM_RECORD item{};
    ULONG offset = first;
    for (ULONG n = 0; n < count; ++n) {
        ULONG at = 0;
        const HRESULT hr = n == 0 ? (at = GetItemInfoOffset(list), GetItemInfo(list, &item))
                                  : GetNextItemInfo(list, &item, &at);
        if (FAILED(hr)) return hr == ksift::index::KS_E_IDX_NULL ? hr : damaged;
        if (at > last || item.groupOffset != groupOffset || item.number == 0 || (n != 0 && at <= offset))
            return damaged;
        offset = at;
        if (const HRESULT v = visit(at, item); FAILED(v)) return v;
    }
    return KS_INDEX_OK;
}
