// CPtrList and CObjectList.
#include "client/win32/imclient/ptr_list.h"

#include <new>

namespace qpcl {

// Keeps item pointers in a doubly linked chain and reaches them by position, by pointer value or
// step by step. One shared cursor carries a lookup's result to the operation that follows: GetAt
// and FindNode leave it on a node, and removal and insertion work from there, so a lookup disturbs
// a walk in progress. Sorting runs from Sort through SortRange and Partition to Exchange, which
// swaps two items by removing and reinserting them.
CPtrList::Node* CPtrList::NewNode(void* item)
{
    Node* node = new (std::nothrow) Node;
    if (node != nullptr) *node = Node{nullptr, nullptr, item};
    return node;
}

void CPtrList::RemoveAll()
{
    for (Node* node = first_; node != nullptr;) {
        Node* next = node->next;
        delete node;
        node = next;
    }
    first_ = last_ = cursor_ = nullptr;
    count_ = 0;
}

int CPtrList::AddHead(void* item)
{
    Node* node = NewNode(item);
    if (node == nullptr) return -1;
    node->next = first_;
    if (first_ != nullptr) first_->prev = node;
    first_ = node;
    if (last_ == nullptr) last_ = node;
    ++count_;
    cursor_ = node;
    return 0;
}

int CPtrList::AddTail(void* item)
{
    Node* node = NewNode(item);
    if (node == nullptr) return -1;
    node->prev = last_;
    if (last_ != nullptr) last_->next = node;
    last_ = node;
    if (first_ == nullptr) first_ = node;
    cursor_ = node;
    return count_++;
}

int CPtrList::InsertAt(void* item, int index)
{
    // From a null cursor the first GetNext lands on the head, so index 2 in a list of four takes
    // two steps, stops on node 1 and links the new node behind it.
    cursor_ = nullptr;
    int steps = 0;
    if (index > 0) {
        while (steps < index && GetNext() != nullptr)
            ++steps;
    }
    if (steps == 0) return AddHead(item);
    // Past this line the cursor has a successor, which the relinking below dereferences.
    if (cursor_ == nullptr || cursor_ == last_) return AddTail(item);
    Node* node = NewNode(item);
    if (node == nullptr) return -1;
    node->prev = cursor_;
    node->next = cursor_->next;
    cursor_->next->prev = node;
    cursor_->next = node;
    ++count_;
    return steps;
}

int CPtrList::InsertBefore(void* item, void* reference)
{
    Node* at = FindNode(reference);
    if (at == nullptr) return AddTail(item);
    if (at == first_) return AddHead(item);
    Node* node = NewNode(item);
    if (node == nullptr) return -1;
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
    ++count_;
    cursor_ = node;
    int index = 0;
    for (Node* n = first_; n != node; n = n->next)
        ++index;
    return index;
}

int CPtrList::InsertAfter(void* item, void* reference)
{
    Node* at = FindNode(reference);
    if (at == nullptr || at == last_) return AddTail(item);
    Node* node = NewNode(item);
    if (node == nullptr) return -1;
    node->prev = at;
    node->next = at->next;
    at->next->prev = node;
    at->next = node;
    ++count_;
    cursor_ = node;
    int index = 0;
    for (Node* n = first_; n != node; n = n->next)
        ++index;
    return index;
}

void* CPtrList::GetAt(int index)
{
    if (index < 0 || index >= count_) return nullptr;
    if (index == 0) {
        cursor_ = first_;
        return first_->item;
    }
    // From a null cursor the first step lands on an end node, and the walk starts at the nearer
    // end: with five items, index 1 takes two GetNext calls and index 3 two GetPrev calls.
    cursor_ = nullptr;
    if (index < count_ - index) {
        for (int k = 0; k < index + 1; ++k)
            GetNext();
    } else {
        for (int k = 0; k < count_ - index; ++k)
            GetPrev();
    }
    return cursor_ != nullptr ? cursor_->item : nullptr;
}

void* CPtrList::RemoveAt(int index)
{
    void* item = GetAt(index);
    if (item == nullptr) return nullptr;
    RemoveNode(cursor_);
    return item;
}

void* CPtrList::RemoveHead()
{
    Node* node = first_;
    if (node == nullptr) return nullptr;
    first_ = node->next;
    if (first_ != nullptr) first_->prev = nullptr;
    else last_ = nullptr;
    --count_;
    cursor_ = first_;
    void* item = node->item;
    delete node;
    return item;
}

void* CPtrList::RemoveTail()
{
    Node* node = last_;
    if (node == nullptr) return nullptr;
    last_ = node->prev;
    if (last_ != nullptr) last_->next = nullptr;
    else first_ = nullptr;
    --count_;
    cursor_ = last_;
    void* item = node->item;
    delete node;
    return item;
}

void CPtrList::Remove(void* item)
{
    RemoveNode(FindNode(item));
}

void CPtrList::RemoveNode(Node* node)
{
    if (node == nullptr) return;
    // End nodes go through RemoveHead or RemoveTail, which maintain first_ and last_; the code
    // below can then rely on both neighbours.
    if (node == first_) {
        RemoveHead();
        return;
    }
    if (node == last_) {
        RemoveTail();
        return;
    }
    node->prev->next = node->next;
    node->next->prev = node->prev;
    if (cursor_ == node) cursor_ = node->next;
    --count_;
    delete node;
}

CPtrList::Node* CPtrList::FindNode(void* item)
{
    // Compares pointers, not contents; of duplicates, the one nearest the head is found.
    for (cursor_ = first_; cursor_ != nullptr && cursor_->item != nullptr; cursor_ = cursor_->next)
        if (cursor_->item == item) return cursor_;
    cursor_ = nullptr;
    return nullptr;
}

void* CPtrList::GetFirst()
{
    cursor_ = first_;
    return cursor_ != nullptr ? cursor_->item : nullptr;
}

void* CPtrList::GetLast()
{
    cursor_ = last_;
    return cursor_ != nullptr ? cursor_->item : nullptr;
}

void* CPtrList::GetNext()
{
    cursor_ = cursor_ == nullptr ? first_ : cursor_->next;
    return cursor_ != nullptr ? cursor_->item : nullptr;
}

void* CPtrList::GetPrev()
{
    cursor_ = cursor_ == nullptr ? last_ : cursor_->prev;
    return cursor_ != nullptr ? cursor_->item : nullptr;
}

bool CPtrList::Sort(Compare compare)
{
    if (count_ < 2) return false;
    compare_ = compare;
    moved_ = false;
    SortRange(0, count_ - 1);
    return moved_;
}

void CPtrList::SortRange(int lo, int hi)
{
    // The left part recurses, the right part iterates.
    while (lo < hi) {
        const int p = Partition(lo, hi);
        SortRange(lo, p - 1);
        lo = p + 1;
    }
}

// Puts the range's last item, the pivot, at its final place and returns that index. i stops at an
// item above the pivot, j at one below it, and the two are swapped until the indexes cross. With
// 3, 1, 2 the pivot is 2: 3 and 1 change places, then i rests on 3, which changes places with the
// pivot, giving 1, 2, 3 and index 1.
int CPtrList::Partition(int lo, int hi)
{
    void* pivot = GetAt(hi);
    int i = lo;
    int j = hi;
    for (;;) {
        while (i < hi && compare_(GetAt(i), pivot) <= 0)
            ++i;
        while (j >= lo) {
            if (compare_(GetAt(j), pivot) < 0) break;
            --j;
            if (j < lo) break;
        }
        if (i < j) {
            Exchange(i, j);
            continue;
        }
        Exchange(i, hi);
        return i;
    }
}

void CPtrList::Exchange(int a, int b)
{
    if (a >= b) return;
    // The higher index is removed first so that a still names its item, and a is refilled first so
    // that b is the right index again. Nodes are freed and remade here, so a Node pointer kept
    // across a sort can be stale.
    void* itemB = RemoveAt(b);
    void* itemA = RemoveAt(a);
    InsertAt(itemB, a);
    InsertAt(itemA, b);
    moved_ = true;
}

void CObjectList::DeleteAll()
{
    // Each object leaves the list before its destructor runs. The cast from void* needs items
    // stored as Object*, including those added through List().
    while (void* item = list_.RemoveHead())
        delete static_cast<Object*>(item);
}

}  // namespace qpcl
