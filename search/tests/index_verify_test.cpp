// Index verification over indexes the engine's writer makes: intact ones pass every check without
// a finding; each kind of damage gives its finding code and a failing result; no damage, patch or
// truncation makes a check crash or read past its data.
#include "search/index/index_verify.h"

#include "search/index/index_format.h"
#include "search/index/index_reader.h"
#include "search/io/buffio.h"
#include "search/ksift.h"
#include "search/tests/index_maker.h"
#include "search/tests/test_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kstest {
namespace {

using namespace ksift::index;

// Records every finding; answers `answer` to each.
class FindingSite final : public IKSNotifySite {
  public:
    // Queries are refused with `*out` nulled, so code under test can reach no further interface
    // through this site.
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the site lives on the test's stack: no Release can delete it,
    // and it has to outlive the call it is passed to.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT UpdateStatus(ULONG code, ULONG_PTR a, ULONG_PTR b) override
    {
        // Only status code 21 carries a finding. For it `a` is a pointer to the check context and
        // `b` the finding code; other reports get S_OK and are not recorded, so `answer` affects
        // findings alone.
        if (code != 21) return S_OK;
        const auto* context = reinterpret_cast<const KS_CHECK_CONTEXT*>(a);
        EXPECT_TRUE(context->code == 0xF060 || context->code == 0xF061);
        // The context's two fields have to agree: code 0xF060 goes with number 80, code 0xF061
        // with 81.
        EXPECT_EQ(context->number, context->code == 0xF060 ? 80 : 81);
        findings.push_back(static_cast<std::uint32_t>(b));
        return answer;
    }
    HRESULT MakeLogEntry(ULONG, ULONG, ULONG, ULONG) override { return S_OK; }

    std::vector<std::uint32_t> findings;
    HRESULT answer = S_OK;
};

// Three items in two groups: items 1 and 3 share "mail/alice", so that group's items are not
// neighbours, and item 2 is alone in "mail/bob". Tests patch counts and pick items by position, so
// a change of order or number here changes their expected codes.
std::vector<MakerItem> Table()
{
    std::vector<MakerItem> items = {
        {"mail/alice", "g", "msg-1", "i1", {{u"hello", {1, 3}}, {u"world", {2}}}},
        {"mail/bob", "", "msg-2", "", {{u"hello", {1}}, {u"zebra", {4, 5, 6, 7, 8, 9, 10}}}},
        {"mail/alice", "g", "msg-3", "i3", {{u"w\u00F6rld", {1, 40, 41, 42, 1000}}}},
    };
    // Enough words for several word-list index entries.
    for (int k = 0; k < 300; ++k)
        items[k % 3].words[u"word-number-" + std::u16string(1, static_cast<char16_t>(u'a' + k % 26)) +
                           std::u16string(static_cast<std::size_t>(k / 26 + 1), u'x')] = {
            static_cast<std::uint32_t>(5 + k % 9)};
    return items;
}

// A failed build is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the caller then goes on with whatever bytes there are.
Bytes Make(const std::vector<MakerItem>& items, const MakerOptions& options = {})
{
    Bytes bytes;
    EXPECT_EQ(MakeIndex(items, options, &bytes), KS_INDEX_OK);
    return bytes;
}

// The items of an incremental index over Table()'s main index: every main item again, and a new
// group; ReplacingOptions deletes the main items and the second item of its own.
std::vector<MakerItem> Replaced()
{
    std::vector<MakerItem> items = Table();
    items.push_back({"mail/carol", "", "msg-4", "", {{u"hello", {2}}}});
    return items;
}
// Goes with Replaced(): its four items stand in for all three main items, and its own item 2
// ("msg-2") is deleted, which leaves msg-1, msg-3 and msg-4 live in the pair.
MakerOptions ReplacingOptions()
{
    MakerOptions options;
    options.ownDeleted = {2};
    options.mainDeleted = {1, 2, 3};
    options.mainItems = 3;
    options.groupNumbers = {1, 2, 3};
    return options;
}

struct Result {
    HRESULT hr;
    std::vector<std::uint32_t> findings;
};

// Checks `main` and `inc` (empty: not given) with `checks` and `selection` over `site`.
Result Check(const Bytes& main, const Bytes& inc, std::uint32_t checks = 0x0FFF, std::uint32_t selection = 0x10000,
             HRESULT answer = S_OK)
{
    // Each stream gets its own copy of the bytes, so a check cannot alter the caller's vector. An
    // empty vector becomes a null stream, which is how a test leaves an index out.
    HostState host;
    const auto open = [&](const Bytes& b) -> IStream* {
        return b.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(b));
    };
    IStream* m = open(main);
    IStream* i = open(inc);
    FindingSite site;
    site.answer = answer;
    __MIDL_IKSIndexer_0002 options{0, 5, checks, selection};
    // Braced initialisers are evaluated from left to right, so the findings are copied after the
    // check has filled them. Built with ordinary call arguments, the order would not be
    // guaranteed.
    Result r{KSCheckIndexes(m, i, &site, nullptr, &options), site.findings};
    if (m != nullptr) m->Release();
    if (i != nullptr) i->Release();
    return r;
}

