// The indexer object through IKSIndexer on the test host, as the archive drives it: new indexes
// with the archive's attributes, replacements and deletions into incremental indexes, synchronise
// mode, the minimum budget and scrambling. After every step the index pair passes every check,
// holds exactly the words of the live documents, and no engine object or host file is left over.
#include "search/base/vn_unknown.h"
#include "search/ksift.h"
#include "search/index/index_format.h"
#include "search/tests/char_tables.h"
#include "search/tests/index_maker.h"
#include "search/tests/indexer_fixture.h"
#include "search/tests/test_library.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace kstest {
namespace {

// Records every finding (status 21).
class FindingSite final : public IKSNotifySite {
  public:
    // Refuses each request, even one for IUnknown, and clears the output first so that a caller
    // who ignores the result does not hold a stale pointer.
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    // A bare counter: reaching 0 destroys nothing, because the site is a member of the test and
    // not a heap object. It starts at 1 for the test's own reference, so a count back at 1 means
    // that all references taken by the engine were returned.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Only code 21 leaves a trace, as the low 32 bits of its second value. The answer depends on
    // the code alone, so a test that sets failCode makes the engine see a failure at that one kind
    // of report.
    HRESULT UpdateStatus(ULONG code, ULONG_PTR, ULONG_PTR b) override
    {
        if (code == 21) findings.push_back(static_cast<std::uint32_t>(b));
        return code == failCode ? failAnswer : S_OK;
    }
    HRESULT MakeLogEntry(ULONG, ULONG, ULONG, ULONG) override { return S_OK; }

    std::vector<std::uint32_t> findings;
    ULONG refs = 1;
    ULONG failCode = 0xFFFFFFFFu;  // answered with failAnswer
    // The top bit is set, so FAILED() holds for it. Tests compare results with this exact value to
    // see that the site's answer comes back unchanged.
    HRESULT failAnswer = static_cast<HRESULT>(0x80040016u);
};

// For a removal only the group and item IDs of `doc` matter, since the run matches and deletes by
// them and then skips the indexing; the body may then be of any version.
struct Update {
    bool remove;
    Document doc;
};

// Options of one Apply run. The bits of `flags` used here are 1 for synchronise mode, 2 for
// indexing items as they are added, and 4 for the word option, so 6 is 2 + 4 and 7 adds
// synchronising.
struct Settings {
    ULONG flags = 6;  // direct, word option 4: what the archive passes
    ULONG memory = 0;
    // Takes effect only in a run that makes a new main index, because the attributes are set only
    // there; with an existing main index it is ignored.
    bool scramble = true;
    std::set<std::string> unmatched;  // synchronise mode: live items the host does not confirm
};

// `main` and `inc` hold the bytes of the current index pair, and `live` is the model it is
// compared with. Apply and SqueezePair open a fresh indexer over copies of those bytes, store what
// comes out and keep the model in step; ExpectSound then reads the stored pair and compares it
// with the model.
class IndexerTest : public IndexerFixture {
  public:
    IndexerTest() : IndexerFixture(253) {}

