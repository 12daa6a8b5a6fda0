/*
 * Runs the transfer sender against a receiver on the local machine, with a temporary folder as the
 * queue. Archived records become enciphered files in the folder; sender threads take them,
 * transfer them and remove them once the receiver has them, and the tests compare what arrived
 * with what was archived. All of this happens on other threads, so the tests poll the receiver's
 * lists, the folder and the sender's counters through WaitFor. Further tests make allocations,
 * file calls, connections or the whole process fail and check that no queued file is lost. The
 * last test checks the packet layout without a connection.
 */
#include "server/ma/mtp_sender.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "server/agent/tests/agent_test_folder.h"
#include "server/base/blowfish.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/base/text_cipher.h"
#include "server/ma/conversation_handoff.h"
#include "server/ma/conversation_xml.h"
#include "server/ma/tests/conversation_test_records.h"
#include "server/ma/tests/log_capture.h"
#include "server/ma/tests/memory_faults.h"
#include "server/ma/tests/mtp_test_receiver.h"
#include "server/net/tests/test_certificates.h"

namespace {

using namespace convtest;
using mtptest::Behaviour;
using mtptest::Receiver;

// Waits (bounded) until the condition holds; the tests never depend on how long it took.
bool WaitFor(const std::function<bool()>& condition)
{
    // 3000 rounds of 10 ms give a limit of about 30 seconds, which only a failing test uses up.
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Looks once more, as the condition may have come true during the last sleep.
    return condition();
}

// Takes the bytes by value because they are deciphered in place. Blowfish works on blocks of eight
// bytes, which the zero padding of the XML document fits; the padding stays in the result.
std::string Decipher(std::vector<uint8_t> bytes)
{
    BlowFishSessionGuard session;
    SelectSessionKey(session, 2);
    BlowFishDecryptBlock(session.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return {bytes.begin(), bytes.end()};
}

// The identity and time are fixed, so two messages differ only through their text, and equal texts
// give equal documents.
FieldArray Message(const std::string& text)
{
    return Record(kId, 0x5F5E1000, {{"cn=a,o=x"}, {"cn=b,o=x"}},
                  {{.dn = "cn=a,o=x", .body = text, .messageType = 1}});
}

// Keeps the zero padding, so the result can be compared directly with what Decipher returns.
std::string Xml(FIELD* record)
{
    std::string xml;
    WriteConversationXml(record, &xml);
    return xml;
}

// The agent's side: queue folder, archive queue, hand-off and sender, with rounds short enough for tests.
class Agent {
public:
    // Only the queue and the archive start here. Records can therefore be archived, and settings
    // changed through record(), before Start brings up the threads.
    explicit Agent(const std::string& folder) : folder_(folder)
    {
        EXPECT_EQ(MTPQueueStart(folder, nullptr, &queue_), 0);
        archive_ = std::make_unique<ConversationArchive>(queue_, folder, nullptr);
        record_.settings.roundMilliseconds = 20;
        record_.settings.reconnectRounds = 5;
        // At 20 ms a round, 50 idle rounds come to about a second, enough for a test that archives
        // its files in quick succession to stay on one connection.
        record_.settings.idleRounds = 50;
    }
    ~Agent()
    {
        // The order matters: the threads use the queue, so they end first, then the archive that
        // holds a pointer to it goes, and the queue itself last.
        Stop();
        archive_.reset();
        ZdpQueueDestroy(&queue_);
    }

    // Port 0 starts no threads and still returns 0. The trusted argument is the path of a
    // certificate file, not its content.
    RESULT Start(uint16_t port, const std::string& trusted = "", bool tls = false, uint32_t connections = 1)
    {
        record_.settings.connect = {"127.0.0.1", port, 1, 1};
        record_.settings.connections = connections;
        record_.settings.trustedCertificates = trusted;
        record_.settings.tls = tls;
        record_.queue = queue_;
        return MTPSenderStart(&record_);
    }
    // Runs again from the destructor after a test has called it, so both calls must accept a
    // sender that has already stopped.
    void Stop()
    {
        MTPSenderShutdown(&record_);
        MTPSenderStop(&record_);
    }
    std::string Archive(const std::string& text)
    {
        FieldArray record = Message(text);
        // Made from the same record that is archived, as the text the receiver must end up with.
        const std::string xml = Xml(record.get());
        EXPECT_EQ(archive_->Archive(record.get()), 0);
        return xml;
    }
    // Gives access to the settings, which must be set before Start, and to the counters, which the
    // sender's threads update while a test reads them.
    MtpSenderRecord& record() { return record_; }

private:
    std::string folder_;
    // Created by MTPQueueStart and destroyed by this class; the archive and the sender record only
    // borrow it.
    ZdpQueue* queue_ = nullptr;
    std::unique_ptr<ConversationArchive> archive_;
    MtpSenderRecord record_;
};

// Counts temporary files of unfinished writes too, which StoredRecords leaves out.
size_t QueuedFiles(const matest::TempFolder& folder)
{
    return folder.Files().size();
}

// Records under their final names: a record still being written has a temporary "x" name, and a kill
// then loses it, as it should.
size_t StoredRecords(const matest::TempFolder& folder)
{
    size_t n = 0;
    for (const std::string& name : folder.Files())
        if (!name.empty() && name[0] != 'x' && name[0] != 'X') ++n;
    return n;
}

TEST(MtpSender, DeliversRecordsByteForByte)
{
    matest::TempFolder folder;
    Receiver receiver;
    Agent agent(folder.str());
    ASSERT_EQ(agent.Start(receiver.port()), 0);
    // A small record and one of several blocks.
    std::vector<std::string> xmls = {agent.Archive("short"), agent.Archive(std::string(20000, 'm'))};
    ASSERT_TRUE(WaitFor([&] { return receiver.Files().size() == 2; }));
    // A separate wait, since the receiver has the file before the sender hears of it and removes
    // it from the folder.
    ASSERT_TRUE(WaitFor([&] { return QueuedFiles(folder) == 0; }));
    std::vector<mtptest::Received> files = receiver.Files();
    for (size_t i = 0; i < files.size(); ++i) {
        // Compared by position, so this also checks that files arrive in the order they were
        // archived.
        EXPECT_EQ(Decipher(files[i].bytes), xmls[i]);
        EXPECT_FALSE(files[i].overTls);
    }
    EXPECT_TRUE(WaitFor([&] { return agent.record().filesSent.load() == 2; }));
    EXPECT_EQ(receiver.SenderName(), "");           // the agent's link has no name
    EXPECT_FALSE(receiver.ReceiverNameAsked().empty());
    EXPECT_EQ(receiver.Connections(), 1u);           // one connection for consecutive files
}

// Several connections side by side: each file arrives once and whole, whichever thread took it; a count
// beyond the bound is cut to it.
TEST(MtpSender, ConnectionsSideBySideDeliverEachFileOnce)
{
    for (const uint32_t connections : {4u, 100u}) {
        SCOPED_TRACE(connections);
        matest::TempFolder folder;
        Receiver receiver;
        Agent agent(folder.str());
        std::set<std::string> xmls;
        // Archived before the start, so all 24 files are waiting when the threads begin and there
        // is work for several of them.
        for (int i = 0; i < 24; ++i) xmls.insert(agent.Archive("side by side " + std::to_string(i)));
        ASSERT_EQ(agent.Start(receiver.port(), "", false, connections), 0);
        EXPECT_EQ(agent.record().threads.size(), std::min(connections, MTP_SENDER_CONNECTIONS_MAX));
        ASSERT_TRUE(WaitFor([&] { return receiver.Files().size() == xmls.size(); }))
            << receiver.Files().size() << " sent " << agent.record().filesSent << " connect failures "
            << agent.record().connectFailures << " transfer failures " << agent.record().transferFailures
            << " connections " << receiver.Connections();
        ASSERT_TRUE(WaitFor([&] { return QueuedFiles(folder) == 0; }));
        std::set<std::string> received;
        for (const mtptest::Received& file : receiver.Files()) received.insert(Decipher(file.bytes));
        // Order is left open with several threads, hence the sets. As exactly 24 files arrived,
        // one that came twice would leave another text missing here.
        EXPECT_EQ(received, xmls);
        // An upper bound only, as a thread that finds no file left need not connect.
        EXPECT_LE(receiver.Connections(), std::min(connections, MTP_SENDER_CONNECTIONS_MAX));
        agent.Stop();
        EXPECT_TRUE(agent.record().threads.empty());
    }
}

// Whatever goes wrong on the receiver's side, the file stays queued and arrives on a later try.
TEST(MtpSender, FailedTransfersKeepTheFileUntilStored)
{
    const struct {
        const char* name;
        Behaviour behaviour;
    } cases[] = {{"answer 7", Behaviour::Refuse},
                 {"connection dropped mid-file", Behaviour::DropMidFile},
                 {"receiver stalls before its answer", Behaviour::Stall}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        matest::TempFolder folder;
        Receiver receiver;
        // The plan covers the first transfer alone; the next one is stored in the normal way.
        receiver.Plan({c.behaviour});
        Agent agent(folder.str());
        ASSERT_EQ(agent.Start(receiver.port()), 0);
        // A body of 20000 characters takes more than two blocks of 8192 bytes, so the connection
        // can drop with part of the file sent.
        const std::string xml = agent.Archive(std::string(20000, 'z'));
        ASSERT_TRUE(WaitFor([&] { return receiver.Files().size() == 1; }));
        ASSERT_TRUE(WaitFor([&] { return QueuedFiles(folder) == 0; }));
        EXPECT_EQ(Decipher(receiver.Files()[0].bytes), xml);
        // One failed attempt and one that succeeds, so the sender neither gives up nor sends the
        // file again after it was stored.
        EXPECT_EQ(receiver.Transfers(), 2u);
        EXPECT_EQ(agent.record().transferFailures.load(), 1u);
        EXPECT_TRUE(WaitFor([&] { return agent.record().filesSent.load() == 1; }));
    }
}

// The receiver answers that it has the file as soon as it sees the header. The sender must count
// that as sent and remove the file, although no content was stored this time.
TEST(MtpSender, ReceiverThatAlreadyHasTheFile)
{
    matest::TempFolder folder;
    Receiver receiver;
    receiver.Plan({Behaviour::StoredAtHeader});
    Agent agent(folder.str());
    ASSERT_EQ(agent.Start(receiver.port()), 0);
    agent.Archive("already there");
    ASSERT_TRUE(WaitFor([&] { return agent.record().filesSent.load() == 1; }));
    EXPECT_TRUE(receiver.Files().empty());
    // Read without a wait, which relies on the sender removing the file before it raises
    // filesSent.
    EXPECT_EQ(QueuedFiles(folder), 0u);
}

// Records queued while the receiver refused everything survive a new sender over the same folder.
TEST(MtpSender, RestartSendsWhatWasQueued)
{
    matest::TempFolder folder;
    std::vector<std::string> xmls;
    {
        Receiver refusing;
        // Far more refusals than the sender can use up before the block ends, so nothing gets
        // through by chance.
        refusing.PlanRepeated(Behaviour::Refuse, 1000);
        // Declared after the receiver and so destroyed before it: the sender has stopped by the
        // time the receiver goes away.
        Agent agent(folder.str());
        ASSERT_EQ(agent.Start(refusing.port()), 0);
        xmls.push_back(agent.Archive("one"));
        xmls.push_back(agent.Archive("two"));
        ASSERT_TRUE(WaitFor([&] { return refusing.Transfers() >= 2; }));
    }
    ASSERT_EQ(QueuedFiles(folder), 2u);
    Receiver receiver;
    Agent agent(folder.str());
    ASSERT_EQ(agent.Start(receiver.port()), 0);
    ASSERT_TRUE(WaitFor([&] { return receiver.Files().size() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return QueuedFiles(folder) == 0; }));
    std::vector<std::string> got;
    for (const auto& file : receiver.Files()) got.push_back(Decipher(file.bytes));
    // Sorted on both sides, as this test is about completeness and not about order.
    std::sort(got.begin(), got.end());
    std::sort(xmls.begin(), xmls.end());
    EXPECT_EQ(got, xmls);
}

// The agent killed outright with records queued (and a queue file half written): a new start sends the
// records and never the unfinished file.
TEST(MtpSender, KilledAgentSendsQueuedRecordsAfterRestart)
{
    matest::TempFolder folder;
    constexpr int kRecords = 3;
    {
        Receiver refusing;
        refusing.PlanRepeated(Behaviour::Refuse, 1000);
        const std::string port = std::to_string(refusing.port());
        const std::string count = std::to_string(kRecords);
        // The strings behind argv are named variables because the pointers must stay valid until
        // the process has been spawned.
        const std::string folderText = folder.str();
        char* const argv[] = {const_cast<char*>(QP_MA_SENDER_PROBE), const_cast<char*>(folderText.c_str()),
                              const_cast<char*>(port.c_str()), const_cast<char*>(count.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, QP_MA_SENDER_PROBE, nullptr, nullptr, argv, environ), 0);
        // Kept in a variable and asserted only after the kill and the wait; an assertion here
        // would leave the test with the probe still running.
        const bool queued = WaitFor([&] { return refusing.Transfers() >= 2 && StoredRecords(folder) == kRecords; });
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(queued);
        // The probe returns a code of its own when its setup fails, so an end by signal shows that
        // it was still running when it was killed.
        EXPECT_TRUE(WIFSIGNALED(status));
    }
    folder.Write("x1A2B3C4.tmp", std::vector<uint8_t>(120, 9));  // a write cut off by the kill
    Receiver receiver;
    Agent agent(folder.str());
    ASSERT_EQ(agent.Start(receiver.port()), 0);
    ASSERT_TRUE(WaitFor([&] { return receiver.Files().size() == kRecords; }));
    std::vector<std::string> got;
    for (const auto& file : receiver.Files()) got.push_back(Decipher(file.bytes));
    // The documents first differ at the record number, so sorting puts them in the order 0, 1, 2.
    // This holds for single digits only: with more than ten records "10" would sort before "2".
    std::sort(got.begin(), got.end());
    for (int i = 0; i < kRecords; ++i)
        EXPECT_NE(got[size_t(i)].find("probe record " + std::to_string(i)), std::string::npos);
    // One file remains, the unfinished one, which the next check names.
    ASSERT_TRUE(WaitFor([&] { return QueuedFiles(folder) == 1; }));
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"x1A2B3C4.tmp"});
}

