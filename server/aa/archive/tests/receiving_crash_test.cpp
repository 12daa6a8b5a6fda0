// The receiving side killed with SIGKILL at points of a stream of conversations, restarted, and the stream
// sent on as the messaging agent's sender does (a file goes from its folder only once confirmed): in the
// end every conversation is stored exactly once and handed to the month indexes, none that was confirmed
// is lost, and the queue folders are empty.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "server/aa/archive/conversation_storage.h"
#include "server/aa/archive/tests/archive_test_env.h"
#include "server/agent/mtp/mtp_connection.h"
#include "server/agent/mtp/mtp_link.h"
#include "tests/fixtures/ports/free_port.h"

namespace {

using namespace arctest;
using Clock = std::chrono::steady_clock;

// The probe process: started, awaited until it listens, killed by its PID.
class ReceivingProcess {
public:
    ~ReceivingProcess() { Kill(); }
    // `handOffs`: the file the probe lists each hand-off in; `dieAt`: the hand-off it kills itself at (0:
    // none).
    bool Start(const std::string& store, const std::string& queue, uint16_t port, const std::string& handOffs,
               uint32_t dieAt = 0)
    {
        int out[2];
        if (::pipe(out) != 0) return false;
        const std::string portText = std::to_string(port);
        const std::string dieAtText = std::to_string(dieAt);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(QP_AA_RECEIVING_PROBE, QP_AA_RECEIVING_PROBE, store.c_str(), queue.c_str(), portText.c_str(),
                    handOffs.c_str(), dieAtText.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid_ < 0) {
            ::close(out[0]);
            return false;
        }
        // "ready" within 60 s, or the start failed.
        std::string said;
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (said.find("ready") == std::string::npos && Clock::now() < until) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[64];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            said.append(buffer, static_cast<size_t>(n));
        }
        ::close(out[0]);
        return said.find("ready") != std::string::npos;
    }
    // Whether the process has ended by itself (then it is reaped).
    bool Exited()
    {
        if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }
    void Kill()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

class ReceivingCrashTest : public ModuleTest {};

TEST_F(ReceivingCrashTest, KilledAnywhereStoresEachConfirmedConversationOnce)
{
    constexpr uint32_t kConversations = 60;
    const std::string outbox = folder_.Path("outbox");
    const std::string handOffs = folder_.Path("handoffs");
    std::filesystem::create_directories(outbox);
    std::filesystem::create_directories(queue_);
    std::map<std::string, std::string> sidOfFile;
    for (uint32_t i = 1; i <= kConversations; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%07u.000", i);
        WriteBytes(outbox + "/" + name, QueueFile(Record({"conversation number " + std::to_string(i)}, SidOf(i))));
        sidOfFile[name] = SidOf(i);
    }
    const uint16_t port = qptest::FreePort();
    std::set<std::string> confirmed;
    std::atomic<size_t> confirmedCount{0};

    // Sends what the outbox holds, in order, until a failure or the outbox is empty: with a window, up to
    // that many files on their way ahead of their confirmations; a file goes only once confirmed.
    const auto sendAll = [&](size_t window) {
        Mtp link;
        if (MTPLinkOpen(&link, nullptr, 0) != 0) return;
        MtpSender sender(&link, {"127.0.0.1", port, 5, 5});
        if (sender.Connect() != 0) return;
        const auto done = [&](const std::string& name) {
            std::filesystem::remove(outbox + "/" + name);
            confirmed.insert(sidOfFile[name]);
            ++confirmedCount;
        };
        std::deque<std::string> pending;
        const auto confirm = [&] {
            if (sender.NextConfirmation() != 0) return false;
            done(pending.front());
            pending.pop_front();
            return true;
        };
        for (const auto& [name, sid] : sidOfFile) {
            const std::string path = outbox + "/" + name;
            if (!std::filesystem::exists(path)) continue;
            if (window == 1) {
                if (sender.SendFile(path) != 0) return;
                done(name);
                continue;
            }
            if (sender.StartFile(path) != 0) return;
            pending.push_back(name);
            if (pending.size() == window && !confirm()) return;
        }
        while (!pending.empty())
            if (!confirm()) return;
        sender.Disconnect();
    };

    // Each point: killed once that many conversations are confirmed (while the next is on its way, or
    // being stored), or killing itself first at its given hand-off to the index, right after a store.
    // With a window the kill falls among several files on their way, some of them held by the receiver
    // and not yet confirmed.
    struct Point {
        size_t confirmed;
        uint32_t dieAtHandOff;
        size_t window;
    };
    const Point points[] = {{1, 0, 1},  {2, 0, 8},  {4, 0, 1},  {7, 0, 8},  {11, 0, 4}, {16, 1, 1},
                            {22, 0, 8}, {29, 3, 8}, {37, 0, 1}, {46, 0, 8}, {52, 2, 4}, {56, 0, 8}};
    ReceivingProcess process;
    for (const Point& point : points) {
        SCOPED_TRACE(point.confirmed);
        ASSERT_TRUE(process.Start(store_, queue_, port, handOffs, point.dieAtHandOff));
        std::thread killer([&] {
            const auto until = Clock::now() + std::chrono::seconds(60);
            while (confirmedCount.load() < point.confirmed && !process.Exited() && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            process.Kill();
        });
        sendAll(point.window);
        killer.join();
    }
    // The last run: the rest is sent, the worker drains the queue.
    ASSERT_TRUE(process.Start(store_, queue_, port, handOffs));
    for (int round = 0; round < 3 && confirmed.size() < kConversations; ++round) sendAll(8);
    EXPECT_EQ(confirmed.size(), kConversations);
    const auto queued = [&] {
        size_t files = 0;
        for (const std::string& folder : {queue_, queue_ + "/problem"}) files += Files(folder).size();
        return files;
    };
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (queued() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    process.Kill();
    EXPECT_EQ(queued(), 0u);

    StartModule();
    ASSERT_NE(module_, nullptr);
    std::vector<ArcStoredConversation> sids;
    ASSERT_EQ(QPArcRecentSids(module_, 100000, &sids), 0);
    std::map<std::string, int> stored;
    for (const ArcStoredConversation& s : sids) ++stored[s.sid];
    // A conversation may be handed on twice (a crash after its hand-off, before its queue file went): the
    // index counts it once, by sid. Never handed on, the index would not know it.
    std::set<std::string> handedOn;
    std::ifstream handOffLines(handOffs);
    for (std::string line; std::getline(handOffLines, line);) handedOn.insert(line);
    for (const auto& [name, sid] : sidOfFile) {
        SCOPED_TRACE(sid);
        EXPECT_EQ(stored[sid], 1);
        EXPECT_TRUE(handedOn.contains(sid));
    }
    EXPECT_EQ(sids.size(), size_t{kConversations});
    EXPECT_EQ(handedOn.size(), size_t{kConversations});
}

}  // namespace
