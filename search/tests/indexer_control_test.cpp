// The indexer's control block over index pairs from the index maker: index kinds, synchronise
// mode, group and item matching, additions, and damaged lists.
#include "search/index/indexer_control.h"

#include "search/index/enumerators.h"
#include "search/index/pending_walk.h"

#include "search/index/index_format.h"
#include "search/tests/index_maker.h"
#include "search/tests/test_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kstest {
namespace {

using namespace ksift::index;

// Takes exactly `length` bytes and copies them, so the data needs no terminating zero and the
// string outlasts the blob.
std::string Text(const __tagVARLENDATA& v)
{
    return std::string(reinterpret_cast<const char*>(v.data), v.length);
}

// IDs run from `from` to from + count - 1, but an index numbers its items from 1. Items("g", 4, 2)
// gives "item4" and "item5", which are items 1 and 2 of an index made from them; delete lists use
// those numbers.
std::vector<MakerItem> Items(const std::string& group, int from, int count)
{
    std::vector<MakerItem> items;
    for (int n = from; n < from + count; ++n)
        items.push_back({group, group + "-info", "item" + std::to_string(n), "info" + std::to_string(n),
                         {{u"word", {1}}}});
    return items;
}

Bytes Index(const std::vector<MakerItem>& items, const MakerOptions& options = {})
{
    Bytes bytes;
    EXPECT_EQ(MakeIndex(items, options, &bytes), KS_INDEX_OK);
    return bytes;
}

// Owns the control block and ends it with CleanUpIndexer. State() dereferences the block, so it
// may be used only after an Init that succeeded.
struct Control {
    std::unique_ptr<_KTRIXGEN_CONTROL, void (*)(_KTRIXGEN_CONTROL*)> block{nullptr, CleanUpIndexer};
    IDX_BUILD_STATE& State() { return *block->state; }
};

class IndexerControlTest : public ::testing::Test {
  protected:
    BUFFIO_TAG* Reader(const Bytes& bytes)
    {
        MemoryStream* stream = MakeStream(host, bytes);
        BUFFIO_TAG* h = nullptr;
        EXPECT_EQ(BuffIOInit(stream, 0, &h), KS_OK);
        // The handle keeps the stream alive from here on. Handles given to Init are not cleaned up
        // by the tests, as the control block ends them; a handle opened for other use needs
        // BuffIOCleanup.
        stream->Release();
        return h;
    }
    HRESULT Init(const Bytes* main, const Bytes* inc, ULONG flags, Control* out)
    {
        _KTRIXGEN_CONTROL* c = nullptr;
        const HRESULT hr = InitIndexer(main ? Reader(*main) : nullptr, inc ? Reader(*inc) : nullptr, &repository,
                                       &repository, &site, flags, 0, &c);
        // The block is stored before the result is looked at, so whatever InitIndexer handed out
        // is cleaned up with `out`.
        out->block.reset(c);
        return hr;
    }
    HRESULT MatchGroupId(Control& c, const std::string& id)
    {
        __tagVARLENDATA blob = Blob(id), info{};
        return MatchAGroup(c.block.get(), &blob, &info);
    }
    HRESULT MatchItemId(Control& c, const std::string& id, std::string* info = nullptr)
    {
        __tagVARLENDATA blob = Blob(id), got{};
        const HRESULT hr = MatchAnItem(c.block.get(), &blob, &got);
        // The low two bits of a successful match tell where it was found: 1 in the main index, 2
        // among the pending items, and 3 in both, which groups can give. With neither bit set,
        // `info` keeps its old value.
        if (info != nullptr && (hr & 3) != 0) *info = Text(got);
        return hr;
    }
    // The item goes into the current group, the one last matched or added, so a MatchGroupId or
    // AddAGroup has to come first. The ID doubles as the item's info.
    HRESULT AddItem(Control& c, const std::string& id)
    {
        __tagVARLENDATA blob = Blob(id), info = Blob(id);
        return AddAnItem(c.block.get(), &blob, &info);
    }

