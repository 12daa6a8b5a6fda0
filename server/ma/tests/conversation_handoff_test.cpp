#include "server/ma/conversation_handoff.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "server/base/blowfish.h"
#include "server/base/result_codes.h"
#include "server/base/text_cipher.h"
#include "server/ma/conversation_xml.h"
#include "server/ma/tests/conversation_test_records.h"
#include "server/ma/tests/ma_test_folder.h"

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

const std::regex kFinalName("[0-9A-F]{8}\\.[0-9A-F]{3}");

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
        EXPECT_EQ(names[0].substr(9), "000");
        EXPECT_EQ(names[1].substr(9), "001");
    }
    EXPECT_EQ(folder.Files().size(), 3u);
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
