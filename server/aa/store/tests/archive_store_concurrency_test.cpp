// Concurrency of the store library, also run under ThreadSanitizer: the index layer's reference counts
// moved from several threads, and the store folder shared the way the agent shares it: one thread storing
// conversations (with rollovers), searches reading them back and a verify pass, all through the one file
// cache at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_store.h"
#include "server/aa/store/tests/shared_probe.h"
#include "server/aa/store/tests/store_test_folder.h"

namespace {

TEST(SharedObject, ConcurrentReferencesBalance)
{
    int deaths = 0;
    auto* probe = new Probe(&deaths);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([probe] {
            for (int i = 0; i < 2000; ++i) {
                probe->AddRef();
                probe->Release();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_EQ(deaths, 1);
}

TEST(ArchiveStoreConcurrency, StoresReadsAndVerifiesShareTheCache)
{
    StoreTestFolder folder;
    ArcStoreOwner owner;
    owner.maxFileSize = 1500;  // a new file every score of conversations
    ArchiveStore* store = nullptr;
    ASSERT_EQ(ArcStoreOpen(&store, folder.Path("store").c_str(), nullptr, &owner), 0);

    std::mutex storedLock;
    std::vector<std::pair<std::string, ArchiveKey>> stored;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};

    std::thread writer([&] {
        for (uint32_t i = 0; i < 120; ++i) {
            std::string path;
            ArchiveFile* file = nullptr;
            if (ArcStoreChooseFile(store, 8, &path) != 0 || ArcStoreAcquireFile(store, path.c_str(), &file) != 0) {
                ++failures;
                continue;
            }
            ArchiveKey key{};
            key.part2 = i;
            const std::string data(16, char('a' + i % 26));
            if (ArcFileStoreTime(file, &key.part1) != 0 || ArcFileAppendSegment(file, key, data.data(), 16) != 0)
                ++failures;
            else {
                std::lock_guard guard(storedLock);
                stored.emplace_back(path, key);
            }
            ArcStoreReleaseFile(store, file);
        }
        done = true;
    });
    auto reader = [&](bool verify) {
        size_t next = 0;
        while (!done || next == 0) {
            std::pair<std::string, ArchiveKey> item;
            {
                std::lock_guard guard(storedLock);
                if (stored.empty()) continue;
                item = stored[next++ % stored.size()];
            }
            ArchiveFile* file = nullptr;
            if (ArcStoreAcquireFile(store, item.first.c_str(), &file) != 0) {
                ++failures;
                continue;
            }
            char buffer[16];
            uint32_t n = 0;
            RESULT rc = verify ? ArcFileVerify(file) : ArcFileReadSegment(file, item.second, buffer, 16, &n);
            if (rc != 0 || (!verify && (n != 16 || buffer[0] != char('a' + item.second.part2 % 26)))) ++failures;
            ArcStoreReleaseFile(store, file);
        }
    };
    std::thread search(reader, false), maintenance(reader, true);
    writer.join();
    search.join();
    maintenance.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(stored.size(), 120u);
    EXPECT_TRUE(store->files.empty());  // every use was given back
    ArcStoreClose(store);
}

}  // namespace
