// Building the indexer's control block and the bookkeeping of added and matched groups and items.
#include "search/index/indexer_control.h"

#include "search/index/index_io.h"
#include "search/index/pending_walk.h"

#include <algorithm>
#include <new>

namespace {

using namespace ksift::index;

// Builds the state an index update works on, and keeps the numbers, offsets and lengths of groups
// and items in step while the host adds or matches them. Build opens the main index in place,
// copies the incremental index's lists into the pending lists, loads the delete lists of the newer
// index and then sets up matching. Later additions go to the end of the pending lists and are
// entered for matching too. MatchAGroup or AddAGroup sets the current group in the shared state;
// AddAnItem files its item under that group, so one of the two must come first.
constexpr unsigned short kDelListMode = 0x1142;
constexpr ULONG kDelListBuffer = 10240;
constexpr ULONG kDefaultMemory = 0x400000;
constexpr ULONG kMinGroupRecord = 25;
constexpr ULONG kMinItemRecord = 21;

// The counts an index gives for its lists must fit in them.
bool CountsFit(const Idx_Information& info)
{
    // The products are taken in 64 bits because a damaged count could wrap in 32: 171,798,692
    // groups times 25 is 4,294,967,300, which would wrap to 4 and pass for a list of 4 bytes.
    return std::uint64_t{info.numbers[INFO_GROUPS]} * kMinGroupRecord <= info.groupsLength &&
           std::uint64_t{info.numbers[INFO_ITEMS]} * kMinItemRecord <= info.itemsLength;
}

// Whatever the reader's failure was, the caller gets the one code 0x8004F046. The record is
// cleared first, so nothing of an earlier index stays in it.
HRESULT ReadFileInfo(BUFFIO_TAG* idx, Idx_Information* info)
{
    *info = Idx_Information{};
    return GetIdxFileInfo(idx, info) < 0 ? KS_E_IDX_FILE_INFO : KS_INDEX_OK;
}

// The copy routines take a length but no offset, so the source has to be moved to the start of the
// list first.
HRESULT CopyList(BUFFIO_TAG* from, ULONG offset, ULONG length, bool groups, IDX_BUILD_STATE& s)
{
    if (const HRESULT hr = SeekAbsolute(from, offset); FAILED(hr)) return hr;
    return groups ? CopyGroups(from, s.pendingGroups.get(), length) : CopyItems(from, s.pendingItems.get(), length);
}

// Unlike the incremental lists, the main index's lists are not copied: the two handles read them
// through mainReader, which must therefore outlive them.
HRESULT OpenMain(_KTRIXGEN_CONTROL& c, IDX_BUILD_STATE& s, Idx_Information& info)
{
    BUFFIO_TAG* main = c.mainReader.get();
    if (const HRESULT hr = ReadFileInfo(main, &info); FAILED(hr)) return hr;
    if (!CountsFit(info)) return KS_E_IDX_DAMAGED;
    const int scramble = info.numbers[INFO_SCRAMBLED] == 1 ? 1 : 0;
    const int version = static_cast<int>(info.version);
    GROUP_TAG* g = nullptr;
    ITEM_TAG* i = nullptr;
    if (const HRESULT hr = InitGroupInfo(main, info.groupsOffset, version, scramble, &g); FAILED(hr)) return hr;
    // Handed to the state at once, so that a failure in a later step still frees the handle.
    s.mainGroups.reset(g);
    if (const HRESULT hr = InitItemInfo(main, info.itemsOffset, version, scramble, &i); FAILED(hr)) return hr;
    s.mainItems.reset(i);
    s.mainGroupCount = info.numbers[INFO_GROUPS];
    s.mainItemCount = info.numbers[INFO_ITEMS];
    s.mainGroupsLength = info.groupsLength;
    s.mainItemsLength = info.itemsLength;
    // With an incremental index present, OpenIncremental replaces both delete counts by the newer
    // ones.
    s.mainDeleted = info.numbers[INFO_MAIN_DELETED];
    s.pendingDeleted = info.numbers[INFO_OWN_DELETED];
    BUFFIO_TAG* delList = nullptr;
    if (const HRESULT hr = BuffIOCreate("DelList", "", 0, kDelListMode, kDelListBuffer, c.mon, &delList);
        FAILED(hr))
        return hr;
    // The control block owns the stream; the state holds a plain pointer to it and must not free
    // it.
    c.delList.reset(delList);
    s.delList = delList;
    return KS_INDEX_OK;
}

HRESULT OpenIncremental(_KTRIXGEN_CONTROL& c, IDX_BUILD_STATE& s, Idx_Information& info)
{
    BUFFIO_TAG* inc = c.incReader.get();
    if (const HRESULT hr = ReadFileInfo(inc, &info); FAILED(hr)) return hr;
    // The same test as for the main index, but with a code of its own, so that the host can tell
    // which of the two is damaged.
    if (!CountsFit(info)) return KS_E_IDX_PENDING_DAMAGED;
    s.incItemCount = info.numbers[INFO_ITEMS];
    s.incGroupCount = info.numbers[INFO_GROUPS];
    s.mainDeleted = info.numbers[INFO_MAIN_DELETED];
    s.pendingDeleted = info.numbers[INFO_OWN_DELETED];
    if (const HRESULT hr = CopyList(inc, info.groupsOffset, info.groupsLength, true, s); FAILED(hr)) return hr;
    if (const HRESULT hr = CopyList(inc, info.itemsOffset, info.itemsLength, false, s); FAILED(hr)) return hr;
    // The pending lists already hold the copied records, so counts and lengths continue from
    // there: with 40 items in the incremental index, the next one added gets number 41.
    s.pendingGroupCount = s.incGroupCount;
    s.pendingGroupsLength = info.groupsLength;
    s.pendingItemsLength = info.itemsLength;
    s.lastItem = s.incItemCount;
    // Set to the end of the copied items; records added from now on lie at or after this offset.
    s.walkStart = s.walkPosition = info.itemsLength;
    return KS_INDEX_OK;
}

// The order matters: the attributes give the scramble setting the pending lists are made with, the
// pending lists must exist before the incremental lists are copied into them, and matching needs
// the final counts of both indexes.
HRESULT Build(_KTRIXGEN_CONTROL& c, ULONG flags)
{
    c.state.reset(new (std::nothrow) IDX_BUILD_STATE);
    KS_IDX_IR* reader = nullptr;
    if (!c.state || FAILED(InitIdxIR(&reader))) return KS_E_IDX_MEMORY;
    c.infoReader.reset(reader);
    IDX_BUILD_STATE& s = *c.state;
    s.kind = c.kind;
    s.mode = flags & 0x5;

    // The incremental index is the newer of a pair, so its attributes and delete lists count.
    // Without an index this is null.
    BUFFIO_TAG* newest = c.kind == 2 ? c.incReader.get() : c.mainReader.get();
    if (const HRESULT hr = GetIdxAttrib(c.infoReader.get(), newest, &c.attributes); FAILED(hr)) return hr;
    s.scramble = (c.attributes.indexFlags & 1) != 0 ? 1 : 0;

    const int tempFlags = s.scramble | 4;  // the handles own their temporary streams
    GROUP_TAG* pg = nullptr;
    ITEM_TAG* pi = nullptr;
    if (const HRESULT hr = InitGroupInfoTemp(5, tempFlags, c.mon, &pg); FAILED(hr)) return hr;
    s.pendingGroups.reset(pg);
    if (const HRESULT hr = InitItemInfoTemp(5, tempFlags, c.mon, &pi); FAILED(hr)) return hr;
    s.pendingItems.reset(pi);

    // One record serves both opens. For a pair it ends up describing the incremental index, which
    // is what LoadDeleteLists needs, since it reads from `newest`.
    Idx_Information info{};
    if (c.kind >= 1) {
        if (const HRESULT hr = OpenMain(c, s, info); FAILED(hr)) return hr;
        if (c.kind == 2) {
            if (const HRESULT hr = OpenIncremental(c, s, info); FAILED(hr)) return hr;
        }
        if (const HRESULT hr = LoadDeleteLists(newest, &info, &s.loaded); FAILED(hr)) return hr;
        s.haveLoaded = true;
    }
    if (const HRESULT hr = CreateNewIdxDelList(&s); FAILED(hr)) return hr;
    // The counts as they stand before the host matches, adds or deletes anything.
    s.mainDeletedAtInit = s.mainDeleted;
    s.pendingDeletedAtInit = s.pendingDeleted;
    // Here `info` describes the incremental index, so this holds only for a pair whose newer index
    // stores no delete list of either kind.
    if (c.kind == 2 && info.mainDeletesLength == 0 && info.ownDeletesLength == 0)
        SetGroupNoDeleteListFlag(s.mainGroups.get());

    if (const HRESULT hr =
            InitGroupMatching(s.mainGroups.get(), s.mainGroupCount, s.pendingGroups.get(), s.pendingGroupCount, c.com);
        FAILED(hr))
        return hr;
    // Group numbers go on after those matching knows: 12 known groups make 13 the next. A count of
    // 0xFFFFFFFF would wrap to 0, which AddAGroup takes as having run out.
    s.nextGroup = GroupMatchingCount(s.pendingGroups.get()) + 1;
    return InitItemMatching(&s, c.com);
}

// Appends the record to the pending groups and enters it for matching under its offset. Length and
// count move only after both steps succeed, so after a failure the next record is put at the same
// offset again.
HRESULT WriteGroup(IDX_BUILD_STATE& s, KS_GROUP_RECORD* record, ULONG* offset)
{
    GROUP_TAG* pending = s.pendingGroups.get();
    if (const HRESULT hr = PositionGroupInfo(pending, 0, s.pendingGroupsLength, 2); FAILED(hr)) return hr;
    *offset = s.pendingGroupsLength;
    if (const HRESULT hr = PutGroupInfo(pending, record); FAILED(hr)) return hr;
    if (const HRESULT hr = AddToGroupMatching(pending, record->number, kGroupInPending, *offset, &record->id);
        FAILED(hr))
        return hr;
    // Records vary in length with their ID and info, so the new end is taken from the list handle.
    s.pendingGroupsLength = GetGroupInfoOffset(pending);
    ++s.pendingGroupCount;
    return KS_INDEX_OK;
}

}  // namespace

