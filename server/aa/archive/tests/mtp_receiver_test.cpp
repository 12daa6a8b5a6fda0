// The MTP receiver against the messaging agent's real sender, and against a raw client written from the
// protocol's rules that misbehaves on purpose: bad magic, small and oversized files, stalls, the receiver
// limit, and peers refused for TLS or certificates.
#include "server/aa/archive/mtp_receiver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "server/aa/store/tests/store_test_folder.h"
#include "server/agent/mtp/mtp_connection.h"
#include "server/agent/mtp/mtp_link.h"
#include "server/agent/mtp/mtp_packets.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/net/ssl/ssl_wrapper.h"
#include "server/net/tests/test_certificates.h"
#include "tests/fixtures/ports/free_port.h"

namespace {

bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

struct Delivered {
    std::mutex lock;
    std::vector<std::pair<std::string, uint32_t>> files;
    size_t Count()
    {
        std::lock_guard guard(lock);
        return files.size();
    }
};

void OnFile(const char* path, uint32_t length, uintptr_t user)
{
    auto* d = reinterpret_cast<Delivered*>(user);
    std::lock_guard guard(d->lock);
    d->files.emplace_back(path, length);
}

// A raw client of the protocol.
class RawClient {
public:
    explicit RawClient(uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    void Send(const std::vector<uint8_t>& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    static std::vector<uint8_t> Bytes(uint16_t type, uint32_t dataLength, const std::vector<uint8_t>& data = {},
                                      uint16_t flags = 0, uint8_t minor = 7)
    {
        MTPHeader h = MTPHeaderInit(type, dataLength);
        h.flags = flags;
        QzvPrefix prefix;
        prefix.minor = minor;
        const MtpPacketHead head = MTPPackPacket(prefix, h);
        std::vector<uint8_t> bytes(head.begin(), head.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    }
    void Packet(uint16_t type, uint32_t dataLength, const std::vector<uint8_t>& data = {}, uint16_t flags = 0,
                uint8_t minor = 7)
    {
        Send(Bytes(type, dataLength, data, flags, minor));
    }
    // Packets in one write, so that each is in the receiver's socket before it answers the first.
    void Together(const std::vector<std::vector<uint8_t>>& packets)
    {
        std::vector<uint8_t> all;
        for (const auto& packet : packets) all.insert(all.end(), packet.begin(), packet.end());
        Send(all);
    }
    void Hello(uint16_t flags = 0)
    {
        const std::optional<std::string_view> s[3] = {"raw", std::nullopt, std::nullopt};
        const auto block = MTPPackAddress(s);
        Packet(MTP_HELLO, static_cast<uint32_t>(block.size()), block, flags);
    }
    // The type of the next packet (its data skipped); -1 when the connection closed or 5 s passed.
    int Reply()
    {
        MtpPacketHead head{};
        if (!ReadExact(head.data(), head.size())) return -1;
        QzvPrefix p;
        MTPHeader h;
        if (!MTPUnpackPacket(head, &p, &h)) return -2;
        std::vector<uint8_t> data(h.dataLength);
        if (!data.empty() && !ReadExact(data.data(), data.size())) return -1;
        return h.type;
    }
    // True when the receiver closed the connection (within 5 s).
    bool Closed()
    {
        uint8_t b;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        return ::recv(fd_, &b, 1, 0) <= 0;
    }

private:
    bool ReadExact(uint8_t* out, size_t n)
    {
        for (size_t got = 0; got < n;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            const ssize_t r = ::recv(fd_, out + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
};

class ReceiverTest : public ::testing::Test {
protected:
    void TearDown() override { MTPReceiverDestroy(&receiver_); }
    RESULT Start(MM_VOID ssl = nullptr, uint32_t limit = 40, MTPReceiverContext context = {},
                 int32_t dataTimeout = 1)
    {
        port_ = qptest::FreePort();
        context.user = reinterpret_cast<uintptr_t>(&delivered_);
        return MTPReceiverCreate(&receiver_, "127.0.0.1", port_, 1, dataTimeout, limit, OnFile,
                                 queue_.c_str(), "archive", 0, nullptr, ssl, context);
    }
    // A real sender connects and delivers a file.
    void Deliver(size_t size)
    {
        Mtp link;
        ASSERT_EQ(MTPLinkOpen(&link, nullptr, 0), 0);
        MtpSender sender(&link, {"127.0.0.1", port_, 5, 5});
        ASSERT_EQ(sender.Connect(), 0);
        const size_t before = delivered_.Count();
        EXPECT_EQ(sender.SendFile(File(size, "delivered" + std::to_string(size))), 0);
        sender.Disconnect();
        EXPECT_TRUE(WaitFor([&] { return delivered_.Count() == before + 1; }));
    }
    std::vector<std::string> QueueNames() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(queue_)) names.push_back(e.path().filename().string());
        return names;
    }
    std::string File(size_t size, const std::string& name = "out")
    {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
        const std::string path = folder_.Path(name);
        WriteWhole(path, bytes);
        return path;
    }

    StoreTestFolder folder_;
    std::string queue_ = [this] {
        std::filesystem::create_directories(folder_.Path("queue"));
        return folder_.Path("queue");
    }();
    MTPReceiver* receiver_ = nullptr;
    uint16_t port_ = 0;
    Delivered delivered_;
};

// One file at a time, then a window of files ahead of their confirmations: each arrives whole, in order,
// once.
TEST_F(ReceiverTest, RealSenderDeliversByteForByteUnderQueueNames)
{
    ASSERT_EQ(Start(), 0);
    Mtp link;
    ASSERT_EQ(MTPLinkOpen(&link, nullptr, 0), 0);
    MtpSender sender(&link, {"127.0.0.1", port_, 5, 5});
    ASSERT_EQ(sender.Connect(), 0);
    EXPECT_EQ(sender.ReceiverVersion(), MTP_VERSION_57);
    ASSERT_TRUE(sender.Windowed());
    // Sizes across one and several packets; the window's go beyond the unanswered packets it may have.
    const std::vector<size_t> sizes = {51, 8192, 8193, 100000, 51, 3800, 8193, 300000, 60};
    const size_t alone = 4;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string path = File(sizes[i], "f" + std::to_string(i));
        EXPECT_EQ(i < alone ? sender.SendFile(path) : sender.StartFile(path), 0) << i;
    }
    EXPECT_EQ(sender.Pending(), sizes.size() - alone);
    EXPECT_EQ(sender.SendFile(File(60, "late")), MTP_ERR_PACKET_TYPE);  // its answer would be out of turn
    for (size_t i = alone; i < sizes.size(); ++i) EXPECT_EQ(sender.NextConfirmation(), 0) << i;
    EXPECT_EQ(sender.NextConfirmation(), MTP_ERR_PACKET_TYPE);
    sender.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return delivered_.Count() == sizes.size(); }));
    const std::regex name("[0-9a-f]{8}\\.00[0-9a-u]");
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto& [path, length] = delivered_.files[i];
        SCOPED_TRACE(path);
        EXPECT_EQ(length, sizes[i]);
        EXPECT_EQ(ReadWhole(path), ReadWhole(folder_.Path("f" + std::to_string(i))));
        EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(), name));
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(ReceiverTest, FilesArrivingTogetherCostOneFolderSync)
{
    ASSERT_EQ(Start(), 0);
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    client.Hello();
    ASSERT_EQ(client.Reply(), MTP_HELLO);
    std::vector<std::vector<uint8_t>> packets;
    for (uint8_t i = 0; i < 3; ++i) {
        packets.push_back(RawClient::Bytes(MTP_FILE_HEADER, 80));
        packets.push_back(RawClient::Bytes(MTP_DATA, 80, std::vector<uint8_t>(80, static_cast<uint8_t>('k' + i))));
    }
    client.Together(packets);
    for (int expected : {MTP_ACK, MTP_ACK, MTP_ACK, MTP_ACK, MTP_ACK, MTP_ACK, MTP_STORED, MTP_STORED, MTP_STORED})
        EXPECT_EQ(client.Reply(), expected);
    EXPECT_EQ(receiver_->folderSync->Runs(), 1u);
    ASSERT_TRUE(WaitFor([&] { return delivered_.Count() == 3; }));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(ReadWhole(delivered_.files[i].first), std::string(80, static_cast<char>('k' + i)));
}

