// The index merge over indexes from the index maker: a table of cases, a model of random pairs,
// and failure injection over the host.
#include "search/index/index_merge.h"

#include "search/base/word_order.h"
#include "search/index/enumerators.h"
#include "search/index/index_reader.h"
#include "search/index/index_io.h"
#include "search/index/word_frequency.h"
#include "search/tests/index_test_streams.h"
#include "search/tests/index_maker.h"
#include "search/tests/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace kstest {
namespace {

using namespace ksift::index;

// The name under which the merge leaves its result in the host. Merge picks up the output by it
// and reports any other remaining file as a leftover, so it must match the name the engine uses.
const char* const kOutput = "tempincf.mdx";

struct Pair {
    std::vector<MakerItem> a, b;
    MakerOptions aOptions, bOptions;
};

// What one call of Merge leaves for the tests. `content` is filled only when a full merge and its
// shutdown both succeed; `output` holds the raw bytes whenever the output file exists, also after
// a failed shutdown.
struct MergeRun {
    HRESULT result = 0;
    HRESULT shutdown = 0;
    Bytes output;
    IndexContent content;
    std::vector<std::string> deleted;
    bool listStreams = false, deleteStream = false;
};

// A reader handle over `bytes` in `host`, ended with the object.
struct Input {
    // The bytes are copied into shared storage that the test can still see, which lets Merge check
    // afterwards that the inputs were not written to.
    Input(HostState& host, const Bytes& bytes) : data(std::make_shared<Bytes>(bytes))
    {
        MemoryStream* s = MemoryStream::Create(host, data);
        BuffIOInit(s, 0, &handle);
        // The handle keeps its own reference to the stream, so the test gives up the one from
        // Create and the stream ends with the handle.
        s->Release();
    }
    ~Input() { BuffIOCleanup(handle, 2); }
    std::shared_ptr<Bytes> data;
    BUFFIO_TAG* handle = nullptr;
};

// The main index's group matcher over A's group list.
struct Matcher {
    // Reads A through a handle of its own, loads its group list, makes an empty temporary list and
    // has InitGroupMatching prepare that one. If A's file info cannot be read, `pending` stays
    // null.
    Matcher(HostState& host, MemoryRepository& repository, const Bytes& a) : input(host, a)
    {
        Idx_Information info{};
        if (GetIdxFileInfo(input.handle, &info) < 0) return;
        GROUP_TAG* s = nullptr;
        GROUP_TAG* p = nullptr;
        InitGroupInfo(input.handle, info.groupsOffset, 5, info.numbers[INFO_SCRAMBLED] == 1, &s);
        source.reset(s);
        InitGroupInfoTemp(5, 4, &repository, &p);
        pending.reset(p);
        ok = InitGroupMatching(s, info.numbers[INFO_GROUPS], p, 0, &repository) == KS_INDEX_OK;
    }
    // Must be declared before the two lists: members are destroyed in reverse order, and `source`
    // was opened on this handle and so has to go first.
    Input input;
    GroupList source, pending;
    bool ok = false;
};

// Each number counts calls from the moment Merge arms the fault: 1 fails the next call of that
// kind, and 0 means no fault.
struct Faults {
    int openAt = 0, readAt = 0, writeAt = 0;
};

// Opens both inputs, prepares the group matcher, then runs the merge as init, merge and shutdown,
// with the faults active only for those three steps. Problems common to all merges, such as
// changed inputs or leftover files, are reported here, so the tests check only what is special to
// them.
MergeRun Merge(const Bytes& a, const Bytes& b, bool partial, const Faults& faults = {},
               const std::string& identifier = {})
{
    HostState host;
    MemoryRepository repository(host);
    RecordingSite site;
    MergeRun run;
    {
        // The handles and lists live in this inner scope so that they are closed before the host's
        // files are looked at; otherwise their temporary files could be taken for leftovers.
        Input ia(host, a), ib(host, b);
        Matcher matcher(host, repository, a);
        Input id(host, Bytes(identifier.begin(), identifier.end()));
        // Opening the inputs and the matcher has already used up some calls, so the fault is
        // placed relative to the present count. With 3 opens done and openAt = 2, the fifth open
        // fails.
        host.failOpenAt = faults.openAt ? host.opens + faults.openAt : 0;
        host.failReadAt = faults.readAt ? host.reads + faults.readAt : 0;
        host.failWriteAt = faults.writeAt ? host.writes + faults.writeAt : 0;
        KSMRG_INDEX_INFO m;
        const int p = partial ? 1 : 0;
        // A partial merge gets no group list, since it does not merge the group and item lists.
        run.result = KSMrgIndexInit(&m, ia.handle, ib.handle, &repository, partial ? nullptr : matcher.pending.get(),
                                    p, p, p, 1);
        // Has to be noted between init and merge, while the streams that init created can still be
        // seen in the structure.
        run.listStreams = m.xgr != nullptr || m.xit != nullptr;
        run.deleteStream = m.xde != nullptr;
        if (!identifier.empty()) m.identifier = id.handle;
        BUFFIO_TAG* out = nullptr;
        if (SUCCEEDED(run.result)) run.result = KSMrgIndex(&m, &site, &out);
        // Runs after a failed init or merge too, because the structure may by then hold streams
        // that only the shutdown gives back.
        run.shutdown = KSMrgIndexShutDown(&m, &site);
        // The faults are switched off before the inputs close, so that the end of the scope cannot
        // run into one meant for the merge.
        host.failOpenAt = host.failReadAt = host.failWriteAt = 0;
        EXPECT_EQ(*ia.data, a);
        EXPECT_EQ(*ib.data, b);
    }
    run.deleted = host.deleted;
    for (const auto& [name, bytes] : host.files)
        if (name != kOutput) ADD_FAILURE() << "left behind: " << name;
    if (const Bytes* out = host.File(kOutput); out != nullptr) {
        run.output = *out;
        // Reading back needs a complete index, so a partial output is left as raw bytes for its
        // test to look at.
        if (SUCCEEDED(run.result) && SUCCEEDED(run.shutdown) && !partial) {
            EXPECT_EQ(ReadIndex(run.output, &run.content), KS_INDEX_OK);
        }
    }
    return run;
}

Bytes Make(const std::vector<MakerItem>& items, const MakerOptions& options = {})
{
    Bytes bytes;
    EXPECT_EQ(MakeIndex(items, options, &bytes), KS_INDEX_OK);
    return bytes;
}

// Both infos follow from the names, so an expected table can be built without storing them. It
// also gives all items of a group the same group info, as the maker requires.
MakerItem Item(const std::string& group, const std::string& id, WordHits words)
{
    return {group, group + "+", id, id + "+", std::move(words)};
}

// Item names are the group with a number from 1, so up to nine items have names and infos of equal
// length. DamagedInputsFail relies on this when it works out where a record lies.
std::vector<MakerItem> Numbered(const std::string& group, int count)
{
    std::vector<MakerItem> items;
    for (int n = 1; n <= count; ++n)
        items.push_back(Item(group, group + std::to_string(n), {{u"apple", {1}}}));
    return items;
}

// Opens the bytes on a host of its own that ends with this call, so the tests take only numbers,
// offsets and lengths from the returned copy.
Idx_Information Info(const Bytes& bytes)
{
    HostState host;
    Input in(host, bytes);
    Idx_Information info{};
    EXPECT_GE(GetIdxFileInfo(in.handle, &info), 0);
    return info;
}

TEST(IndexMergeTest, PartialMergeCreatesNoListOrDeleteStreams)
{
    const Bytes a = Make({Item("g", "1", {{u"apple", {1, 2}}})});
    const Bytes b = Make({Item("g", "2", {{u"berry", {1}}})});
    const MergeRun run = Merge(a, b, true);
    ASSERT_EQ(run.result, KS_INDEX_OK);
    EXPECT_FALSE(run.listStreams);
    EXPECT_FALSE(run.deleteStream);
    // The same inputs in a full merge do have list streams, which shows that the check above can
    // tell the two kinds apart.
    EXPECT_TRUE(Merge(a, b, false).listStreams);
    // Words are merged in a partial run as well: "apple" from A and "berry" from B make two.
    EXPECT_EQ(Info(run.output).numbers[INFO_WORDS], 2u);
}

TEST(IndexMergeTest, FullMergeCases)
{
    // A brings two distinct words. A B without words leaves the count at 2; a B with "apple" and
    // "berry" raises it to 3, because "apple" becomes one word with hits from both sides.
    const std::vector<MakerItem> a = {Item("g", "a1", {{u"apple", {1, 3}}, {u"cherry", {2}}}),
                                      Item("h", "a2", {{u"apple", {2}}})};
    struct Case {
        const char* name;
        std::vector<MakerItem> b;
        std::uint32_t words;
    } cases[] = {
        {"B without words", {Item("k", "b1", {})}, 2},
        {"the same word in both", {Item("g", "b1", {{u"apple", {1, 4}}}), Item("k", "b2", {{u"berry", {1}}})}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // B's main-index bitmap has to cover as many items as A holds, here 2.
        const MergeRun run = Merge(Make(a), Make(c.b, {.mainDeleted = {}, .mainItems = 2}), false);
        ASSERT_EQ(run.result, KS_INDEX_OK);
        // A's items keep their places and B's follow in their own order, so the model of a merge
        // is a simple concatenation.
        std::vector<MakerItem> expected = a;
        expected.insert(expected.end(), c.b.begin(), c.b.end());
        for (MakerItem& i : expected)
            i.groupInfo = i.group + "+";
        EXPECT_EQ(run.content.items, expected);
        const Idx_Information info = Info(run.output);
        EXPECT_EQ(info.numbers[INFO_WORDS], c.words);
        EXPECT_EQ(info.numbers[INFO_ITEMS], expected.size());
    }
}

TEST(IndexMergeTest, ScrambledIndexesMergeAsPlainOnes)
{
    const std::vector<MakerItem> a = {Item("g", "a1", {{u"apple", {1, 3}}}), Item("h", "a2", {{u"berry", {2}}})};
    const std::vector<MakerItem> b = {Item("g", "b1", {{u"apple", {2}}}), Item("k", "b2", {{u"cherry", {1}}})};
    const MergeRun run = Merge(Make(a, {.scramble = true, .title = "title of A"}),
                               Make(b, {.scramble = true, .mainItems = 2, .mainList = true, .groupNumbers = {1, 3}}),
                               false, {}, "the identifier");
    ASSERT_EQ(run.result, KS_INDEX_OK);
    std::vector<MakerItem> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(run.content.items, expected);
    // The output stays scrambled, so the equal items above also prove that hits and lists were
    // unscrambled and scrambled again correctly.
    EXPECT_EQ(Info(run.output).numbers[INFO_SCRAMBLED], 1u);
    // The title is taken over from A, while the identifier comes from the stream handed to the
    // merge.
    EXPECT_EQ(run.content.title, "title of A");
    EXPECT_EQ(run.content.identifier, "the identifier");
}

TEST(IndexMergeTest, DeleteListOfBFollowsAsItemsWithoutAGap)
{
    const Bytes a = Make(Numbered("g", 10));
    const Bytes b = Make(Numbered("h", 3), {.ownDeleted = {1, 3}, .mainDeleted = {2, 10}, .mainItems = 10});
    // Ten items need two bytes, which leaves six spare bits. The test depends on them: B's own
    // list must continue at number 11, not at the next whole byte.
    ASSERT_EQ(Info(b).mainDeletesLength, 2u);
    const MergeRun run = Merge(a, b, false);
    ASSERT_EQ(run.result, KS_INDEX_OK);
    std::vector<std::uint32_t> deleted;
    // The last byte of the bitmap has room beyond the 13 items of the output, and those bits are
    // not compared.
    for (const std::uint32_t n : run.content.mainDeleted)
        if (n <= 13) deleted.push_back(n);
    // 2 and 10 are A's items named by B's main list. B's own 1 and 3 move up by A's ten items to
    // 11 and 13.
    EXPECT_EQ(deleted, (std::vector<std::uint32_t>{2, 10, 11, 13}));
    EXPECT_EQ(Info(run.output).numbers[INFO_MAIN_DELETED], 4u);
}

TEST(IndexMergeTest, DamagedInputsFail)
{
    const Bytes good = Make(Numbered("g", 3));
    const Bytes b = Make(Numbered("h", 1), {.mainDeleted = {1}, .mainItems = 3});
    const Idx_Information info = Info(good);

    Bytes outOfSequence = good;
    // Item 1 takes 20 fixed bytes, 2 for "g1" and 3 for "g1+", so item 2 starts 25 bytes into the
    // packet. Its number lies 8 bytes further on and is changed from 2 to 7, which breaks the
    // required sequence.
    PutU32(outOfSequence.data() + info.itemsOffset + 20 + 2 + 3 + 8, 7);  // item 2's number
    EXPECT_EQ(Merge(outOfSequence, b, false).result, KS_E_MRG_SEQUENCE);

    // A B item whose group is not in B's group list is not dropped: the merge fails.
    const Idx_Information bInfo = Info(b);
    Bytes orphan = b;
    // The group number lies 12 bytes into an item record; B has one group, and it is not 999.
    PutU32(orphan.data() + bInfo.itemsOffset + 12, 999);
    EXPECT_EQ(Merge(good, orphan, false).result, KS_E_IDX_DAMAGED);
}

// The frequency class and weight of every word record of `index`, checked against the counts.
void CheckFrequencies(const Bytes& index, const WordFrequency& frequency)
{
    HostState host;
    Input in(host, index);
    const Idx_Information info = Info(index);
    auto r = WordReader(in.handle, info.wordsLength, info.hitsLength);
    // The reader shares this handle, which still stands elsewhere, so the seek must come before
    // the first record is read.
    ASSERT_EQ(SeekAbsolute(in.handle, info.wordsOffset), KS_OK);
    for (HRESULT hr; (hr = KSGetWordRecord(r.get())) != KS_E_IDX_END;) {
        ASSERT_EQ(hr, KS_INDEX_OK);
        // The class is in bits 2 and 3 of the flags and has to fit the hit count stored in the
        // same record. A class of 2, for example, appears as 0x8.
        EXPECT_EQ((r->flags >> 2) & 3, frequency.Class(r->hits)) << r->hits;
        EXPECT_EQ((r->flags >> 10) & 3, 2u);  // word type 1
    }
}

// Each group's live items as an indexer over `index` enumerates them (following the item chains).
std::map<std::string, std::vector<std::string>> GroupChains(const Bytes& index, const std::set<std::string>& groups)
{
    HostState host;
    MemoryRepository repository(host);
    RecordingSite site;
    std::map<std::string, std::vector<std::string>> chains;
    MemoryStream* stream = MakeStream(host, index);
    BUFFIO_TAG* h = nullptr;
    BuffIOInit(stream, 0, &h);
    stream->Release();
    _KTRIXGEN_CONTROL* c = nullptr;
    EXPECT_EQ(InitIndexer(h, nullptr, &repository, &repository, &site, 0, 0, &c), KS_INDEX_OK);
    // Declared after the host, repository and site, so the control is cleaned up while they still
    // exist, also when the loop below skips groups.
    std::unique_ptr<_KTRIXGEN_CONTROL, void (*)(_KTRIXGEN_CONTROL*)> control(c, CleanUpIndexer);
    for (const std::string& group : groups) {
        // The blob points into this string and takes a non-const pointer, so the loop works on a
        // copy that lives until the enumerator is released.
        std::string id = group;
        __tagVARLENDATA blob{static_cast<std::uint16_t>(id.size()), reinterpret_cast<std::uint8_t*>(id.data())};
        IVNQXEnumItems* e = nullptr;
        // A group that cannot be enumerated gets no entry in the result, nor does one that yields
        // no items. The model in MergeMatchesTheModel likewise has no entry for a group without
        // live items.
        if (EnumItem(c, &blob, &e) != KS_INDEX_OK) continue;
        __tagVARLENDATA *item = nullptr, *info = nullptr;
        while (e->Next(1, &item, &info, nullptr) == KS_OK)
            chains[group].emplace_back(reinterpret_cast<const char*>(item->data), item->length);
        e->Release();
    }
    return chains;
}

// A read-only stream over `bytes` that claims `size` bytes and reads zeros past the real ones: an
// index whose packet table names packets far larger than a test can hold.
class PaddedStream final : public IStream {
  public:
    // The stream keeps the real bytes and only remembers the size it claims, so an index of far
    // over 100 MiB costs no more memory than a small one.
    PaddedStream(Bytes bytes, std::uint64_t size) : m_data(std::move(bytes)), m_size(size) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }  // lives on the test's stack
    HRESULT Read(void* data, ULONG length, ULONG* read) override
    {
        // A read that starts at or past the claimed end gives 0 bytes, and one that crosses it is
        // cut short; both still return S_OK, so the count is what tells the caller.
        const std::uint64_t n = m_position >= m_size ? 0 : std::min<std::uint64_t>(length, m_size - m_position);
        auto* out = static_cast<std::uint8_t*>(data);
        for (std::uint64_t i = 0; i < n; ++i)
            out[i] = m_position + i < m_data.size() ? m_data[m_position + i] : 0;
        m_position += n;
        if (read != nullptr) *read = static_cast<ULONG>(n);
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* position) override
    {
        // The platform's 64-bit integer types are doubles here, so the sum is taken in floating
        // point. That is exact for the sizes used, and a negative offset simply subtracts.
        const double base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? m_position : m_size;
        m_position = static_cast<std::uint64_t>(base + offset);
        if (position != nullptr) *position = static_cast<double>(m_position);
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG* stat, DWORD) override
    {
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        // The claimed size has to appear here as well as in Read and Seek, or the handle could see
        // a stream shorter than its packets.
        stat->cbSize = static_cast<double>(m_size);
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

  private:
    Bytes m_data;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
    ULONG m_refs = 1;
};

TEST(IndexMergeTest, GranuleCountsReachingTwoToThe24thFail)
{
    // An index whose info packet and packet table claim 0x800000 granule records.
    Bytes crafted = Make(Numbered("g", 1));
    const Idx_Information info = Info(crafted);
    // 0x800000 records of 16 bytes make 0x8000000 bytes, or 128 MiB. Two such indexes together
    // hold 0x1000000 granules, exactly 2 to the 24th, the first count that is refused.
    const std::uint32_t claimed = 0x800000u * 16;
    const std::uint32_t grow = claimed - info.granulesLength;
    PutU32(crafted.data() + kInfoPacketOffset + 4 * INFO_GRANULES, 0x800000);
    for (std::uint32_t slot = 0; slot < kDescriptorCount; ++slot) {
        std::uint8_t* d = crafted.data() + kPrefixSize + slot * kDescriptorSize;
        if (GetU16(d) == PACKET_GRANULES) PutU32(d + 2, claimed);
        else if (GetU32(d + 6) > info.granulesOffset) PutU32(d + 6, GetU32(d + 6) + grow);
    }
    // The claimed size grows by the same amount, because the readers want the file to end exactly
    // at its last packet.
    const std::uint64_t size = crafted.size() + grow;
    PaddedStream sa(crafted, size), sb(crafted, size);
    HostState host;
    MemoryRepository repository(host);
    RecordingSite site;
    BUFFIO_TAG *a = nullptr, *b = nullptr;
    ASSERT_EQ(BuffIOInit(&sa, 0, &a), KS_OK);
    ASSERT_EQ(BuffIOInit(&sb, 0, &b), KS_OK);
    Idx_Information check{};
    // The crafted index must pass the reader's own checks, so that the error below comes from
    // adding the two counts and not from a bad file.
    ASSERT_GE(GetIdxFileInfo(a, &check), 0);
    {
        KSMRG_INDEX_INFO m;
        EXPECT_EQ(KSMrgIndexInit(&m, a, b, &repository, nullptr, 1, 1, 1, 0), KS_E_IDX_COUNT);
        // Shutdown has to succeed even after init has failed, and the host must hold no files
        // afterwards.
        EXPECT_EQ(KSMrgIndexShutDown(&m, &site), KS_INDEX_OK);
    }
    BuffIOCleanup(a, 2);
    BuffIOCleanup(b, 2);
    EXPECT_TRUE(host.files.empty());
}

// Random pairs of small indexes against the union of their items.
TEST(IndexMergeTest, MergeMatchesTheModel)
{
    const std::vector<std::u16string> vocabulary = {u"apple", u"berry", u"cherry", u"damson", u"elder", u"fig"};
    for (std::size_t k = 1; k < vocabulary.size(); ++k) {
        std::vector<unsigned short> x(vocabulary[k - 1].begin(), vocabulary[k - 1].end()), y(vocabulary[k].begin(), vocabulary[k].end());
        // The compare function takes zero-terminated texts, so the end mark is added by hand. The
        // check itself shows that the engine orders these words as the maker's map does.
        x.push_back(0);
        y.push_back(0);
        ASSERT_LT(KSIndexerUnicodeStrCmp(x.data(), y.data()), 0);
    }
    // A fixed seed makes each run go through the same 30 pairs, so a failing round can be repeated
    // by its number.
    std::mt19937 random(28);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        auto items = [&](const std::string& prefix, int count) {
            std::vector<MakerItem> out;
            for (int n = 0; n < count; ++n) {
                WordHits words;
                for (const auto& w : vocabulary) {
                    if (random() % 3 != 0) continue;
                    std::set<std::uint32_t> positions;
                    // The limit is drawn anew on each pass, so a list ends after 1 to 12 positions
                    // and short lists are more common. Each step adds at least 1, which keeps the
                    // positions ascending and distinct: from p = 3, steps of 5 and 1 give 8 and 9.
                    for (std::uint32_t p = 1 + random() % 4; positions.size() < 1 + random() % 12;)
                        positions.insert(p += 1 + random() % 9);
                    words[w] = {positions.begin(), positions.end()};
                }
                // Only four group names exist for both indexes, so pairs often share some groups
                // and differ in others.
                const std::string group = "g" + std::to_string(random() % 4);
                out.push_back(Item(group, prefix + std::to_string(n), words));
            }
            return out;
        };
        const std::vector<MakerItem> a = items("a", 1 + static_cast<int>(random() % 6));
        const std::vector<MakerItem> b = items("b", 1 + static_cast<int>(random() % 6));
        std::vector<std::uint32_t> mainDeleted, ownDeleted;
        for (std::uint32_t n = 1; n <= a.size(); ++n)
            if (random() % 4 == 0) mainDeleted.push_back(n);
        for (std::uint32_t n = 1; n <= b.size(); ++n)
            if (random() % 4 == 0) ownDeleted.push_back(n);
        // B's groups carry the numbers an indexer gives them: A's number for a group of A, new
        // numbers after A's for the others.
        std::vector<std::string> aGroups, bGroups;
        for (const MakerItem& i : a)
            if (std::find(aGroups.begin(), aGroups.end(), i.group) == aGroups.end()) aGroups.push_back(i.group);
        for (const MakerItem& i : b)
            if (std::find(bGroups.begin(), bGroups.end(), i.group) == bGroups.end()) bGroups.push_back(i.group);
        std::vector<std::uint32_t> numbers;
        // With A's groups {g2, g0} and B's {g0, g3, g2}, `next` starts at 2 and the numbers become
        // {2, 3, 1}.
        std::uint32_t next = static_cast<std::uint32_t>(aGroups.size());
        for (const std::string& g : bGroups) {
            const auto in = std::find(aGroups.begin(), aGroups.end(), g);
            numbers.push_back(in != aGroups.end() ? static_cast<std::uint32_t>(in - aGroups.begin() + 1) : ++next);
        }
        const MergeRun run = Merge(Make(a), Make(b, {.ownDeleted = ownDeleted, .mainDeleted = mainDeleted,
                                                     .mainItems = static_cast<std::uint32_t>(a.size()),
                                                     .mainList = true, .groupNumbers = numbers}),
                                   false);
        ASSERT_EQ(run.result, KS_INDEX_OK);
        std::vector<MakerItem> expected = a;
        expected.insert(expected.end(), b.begin(), b.end());
        EXPECT_EQ(run.content.items, expected);
        // Main numbers are at most a.size() and B's own numbers are moved above it, so appending
        // them keeps the list ascending. The binary search further down needs that order. With
        // four items in A, B's item 2 becomes 6.
        std::vector<std::uint32_t> deleted, expectedDeleted = mainDeleted;
        for (const std::uint32_t n : ownDeleted)
            expectedDeleted.push_back(static_cast<std::uint32_t>(a.size()) + n);
        for (const std::uint32_t n : run.content.mainDeleted)
            if (n <= expected.size()) deleted.push_back(n);
        EXPECT_EQ(deleted, expectedDeleted);

        std::uint64_t hits = 0;
        // Deleted items are counted too: the merge only marks them, so their hits and the items
        // themselves still enter the frequency classes.
        for (const MakerItem& i : expected)
            for (const auto& [word, positions] : i.words)
                hits += positions.size();
        CheckFrequencies(run.output, WordFrequency::Make(hits, expected.size(), false));

        std::map<std::string, std::vector<std::string>> chains;
        std::set<std::string> groups;
        for (std::uint32_t n = 1; n <= expected.size(); ++n) {
            // Groups are collected from deleted items as well, so a group whose items are all
            // deleted is also asked for and must yield nothing.
            groups.insert(expected[n - 1].group);
            if (!std::binary_search(expectedDeleted.begin(), expectedDeleted.end(), n))
                chains[expected[n - 1].group].push_back(expected[n - 1].item);
        }
        EXPECT_EQ(GroupChains(run.output, groups), chains);
    }
}

TEST(IndexMergeTest, EveryHostFailureFailsTheMergeAndLeavesNothing)
{
    // Lists larger than the merge's 64 KiB stream buffers, so that every temporary stream is really made.
    constexpr int kItems = 900;
    std::vector<MakerItem> aItems, bItems;
    for (int n = 0; n < kItems; ++n) {
        // The 60 repeated letters make the lists long: with 20 fixed bytes, a name of at least 67
        // and an info of at least 68, A's 900 item records exceed 139,000 bytes.
        const std::string id = "item-" + std::string(60, static_cast<char>('a' + n % 26)) + std::to_string(n);
        aItems.push_back(Item(n % 2 ? "g" : "h", "a" + id, {{u"apple", {1, 3}}, {u"berry", {2}}}));
        if (n < 60) bItems.push_back(Item("g", "b" + id, {{u"apple", {2}}}));
    }
    const Bytes a = Make(aItems);
    // A's first item is in h, so h is its group 1 and g its group 2, and B's only group g must
    // carry number 2.
    const Bytes b = Make(bItems, {.mainDeleted = {1}, .mainItems = kItems, .groupNumbers = {2}});
    for (int kind = 0; kind < 3; ++kind) {
        int failures = 0;
        // Moves the fault one call further each time until a run succeeds, so `failures` ends as
        // the number of calls that were made to fail.
        for (int k = 1;; ++k, ++failures) {
            Faults faults;
            (kind == 0 ? faults.openAt : kind == 1 ? faults.readAt : faults.writeAt) = k;
            const MergeRun run = Merge(a, b, false, faults);
            if (SUCCEEDED(run.result) && SUCCEEDED(run.shutdown)) {  // past the last call
                EXPECT_GE(failures, 2) << kind;  // the output and a temporary stream at least
                break;
            }
            if (SUCCEEDED(run.result)) {
                // Only releasing a stream failed: the output was complete.
                IndexContent content;
                // Merge skips the read-back when the shutdown fails, so the output is checked
                // here.
                EXPECT_EQ(ReadIndex(run.output, &content), KS_INDEX_OK) << kind << " " << k;
                continue;
            }
            // No output file may remain after a failed merge; leftover temporary files are already
            // reported inside Merge.
            EXPECT_TRUE(run.output.empty()) << kind << " " << k;
            ASSERT_LT(k, 400);
        }
    }
}

}  // namespace
}  // namespace kstest
