// Searches on several threads sharing what a retrieve object keeps of an index: the item records
// read on need, block by block, into one kept part.
#include "search/retrieve/index_info.h"
#include "search/retrieve/item_records.h"
#include "search/tests/retrieve_test_index.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace kstest;

TEST(KsKeptRecords, SearchesOnSeveralThreadsShareTheBlocksTheyRead)
{
    // Each thread opens the index on its own stream, as each search does, and reads every item record
    // through one kept part while the others read theirs: each must see what the file holds.
    MakerOptions options;
    options.scramble = true;
    const Bytes bytes = DocumentIndex(1500, {2, 5}, options);
    HRESULT hr = 0;
    OpenedIndex first(bytes, &hr);
    ASSERT_EQ(hr, 0);
    ItemRecordsCache cache;
    const auto records = cache.Get(*first.Info(), &hr);
    ASSERT_EQ(hr, 0);
    ASSERT_TRUE(records);
    ASSERT_GT(records->Items().Length(), 4u * records->Items().BlockSize());

    std::vector<std::string> expected;  // item info by item, read from the file
    {
        ItemList file;
        ASSERT_EQ(file.Init(first.Info()), 0);
        for (std::uint32_t at = 0; at < first.Info()->ItemPacketLength(); ++at) {
            __tagVARLENDATA id{}, info{};
            if (file.GetItemListInfo(at, nullptr, nullptr, &id, &info) == 0)
                expected.push_back(std::string(reinterpret_cast<const char*>(info.data), info.length));
            else
                expected.push_back("-");
        }
    }
    constexpr int kThreads = 4;
    std::vector<std::vector<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            HRESULT opened = 0;
            OpenedIndex mine(bytes, &opened);
            if (opened != 0) return;
            mine.Info()->SetRecords(records);
            ItemList kept;
            if (kept.Init(mine.Info()) != 0) return;
            const std::uint32_t length = mine.Info()->ItemPacketLength();
            for (std::uint32_t k = 0; k < length; ++k) {
                const std::uint32_t at = (k * 7919u + static_cast<std::uint32_t>(t) * 1009u) % length;
                __tagVARLENDATA id{}, info{};
                seen[t].resize(length);
                seen[t][at] = kept.GetItemListInfo(at, nullptr, nullptr, &id, &info) == 0
                                  ? std::string(reinterpret_cast<const char*>(info.data), info.length)
                                  : "-";
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(seen[t], expected) << "thread " << t;
    EXPECT_NE(records->Items().Whole(), nullptr);  // every block read by now
}