TEST(MtpSender, TooSmallFileIsSetAsideAndDoesNotBlockTheQueue)
{
    matest::TempFolder folder;
    // The name sorts before that of any record archived below, so the small file is at the head of
    // the queue. BlocksAndOlderReceivers delivers a file of 51 bytes, so the limit lies above 40
    // and not above 51.
    folder.Write("00000000.000", std::vector<uint8_t>(40, 7));
    Receiver receiver;
    Agent agent(folder.str());
    ASSERT_EQ(agent.Start(receiver.port()), 0);
    const std::string xml = agent.Archive("behind the small one");
    ASSERT_TRUE(WaitFor([&] { return receiver.Files().size() == 1; }));
    EXPECT_EQ(Decipher(receiver.Files()[0].bytes), xml);
    ASSERT_TRUE(WaitFor([&] { return agent.record().filesSetAside.load() == 1; }));
    // Set aside means moved to the "problem" folder under the same name, so its content is kept.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "problem" / "00000000.000"));
}

std::vector<uint8_t> Bytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    // The factor 31 repeats only after 256 bytes, and the shifted index changes each run of 256:
    // with seed 0, byte 0 is 0 and byte 256 is 1. A moved or repeated piece therefore shows in a
    // comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return bytes;
}

// Fail the 1st, 2nd, ... memory-manager allocation of the queue's and the sender's start until a run sees
// none fail: every run either refuses to start and keeps the queued file, or starts and delivers it; once
// stopped, nothing is left behind.
TEST(MtpSender, EveryFailingAllocationAtStartEndsRefusedOrDelivering)
{
    // Declared first so that it goes last: its final check for damaged or leaked blocks comes
    // after the receiver has gone.
    matest::MemoryFaults memory;
    Receiver receiver;
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        matest::TempFolder folder;
        folder.Write("5F5E1000.000001", Bytes(3000, static_cast<uint8_t>(n)));
        // Taken after the receiver and the folder are set up, so that the comparison at the end
        // covers only what this run allocates.
        const uint32_t liveBefore = memory.Live();
        bool failed = false;
        {
            ZdpQueue* queue = nullptr;
            MtpSenderRecord record;
            record.settings.roundMilliseconds = 20;
            record.settings.connect = {"127.0.0.1", receiver.port(), 1, 1};
            // Armed after the settings are filled in, so that counting begins with the queue's
            // start.
            memory.FailAt(n);
            RESULT rc = MTPQueueStart(folder.str(), nullptr, &queue);
            if (rc == 0) {
                record.queue = queue;
                rc = MTPSenderStart(&record);
            }
            // Also disarms the fault, so a start that got through can deliver its file without a
            // later allocation being hit.
            failed = memory.Failed();
            if (rc == 0) {
                EXPECT_TRUE(WaitFor([&] { return record.filesSent.load() == 1; }));
            } else {
                // A refusal is accepted only when the injected failure really happened; any other
                // error fails the test.
                EXPECT_TRUE(failed) << "rc " << rc;
            }
            // Called on each path, also when the sender or even the queue never started, so all
            // three calls must cope with a record and a queue that were not set up.
            MTPSenderShutdown(&record);
            MTPSenderStop(&record);
            ZdpQueueDestroy(&queue);
            if (rc != 0) {
                EXPECT_EQ(QueuedFiles(folder), 1u) << "a sender that did not start keeps the file";
            }
        }
        // Checked outside the inner block, once the record's own destructor has run too.
        EXPECT_EQ(memory.Live(), liveBefore) << "blocks left behind";
        // No failure means that n has passed the last allocation of the start, so each one before
        // it has had its turn.
        if (!failed) break;
        ASSERT_LT(n, 1000u);
    }
}

