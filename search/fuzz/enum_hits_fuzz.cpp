// libFuzzer target for queries over damaged indexes: a small valid main and incremental index of the
// tests' index maker, patched and cut short as the input says, answer a fixed set of queries through
// the retrieve object's EnumHits and Next to the end. Every query must end with a result, never
// crash or read past the bytes, and every item, enumerator and stream must be given back.
//
// Input: one byte choosing the index to damage (bit 0: main, bit 1: incremental), a 32-bit length
// to cut it to, then patches of a 16-bit offset and a byte.
#include "search/base/com_ptr.h"
#include "search/base/vn_unknown.h"
#include "search/fuzz/fuzz_converter.h"
#include "search/ksift.h"
#include "search/tests/index_maker.h"
#include "search/tests/test_library.h"

#include <memory>
#include <string>

namespace {

struct Pair {
    kstest::IndexBytes main, inc;
};

const Pair& ValidPair()
{
    static const Pair pair = [] {
        Pair p;
        kstest::MakerOptions options;
        options.positionMode = true;
        std::vector<kstest::MakerItem> items = {
            {"mail/alice", "g", "msg-1", "i1", {{u"hello", {1, 3}}, {u"world", {2}}}},
            {"mail/bob", "", "msg-2", "", {{u"hello", {1}}, {u"zebra", {4, 5, 6, 7}}}},
            {"mail/alice", "g", "msg-3", "i3", {{u"w\u00F6rld", {1, 40, 41, 1000}}}},
        };
        kstest::MakeIndex(items, options, &p.main);
        options.ownDeleted = {1};
        options.mainDeleted = {2};
        options.mainItems = 3;
        options.groupNumbers = {1, 2, 3};
        items.push_back({"mail/carol", "", "msg-4", "", {{u"hello", {2}}, {u"world", {3}}}});
        kstest::MakeIndex(items, options, &p.inc);
        return p;
    }();
    return pair;
}

void Damage(kstest::IndexBytes& bytes, const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return;
    const std::size_t cut = static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8 |
                            static_cast<std::size_t>(data[2]) << 16 | static_cast<std::size_t>(data[3]) << 24;
    if (cut < bytes.size()) bytes.resize(cut);
    for (std::size_t at = 4; at + 3 <= size && !bytes.empty(); at += 3)
        bytes[(data[at] | data[at + 1] << 8) % bytes.size()] = data[at + 2];
}

const char* const kQueries[] = {"hello", "hello AND world", "hello OR zebra", "hello AND NOT world",
                                "\"hello world\"", "(/2 hello zebra)", "w*", "zebra | world"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096) return 0;
    Pair pair = ValidPair();
    if ((data[0] & 1) != 0) Damage(pair.main, data + 1, size - 1);
    if ((data[0] & 2) != 0) Damage(pair.inc, data + 1, size - 1);
    ksfuzz::Converter();  // made once, before the count of live objects is taken
    const LONG baseline = IVNUnknown::m_cObjRef;
    kstest::HostState host;
    {
        auto detect = ksift::ComPtr<IKSDetect>::Adopt(KSCreateIKSDetect217());
        kstest::Library library(host);
        library.convert = &ksfuzz::Converter();
        library.detect = detect.Get();
        auto retrieve = ksift::ComPtr<IKSRetrieve>::Adopt(KSCreateIKSRetrieve217());
        ksfuzz::Check(retrieve->Init(&library, 1, nullptr) == 0);
        IStream* main = kstest::MemoryStream::Create(host, std::make_shared<kstest::Bytes>(pair.main));
        IStream* inc = kstest::MemoryStream::Create(host, std::make_shared<kstest::Bytes>(pair.inc));
        for (const char* text : kQueries) {
            auto query = ksift::ComPtr<IKSQuery>::Adopt(KSCreateIKSQuery217());
            ksfuzz::Check(query->Init(&ksfuzz::Converter(), nullptr) == 0);
            std::u16string t(text, text + std::char_traits<char>::length(text));
            ksfuzz::Check(query->AddContent(reinterpret_cast<unsigned short*>(t.data()), 100) == 0);
            ksift::ComPtr<IEnumKSDataItem> hits;
            ULONG count = 0;
            if (retrieve->EnumHits(main, inc, query.Get(), nullptr, &count, hits.Put()) != 0) {
                ksfuzz::Check(!hits);
                continue;
            }
            ksfuzz::Check(static_cast<bool>(hits));
            for (;;) {
                IKSDataItem* item = nullptr;
                ULONG fetched = 0;
                const HRESULT hr = hits->Next(1, &item, &fetched);
                if (hr != 0) break;
                ksfuzz::Check(fetched == 1 && item != nullptr);
                ULONG relevance = 0;
                item->GetRelevance(&relevance);
                ksfuzz::Check(relevance <= 100);
                item->Release();
            }
        }
        main->Release();
        inc->Release();
    }
    ksfuzz::Check(host.LiveStreams() == 0);
    ksfuzz::Check(IVNUnknown::m_cObjRef == baseline);
    return 0;
}
