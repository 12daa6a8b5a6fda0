// Reference-counted base of the index layer's objects and the table of open month indexes. An object lives
// while references remain; whoever creates one holds the first reference and gives it back with Release.
#pragma once

#include <cstdint>

#include "server/aa/store/index_lock.h"

class CSharedObj {
  public:
    CSharedObj();
    virtual ~CSharedObj();
    CSharedObj(const CSharedObj&) = delete;
    CSharedObj& operator=(const CSharedObj&) = delete;

    // Count + 1 under the object lock; returns the count (unchanged when the lock fails). Any thread.
    uint32_t AddRef();
    // Count - 1 under the object lock; at 0 the object deletes itself. Returns the new count (unchanged when
    // the lock fails). Any thread; the caller must not touch the object after its last Release.
    uint32_t Release();

  protected:
    IndexLock objectLock_;

  private:
    uint32_t refCount_ = 1;
};

// One listed month: its YYYYMM number and a counted reference to its index.
class CIdxNode {
  public:
    CIdxNode(int32_t month, CSharedObj* index);
    // Releases the index and deletes the rest of the chain after this node.
    virtual ~CIdxNode();
    CIdxNode(const CIdxNode&) = delete;
    CIdxNode& operator=(const CIdxNode&) = delete;

    int32_t month;
    CSharedObj* index;
    CIdxNode* next = nullptr;
};

// Unsorted list of month indexes, keys unique, new months at the tail. Holds one reference to each index.
class CIdxList : public CSharedObj {
  public:
    CIdxList();
    ~CIdxList() override;

    // Lists `index` under `month`, taking a reference. 0; 1 when the month is already listed (nothing
    // changes); 0x8000f0ae for a null index; the lock's failure when the list lock cannot be had.
    IndexLayerStatus Add(int32_t month, CSharedObj* index);
    // The month's index with a new reference the caller releases, or null (also when the lock fails).
    CSharedObj* Find(int32_t month);
    // Unlists the month and releases its reference: 0, or 1 when it is not listed.
    IndexLayerStatus Remove(int32_t month);
    // Takes and frees the list lock once; returns the lock's result.
    IndexLayerStatus CheckLock();

  private:
    CIdxNode* head_ = nullptr;
    IndexLock listLock_;
};
