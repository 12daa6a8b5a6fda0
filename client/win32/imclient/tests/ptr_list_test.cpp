// CPtrList and CObjectList: positioning, the cursor after each operation, insertion indexes, removal
// and the quicksort's "moved" answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/win32/imclient/ptr_list.h"

namespace {

using qpcl::CObjectList;
using qpcl::CPtrList;

// The lists hold addresses, and most tests need just the identity of an item, so the values in
// this array do not matter. Order gets a number back by subtracting the start of the array.
int items[10];

void* Item(int n)
{
    return &items[n];
}

// The items' numbers from the first on.
std::vector<int> Order(CPtrList& list)
{
    std::vector<int> out;
    // Walking the list moves its cursor, so a test that checks the cursor has to do so before
    // calling Order.
    for (void* p = list.GetFirst(); p != nullptr; p = list.GetNext())
        out.push_back(static_cast<int>(static_cast<int*>(p) - items));
    return out;
}

void Fill(CPtrList& list, std::initializer_list<int> numbers)
{
    for (int n : numbers)
        list.AddTail(Item(n));
}

void* CursorItem(CPtrList& list)
{
    // A list may have no current node, which is reported as a null item.
    return list.Cursor() != nullptr ? list.Cursor()->item : nullptr;
}

// Each call starts from the cursor the previous one left, so the order of the lines matters. An
// index equal to the count is refused and leaves the cursor alone. Stepping past either end
// answers null once; the following step enters at the opposite end, so GetNext gives item 0 and
// GetPrev gives item 3.
TEST(PtrList, PositioningMovesTheCursor)
{
    CPtrList list;
    Fill(list, {0, 1, 2, 3});
    EXPECT_EQ(list.GetAt(1), Item(1));
    EXPECT_EQ(list.GetAt(4), nullptr);  // index = count: cursor left where it was
    EXPECT_EQ(CursorItem(list), Item(1));
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(2), Item(2));  // two steps back from the end
    EXPECT_EQ(list.GetLast(), Item(3));
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_EQ(list.GetNext(), Item(0));  // starts again at the first
    EXPECT_EQ(list.GetPrev(), nullptr);
    EXPECT_EQ(list.GetPrev(), Item(3));
}

// Each case inserts item 9 into a fresh list 0, 1, 2. Indexes out of range are clamped: 7 appends
// at 3 and -2 inserts at 0. A neighbour that is not in the list also leads to an append. The
// cursor lands on the new item except with InsertAt in the middle, where it stays on the item
// before it, here 0.
TEST(PtrList, InsertionsReturnTheIndexTheItemStandsAt)
{
    struct Case {
        const char* name;
        int (*insert)(CPtrList&);
        int index;
        std::vector<int> order;
        int cursor;  // item the cursor is on afterwards
    };
    const Case cases[] = {
        {"at past the end", [](CPtrList& l) { return l.InsertAt(Item(9), 7); }, 3, {0, 1, 2, 9}, 9},
        {"at 0", [](CPtrList& l) { return l.InsertAt(Item(9), 0); }, 0, {9, 0, 1, 2}, 9},
        {"at -2", [](CPtrList& l) { return l.InsertAt(Item(9), -2); }, 0, {9, 0, 1, 2}, 9},
        {"at the middle", [](CPtrList& l) { return l.InsertAt(Item(9), 1); }, 1, {0, 9, 1, 2}, 0},
        {"after the middle", [](CPtrList& l) { return l.InsertAfter(Item(9), Item(1)); }, 2, {0, 1, 9, 2}, 9},
        {"after the last", [](CPtrList& l) { return l.InsertAfter(Item(9), Item(2)); }, 3, {0, 1, 2, 9}, 9},
        {"after a stranger", [](CPtrList& l) { return l.InsertAfter(Item(9), Item(8)); }, 3, {0, 1, 2, 9}, 9},
        {"before the last", [](CPtrList& l) { return l.InsertBefore(Item(9), Item(2)); }, 2, {0, 1, 9, 2}, 9},
        {"before the first", [](CPtrList& l) { return l.InsertBefore(Item(9), Item(0)); }, 0, {9, 0, 1, 2}, 9},
        {"before a stranger", [](CPtrList& l) { return l.InsertBefore(Item(9), Item(8)); }, 3, {0, 1, 2, 9}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPtrList list;
        Fill(list, {0, 1, 2});
        EXPECT_EQ(c.insert(list), c.index);
        // Checked before Order below, which would move the cursor away.
        EXPECT_EQ(CursorItem(list), Item(c.cursor));
        EXPECT_EQ(list.Count(), 4);
        EXPECT_EQ(Order(list), c.order);
    }
}

// Trace of the list: 0 1 2 3 becomes 0 2 3 after RemoveAt(1), then 0 3 after RemoveNode, and the
// two end removals empty it. An index equal to the count, an absent item and an empty list are
// harmless.
TEST(PtrList, RemovalsUnlinkOnlyWhatTheyName)
{
    CPtrList list;
    Fill(list, {0, 1, 2, 3});
    EXPECT_EQ(list.RemoveAt(4), nullptr);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.RemoveAt(1), Item(1));
    list.Remove(Item(8));  // absent: nothing
    // Index 1 is now item 2, since item 1 has gone; this puts the cursor on the node removed next.
    list.GetAt(1);
    list.RemoveNode(list.Cursor());  // the cursor moves on to the following node
    EXPECT_EQ(CursorItem(list), Item(3));
    EXPECT_EQ(Order(list), (std::vector<int>{0, 3}));
    EXPECT_EQ(list.RemoveTail(), Item(3));
    EXPECT_EQ(list.RemoveHead(), Item(0));
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.Count(), 0);
}