    // The repository refers to the host, so the host is declared first and destroyed last.
    // Controls are locals of the test bodies and end before either.
    HostState host;
    MemoryRepository repository{host};
    RecordingSite site;
};

TEST_F(IndexerControlTest, IndexKindFollowsTheReaders)
{
    const Bytes main = Index(Items("g", 1, 3));
    const Bytes inc = Index(Items("g", 1, 1), {.ownDeleted = {}, .mainDeleted = {1}, .mainItems = 3});
    struct Case {
        const Bytes* main;
        const Bytes* inc;
        HRESULT result;
        // Kind 0 is a build without indexes, 1 one with a main index, 2 one with a pair. An
        // incremental index without its main index is refused, and -1 marks that there is no kind
        // to compare.
        int kind;
    } cases[] = {{nullptr, nullptr, KS_INDEX_OK, 0},
                 {&main, nullptr, KS_INDEX_OK, 1},
                 {&main, &inc, KS_INDEX_OK, 2},
                 {nullptr, &inc, KS_E_IDX_NULL, -1}};
    for (const Case& c : cases) {
        Control control;
        ASSERT_EQ(Init(c.main, c.inc, 0, &control), c.result);
        if (c.kind >= 0) {
            EXPECT_EQ(control.block->kind, c.kind);
        }
    }
    // By now each iteration's control has ended. No stream may be left, not even the one whose
    // reader was passed to the refused Init.
    const int live = host.LiveStreams();
    EXPECT_EQ(live, 0);
}

TEST_F(IndexerControlTest, SynchroniseModeStartsWithEveryItemDeleted)
{
    const Bytes main = Index(Items("g", 1, 9));
    Control c;
    ASSERT_EQ(Init(&main, nullptr, kBuildSynchronise, &c), KS_INDEX_OK);
    EXPECT_EQ(c.State().mainDeleted, 9u);
    // Items are looked up within the current group, so the group is matched first.
    ASSERT_EQ(MatchGroupId(c, "g"), KS_INDEX_OK | 1);
    std::string info;
    ASSERT_EQ(MatchItemId(c, "item4", &info), KS_INDEX_OK | 1);
    EXPECT_EQ(info, "info4");
    // The match takes the item off the delete list: 9 becomes 8. Items that are never matched stay
    // deleted, which is how synchronising drops what is no longer there.
    EXPECT_EQ(c.State().mainDeleted, 8u);
    KS_BOOL set = 1;
    // Bits count from 0 and items from 1, so bit 3 belongs to item 4. `set` starts at 1 so that
    // the 0 expected below has to come from the call.
    ASSERT_EQ(c.State().mainBits->TestBit(3, &set), KS_OK);
    EXPECT_EQ(set, 0);
    // A second match of the same item finds nothing.
    EXPECT_EQ(MatchItemId(c, "item4"), KS_INDEX_OK);
    EXPECT_EQ(c.State().mainDeleted, 8u);
}

TEST_F(IndexerControlTest, GroupInBothIndexesAnswersThreeAndDeletedItemsAreNotMatched)
{
    const Bytes main = Index(Items("g", 1, 3));
    // Own item 2 is "item5" and main item 1 is "item1", so item2, item3 and item4 stay live.
    const Bytes inc = Index(Items("g", 4, 2), {.ownDeleted = {2}, .mainDeleted = {1}, .mainItems = 3});
    Control c;
    ASSERT_EQ(Init(&main, &inc, 0, &c), KS_INDEX_OK);
    // The incremental index's items count as the first pending ones, so numbering has already
    // reached 2, the deleted item included.
    EXPECT_EQ(c.State().lastItem, 2u);
    EXPECT_EQ(c.State().mainDeleted, 1u);
    EXPECT_EQ(c.State().pendingDeleted, 1u);
    ASSERT_EQ(MatchGroupId(c, "g"), KS_INDEX_OK | 3);
    EXPECT_EQ(MatchItemId(c, "item1"), KS_INDEX_OK);      // deleted in the main index
    EXPECT_EQ(MatchItemId(c, "item2"), KS_INDEX_OK | 1);
    EXPECT_EQ(MatchItemId(c, "item4"), KS_INDEX_OK | 2);
    EXPECT_EQ(MatchItemId(c, "item5"), KS_INDEX_OK);      // deleted among the pending items
    // DeleteMatchedItem acts on the last match, and the failed look-up of "item5" came in between,
    // so item2 is matched again. That it is found a second time shows that outside synchronise
    // mode a match leaves the item in place.
    ASSERT_EQ(MatchItemId(c, "item2"), KS_INDEX_OK | 1);
    ASSERT_EQ(DeleteMatchedItem(&c.State()), KS_INDEX_OK);
    EXPECT_EQ(c.State().mainDeleted, 2u);
    EXPECT_EQ(MatchGroupId(c, "other"), KS_INDEX_OK);
}

TEST_F(IndexerControlTest, AddingToAMainGroupWritesItAnewAndLinksLaterItems)
{
    std::vector<MakerItem> items = Items("a", 1, 2);
    for (const MakerItem& i : Items("b", 3, 2))
        items.push_back(i);
    const Bytes main = Index(items);
    Control c;
    ASSERT_EQ(Init(&main, nullptr, 0, &c), KS_INDEX_OK);
    // The main index uses group numbers 1 and 2, so 3 is the next free one.
    EXPECT_EQ(c.State().nextGroup, 3u);
    ASSERT_EQ(MatchGroupId(c, "a"), KS_INDEX_OK | 1);
    ASSERT_EQ(AddItem(c, "new1"), KS_INDEX_OK);
    // The first new item makes "a" a pending group as well, which is why later matches answer 3
    // instead of 1. It takes no new number: "c" still gets 3 below.
    EXPECT_EQ(c.State().pendingGroupCount, 1u);
    std::string id = "c", info = "c-info";
    __tagVARLENDATA idBlob = Blob(id), infoBlob = Blob(info);
    ASSERT_EQ(AddAGroup(c.block.get(), &idBlob, &infoBlob), KS_INDEX_OK);
    EXPECT_EQ(c.State().group.number, 3u);
    ASSERT_EQ(AddItem(c, "new2"), KS_INDEX_OK);
    // Back to "a": now in both lists; its new item links on past "c"'s item.
    ASSERT_EQ(MatchGroupId(c, "a"), KS_INDEX_OK | 3);
    EXPECT_EQ(MatchItemId(c, "new1"), KS_INDEX_OK | 2);
    ASSERT_EQ(AddItem(c, "new3"), KS_INDEX_OK);
    // Making "c" current and then returning to "a" means the count below has to come from what was
    // stored for "a". It is 2, for new1 and new3; new2 lies between them but belongs to "c".
    ASSERT_EQ(MatchGroupId(c, "c"), KS_INDEX_OK | 2);
    ASSERT_EQ(MatchGroupId(c, "a"), KS_INDEX_OK | 3);
    EXPECT_EQ(c.State().pendingGroupItems, 2u);
    EXPECT_EQ(MatchItemId(c, "new3"), KS_INDEX_OK | 2);
    EXPECT_EQ(MatchItemId(c, "item2"), KS_INDEX_OK | 1);
    EXPECT_EQ(c.State().lastItem, 3u);
    // Three items were added and the value is 1, so it tells that there were additions, not how
    // many.
    EXPECT_EQ(c.block->itemsAdded, 1);
}

// Damage to a main index with one group "g" of three items.
TEST_F(IndexerControlTest, DamagedListsAreRefused)
{
    const Bytes good = Index(Items("g", 1, 3));
    Idx_Information info{};
    {
        BUFFIO_TAG* h = Reader(good);
        ASSERT_GE(GetIdxFileInfo(h, &info), 0);
        BuffIOCleanup(h, 0);
    }
    // A record is 20 fixed bytes followed directly by the ID and the info, so the second one
    // starts 20 + 5 + 5 = 30 bytes into the item list. Other IDs or infos in Items() would move
    // it.
    const std::uint32_t item2 = info.itemsOffset + 20 + 5 + 5;  // "item1" + "info1"
    struct Case {
        const char* name;
        std::uint32_t at;
        std::uint32_t value;
        // The group table is checked by InitIndexer, so a bad group number fails there and `match`
        // is not used. Damage in the item chain shows only when MatchAGroup follows it.
        HRESULT init, match;
    } cases[] = {
        {"group number beyond the table", info.groupsOffset + 8, 7, KS_E_IDX_DAMAGED, 0},
        {"item of another group", item2 + 12, 999, KS_INDEX_OK, KS_E_IDX_DAMAGED},
        {"item count beyond the chain", info.groupsOffset + 12, 4, KS_INDEX_OK, KS_E_IDX_DAMAGED},
        {"chain looping back", item2 + 16, static_cast<std::uint32_t>(item2 - info.itemsOffset), KS_INDEX_OK,
         KS_E_IDX_DAMAGED},
        {"item number 0", item2 + 8, 0, KS_INDEX_OK, KS_E_IDX_DAMAGED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes bad = good;
        PutU32(bad.data() + k.at, k.value);
        Control c;
        ASSERT_EQ(Init(&bad, nullptr, 0, &c), k.init);
        if (k.init == KS_INDEX_OK) {
            EXPECT_EQ(MatchGroupId(c, "g"), k.match);
        }
    }
}

}  // namespace
}  // namespace kstest

