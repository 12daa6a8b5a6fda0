// The walk over the pending item list.
#include "search/index/pending_walk.h"

namespace {

using namespace ksift::index;

// Stands for no current group, so the next item delivered brings its group's ID and info with it.
constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;

}  // namespace

// The count is cleared before the result is checked, so a second call does nothing and a failed
// update is not tried again by a later call.
HRESULT FinishGroup(IDX_BUILD_STATE* state)
{
    if (state == nullptr) return KS_E_IDX_NULL;
    if (state->groupAddedItems != 0) {
        const HRESULT hr = UpdateGroupInfo(state->pendingGroups.get(), state->groupPendingOffset,
                                           state->groupAddedItems, state->groupLastAdded);
        state->groupAddedItems = 0;
        if (FAILED(hr)) return hr;
    }
    return KS_INDEX_OK;
}

HRESULT qdiInitGetNextItem(IDX_BUILD_STATE* state)
{
    if (state == nullptr) return KS_E_IDX_NULL;
    // The walk reads group records from the same list, so the current group's record has to be up
    // to date first.
    if (const HRESULT hr = FinishGroup(state); FAILED(hr)) return hr;
    // Committed and current position start out equal; a pause in any mode but 2 comes back to this
    // point.
    state->walkPosition = state->walkCommitted = state->walkStart;
    state->walkGroupOffset = kNoGroup;
    state->walkStatus = 1;
    return KS_INDEX_OK;
}

HRESULT qdiGetNextItem(IDX_BUILD_STATE* state, ULONG* itemOffset, ULONG* itemNumber, __tagVARLENDATA* groupID,
                       __tagVARLENDATA* groupInfo, __tagVARLENDATA* itemID, __tagVARLENDATA* itemInfo)
{
    if (state == nullptr || !state->pendingItems || !state->pendingGroups) return KS_E_IDX_NULL;
    if (state->walkPosition >= state->pendingItemsLength) {
        state->walkStatus = 0;
        return KS_WALK_END;
    }
    ITEM_TAG* items = state->pendingItems.get();
    // The list is positioned anew on each call, so the walk relies on walkPosition alone and not
    // on where the list was left.
    if (const HRESULT hr = PositionItemInfo(items, 0, state->walkPosition, 2); FAILED(hr)) return hr;
    KS_ITEM_RECORD item{};
    if (const HRESULT hr = GetItemInfo(items, &item); FAILED(hr)) return hr;
    if (itemOffset != nullptr) *itemOffset = state->walkPosition;
    if (itemNumber != nullptr) *itemNumber = item.number;
    if (itemID != nullptr) *itemID = item.id;
    if (itemInfo != nullptr) *itemInfo = item.info;
    // The position moves on before the group is looked up, so a failure below leaves the walk past
    // this item.
    state->walkPosition = GetItemInfoOffset(items);
    // Within the same group groupID and groupInfo are left untouched, so the caller must keep what
    // it got with the group's first item.
    if (item.groupOffset == state->walkGroupOffset) return KS_WALK_ITEM;

    if (item.groupOffset >= state->pendingGroupsLength) return KS_E_IDX_PENDING_DAMAGED;
    KS_GROUP_RECORD group{};
    if (const HRESULT hr = PositionGroupInfo(state->pendingGroups.get(), 0, item.groupOffset, 2); FAILED(hr))
        return hr;
    if (const HRESULT hr = GetGroupInfo(state->pendingGroups.get(), &group); FAILED(hr)) return hr;
    state->walkGroupOffset = item.groupOffset;
    // The group's ID and info are copied into the state, and the pointers handed out refer to
    // these copies, which last until another group is loaded.
    state->walkGroupId.assign(group.id.data, group.id.data + group.id.length);
    state->walkGroupInfo.assign(group.info.data, group.info.data + group.info.length);
    if (groupID != nullptr) *groupID = {group.id.length, state->walkGroupId.data()};
    if (groupInfo != nullptr) *groupInfo = {group.info.length, state->walkGroupInfo.data()};
    return KS_WALK_ITEM;
}

HRESULT qdiPauseGetNextItem(IDX_BUILD_STATE* state, int mode, GET_NEXT_INFO* out)
{
    if (state == nullptr || out == nullptr) return KS_E_IDX_NULL;
    state->walkStatus = static_cast<std::uint32_t>(mode);
    *out = GET_NEXT_INFO{};
    // packet2Length, carried and carried2 are not set here and stay 0.
    out->mainBitsLength = state->mainBitsLength;
    out->pendingBitsLength = state->pendingBitsLength;
    out->items = state->pendingItems ? GetItemBuffIO(state->pendingItems.get()) : nullptr;
    out->groups = state->pendingGroups ? GetGroupBuffIO(state->pendingGroups.get()) : nullptr;
    out->delList = state->delList;
    out->groupsLength = state->pendingGroupsLength;
    out->itemsLength = state->pendingItemsLength;
    out->groupCount = state->pendingGroupCount;
    out->itemCount = state->lastItem;
    out->highestGroup = state->nextGroup - 1;
    out->mainItemCount = state->mainItemCount;
    out->incItemCount = state->incItemCount;
    out->mainDeleted = state->mainDeleted;
    out->pendingDeleted = state->pendingDeleted;
    // With walkCommitted 100 and walkPosition 300, mode 2 makes the next walk start at 300, any
    // other mode at 100.
    if (mode == 2)
        state->walkCommitted = state->walkPosition;
    else
        state->walkPosition = state->walkCommitted;
    state->walkStart = state->walkPosition;
    // The next walk gives the group again even if it resumes in the middle of one.
    state->walkGroupOffset = kNoGroup;
    return KS_INDEX_OK;
}
