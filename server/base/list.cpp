// Doubly linked list of memory-manager blocks: each item block holds its links, then the caller's data.
#include "server/base/list.h"

#include <utility>
#include <vector>

#include "server/base/memory_manager.h"

namespace {

// Keeps a list as one header block plus one block per item, chained by memory-manager handles
// rather than addresses. Callers get the address behind an item's links, and the routines step
// back from it to reach them, so an item must be locked while its address is in use. Insertions
// meet in NewItem, which fixes the neighbours, the ends and the count under the header's lock.
struct ListHeader {
    MM_VOID first;
    MM_VOID last;
    uint16_t count;
    uint16_t itemSize;
};

// The links lie directly before the item data, so an item is found from its data address.
struct ItemLinks {
    MM_VOID next;
    MM_VOID prev;
    MM_VOID self;
};

constexpr uint16_t kMaxCount = 0xFFFF;

// Valid only for a locked item: the memory manager's test model may shift a block's contents at
// the last unlock.
ItemLinks* LinksOf(void* data)
{
    return reinterpret_cast<ItemLinks*>(static_cast<uint8_t*>(data) - sizeof(ItemLinks));
}
void* DataOf(void* block)
{
    return static_cast<uint8_t*>(block) + sizeof(ItemLinks);
}

// Locks an item block and returns its data address, or null.
void* LockItem(MM_VOID item)
{
    return item ? (KtrmmLock(item) ? DataOf(item) : nullptr) : nullptr;
}

// Sets a link field of a neighbour item that the caller does not hold locked.
template <class F>
void WithLinks(MM_VOID item, F&& change)
{
    if (!item) return;
    KtrmmLockGuard<ItemLinks> links(item);
    if (links) change(*links.get());
}

// Makes a new item block linked between `prev` and `next` (either may be null) and returns its data, locked.
void* NewItem(MM_VOID list, MM_VOID prev, MM_VOID next)
{
    KtrmmLockGuard<ListHeader> header(list);
    // The count is 16 bits wide, so one more item would wrap it to 0.
    if (!header || header->count == kMaxCount) return nullptr;
    MM_VOID item = nullptr;
    auto* links =
        static_cast<ItemLinks*>(KtrmmAllocLocked(sizeof(ItemLinks) + header->itemSize, &item, true));
    // Nothing has been linked yet, so a failed allocation leaves the list as it was.
    if (!links) return nullptr;
    links->next = next;
    links->prev = prev;
    links->self = item;
    WithLinks(prev, [&](ItemLinks& p) { p.next = item; });
    WithLinks(next, [&](ItemLinks& n) { n.prev = item; });
    // A missing neighbour marks an end of the list. In an empty list both are null, and the item
    // becomes first and last.
    if (!prev) header->first = item;
    if (!next) header->last = item;
    ++header->count;
    return DataOf(links);
}

}  // namespace

MM_VOID KtrlstCreate(uint16_t itemSize)
{
    MM_VOID list = KtrmmAlloc(sizeof(ListHeader), true);
    if (!list) return nullptr;
    if (KtrmmLockGuard<ListHeader> header(list); header) header->itemSize = itemSize;
    return list;
}

void KtrlstDestroy(MM_VOID list)
{
    if (!list) return;
    MM_VOID item = nullptr;
    if (KtrmmLockGuard<ListHeader> header(list); header) item = header->first;
    while (item) {
        MM_VOID next = nullptr;
        // The link must be read before the block is freed.
        if (KtrmmLockGuard<ItemLinks> links(item); links) next = links->next;
        KtrmmFree(item);
        item = next;
    }
    KtrmmFree(list);
}

void* KtrlstAppend(MM_VOID list)
{
    MM_VOID last = nullptr;
    if (KtrmmLockGuard<ListHeader> header(list); header)
        last = header->last;
    else
        return nullptr;
    return NewItem(list, last, nullptr);
}

void* KtrlstPrepend(MM_VOID list)
{
    MM_VOID first = nullptr;
    if (KtrmmLockGuard<ListHeader> header(list); header)
        first = header->first;
    else
        return nullptr;
    return NewItem(list, nullptr, first);
}

void* KtrlstInsertBefore(MM_VOID list, void* item)
{
    if (!item) return nullptr;
    const ItemLinks* links = LinksOf(item);
    // Reads the links directly, so the caller must hold `item` locked; it stays locked. For the
    // first item `prev` is null, which makes the new item the head.
    return NewItem(list, links->prev, links->self);
}