HRESULT InitIndexer(BUFFIO_TAG* mainReader, BUFFIO_TAG* incReader, IOGetMon* mon, IKSRepository* com,
                    IKSNotifySite* site, ULONG flags, ULONG memory, _KTRIXGEN_CONTROL** control)
{
    // Ownership is taken before any check, so the early returns below close the readers too.
    BuffIOHandle mainHolder(mainReader), incHolder(incReader);
    if (control == nullptr) return KS_E_IDX_NULL;
    *control = nullptr;
    if (incReader != nullptr && mainReader == nullptr) return KS_E_IDX_NULL;
    std::unique_ptr<_KTRIXGEN_CONTROL> c(new (std::nothrow) _KTRIXGEN_CONTROL);
    if (!c) return KS_E_IDX_MEMORY;
    c->mainReader = std::move(mainHolder);
    c->incReader = std::move(incHolder);
    // The plain pointers still tell which readers were given, although the handles have been
    // moved: none gives 0, a main index alone 1, both 2.
    c->kind = mainReader == nullptr ? 0 : incReader == nullptr ? 1 : 2;
    c->mon = mon;
    c->com = com;
    c->site = site;
    c->memory = memory == 0 ? kDefaultMemory : memory;
    c->options = flags & 0x4;
    // On failure `c` frees the partly built block with both readers, and *control stays null.
    if (const HRESULT hr = Build(*c, flags); FAILED(hr)) return hr;
    *control = c.release();
    return KS_INDEX_OK;
}