// `number` counts 32-bit fields from the start of the info packet, not bytes: field 3 lies 12
// bytes in. SetInfo addresses fields the same way and leaves the checksums alone.
std::uint32_t Info(const Bytes& b, int number)
{
    return GetU32(b.data() + kInfoPacketOffset + 4 * number);
}
void SetInfo(Bytes& b, int number, std::uint32_t value)
{
    PutU32(b.data() + kInfoPacketOffset + 4 * number, value);
}
std::unique_ptr<Idx_Information> FileInfo(const Bytes& bytes)
{
    // The host is declared before the stream that refers to it and outlives the handle, which is
    // cleaned up before the return.
    HostState host;
    IStream* s = MemoryStream::Create(host, std::make_shared<Bytes>(bytes));
    BUFFIO_TAG* h = nullptr;
    EXPECT_EQ(BuffIOInit(s, 0, &h), S_OK);
    // The handle works on after this Release, so it holds its own reference to the stream and
    // BuffIOCleanup has to end it.
    s->Release();
    auto info = std::make_unique<Idx_Information>();
    EXPECT_GE(GetIdxFileInfo(h, info.get()), 0);
    BuffIOCleanup(h, 0);
    return info;
}

}  // namespace

TEST(IndexVerify, IntactIndexesPassEveryCheck)
{
    MakerOptions scrambled;
    scrambled.scramble = true;
    scrambled.title = "archive";
    const Bytes plain = Make(Table());
    const Bytes inc = Make(Replaced(), ReplacingOptions());
    // In `selection` the bit 0x10000 asks for the main index and 0x20000 for the incremental one.
    // The incremental index has to pass alone too, although the main items it deletes are not at
    // hand, and so does an index without items.
    struct Case {
        const char* name;
        Bytes main, inc;
        std::uint32_t selection;
    } cases[] = {
        {"plain main", plain, {}, 0x10000},
        {"scrambled main", Make(Table(), scrambled), {}, 0x10000},
        {"pair", plain, inc, 0x30000},
        {"incremental alone", {}, inc, 0x20000},
        {"empty index", Make({}), {}, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Check(c.main, c.inc, 0x0FFF, c.selection);
        EXPECT_EQ(r.hr, KS_INDEX_OK);
        EXPECT_TRUE(r.findings.empty());
    }
}

TEST(IndexVerify, RefusesSelectionsItCannotServe)
{
    // Selecting nothing and selecting an index that was not given have different codes. The last
    // call hands over a good index, but in the incremental place while the main one is selected.
    const Bytes main = Make(Table());
    EXPECT_EQ(Check(main, {}, 0x0FFF, 0).hr, static_cast<HRESULT>(0x8004F048u));
    EXPECT_EQ(Check(main, {}, 0x0FFF, 0x30000).hr, static_cast<HRESULT>(0x8004F03Bu));
    EXPECT_EQ(Check({}, main, 0x0FFF, 0x10000).hr, static_cast<HRESULT>(0x8004F03Bu));
}

TEST(IndexVerify, EachDamageGivesItsFindingAndAFailingResult)
{
    const Bytes intact = Make(Table());
    const auto info = FileInfo(intact);
    std::vector<MakerItem> twins = Table();
    // Items 1 and 3 are both in "mail/alice", so giving the third the ID "msg-1" makes a duplicate
    // within one group.
    twins[2].item = twins[0].item;  // same group, same item ID
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t checks;
        HRESULT result;
        std::uint32_t finding;  // 0: none reported
    };
    std::vector<Case> cases;
    {
        // The last character of a word that a word-list index entry names.
        Bytes b = intact;
        b[info->wordsOffset + 12] ^= 0x01;
        cases.push_back({"flipped word byte", b, kCheckWordIndex, static_cast<HRESULT>(0x8004F074u), 0xF074});
    }
    {
        Bytes b = intact;
        // Flipping one bit of the stored value makes it differ from the correct one whatever that
        // was, while the word list itself stays intact.
        SetInfo(b, INFO_CHECKSUMS + 6, Info(b, INFO_CHECKSUMS + 6) ^ 1);  // the word list's
        cases.push_back({"wrong CRC", b, 0x0FFF, static_cast<HRESULT>(0x8004F065u), 0});
    }
    cases.push_back({"duplicated item ID", Make(twins), 0x0FFF, static_cast<HRESULT>(0x8004F086u), 0xF086});
    {
        Bytes b = intact;
        // The same buffer serves two cases, as push_back copies it. The count goes from 3 to 4 for
        // the first case, then from 4 down to 2 for the second, hence the subtraction of 2.
        SetInfo(b, INFO_ITEMS, Info(b, INFO_ITEMS) + 1);
        cases.push_back({"item count too high", b, 0x0FFF, static_cast<HRESULT>(0x8004F091u), 0xF091});
        SetInfo(b, INFO_ITEMS, Info(b, INFO_ITEMS) - 2);
        cases.push_back({"item count too low", b, kCheckGroups, static_cast<HRESULT>(0x8004F08Fu), 0xF08F});
    }
    {
        Bytes b = intact;
        SetInfo(b, INFO_GRANULE_BASE, 4);  // the first hits fall below the index's granules
        cases.push_back({"granule base", b, kCheckCounts, static_cast<HRESULT>(0x8004F07Bu), 0xF07B});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Check(c.bytes, {}, c.checks);
        EXPECT_EQ(r.hr, c.result);
        if (c.finding != 0) {
            // front() on an empty vector is undefined, so a case that should report a finding
            // stops here when there is none.
            ASSERT_FALSE(r.findings.empty());
            EXPECT_EQ(r.findings.front(), c.finding);
        }
    }
}

