// libFuzzer target for the index readers: the file information (all versions), attributes and
// identifier, the group, item, granule, word and word-list index records, the delete lists and
// every hit list, over the exact bytes of an index stream; and retrieval's opening path: the index
// information, deletion list, document table, item and group lists and the hit lists as coded
// streams. Seeded with the test-side maker's indexes.
#include "search/index/hit_lists.h"
#include "search/index/index_reader.h"
#include "search/retrieve/hit_streams.h"
#include "search/retrieve/index_info.h"
#include "search/tests/index_maker.h"
#include "search/tests/index_test_streams.h"
#include "search/tests/retrieve_test_index.h"

#include <algorithm>
#include <memory>

namespace {

// Opens the bytes as retrieval does and looks up every document (up to a bound) through the table
// and the item and group lists; then reads the hit-list packet as one coded stream.
void OpenForRetrieval(const kstest::Bytes& bytes)
{
    HRESULT hr = 0;
    kstest::OpenedIndex opened(bytes, &hr);
    if (FAILED(hr)) return;
    IndexInfo* info = opened.Info();
    DeleteList deletions;
    DGranuleHitToItem table;
    ItemList items;
    GroupList groups;
    const bool lists = SUCCEEDED(deletions.Init(info)) && SUCCEEDED(table.Init(info)) &&
                       SUCCEEDED(items.Init(info)) && SUCCEEDED(groups.Init(info));
    if (!lists) return;
    const std::uint32_t last = std::min<std::uint32_t>(info->ItemCount() + 1, 4096);
    for (std::uint32_t document = 1; document <= last; ++document) {
        DocumentHit hit{0, document, 0};
        deletions.IsDeleted(&hit);
        std::uint32_t value = 0, item = 0, group = 0, number = 0;
        if (FAILED(table.GetItemData(document, &value, &item, nullptr, nullptr))) continue;
        __tagVARLENDATA id{}, itemInfo{};
        if (FAILED(items.GetItemListInfo(item, &group, &number, &id, &itemInfo))) continue;
        groups.GetGroupListInfo(group, &id, &itemInfo);
    }
    DocCompressedIndexStream stream;
    if (FAILED(stream.Init(info, opened.Reader(), 0, info->Packet6Length(), 0))) return;
    GranuleHit hit;
    while (stream.GetNextGranuleHit(&hit) == 0) {
    }
}

}  // namespace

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
    OpenForRetrieval(bytes);
    return 0;
}
