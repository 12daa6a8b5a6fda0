/*
 * Checks the agent's file queue from outside: entries are added, taken back with ZdpQueueGetNext
 * and compared by name, size and return code. An entry reaches a reader from the ring, straight
 * from an add while the reader waits, or from a listing of the queue's folder. Each test has its
 * own temporary folder, declared before the queue so that the queue is destroyed while the folder
 * still exists. The two tests with a reader thread repeat their add or post until it takes effect,
 * because nothing tells them when the reader has begun to wait.
 */
#include "server/agent/archive_queue/archive_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "server/agent/tests/agent_test_folder.h"

namespace {

ZdpQueueEntry Entry(const std::string& name, uint32_t size)
{
    ZdpQueueEntry entry{};
    // The entry starts zeroed and its last byte is never written, so a name that is too long is
    // cut but still terminated.
    std::strncpy(entry.name, name.c_str(), sizeof entry.name - 1);
    entry.size = size;
    return entry;
}

// The agent's queue: initial 0, maximum 100, step 0, one waiting reader.
struct AgentQueue {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    explicit AgentQueue(const std::string& folder) { EXPECT_EQ(ZdpQueueCreate(&q, 0, 100, 0, 1, nullptr, folder.c_str(), 0), 0); }
    ~AgentQueue() { ZdpQueueDestroy(&q); }
    ZdpQueue* q = nullptr;
};

// What a reader blocks on: ZdpQueueGetNext gets one where a test wants it to wait, and null where
// an empty queue has to answer ZDPQ_EMPTY at once.
struct Sem {
    Sem() { VhbMSemCreateEx(&sem, 0); }
    ~Sem() { VhbMSemDestroy(&sem); }
    VHB_MSEM sem = nullptr;
};

TEST(ArchiveQueue, TakesInArrivalOrderThenEmpty)
{
    matest::TempFolder folder;
    AgentQueue queue(folder.str());
    for (const char* name : {"00000001.000", "00000001.001", "00000002.000"}) {
        const ZdpQueueEntry entry = Entry(name, 100);
        EXPECT_EQ(ZdpQueueAdd(queue.q, 0, &entry), 0);
    }
    ZdpQueueEntry out{};
    for (const char* name : {"00000001.000", "00000001.001", "00000002.000"}) {
        ASSERT_EQ(ZdpQueueGetNext(queue.q, 0, 0, 0, &out, nullptr), ZDPQ_ENTRY);
        EXPECT_STREQ(out.name, name);
    }
    EXPECT_EQ(ZdpQueueGetNext(queue.q, 0, 0, 0, &out, nullptr), ZDPQ_EMPTY);
}

TEST(ArchiveQueue, WaitingReaderGetsTheEntryDirectly)
{
    matest::TempFolder folder;
    AgentQueue queue(folder.str());
    Sem sem;
    ZdpQueueEntry out{};
    RESULT rc = 0;
    std::thread reader([&] { rc = ZdpQueueGetNext(queue.q, 0, 0, 0, &out, &sem.sem); });
    // Add until the reader has registered and taken the entry (a stored one would stay in the ring).
    const ZdpQueueEntry entry = Entry("0000000A.000", 100);
    for (;;) {
        ZdpQueueAdd(queue.q, 0, &entry);
        uint32_t count = 0, kb = 0;
        ZdpQueueGetStats(queue.q, &count, &kb);
        // A count of 0 right after the add means the reader has the entry. Otherwise the entry is
        // taken out again below, so that repeated rounds do not fill the ring.
        if (count == 0) break;
        ZdpQueueEntry drained{};
        ZdpQueueGetNext(queue.q, 0, 0, 0, &drained, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reader.join();
    EXPECT_EQ(rc, ZDPQ_ENTRY);
    EXPECT_STREQ(out.name, "0000000A.000");
    // Both start at 1 so that the zeros checked below can only come from the call.
    uint32_t count = 1, kb = 1;
    EXPECT_EQ(ZdpQueueGetStats(queue.q, &count, &kb), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(kb, 0u);
}

TEST(ArchiveQueue, PostWakesTheWaitingReader)
{
    matest::TempFolder folder;
    AgentQueue queue(folder.str());
    Sem first;
    ZdpQueueEntry out{};
    // Atomic because this thread polls it while the reader writes it; 0 stands for "no answer
    // yet".
    std::atomic<RESULT> rc{0};
    std::thread reader([&] { rc = ZdpQueueGetNext(queue.q, 0, 0, 0, &out, &first.sem); });
    // Posted until the reader answers: a post before it registered wakes nobody.
    while (rc.load() == 0) {
        ZdpQueuePost(queue.q, ZDPQ_STOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reader.join();
    EXPECT_EQ(rc.load(), ZDPQ_STOP);
}

TEST(ArchiveQueue, FullRingLeavesFilesToTheReload)
{
    matest::TempFolder folder;
    AgentQueue queue(folder.str());
    std::vector<std::string> names;
    for (int i = 0; i < 501; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%08X.000", i);
        names.push_back(name);
        folder.Write(name, std::vector<uint8_t>(64, 1));
        const ZdpQueueEntry entry = Entry(name, 64);
        // Indexes 0 to 499 fit and the 501st entry, 000001F4.000, is refused, but its file is
        // already in the folder.
        EXPECT_EQ(ZdpQueueAdd(queue.q, 0, &entry), i < 500 ? 0 : ZDPQ_FULL) << i;
    }
    std::vector<std::string> taken;
    ZdpQueueEntry out{};
    while (ZdpQueueGetNext(queue.q, 0, 0, 0, &out, nullptr) == ZDPQ_ENTRY) {
        taken.push_back(out.name);
        // The reload finds the refused file by listing the folder, so files already taken must be
        // gone by then or they would be listed again. The comparison below thus also shows that
        // nothing comes twice.
        std::filesystem::remove(folder.path() / out.name);  // delivered
    }
    EXPECT_EQ(taken, names);
}

TEST(ArchiveQueue, ReloadListsTheFolderSkippingTemporaryAndLongNames)
{
    matest::TempFolder folder;
    // Written out of order on purpose: the result must be sorted by name, without the two .tmp
    // files, the 33-character name and the subfolder made below.
    for (const char* name : {"00000003.000", "00000001.000", "00000002.000", "x1234567.tmp", "X0000000.tmp",
                             "a_name_much_too_long_for_an_entry"})
        folder.Write(name, std::vector<uint8_t>(100, 2));
    std::filesystem::create_directories(folder.path() / "problem");
    AgentQueue queue(folder.str());
    ZdpQueueEntry out{};
    // Files already present when the queue is created are not offered until a reload is asked for.
    EXPECT_EQ(ZdpQueueGetNext(queue.q, 0, 0, 0, &out, nullptr), ZDPQ_EMPTY);
    ZdpQueueReload(queue.q);
    std::vector<std::string> taken;
    while (ZdpQueueGetNext(queue.q, 0, 0, 0, &out, nullptr) == ZDPQ_ENTRY) {
        taken.push_back(out.name);
        EXPECT_EQ(out.size, 100u);
        EXPECT_NE(out.fileTime, 0u);
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"00000001.000", "00000002.000", "00000003.000"}));
}

TEST(ArchiveQueue, StatisticsAndCapacities)
{
    struct Case {
        std::vector<uint32_t> sizes;
        uint32_t count;
        uint32_t kb;
    } cases[] = {{{100}, 1, 1}, {{2048}, 1, 2}, {{3000}, 1, 2}, {{1000, 1000}, 2, 1}, {{}, 0, 0}};
    matest::TempFolder folder;
    for (const Case& c : cases) {
        AgentQueue queue(folder.str());
        for (uint32_t size : c.sizes) {
            const ZdpQueueEntry entry = Entry("00000001.000", size);
            ZdpQueueAdd(queue.q, 0, &entry);
        }
        uint32_t count = 0, kb = 0;
        EXPECT_EQ(ZdpQueueGetStats(queue.q, &count, &kb), 0);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(kb, c.kb);
    }
    uint32_t count = 9, kb = 9;
    EXPECT_EQ(ZdpQueueGetStats(nullptr, &count, &kb), ZDPQ_ERR_ARGUMENT);
    // Even when the call fails for a null queue, both outputs are set to 0 instead of keeping
    // their 9.
    EXPECT_EQ(count + kb, 0u);
    // Initial capacity above the maximum gives 500 entries.
    ZdpQueue* q = nullptr;
    ASSERT_EQ(ZdpQueueCreate(&q, 1000, 10, 0, 1, nullptr, folder.str().c_str(), 0), 0);
    int added = 0;
    for (const ZdpQueueEntry entry = Entry("00000001.000", 1); ZdpQueueAdd(q, 0, &entry) == 0;) ++added;
    EXPECT_EQ(added, 500);
    ZdpQueueDestroy(&q);
    EXPECT_EQ(q, nullptr);
}

TEST(ArchiveQueue, AddFileKeepsOnlyFittingNames)
{
    matest::TempFolder folder;
    AgentQueue queue(folder.str());
    EXPECT_EQ(ArchiveQueueAddFile(queue.q, (folder.str() + "/5F000000.001").c_str(), 80), 0);
    // The last path part has exactly 16 characters here; it is refused, not cut, since a cut name
    // would point to no file.
    EXPECT_EQ(ArchiveQueueAddFile(queue.q, (folder.str() + "/name_of_sixteen_").c_str(), 80), ZDPQ_ERR_ARGUMENT);
    ZdpQueueEntry out{};
    ASSERT_EQ(ZdpQueueGetNext(queue.q, 0, 0, 0, &out, nullptr), ZDPQ_ENTRY);
    EXPECT_STREQ(out.name, "5F000000.001");
    EXPECT_EQ(out.size, 80u);
}

}  // namespace
