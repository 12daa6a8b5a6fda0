#include "server/ma/conversation_handoff.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <thread>

#include "server/agent/tests/agent_test_folder.h"
#include "server/base/blowfish.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/base/text_cipher.h"
#include "server/ma/conversation_xml.h"
#include "server/ma/mtp_sender.h"
#include "server/ma/tests/conversation_test_records.h"
#include "server/ma/tests/log_capture.h"
#include "server/ma/tests/memory_faults.h"

namespace {

using namespace convtest;

std::string Xml(FIELD* record)
{
    std::string xml;
    WriteConversationXml(record, &xml);
    return xml;
}

struct Fixture {
    matest::TempFolder folder;
    ZdpQueue* queue = nullptr;
    Fixture() { EXPECT_EQ(ZdpQueueCreate(&queue, 0, 100, 0, 1, nullptr, folder.str().c_str(), 0), 0); }
    ~Fixture() { ZdpQueueDestroy(&queue); }
    std::vector<std::string> Taken()
    {
        std::vector<std::string> names;
        ZdpQueueEntry entry{};
        while (ZdpQueueGetNext(queue, 0, 0, 0, &entry, nullptr) == ZDPQ_ENTRY) names.push_back(entry.name);
        return names;
    }
};

const std::regex kFinalName("[0-9A-F]{8}\\.[0-9A-F]{6}");

TEST(ConversationHandoff, WritesAnEncipheredQueueFile)
{
    Fixture f;
    FieldArray record = Record(kId, 0x5F5E1000, {{"cn=a"}}, {{.dn = "cn=a", .body = "hello there", .messageType = 1}});
    const std::string xml = Xml(record.get());
    ConversationArchive archive(f.queue, f.folder.str(), nullptr);
    ASSERT_EQ(AppArchiveConversation(&archive, record.out()), 0);
    EXPECT_EQ(archive.Transferred(), 1u);
    const std::vector<std::string> files = f.folder.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], kFinalName)) << files[0];
    const std::vector<uint8_t> bytes = matest::ReadAll(f.folder.path() / files[0]);
    EXPECT_EQ(bytes.size() % 8, 0u);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).substr(0, 5), "<?xml");  // enciphered
    EXPECT_EQ(Decipher(bytes), xml);
    const std::vector<std::string> taken = f.Taken();
    EXPECT_EQ(taken, files);
}

TEST(ConversationHandoff, FinalNamesAreUniqueInOneSecond)
{
    matest::TempFolder folder;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const std::string temporary = folder.str() + "/x000000" + std::to_string(i) + ".tmp";
        folder.Write("x000000" + std::to_string(i) + ".tmp", {1, 2, 3});
        std::string final;
        ASSERT_EQ(AppQueueFileRename(temporary, &final), 0);
        names.push_back(std::filesystem::path(final).filename().string());
    }
    for (const std::string& name : names) EXPECT_TRUE(std::regex_match(name, kFinalName)) << name;
    if (names[0].substr(0, 8) == names[1].substr(0, 8)) {
        EXPECT_EQ(std::stoul(names[1].substr(9), nullptr, 16), std::stoul(names[0].substr(9), nullptr, 16) + 1);
    }
    EXPECT_EQ(folder.Files().size(), 3u);
}

// Thousands of names in a row (far more than one second of the old 48-name counter held) all succeed
// at once, none waits, and they sort in the order they were made.
TEST(ConversationHandoff, BurstOfThousandsOfNamesSortsInTheOrderMade)
{
    matest::TempFolder folder;
    constexpr int kFiles = 3000;
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        char temporary[16];
        std::snprintf(temporary, sizeof temporary, "x%07X.tmp", i);
        folder.Write(temporary, {uint8_t(i)});
        std::string final;
        ASSERT_EQ(AppQueueFileRename(folder.str() + "/" + temporary, &final), 0) << i;
        names.push_back(std::filesystem::path(final).filename().string());
        ASSERT_EQ(names.back().size(), 15u);
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, names);
    // Far more than 48 names in one second: the sequence numbers of a second go past 0x2F.
    unsigned long highest = 0;
    for (const std::string& name : names) highest = std::max(highest, std::stoul(name.substr(9), nullptr, 16));
    EXPECT_GT(highest, 0x2Fu);
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(folder.Files().size(), size_t(kFiles));
}