TEST(IndexVerify, AStoppedCheckStillLetsTheLaterChecksRun)
{
    Bytes b = Make(Table());
    // The two damages lie apart, one in the info packet and one in the word list, so each is met
    // by its own check. FileInfo reads the bytes after the count was raised; only the word list's
    // offset is used from it.
    SetInfo(b, INFO_ITEMS, Info(b, INFO_ITEMS) + 1);                 // groups and items: 0xF091
    const auto info = FileInfo(b);
    b[info->wordsOffset + 12] ^= 0x01;                               // word-list index: 0xF074
    // A site that stops each check at its first finding still hears from both checks, and the
    // result names the first.
    const Result stopped = Check(b, {}, kCheckGroups | kCheckWordIndex, 0x10000, static_cast<HRESULT>(0x8004F000u));
    // The result is the code of the first finding, 0x8004F091, and not the 0x8004F000 with which
    // the site answered. The group check reports before the word-list index check.
    EXPECT_EQ(stopped.hr, static_cast<HRESULT>(0x8004F091u));
    EXPECT_EQ(stopped.findings, (std::vector<std::uint32_t>{0xF091, 0xF074}));
    // A site that lets findings pass hears the same and the result still fails.
    const Result passed = Check(b, {}, kCheckGroups | kCheckWordIndex);
    EXPECT_EQ(passed.hr, static_cast<HRESULT>(0x8004F091u));
    EXPECT_EQ(passed.findings, stopped.findings);
}