int Compare(void* a, void* b)
{
    // The keys in these tests are small, so the difference cannot overflow.
    return *static_cast<int*>(a) - *static_cast<int*>(b);
}

// A global because the comparison is passed as a plain function with no context of its own. It is
// reset before each sort.
int g_compares = 0;
int CountingCompare(void* a, void* b)
{
    ++g_compares;
    return Compare(a, b);
}

// Equal keys must not count as moved, which is why four fives expect false. The sorted order is
// compared with std::sort over the untouched keys of the case.
TEST(PtrList, SortSaysWhetherAnythingMoved)
{
    struct Case {
        std::vector<int> keys;
        bool moved;
    };
    const Case cases[] = {
        {{5, 5, 5, 5}, false},     // all equal: nothing moves
        {{1, 2, 3, 4, 5}, false},  // sorted already
        {{7}, false},              // one item: no comparison at all
        {{}, false},
        {{3, 1, 2}, true},
        {{9, 8, 7, 6, 5, 4}, true},
        {{2, 7, 2, 9, 1, 7, 3}, true},
    };
    for (const Case& c : cases) {
        // The list stores the addresses of these copies, so the vector must not grow or be
        // replaced while the list is in use.
        std::vector<int> keys = c.keys;
        CPtrList list;
        for (int& k : keys)
            list.AddTail(&k);
        g_compares = 0;
        EXPECT_EQ(list.Sort(&CountingCompare), c.moved);
        // Lists of no or one item must finish without calling the comparison at all.
        if (keys.size() < 2) {
            EXPECT_EQ(g_compares, 0);
        }
        std::vector<int> sorted;
        for (void* p = list.GetFirst(); p != nullptr; p = list.GetNext())
            sorted.push_back(*static_cast<int*>(p));
        std::vector<int> expected = c.keys;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
        EXPECT_EQ(list.Count(), static_cast<int>(c.keys.size()));
    }
}

struct Counted : CObjectList::Object {
    explicit Counted(int* deaths) : deaths_(deaths) {}
    ~Counted() override { ++*deaths_; }
    // Points to a counter outside the object, so the count can still be read after the object is
    // gone.
    int* deaths_;
};

// An empty list must accept DeleteAll too. For the filled one, three deaths rule out an item
// skipped or deleted twice, and the count of 0 shows that the nodes went along with the items.
TEST(ObjectList, DeleteAllDeletesEachItemOnce)
{
    int deaths = 0;
    CObjectList empty;
    empty.DeleteAll();
    CObjectList list;
    for (int k = 0; k < 3; ++k)
        list.AddTail(new Counted(&deaths));
    list.DeleteAll();
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
