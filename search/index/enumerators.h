// The group and item enumerators an indexer hands out (EnumGroup, EnumItem): one entry per Next,
// groups in group-number order, items in list order with the items deleted in the index passed
// over. They read the indexer's build state, which must outlive them.
#pragma once

#include "search/base/vn_unknown.h"
#include "search/index/indexer_control.h"

inline constexpr HRESULT KS_E_ENUM_END = KSFailure(KS_COMP_INDEX, 0x39);          // 0x8004F039
inline constexpr HRESULT KS_E_ENUM_GROUP = KSFailure(KS_COMP_INDEX, 0x68);        // 0x8004F068
inline constexpr HRESULT KS_E_ENUM_NOT_GROUPS = KSFailure(KS_COMP_INDEX, 0x69);   // 0x8004F069
inline constexpr HRESULT KS_E_ENUM_PAST_LAST = KSFailure(KS_COMP_INDEX, 0x6A);    // 0x8004F06A
inline constexpr HRESULT KS_E_ENUM_TOO_MANY = KSFailure(KS_COMP_INDEX, 0x6C);     // 0x8004F06C

// *out receives a group enumerator over the control block's groups (one reference).
// 0x00040000; 0x8004F03C without control block or out; 0x8004F03E no memory.
HRESULT EnumGroup(_KTRIXGEN_CONTROL* control, IVNQXEnumGroups** out);
// *out receives an item enumerator over the group `groupID`, or null with result 1 when the group
// is unknown. 0x8004F03C an empty ID; 0x8004F068 the group's pending record names another number;
// the matching routines' failures.
HRESULT EnumItem(_KTRIXGEN_CONTROL* control, __tagVARLENDATA* groupID, IVNQXEnumItems** out);
