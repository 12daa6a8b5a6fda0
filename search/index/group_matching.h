// The group matching table of an indexer: one entry per group number over the main index's group
// list (the source) and the pending group list, each holding where the group's record lies in either
// list and a fingerprint of its ID (CRC from 631 plus the length), so that a host's group ID is found
// again by reading and comparing only the records whose fingerprint agrees. IDs are compared by the
// host (CompareGroup: 0 equal, any other non-negative answer different).
//
// Group n is entry n - 1; numbers from index files are checked before they index the table.
// Results: 0x00040000 with the match flags in the low bits (1 source list, 2 pending list, 3 both;
// 0 no match); 0x8004F03C / 0x8004F03E for a missing list, table or argument; 0x8004F050 for
// inconsistent main lists, 0x8004F051 for inconsistent pending lists; a comparison failure as
// 0x80040000 ORed with its low 16 bits.
#pragma once

#include "search/include/ks_interfaces.h"
#include "search/index/group_item_records.h"
#include "search/index/index_format.h"

#include <cstdint>
#include <vector>

namespace ksift::index {

inline constexpr HRESULT KS_E_IDX_PENDING_DAMAGED = KSFailure(KS_COMP_INDEX, 0x51);  // 0x8004F051

// Flag bits of a group entry.
inline constexpr std::uint8_t kGroupInSource = 0x1;
inline constexpr std::uint8_t kGroupInPending = 0x2;

// The fingerprint of an ID: CRC-32 from 631 over its bytes.
std::uint32_t IdFingerprint(const __tagVARLENDATA& id);
// A host comparison's answer as the matching routines return it: 0 equal, 1 different, or a failure.
HRESULT CompareAnswer(HRESULT answer);

}  // namespace ksift::index

struct VMATCH_GROUP_ENTRY {
    std::uint8_t flags;
    std::uint16_t idLength;
    std::uint32_t fingerprint;
    std::uint32_t sourceOffset;
    std::uint32_t pendingOffset;
};

struct VMATCH_GROUP_TAG {
    std::uint32_t count = 0;  // the highest group number entered
    std::uint32_t next = 0;   // entry where the next search starts
    IKSRepository* com = nullptr;
    std::vector<VMATCH_GROUP_ENTRY> entries;
    GROUP_TAG* source = nullptr;
};

// Builds the table on `pending` over `sourceCount` groups of `source` (may be null with a count of
// 0) and `pendingCount` groups of `pending`. When `source` carries the no-delete-list mark, the
// pending groups are entered after the source groups rather than by their numbers. On failure the
// table is ended.
HRESULT InitGroupMatching(GROUP_TAG* source, ULONG sourceCount, GROUP_TAG* pending, ULONG pendingCount,
                          IKSRepository* com);
// Enters group `groupNumber`, just written to the pending list at `pendingOffset`; an entry already
// used must agree in fingerprint and have none of `refuseBits`.
HRESULT AddToGroupMatching(GROUP_TAG* pending, ULONG groupNumber, int refuseBits, ULONG pendingOffset,
                           __tagVARLENDATA* id);
// Finds the group `id` and reads its record into *group (pending list first); the offsets are those
// of the record in either list (0 when absent).
HRESULT MatchGroup(GROUP_TAG* pending, __tagVARLENDATA* id, int reserved, ULONG* sourceOffset,
                   ULONG* pendingOffset, KS_GROUP_RECORD* group);
// The group numbered `number` (1 to the table's count); 0x00040000 and no record for a number
// outside the table or a number no group has.
HRESULT GroupNumToGroupInfo(GROUP_TAG* pending, ULONG number, ULONG* sourceOffset, ULONG* pendingOffset,
                            KS_GROUP_RECORD* group);
// The table's count (the highest group number), 0 without a table.
ULONG GroupMatchingCount(GROUP_TAG* pending);
void EndGroupMatching(GROUP_TAG* pending);
