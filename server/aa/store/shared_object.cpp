/*
 * Keeps reference-counted objects in a linked list keyed by month. Each node owns one reference to
 * its index, taken in Add and given back by the node's destructor. The list lock guards the chain,
 * while each object's own lock guards its count.
 */
#include "server/aa/store/shared_object.h"

#include <new>

CSharedObj::CSharedObj() { objectLock_.Init(); }

CSharedObj::~CSharedObj() { objectLock_.Destroy(); }

uint32_t CSharedObj::AddRef()
{
    IndexLockGuard guard(objectLock_);
    if (guard.result() != 0) return refCount_;
    return ++refCount_;
}

uint32_t CSharedObj::Release()
{
    uint32_t count;
    {
        // The inner scope frees the lock before the delete, because the lock is a member of the
        // object being destroyed. If locking fails, the count stays as it is and nothing is
        // deleted.
        IndexLockGuard guard(objectLock_);
        if (guard.result() != 0) return refCount_;
        count = --refCount_;
    }
    if (count == 0) delete this;
    return count;
}

CIdxNode::CIdxNode(int32_t m, CSharedObj* idx) : month(m), index(idx) {}

CIdxNode::~CIdxNode()
{
    if (index) index->Release();
    // Deletes the chain iteratively so a long list cannot exhaust the stack.
    CIdxNode* node = next;
    while (node) {
        CIdxNode* after = node->next;
        // Cut off first, so the node's own destructor finds no chain to walk.
        node->next = nullptr;
        delete node;
        node = after;
    }
}

CIdxList::CIdxList() { listLock_.Init(); }

CIdxList::~CIdxList()
{
    delete head_;
    listLock_.Destroy();
}

IndexLayerStatus CIdxList::Add(int32_t month, CSharedObj* index)
{
    if (!index) return idx::Failure(idx::kClassShared, idx::kBadArgument);
    IndexLockGuard guard(listLock_);
    if (guard.result() != 0) return guard.result();
    CIdxNode** tail = &head_;
    for (; *tail; tail = &(*tail)->next)
        if ((*tail)->month == month) return 1;
    // Built with a null index so that a failed allocation leaves the reference count untouched.
    auto* node = new (std::nothrow) CIdxNode(month, nullptr);
    if (!node) return idx::Failure(idx::kClassShared, idx::kNoMemory);
    index->AddRef();
    node->index = index;
    *tail = node;
    return 0;
}

CSharedObj* CIdxList::Find(int32_t month)
{
    IndexLockGuard guard(listLock_);
    if (guard.result() != 0) return nullptr;
    for (CIdxNode* node = head_; node; node = node->next) {
        if (node->month != month) continue;
        // Counted while the list is still locked, so a concurrent Remove cannot drop the last
        // reference first; the caller must Release it.
        node->index->AddRef();
        return node->index;
    }
    return nullptr;
}

IndexLayerStatus CIdxList::Remove(int32_t month)
{
    CIdxNode* found = nullptr;
    {
        IndexLockGuard guard(listLock_);
        if (guard.result() != 0) return guard.result();
        for (CIdxNode** link = &head_; *link; link = &(*link)->next) {
            if ((*link)->month != month) continue;
            found = *link;
            *link = found->next;
            // Without this cut, deleting the node would also delete every month after it.
            found->next = nullptr;
            break;
        }
    }
    if (!found) return 1;
    delete found;  // releases its index outside the list lock
    return 0;
}

IndexLayerStatus CIdxList::CheckLock()
{
    IndexLayerStatus rc = listLock_.Lock();
    if (rc != 0) return rc;
    return listLock_.Unlock();
}
