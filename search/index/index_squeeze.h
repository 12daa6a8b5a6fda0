// The index squeeze: rewrites one index without the items its delete list marks as deleted.
// Groups left without items disappear, the kept items are renumbered densely, the granule
// cross-reference is rewritten, every hit list is re-mapped to the new granule numbers and
// recompressed, and words left without hits disappear. Form 1 (an incremental index) keeps the
// group numbers and carries the main index's delete list over; form 2 (a merged index)
// renumbers the groups from 1.
//
// The input is only read. Temporary streams ("xgr", "xit", "xca", "xwi", "xde") are deleted at
// shutdown; the output ("tempincf" + "ndx" or "sdx") is kept only when the squeeze succeeded. The
// granule cross-reference and the hit lists are written straight into the output where they end up.
//
// Results: 0x00040000; 1 nothing to squeeze (no granule records or no delete list); 0x8004F050 an
// index whose file information cannot be read or damaged lists; 0x8004F061 a delete list whose
// length disagrees with the info packet or is too short for the items; 0x8004F0BC a
// cross-reference that does not start with item 1; 0x8004F06E a granule that belongs to no run;
// 0x8004F0C1 a count that would overflow; the failures of the readers, writers, streams and site.
#pragma once

#include "search/index/index_format.h"
#include "search/index/indexer_control.h"

#include <vector>

inline constexpr HRESULT KS_E_SQZ_FIRST_ITEM = KSFailure(KS_COMP_INDEX, 0xBC);  // 0x8004F0BC
inline constexpr HRESULT KS_E_SQZ_GRANULE = KSFailure(KS_COMP_INDEX, 0x6E);     // 0x8004F06E

// One run of consecutive old item numbers of one group that are all kept or all deleted.
struct KSSQZ_ITEM_GRAN_REMAP {
    std::uint32_t flags;     // bit 0: deleted
    std::uint32_t firstItem, lastItem;
    std::uint32_t newFirstItem;  // kept runs
    std::uint32_t firstGranule, lastGranule, newFirstGranule;  // in hit numbers; 0 = none
    std::int64_t delta;  // new first granule - first granule
};

struct KSSQZ_INDEX_INFO {
    int form = 1;
    BUFFIO_TAG* index = nullptr;  // borrowed
    BuffIOHandle clone;
    Idx_Information info{};
    int version = 5;
    int scramble = 0;
    std::vector<std::uint8_t> deleted;  // one bit per item, most significant first
    IOGetMon* mon = nullptr;
    TempStream xgr, xit, xca, xwi, xde;
    ULONG granulesAt = 0;  // where the output's granule records start
    std::vector<KSSQZ_ITEM_GRAN_REMAP> runs;  // grows as needed
    std::vector<std::uint32_t> newItemPlace;  // new item number -> its offset in the new item list
    std::uint32_t groupCount = 0, groupsLength = 0, itemCount = 0, itemsLength = 0;
    std::uint32_t granuleRecords = 0, xrefBytes = 0, hitBytes = 0;
    std::uint32_t wordRecords = 0, hitTotal = 0, wordIndexRecords = 0, wordBytes = 0, wordIndexBytes = 0;
    std::uint32_t mainDeletesLength = 0, ownDeletesLength = 0, mainDeleted = 0;
    BUFFIO_TAG* out = nullptr;  // owned; closed or deleted at shutdown
    bool succeeded = false;
};

HRESULT KSSqzIndexInit(KSSQZ_INDEX_INFO* s, BUFFIO_TAG* index, IOGetMon* mon, ULONG form);
// Runs the squeeze; *output receives the output stream (valid until shutdown).
HRESULT KSSqzIndex(BUFFIO_TAG* indexID, IKSNotifySite* site, KSSQZ_INDEX_INFO* s, BUFFIO_TAG** output);
// Ends the second reader, deletes the temporary streams and closes the output, deleting it unless
// the squeeze succeeded. Also to be called after a failed init.
HRESULT KSSqzIndexShutDown(KSSQZ_INDEX_INFO* s);
