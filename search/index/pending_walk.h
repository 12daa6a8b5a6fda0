// The walk over the pending items that generation indexes: item by item from where the last walk
// stopped, with the group's ID and info given only when the group changes, and the pause record
// that tells generation how large the pending lists and delete bitmaps have grown.
#pragma once

#include "search/index/build_state.h"

inline constexpr HRESULT KS_WALK_END = 0x0004000A;   // no further pending item
inline constexpr HRESULT KS_WALK_ITEM = 0x0004000C;  // an item was delivered

struct GET_NEXT_INFO {
    std::uint32_t mainBitsLength;
    std::uint32_t pendingBitsLength;
    BUFFIO_TAG* items;
    BUFFIO_TAG* groups;
    BUFFIO_TAG* delList;
    std::uint32_t packet2Length;  // always 0
    std::uint32_t groupsLength;
    std::uint32_t itemsLength;
    std::uint32_t carried;
    std::uint32_t groupCount;
    std::uint32_t itemCount;  // the last item number
    std::uint32_t highestGroup;
    std::uint32_t carried2;
    std::uint32_t mainItemCount;
    std::uint32_t incItemCount;
    std::uint32_t mainDeleted;
    std::uint32_t pendingDeleted;
};

// Closes the current group and starts the walk where the last one was left.
HRESULT qdiInitGetNextItem(IDX_BUILD_STATE* state);
// Writes the items added to the current group into its record.
HRESULT FinishGroup(IDX_BUILD_STATE* state);
// The next pending item: 0x0004000C with the item's offset, number, ID and info, and the group's ID
// and info when the item's group differs from the previous item's; 0x0004000A at the end.
// ID and info stay valid until the next call. 0x8004F051 for an item naming no pending group.
HRESULT qdiGetNextItem(IDX_BUILD_STATE* state, ULONG* itemOffset, ULONG* itemNumber, __tagVARLENDATA* groupID,
                       __tagVARLENDATA* groupInfo, __tagVARLENDATA* itemID, __tagVARLENDATA* itemInfo);
// Fills *out and ends the walk: mode 2 keeps what was walked (the next walk starts after it), any
// other mode returns to where this walk started.
HRESULT qdiPauseGetNextItem(IDX_BUILD_STATE* state, int mode, GET_NEXT_INFO* out);
