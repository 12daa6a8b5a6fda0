// The index squeeze over indexes from the index maker: the squeezed index holds exactly the kept
// items with their words, groups are dropped or renumbered as the form says, the delete lists are
// carried over or dropped, and damaged input fails without leaving a file behind.
#include "search/index/index_squeeze.h"

#include "search/index/group_item_records.h"
#include "search/index/index_merge.h"
#include "search/tests/index_maker.h"
#include "search/tests/test_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace kstest {
namespace {

using namespace ksift::index;

// Runs the index squeeze on indexes built in memory and compares what it writes with an
// independently computed result. MakeIndex turns a list of items and options into bytes, Squeeze
// opens them through Input, runs init, squeeze and shutdown in that order, and reads the output
// back into a SqueezeRun. Kept works out the expected items from the same list and the deleted
// item numbers. The failure cases patch single numbers in a sound index and expect a certain
// result code and no output.
struct Input {
    Input(HostState& host, const Bytes& bytes) : data(std::make_shared<Bytes>(bytes))
    {
        MemoryStream* s = MemoryStream::Create(host, data);
        BuffIOInit(s, 0, &handle);
        // Gives up the reference that Create returned. The handle is used after this, so the
        // stream's life then hangs on the handle.
        s->Release();
    }
    ~Input() { BuffIOCleanup(handle, 2); }
    // Shared with the stream, so a test can still look at the bytes after the code under test has
    // run.
    std::shared_ptr<Bytes> data;
    BUFFIO_TAG* handle = nullptr;
};

// Everything but the result is filled only when the result is KS_INDEX_OK. After any other result
// the output stays empty, which the failure test relies on.
struct SqueezeRun {
    HRESULT result = 0;
    Bytes output;
    IndexContent content;
    std::vector<std::uint32_t> groupNumbers;
};

// Reads the group records one after another, as many as INFO_GROUPS says, and returns their
// numbers in file order. If the file information cannot be read the list is empty, which the
// comparison in the caller then reports.
std::vector<std::uint32_t> GroupNumbers(const Bytes& bytes)
{
    HostState host;
    Input in(host, bytes);
    Idx_Information info{};
    std::vector<std::uint32_t> numbers;
    if (GetIdxFileInfo(in.handle, &info) < 0) return numbers;
    GROUP_TAG* g = nullptr;
    // The scrambled flag comes from the index itself, so the same helper serves plain and
    // scrambled output.
    EXPECT_EQ(InitGroupInfo(in.handle, info.groupsOffset, 5, info.numbers[INFO_SCRAMBLED] == 1, &g), KS_INDEX_OK);
    for (std::uint32_t n = 0; n < info.numbers[INFO_GROUPS]; ++n) {
        KS_GROUP_RECORD record{};
        EXPECT_EQ(GetGroupInfo(g, &record), KS_INDEX_OK);
        numbers.push_back(record.number);
    }
    EndGroupInfo(g);
    return numbers;
}

// The form picks the output's name as well as the delete list that is applied: form 1 works from
// the index's own list, form 2 from the main list.
SqueezeRun Squeeze(const Bytes& input, ULONG form)
{
    HostState host;
    MemoryRepository repository(host);
    RecordingSite site;
    SqueezeRun run;
    const std::string output = form == 1 ? "tempincf.ndx" : "tempincf.sdx";
    {
        // The inner block closes the input before the host's files are examined.
        Input in(host, input);
        KSSQZ_INDEX_INFO s;
        run.result = KSSqzIndexInit(&s, in.handle, &repository, form);
        BUFFIO_TAG* out = nullptr;
        // The squeeze runs only after a successful init, but the shutdown below runs in either
        // case and must succeed even after a failed init.
        if (SUCCEEDED(run.result)) run.result = KSSqzIndex(nullptr, &site, &s, &out);
        EXPECT_EQ(KSSqzIndexShutDown(&s), KS_INDEX_OK);
        EXPECT_EQ(*in.data, input);  // only read
    }
    // After KS_INDEX_OK only the output may exist; after any other result no file may. The test is
    // against KS_INDEX_OK and not FAILED, because the result 1 for an index without a delete list
    // also counts as a success code.
    for (const auto& [name, bytes] : host.files)
        if (name != output || run.result != KS_INDEX_OK) ADD_FAILURE() << "left behind: " << name;
    if (const Bytes* out = host.File(output); out != nullptr && run.result == KS_INDEX_OK) {
        run.output = *out;
        EXPECT_EQ(ReadIndex(run.output, &run.content), KS_INDEX_OK);
        run.groupNumbers = GroupNumbers(run.output);
    }
    return run;
}

MakerItem Item(const std::string& group, int n, WordHits words)
{
    return {group, group + "+", "item" + std::to_string(n), "info" + std::to_string(n), std::move(words)};
}

// Ten items over groups a, b, a, c, ...: each has "common", its own word, and "rare" in 3-5.
std::vector<MakerItem> Ten()
{
    // Group a gets items 1, 3, 4 and 5, b gets 2 and 8, c gets 6 and 7, d gets 9 and 10. Groups
    // are thus interleaved, and the output order differs from the input order. The own words run
    // from "ownb" for item 1 to "ownk" for item 10, so a word attached to the wrong item shows up.
    std::vector<MakerItem> items;
    const char* groups[] = {"a", "b", "a", "a", "a", "c", "c", "b", "d", "d"};
    for (int n = 1; n <= 10; ++n) {
        WordHits words{{u"common", {1, 4}}, {u"own" + std::u16string(1, static_cast<char16_t>(u'a' + n)), {2}}};
        if (n >= 3 && n <= 5) words[u"rare"] = {3};
        items.push_back(Item(groups[n - 1], n, words));
    }
    return items;
}

// The items the squeeze keeps, in the order it writes them: group by group in order of the
// groups' first appearance.
std::vector<MakerItem> Kept(const std::vector<MakerItem>& items, const std::set<std::uint32_t>& deleted)
{
    std::vector<std::string> order;
    std::map<std::string, std::vector<MakerItem>> byGroup;
    for (std::uint32_t n = 1; n <= items.size(); ++n) {
        const MakerItem& i = items[n - 1];
        // The group is entered before the deletion check, so a deleted item still fixes its
        // group's place. With 3, 4 and 5 deleted from Ten the result is 1, 2, 8, 6, 7, 9, 10. A
        // group with no live items adds nothing.
        auto [at, added] = byGroup.try_emplace(i.group);
        if (added) order.push_back(i.group);
        if (deleted.count(n) == 0) at->second.push_back(i);
    }
    std::vector<MakerItem> kept;
    for (const std::string& group : order)
        kept.insert(kept.end(), byGroup[group].begin(), byGroup[group].end());
    return kept;
}

TEST(IndexSqueeze, KeepsExactlyTheLiveItemsAndTheirWords)
{
    struct Case {
        const char* name;
        std::vector<MakerItem> items;
        MakerOptions options;
        ULONG form;
        std::vector<std::uint32_t> groups;  // group numbers of the output
        std::vector<std::uint32_t> mainDeleted, ownDeleted;
    };
    MakerOptions middle;  // items 3-5 of 10 deleted: "rare" disappears, 6-10 move down
    middle.ownDeleted = {3, 4, 5};
    middle.mainDeleted = {2};
    middle.mainItems = 7;
    MakerOptions wholeGroup;  // every item of groups a and c deleted
    // These are all items of groups a and c, so only b and d remain. With the numbers 5 to 8 for a
    // to d, form 1 has to give 6 and 8, while form 2 gives 1 and 2 for the same deletions.
    wholeGroup.ownDeleted = {1, 3, 4, 5, 6, 7};
    wholeGroup.mainItems = 4;
    wholeGroup.mainList = true;
    wholeGroup.groupNumbers = {5, 6, 7, 8};
    MakerOptions merged;  // a merged index: its one list marks its own items
    merged.mainDeleted = {1, 3, 4, 5, 6, 7};
    merged.mainItems = 10;
    merged.groupNumbers = {5, 6, 7, 8};
    MakerOptions positions = middle;
    positions.positionMode = true;
    MakerOptions scrambled = middle;
    scrambled.scramble = true;
    MakerOptions nothingDeleted;  // a list present, no bit set: still rewritten
    nothingDeleted.mainItems = 10;
    nothingDeleted.mainList = true;
    const Case cases[] = {
        {"items 3-5 of 10", Ten(), middle, 1, {1, 2, 3, 4}, {2}, {}},
        {"whole groups, first form keeps numbers", Ten(), wholeGroup, 1, {6, 8}, {}, {}},
        {"whole groups, second form renumbers", Ten(), merged, 2, {1, 2}, {}, {}},
        {"word positions", Ten(), positions, 1, {1, 2, 3, 4}, {2}, {}},
        {"scrambled", Ten(), scrambled, 1, {1, 2, 3, 4}, {2}, {}},
        {"nothing deleted", Ten(), nothingDeleted, 2, {1, 2, 3, 4}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes input;
        ASSERT_EQ(MakeIndex(c.items, c.options, &input), KS_INDEX_OK);
        const SqueezeRun run = Squeeze(input, c.form);
        ASSERT_EQ(run.result, KS_INDEX_OK);
        // Both ends of the range must come from the same vector, so the two conditions have to
        // stay alike.
        const std::set<std::uint32_t> deleted(c.form == 1 ? c.options.ownDeleted.begin() : c.options.mainDeleted.begin(),
                                              c.form == 1 ? c.options.ownDeleted.end() : c.options.mainDeleted.end());
        EXPECT_EQ(run.content.items, Kept(c.items, deleted));
        EXPECT_EQ(run.groupNumbers, c.groups);
        // Form 1 carries the main list over and drops its own list, which has been applied; form 2
        // applies the main list, so none is left.
        EXPECT_EQ(run.content.mainDeleted, c.mainDeleted);
        EXPECT_EQ(run.content.ownDeleted, c.ownDeleted);
    }
}

TEST(IndexSqueeze, MoreGroupsThanTheOldRunLimitSqueeze)
{
    // Every group boundary closes a run: 0x4001 one-item groups make more runs than 0x4000.
    std::vector<MakerItem> items;
    // The letter depends on n % 20, so only 20 different words exist and each one occurs in
    // hundreds of groups.
    for (int n = 1; n <= 0x4001; ++n)
        items.push_back(Item("g" + std::to_string(n), n, {{u"w" + std::u16string(1, static_cast<char16_t>(u'a' + n % 20)), {1}}}));
    MakerOptions options;
    options.ownDeleted = {2, 0x4000};
    options.mainItems = 1;
    options.mainList = true;
    Bytes input;
    ASSERT_EQ(MakeIndex(items, options, &input), KS_INDEX_OK);
    const SqueezeRun run = Squeeze(input, 1);
    ASSERT_EQ(run.result, KS_INDEX_OK);
    // 0x4001 is 16385; without items 2 and 16384, 16383 items remain. As each item has its own
    // group, they keep their input order.
    EXPECT_EQ(run.content.items, Kept(items, {2, 0x4000}));
}

// Overwrites four bytes in place. The index keeps its length, so the offsets read from the sound
// index stay valid for the damaged one.
void PatchU32At(Bytes& b, std::size_t at, std::uint32_t v)
{
    PutU32(b.data() + at, v);
}

TEST(IndexSqueeze, NothingToSqueezeAndDamagedInputLeaveNoFile)
{
    MakerOptions options;
    options.ownDeleted = {3, 4, 5};
    options.mainItems = 7;
    options.mainList = true;
    Bytes sound;
    ASSERT_EQ(MakeIndex(Ten(), options, &sound), KS_INDEX_OK);
    // Read once from the sound index; the damage functions refer to it when they run, to find the
    // cross-reference.
    Idx_Information info{};
    {
        HostState host;
        Input in(host, sound);
        ASSERT_GE(GetIdxFileInfo(in.handle, &info), 0);
    }
    const std::size_t numbers = 176;  // the info packet's numbers
    // Each damage contradicts one fact of the sound index. Ten items need two bytes of delete
    // bits, which cover 16 items: a count of 17 goes past them, while 11 still fits and is caught
    // only against the groups. Cross-reference records take 16 bytes with the item number first,
    // so offset 16 is the second record's item.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        HRESULT result;
    } cases[] = {
        {"no delete list", nullptr, 1},
        {"more items than the delete list covers",
         [&](Bytes& b) { PatchU32At(b, numbers + 4 * INFO_ITEMS, 17); }, KS_E_MRG_DELETES},
        {"delete list length disagreeing with the info packet",
         [&](Bytes& b) { PatchU32At(b, numbers + 4 * INFO_OWN_DELETES_LENGTH, 1); }, KS_E_IDX_DAMAGED},
        {"cross-reference not starting with item 1",
         [&](Bytes& b) { PatchU32At(b, info.granulesOffset, 2); }, KS_E_SQZ_FIRST_ITEM},
        {"cross-reference naming an unknown item",
         [&](Bytes& b) { PatchU32At(b, info.granulesOffset + 16, 999); }, KS_E_IDX_DAMAGED},
        {"more items than the groups hold",
         [&](Bytes& b) { PatchU32At(b, numbers + 4 * INFO_ITEMS, 11); }, KS_E_IDX_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes input;
        if (c.damage == nullptr) {
            ASSERT_EQ(MakeIndex(Ten(), {}, &input), KS_INDEX_OK);
        } else {
            // Each case damages a fresh copy, so the cases do not affect one another.
            input = sound;
            c.damage(input);
        }
        // Squeeze itself reports any file left behind, and also any change to the input.
        const SqueezeRun run = Squeeze(input, 1);
        EXPECT_EQ(run.result, c.result);
        EXPECT_TRUE(run.output.empty());
    }
}

}  // namespace
}  // namespace kstest