void* KtrlstFirst(MM_VOID list)
{
    KtrmmLockGuard<ListHeader> header(list);
    return header ? LockItem(header->first) : nullptr;
}

void* KtrlstLast(MM_VOID list)
{
    KtrmmLockGuard<ListHeader> header(list);
    return header ? LockItem(header->last) : nullptr;
}

void* KtrlstGet(MM_VOID list, uint16_t index)
{
    MM_VOID item = nullptr;
    {
        KtrmmLockGuard<ListHeader> header(list);
        if (!header || index >= header->count) return nullptr;
        item = header->first;
    }
    // Follows `index` links from the head, locking each item only while its link is read. Index 2
    // takes two steps.
    for (uint16_t i = 0; i < index && item; ++i) {
        KtrmmLockGuard<ItemLinks> links(item);
        item = links ? links->next : nullptr;
    }
    return LockItem(item);
}

void* KtrlstNext(void* item)
{
    if (!item) return nullptr;
    const ItemLinks* links = LinksOf(item);
    // The neighbour is fetched before the unlock, after which the links may no longer be read at
    // this address.
    MM_VOID next = links->next;
    KtrmmUnlock(links->self);
    return LockItem(next);
}

void* KtrlstPrev(void* item)
{
    if (!item) return nullptr;
    const ItemLinks* links = LinksOf(item);
    MM_VOID prev = links->prev;
    KtrmmUnlock(links->self);
    return LockItem(prev);
}

void KtrlstRelease(void* item)
{
    if (item) KtrmmUnlock(LinksOf(item)->self);
}

void KtrlstRemove(MM_VOID list, void* item)
{
    if (!item) return;
    KtrmmLockGuard<ListHeader> header(list);
    if (!header) return;
    // A copy, because the links are still needed for the unlock and the free.
    const ItemLinks links = *LinksOf(item);
    if (links.prev)
        WithLinks(links.prev, [&](ItemLinks& p) { p.next = links.next; });
    else
        header->first = links.next;
    if (links.next)
        WithLinks(links.next, [&](ItemLinks& n) { n.prev = links.prev; });
    else
        header->last = links.prev;
    --header->count;
    // The unlock comes first, as the test model refuses a plain free of a locked block.
    KtrmmUnlock(links.self);
    KtrmmFree(links.self);
}

uint16_t KtrlstCount(MM_VOID list)
{
    KtrmmLockGuard<ListHeader> header(list);
    // A header that cannot be locked counts as 0, so KtrlstIsEmpty then returns 1.
    return header ? header->count : 0;
}

int KtrlstIsEmpty(MM_VOID list)
{
    return KtrlstCount(list) == 0 ? 1 : 0;
}

void KtrlstSort(MM_VOID list, KtrlstCompare compare)
{
    KtrmmLockGuard<ListHeader> header(list);
    if (!header || !compare || header->count < 2) return;

    // Every item stays locked while the order is worked out; each exchange swaps two places, which is
    // what makes the sort unstable, exactly as exchanging the two items in the chain would.
    std::vector<MM_VOID> items;
    // Reserving before any item is locked means that running out of memory here leaves no item
    // lock behind.
    items.reserve(header->count);
    for (MM_VOID item = header->first; item;) {
        auto* links = static_cast<ItemLinks*>(KtrmmLock(item));
        if (!links) break;
        items.push_back(item);
        item = links->next;
    }
    // With 2a, 2b, 1 the first pass swaps 2a and 1, giving 1, 2b, 2a: the equal items have changed
    // order.
    for (size_t pos = 0; pos + 1 < items.size(); ++pos) {
        size_t best = pos;
        for (size_t i = pos + 1; i < items.size(); ++i)
            if (compare(DataOf(items[i]), DataOf(items[best])) < 0) best = i;
        if (best != pos) std::swap(items[pos], items[best]);
    }
    // Rewrites only the links, using each handle as the block's address while it is locked. Blocks
    // do not move, so item addresses held by the caller stay valid.
    for (size_t i = 0; i < items.size(); ++i) {
        auto* links = static_cast<ItemLinks*>(items[i]);
        links->prev = i > 0 ? items[i - 1] : nullptr;
        links->next = i + 1 < items.size() ? items[i + 1] : nullptr;
    }
    header->first = items.front();
    header->last = items.back();
    for (MM_VOID item : items)
        KtrmmUnlock(item);
}