namespace kstest {
namespace {

std::vector<std::string> Drain(IVNQXEnumItems* e, HRESULT* end)
{
    std::vector<std::string> ids;
    for (;;) {
        __tagVARLENDATA *id = nullptr, *info = nullptr;
        ULONG fetched = 9;
        const HRESULT hr = e->Next(1, &id, &info, &fetched);
        // Anything but KS_OK ends the loop, the plain end (1) as well as a failure, and `end` lets
        // the caller tell them apart. IDs read before a failure are still returned.
        if (hr != KS_OK) {
            *end = hr;
            return ids;
        }
        ids.push_back(Text(*id));
    }
}

TEST_F(IndexerControlTest, GroupEnumeratorGivesOneGroupPerNext)
{
    std::vector<MakerItem> items = Items("a", 1, 1);
    items.push_back(Items("b", 2, 1)[0]);
    const Bytes main = Index(items);
    Control c;
    ASSERT_EQ(Init(&main, nullptr, 0, &c), KS_INDEX_OK);
    IVNQXEnumGroups* e = nullptr;
    ASSERT_EQ(EnumGroup(c.block.get(), &e), KS_INDEX_OK);
    __tagVARLENDATA *id = nullptr, *info = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(e->Next(1, &id, &info, &fetched), KS_OK);
    EXPECT_EQ(Text(*id) + "/" + Text(*info) + "/" + std::to_string(fetched), "a/a-info/1");
    // The refused call must not use up a group: "b" is still the next one below.
    EXPECT_EQ(e->Next(2, &id, &info, nullptr), KS_E_IDX_NULL);
    // Two are asked for and one is left, so the result is 1 although a group was delivered.
    // Callers have to go by `fetched`, which is 1 here and 0 on the following call.
    ASSERT_EQ(e->Next(2, &id, &info, &fetched), 1);
    EXPECT_EQ(Text(*id) + "/" + std::to_string(fetched), "b/1");
    EXPECT_EQ(e->Next(1, &id, &info, &fetched), 1);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Skip(1), KS_E_NOTSUPPORTED);
    e->Release();
}

TEST_F(IndexerControlTest, ItemEnumeratorPassesOverItemsDeletedInTheIndex)
{
    const Bytes main = Index(Items("g", 1, 3));
    const Bytes inc = Index(Items("g", 4, 2), {.ownDeleted = {2}, .mainDeleted = {1}, .mainItems = 3});
    Control c;
    ASSERT_EQ(Init(&main, &inc, 0, &c), KS_INDEX_OK);
    std::string group = "g", unknown = "nope";
    __tagVARLENDATA blob = Blob(group), unknownBlob = Blob(unknown);
    IVNQXEnumItems* e = nullptr;
    // An unknown group is no failure: the result is 1 and no enumerator is made, so there is
    // nothing to release.
    EXPECT_EQ(EnumItem(c.block.get(), &unknownBlob, &e), 1);
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(EnumItem(c.block.get(), &blob, &e), KS_INDEX_OK);
    HRESULT end = 0;
    // Main items come before those of the incremental index; item1 and item5 are on the delete
    // lists.
    EXPECT_EQ(Drain(e, &end), (std::vector<std::string>{"item2", "item3", "item4"}));
    EXPECT_EQ(end, 1);
    e->Release();
}

TEST_F(IndexerControlTest, DamagedChainEndsTheItemEnumeratorWithItsCode)
{
    const Bytes good = Index(Items("g", 1, 3));
    Idx_Information info{};
    {
        BUFFIO_TAG* h = Reader(good);
        ASSERT_GE(GetIdxFileInfo(h, &info), 0);
        BuffIOCleanup(h, 0);
    }
    const std::uint32_t item2 = info.itemsOffset + 20 + 5 + 5;
    struct Case {
        std::uint32_t at, value;
        // MatchAGroup answers KS_E_IDX_DAMAGED to these same three damages, whereas the enumerator
        // has a separate code for each.
        HRESULT end;
    } cases[] = {{item2 + 12, 999, KS_E_ENUM_NOT_GROUPS},
                 {info.groupsOffset + 12, 4, KS_E_ENUM_PAST_LAST},
                 {item2 + 16, item2 - info.itemsOffset, KS_E_ENUM_END}};
    for (const Case& k : cases) {
        Bytes bad = good;
        PutU32(bad.data() + k.at, k.value);
        Control c;
        ASSERT_EQ(Init(&bad, nullptr, 0, &c), KS_INDEX_OK);
        std::string group = "g";
        __tagVARLENDATA blob = Blob(group);
        IVNQXEnumItems* e = nullptr;
        // Opening the enumerator succeeds in spite of the damage, which comes out only as the
        // chain is followed in Next.
        ASSERT_EQ(EnumItem(c.block.get(), &blob, &e), KS_INDEX_OK);
        HRESULT end = 0;
        Drain(e, &end);
        EXPECT_EQ(end, k.end);
        e->Release();
    }
}

}  // namespace
}  // namespace kstest