// A full disk: the receiver answers 7, the sender keeps its file and delivers it once there is room again. Each failing call in turn (create, write, sync, move) leaves nothing behind.
TEST_F(ReceiverTest, FullDiskIsAnsweredWithAFailureAndTheSenderKeepsItsFile)
{
    ASSERT_EQ(Start(), 0);
    Mtp link;
    ASSERT_EQ(MTPLinkOpen(&link, nullptr, 0), 0);
    MtpSender sender(&link, {"127.0.0.1", port_, 2, 2});
    ASSERT_EQ(sender.Connect(), 0);
    const std::string file = File(20000);
    static std::atomic<int> failing{-1};
    KtrioSetFaultHook([](KtrioCall call) -> RESULT {
        return static_cast<int>(call) == failing.load() ? KTRIO_ERR_DISK_FULL : 0;
    });
    for (KtrioCall call : {KtrioCall::Create, KtrioCall::Write, KtrioCall::Sync, KtrioCall::Move}) {
        SCOPED_TRACE(static_cast<int>(call));
        failing = static_cast<int>(call);
        // A failed piece is answered 7 in place of its acknowledgement, which the sender takes as an
        // unexpected packet and sends the file again on a new connection.
        EXPECT_EQ(sender.SendFile(file), call == KtrioCall::Write ? MTP_ERR_PACKET_TYPE : MTP_ERR_REFUSED);
        EXPECT_TRUE(WaitFor([&] { return QueueNames().empty(); }));
        if (call == KtrioCall::Write) {
            ASSERT_EQ(sender.Connect(), 0);
        }
    }
    // A failed folder sync: the name may not survive a crash, so the file is not confirmed; the copy goes on
    // to the worker all the same (which stores a conversation once).
    failing = static_cast<int>(KtrioCall::SyncFolder);
    EXPECT_EQ(sender.SendFile(file), MTP_ERR_REFUSED);
    EXPECT_TRUE(WaitFor([&] { return delivered_.Count() == 1; }));
    failing = -1;
    KtrioSetFaultHook(nullptr);
    EXPECT_EQ(sender.SendFile(file), 0);
    EXPECT_TRUE(WaitFor([&] { return delivered_.Count() == 2; }));
    sender.Disconnect();
}

