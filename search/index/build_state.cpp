// Group lookup, the item matching table and the current delete bitmaps of the build state.
#include "search/index/build_state.h"

#include <algorithm>
#include <new>

namespace {

using namespace ksift::index;

// Matches incoming groups and items by ID against the main and pending indexes, and tracks which
// existing items count as deleted. FindMatchingGroup records where a group lies, InitItemList
// loads that group's items into a table, and MatchItem searches the table and leaves the hit for
// DeleteMatchedItem. The parts work together through IDX_BUILD_STATE, which holds the table, the
// match results, the bitmaps and the deleted counters. CreateNewIdxDelList sets up the bitmaps
// that matching clears bits in and deletion sets bits in. InitItemMatching has to come before the
// other item calls, which fail while there is no table.
constexpr ULONG kBitBlockSize = 4096;
constexpr std::size_t kItemTableStep = 256;
constexpr HRESULT KS_E_IDX_NO_ID = KSFailure(KS_COMP_INDEX, 0x57);  // 0x8004F057

// On failure the pointer is left null, so a bitmap whose Init failed is never kept.
HRESULT NewBits(std::unique_ptr<CKS_BlockedBitArray>& bits)
{
    bits.reset(new (std::nothrow) CKS_BlockedBitArray);
    if (!bits || FAILED(bits->Init(kBitBlockSize))) {
        bits.reset();
        return KS_E_BITS_MEMORY;
    }
    return KS_OK;
}

// The length counts bytes, not items: each byte set to 0xFF marks eight item numbers as deleted.
HRESULT FillBits(CKS_BlockedBitArray& bits, std::uint32_t length)
{
    for (std::uint32_t i = 0; i < length; ++i)
        if (const HRESULT hr = bits.SetByte(i, 0xFF); FAILED(hr)) return hr;
    return KS_OK;
}

// Item numbers start at 1 and bits at 0, so item 1 is bit 0. A missing bitmap or a failed test
// counts as not deleted.
bool Deleted(CKS_BlockedBitArray* bits, std::uint32_t number)
{
    KS_BOOL set = 0;
    return bits != nullptr && SUCCEEDED(bits->TestBit(number - 1, &set)) && set != 0;
}

// Turns an allocation failure into false, so no exception leaves the build calls. Capacity grows
// by a fixed 256 entries at a time.
bool Push(VMATCH_ITEM_TAG& table, const VMATCH_ITEM_ENTRY& e)
{
    try {
        if (table.entries.size() == table.entries.capacity())
            table.entries.reserve(table.entries.size() + kItemTableStep);
        table.entries.push_back(e);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Keeps the length and fingerprint of the ID instead of its bytes; the offset lets MatchItem read
// the full record again when both agree.
VMATCH_ITEM_ENTRY Entry(std::uint8_t flags, const KS_ITEM_RECORD& item, ULONG offset)
{
    return VMATCH_ITEM_ENTRY{flags, item.id.length, IdFingerprint(item.id), offset, item.number};
}

}  // namespace

// Copies the ID and info bytes into buffers owned by the state, so the current group does not
// depend on the memory the record points to.
void SetCurrentGroup(IDX_BUILD_STATE* state, const KS_GROUP_RECORD& record)
{
    state->groupId.assign(record.id.data, record.id.data + record.id.length);
    state->groupInfo.assign(record.info.data, record.info.data + record.info.length);
    state->group = record;
    // The structure copy above brought over the record's own pointers. They are redirected after
    // both assigns, because an assign may move its buffer.
    state->group.id.data = state->groupId.data();
    state->group.info.data = state->groupInfo.data();
}

HRESULT FindMatchingGroup(IDX_BUILD_STATE* state, __tagVARLENDATA* id)
{
    if (state == nullptr) return KS_E_IDX_NULL;
    if (id == nullptr || id->length == 0 || id->data == nullptr) return KS_E_IDX_NO_ID;
    ULONG source = 0, pending = 0;
    KS_GROUP_RECORD record{};
    const HRESULT hr = MatchGroup(state->pendingGroups.get(), id, 0, &source, &pending, &record);
    if (FAILED(hr)) return hr;
    // The low two bits of the success code say which index holds the group; both can be set.
    // InitItemList tests them to choose the lists to load. With neither set, the previous group's
    // data stays in the state.
    state->groupMatch = hr & 3;
    if (state->groupMatch != 0) {
        SetCurrentGroup(state, record);
        state->groupSourceOffset = source;
        state->groupPendingOffset = pending;
        state->groupWritten = false;
        state->groupAddedItems = 0;
    }
    return hr;
}

// Replaces an earlier table, entries included. The repository is stored here because MatchItem
// asks it to compare IDs.
HRESULT InitItemMatching(IDX_BUILD_STATE* state, IKSRepository* com)
{
    if (state == nullptr) return KS_E_IDX_NULL;
    state->items.reset(new (std::nothrow) VMATCH_ITEM_TAG);
    if (!state->items) return KS_E_IDX_MEMORY;
    state->items->com = com;
    try {
        state->items->entries.reserve(kItemTableStep);
    } catch (const std::bad_alloc&) {
        return KS_E_IDX_MEMORY;
    }
    return KS_INDEX_OK;
}

// Rebuilds the table for the group last found by FindMatchingGroup, using its match bits and
// offsets. Main items go in before pending ones, and a failure part way leaves the entries already
// added.
HRESULT InitItemList(IDX_BUILD_STATE* state)
{
    if (state == nullptr) return KS_E_IDX_NULL;
    if (!state->items) return KS_E_IDX_NULL;
    VMATCH_ITEM_TAG& table = *state->items;
    table.entries.clear();
    table.last = table.next = 0;
    state->mainGroupItems = state->pendingGroupItems = 0;
    state->itemMatch = 0;

    // One pass: the walk checks the chain before any entry is used.
    auto fill = [&](ITEM_TAG* list, ULONG groupOffset, HRESULT damaged, CKS_BlockedBitArray* bits,
                    std::uint8_t flags, std::uint32_t* live, const KS_GROUP_RECORD& g) {
        return WalkGroupItems(list, groupOffset, g.firstItem, g.lastItem, g.itemCount, damaged,
                              [&](ULONG at, const KS_ITEM_RECORD& item) -> HRESULT {
                                  // A deleted item is passed over as a success, neither counted
                                  // nor entered, so MatchItem cannot find it.
                                  if (Deleted(bits, item.number)) return KS_OK;
                                  ++*live;
                                  return Push(table, Entry(flags, item, at)) ? KS_OK : KS_E_IDX_MEMORY;
                              });
    };
    // Items deleted in the index are left out; in synchronise mode the current bitmaps start all
    // set, so the loaded ones decide.
    CKS_BlockedBitArray* mainBits = state->haveLoaded ? state->loaded.main.get() : state->mainBits;
    CKS_BlockedBitArray* pendingBits = state->haveLoaded ? state->loaded.own.get() : state->pendingBits;
    if (state->groupMatch & kGroupInSource) {
        KS_GROUP_RECORD g{};
        if (state->mainGroups == nullptr) return KS_E_IDX_DAMAGED;
        if (const HRESULT hr = PositionGroupInfo(state->mainGroups.get(), 0, state->groupSourceOffset, 2);
            FAILED(hr))
            return hr;
        if (const HRESULT hr = GetGroupInfo(state->mainGroups.get(), &g); FAILED(hr)) return hr;
        if (const HRESULT hr = fill(state->mainItems.get(), state->groupSourceOffset, KS_E_IDX_DAMAGED,
                                    mainBits, 0, &state->mainGroupItems, g);
            FAILED(hr))
            return hr;
    }
    if (state->groupMatch & kGroupInPending) {
        KS_GROUP_RECORD g{};
        if (const HRESULT hr = PositionGroupInfo(state->pendingGroups.get(), 0, state->groupPendingOffset, 2);
            FAILED(hr))
            return hr;
        if (const HRESULT hr = GetGroupInfo(state->pendingGroups.get(), &g); FAILED(hr)) return hr;
        if (const HRESULT hr = fill(state->pendingItems.get(), state->groupPendingOffset,
                                    KS_E_IDX_PENDING_DAMAGED, pendingBits, kItemPending,
                                    &state->pendingGroupItems, g);
            FAILED(hr))
            return hr;
    }
    return KS_INDEX_OK;
}

// Enters an item of the pending index after the table was loaded, so that a later MatchItem with
// the same ID can find it too.
HRESULT AddToItemMatching(IDX_BUILD_STATE* state, KS_ITEM_RECORD* item, ULONG offset)
{
    if (state == nullptr || item == nullptr) return KS_E_IDX_NULL;
    if (!state->items) return KS_E_IDX_NULL;
    if (!Push(*state->items, Entry(kItemPending, *item, offset))) return KS_E_IDX_MEMORY;
    ++state->pendingGroupItems;
    return KS_INDEX_OK;
}

// Searches circularly from the entry after the last hit, which is quick when items arrive in
// stored order. The item record serves as the read buffer, so it may be overwritten even when
// nothing matches.
HRESULT MatchItem(IDX_BUILD_STATE* state, __tagVARLENDATA* id, KS_ITEM_RECORD* item)
{
    if (state == nullptr || id == nullptr || item == nullptr) return KS_E_IDX_NULL;
    if (!state->items) return KS_E_IDX_NULL;
    VMATCH_ITEM_TAG& table = *state->items;
    const std::uint32_t fingerprint = IdFingerprint(*id);
    const std::size_t count = table.entries.size();
    state->itemMatch = 0;
    for (std::size_t step = 0; step < count; ++step) {
        // With 5 entries and the last hit at 2, the order is 3, 4, 0, 1, 2. An empty table never
        // gets here, so there is no division by zero.
        const std::size_t at = (table.next + step) % count;
        VMATCH_ITEM_ENTRY& e = table.entries[at];
        if ((e.flags & (kItemSyncMatched | kItemDeleted)) != 0) continue;
        // A cheap filter that avoids reading records from the lists. Different IDs can share a
        // fingerprint, so the host's comparison below decides.
        if (e.fingerprint != fingerprint || e.idLength != id->length) continue;
        const bool pending = (e.flags & kItemPending) != 0;
        ITEM_TAG* list = pending ? state->pendingItems.get() : state->mainItems.get();
        if (const HRESULT hr = PositionItemInfo(list, 0, e.offset, 2); FAILED(hr)) return hr;
        if (const HRESULT hr = GetItemInfo(list, item); FAILED(hr)) return hr;
        const HRESULT same = CompareAnswer(table.com->CompareItem(id, &item->id));
        if (FAILED(same)) return same;
        if (same != 0) continue;
        state->itemMatch = pending ? 2 : 1;
        const bool synchronise = (state->mode & kBuildSynchronise) != 0;
        // In synchronise mode an entry matches once; a second item with the same ID has to find
        // another entry or none.
        if (synchronise) e.flags |= kItemSyncMatched;
        state->matchedNumber = e.number;
        table.last = static_cast<std::uint32_t>(at);
        table.next = static_cast<std::uint32_t>((at + 1) % count);
        CKS_BlockedBitArray* bits = pending ? state->pendingBits : state->mainBits;
        std::uint32_t& deleted = pending ? state->pendingDeleted : state->mainDeleted;
        if (bits != nullptr) {
            // The bit must be tested before it is cleared below, or the counter would never drop.
            // Starting from 10 existing main items, 7 matches leave 3 counted as deleted.
            if (synchronise && Deleted(bits, e.number) && deleted != 0) --deleted;
            if (const HRESULT hr = bits->ClearBit(e.number - 1); FAILED(hr)) return hr;
        }
        // Gives 0x40001 for a main item and 0x40002 for a pending one; plain 0x40000 means no
        // match.
        return KS_INDEX_OK | state->itemMatch;
    }
    return KS_INDEX_OK;
}

// Acts on the entry of the latest MatchItem, which must have succeeded. The entry is remembered by
// index, so it stays right if AddToItemMatching has enlarged the table since.
HRESULT DeleteMatchedItem(IDX_BUILD_STATE* state)
{
    if (state == nullptr) return KS_E_IDX_MEMORY;
    if (!state->items || state->itemMatch == 0) return KS_E_IDX_NULL;
    VMATCH_ITEM_ENTRY& e = state->items->entries[state->items->last];
    const bool pending = (e.flags & kItemPending) != 0;
    CKS_BlockedBitArray* bits = pending ? state->pendingBits : state->mainBits;
    if (bits == nullptr) return KS_E_IDX_NULL;
    if ((e.flags & kItemDeleted) != 0) return KS_INDEX_OK;  // counted once
    e.flags |= kItemDeleted;
    if (const HRESULT hr = bits->SetBit(e.number - 1); FAILED(hr)) return hr;
    ++(pending ? state->pendingDeleted : state->mainDeleted);
    return KS_INDEX_OK;
}

// Frees the table but leaves the bitmaps and deleted counters in the state.
void EndItemMatching(IDX_BUILD_STATE* state)
{
    if (state != nullptr) state->items.reset();
}

HRESULT CreateNewIdxDelList(IDX_BUILD_STATE* state)
{
    if (state == nullptr) return KS_E_IDX_NULL;
    const bool synchronise = (state->mode & kBuildSynchronise) != 0;
    if (!synchronise && state->haveLoaded) {
        // The loaded bitmaps are borrowed, not copied: later matches and deletions change them
        // directly, and they must outlive these pointers.
        state->mainBits = state->loaded.main.get();
        state->pendingBits = state->loaded.own.get();
        state->mainBitsLength = state->loaded.mainLength;
        state->pendingBitsLength = state->loaded.ownLength;
        return KS_INDEX_OK;
    }
    if (FAILED(NewBits(state->ownMainBits)) || FAILED(NewBits(state->ownPendingBits))) return KS_E_BITS_MEMORY;
    state->mainBits = state->ownMainBits.get();
    state->pendingBits = state->ownPendingBits.get();
    state->mainBitsLength = state->haveLoaded ? state->loaded.mainLength : 0;
    state->pendingBitsLength = state->haveLoaded ? state->loaded.ownLength : 0;
    // Synchronising works by elimination: existing items start as deleted, MatchItem clears the
    // bits of those found again, and the bits still set mark items that did not turn up.
    if (synchronise) {
        // The bitmaps must cover every existing item, also when the index carried no list for them.
        auto cover = [](std::uint32_t length, std::uint32_t items) {
            // Lengths are in bytes. 20 items need 20 / 8 + 1 = 3 bytes; 16 items also give 3, one
            // more than needed. A longer loaded length is kept.
            return items == 0 ? length : std::max(length, items / 8 + 1);
        };
        state->mainBitsLength = cover(state->mainBitsLength, state->mainItemCount);
        state->pendingBitsLength = cover(state->pendingBitsLength, state->incItemCount);
        if (const HRESULT hr = FillBits(*state->mainBits, state->mainBitsLength); FAILED(hr)) return hr;
        if (const HRESULT hr = FillBits(*state->pendingBits, state->pendingBitsLength); FAILED(hr)) return hr;
        // Every existing item starts deleted, whether or not it was deleted before.
        state->mainDeleted = state->mainItemCount;
        // The counters have to start in step with the filled bitmaps, since MatchItem subtracts
        // one for each set bit it clears.
        state->pendingDeleted = state->incItemCount;
    }
    return KS_INDEX_OK;
}