// The file layer's calls, failing the n-th of them (1-based) with a full disk.
struct FileFaults {
    // The hook is a plain function without an object, so its state is static and only one
    // FileFaults can be in use at a time. The counter is atomic because the sender's threads make
    // file calls as well.
    static inline std::atomic<int> calls{0};
    static inline int failAt = 0;
    static RESULT Hook(KtrioCall)
    {
        // The atomic increment gives each number to one call only, so exactly one call fails, and
        // 0 lets the others go ahead.
        return ++calls == failAt ? KTRIO_ERR_DISK_FULL : 0;
    }
    explicit FileFaults(int n)
    {
        // Counter and target are set before the hook goes in, so that no call is counted against
        // the values of the run before.
        calls = 0;
        failAt = n;
        KtrioSetFaultHook(&Hook);
    }
    ~FileFaults() { KtrioSetFaultHook(nullptr); }
};

// Fail the 1st, 2nd, ... file call of a sender's run (it sets a too-small file aside and sends a good one)
// until a run sees no fault: the small file is either set aside or still queued, never lost, and the good
// file is delivered either way.
TEST(MtpSender, EveryFailingFileCallLosesNothing)
{
    Receiver receiver;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        matest::TempFolder folder;
        folder.Write("00000000.000", std::vector<uint8_t>(40, 7));
        folder.Write("5F5E1000.000001", Bytes(3000, 1));
        int calls = 0;
        {
            // In place before the agent is made and removed after it has gone, so the file calls
            // of the queue's start are among those that can fail.
            FileFaults faults(n);
            Agent agent(folder.str());
            ASSERT_EQ(agent.Start(receiver.port()), 0);
            EXPECT_TRUE(WaitFor([&] { return agent.record().filesSent.load() == 1; }));
            // Expected in each run, including those in which the small file could not be moved and
            // is still in the queue.
            EXPECT_TRUE(WaitFor([&] { return agent.record().filesSetAside.load() == 1; }));
            // Ends the threads before the counter is read, so the number of calls is final.
            agent.Stop();
            calls = FileFaults::calls;
        }
        const bool setAside = std::filesystem::exists(folder.path() / "problem" / "00000000.000");
        const bool stayed = std::filesystem::exists(folder.path() / "00000000.000");
        // Both true would mean a copy left behind, both false a lost file.
        EXPECT_NE(setAside, stayed) << "the small file is in exactly one place";
        // When n is larger than the number of calls made, no fault was injected; only then must
        // the file have been moved, and the search is complete.
        if (n > calls) {
            EXPECT_TRUE(setAside);
            break;
        }
        ASSERT_LT(n, 100);
    }
}

