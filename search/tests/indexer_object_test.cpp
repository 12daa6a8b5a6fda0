// The indexer object through IKSIndexer on the test host, as the archive drives it: new indexes
// with the archive's attributes, replacements and deletions into incremental indexes, synchronise
// mode, the minimum budget and scrambling. After every step the index pair passes every check,
// holds exactly the words of the live documents, and no engine object or host file is left over.
#include "search/base/vn_unknown.h"
#include "search/ksift.h"
#include "search/tests/char_tables.h"
#include "search/tests/index_maker.h"
#include "search/tests/test_library.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace kstest {
namespace {

// Records every finding (status 21).
class FindingSite final : public IKSNotifySite {
  public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT UpdateStatus(ULONG code, ULONG_PTR, ULONG_PTR b) override
    {
        if (code == 21) findings.push_back(static_cast<std::uint32_t>(b));
        return S_OK;
    }
    HRESULT MakeLogEntry(ULONG, ULONG, ULONG, ULONG) override { return S_OK; }

    std::vector<std::uint32_t> findings;
    ULONG refs = 1;
};

__tagVARLENDATA Blob(const std::string& s)
{
    return __tagVARLENDATA{static_cast<std::uint16_t>(s.size()),
                           reinterpret_cast<std::uint8_t*>(const_cast<char*>(s.data()))};
}

struct Update {
    bool remove;
    Document doc;
};

struct Settings {
    ULONG flags = 6;  // direct, word option 4: what the archive passes
    ULONG memory = 0;
    bool scramble = true;
    std::set<std::string> unmatched;  // synchronise mode: live items the host does not confirm
};

class IndexerTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        library.convert = convert.Get();
        library.detect = detect.Get();
        baseline = IVNUnknown::m_cObjRef;
    }

    ksift::ComPtr<IKSDataItem> Item(const Document& d)
    {
        auto item = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
        EXPECT_EQ(item->Init(&library, convert.Get(), detect.Get()), S_OK);
        const std::string info = "i" + d.item, groupText = "g";
        __tagVARLENDATA group = Blob(d.group), id = Blob(d.item), itemInfo = Blob(info), groupInfo = Blob(groupText);
        item->SetGroupID(&group);
        item->SetGroupInfo(&groupInfo);
        item->SetItemID(&id);
        item->SetItemInfo(&itemInfo);
        item->SetDocumentFormat(253);
        return item;
    }

    // Takes the new index out of the host's files.
    Bytes Take(IKSMoniker* moniker)
    {
        const std::string name = static_cast<MemoryMoniker*>(moniker)->Name();
        moniker->Release();
        Bytes bytes;
        if (const Bytes* b = host.File(name)) bytes = *b;
        host.files.erase(name);
        return bytes;
    }

    // One indexer run over the current pair: the updates, then Generate.
    HRESULT Apply(const std::vector<Update>& updates, const Settings& s = {})
    {
        HRESULT result = S_OK;
        {
            auto indexer = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
            if (!indexer) return E_FAIL;
            IStream* m = main.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(main));
            IStream* i = inc.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(inc));
            result = indexer->Init(m, i, &library, s.flags, s.memory, &site, convert.Get());
            if (m != nullptr) m->Release();
            if (i != nullptr) i->Release();
            if (FAILED(result)) return result;
            if (main.empty()) {
                tag_INDEX_ATTRIBUTES a{0, nullptr, 15, 1, s.scramble ? 15u : 14u, 1, 10, 4, 0, 0, 0};
                if (FAILED(result = indexer->SetIndexAttributes(&a))) return result;
            }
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
                if (!main.empty() && indexer->MatchDataItem(item.Get(), found.Get()) == 0)
                    EXPECT_EQ(indexer->DeleteDataItem(nullptr), 0);
                if (u.remove) continue;
                library.documents[u.doc.item] = u.doc;
                if (FAILED(result = indexer->AddDataItem(item.Get()))) return result;
            }
            IKSMoniker* newMain = nullptr;
            IKSMoniker* newInc = nullptr;
            if (FAILED(result = indexer->Generate(nullptr, &newMain, &newInc))) return result;
            if (newMain != nullptr) {
                main = Take(newMain);
                inc.clear();
            }
            if (newInc != nullptr) inc = Take(newInc);
        }
        for (const Update& u : updates)
            if (u.remove)
                live.erase(u.doc.item);
            else
                live[u.doc.item] = u.doc;
        for (const std::string& id : s.unmatched)
            live.erase(id);
        return result;
    }

    // The pair passes every check, holds the words of the live documents, and nothing is left over.
    void ExpectSound()
    {
        EXPECT_TRUE(host.files.empty()) << host.files.begin()->first;
        EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
        EXPECT_EQ(site.refs, 1u);
        auto checker = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
        IStream* m = MemoryStream::Create(host, std::make_shared<Bytes>(main));
        IStream* i = inc.empty() ? nullptr : MemoryStream::Create(host, std::make_shared<Bytes>(inc));
        __MIDL_IKSIndexer_0002 options{0, 5, 0x0FFF, inc.empty() ? 0x10000u : 0x30000u};
        site.findings.clear();
        EXPECT_EQ(checker->CheckIdxEx(m, i, &site, &options), 0x00040000);
        EXPECT_TRUE(site.findings.empty()) << std::hex << site.findings.front();
        m->Release();
        if (i != nullptr) i->Release();
        checker.Reset();

        IndexContent mainContent, incContent;
        ASSERT_EQ(ReadIndex(main, &mainContent), 0x00040000);
        std::set<std::uint32_t> gone(mainContent.ownDeleted.begin(), mainContent.ownDeleted.end());
        if (!inc.empty()) {
            ASSERT_EQ(ReadIndex(inc, &incContent), 0x00040000);
            gone.insert(incContent.mainDeleted.begin(), incContent.mainDeleted.end());
        }
        WordMap words;
        std::set<std::string> items;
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
        collect(incContent, std::set<std::uint32_t>(incContent.ownDeleted.begin(), incContent.ownDeleted.end()));
        std::vector<Document> docs;
        std::set<std::string> expected;
        for (const auto& [id, d] : live) {
            docs.push_back(d);
            if (!Tokens(d.title + " " + d.body).empty()) expected.insert(id);
        }
        EXPECT_EQ(words, Oracle(docs));
    }

    HostState tableHost;
    HostState host;
    ksift::ComPtr<IKSCharConvert> convert = MakeConverter(tableHost, GeneratedTables());
    ksift::ComPtr<IKSDetect> detect = ksift::ComPtr<IKSDetect>::Adopt(CreateIKSDetect());
    Library library{host};
    FindingSite site;
    LONG baseline = 0;
    Bytes main, inc;
    std::map<std::string, Document> live;
};

