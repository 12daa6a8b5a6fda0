// The client's containers: CPtrList, a doubly linked list of untyped item pointers with one cursor
// that positioning operations move, and CObjectList, a list of objects it can delete. Neither owns
// what CPtrList holds, neither is thread-safe: one thread uses a list at a time. Items are never null
// (a walk takes a null item for the end of the list).
#pragma once

namespace qpcl {

class CPtrList {
  public:
    struct Node {
        Node* next;
        Node* prev;
        void* item;
    };
    // Negative, zero or positive when `a` sorts before, with or after `b`.
    using Compare = int (*)(void* a, void* b);

    CPtrList() = default;
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;
    ~CPtrList() { RemoveAll(); }

    // Frees every node, never an item.
    void RemoveAll();
    // The adding operations return the new item's index, or -1 when no node could be allocated (the list
    // is then unchanged); the cursor ends on the new node, except InsertAt in the middle (see there).
    int AddHead(void* item);
    int AddTail(void* item);
    // Index > count appends, index <= 0 prepends; in the middle the cursor stays on the node before.
    int InsertAt(void* item, int index);
    int InsertBefore(void* item, void* reference);
    int InsertAfter(void* item, void* reference);

    // Null when out of range (cursor unchanged then); else the cursor is on the item's node.
    void* GetAt(int index);
    void* RemoveAt(int index);
    void* RemoveHead();
    void* RemoveTail();
    void Remove(void* item);
    void RemoveNode(Node* node);
    Node* FindNode(void* item);

    void* GetFirst();
    void* GetLast();
    // From a null cursor GetNext starts at the first item and GetPrev at the last; past the end both
    // return null and clear the cursor.
    void* GetNext();
    void* GetPrev();

    // Quicksort by `compare` (not stable); true when any item changed place.
    bool Sort(Compare compare);

    int Count() const { return count_; }
    Node* Cursor() const { return cursor_; }

  private:
    Node* NewNode(void* item);
    void SortRange(int lo, int hi);
    int Partition(int lo, int hi);
    void Exchange(int a, int b);

    Node* first_ = nullptr;
    Node* last_ = nullptr;
    Node* cursor_ = nullptr;
    int count_ = 0;
    bool moved_ = false;
    Compare compare_ = nullptr;
};

// A list of objects deleted through their virtual destructors by DeleteAll; the destructor frees the
// nodes only.
class CObjectList {
  public:
    // The base of the objects a CObjectList deletes.
    class Object {
      public:
        virtual ~Object() = default;
    };

    virtual ~CObjectList() = default;
    int AddTail(Object* object) { return list_.AddTail(object); }
    Object* GetAt(int index) { return static_cast<Object*>(list_.GetAt(index)); }
    int Count() const { return list_.Count(); }
    // Removes and deletes every item, from the head on.
    void DeleteAll();
    CPtrList& List() { return list_; }

  private:
    CPtrList list_;
};

}  // namespace qpcl
