// A process killed at any moment of its updates and compressions leaves a searchable index and loses no
// queued conversation: the next update replays what the list still holds. Also with conversations queued
// while the updates run, so that a kill may land while an update keeps what was queued meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "server/aa/index/index_manager.h"
#include "server/aa/index/tests/index_test_archive.h"

namespace {

using idxtest::TestArchive;

// Stores and queues conversation i, and tells the parent through `out` once its queueing succeeded.
void StoreAndTell(TestArchive& archive, KSAdmin* admin, uint32_t i, int out)
{
    const idxtest::Stored s = archive.Store(idxtest::MonthTime(200609, 3600 + i), "crashword");
    if (admin->AddItem(s.file.c_str(), reinterpret_cast<const uint8_t*>(&s.item), 16,
                       reinterpret_cast<const uint8_t*>(s.summary.data()), static_cast<uint16_t>(s.summary.size())) !=
        0)
        _exit(3);
    if (write(out, &i, sizeof i) != sizeof i) _exit(4);
}

// The child: stores and queues conversations, updating and compressing as it goes (or, `beside`, on a
// thread of their own while it stores). Never returns.
[[noreturn]] void ChildLoop(TestArchive& archive, int out, bool beside)
{
    KSAdmin* admin = nullptr;
    if (KSStartIndexManager(archive.IndexFolder().c_str(), archive.StoreFolder().c_str(),
                            idxtest::TablePath().c_str(), archive.store(), &admin) != 0)
        _exit(2);
    if (beside) {
        std::thread([admin] {
            for (uint32_t pass = 1;; ++pass) {
                admin->UpdateIndexes();
                if (pass % 3 == 0) admin->CompressIndexes();
            }
        }).detach();
        for (uint32_t i = 1;; ++i)
            StoreAndTell(archive, admin, i, out);
    }
    for (uint32_t i = 1;; ++i) {
        StoreAndTell(archive, admin, i, out);
        if (i % 2 == 0) admin->UpdateIndexes();
        if (i % 5 == 0) admin->CompressIndexes();
    }
}

TEST(IndexCrash, KilledDuringUpdatesLosesNothing)
{
    struct Case {
        uint32_t killAfter;
        bool beside;
    };
    for (const Case c : {Case{6, false}, Case{11, false}, Case{17, false}, Case{9, true}, Case{23, true},
                         Case{41, true}}) {
        const uint32_t killAfter = c.killAfter;
        SCOPED_TRACE(testing::Message() << killAfter << (c.beside ? " beside" : ""));
        TestArchive archive;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            ChildLoop(archive, fds[1], c.beside);
        }
        close(fds[1]);
        uint32_t queued = 0, n = 0;
        while (queued < killAfter && read(fds[0], &n, sizeof n) == sizeof n)
            queued = n;
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        while (read(fds[0], &n, sizeof n) == sizeof n)
            queued = n;
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
        ASSERT_GE(queued, killAfter);

        archive.Reopen();
        KSAdmin* admin = nullptr;
        ASSERT_EQ(KSStartIndexManager(archive.IndexFolder().c_str(), archive.StoreFolder().c_str(),
                                      idxtest::TablePath().c_str(), archive.store(), &admin),
                  0);
        ASSERT_EQ(admin->UpdateIndexes(), 0);
        KSIndex* index = nullptr;
        ASSERT_EQ(admin->Manager()->GetIndex(200609, &index), 0);
        uint32_t found = 0;
        EXPECT_EQ(index->CountHits(idxtest::Query("crashword").data(), &found), 0);
        // The last conversation may have been queued before the kill without its number reaching us.
        EXPECT_GE(found, queued);
        EXPECT_LE(found, queued + 1);
        EXPECT_GE(index->Check(), 0);
        index->Release();
        admin->Release();
    }
}

}  // namespace
