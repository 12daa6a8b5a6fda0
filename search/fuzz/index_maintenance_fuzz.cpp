// libFuzzer target for index maintenance on damaged indexes: a valid main and incremental index of
// the tests' index maker, patched and cut short as the input says, go through every check of the
// indexer object, the damaged main index is compared with the intact pair as if made from it, and
// the pair is squeezed into a new main index. The checks and the squeeze must answer, never crash
// or read past the bytes, and a failed squeeze leaves no file behind.
//
// Input: one byte choosing the index to damage (bit 0: main, bit 1: incremental), a 32-bit length
// to cut it to (from the end of the data when larger), then patches of a 16-bit offset and a byte.
#include "search/include/ks_interfaces.h"
#include "search/fuzz/fuzz_converter.h"
#include "search/ksift.h"
#include "search/tests/index_maker.h"
#include "search/tests/test_host.h"

#include <memory>

namespace {

struct Pair {
    kstest::IndexBytes main, inc;
};

const Pair& ValidPair()
{
    static const Pair pair = [] {
        Pair p;
        std::vector<kstest::MakerItem> items = {
            {"mail/alice", "g", "msg-1", "i1", {{u"hello", {1, 3}}, {u"world", {2}}}},
            {"mail/bob", "", "msg-2", "", {{u"hello", {1}}, {u"zebra", {4, 5, 6, 7}}}},
            {"mail/alice", "g", "msg-3", "i3", {{u"w\u00F6rld", {1, 40, 41, 1000}}}},
        };
        kstest::MakeIndex(items, {}, &p.main);
        kstest::MakerOptions options;
        options.ownDeleted = {1};
        options.mainDeleted = {2};
        options.mainItems = 3;
        options.groupNumbers = {1, 2, 3};
        items.push_back({"mail/carol", "", "msg-4", "", {{u"hello", {2}}}});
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096) return 0;
    Pair pair = ValidPair();
    if ((data[0] & 1) != 0) Damage(pair.main, data + 1, size - 1);
    if ((data[0] & 2) != 0) Damage(pair.inc, data + 1, size - 1);
    kstest::HostState host;
    IStream* main = kstest::MemoryStream::Create(host, std::make_shared<kstest::Bytes>(pair.main));
    IStream* inc = kstest::MemoryStream::Create(host, std::make_shared<kstest::Bytes>(pair.inc));
    IKSIndexer* indexer = KSCreateIKSIndexer217();
    for (const std::uint32_t selection : {0x10000u, 0x20000u, 0x30000u}) {
        __MIDL_IKSIndexer_0002 options{0, 5, 0x0FFF, selection};
        indexer->CheckIdxEx(main, inc, nullptr, &options);
    }
    // The damaged main index as the index made from the intact pair.
    IStream* intactMain = kstest::MemoryStream::Create(host, std::make_shared<kstest::Bytes>(ValidPair().main));
    IStream* intactInc = kstest::MemoryStream::Create(host, std::make_shared<kstest::Bytes>(ValidPair().inc));
    __MIDL_IKSIndexer_0002 options{0, 5, 0x0FFF, 0x30000};
    indexer->CheckSqueezeEx(intactMain, intactInc, main, nullptr, &options);
    intactMain->Release();
    intactInc->Release();
    indexer->Release();

    kstest::MemoryRepository repository(host);
    IKSIndexer* squeezer = KSCreateIKSIndexer217();
    if (SUCCEEDED(squeezer->Init(main, inc, &repository, 6, 0, nullptr, &ksfuzz::Converter()))) {
        IKSMoniker* squeezed = nullptr;
        const HRESULT hr = squeezer->Squeeze(4, &squeezed);
        ksfuzz::Check(SUCCEEDED(hr) == (squeezed != nullptr));
        ksfuzz::Check(host.files.size() == (squeezed != nullptr ? 1u : 0u));
        if (squeezed != nullptr) squeezed->Release();
    }
    squeezer->Release();
    main->Release();
    inc->Release();
    return 0;
}