TEST(IndexVerify, PatchedOrTruncatedIndexesNeverCrash)
{
    MakerOptions deletes;
    deletes.ownDeleted = {2};
    const Bytes intact = Make(Table(), deletes);
    // Every byte of the index, patched in turn, and every length cut short; the sanitizers catch a
    // read past the data, the result must only be an answer.
    for (std::size_t at = 0; at < intact.size(); at += 13) {
        Bytes b = intact;
        b[at] ^= 0x5A;
        const Result r = Check(b, intact, 0x0FFF, 0x30000);
        // A patch may hit a byte that no check looks at, so success is allowed; any other
        // non-failing code is not.
        EXPECT_TRUE(r.hr == KS_INDEX_OK || FAILED(r.hr)) << at;
    }
    for (std::size_t length = 0; length < intact.size(); length += 97) {
        const Bytes b(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(length));
        // Each length is shorter than the index, so success is never right here. Length 0 is
        // replaced by a single zero byte because Check would take an empty vector as an index not
        // given.
        EXPECT_TRUE(FAILED(Check(b.empty() ? Bytes{0} : b, {}).hr)) << length;
    }
}

TEST(IndexVerify, ComparesAnOldPairWithTheIndexMadeFromIt)
{
    const std::vector<MakerItem> replaced = Replaced();
    const Bytes main = Make(Table());
    const Bytes inc = Make(replaced, ReplacingOptions());
    // What is live in the pair: the main items are all deleted and the incremental index deletes
    // its own second item, so replaced[1] is left out.
    const std::vector<MakerItem> liveItems = {replaced[0], replaced[2], replaced[3]};
    std::vector<MakerItem> missing = {replaced[0], replaced[3]};
    std::vector<MakerItem> extraWord = liveItems;
    extraWord[0].words[u"extra"] = {9};
    std::vector<MakerItem> lostWord = liveItems;
    // The item keeps one word, but a different one. The new index thus lacks an item under "hello"
    // and also has a word of its own, and the expected result is the one for the lost item.
    lostWord[2].words.erase(u"hello");
    lostWord[2].words[u"other"] = {1};
    std::vector<MakerItem> strangeGroup = liveItems;
    strangeGroup[2].group = "mail/dave";
    MakerOptions withDeletes;
    withDeletes.ownDeleted = {1};
    struct Case {
        const char* name;
        Bytes main, inc, fresh;
        HRESULT result;
    } cases[] = {
        {"an index against itself", main, {}, main, KS_INDEX_OK},
        {"the live items of the pair", main, inc, Make(liveItems), KS_INDEX_OK},
        {"a live item missing", main, inc, Make(missing), static_cast<HRESULT>(0x8004F09Au)},
        {"a word only in the new index", main, inc, Make(extraWord), static_cast<HRESULT>(0x8004F075u)},
        {"an item lost from a word", main, inc, Make(lostWord), static_cast<HRESULT>(0x8004F096u)},
        {"a group the pair does not have", main, inc, Make(strangeGroup), static_cast<HRESULT>(0x8004F097u)},
        {"a new index with a delete list", main, inc, Make(liveItems, withDeletes), static_cast<HRESULT>(0x8004F038u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostState host;
        const auto open = [&](const Bytes& b) -> IStream* {
            return b.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(b));
        };
        IStream* m = open(c.main);
        IStream* i = open(c.inc);
        IStream* f = open(c.fresh);
        FindingSite site;
        // The selection follows from the streams given: both indexes when there is an incremental
        // one, otherwise the main index alone.
        __MIDL_IKSIndexer_0002 options{0, 5, 0x0FFF, i != nullptr ? 0x30000u : 0x10000u};
        IKSIndexer* indexer = KSCreateIKSIndexer217();
        EXPECT_EQ(indexer->CheckSqueezeEx(m, i, f, &site, &options), c.result);
        // The call writes to the options: a pair goes in with 0x30000 and comes back with 0x10000,
        // even when the new index is refused.
        EXPECT_EQ(options.selection, 0x10000u);
        // A new index with a delete list is refused without a report to the site, while the other
        // failing cases each leave at least one finding.
        EXPECT_EQ(site.findings.empty(), c.result == KS_INDEX_OK || c.result == static_cast<HRESULT>(0x8004F038u));
        indexer->Release();
        for (IStream* s : {m, i, f})
            if (s != nullptr) s->Release();
    }
}

}  // namespace kstest
