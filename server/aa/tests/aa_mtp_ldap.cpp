// The messaging agent and the archive agent as processes against the test directory: conversations that
// wait in qpma's archive queue travel over MTP with mutual TLS to qpaa, whose worker stores them; every
// record comes back from the archive files byte for byte, and qpma's queue ends empty.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/aa/archive/archive_indexing.h"
#include "server/aa/archive/tests/archive_test_env.h"
#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_file.h"
#include "server/aa/store/archive_module.h"
#include "server/aa/tests/aa_test_system.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/net/tests/test_certificates.h"
#include "tests/fixtures/agents/agent_directory_setup.h"

namespace {

using matest::AgentProcess;

// The records in every archive file of `store`, deciphered, by their bytes.
std::vector<std::string> StoredRecords(const std::string& store)
{
    std::vector<std::string> records;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(store, error)) {
        if (entry.path().extension() != ".maf") continue;
        // A file qpaa is just starting may not be readable yet: the next look finds it.
        ArchiveFile file;
        uint8_t block[ARC_PASSPHRASE_SIZE] = {};
        uint8_t passphrase[ARC_PASSPHRASE_SIZE] = {};
        if (ArcFileOpen(entry.path().c_str(), &file) != 0) {
            ArcFileClose(&file);
            continue;
        }
        EXPECT_EQ(ArcFileGetPassphraseBlock(&file, block), 0);
        EXPECT_EQ(ArcUnwrapPassphrase(block, passphrase), 0);
        ArchiveKey key{};
        for (uint32_t i = 0; ArcFileGetEntry(&file, i, &key) == 0; ++i) {
            std::vector<char> data(1 << 20);
            uint32_t n = 0;
            EXPECT_EQ(ArcFileReadSegment(&file, key, data.data(), static_cast<uint32_t>(data.size()), &n), 0);
            EXPECT_EQ(ArcDecryptData(passphrase, data.data(), n), 0);
            records.emplace_back(data.data(), n);
        }
        ArcFileClose(&file);
    }
    return records;
}

// Hits of `word` in month `month` of the month indexes of `store` (under the passphrase text), once the
// update lists the agent filled are taken into the indexes; -1 when the indexes cannot be opened. The
// suite's QP_ROOT holds the character table.
int64_t IndexHits(const std::string& store, const char* passphrase, int32_t month,
                  const std::string& word)
{
    char* cipher = nullptr;
    if (EncryptEncodeAttribute(0, passphrase, &cipher) != 0) return -1;
    const std::string setting = cipher;
    void* block = cipher;
    MemFree_t(&block);
    const ArcModuleSetting settings[] = {{"AM_StorePath", store.c_str()}, {"AM_Passphrase", setting.c_str()}};
    ArchiveModule* module = nullptr;
    int64_t hits = -1;
    if (QPArcModuleStart(&module, "/prog", settings, 2, nullptr) == 0) {
        {
            ArchiveIndexing indexing;
            KSIndex* index = nullptr;
            std::vector<uint16_t> query(word.begin(), word.end());
            query.push_back(0);
            uint32_t count = 0;
            if (indexing.Start(module) == 0 && indexing.Admin()->UpdateIndexes() == 0 &&
                indexing.Admin()->Manager()->GetIndex(month, &index) == 0) {
                if (index->CountHits(query.data(), &count) == 0) hits = count;
                index->Release();
            }
        }
        QPArcModuleStop(module);
    }
    return hits;
}

class ArchiveTransferTest : public matest::AgentSuite {
protected:
    static void SetUpTestSuite()
    {
        StartAgentSuite();
        if (HasFatalFailure()) return;
        // The archive module's month indexes need the search library's real character table.
        aatest::InstallCharTables(root_->path());
        const std::string ldif = aatest::ArchiveSystemLdif(slapd_->suffix(), "archive words");
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }

    void SetUp() override
    {
        AgentSuite::SetUp();
        // One CA for both agents; qpaa's certificate names the address qpma connects to.
        const testcerts::Identity ca = testcerts::MakeCa("Quillpost Test CA");
        const testcerts::Identity archive = testcerts::MakeSigned("127.0.0.1", ca);
        const testcerts::Identity messaging = testcerts::MakeSigned("messaging agent", ca);
        std::filesystem::create_directories(certs_);
        WriteWhole(certs_ + "/archive-trust.pem", ca.certPem);
        WriteWhole(certs_ + "/messaging-trust.pem", ca.certPem);
        WriteWhole(certs_ + "/aa.pem", archive.certPem + archive.keyPem);
        WriteWhole(certs_ + "/ma.pem", messaging.certPem + messaging.keyPem);
        mtpPort_ = matest::FreePort();
        aaPort_ = matest::FreePort();
        std::filesystem::remove_all(Store());
    }

