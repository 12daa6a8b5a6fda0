// The index merge: combines an older index A and a newer index B into a new index stream in one
// pass over both word lists. A full merge (the squeeze) also combines the group and item lists, the
// granule cross-references and the delete lists, renumbering B's items and granules after A's; a
// partial merge (the passes of one generation) combines only the granule cross-references and the
// word lists, whose numbers already continue each other.
//
// The inputs are only read. Temporary streams ("xgr", "xit", "xca", "xwi", "xde") and the output
// ("tempincf.mdx") are named streams of the host; the temporary ones are deleted at shutdown, and
// the output too when the merge failed. The granule cross-references and the hit lists, most of the
// bytes, are written straight into the output where they end up.
//
// Results: 0x00040000; 0x8004F050 an index whose file information cannot be read, or damaged
// lists (a B item whose group is not in B's group list); 0x8004F0BB an A item numbered out of
// sequence; 0x8004F0C1 a sum the index stores in 32 bits (or granule counts in 24) that would
// overflow; 0x8004F061 a delete list too short or too long for A's items; the failures of the
// readers, writers, host streams and the site.
#pragma once

#include "search/index/group_item_records.h"
#include "search/index/index_format.h"
#include "search/index/indexer_control.h"

inline constexpr HRESULT KS_E_MRG_SEQUENCE = KSFailure(KS_COMP_INDEX, 0xBB);   // 0x8004F0BB
inline constexpr HRESULT KS_E_MRG_DELETES = KSFailure(KS_COMP_INDEX, 0x61);    // 0x8004F061

// Lists a partial merge writes in place of none: the pending groups and items, delete lists and
// counts of the generation that the merge finishes. Streams are borrowed.
struct KSMRG_GIVEN_LISTS {
    BUFFIO_TAG* groups;
    BUFFIO_TAG* items;
    BUFFIO_TAG* deletes;  // packet 20 then packet 21
    std::uint32_t groupsLength, itemsLength, groupCount, itemCount, itemsAtGeneration;
    std::uint32_t mainDeletesLength, ownDeletesLength, mainDeleted, ownDeleted;
};

struct KSMRG_INDEX_INFO {
    BUFFIO_TAG* a = nullptr;  // borrowed
    BuffIOHandle aClone;
    Idx_Information aInfo{};
    BUFFIO_TAG* b = nullptr;
    BuffIOHandle bClone;
    Idx_Information bInfo{};
    GROUP_TAG* groupMatcher = nullptr;  // the main index's groups (full merge); borrowed
    IOGetMon* mon = nullptr;
    int version = 5;
    int scramble = 0;
    ULONG noLists = 0, noRenumber = 0, noDeleteList = 0, outputFlag = 0;
    std::uint32_t shiftItems = 0, shiftItemsLength = 0;
    TempStream xgr, xit, xca, xwi, xde;
    ULONG granulesAt = 0;  // where the output's granule records start
    std::uint32_t groupCount = 0, groupsLength = 0, itemCount = 0, itemsLength = 0;
    std::uint32_t granuleRecords = 0, xrefBytes = 0, hitBytes = 0;
    std::uint32_t wordRecords = 0, hitTotal = 0, wordIndexRecords = 0, wordBytes = 0, wordIndexBytes = 0;
    std::uint32_t deleteLength = 0, deleted = 0;
    BUFFIO_TAG* identifier = nullptr;  // the identifier to write, when the caller gives one; borrowed
    const KSMRG_GIVEN_LISTS* given = nullptr;  // a partial merge's lists, when the caller gives them
    BUFFIO_TAG* out = nullptr;  // owned; closed or deleted at shutdown
    bool succeeded = false;
};

HRESULT KSMrgIndexInit(KSMRG_INDEX_INFO* m, BUFFIO_TAG* a, BUFFIO_TAG* b, IOGetMon* mon, GROUP_TAG* groupMatcher,
                       ULONG noLists, ULONG noRenumber, ULONG noDeleteList, ULONG outputFlag);
// Runs the merge; *output receives the output stream at the start (valid until shutdown).
HRESULT KSMrgIndex(KSMRG_INDEX_INFO* m, IKSNotifySite* site, BUFFIO_TAG** output);
// Ends the second readers, deletes the temporary streams, and closes the output (deleting it
// unless the merge succeeded). Also to be called after a failed init.
HRESULT KSMrgIndexShutDown(KSMRG_INDEX_INFO* m, IKSNotifySite* site);