// Files left in the folder go out after a start, in blocks of 8192 bytes, to receivers of each version.
TEST(MtpSender, BlocksAndOlderReceivers)
{
    const struct {
        uint16_t version;
        Behaviour behaviour;
        // False for the oldest version here, for which the receiver records no block sizes and the
        // expected list is empty.
        bool packets;
    } cases[] = {{0x0507, Behaviour::Store, true},
                 {0x0507, Behaviour::RetryFirstBlock, true},
                 {0x0506, Behaviour::Store, true},
                 {0x0506, Behaviour::RetryFirstBlock, true},
                 {0x0505, Behaviour::Store, false}};
    // The sizes sit on the edges: a small file, one that exactly fills a block, and one a single
    // byte longer, which needs a second block of 1 byte.
    const std::vector<std::pair<std::string, size_t>> files = {
        {"00000001.000", 51}, {"00000001.001", 8192}, {"00000001.002", 8193}};
    const std::vector<std::vector<uint32_t>> blocks = {{51}, {8192}, {8192, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << static_cast<int>(c.behaviour));
        matest::TempFolder folder;
        // Written before the agent exists, so the start has to find the files by itself.
        for (size_t i = 0; i < files.size(); ++i) folder.Write(files[i].first, Bytes(files[i].second, uint8_t(i)));
        Receiver receiver("", "", c.version);
        receiver.Plan({c.behaviour});
        Agent agent(folder.str());
        ASSERT_EQ(agent.Start(receiver.port()), 0);
        ASSERT_TRUE(WaitFor([&] { return receiver.Files().size() == files.size(); }));
        ASSERT_TRUE(WaitFor([&] { return QueuedFiles(folder) == 0; }));
        const std::vector<mtptest::Received> got = receiver.Files();
        for (size_t i = 0; i < files.size(); ++i) {
            // Compared by position, so the queue's order must hold even in the run where a file
            // has to go twice.
            EXPECT_EQ(got[i].bytes, Bytes(files[i].second, uint8_t(i)));
            EXPECT_EQ(got[i].blocks, c.packets ? blocks[i] : std::vector<uint32_t>{});
        }
        // A request to send a block again is met one file at a time; with a window's later packets on the
        // wire it cannot be: that file goes again, on a new connection.
        const bool windowRetried = c.version == 0x0507 && c.behaviour == Behaviour::RetryFirstBlock;
        // Three transfers for three files, or four when version 0x0507 is asked to repeat a block.
        EXPECT_EQ(receiver.Transfers(), files.size() + (windowRetried ? 1 : 0));
    }
}