// Files named the old way ("HHHHHHHH.NNN") by an earlier version still load, in time order among new ones.
TEST(ConversationHandoff, OldAndNewNamesReloadInTimeOrder)
{
    Fixture f;
    const std::vector<std::string> names = {"5F5E1000.000001", "5F5E1001.02F", "5F5E1002.000000", "5F5E1003.000"};
    for (auto it = names.rbegin(); it != names.rend(); ++it) f.folder.Write(*it, std::vector<uint8_t>(64, 1));
    ASSERT_EQ(ZdpQueueReload(f.queue), 0);
    EXPECT_EQ(f.Taken(), names);
}

// A full disk keeps the records in memory, in order, until the folder takes them again.
TEST(ConversationHandoff, RecordsThatCannotBeWrittenAreKeptAndWrittenLater)
{
    Fixture f;
    ConversationArchive archive(f.queue, f.folder.str(), nullptr);
    archive.SetRetryInterval(20);
    std::atomic<bool> full{true};
    archive.SetWriteHook([&](std::span<const uint8_t>) -> RESULT { return full ? KTRIO_ERR_DISK_FULL : 0; });
    std::vector<std::string> xmls;
    for (const char* text : {"first message", "second message"}) {
        FieldArray record = Record(kId, 0x5F5E1000, {{"cn=a"}}, {{.dn = "cn=a", .body = text, .messageType = 1}});
        xmls.push_back(Xml(record.get()));
        EXPECT_EQ(archive.Archive(record.get()), KTRIO_ERR_DISK_FULL);
    }
    EXPECT_EQ(archive.PendingCount(), 2u);
    EXPECT_EQ(archive.WriteFailures(), 2u);
    EXPECT_TRUE(f.folder.Files().empty());  // no partial or temporary file is left
    full = false;
    for (int i = 0; i < 1000 && archive.PendingCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(archive.PendingCount(), 0u);
    const std::vector<std::string> taken = f.Taken();
    ASSERT_EQ(taken.size(), 2u);
    for (size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(Decipher(matest::ReadAll(f.folder.path() / taken[i])), xmls[i]);
}

// A record arriving while older ones are kept waits its turn behind them.
TEST(ConversationHandoff, NewRecordsQueueBehindKeptOnes)
{
    Fixture f;
    ConversationArchive archive(f.queue, f.folder.str(), nullptr);
    archive.SetRetryInterval(60000);
    int failures = 1;
    archive.SetWriteHook([&](std::span<const uint8_t>) -> RESULT { return failures-- > 0 ? KTRIO_ERR_DISK_FULL : 0; });
    std::vector<std::string> xmls;
    for (const char* text : {"older", "newer"}) {
        FieldArray record = Record(kId, 0x5F5E1000, {{"cn=a"}}, {{.dn = "cn=a", .body = text, .messageType = 1}});
        xmls.push_back(Xml(record.get()));
        archive.Archive(record.get());
    }
    EXPECT_EQ(archive.PendingCount(), 0u);
    const std::vector<std::string> taken = f.Taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(Decipher(matest::ReadAll(f.folder.path() / taken[0])), xmls[0]);
    EXPECT_EQ(Decipher(matest::ReadAll(f.folder.path() / taken[1])), xmls[1]);
}

}  // namespace

namespace {

// Several engine threads hand records over at once: every record gets a file of its own.
TEST(ConversationHandoff, ConcurrentHandOversEachGetTheirOwnFile)
{
    Fixture f;
    ConversationArchive archive(f.queue, f.folder.str(), nullptr);
    constexpr int kThreads = 6;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                FieldArray record = Record(kId, 0x5F5E1000, {{"cn=a"}},
                                           {{.dn = "cn=a", .body = std::to_string(t * 100 + i), .messageType = 1}});
                if (archive.Archive(record.get()) != 0) ++failures;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<std::string> bodies;
    for (const std::string& name : f.Taken()) {
        const std::string xml = Decipher(matest::ReadAll(f.folder.path() / name));
        const size_t start = xml.find("<![CDATA[") + 9;
        bodies.push_back(xml.substr(start, xml.find("]]>", start) - start));
    }
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies.size(), size_t(kThreads * kEach));
    EXPECT_EQ(std::unique(bodies.begin(), bodies.end()), bodies.end());
    EXPECT_EQ(f.folder.Files().size(), size_t(kThreads * kEach));
}

}  // namespace

