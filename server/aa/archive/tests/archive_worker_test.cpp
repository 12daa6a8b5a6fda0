// The archive worker over a real queue folder and archive module: what happens to each kind of queue
// file, files left by an earlier run, retries without a restart, and a full disk.
#include "server/aa/archive/archive_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "server/aa/archive/archive_index_handoff.h"
#include "server/aa/archive/tests/archive_test_env.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"

namespace {

using namespace arctest;

bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class WorkerTest : public ModuleTest {
protected:
    void TearDown() override
    {
        ArcWorkerDestroy(&worker_);
        ModuleTest::TearDown();
    }
    void StartWorker()
    {
        ArchiveWorkerSettings settings;
        settings.queueFolder = queue_;
        settings.module = module_;
        settings.firstRetryMs = 50;
        settings.longestRetryMs = 200;
        ASSERT_EQ(ArcWorkerCreate(&worker_, settings), 0);
    }
    void Queue(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // Written beside the folder and moved in whole, as the receiver does, so that the running worker
        // never reads a file still being written.
        WriteBytes(queue_ + ".part", bytes);
        std::filesystem::rename(queue_ + ".part", queue_ + "/" + name);
        if (worker_ != nullptr)
            ArchiveQueueAddFile(worker_->queue, (queue_ + "/" + name).c_str(), static_cast<uint32_t>(bytes.size()));
    }
    size_t Segments()
    {
        size_t count = 0;
        for (const std::string& name : Files(store_))
            if (name.ends_with(".mai")) count += (std::filesystem::file_size(store_ + "/" + name) - 32) / 20;
        return count;
    }

    ArchiveWorker* worker_ = nullptr;
};

TEST_F(WorkerTest, EachKindOfQueueFile)
{
    StartModule();
    StartWorker();
    enum class End { Stored, Problem, Stays };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        End end;
    };
    std::vector<uint8_t> notXml = QueueFile("hello, not a record at all");
    const Case cases[] = {
        {"a0000001.000", std::vector<uint8_t>(12, 'x'), End::Problem},  // not whole blocks: never opened
        {"a0000002.000", QueueFile("<?xml?><conv time=\"1\"><part></part></conv>"), End::Problem},  // no sid
        {"a0000003.000", notXml, End::Stays},  // another transfer key, most likely
        {"a0000004.000", QueueFile(Record({std::string(99000, 'w')}, SidOf(4))), End::Stored},  // four reads
        {"a0000005.000", QueueFile(Record({"hi"}, SidOf(5))), End::Stored},
    };
    for (const Case& c : cases) Queue(c.name, c.bytes);
    ASSERT_TRUE(WaitFor([&] { return worker_->stored.load() == 2 && worker_->setAside.load() == 2; }));
    // The file that stays is taken again after the pause, each time counted as failed.
    ASSERT_TRUE(WaitFor([&] { return worker_->failed.load() >= 4; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool queued = std::filesystem::exists(queue_ + "/" + c.name);
        const bool problem = std::filesystem::exists(queue_ + "/problem/" + c.name);
        EXPECT_EQ(queued, c.end == End::Stays);
        EXPECT_EQ(problem, c.end == End::Problem);
    }
    EXPECT_EQ(Segments(), 2u);
}

TEST_F(WorkerTest, FilesLeftByAnEarlierRunAreStored)
{
    StartModule();
    std::filesystem::create_directories(queue_);
    for (int i = 0; i < 3; ++i)
        Queue("b000000" + std::to_string(i) + ".000", QueueFile(Record({"left"}, SidOf(i))));
    Queue("xpartial.tmp", QueueFile(Record({"still being received"})));
    StartWorker();
    ASSERT_TRUE(WaitFor([&] { return worker_->stored.load() == 3; }));
    EXPECT_EQ(Files(queue_), std::vector<std::string>{"xpartial.tmp"});
    EXPECT_EQ(Segments(), 3u);
}

// A conversation is stored once, whichever way its copies come: sent twice (the confirmation lost in a
// crash), or its queue file left behind by a crash after its store and taken again after a restart, when
// the worker knows it only from the store. Copies queued together in one group, too.
TEST_F(WorkerTest, ConversationStoredOnceWhateverItsCopies)
{
    struct Case {
        const char* name;
        const char* passphrase;
        bool restartBetween;  // the second copy comes to a new worker
        bool together;        // both copies queued before the worker starts
    };
    const Case cases[] = {
        {"copy after a restart", "", true, false},
        {"copy after a restart, enciphered store", "secret words", true, false},
        {"copy to the same worker", "", false, false},
        {"copies in one group", "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopModule();
        std::filesystem::remove_all(store_);
        std::filesystem::remove_all(queue_);
        std::filesystem::create_directories(queue_);
        StartModule(c.passphrase);
        ASSERT_NE(module_, nullptr);
        // Conversations 1-20 and then the copy of 7; 21 after it.
        if (!c.together) StartWorker();
        for (uint32_t i = 1; i <= 20; ++i)
            Queue("d00000" + std::to_string(10 + i) + ".000", QueueFile(Record({"first"}, SidOf(i))));
        if (!c.together) {
            ASSERT_TRUE(WaitFor([&] { return worker_->stored.load() == 20; }));
        }
        if (c.restartBetween) {
            ArcWorkerDestroy(&worker_);
            StartWorker();
        }
        Queue("d0000100.000", QueueFile(Record({"again"}, SidOf(7))));
        Queue("d0000101.000", QueueFile(Record({"last"}, SidOf(21))));
        if (c.together) StartWorker();
        ASSERT_TRUE(WaitFor([&] { return Files(queue_).empty(); }));
        EXPECT_EQ(Segments(), 21u);
        EXPECT_EQ(worker_->duplicates.load(), 1u);
        ArcWorkerDestroy(&worker_);
    }
}

// The sids the index is handed, from the worker's thread.
class HandOffs {
public:
    HandOffs()
    {
        sink_.add = [](void* context, const ArcIndexItem& item) -> int32_t {
            auto* self = static_cast<HandOffs*>(context);
            char sid[GUID_TEXT_LENGTH + 1] = {};
            item.sid.ToString(sid);
            std::lock_guard lock(self->mutex_);
            self->sids_.push_back(sid);
            return 0;
        };
        sink_.context = this;
        ArcSetIndexSink(&sink_);
    }
    ~HandOffs() { ArcSetIndexSink(nullptr); }
    HandOffs(const HandOffs&) = delete;
    HandOffs& operator=(const HandOffs&) = delete;
    std::vector<std::string> Sids()
    {
        std::lock_guard lock(mutex_);
        return sids_;
    }

private:
    ArcIndexSink sink_;
    std::mutex mutex_;
    std::vector<std::string> sids_;
};

// A crash between a store and its hand-off to the index leaves a stored conversation the index never heard
// of, its queue file still queued: taken again after the restart, it is not stored twice but its stored
// copy is handed on.
TEST_F(WorkerTest, CopyOfAConversationNeverIndexedIsHandedOn)
{
    for (const char* passphrase : {"", "secret words"}) {
        SCOPED_TRACE(passphrase);
        StopModule();
        std::filesystem::remove_all(store_);
        std::filesystem::remove_all(queue_);
        std::filesystem::create_directories(queue_);
        StartModule(passphrase);
        ASSERT_NE(module_, nullptr);
        // Stored while no index listens: as if the process died right after the store.
        std::vector<uint8_t> bytes = Padded(Record({"stored, never indexed"}, SidOf(3)));
        ASSERT_EQ(QPArcStoreSession(module_, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        HandOffs handOffs;
        Queue("g0000001.000", QueueFile(Record({"stored, never indexed"}, SidOf(3))));
        StartWorker();
        ASSERT_TRUE(WaitFor([&] { return Files(queue_).empty(); }));
        EXPECT_EQ(worker_->duplicates.load(), 1u);
        EXPECT_EQ(Segments(), 1u);
        EXPECT_EQ(handOffs.Sids(), std::vector<std::string>{SidOf(3)});
        ArcWorkerDestroy(&worker_);
    }
}

// A group goes into one archive file: it stays well below the file size limit, so no file grows past it
// by more than a record.
TEST_F(WorkerTest, GroupsKeepArchiveFilesToTheirLimit)
{
    StartModule("", "1");
    std::filesystem::create_directories(queue_);
    for (uint32_t i = 0; i < 30; ++i)
        Queue("e00000" + std::to_string(10 + i) + ".000", QueueFile(Record({std::string(100000, 'g')}, SidOf(i))));
    StartWorker();
    ASSERT_TRUE(WaitFor([&] { return worker_->stored.load() == 30; }));
    EXPECT_EQ(Segments(), 30u);
    for (const std::string& name : Files(store_)) {
        SCOPED_TRACE(name);
        if (name.ends_with(".maf")) {
            EXPECT_LE(std::filesystem::file_size(store_ + "/" + name), 1048576u + 110000u);
        }
    }
}

// A store that fails (here: the disk is full) leaves the file, which is stored once there is room again,
// without a restart.
TEST_F(WorkerTest, FullDiskKeepsTheFileUntilThereIsRoom)
{
    StartModule();
    StartWorker();
    static std::atomic<bool> full{true};
    KtrioSetFaultHook([](KtrioCall call) -> RESULT {
        return call != KtrioCall::Move && full.load() ? KTRIO_ERR_DISK_FULL : 0;
    });
    Queue("c0000001.000", QueueFile(Record({"wait for room"})));
    ASSERT_TRUE(WaitFor([&] { return worker_->failed.load() >= 2; }));
    EXPECT_TRUE(std::filesystem::exists(queue_ + "/c0000001.000"));
    EXPECT_EQ(worker_->stored.load(), 0u);
    full = false;
    ASSERT_TRUE(WaitFor([&] { return worker_->stored.load() == 1; }));
    KtrioSetFaultHook(nullptr);
    EXPECT_FALSE(std::filesystem::exists(queue_ + "/c0000001.000"));
    EXPECT_EQ(Segments(), 1u);
}

}  // namespace