    // One indexer run over the current pair: the updates, then Generate.
    HRESULT Apply(const std::vector<Update>& updates, const Settings& s = {})
    {
        HRESULT result = S_OK;
        {
            auto indexer = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
            if (!indexer) return E_FAIL;
            // The stream gets its own copy of the bytes, so a run that fails halfway leaves `main`
            // and `inc` as they were. A missing index is passed as a null stream, not as an empty
            // one.
            IStream* m = main.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(main));
            IStream* i = inc.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(inc));
            result = indexer->Init(m, i, &library, s.flags, s.memory, &site, convert.Get());
            // The test gives up its references right after Init, so from here the streams stay
            // alive only through references the indexer has taken itself.
            if (m != nullptr) m->Release();
            if (i != nullptr) i->Release();
            if (FAILED(result)) return result;
            // Attributes may be set for a new index only; over an existing main index
            // SetIndexAttributes answers 0x8004F03D. The scrambling choice is bit 0 of the fifth
            // value: 15 with it, 14 without it.
            if (main.empty()) {
                tag_INDEX_ATTRIBUTES a{0, nullptr, 15, 1, s.scramble ? 15u : 14u, 1, 10, 4, 0, 0, 0};
                if (FAILED(result = indexer->SetIndexAttributes(&a))) return result;
            }
            // In synchronise mode the host confirms the items it still has by matching them, and
            // Generate drops those it did not confirm. The items in `unmatched` are skipped here
            // and so must be gone afterwards. A confirmed item has to be found, hence the expected
            // 0.
            if ((s.flags & 1) != 0)
                for (const auto& [id, d] : live)
                    if (s.unmatched.count(id) == 0) {
                        auto found = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
                        found->Init(&library, convert.Get(), detect.Get());
                        EXPECT_EQ(indexer->MatchDataItem(Item(d).Get(), found.Get()), 0) << id;
                    }
            for (const Update& u : updates) {
                auto item = Item(u.doc);
                auto found = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
                found->Init(&library, convert.Get(), detect.Get());
                // A replacement is a deletion followed by an addition: the match selects the old
                // copy and DeleteDataItem(nullptr) deletes the item matched last. Without this
                // step both copies would stay live and ExpectSound would report the item as listed
                // twice. A match that answers nonzero means there is no old copy, and the item is
                // simply added.
                if (!main.empty() && indexer->MatchDataItem(item.Get(), found.Get()) == 0) {
                    EXPECT_EQ(indexer->DeleteDataItem(nullptr), 0);
                }
                if (u.remove) continue;
                // The document must be in the library before AddDataItem, since with flag 2 the
                // item is indexed during that call. Without the flag it is read in Generate, so
                // the entry has to stay there until then.
                library.documents[u.doc.item] = u.doc;
                if (FAILED(result = indexer->AddDataItem(item.Get()))) return result;
            }
            IKSMoniker* newMain = nullptr;
            IKSMoniker* newInc = nullptr;
            // An error here, as on the earlier returns, leaves the pair and `live` unchanged, so
            // both still describe the state before the run.
            if (FAILED(result = indexer->Generate(nullptr, &newMain, &newInc))) return result;
            // A new main index makes the old incremental index obsolete, so `inc` is cleared first
            // and filled again below if the same run also wrote a new one. When neither comes back
            // the pair stays as it is. Take also removes the file from the host, which ExpectSound
            // relies on.
            if (newMain != nullptr) {
                main = Take(newMain);
                inc.clear();
            }
            if (newInc != nullptr) inc = Take(newInc);
        }
        // The model changes only after Generate has succeeded. It is keyed by item ID alone, which
        // works because Doc gives an item number the same group in all versions.
        for (const Update& u : updates)
            if (u.remove)
                live.erase(u.doc.item);
            else
                live[u.doc.item] = u.doc;
        // This comes after the updates, so an item named in `unmatched` must not also be added in
        // the same run; the model would lose it while the index keeps it.
        for (const std::string& id : s.unmatched)
            live.erase(id);
        return result;
    }

    // Squeezes the pair with `how`; a new main index replaces both, and the old pair and the new
    // index compare sound.
    HRESULT SqueezePair(ULONG how)
    {
        IKSMoniker* squeezed = nullptr;
        HRESULT result = S_OK;
        {
            // The indexer lives only in this block, so it and its hold on the streams are gone
            // before the result is read and compared.
            HRESULT opened = 0;
            auto indexer = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
            IStream* m = MemoryStream::Create(host, std::make_shared<Bytes>(main));
            IStream* i = inc.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(inc));
            opened = indexer->Init(m, i, &library, 6, 0, &site, convert.Get());
            if (m != nullptr) m->Release();
            if (i != nullptr) i->Release();
            if (FAILED(opened)) return opened;
            result = indexer->Squeeze(how, &squeezed);
        }
        if (FAILED(result)) {
            // A failed squeeze must not hand out a moniker, as the caller would neither release it
            // nor remove its file. The pair stays untouched in that case.
            EXPECT_EQ(squeezed, nullptr);
            return result;
        }
        if (squeezed == nullptr) return E_POINTER;
        const Bytes fresh = Take(squeezed);
        // Deleted items are gone, not only marked.
        IndexContent content;
        EXPECT_EQ(ReadIndex(fresh, &content), 0x00040000);
        // This count fits form 4, which leaves deleted items out. Form 8 keeps them in the merged
        // index, so it would fail here as soon as the pair has a deletion.
        EXPECT_EQ(content.items.size(), live.size());
        EXPECT_TRUE(content.mainDeleted.empty() && content.ownDeleted.empty());
        auto checker = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
        IStream* m = MemoryStream::Create(host, std::make_shared<Bytes>(main));
        // No test for an empty `inc` is needed with form 4, because a squeeze without an
        // incremental index fails with 0x8004F03C and has already returned above.
        IStream* i = MemoryStream::Create(host, std::make_shared<Bytes>(inc));
        IStream* n = MemoryStream::Create(host, std::make_shared<Bytes>(fresh));
        __MIDL_IKSIndexer_0002 options{0, 5, 0x0FFF, 0x30000};
        site.findings.clear();
        EXPECT_EQ(checker->CheckSqueezeEx(m, i, n, &site, &options), 0x00040000);
        // The streamed text is evaluated only when the expectation fails, that is, when there is a
        // finding, so front() is not called on an empty vector.
        EXPECT_TRUE(site.findings.empty()) << std::hex << site.findings.front();
        m->Release();
        i->Release();
        n->Release();
        // The pair is replaced only now, because the comparison above needs the old main and
        // incremental index beside the new one.
        main = fresh;
        inc.clear();
        return result;
    }

    // The pair passes every check, holds the words of the live documents, and nothing is left over.
    void ExpectSound()
    {
        // The leftover checks come first, before this method creates engine objects of its own.
        EXPECT_TRUE(host.files.empty()) << host.files.begin()->first;
        // The baseline was read in SetUp, after the fixture had built its converter and detector,
        // so those two do not count as left over.
        EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
        EXPECT_EQ(site.refs, 1u);
        auto checker = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
        IStream* m = MemoryStream::Create(host, std::make_shared<Bytes>(main));
        IStream* i = inc.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(inc));
        // The last value selects the indexes to check: 0x10000 for the main index and 0x20000 for
        // the incremental one, together 0x30000. Selecting a missing incremental index is an error
        // (0x8004F03B), so the choice must follow `inc`.
        __MIDL_IKSIndexer_0002 options{0, 5, 0x0FFF, inc.empty() ? 0x10000u : 0x30000u};
        site.findings.clear();
        EXPECT_EQ(checker->CheckIdxEx(m, i, &site, &options), 0x00040000);
        EXPECT_TRUE(site.findings.empty()) << std::hex << site.findings.front();
        m->Release();
        if (i != nullptr) i->Release();
        checker.Reset();

        IndexContent mainContent, incContent;
        ASSERT_EQ(ReadIndex(main, &mainContent), 0x00040000);
        // An item of the main index can be deleted in two places: in the main index's own list, or
        // in the list that the incremental index keeps for it. The second lets a run delete main
        // items without rewriting the main index, so both lists are needed to know what is live.
        std::set<std::uint32_t> gone(mainContent.ownDeleted.begin(), mainContent.ownDeleted.end());
        if (!inc.empty()) {
            ASSERT_EQ(ReadIndex(inc, &incContent), 0x00040000);
            gone.insert(incContent.mainDeleted.begin(), incContent.mainDeleted.end());
        }
        WordMap words;
        std::set<std::string> items;
        // Item numbers in the deletion lists count from 1, so number n is items[n - 1]. The set
        // `items` is shared by both calls, which means an old copy left live in the main index
        // beside its replacement in the incremental one is caught as a duplicate. Words without
        // hits are left out.
        const auto collect = [&](const IndexContent& c, const std::set<std::uint32_t>& deleted) {
            for (std::uint32_t n = 1; n <= c.items.size(); ++n) {
                if (deleted.count(n) != 0) continue;
                const MakerItem& item = c.items[n - 1];
                EXPECT_TRUE(items.insert(item.item).second) << "listed twice: " << item.item;
                for (const auto& [word, hits] : item.words)
                    if (!hits.empty()) words[Ascii(word)].insert(item.item);
            }
        };
        collect(mainContent, gone);
        // Without an incremental index `incContent` is still empty, and this call adds nothing.
        collect(incContent, std::set<std::uint32_t>(incContent.ownDeleted.begin(), incContent.ownDeleted.end()));
        std::vector<Document> docs;
        std::set<std::string> expected;
        for (const auto& [id, d] : live) {
            docs.push_back(d);
            if (!Tokens(d.title + " " + d.body).empty()) expected.insert(id);
        }
        // Both sides map a word to the items that contain it, so a missing word, a surplus word
        // and a word tied to the wrong item all show up as a difference.
        EXPECT_EQ(words, Oracle(docs));
        ExpectEnumerated();
    }

    // Every group the indexer enumerates, and every group of a live document, lists exactly the
    // live items of the group.
    void ExpectEnumerated()
    {
        std::map<std::string, std::set<std::string>> expected;
        for (const auto& [id, d] : live)
            expected[d.group].insert(id);
        HRESULT hr = 0;
        {
            auto indexer = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
            IStream* m = MemoryStream::Create(host, std::make_shared<Bytes>(main));
            IStream* i = inc.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(inc));
            hr = indexer->Init(m, i, &library, 0, 0, &site, convert.Get());
            m->Release();
            if (i != nullptr) i->Release();
            ASSERT_TRUE(SUCCEEDED(hr));
            // The union is checked so that errors show in both directions: a live group the
            // enumerator leaves out is still looked up, and a group it lists without live items is
            // compared with an empty set.
            std::set<std::string> groups;
            for (const auto& [group, items] : expected)
                groups.insert(group);
            IVNQXEnumGroups* g = nullptr;
            ASSERT_TRUE(SUCCEEDED(indexer->EnumGroup(&g)));
            for (std::vector<std::string> got = Drain(g); const std::string& group : got)
                groups.insert(group);
            g->Release();
            for (const std::string& group : groups) {
                SCOPED_TRACE(group);
                __tagVARLENDATA id = Blob(group);
                IVNQXEnumItems* e = nullptr;
                const HRESULT found = indexer->EnumItem(&id, &e);
                std::set<std::string> items;
                // An unknown group answers 1 and gives no enumerator, so there is nothing to drain
                // or release and `items` stays empty. That is right for a group whose last item
                // was deleted.
                if (found == 0 || found == 0x00040000) {
                    for (const std::string& item : Drain(e))
                        EXPECT_TRUE(items.insert(item).second) << "listed twice: " << item;
                    e->Release();
                }
                EXPECT_EQ(items, expected[group]);
            }
        }
        EXPECT_TRUE(host.files.empty());
    }

    // The IDs an enumerator hands out until its end.
    template <class Enumerator>
    static std::vector<std::string> Drain(Enumerator* e)
    {
        // Asks for one ID at a time. The answer 1 may still carry a last ID, so the ID is taken
        // before the end is tested. IDs are copied by their length, without relying on a
        // terminating zero. An error code ends the list like a normal end, and the caller still
        // releases the enumerator.
        std::vector<std::string> ids;
        for (;;) {
            __tagVARLENDATA *id = nullptr, *info = nullptr;
            ULONG fetched = 0;
            const HRESULT hr = e->Next(1, &id, &info, &fetched);
            if ((hr == 0 || hr == 1) && fetched == 1)
                ids.emplace_back(reinterpret_cast<const char*>(id->data), id->length);
            if (hr != 0) return ids;
        }
    }

    FindingSite site;
    // An empty string of bytes means that there is no such index.
    Bytes main, inc;
    std::map<std::string, Document> live;
};

