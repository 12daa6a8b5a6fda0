// libFuzzer target for the index readers: the file information (all versions), attributes and
// identifier, the group, item, granule, word and word-list index records, the delete lists and
// every hit list, over the exact bytes of an index stream. Seeded with the test-side maker's indexes.
#include "search/index/hit_lists.h"
#include "search/index/index_reader.h"
#include "search/tests/index_maker.h"
#include "search/tests/index_test_streams.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0x40000) return 0;
    const kstest::IndexBytes bytes(data, data + size);
    kstest::IndexContent content;
    kstest::ReadIndex(bytes, &content);

    // The file information of any version, and the hit-list packet decoded as one list.
    kstest::TestStreams streams;
    auto info = std::make_unique<Idx_Information>();
    if (GetIdxFileInfo(streams.Add(bytes), info.get()) == 0 && info->hitsLength <= size &&
        info->hitsOffset <= size - info->hitsLength) {
        ksift::index::HitListReader reader(data + info->hitsOffset, info->hitsLength);
        std::uint32_t number = 0;
        while (reader.Next(&number) == 1) {
        }
    }
    return 0;
}
