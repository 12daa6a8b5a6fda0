/*
 * Checks a linked list of fixed-size items: creation, insertion, walks, removal and sorting. Items
 * obtained by appending, inserting or index are released after use, while a walk hands each item
 * on to the next step. The tests read the list from both ends, so a wrong link in either direction
 * shows.
 */
#include "server/base/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Item {
    int value;
};

// Appends the values in order and returns the new list.
MM_VOID ListOf(std::initializer_list<int> values)
{
    MM_VOID list = KtrlstCreate(sizeof(Item));
    for (int v : values) {
        auto* item = static_cast<Item*>(KtrlstAppend(list));
        item->value = v;
        KtrlstRelease(item);
    }
    return list;
}

std::vector<int> Forward(MM_VOID list)
{
    std::vector<int> out;
    // The loop has no release of its own: each item goes to KtrlstNext, and the walk ends at null.
    for (auto* item = static_cast<Item*>(KtrlstFirst(list)); item;
         item = static_cast<Item*>(KtrlstNext(item)))
        out.push_back(item->value);
    return out;
}

std::vector<int> Backward(MM_VOID list)
{
    std::vector<int> out;
    // Each value is put at the front, so a sound list gives the same vector here as in Forward.
    for (auto* item = static_cast<Item*>(KtrlstLast(list)); item; item = static_cast<Item*>(KtrlstPrev(item)))
        out.insert(out.begin(), item->value);
    return out;
}

TEST(List, EmptyList)
{
    MM_VOID list = KtrlstCreate(sizeof(Item));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(KtrlstFirst(list), nullptr);
    EXPECT_EQ(KtrlstLast(list), nullptr);
    EXPECT_EQ(KtrlstIsEmpty(list), 1);
    EXPECT_EQ(KtrlstGet(list, 0), nullptr);
    KtrlstDestroy(list);
}

TEST(List, WalksInBothDirections)
{
    MM_VOID list = ListOf({1, 2, 3});
    EXPECT_EQ(Forward(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Backward(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(KtrlstCount(list), 3);
    auto* second = static_cast<Item*>(KtrlstGet(list, 1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->value, 2);
    KtrlstRelease(second);
    EXPECT_EQ(KtrlstGet(list, 3), nullptr) << "an index equal to the count";
    KtrlstDestroy(list);
}

TEST(List, InsertsAtEveryPlace)
{
    MM_VOID list = ListOf({2, 4});
    auto* head = static_cast<Item*>(KtrlstPrepend(list));
    head->value = 1;
    KtrlstRelease(head);
    auto* four = static_cast<Item*>(KtrlstGet(list, 2));
    // After the prepend the list is 1, 2, 4, so index 2 is the 4 and the new item lands between 2
    // and 4. The 4 stays held during the insertion and is released afterwards.
    auto* three = static_cast<Item*>(KtrlstInsertBefore(list, four));
    three->value = 3;
    KtrlstRelease(three);
    KtrlstRelease(four);
    auto* first = static_cast<Item*>(KtrlstFirst(list));
    // Inserting before the first item must also move the head of the list.
    auto* zero = static_cast<Item*>(KtrlstInsertBefore(list, first));
    zero->value = 0;
    KtrlstRelease(zero);
    KtrlstRelease(first);
    EXPECT_EQ(Forward(list), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Backward(list), (std::vector<int>{0, 1, 2, 3, 4}));
    KtrlstDestroy(list);
}

TEST(List, RemovesHeadMiddleTailAndOnly)
{
    struct Case {
        std::initializer_list<int> values;
        uint16_t remove;
        std::vector<int> left;
    };
    // Removing the only item must leave both ends empty.
    const Case cases[] = {
        {{1, 2, 3}, 0, {2, 3}},
        {{1, 2, 3}, 1, {1, 3}},
        {{1, 2, 3}, 2, {1, 2}},
        {{7}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remove);
        MM_VOID list = ListOf(c.values);
        // The item from KtrlstGet goes straight to the removal and is not released or used
        // afterwards.
        KtrlstRemove(list, KtrlstGet(list, c.remove));
        EXPECT_EQ(Forward(list), c.left);
        EXPECT_EQ(Backward(list), c.left);
        EXPECT_EQ(KtrlstCount(list), c.left.size());
        KtrlstDestroy(list);
    }
}

TEST(List, SortsAscending)
{
    struct Case {
        std::initializer_list<int> values;
        std::vector<int> sorted;
    };
    const Case cases[] = {
        {{3, 1, 2}, {1, 2, 3}},       {{1}, {1}}, {{2, 1}, {1, 2}}, {{5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}},
        {{2, 2, 1, 1}, {1, 1, 2, 2}},
    };
    for (const auto& c : cases) {
        MM_VOID list = ListOf(c.values);
        // The difference of two values is negative, zero or positive as the sort expects. It
        // cannot overflow with the small numbers used here.
        KtrlstSort(list, [](const void* a, const void* b) {
            return static_cast<const Item*>(a)->value - static_cast<const Item*>(b)->value;
        });
        EXPECT_EQ(Forward(list), c.sorted);
        EXPECT_EQ(Backward(list), c.sorted);
        KtrlstDestroy(list);
    }
}

}  // namespace