const char* const kWords[] = {"amber", "basil", "cedar", "dune", "ember", "fjord", "grove", "heath", "inlet", "jade"};

// Builds the same document for the same arguments. Doc(1) has 6 + 1 = 7 words at places 3 to 9 of
// the list, dune to jade, and then "vatag". Doc(1, 1) steps by 2 and has dune, fjord, heath, jade,
// basil, dune, fjord and "vbtag".
Document Doc(int n, int version = 0)
{
    Document d{"group" + std::to_string(n % 4), "item" + std::to_string(n), "", ""};
    for (int k = 0; k < 6 + n % 5; ++k)
        d.body += std::string(kWords[(n * 3 + k * (version + 1)) % 10]) + " ";
    // The tag tells versions apart when their word steps agree: versions 0 and 10 pick the same
    // words modulo 10 but end in "vatag" and "vktag". The letters repeat after 26 versions.
    d.body += "v" + std::string(1, static_cast<char>('a' + version % 26)) + "tag";
    return d;
}

// `to` is not included: Adds(0, 12) makes item0 to item11.
std::vector<Update> Adds(int from, int to, int version = 0)
{
    std::vector<Update> u;
    for (int n = from; n < to; ++n)
        u.push_back({false, Doc(n, version)});
    return u;
}

TEST_F(IndexerTest, ScenariosKeepThePairSoundAndEqualToTheLiveDocuments)
{
    struct Row {
        const char* name;
        std::vector<Update> updates;
        Settings settings;
        // Since 0 means that the updates are applied, the squeeze form 0 cannot be given as a row.
        ULONG squeeze = 0;  // when set: Squeeze(squeeze) in place of the updates
    };
    Settings synchronise;
    synchronise.flags = 7;
    // Both items come from the first row and no row in between touches them, so they are live when
    // the synchronise row runs and must vanish through the missing confirmation alone.
    synchronise.unmatched = {"item2", "item9"};
    Settings walked;
    walked.flags = 4;  // items are indexed by Generate, not as they are added
    Settings tight;
    tight.memory = 1;
    // The rows are steps on one pair and their order matters. The live items number 12 after the
    // first three rows each, 11 after synchronising (one added, two dropped), 41 after the thirty
    // additions and 39 before the squeeze, which must therefore yield an index of 39 items.
    const Row rows[] = {
        {"new index with the archive's attributes", Adds(0, 12), {}},
        {"replacements and deletions", {{false, Doc(1, 1)}, {false, Doc(5, 2)}, {true, Doc(3)}, {false, Doc(20)}}, {}},
        {"more into the incremental index, walked", {{false, Doc(21)}, {true, Doc(5)}, {false, Doc(1, 3)}}, walked},
        {"synchronise mode", {{false, Doc(22)}}, synchronise},
        {"minimum budget", Adds(30, 60, 4), tight},
        {"replacements and deletions before a squeeze", {{false, Doc(31, 5)}, {true, Doc(40)}, {true, Doc(0)}}, {}},
        {"squeeze into a new main index", {}, {}, 4},
        {"updates after the squeeze", {{false, Doc(41, 6)}, {true, Doc(33)}, {false, Doc(3)}}, {}},
    };
    // The second round starts from nothing, because scrambling is fixed when the main index is
    // made and cannot be changed by later steps.
    for (const bool scramble : {true, false}) {
        main.clear();
        inc.clear();
        live.clear();
        for (Row row : rows) {
            SCOPED_TRACE(std::string(row.name) + (scramble ? ", scrambled" : ""));
            row.settings.scramble = scramble;
            const HRESULT step = row.squeeze != 0 ? SqueezePair(row.squeeze) : Apply(row.updates, row.settings);
            // A fatal check, since the rows that follow would run on a pair that does not match
            // the model.
            ASSERT_EQ(step, 0);
            ASSERT_FALSE(main.empty());
            ExpectSound();
        }
    }
}