void CleanUpIndexer(_KTRIXGEN_CONTROL* control)
{
    // Members go in reverse order of declaration: the state with its list handles first, then
    // DelList, and the readers those handles use after that.
    delete control;
}

// Gives the group a number without looking whether its ID is known already; AddDataItem asks
// MatchAGroup first.
HRESULT AddAGroup(_KTRIXGEN_CONTROL* control, __tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo)
{
    if (control == nullptr || !control->state) return KS_E_IDX_NULL;
    if (groupID == nullptr || groupID->length == 0 || groupID->data == nullptr) return KS_E_IDX_MEMORY;
    IDX_BUILD_STATE& s = *control->state;
    if (s.nextGroup == 0) return KS_E_IDX_COUNT;  // the numbers ran out
    // The group that was current has to be finished before its place in the state is taken.
    if (const HRESULT hr = FinishGroup(&s); FAILED(hr)) return hr;
    const __tagVARLENDATA noInfo{0, nullptr};
    // The new group's items will start at the present end of the pending items, because AddAnItem
    // appends there.
    KS_GROUP_RECORD record{0, *groupID, groupInfo != nullptr ? *groupInfo : noInfo, 0, s.nextGroup, 0,
                           s.pendingItemsLength, 0};
    ULONG offset = 0;
    if (const HRESULT hr = WriteGroup(s, &record, &offset); FAILED(hr)) return hr;
    // Used up only once the record is written; a failed write leaves the number for the next
    // group.
    ++s.nextGroup;
    SetCurrentGroup(&s, record);
    s.groupMatch = kGroupInPending;
    // The record was written just now, so AddAnItem has neither to copy it nor to link to earlier
    // items.
    s.groupWritten = true;
    s.groupSourceOffset = 0;
    s.groupPendingOffset = offset;
    s.items->entries.clear();
    s.items->next = 0;
    s.mainGroupItems = s.pendingGroupItems = 0;
    return KS_INDEX_OK;
}