TEST(ArchiveQueueFileName, TurnsWithinOneSecond)
{
    EXPECT_EQ(ArchiveQueueFileName(0x5f3a0c12, 3, 10), "5f3a0c12.030");
    EXPECT_EQ(ArchiveQueueFileName(0x5f3a0c12, 3, 11), "5f3a0c12.03a");
    EXPECT_EQ(ArchiveQueueFileName(0x5f3a0c12, 3, 31), "5f3a0c12.03u");
    EXPECT_EQ(ArchiveQueueFileName(0x5f3a0c12, 3, 32), "5f3a0c12.0300");
    EXPECT_LE(ArchiveQueueFileName(0xffffffff, 39, 32 + 32 * 32 - 1).size(), 15u);
}

// Raw peers: what each gets, and that nothing is left in the queue folder.
TEST_F(ReceiverTest, HostileAndOddPeers)
{
    MTPReceiverContext context;
    context.maxFileSize = 4096;
    WriteWhole(queue_ + "/xleft.tmp", "a transfer an earlier run never finished");
    ASSERT_EQ(Start(nullptr, 40, context), 0);
    EXPECT_TRUE(QueueNames().empty());  // its sender still holds the file
    struct Case {
        const char* name;
        std::function<void(RawClient&)> act;
        std::vector<int> replies;  // packet types expected, then -1: closed
        size_t stored;
    };
    const Case cases[] = {
        {"bad magic", [](RawClient& c) { c.Send(std::vector<uint8_t>(36, 'Z')); }, {-1}, 0},
        {"50 bytes", [](RawClient& c) { c.Hello(); c.Packet(MTP_FILE_HEADER, 50); }, {MTP_HELLO, MTP_ACK, -1}, 0},
        {"51 bytes",
         [](RawClient& c) {
             c.Hello();
             c.Packet(MTP_FILE_HEADER, 51);
             c.Packet(MTP_DATA, 51, std::vector<uint8_t>(51, 'q'));
         },
         {MTP_HELLO, MTP_ACK, MTP_ACK, MTP_STORED}, 1},
        {"older sender, 5.6: no answer to the header",
         [](RawClient& c) {
             c.Hello();
             c.Packet(MTP_FILE_HEADER, 60, {}, 0, 6);
             c.Packet(MTP_DATA, 60, std::vector<uint8_t>(60, 'r'));
         },
         {MTP_HELLO, MTP_ACK, MTP_STORED}, 1},
        {"oldest sender, raw bytes",
         [](RawClient& c) {
             c.Hello();
             c.Packet(MTP_FILE_HEADER, 3000, {}, 0, 5);
             c.Send(std::vector<uint8_t>(3000, 's'));
         },
         {MTP_HELLO, MTP_STORED}, 1},
        {"oversized", [](RawClient& c) { c.Hello(); c.Packet(MTP_FILE_HEADER, 5000); c.Packet(MTP_NOOP, 0); },
         {MTP_HELLO, MTP_FAILED, MTP_NOOP}, 0},
        {"data beyond the announced size",
         [](RawClient& c) {
             c.Hello();
             c.Packet(MTP_FILE_HEADER, 60);
             c.Packet(MTP_DATA, 61, std::vector<uint8_t>(61, 'q'));
         },
         {MTP_HELLO, MTP_ACK, -1}, 0},
        {"trailing bytes after the last packet",
         [](RawClient& c) {
             c.Hello();
             c.Packet(MTP_FILE_HEADER, 60);
             auto bytes = std::vector<uint8_t>(60, 'q');
             MTPHeader h = MTPHeaderInit(MTP_DATA, 60);
             const MtpPacketHead head = MTPPackPacket(QzvPrefix{}, h);
             std::vector<uint8_t> all(head.begin(), head.end());
             all.insert(all.end(), bytes.begin(), bytes.end());
             all.push_back('!');
             c.Send(all);
         },
         {MTP_HELLO, MTP_ACK, MTP_ACK, -1}, 0},
        // A window: files sent ahead of their answers are committed together and confirmed in order.
        {"two files in one go",
         [](RawClient& c) {
             c.Hello();
             c.Together({RawClient::Bytes(MTP_FILE_HEADER, 60), RawClient::Bytes(MTP_DATA, 60, std::vector<uint8_t>(60, 'a')),
                         RawClient::Bytes(MTP_FILE_HEADER, 70), RawClient::Bytes(MTP_DATA, 70, std::vector<uint8_t>(70, 'b'))});
         },
         {MTP_HELLO, MTP_ACK, MTP_ACK, MTP_ACK, MTP_ACK, MTP_STORED, MTP_STORED}, 2},
        {"a file and a no-operation behind it: the file is confirmed first",
         [](RawClient& c) {
             c.Hello();
             c.Together({RawClient::Bytes(MTP_FILE_HEADER, 60), RawClient::Bytes(MTP_DATA, 60, std::vector<uint8_t>(60, 'c')),
                         RawClient::Bytes(MTP_NOOP, 0)});
         },
         {MTP_HELLO, MTP_ACK, MTP_ACK, MTP_STORED, MTP_NOOP}, 1},
        // The second file breaks off: the first, held with it, is confirmed neither (its sender sends both again).
        {"a window whose second file stalls",
         [](RawClient& c) {
             c.Hello();
             c.Together({RawClient::Bytes(MTP_FILE_HEADER, 60), RawClient::Bytes(MTP_DATA, 60, std::vector<uint8_t>(60, 'd')),
                         RawClient::Bytes(MTP_FILE_HEADER, 100), RawClient::Bytes(MTP_DATA, 100)});
         },
         {MTP_HELLO, MTP_ACK, MTP_ACK, MTP_ACK, MTP_FAILED}, 0},
        {"a window followed by bytes that are no packet",
         [](RawClient& c) {
             c.Hello();
             c.Together({RawClient::Bytes(MTP_FILE_HEADER, 60), RawClient::Bytes(MTP_DATA, 60, std::vector<uint8_t>(60, 'e')),
                         std::vector<uint8_t>(36, 'Z')});
         },
         {MTP_HELLO, MTP_ACK, MTP_ACK, -1}, 0},
        {"TLS asked while off: answered in clear", [](RawClient& c) { c.Hello(1); c.Packet(MTP_QUIT, 0); },
         {MTP_HELLO, MTP_QUIT, -1}, 0},
        // Stalls mid-file: the data time-out ends the transfer, the temporary file goes.
        {"stall", [](RawClient& c) { c.Hello(); c.Packet(MTP_FILE_HEADER, 100); c.Packet(MTP_DATA, 100); },
         {MTP_HELLO, MTP_ACK, MTP_FAILED}, 0},
    };
    size_t stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port_);
        ASSERT_TRUE(client.connected());
        c.act(client);
        for (int expected : c.replies) {
            if (expected == -1) EXPECT_TRUE(client.Closed());
            else EXPECT_EQ(client.Reply(), expected);
        }
        stored += c.stored;
        EXPECT_TRUE(WaitFor([&] { return QueueNames().size() == stored; }));
    }
    for (const std::string& name : QueueNames()) EXPECT_NE(name[0], 'x') << name;
}