// A fresh indexer over `mainBytes` / `incBytes` (empty: none) with `flags`.
ksift::ComPtr<IKSIndexer> Open(IndexerTest& t, const Bytes& mainBytes, const Bytes& incBytes, ULONG flags, HRESULT* result)
{
    // The indexer is returned even if Init failed, so the caller has to look at `result` before
    // using it.
    auto indexer = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
    IStream* m = mainBytes.empty() ? nullptr : MemoryStream::Create(t.host, std::make_shared<Bytes>(mainBytes));
    IStream* i = incBytes.empty() ? nullptr : MemoryStream::Create(t.host, std::make_shared<Bytes>(incBytes));
    *result = indexer->Init(m, i, &t.library, flags, 0, &t.site, t.convert.Get());
    if (m != nullptr) m->Release();
    if (i != nullptr) i->Release();
    return indexer;
}

TEST_F(IndexerTest, EdgeCasesOfTheIndexerOperations)
{
    ASSERT_EQ(Apply(Adds(0, 6)), 0);
    const Bytes existing = main;
    HRESULT hr = 0;
    {
        // An incremental index without a main index; missing repository or converter.
        auto indexer = Open(*this, {}, existing, 6, &hr);
        // The bytes are those of a sound index; what is refused is their use as an incremental
        // index with no main index beside it.
        EXPECT_EQ(hr, static_cast<HRESULT>(0x8004F03Cu));
        auto bare = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
        EXPECT_EQ(bare->Init(nullptr, nullptr, nullptr, 6, 0, &site, convert.Get()), static_cast<HRESULT>(0x8000F03Au));
        EXPECT_EQ(bare->Init(nullptr, nullptr, &library, 6, 0, &site, nullptr), static_cast<HRESULT>(0x8000F03Au));
    }
    {
        auto indexer = Open(*this, existing, {}, 6, &hr);
        ASSERT_EQ(hr, 0x00040000);
        tag_INDEX_ATTRIBUTES a{0, nullptr, 15, 1, 15, 1, 10, 4, 0, 0, 0};
        EXPECT_EQ(indexer->SetIndexAttributes(&a), static_cast<HRESULT>(0x8004F03Du));
        // What the new index stored: the archive's attributes with wordChunk forced to 1.
        tag_INDEX_ATTRIBUTES stored{};
        ASSERT_TRUE(SUCCEEDED(indexer->GetIndexAttributes(&stored)));
        EXPECT_EQ(stored.wordFlags, 1);
        EXPECT_EQ(stored.wordChunk, 1);
        // Bit 0 is the scrambling bit, which Apply sets by default.
        EXPECT_EQ(stored.indexFlags & 1, 1u);

        auto found = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
        found->Init(&library, convert.Get(), detect.Get());
        EXPECT_EQ(indexer->DeleteDataItem(nullptr), 1);  // nothing matched yet
        Document unknownGroup = Doc(1);
        unknownGroup.group = "nowhere";
        Document unknownItem = Doc(1);
        unknownItem.item = "nothing";
        // An unknown group and an unknown item in a known group both answer 1, which is not an
        // error code. The temporary item lives until the end of the whole expression, so its raw
        // pointer stays valid during the call.
        EXPECT_EQ(indexer->MatchDataItem(Item(unknownGroup).Get(), found.Get()), 1);
        EXPECT_EQ(indexer->MatchDataItem(Item(unknownItem).Get(), found.Get()), 1);
        std::uint8_t buffer[32];
        __tagVARLENDATA id{sizeof buffer, buffer};
        EXPECT_NE(found->GetItemID(&id), S_OK);  // left untouched
        EXPECT_EQ(indexer->MatchDataItem(Item(Doc(1)).Get(), found.Get()), 0);
        // The length is the buffer's capacity on the way in and the ID's length on the way out, so
        // it has to be set again before another call.
        id = {sizeof buffer, buffer};
        ASSERT_EQ(found->GetItemID(&id), S_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), id.length), "item1");

        __tagVARLENDATA empty{0, nullptr};
        IVNQXEnumItems* items = nullptr;
        // An empty group ID is an error, while a well-formed but unknown one below merely answers
        // 1 and leaves the output null.
        EXPECT_EQ(indexer->EnumItem(&empty, &items), static_cast<HRESULT>(0x8004F03Cu));
        const std::string nowhere = "nowhere";
        __tagVARLENDATA unknown = Blob(nowhere);
        EXPECT_EQ(indexer->EnumItem(&unknown, &items), 1);
        EXPECT_EQ(items, nullptr);
        EXPECT_EQ(indexer->RepairIdx(nullptr), 0);
    }
    {
        // A new index has nothing to delete from, group or item.
        auto indexer = Open(*this, {}, {}, 6, &hr);
        EXPECT_EQ(indexer->DeleteDataItem(Item(Doc(1)).Get()), static_cast<HRESULT>(0x8004F040u));
        EXPECT_EQ(indexer->DeleteGroup(Item(Doc(1)).Get()), static_cast<HRESULT>(0x8004F040u));
        IVNQXEnumGroups* groups = nullptr;
        EXPECT_EQ(indexer->EnumGroup(&groups), static_cast<HRESULT>(0x8004F035u));
    }
    EXPECT_TRUE(host.files.empty());
    // The indexers above live in their own blocks, so they are released before the count is
    // compared.
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
}