namespace {

uint32_t Mode(const std::filesystem::path& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

FieldArray Said(const std::string& text)
{
    return Record(kId, 0x5F5E1000, {{"cn=a"}}, {{.dn = "cn=a", .body = text, .messageType = 1}});
}

// Conversations are readable by the agent's user alone: folder 0700 (also one made earlier with 0755),
// files 0600.
TEST(ConversationHandoff, QueueFolderAndFilesAreTheAgentsAlone)
{
    matest::TempFolder root;
    const std::string folder = root.str() + "/queue";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    ZdpQueue* queue = nullptr;
    ASSERT_EQ(MTPQueueStart(folder, nullptr, &queue), 0);
    EXPECT_EQ(Mode(folder), 0700u);
    {
        ConversationArchive archive(queue, folder, nullptr);
        FieldArray record = Said("private");
        ASSERT_EQ(archive.Archive(record.get()), 0);
    }
    const auto files = std::filesystem::directory_iterator(folder);
    for (const auto& entry : files) EXPECT_EQ(Mode(entry.path()), 0600u) << entry.path();
    ZdpQueueDestroy(&queue);
}

// The file layer's calls during one hand-off, and a switch to fail the N-th of them.
struct CallLog {
    static inline std::mutex lock;
    static inline std::vector<KtrioCall> calls;
    static inline int failAt = 0;  // 1-based; 0: none
    static RESULT Hook(KtrioCall call)
    {
        std::lock_guard guard(lock);
        calls.push_back(call);
        return int(calls.size()) == failAt ? KTRIO_ERR_DISK_FULL : 0;
    }
    CallLog(int fail)
    {
        calls.clear();
        failAt = fail;
        KtrioSetFaultHook(&Hook);
    }
    ~CallLog() { KtrioSetFaultHook(nullptr); }
    std::vector<KtrioCall> Calls()
    {
        std::lock_guard guard(lock);
        return calls;
    }
};

// A record the hand-off could not write is held, leaves no file behind, and the next retry writes it whole.
void ExpectHeldThenWritten(ConversationArchive& archive, const Fixture& f, const std::string& xml)
{
    EXPECT_EQ(archive.PendingCount(), 1u);
    const std::vector<std::string> files = f.folder.Files();
    EXPECT_TRUE(files.empty()) << files[0];
    ASSERT_EQ(archive.RetryPending(), 0);
    const std::vector<std::string> after = f.folder.Files();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(Decipher(matest::ReadAll(f.folder.path() / after[0])), xml);
}

// The data is on the disk before it gets its final name, and the name before the hand-off is done: a
// power loss never leaves an empty or partial file under a final name.
TEST(ConversationHandoff, FileIsSyncedBeforeItsRenameAndTheFolderAfter)
{
    Fixture f;
    ConversationArchive archive(f.queue, f.folder.str(), nullptr);
    std::vector<KtrioCall> calls;
    {
        CallLog log(0);
        FieldArray record = Said("durable");
        ASSERT_EQ(archive.Archive(record.get()), 0);
        calls = log.Calls();
    }
    const auto at = [&](KtrioCall call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    const auto lastWrite = calls.rend() - std::find(calls.rbegin(), calls.rend(), KtrioCall::Write) - 1;
    ASSERT_LT(at(KtrioCall::Sync), std::ptrdiff_t(calls.size()));
    ASSERT_LT(at(KtrioCall::SyncFolder), std::ptrdiff_t(calls.size()));
    EXPECT_LT(lastWrite, at(KtrioCall::Sync));
    EXPECT_LT(at(KtrioCall::Sync), at(KtrioCall::Move));
    EXPECT_LT(at(KtrioCall::Move), at(KtrioCall::SyncFolder));
}

// Fail the 1st, 2nd, ... file call of a hand-off until a run sees no fault: every run ends with the record
// in the folder or held in memory, never with a partial, temporary or doubled file, and a held record is
// written whole once the disk takes it.
TEST(ConversationHandoff, EveryFailingFileCallEndsWrittenOrHeld)
{
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        Fixture f;
        ConversationArchive archive(f.queue, f.folder.str(), nullptr);
        archive.SetRetryInterval(60000);
        FieldArray record = Said("fault number " + std::to_string(n));
        const std::string xml = Xml(record.get());
        RESULT rc = 0;
        size_t calls = 0;
        {
            CallLog log(n);
            rc = archive.Archive(record.get());
            calls = log.Calls().size();
        }
        const std::vector<std::string> files = f.folder.Files();
        if (rc == 0) {
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(Decipher(matest::ReadAll(f.folder.path() / files[0])), xml);
            if (size_t(n) > calls) break;  // no fault was hit: every point has been tried
            continue;
        }
        EXPECT_EQ(rc, KTRIO_ERR_DISK_FULL);
        ExpectHeldThenWritten(archive, f, xml);
        ASSERT_LT(n, 100);
    }
}

// Fail the 1st, 2nd, ... memory-manager allocation of a hand-off until a run sees none fail: every run
// ends with the record written, held (and written whole later) or refused whole (the engine keeps it),
// and leaves no block behind.
TEST(ConversationHandoff, EveryFailingAllocationEndsWrittenHeldOrRefused)
{
    matest::MemoryFaults memory;
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        Fixture f;
        const uint32_t liveBefore = memory.Live();
        {
            ConversationArchive archive(f.queue, f.folder.str(), nullptr);
            archive.SetRetryInterval(60000);
            FieldArray record = Said("allocation number " + std::to_string(n));
            const std::string xml = Xml(record.get());
            memory.FailAt(n);
            const RESULT rc = archive.Archive(record.get());
            const bool failed = memory.Failed();
            const std::vector<std::string> files = f.folder.Files();
            if (rc == 0) {
                ASSERT_EQ(files.size(), 1u);
                EXPECT_EQ(Decipher(matest::ReadAll(f.folder.path() / files[0])), xml);
                if (!failed) break;  // every allocation of the hand-off has been failed once
                continue;
            }
            EXPECT_TRUE(failed);
            EXPECT_EQ(rc, KTRMM_ERR_MEMORY);
            if (archive.PendingCount() == 0)  // not taken: the engine keeps the record for its next hand-off
                EXPECT_TRUE(files.empty()) << files[0];
            else
                ExpectHeldThenWritten(archive, f, xml);
        }
        EXPECT_EQ(memory.Live(), liveBefore) << "blocks left behind";
        ASSERT_LT(n, 1000u);
    }
}

// Every held record is logged with the count held, a full disk in plain words, and the write-back too.
TEST(ConversationHandoff, HeldRecordsAreCountedInTheLog)
{
    matest::LogCapture log;
    Fixture f;
    ConversationArchive archive(f.queue, f.folder.str(), log.log(), log.language());
    archive.SetRetryInterval(60000);
    bool full = true;
    archive.SetWriteHook([&](std::span<const uint8_t>) -> RESULT { return full ? KTRIO_ERR_DISK_FULL : 0; });
    for (const char* text : {"one", "two"}) {
        FieldArray record = Said(text);
        archive.Archive(record.get());
    }
    const std::vector<std::string> held = log.Matching("disk is full [0x8204]");
    ASSERT_EQ(held.size(), 2u);
    EXPECT_NE(held[0].find("(1 held)"), std::string::npos) << held[0];
    EXPECT_NE(held[1].find("(2 held)"), std::string::npos) << held[1];
    full = false;
    ASSERT_EQ(archive.RetryPending(), 0);
    EXPECT_EQ(log.Matching("2 held conversation records were written to the archive queue folder (0 still held)").size(),
              1u);
}

// A queue that only grows (no archive agent takes its files) is reported once per threshold passed.
TEST(ConversationHandoff, GrowingQueueIsReportedOncePerThreshold)
{
    matest::LogCapture log;
    Fixture f;
    ConversationArchive archive(f.queue, f.folder.str(), log.log(), log.language());
    for (int i = 0; i < 998; ++i) {
        ZdpQueueEntry entry{};
        std::snprintf(entry.name, sizeof entry.name, "5F5E1000.%06X", i);
        entry.size = 64;
        ZdpQueueAdd(f.queue, 0, &entry);
    }
    const auto archiveOne = [&] {
        FieldArray record = Said("more");
        ASSERT_EQ(archive.Archive(record.get()), 0);
    };
    archiveOne();  // 999
    EXPECT_TRUE(log.Matching("files wait in the archive queue folder").empty());
    archiveOne();  // 1000
    archiveOne();  // 1001
    const std::vector<std::string> lines = log.Matching("files wait in the archive queue folder");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Archive queue: 1000 files wait in the archive queue folder (1000 or more)"),
              std::string::npos)
        << lines[0];
}

