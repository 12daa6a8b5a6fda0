// Doubly linked list of fixed-size items, each item a memory-manager block of its own.
// Callers only see item data addresses, returned locked; they hand an address back to move on, release
// or remove it. The list has no lock of its own: its owner serialises access.
#pragma once

#include <cstdint>

#include "server/base/types.h"

// A new empty list of items of `itemSize` bytes; null when memory is short. Free it with KtrlstDestroy.
MM_VOID KtrlstCreate(uint16_t itemSize);
// Frees every item and the list itself. A null list is ignored.
void KtrlstDestroy(MM_VOID list);

// A new zero-filled item at the end (Append), at the head (Prepend) or before `item` (InsertBefore);
// returns its data, locked, or null when memory is short or the list holds 65535 items.
void* KtrlstAppend(MM_VOID list);
void* KtrlstPrepend(MM_VOID list);
void* KtrlstInsertBefore(MM_VOID list, void* item);

// The first, last or index-th (0-based) item's data, locked; null when there is none.
void* KtrlstFirst(MM_VOID list);
void* KtrlstLast(MM_VOID list);
void* KtrlstGet(MM_VOID list, uint16_t index);
// Unlock `item` and return the next or previous item's data, locked; null at the end.
void* KtrlstNext(void* item);
void* KtrlstPrev(void* item);
// Unlocks an item returned by the routines above.
void KtrlstRelease(void* item);
// Unlinks, unlocks and frees the item.
void KtrlstRemove(MM_VOID list, void* item);

uint16_t KtrlstCount(MM_VOID list);
// 1 when the list has no item.
int KtrlstIsEmpty(MM_VOID list);

// Sorts ascending: `compare` gets two item data addresses and is negative when the first sorts first.
// A selection sort: not stable, quadratic in the count.
using KtrlstCompare = int (*)(const void* a, const void* b);
void KtrlstSort(MM_VOID list, KtrlstCompare compare);