// The main index has 6 items (0 to 5), and the incremental one adds the new item1 and item7. Form
// 0 therefore gives 2 items. Form 8 gives 6 + 2 = 8, with the old item1 and item2 still among
// them, and form 4 leaves those two out and gives 6.
TEST_F(IndexerTest, SqueezeFormsAndTheirOutputs)
{
    ASSERT_EQ(Apply(Adds(0, 6)), 0);
    const Bytes mainOnly = main;
    ASSERT_EQ(Apply({{false, Doc(1, 1)}, {true, Doc(2)}, {false, Doc(7)}}), 0);
    ASSERT_FALSE(inc.empty());
    struct Case {
        const char* name;
        Bytes inc;
        ULONG how;
        HRESULT result;
        const char* output;  // the returned moniker's file
        std::size_t items;   // in the output
    } cases[] = {
        {"no incremental index", {}, 4, static_cast<HRESULT>(0x8004F03Cu), nullptr, 0},
        {"incremental index only", inc, 0, 0, "tempincf.ndx", 2},
        {"merged, not squeezed again", inc, 8, 0, "tempincf.mdx", 8},
        {"merged and squeezed again", inc, 4, 0, "tempincf.sdx", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT hr = 0;
        IKSMoniker* moniker = nullptr;
        {
            auto indexer = Open(*this, mainOnly, c.inc, 6, &hr);
            ASSERT_TRUE(SUCCEEDED(hr));
            // The refused call comes first on the same indexer, so the real call after it also
            // shows that the refusal did no harm.
            EXPECT_EQ(indexer->Squeeze(c.how, nullptr), static_cast<HRESULT>(0x8000F03Au));
            EXPECT_EQ(indexer->Squeeze(c.how, &moniker), c.result);
        }
        if (c.output == nullptr) {
            EXPECT_EQ(moniker, nullptr);
        } else {
            ASSERT_NE(moniker, nullptr);
            EXPECT_EQ(static_cast<MemoryMoniker*>(moniker)->Name(), c.output);
            // The name and the file count are read before Take, which releases the moniker and
            // erases the file.
            EXPECT_EQ(host.files.size(), 1u);  // intermediate outputs are deleted
            IndexContent content;
            EXPECT_EQ(ReadIndex(Take(moniker), &content), 0x00040000);
            EXPECT_EQ(content.items.size(), c.items);
            EXPECT_TRUE(content.ownDeleted.empty());
        }
        EXPECT_TRUE(host.files.empty());
        EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
    }
}

TEST_F(IndexerTest, AFailedSqueezeStepLeavesNoFile)
{
    ASSERT_EQ(Apply(Adds(0, 6)), 0);
    ASSERT_EQ(Apply({{false, Doc(1, 1)}, {true, Doc(2)}, {false, Doc(7)}}), 0);
    // The n-th write or stream opening fails, for every n until the squeeze gets through.
    for (int* failAt : {&host.failWriteAt, &host.failOpenAt}) {
        // The loop has no upper limit and ends when a squeeze succeeds. If a squeeze made 5 writes
        // and reported each failure, rounds 1 to 5 would fail and round 6 would get through.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(n);
            HRESULT hr = 0;
            IKSMoniker* moniker = nullptr;
            {
                auto indexer = Open(*this, main, inc, 6, &hr);
                ASSERT_TRUE(SUCCEEDED(hr));
                *failAt = (failAt == &host.failWriteAt ? host.writes : host.opens) + n;
                // The failure is armed after Init, so that it hits the squeeze and not the
                // opening. The host's counters run on from round to round, hence the target is the
                // present count plus n: with 40 writes done and n = 3, the 43rd write fails.
                hr = indexer->Squeeze(4, &moniker);
                *failAt = 0;
            }
            if (SUCCEEDED(hr)) {
                ASSERT_NE(moniker, nullptr);
                // The bytes are not needed; Take is called to release the moniker and empty the
                // host before the next kind of failure.
                Take(moniker);
                break;
            }
            EXPECT_EQ(moniker, nullptr);
            EXPECT_TRUE(host.files.empty()) << host.files.begin()->first;
            // Leftovers of one round were just reported and are removed here, so they do not make
            // later rounds fail as well.
            host.files.clear();
        }
    }
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
}