    std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }
    static std::string Store() { return root_->path() + "/var/opt/varden/quillpost/store"; }

    // Conversations qpma's hand-off wrote before it was stopped (they go first once it runs); their
    // padded records, sorted.
    std::vector<std::string> QueueConversations(int count) const
    {
        std::filesystem::create_directories(maQueue_);
        std::vector<std::string> sent;
        for (int i = 0; i < count; ++i) {
            // Each its own sid: segments stored within one second are told apart by it.
            char sid[40];
            std::snprintf(sid, sizeof sid, "[00112233-44556677-8899AABB-CCDD-%04X]", i);
            const std::string record =
                arctest::Record({"message " + std::to_string(i), std::string(i % 7 * 5000, 'z')}, sid);
            const std::vector<uint8_t> padded = arctest::Padded(record);
            sent.emplace_back(padded.begin(), padded.end());
            char name[16];
            std::snprintf(name, sizeof name, "5F5E1000.%06X", i);
            arctest::WriteBytes(maQueue_ + "/" + name, arctest::QueueFile(record));
        }
        std::sort(sent.begin(), sent.end());
        return sent;
    }
    std::unique_ptr<AgentProcess> StartArchiveAgent(bool waitForMtp = true)
    {
        std::vector<std::string> switches =
            matest::AgentSwitches(*slapd_, "cn=aa,ou=srv,ou=system," + slapd_->suffix(), aaPort_, Path("aa-log"));
        for (const std::string& more :
             std::vector<std::string>{"-mtpssl=enable", "-mtpport=" + std::to_string(mtpPort_), "-queue=" + Path("aa-queue"),
                                      "-certpath=" + certs_, "-certfile=" + certs_ + "/aa.pem", "-nosnmp"})
            switches.push_back(more);
        auto agent = std::make_unique<AgentProcess>(QPAA_PROGRAM, switches, Path("aa.out"));
        if (waitForMtp && !agent->WaitReady(mtpPort_)) {
            ADD_FAILURE() << agent->Output();
            return nullptr;
        }
        return agent;
    }
    std::unique_ptr<AgentProcess> StartMessagingAgent()
    {
        std::vector<std::string> switches =
            matest::AgentSwitches(*slapd_, "cn=ma,ou=srv,ou=system," + slapd_->suffix(), port_, Path("ma-log"));
        for (const std::string& more :
             std::vector<std::string>{"-ssl=enable", "-mtpipaddr=127.0.0.1", "-mtpport=" + std::to_string(mtpPort_),
                                      "-queue=" + maQueue_, "-certpath=" + certs_, "-certfile=" + certs_ + "/ma.pem",
                                      "-nosnmp"})
            switches.push_back(more);
        auto agent = std::make_unique<AgentProcess>(QPMA_PROGRAM, switches, Path("ma.out"));
        if (!agent->WaitReady(port_)) {
            ADD_FAILURE() << agent->Output();
            return nullptr;
        }
        return agent;
    }
    // Segments in the store, counted from the index files' sizes (entries of 20 bytes between a 16-byte
    // head and a 16-byte control block).
    static size_t SegmentCount()
    {
        size_t count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(Store(), error))
            if (entry.path().extension() == ".mai") {
                const auto size = std::filesystem::file_size(entry.path(), error);
                if (!error && size >= 32) count += (size - 32) / 20;
            }
        return count;
    }
    // Waits (bounded) until the store holds at least `count` segments; their number.
    static size_t WaitStored(size_t count)
    {
        for (int i = 0; i < 1200 && SegmentCount() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return SegmentCount();
    }
    // The names of a process's threads as the system keeps them (15 characters).
    static std::vector<std::string> ThreadNames(pid_t pid)
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            names.push_back(name);
        }
        return names;
    }
    size_t QueuedAtMessagingAgent() const
    {
        size_t left = 0;
        for (const auto& e : std::filesystem::directory_iterator(maQueue_)) left += e.is_regular_file() ? 1 : 0;
        return left;
    }

    std::string certs_ = Path("certs");
    std::string maQueue_ = Path("ma-queue");
    uint16_t mtpPort_ = 0;
    uint16_t aaPort_ = 0;
};

TEST_F(ArchiveTransferTest, QueuedConversationsReachTheArchiveOverMutualTls)
{
    const std::vector<std::string> sent = QueueConversations(6);
    auto aa = StartArchiveAgent();
    ASSERT_NE(aa, nullptr);
    auto ma = StartMessagingAgent();
    ASSERT_NE(ma, nullptr);
    WaitStored(sent.size());
    std::vector<std::string> stored = StoredRecords(Store());
    // Its maintenance thread runs beside the receiver and the worker.
    const std::vector<std::string> threads = ThreadNames(aa->pid());
    EXPECT_NE(std::find(threads.begin(), threads.end(), "QPAA-ModuleMain"), threads.end());
    EXPECT_EQ(ma->Stop(), 0);
    EXPECT_EQ(aa->Stop(), 0);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, sent) << "qpma:\n" << ma->Output() << "\nqpaa:\n" << aa->Output();
    EXPECT_EQ(QueuedAtMessagingAgent(), 0u);
    // Each stored conversation was handed to its month's index (records are dated September 2020).
    EXPECT_EQ(IndexHits(Store(), "archive words", 202009, "message"), int64_t(sent.size()));
    EXPECT_EQ(IndexHits(Store(), "archive words", 202009, "walrus"), 0);
}