namespace kstest {
namespace {

// "group:item" per delivered item, the group named only where the walk gives it.
std::vector<std::string> Walk(IDX_BUILD_STATE& s)
{
    std::vector<std::string> seen;
    EXPECT_EQ(qdiInitGetNextItem(&s), KS_INDEX_OK);
    for (;;) {
        ULONG offset = 0, number = 0;
        __tagVARLENDATA group{}, groupInfo{}, item{}, itemInfo{};
        const HRESULT hr = qdiGetNextItem(&s, &offset, &number, &group, &groupInfo, &item, &itemInfo);
        if (hr != KS_WALK_ITEM) {
            EXPECT_EQ(hr, KS_WALK_END);
            return seen;
        }
        // The group's length is 0 for items after the first of a run, which leaves the part before
        // the colon empty. The number is added after "#", as in "new:a#2" and then ":b#3".
        seen.push_back((group.length ? Text(group) : "") + ":" + Text(item) + "#" + std::to_string(number));
    }
}

TEST_F(IndexerControlTest, WalkGivesTheGroupWithItsFirstItemOnly)
{
    const Bytes main = Index(Items("g", 1, 3));
    const Bytes inc = Index(Items("g", 4, 1), {.ownDeleted = {}, .mainDeleted = {1}, .mainItems = 3});
    Control c;
    ASSERT_EQ(Init(&main, &inc, 0, &c), KS_INDEX_OK);
    std::string id = "new", info = "i";
    __tagVARLENDATA idBlob = Blob(id), infoBlob = Blob(info);
    ASSERT_EQ(AddAGroup(c.block.get(), &idBlob, &infoBlob), KS_INDEX_OK);
    // The incremental index's own item has number 1, so these get 2, 3 and 4, and "d" in the other
    // group gets 5.
    for (const char* item : {"a", "b", "c"})
        ASSERT_EQ(AddItem(c, item), KS_INDEX_OK);
    ASSERT_EQ(MatchGroupId(c, "g"), KS_INDEX_OK | 3);
    ASSERT_EQ(AddItem(c, "d"), KS_INDEX_OK);
    // The incremental index's own item was indexed before; the walk starts after it.
    EXPECT_EQ(Walk(c.State()), (std::vector<std::string>{"new:a#2", ":b#3", ":c#4", "g:d#5"}));

    GET_NEXT_INFO pause{};
    ASSERT_EQ(qdiPauseGetNextItem(&c.State(), 1, &pause), KS_INDEX_OK);
    // Both counts take in what the incremental index brought: its one item plus four added make 5,
    // and "g" with "new" makes 2 groups.
    EXPECT_EQ(pause.itemCount, 5u);
    EXPECT_EQ(pause.groupCount, 2u);
    EXPECT_EQ(Walk(c.State()).size(), 4u);  // not kept: walked again
    // With 2 the position is kept: the walk before had reached the end, so the next one finds
    // nothing until items are added. With 1, as above, the same four items come again.
    ASSERT_EQ(qdiPauseGetNextItem(&c.State(), 2, &pause), KS_INDEX_OK);
    EXPECT_TRUE(Walk(c.State()).empty());
    // The group records carry the items added to them.
    ASSERT_EQ(MatchGroupId(c, "new"), KS_INDEX_OK | 2);
    EXPECT_EQ(c.State().pendingGroupItems, 3u);
}

}  // namespace
}  // namespace kstest