HRESULT AddAnItem(_KTRIXGEN_CONTROL* control, __tagVARLENDATA* itemID, __tagVARLENDATA* itemInfo)
{
    if (control == nullptr || !control->state) return KS_E_IDX_NULL;
    if (itemID == nullptr || itemID->length == 0 || itemID->data == nullptr) return KS_E_IDX_NULL;
    IDX_BUILD_STATE& s = *control->state;
    if (s.groupMatch == 0 || s.groupId.empty()) return KS_E_IDX_NULL;  // no current group
    if (s.lastItem == 0xFFFFFFFFu) return KS_E_IDX_COUNT;
    const ULONG itemOffset = s.pendingItemsLength;
    // True for the first item added to a matched group; later items of the same group skip this.
    if (!s.groupWritten) {
        if ((s.groupMatch & kGroupInPending) == 0) {
            // A group of the main index gets a record of its own among the pending groups.
            KS_GROUP_RECORD record = s.group;
            record.itemCount = 0;
            record.firstItem = itemOffset;
            record.lastItem = 0;
            ULONG offset = 0;
            if (const HRESULT hr = WriteGroup(s, &record, &offset); FAILED(hr)) return hr;
            // Keeps the next number above every number used, as the copied record keeps its number
            // from the main index.
            if (record.number >= s.nextGroup) s.nextGroup = record.number + 1;
            s.groupPendingOffset = offset;
            s.groupMatch |= kGroupInPending;
        } else {
            KS_GROUP_RECORD record{};
            if (const HRESULT hr = PositionGroupInfo(s.pendingGroups.get(), 0, s.groupPendingOffset, 2); FAILED(hr))
                return hr;
            if (const HRESULT hr = GetGroupInfo(s.pendingGroups.get(), &record); FAILED(hr)) return hr;
            // The new item is linked from the group's last pending item; a group without items has
            // none to link from.
            if (record.itemCount == 0) return KS_E_IDX_PENDING_DAMAGED;
            if (const HRESULT hr = UpdateItemOffset(s.pendingItems.get(), record.lastItem, itemOffset); FAILED(hr))
                return hr;
        }
        s.groupWritten = true;
    }
    KS_ITEM_RECORD item{0, *itemID, itemInfo != nullptr ? *itemInfo : __tagVARLENDATA{0, nullptr}, 0,
                        s.lastItem + 1, 0, s.groupPendingOffset};
    if (const HRESULT hr = PositionItemInfo(s.pendingItems.get(), 0, itemOffset, 2); FAILED(hr)) return hr;
    if (const HRESULT hr = PutItemInfo(s.pendingItems.get(), &item); FAILED(hr)) return hr;
    if (const HRESULT hr = AddToItemMatching(&s, &item, itemOffset); FAILED(hr)) return hr;
    // Moved only after the item is stored and entered for matching. The group's own record is not
    // rewritten here; its added items are counted in the state.
    ++s.lastItem;
    s.pendingItemsLength = GetItemInfoOffset(s.pendingItems.get());
    ++s.groupAddedItems;
    s.groupLastAdded = itemOffset;
    control->itemsAdded = 1;
    return KS_INDEX_OK;
}

