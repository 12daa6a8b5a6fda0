// Concurrency of the archive searches: the search thread pages through a search, another thread asks the
// index manager for pages, while conversation storage stores and the maintenance jobs update and compress
// the same month. At the end every stored conversation is found once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "server/aa/index/index_manager.h"
#include "server/aa/search/range_sort_enum.h"
#include "server/aa/search/tests/archive_search_fixture.h"

namespace {

using namespace searchtest;

TEST_F(SearchTest, SearchesRunWhileConversationsAreStoredAndIndexed)
{
    constexpr int kConversations = 40;
    StartMonitor();
    const uint32_t from = Secs(2006, 8, 1, 0), to = Secs(2006, 8, 31, 23);
    std::atomic<bool> storing{true};
    std::thread worker([&] {
        for (int i = 0; i < kConversations; ++i)
            Store(from + 3600 * static_cast<uint32_t>(i), "jdoe", "cn=jdoe,o=corp", "tidal");
        storing = false;
    });
    std::thread maintenance([&] {
        for (int pass = 0; storing || pass < 2; ++pass) {
            EXPECT_EQ(indexing_->Admin()->UpdateIndexes(), 0);
            if (pass % 3 == 2) {
                EXPECT_EQ(indexing_->Admin()->CompressIndexes(), 0);
            }
        }
    });
    char clause[96];
    std::snprintf(clause, sizeof clause, "((/summary = <conv<time >%08X<%08X) & (tidal))", from, to);
    const std::string query = clause;
    std::thread pages([&] {
        std::vector<char> buffer(1 << 16);
        while (storing) {
            uint32_t written = 0, size = static_cast<uint32_t>(buffer.size());
            const IndexLayerStatus rc = indexing_->Admin()->Search(query.c_str(), static_cast<uint32_t>(query.size()),
                                                                   1, 10, &written, buffer.data(), &size);
            // A month changed twice between its count and its enumeration may still fail; nothing else may.
            if (rc != 0) {
                EXPECT_TRUE(rc == rangesort::kMoreThanCounted || rc == rangesort::kFewerThanCounted) << rc;
            }
        }
    });
    // Searches through the monitor meanwhile, each paged to its end.
    int searches = 0;
    while (storing || searches < 1) {
        Request r;
        r.Pages(1000, 1, 5).Range(from, to).Secret(QP_A_SZ_MESSAGE_BODY, "tidal");
        const uint32_t number = Create(r);
        for (Page page = Await(number); page.status == ARC_SEARCH_PAGE_READY; page = Await(number))
            EXPECT_LE(page.Hits(), 5);
        ++searches;
    }
    worker.join();
    maintenance.join();
    pages.join();
    // What was stored while the last pass ran waits for the next one (storing never waits for an update).
    ASSERT_EQ(indexing_->Admin()->UpdateIndexes(), 0);

    Request r;
    r.Pages(1000, 1, 1000).Range(from, to).Secret(QP_A_SZ_MESSAGE_BODY, "tidal");
    const Page page = Await(Create(r));
    EXPECT_EQ(page.status, ARC_SEARCH_LAST_PAGE);
    EXPECT_EQ(page.available, static_cast<uint32_t>(kConversations));
    ASSERT_EQ(page.results.size(), 1u);
    std::set<std::string> sids;
    const std::string& results = page.results[0];
    for (size_t at = results.find("<sid>"); at != std::string::npos; at = results.find("<sid>", at + 1))
        sids.insert(results.substr(at + 5, 38));
    EXPECT_EQ(sids.size(), static_cast<size_t>(kConversations));
}

// A count over several months asks them side by side while conversations are stored into them and they
// are updated: it only grows, and at the end it finds every one.
TEST_F(SearchTest, CountsOverMonthsRunWhileTheyAreUpdated)
{
    constexpr int kConversations = 32, kMonths = 8;
    const uint32_t from = Secs(2006, 1, 1, 0), to = Secs(2006, 8, 31, 23);
    std::atomic<bool> storing{true};
    std::thread worker([&] {
        for (int i = 0; i < kConversations; ++i)
            Store(Secs(2006, 1 + i % kMonths, 1 + i / kMonths, 10), "jdoe", "cn=jdoe,o=corp", "quarry");
        storing = false;
    });
    std::thread maintenance([&] {
        while (storing)
            EXPECT_EQ(indexing_->Admin()->UpdateIndexes(), 0);
    });
    char clause[96];
    std::snprintf(clause, sizeof clause, "((/summary = <conv<time >%08X<%08X) & (quarry))", from, to);
    const std::string query = clause;
    auto count = [&] {
        uint32_t n = 0;
        EXPECT_EQ(indexing_->Admin()->CountHits(query.c_str(), static_cast<uint32_t>(query.size()), &n), 0);
        return n;
    };
    uint32_t last = 0;
    while (storing) {
        const uint32_t n = count();
        EXPECT_GE(n, last);
        last = n;
    }
    worker.join();
    maintenance.join();
    ASSERT_EQ(indexing_->Admin()->UpdateIndexes(), 0);
    EXPECT_EQ(count(), static_cast<uint32_t>(kConversations));
}

}  // namespace