// MTP SSL without certificates to check senders against: no receiver at all rather than one that trusts
// anybody; the agent runs on and says why.
TEST_F(ArchiveTransferTest, NoTrustedCertificatesNoReceiver)
{
    std::filesystem::remove(certs_ + "/messaging-trust.pem");
    auto aa = StartArchiveAgent(false);
    const std::string line = "holds no certificates to check the messaging agents against";
    bool told = false;
    for (int i = 0; i < 600 && !told; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        told = aa->Output().find(line) != std::string::npos;
    }
    EXPECT_TRUE(told) << aa->Output();
    EXPECT_FALSE(matest::Accepts(mtpPort_));
    EXPECT_EQ(aa->Stop(), 0);
}

// One kill of the reliability test: which agent, and how long after the previous (re)start was ready.
struct Kill {
    bool archive;
    uint32_t afterMs;
};

// The seed of the kill plan: QP_KILL_SEED when set (to replay a run), else a fresh one.
uint32_t KillSeed()
{
    if (const char* given = std::getenv("QP_KILL_SEED"); given != nullptr && given[0] != '\0')
        return static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
    return std::random_device{}();
}

// Two to four kills of either agent at random moments, at least one of qpaa; the last one is qpma's,
// whose new process connects at once (one whose receiver vanished would wait a minute before it retried).
std::vector<Kill> KillPlan(uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint32_t> count(2, 4), moment(0, 1000), coin(0, 1);
    std::vector<Kill> plan(count(random));
    for (Kill& kill : plan) kill = {coin(random) == 1, moment(random)};
    plan.front().archive = true;
    if (plan.back().archive) plan.push_back({false, moment(random)});
    return plan;
}

// Both agents killed with -9 at random moments while conversations stream, and started again: every
// conversation ends in the store (one delivered again after a kill may be stored twice). The plan of
// kills follows a printed seed; QP_KILL_SEED replays it (the agents' own timing still varies).
TEST_F(ArchiveTransferTest, KilledAgentsLoseNoConversation)
{
    const uint32_t seed = KillSeed();
    std::printf("kill plan seed %u (QP_KILL_SEED=%u replays it)\n", seed, seed);
    std::fflush(stdout);  // before the agents are forked, which would print it again
    SCOPED_TRACE("QP_KILL_SEED=" + std::to_string(seed));
    const std::vector<std::string> sent = QueueConversations(200);
    auto aa = StartArchiveAgent();
    ASSERT_NE(aa, nullptr);
    auto ma = StartMessagingAgent();
    ASSERT_NE(ma, nullptr);
    for (const Kill& planned : KillPlan(seed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(planned.afterMs));
        std::unique_ptr<AgentProcess>& agent = planned.archive ? aa : ma;
        kill(agent->pid(), SIGKILL);
        agent->WaitExit(10);
        std::printf("qp%s killed %u ms after the last start, %zu segments stored\n", planned.archive ? "aa" : "ma",
                    planned.afterMs, SegmentCount());
        std::fflush(stdout);
        agent = planned.archive ? StartArchiveAgent() : StartMessagingAgent();
        ASSERT_NE(agent, nullptr);
    }
    std::vector<std::string> stored;
    std::set<std::string> distinct;
    for (int i = 0; i < 60 && distinct.size() < sent.size(); ++i) {
        WaitStored(sent.size() + stored.size() - distinct.size());
        stored = StoredRecords(Store());
        distinct = std::set<std::string>(stored.begin(), stored.end());
    }
    EXPECT_EQ(ma->Stop(), 0);
    EXPECT_EQ(aa->Stop(), 0);
    EXPECT_EQ(distinct, std::set<std::string>(sent.begin(), sent.end())) << aa->Output();
    std::printf("%zu conversations sent, %zu segments stored (%zu stored twice after a kill)\n", sent.size(),
                stored.size(), stored.size() - distinct.size());
    EXPECT_EQ(QueuedAtMessagingAgent(), 0u);
    // A conversation stored twice is one item: the month index counts each conversation once.
    EXPECT_EQ(IndexHits(Store(), "archive words", 202009, "message"), int64_t(sent.size()));
}

}  // namespace
