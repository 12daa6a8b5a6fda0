// The indexer's control block: the attributes and readers of the existing index pair, and the
// build state over them (build_state.h). InitIndexer builds it; the bookkeeping routines here add,
// match and delete groups and items as AddDataItem, MatchDataItem and DeleteDataItem need them.
//
// Index kinds: 0 no index yet, 1 a main index only, 2 a main and an incremental index. The
// incremental index's group and item lists are copied into the pending lists, so that the next
// incremental index holds its items plus the new ones. In synchronise mode (Init flag bit 0) every
// existing item starts deleted and stays so unless it is matched.
#pragma once

#include "search/index/build_state.h"
#include "search/index/index_reader.h"

#include <memory>

inline constexpr HRESULT KS_E_IDX_COUNT = KSFailure(KS_COMP_INDEX, 0xC1);  // 0x8004F0C1

struct BuffIODeleter {
    void operator()(BUFFIO_TAG* h) const { BuffIOCleanup(h, 0); }
};
struct TempStreamDeleter {  // a temporary stream: its file is deleted with it
    void operator()(BUFFIO_TAG* h) const { BuffIOCleanup(h, 3); }
};
using BuffIOHandle = std::unique_ptr<BUFFIO_TAG, BuffIODeleter>;
using TempStream = std::unique_ptr<BUFFIO_TAG, TempStreamDeleter>;
struct IdxIRDeleter {
    void operator()(KS_IDX_IR* r) const { CleanupIdxIR(r); }
};

struct _KTRIXGEN_CONTROL {
    int itemsAdded = 0;  // 1 once an item was added since Init
    int stop = 0;        // nothing to index: later indexing steps fail
    int kind = 0;
    BuffIOHandle mainReader, incReader;
    IOGetMon* mon = nullptr;         // borrowed; outlives the control block
    IKSNotifySite* site = nullptr;   // borrowed
    IKSRepository* com = nullptr;    // compares group and item IDs; borrowed
    IKSCharConvert* convert = nullptr;  // lower-cases indexed words; borrowed
    tag_INDEX_ATTRIBUTES attributes{};
    std::unique_ptr<KS_IDX_IR, IdxIRDeleter> infoReader;
    std::uint8_t language = 0;
    ULONG memory = 0;
    unsigned options = 0;  // bit 2: Init flag bit 2
    TempStream delList;    // "DelList"
    std::unique_ptr<IDX_BUILD_STATE> state;
    std::vector<std::uint8_t> itemInfo;  // the info MatchAnItem returned last
};

// Builds *control over the readers (both owned by the control block from the call on, also on
// failure). 0x00040000; 0x8004F03C an incremental reader without a main reader or a null out;
// 0x8004F03E no memory; 0x8004F046 an index whose file information cannot be read; 0x8004F050 /
// 0x8004F051 damaged main / incremental lists; failures of the list, bitmap and matching routines.
HRESULT InitIndexer(BUFFIO_TAG* mainReader, BUFFIO_TAG* incReader, IOGetMon* mon, IKSRepository* com,
                    IKSNotifySite* site, ULONG flags, ULONG memory, _KTRIXGEN_CONTROL** control);
// Frees the control block and everything it holds (null accepted); temporary streams are deleted.
void CleanUpIndexer(_KTRIXGEN_CONTROL* control);

// Adds a new group (the next free number) and makes it the current group.
HRESULT AddAGroup(_KTRIXGEN_CONTROL* control, __tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo);
// Adds an item to the current group.
HRESULT AddAnItem(_KTRIXGEN_CONTROL* control, __tagVARLENDATA* itemID, __tagVARLENDATA* itemInfo);
// 0x00040000 | 0 not found, 1 main index, 2 pending, 3 both; *groupInfo points at the group's info.
HRESULT MatchAGroup(_KTRIXGEN_CONTROL* control, __tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo);
// 0x00040000 | 0 not found, 1 main index, 2 pending; *itemInfo points at the item's info.
HRESULT MatchAnItem(_KTRIXGEN_CONTROL* control, __tagVARLENDATA* itemID, __tagVARLENDATA* itemInfo);