// A receiver that takes one file at a time (more waiting after a file's last packet ends its exchange)
// still gets every file once: after a failed window the sender sends one at a time.
TEST(MtpSender, ReceiverWithoutAWindowGetsEveryFileOnce)
{
    matest::TempFolder folder;
    constexpr size_t kFiles = 40;
    for (size_t i = 0; i < kFiles; ++i) {
        char name[16];
        // Three digits with leading zeros make the order of the names the order of the numbers. A
        // name takes 12 characters and the terminator, which fits the 16 bytes.
        std::snprintf(name, sizeof name, "00000001.%03zu", i);
        folder.Write(name, Bytes(100 + i, uint8_t(i)));
    }
    Receiver receiver;
    // Ten times as many entries as files, so that repeated attempts meet the same behaviour and do
    // not run past the plan.
    receiver.PlanRepeated(Behaviour::OneAtATime, 10 * kFiles);
    Agent agent(folder.str());
    ASSERT_EQ(agent.Start(receiver.port()), 0);
    ASSERT_TRUE(WaitFor([&] { return QueuedFiles(folder) == 0; }));
    const std::vector<mtptest::Received> got = receiver.Files();
    // The exact count shows that no file was stored twice, although at least one attempt failed.
    ASSERT_EQ(got.size(), kFiles);
    for (size_t i = 0; i < kFiles; ++i) EXPECT_EQ(got[i].bytes, Bytes(100 + i, uint8_t(i))) << i;
    EXPECT_GE(agent.record().transferFailures.load(), 1u);  // a window was tried
}