HRESULT MatchAGroup(_KTRIXGEN_CONTROL* control, __tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo)
{
    if (control == nullptr || !control->state) return KS_E_IDX_NULL;
    if (groupID == nullptr || groupID->length == 0 || groupID->data == nullptr) return KS_E_IDX_NULL;
    IDX_BUILD_STATE& s = *control->state;
    // A run of items from one group takes this short way, which keeps the group's counters and
    // item list instead of finishing and finding the group again. The answer carries the place: a
    // group just added gives 0x00040002.
    if (s.groupMatch != 0 && s.group.id.length == groupID->length) {
        const HRESULT same = CompareAnswer(control->com->CompareGroup(groupID, &s.group.id));
        if (FAILED(same)) return same;
        if (same == 0) {
            if (groupInfo != nullptr) *groupInfo = s.group.info;
            return KS_INDEX_OK | s.groupMatch;
        }
    }
    if (const HRESULT hr = FinishGroup(&s); FAILED(hr)) return hr;
    // If the search fails or finds nothing there is then no current group, and AddAnItem refuses.
    s.groupMatch = 0;
    const HRESULT found = FindMatchingGroup(&s, groupID);
    if (FAILED(found) || s.groupMatch == 0) return found;
    if (const HRESULT hr = InitItemList(&s); FAILED(hr)) return hr;
    // The data still belongs to the state, so the caller may use it only while this group stays
    // current.
    if (groupInfo != nullptr) *groupInfo = s.group.info;
    return found;
}

HRESULT MatchAnItem(_KTRIXGEN_CONTROL* control, __tagVARLENDATA* itemID, __tagVARLENDATA* itemInfo)
{
    if (control == nullptr || !control->state) return KS_E_IDX_NULL;
    if (itemID == nullptr || itemID->length == 0 || itemID->data == nullptr) return KS_E_IDX_NULL;
    KS_ITEM_RECORD item{};
    const HRESULT hr = MatchItem(control->state.get(), itemID, &item);
    if (FAILED(hr) || (hr & 3) == 0) return hr;
    // Copied, so that the caller's pointer does not depend on the local record; it holds until the
    // next item is matched.
    control->itemInfo.assign(item.info.data, item.info.data + item.info.length);
    if (itemInfo != nullptr)
        *itemInfo = {static_cast<std::uint16_t>(control->itemInfo.size()), control->itemInfo.data()};
    return hr;
}