TEST_F(IndexerTest, AFailedDirectIndexingStepMakesGenerateFail)
{
    // Under the minimum budget a large item writes a partial index; the site refuses that report.
    Document big = Doc(1);
    // These are 60000 different words, w0 to w59999, so they cannot be folded into a few entries
    // and overrun the small budget.
    for (int k = 0; k < 60000; ++k)
        big.body += "w" + std::to_string(k) + " ";
    site.failCode = 11;
    auto indexer = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
    ASSERT_EQ(indexer->Init(nullptr, nullptr, &library, 6, 1, &site, convert.Get()), 0x00040000);
    library.documents[big.item] = big;
    // With flag 2 the item is indexed inside this call, so the site's refusal surfaces here,
    // unchanged.
    EXPECT_EQ(indexer->AddDataItem(Item(big).Get()), site.failAnswer);
    library.documents["item2"] = Doc(2);
    EXPECT_EQ(indexer->AddDataItem(Item(Doc(2)).Get()), 0);  // later items are still taken
    IKSMoniker* newMain = nullptr;
    IKSMoniker* newInc = nullptr;
    // The failure of the first item is kept although the second was accepted: an index without the
    // first would look complete. Generate answers with the same code and gives out no index.
    EXPECT_EQ(indexer->Generate(nullptr, &newMain, &newInc), site.failAnswer);
    EXPECT_EQ(newMain, nullptr);
    EXPECT_EQ(newInc, nullptr);
    // This indexer is not in a block of its own, so it must be released by hand before leftovers
    // are counted.
    indexer.Reset();
    EXPECT_TRUE(host.files.empty());
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
}