// Names of an earlier version ("HHHHHHHH.NNN") left in the folder go out with today's, in time order.
TEST(MtpSender, OldAndNewQueueNamesGoOutInTimeOrder)
{
    matest::TempFolder folder;
    // The part before the point decides first. The first two names share it, and there the older
    // three-digit form goes before the six-digit one.
    const std::vector<std::string> names = {"5F5E1000.000", "5F5E1000.000001", "5F5E1001.02F", "5F5E1002.000000"};
    for (size_t i = 0; i < names.size(); ++i) folder.Write(names[i], Bytes(100 + i, uint8_t(i)));
    Receiver receiver;
    Agent agent(folder.str());
    ASSERT_EQ(agent.Start(receiver.port()), 0);
    ASSERT_TRUE(WaitFor([&] { return receiver.Files().size() == names.size(); }));
    const std::vector<mtptest::Received> got = receiver.Files();
    // Size and seed both come from the index, so the content tells which file arrived in which
    // place.
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(got[i].bytes, Bytes(100 + i, uint8_t(i))) << names[i];
}

// The sender's lines come from the message table (so a translation changes them), a failed transfer's
// with the queued file's time in the date-time pattern.
TEST(MtpSender, LogLinesComeFromTheMessageTable)
{
    // With the table texts replaced, a line that carries the new words can only have been taken
    // from the table.
    matest::LogCapture log({{870, "T870 queue start"}, {872, "T872 off"}, {873, "T873 transfer start"},
                            {874, "T874 transfer shutdown"}});
    matest::TempFolder folder;
    ZdpQueue* queue = nullptr;
    ASSERT_EQ(MTPQueueStart(folder.str(), log.log(), &queue, log.language()), 0);
    {
        // Keeps its default settings, with no port given, so the start succeeds but logs the "off"
        // line after the start line.
        MtpSenderRecord disabled;
        disabled.queue = queue;
        disabled.log = log.log();
        disabled.language = log.language();
        ASSERT_EQ(MTPSenderStart(&disabled), 0);
    }
    ZdpQueueDestroy(&queue);
    EXPECT_EQ(log.Matching("ARC T870 queue start").size(), 1u);
    EXPECT_EQ(log.Matching("MTP T873 transfer start").size(), 1u);
    EXPECT_EQ(log.Matching("MTP T872 off").size(), 1u);

    Receiver receiver;
    receiver.Plan({Behaviour::Refuse});
    Agent agent(folder.str());
    // Set between construction and Start, so the agent's queue was opened without a log and only
    // the sender writes to it.
    agent.record().log = log.log();
    agent.record().language = log.language();
    ASSERT_EQ(agent.Start(receiver.port()), 0);
    agent.Archive("refused once");
    ASSERT_TRUE(WaitFor([&] { return receiver.Files().size() == 1; }));
    // The shutdown line is written during the stop, so the log is searched only after this.
    agent.Stop();
    // The refused attempt's line; a loaded machine may add another failed attempt before the retry lands.
    const std::vector<std::string> failed = log.Matching("Transfer of ");
    ASSERT_GE(failed.size(), 1u);
    // The file name must have the six-digit form. The date and time are matched as digits only,
    // since they change from run to run.
    const std::regex line("MTP Transfer of [0-9A-F]{8}\\.[0-9A-F]{6} \\(queued \\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\) "
                          "failed \\[0x9803\\]; it stays queued");
    EXPECT_TRUE(std::regex_match(failed[0], line)) << failed[0];
    EXPECT_EQ(log.Matching("MTP T874 transfer shutdown").size(), 1u);
}