// Shutdown with records held: after the wait they go to the fallback folder (0700, files 0600), and the
// next start moves them into the queue, whole and in order.
TEST(ConversationHandoff, ShutdownWritesHeldRecordsToTheFallbackForTheNextStart)
{
    matest::LogCapture log;
    Fixture f;
    matest::TempFolder work;
    const std::string fallback = work.str() + "/" + QPMA_HELD_RECORDS_FOLDER;
    std::vector<std::string> xmls;
    {
        ConversationArchive archive(f.queue, f.folder.str(), log.log(), log.language());
        archive.SetRetryInterval(60000);
        archive.SetWriteHook([](std::span<const uint8_t>) -> RESULT { return KTRIO_ERR_DISK_FULL; });
        for (const char* text : {"first", "second", "third"}) {
            FieldArray record = Said(text);
            xmls.push_back(Xml(record.get()));
            archive.Archive(record.get());
        }
        archive.DrainForShutdown(std::chrono::milliseconds(50), fallback, std::chrono::milliseconds(10));
        EXPECT_EQ(archive.PendingCount(), 0u);
    }
    EXPECT_TRUE(f.folder.Files().empty());
    EXPECT_EQ(Mode(fallback), 0700u);
    std::vector<std::string> held;
    for (const auto& entry : std::filesystem::directory_iterator(fallback)) {
        held.push_back(entry.path().filename().string());
        EXPECT_EQ(Mode(entry.path()), 0600u);
    }
    std::sort(held.begin(), held.end());
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(log.Matching("3 conversation records are held in memory; waiting up to 0 seconds").size(), 1u);
    EXPECT_EQ(log.Matching("3 held conversation records were written to " + fallback).size(), 1u);
    EXPECT_TRUE(log.Matching("lost").empty());

    ASSERT_EQ(AppRequeueHeldRecords(fallback, f.folder.str(), log.log(), log.language()), 0);
    EXPECT_EQ(f.folder.Files(), held);
    EXPECT_TRUE(std::filesystem::is_empty(fallback));
    ASSERT_EQ(ZdpQueueReload(f.queue), 0);
    const std::vector<std::string> taken = f.Taken();
    ASSERT_EQ(taken.size(), 3u);
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(Decipher(matest::ReadAll(f.folder.path() / taken[i])), xmls[i]);
    EXPECT_EQ(log.Matching("3 conversation records held at the last shutdown were queued again").size(), 1u);
}