TEST_F(ReceiverTest, APeerBeyondTheLimitWaits)
{
    ASSERT_EQ(Start(nullptr, 2), 0);
    RawClient a(port_), b(port_);
    a.Hello();
    b.Hello();
    EXPECT_EQ(a.Reply(), MTP_HELLO);
    EXPECT_EQ(b.Reply(), MTP_HELLO);
    RawClient c(port_);
    c.Hello();
    EXPECT_TRUE(WaitFor([&] { return receiver_->slots[0].active && receiver_->slots[1].active; }));
    a.Packet(MTP_QUIT, 0);
    EXPECT_EQ(a.Reply(), MTP_QUIT);
    EXPECT_EQ(c.Reply(), MTP_HELLO);  // served once a slot was free
}

// A peer that does not complete its hello within the data time-out is closed and counted as refused, so
// that it keeps no slot: one that never speaks, one that stops inside a packet head, one that answers only
// no-ops. With every slot taken by such peers a sender still delivers.
TEST_F(ReceiverTest, PeersWithoutAHelloAreClosedAfterTheDataTimeOut)
{
    ASSERT_EQ(Start(nullptr, 3), 0);
    struct Case {
        const char* name;
        std::function<void(RawClient&)> act;
        std::vector<int> replies;  // packet types expected before the receiver closes the connection
    };
    const Case cases[] = {
        {"silent", [](RawClient&) {}, {}},
        {"half a packet head", [](RawClient& c) { c.Send({'Q', 'Z', 'V'}); }, {}},
        {"no-ops only", [](RawClient& c) { c.Packet(MTP_NOOP, 0); }, {MTP_NOOP}},
    };
    std::vector<std::unique_ptr<RawClient>> peers;
    for (const Case& c : cases) {
        peers.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(peers.back()->connected());
        c.act(*peers.back());
    }
    for (size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (int expected : cases[i].replies) EXPECT_EQ(peers[i]->Reply(), expected);
        EXPECT_TRUE(peers[i]->Closed());
    }
    EXPECT_TRUE(WaitFor([&] { return receiver_->peersRefused.load() == peers.size(); }));
    Deliver(3000);
}