TEST(MtpSender, IdleConnectionIsClosedAndReopenedForNewWork)
{
    matest::TempFolder folder;
    Receiver receiver;
    Agent agent(folder.str());
    // Three rounds without work, about 60 ms, are enough to close the connection here.
    agent.record().settings.idleRounds = 3;
    ASSERT_EQ(agent.Start(receiver.port()), 0);
    agent.Archive("first");
    // Waits for the sender to say that it is leaving, so the second record is archived only once
    // the first connection is being closed.
    ASSERT_TRUE(WaitFor([&] { return receiver.Quits() == 1; }));
    EXPECT_EQ(receiver.Files().size(), 1u);
    agent.Archive("second");
    ASSERT_TRUE(WaitFor([&] { return receiver.Files().size() == 2; }));
    EXPECT_EQ(receiver.Connections(), 2u);
}

// A sender without a port is not an error: the start returns 0 and creates no threads.
TEST(MtpSender, DisabledWithoutPort)
{
    matest::TempFolder folder;
    Agent agent(folder.str());
    EXPECT_EQ(agent.Start(0), 0);
    EXPECT_TRUE(agent.record().threads.empty());
}

// Members are initialised in the order they are declared, so ca must stay above the two identities
// it signs.
struct Certificates {
    testcerts::Identity ca = testcerts::MakeCa("Archive Test CA");
    testcerts::Identity otherCa = testcerts::MakeCa("Other CA");
    testcerts::Identity receiver = testcerts::MakeSigned("127.0.0.1", ca);
    testcerts::Identity wrongName = testcerts::MakeSigned("archive.other.example", ca);
};

const Certificates& Certs()
{
    // Made on first use and then shared by the tests that need certificates.
    static const Certificates certs;
    return certs;
}

TEST(MtpSender, TlsWithTheReceiverCertificateChecked)
{
    matest::TempFolder folder;
    matest::TempFolder certFolder;
    certFolder.Write("trusted.pem", std::vector<uint8_t>(Certs().ca.certPem.begin(), Certs().ca.certPem.end()));
    Receiver receiver(Certs().receiver.certPem, Certs().receiver.keyPem);
    Agent agent(folder.str());
    ASSERT_EQ(agent.Start(receiver.port(), (certFolder.path() / "trusted.pem").string(), true), 0);
    const std::string xml = agent.Archive("under TLS");
    ASSERT_TRUE(WaitFor([&] { return receiver.Files().size() == 1; }));
    EXPECT_TRUE(receiver.Files()[0].overTls);
    EXPECT_EQ(Decipher(receiver.Files()[0].bytes), xml);
}