TEST_F(IndexerTest, ChecksThroughTheIndexerReportDamage)
{
    ASSERT_EQ(Apply(Adds(0, 8)), 0);
    ASSERT_EQ(Apply({{false, Doc(2, 1)}, {true, Doc(4)}}), 0);
    Bytes damaged = main;
    // Changes a copy, at byte 176 + 84 = 260, so `main` stays sound for the other rows. The count
    // is raised by one while the stored items stay the same.
    ksift::index::PutU32(damaged.data() + 176 + 4 * 21, ksift::index::GetU32(damaged.data() + 176 + 4 * 21) + 1);  // item count
    struct Case {
        const char* name;
        Bytes main, inc;
        __MIDL_IKSIndexer_0002 options;
        // When true, `site` is passed; it answers S_OK to findings, so the check can go on. When
        // false, a null site is passed. The damage must give 0x8004F091 either way.
        bool ownSite;  // the recording site, else the indexer's own
        HRESULT result;
    } cases[] = {
        {"sound pair", main, inc, {0, 5, 0x0FFF, 0x30000}, true, 0x00040000},
        {"selection 0", main, inc, {0, 5, 0x0FFF, 0}, true, static_cast<HRESULT>(0x8004F048u)},
        {"no incremental index", main, {}, {0, 5, 0x0FFF, 0x30000}, true, static_cast<HRESULT>(0x8004F03Bu)},
        {"wrong count, site lets it pass", damaged, inc, {0, 5, 0x0FFF, 0x30000}, true, static_cast<HRESULT>(0x8004F091u)},
        {"wrong count, own site stops", damaged, inc, {0, 5, 0x0FFF, 0x30000}, false, static_cast<HRESULT>(0x8004F091u)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto checker = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
        IStream* m = MemoryStream::Create(host, std::make_shared<Bytes>(c.main));
        IStream* i = c.inc.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(c.inc));
        EXPECT_EQ(checker->CheckIdxEx(m, i, c.ownSite ? &site : nullptr, &c.options), c.result);
        m->Release();
        if (i != nullptr) i->Release();
    }
    EXPECT_EQ(site.refs, 1u);
}