// While every slot is taken, a newcomer takes the place of the oldest connection that has not identified
// itself (counted as refused): a sender gets through at once, however long the data time-out. Peers that
// have identified themselves keep their slots.
TEST_F(ReceiverTest, ANewPeerTakesTheSlotOfTheOldestSilentOne)
{
    ASSERT_EQ(Start(nullptr, 3, {}, 60), 0);
    RawClient identified(port_), oldest(port_), younger(port_);
    identified.Hello();
    EXPECT_EQ(identified.Reply(), MTP_HELLO);
    EXPECT_TRUE(WaitFor([&] {
        return receiver_->slots[0].active && receiver_->slots[1].active && receiver_->slots[2].active;
    }));
    Deliver(3000);
    EXPECT_TRUE(oldest.Closed());
    EXPECT_TRUE(WaitFor([&] { return receiver_->peersRefused.load() == 1; }));
    // The younger silent one and the identified one were left alone.
    identified.Packet(MTP_NOOP, 0);
    EXPECT_EQ(identified.Reply(), MTP_NOOP);
    younger.Hello();
    EXPECT_EQ(younger.Reply(), MTP_HELLO);
}

// With TLS configured: a sender with a certificate of the trusted CA is served; a plain one, one without
// a certificate and one with an unknown certificate are refused, and nothing of theirs is stored.
TEST_F(ReceiverTest, TlsPeersAreCheckedByCertificate)
{
    const testcerts::Identity ca = testcerts::MakeCa("MTP CA");
    const testcerts::Identity otherCa = testcerts::MakeCa("Other CA");
    const testcerts::Identity server = testcerts::MakeSigned("127.0.0.1", ca);
    const testcerts::Identity client = testcerts::MakeSigned("messaging", ca);
    const testcerts::Identity stranger = testcerts::MakeSigned("stranger", otherCa);
    WriteWhole(folder_.Path("ca.pem"), ca.certPem);
    for (const auto& [name, id] : {std::pair{"client", &client}, std::pair{"stranger", &stranger}}) {
        WriteWhole(folder_.Path(std::string(name) + ".pem"), id->certPem);
        WriteWhole(folder_.Path(std::string(name) + ".key"), id->keyPem);
    }
    MM_VOID ssl = nullptr;
    ASSERT_EQ(SSLInit(&ssl), 0);
    ASSERT_EQ(SSLLoad_mem(ssl, server.keyPem.data(), static_cast<uint32_t>(server.keyPem.size()),
                          server.certPem.data(), static_cast<uint32_t>(server.certPem.size()), nullptr),
              0);
    ASSERT_EQ(MTPReceiverRequirePeerCertificates(ssl, folder_.Path("ca.pem").c_str()), 0);
    ASSERT_EQ(Start(ssl), 0);
    const std::string file = File(3000);
    struct Case {
        const char* name;
        bool tls;
        const char* identity;
        bool served;
    };
    const Case cases[] = {
        {"trusted", true, "client", true},
        {"plain", false, nullptr, false},
        {"no certificate", true, nullptr, false},
        {"unknown certificate", true, "stranger", false},
    };
    size_t served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mtp link;
        ASSERT_EQ(MTPLinkOpen(&link, nullptr, 0), 0);
        if (c.tls) {
            ASSERT_EQ(MTPLinkEnableSSL(&link, folder_.Path("ca.pem")), 0);
        }
        if (c.identity != nullptr) {
            ASSERT_EQ(MTPLinkLoadIdentity(&link, folder_.Path(std::string(c.identity) + ".key").c_str(),
                                          folder_.Path(std::string(c.identity) + ".pem").c_str(), nullptr),
                      0);
        }
        MtpSender sender(&link, {"127.0.0.1", port_, 2, 2});
        const RESULT rc = sender.Connect();
        // Under TLS 1.3 a refused client certificate may only show at the first transfer.
        if (rc == 0) {
            EXPECT_EQ(sender.SendFile(file) == 0, c.served);
        }
        if (c.served) {
            EXPECT_EQ(rc, 0);
            ++served;
        }
        sender.Close();
        EXPECT_TRUE(WaitFor([&] { return delivered_.Count() == served; }));
    }
    // A peer that asks for TLS and never begins the handshake is closed once the data time-out has passed.
    RawClient stalled(port_);
    ASSERT_TRUE(stalled.connected());
    stalled.Hello(1);
    EXPECT_EQ(stalled.Reply(), MTP_HELLO);
    EXPECT_TRUE(stalled.Closed());
    EXPECT_TRUE(WaitFor([&] { return receiver_->peersRefused.load() >= 4; }));
    MTPReceiverDestroy(&receiver_);
    SSLCleanup(&ssl);
}

}  // namespace