// A receiver that cannot be checked gets nothing, and nothing is sent in the clear instead.
TEST(MtpSender, UncheckedReceiverGetsNothing)
{
    const Certificates& certs = Certs();
    const struct {
        const char* name;
        const testcerts::Identity* trusted;    // null: no trusted certificates set
        const testcerts::Identity* identity;   // null: the receiver offers no TLS
    } cases[] = {
        {"certificate of an untrusted issuer", &certs.otherCa, &certs.receiver},
        {"certificate for another name", &certs.ca, &certs.wrongName},
        {"receiver without TLS while certificates are trusted", &certs.ca, nullptr},
        {"TLS offered but nothing trusted", nullptr, &certs.receiver},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        matest::TempFolder folder;
        matest::TempFolder certFolder;
        // Stays empty when the case trusts nothing, which Start passes on as no certificate file.
        std::string trusted;
        if (c.trusted != nullptr) {
            certFolder.Write("trusted.pem", std::vector<uint8_t>(c.trusted->certPem.begin(), c.trusted->certPem.end()));
            trusted = (certFolder.path() / "trusted.pem").string();
        }
        std::unique_ptr<Receiver> receiver = c.identity != nullptr
                                                 ? std::make_unique<Receiver>(c.identity->certPem, c.identity->keyPem)
                                                 : std::make_unique<Receiver>();
        Agent agent(folder.str());
        ASSERT_EQ(agent.Start(receiver->port(), trusted, true), 0);
        agent.Archive("must not leave unchecked");
        // Waiting for a second failure shows that the sender tries again and still does not fall
        // back to an unchecked connection.
        ASSERT_TRUE(WaitFor([&] { return agent.record().connectFailures.load() >= 2; }));
        EXPECT_EQ(receiver->Transfers(), 0u);
        EXPECT_TRUE(receiver->Files().empty());
        // The record is still in the queue, ready for a receiver that passes the check.
        EXPECT_EQ(QueuedFiles(folder), 1u);
    }
}

TEST(MtpPackets, HelloOfAnUnnamedLinkToAFourCharacterHost)
{
    const std::optional<std::string_view> strings[3] = {std::nullopt, std::string_view("arch"), std::nullopt};
    const std::vector<uint8_t> block = MTPPackAddress(strings);
    // Three little-endian 16-bit offsets come first, 0xFFFF for a string that is absent. They take
    // 6 bytes, so "arch" starts at offset 6, with its length in front: 6 + 1 + 4 = 11 bytes.
    EXPECT_EQ(block, (std::vector<uint8_t>{0xFF, 0xFF, 6, 0, 0xFF, 0xFF, 4, 'a', 'r', 'c', 'h'}));
    EXPECT_EQ(MTPPackedAddressSize(strings), 11u);
    MTPHeader header = MTPHeaderInit(MTP_HELLO, static_cast<uint32_t>(block.size() + 6));
    // 11 bytes of block and 6 more make 17 bytes of data, and the header adds 36: 53.
    EXPECT_EQ(header.total, 53u);
    const MtpPacketHead head = MTPPackPacket(QzvPrefix{}, header);
    const uint8_t prefix[16] = {0xFF, 'Q', 'Z', 'V', 16, 0, 0, 0, 20, 10, 5, 7, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(prefix), std::end(prefix), head.begin()));
    QzvPrefix p;
    MTPHeader h;
    ASSERT_TRUE(MTPUnpackPacket(head, &p, &h));
    EXPECT_EQ(h.dataLength, 17u);
    EXPECT_EQ(h.headerLength, 36u);
    EXPECT_EQ(h.reserved, 0xFFFF);
    EXPECT_EQ(MTPAddressString(block, 1), "arch");
    // An absent string comes back as nullopt, which keeps it apart from an empty one.
    EXPECT_EQ(MTPAddressString(block, 0), std::nullopt);
    // A damaged block never reads past its end.
    const std::vector<uint8_t> damaged = {6, 0, 0xFF, 0xFF, 0xFF, 0xFF, 200, 'x'};
    EXPECT_EQ(MTPAddressString(damaged, 0), std::nullopt);
    MtpPacketHead wrong = head;
    // One more than the 20 that a packed head has in this place, which is enough for the whole
    // packet to be rejected.
    wrong[8] = 21;
    EXPECT_FALSE(MTPUnpackPacket(wrong, &p, &h));
}

}  // namespace
