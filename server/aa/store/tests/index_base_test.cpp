// Reference counting, the month table and lock failures of the index layer's base objects.
#include <gtest/gtest.h>

#include "server/aa/store/index_status.h"
#include "server/aa/store/shared_object.h"
#include "server/aa/store/tests/shared_probe.h"

namespace {

// Class and reason sit in separate digits: the two lock failures share 0x808e and differ in their
// last digits, 0c5 and 0b5. Continues is no plain test for failure: 0 and 2 go on, but 1 stops
// although it is not a failure code.
TEST(IndexStatus, CodesCarryClassAndReason)
{
    struct Case { uint32_t ss, rrr, code; };
    const Case cases[] = {
        {idx::kClassLock, idx::kLockCreate, 0x808ef0c5}, {idx::kClassLock, idx::kLockWait, 0x808ef0b5},
        {idx::kClassShared, idx::kBadArgument, 0x8000f0ae}, {idx::kClassShared, idx::kNoMemory, 0x8000f000},
        {idx::kClassAdmin, idx::kHitsShort, 0x8091f110},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<uint32_t>(idx::Failure(c.ss, c.rrr)), c.code);
    EXPECT_TRUE(idx::Continues(0));
    EXPECT_TRUE(idx::Continues(2));
    EXPECT_FALSE(idx::Continues(1));
    EXPECT_FALSE(idx::Continues(idx::Failure(idx::kClassIndex, idx::kAlreadyOpen)));
}

// A new object already carries its creator's reference, so the first AddRef returns 2. The counter
// lives outside the probe and can still be read after the delete.
TEST(SharedObject, LastReleaseDeletesOnce)
{
    int deaths = 0;
    auto* probe = new Probe(&deaths);
    EXPECT_EQ(probe->AddRef(), 2u);
    EXPECT_EQ(probe->Release(), 1u);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_EQ(deaths, 1);
}

// The first lock never had Init called and has only a failed status. Lock and Unlock hand that
// status back, and Destroy must cope with the absence of a semaphore.
TEST(SharedObject, BrokenLockFailsEveryUseAndLeavesCount)
{
    IndexLock lock;
    lock.status = idx::Failure(idx::kClassLock, idx::kLockCreate);
    EXPECT_EQ(lock.Lock(), lock.status);
    EXPECT_EQ(lock.Unlock(), lock.status);
    lock.Destroy();

    IndexLock good;
    ASSERT_EQ(good.Init(), 0);
    EXPECT_EQ(good.Lock(), 0);
    // A timeout of 0 fails at once instead of waiting. The lock does not recurse, so even the
    // thread holding it is refused.
    EXPECT_EQ(good.Lock(0), idx::Failure(idx::kClassLock, idx::kLockWait));  // already held
    EXPECT_EQ(good.Unlock(), 0);
    good.Destroy();
    EXPECT_EQ(good.sem, nullptr);
}

// Traces the count of a: 1 from its creator, 2 once listed, 3 after Find, back to 2 when the found
// reference is released, then 1 when the creator lets go. Remove drops the last one and deletes
// it.
TEST(IdxList, AddFindRemoveKeepReferencesExact)
{
    int deaths = 0;
    auto* list = new CIdxList;
    ASSERT_EQ(list->CheckLock(), 0);
    auto* a = new Probe(&deaths);
    auto* b = new Probe(&deaths);
    EXPECT_EQ(list->Add(200603, a), 0);
    EXPECT_EQ(list->Add(200604, b), 0);
    EXPECT_EQ(list->Add(200603, b), 1);  // already listed: no second reference, index unchanged
    EXPECT_EQ(list->Add(200605, nullptr), idx::Failure(idx::kClassShared, idx::kBadArgument));

    CSharedObj* found = list->Find(200603);
    EXPECT_EQ(found, a);
    found->Release();
    EXPECT_EQ(list->Find(200612), nullptr);

    a->Release();  // only the list's references remain
    b->Release();
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(list->Remove(200603), 0);
    EXPECT_EQ(deaths, 1);
    // Removing a month that is not listed gives 1, which is neither success nor a failure code.
    EXPECT_EQ(list->Remove(200603), 1);
    EXPECT_EQ(list->Find(200603), nullptr);

    auto* c = new Probe(&deaths);
    EXPECT_EQ(list->Add(200606, c), 0);
    list->Release();  // deleting the list releases each listed index once
    EXPECT_EQ(deaths, 2);  // b went with the list; c keeps its creator's reference
    EXPECT_EQ(c->Release(), 0u);
    EXPECT_EQ(deaths, 3);
}

}  // namespace