TEST_F(IndexerTest, RandomUpdatesKeepThePairEqualToTheLiveDocuments)
{
    // Fixed seeds give the same run each time, so a failing step can be repeated. Squeezes draw
    // from their own generator and thus do not shift the sequence that chooses the updates.
    std::mt19937 random(20261217);
    std::mt19937 squeezes(17);
    std::map<int, int> versions;
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<Update> updates;
        std::set<int> touched;
        for (int k = 0; k < 8; ++k) {
            const int n = static_cast<int>(random() % 50);
            // An item is touched at most once in a step, so a step has at most 8 updates and their
            // order does not matter to the result.
            if (!touched.insert(n).second) continue;
            const bool remove = live.count("item" + std::to_string(n)) != 0 && random() % 3 == 0;
            // The version rises only for additions, since the conditional leaves the other branch
            // unevaluated. The content therefore changes with each replacement, and a stale copy
            // would show up in the word comparison.
            updates.push_back({remove, Doc(n, remove ? 0 : ++versions[n])});
        }
        Settings s;
        s.flags = random() % 2 == 0 ? 6 : 4;
        s.memory = random() % 3 == 0 ? 1 : 0;
        ASSERT_EQ(Apply(updates, s), 0);
        if (main.empty()) continue;  // nothing indexed yet
        ExpectSound();
        // Form 4 needs an incremental index, so steps without one are passed over; the others are
        // squeezed about one time in three.
        if (!inc.empty() && squeezes() % 3 == 0) {
            SCOPED_TRACE("squeezed");
            ASSERT_EQ(SqueezePair(4), 0);
            ExpectSound();
        }
    }
}

}  // namespace
}  // namespace kstest