const char* const kWords[] = {"amber", "basil", "cedar", "dune", "ember", "fjord", "grove", "heath", "inlet", "jade"};

Document Doc(int n, int version = 0)
{
    Document d{"group" + std::to_string(n % 4), "item" + std::to_string(n), "", ""};
    for (int k = 0; k < 6 + n % 5; ++k)
        d.body += std::string(kWords[(n * 3 + k * (version + 1)) % 10]) + " ";
    d.body += "v" + std::string(1, static_cast<char>('a' + version % 26)) + "tag";
    return d;
}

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
    };
    Settings synchronise;
    synchronise.flags = 7;
    synchronise.unmatched = {"item2", "item9"};
    Settings walked;
    walked.flags = 4;  // items are indexed by Generate, not as they are added
    Settings tight;
    tight.memory = 1;
    const Row rows[] = {
        {"new index with the archive's attributes", Adds(0, 12), {}},
        {"replacements and deletions", {{false, Doc(1, 1)}, {false, Doc(5, 2)}, {true, Doc(3)}, {false, Doc(20)}}, {}},
        {"more into the incremental index, walked", {{false, Doc(21)}, {true, Doc(5)}, {false, Doc(1, 3)}}, walked},
        {"synchronise mode", {{false, Doc(22)}}, synchronise},
        {"minimum budget", Adds(30, 60, 4), tight},
    };
    for (const bool scramble : {true, false}) {
        main.clear();
        inc.clear();
        live.clear();
        for (Row row : rows) {
            SCOPED_TRACE(std::string(row.name) + (scramble ? ", scrambled" : ""));
            row.settings.scramble = scramble;
            ASSERT_EQ(Apply(row.updates, row.settings), 0);
            ASSERT_FALSE(main.empty());
            ExpectSound();
        }
    }
}

}  // namespace
}  // namespace kstest