// With neither the queue folder nor the fallback taking the records, shutdown does not return (and says
// why) until the disk has room again.
TEST(ConversationHandoff, ShutdownDoesNotReturnWhileNoFolderTakesTheRecords)
{
    matest::LogCapture log;
    Fixture f;
    matest::TempFolder work;
    const std::string fallback = work.str() + "/held";
    work.Write("held", {1});  // a file where the folder would be
    ConversationArchive archive(f.queue, f.folder.str(), log.log(), log.language());
    archive.SetRetryInterval(60000);
    std::atomic<bool> full{true};
    archive.SetWriteHook([&](std::span<const uint8_t>) -> RESULT { return full ? KTRIO_ERR_DISK_FULL : 0; });
    FieldArray record = Said("must not be lost");
    const std::string xml = Xml(record.get());
    archive.Archive(record.get());
    std::atomic<bool> returned{false};
    std::thread shutdown([&] {
        archive.DrainForShutdown(std::chrono::milliseconds(0), fallback, std::chrono::milliseconds(10));
        returned = true;
    });
    for (int i = 0; i < 500 && log.Matching("Shutdown refused").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> refused = log.Matching("Shutdown refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("1 conversation records are held in memory and no folder takes them"), std::string::npos)
        << refused[0];
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(archive.PendingCount(), 1u);
    full = false;
    shutdown.join();
    EXPECT_TRUE(returned.load());
    const std::vector<std::string> taken = f.Taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(Decipher(matest::ReadAll(f.folder.path() / taken[0])), xml);
}

// A burst from many engine threads at once: every record gets a file of its own, none is held.
TEST(ConversationHandoff, BurstFromManyThreadsGetsAFileEach)
{
    Fixture f;
    ConversationArchive archive(f.queue, f.folder.str(), nullptr);
    constexpr int kThreads = 8;
    constexpr int kEach = 125;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                FieldArray record = Said(std::to_string(t * 1000 + i));
                if (archive.Archive(record.get()) != 0) ++failures;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(archive.PendingCount(), 0u);
    EXPECT_EQ(f.folder.Files().size(), size_t(kThreads * kEach));
}

}  // namespace
