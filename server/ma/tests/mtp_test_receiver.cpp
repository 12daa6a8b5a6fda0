// The tests' transfer receiver.
#include "server/ma/tests/mtp_test_receiver.h"

#include <poll.h>

#include <chrono>
#include <memory>

#include "server/agent/mtp/mtp_packets.h"
#include "server/net/net_result_codes.h"
#include "server/net/ssl/ssl_wrapper.h"

namespace mtptest {

// Plays the receiving end of a file transfer protocol, so a test can drive a sender and inspect
// what arrived. The constructor opens a loopback listener and starts Run, which gives each
// accepted connection a thread in Serve. Serve reads packets through ReadExact, answers through
// Reply, and takes one planned behaviour from Next for each file header. The plan, stored files
// and hello names are shared between the connection threads and the test under lock_, while the
// counters are atomic. Destruction sets stop_ and joins the threads before any socket or TLS state
// is released.
Receiver::Receiver(const std::string& certificatePem, const std::string& keyPem, uint16_t version)
    : version_(version)
{
    svTcpLoad(nullptr, 0, &socketKernel_);
    if (!certificatePem.empty()) {
        SSLInit(&sslKernel_);
        SSLLoad_mem(sslKernel_, keyPem.data(), static_cast<uint32_t>(keyPem.size()), certificatePem.data(),
                    static_cast<uint32_t>(certificatePem.size()), "");
        SSLEnable(sslKernel_, socketKernel_);
        tls_ = true;
    }
    // Port 0 lets the system pick a free port; the chosen one is read back from the listener.
    svTcpSrvrBind(socketKernel_, 0, "127.0.0.1", &listener_, 0);
    port_ = listener_.port;
    // Started last, because Run and Serve use the listener, tls_ and the socket kernel without a
    // lock.
    thread_ = std::thread([this] { Run(); });
}

Receiver::~Receiver()
{
    // The order matters: Run joins its connection threads before it returns, so after this join
    // nothing uses the listener or the kernels. TLS is then detached from the socket kernel before
    // either is freed.
    stop_ = true;
    thread_.join();
    svTcpClientClose(&listener_);
    if (sslKernel_ != nullptr) {
        MM_VOID previous = nullptr;
        SSLDisable(&previous, socketKernel_);
        SSLCleanup(&sslKernel_);
    }
    svTcpUnload(&socketKernel_);
}

void Receiver::Plan(std::initializer_list<Behaviour> behaviours)
{
    std::lock_guard guard(lock_);
    // Replaces whatever was left of an earlier plan instead of adding to it.
    plan_.assign(behaviours.begin(), behaviours.end());
}

void Receiver::PlanRepeated(Behaviour behaviour, size_t count)
{
    std::lock_guard guard(lock_);
    plan_.assign(count, behaviour);
}

std::vector<Received> Receiver::Files()
{
    std::lock_guard guard(lock_);
    return files_;
}

std::string Receiver::SenderName()
{
    std::lock_guard guard(lock_);
    return helloName_;
}

std::string Receiver::ReceiverNameAsked()
{
    std::lock_guard guard(lock_);
    return helloAsked_;
}

Behaviour Receiver::Next()
{
    std::lock_guard guard(lock_);
    if (plan_.empty()) return Behaviour::Store;
    const Behaviour next = plan_.front();
    plan_.pop_front();
    return next;
}

void Receiver::Run()
{
    // Each connection is served on its own thread, as the archive agent's receivers serve theirs.
    std::vector<std::thread> servers;
    while (!stop_) {
        auto accepted = std::make_unique<SV_SOCKET>();
        if (svTcpSrvrOpen(&listener_, 1, 1, accepted.get()) != 0) continue;
        ++connections_;
        // The thread owns the socket, so the pointer Serve works on stays valid until the thread
        // ends, whatever Run accepts meanwhile.
        servers.emplace_back([this, socket = std::move(accepted)] {
            Serve(socket.get());
            if (socket->descriptor != -1) svTcpClientClose(socket.get());
        });
    }
    // The connection threads use this object's members, so Run must not return while one is still
    // running.
    for (std::thread& server : servers)
        server.join();
}

// Reads exactly `size` bytes; a time-out while idle (between packets) only waits again.
bool Receiver::ReadExact(SV_SOCKET* socket, void* buffer, size_t size, bool idleOk)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    int timeouts = 0;
    while (got < size && !stop_) {
        int32_t count = 0;
        const RESULT rc = svTcpRead(socket, out + got, static_cast<int32_t>(size - got), &count);
        if (rc == SVTCP_ERR_READ_TIMEOUT || rc == SVTCP_ERR_WOULD_BLOCK) {
            // Waiting is unlimited only while idleOk is set and no byte has arrived. Otherwise
            // five time-outs are tolerated over the whole call and the sixth fails it; arriving
            // bytes do not reset the count.
            if (!(idleOk && got == 0) && ++timeouts > 5) return false;
            continue;
        }
        if (rc != 0) return false;
        got += static_cast<size_t>(count);
    }
    return got == size;
}

bool Receiver::Reply(SV_SOCKET* socket, uint16_t type, uint16_t flags, const std::vector<uint8_t>& data)
{
    MTPHeader header = MTPHeaderInit(type, static_cast<uint32_t>(data.size()));
    header.flags = flags;
    QzvPrefix prefix;
    // The high byte is the major version and the low byte the minor: 0x0507 gives 5 and 7.
    prefix.major = static_cast<uint8_t>(version_ >> 8);
    prefix.minor = static_cast<uint8_t>(version_);
    const MtpPacketHead head = MTPPackPacket(prefix, header);
    std::vector<uint8_t> packet(head.begin(), head.end());
    packet.insert(packet.end(), data.begin(), data.end());
    int32_t count = 0;
    return svTcpWrite(socket, packet.data(), static_cast<int32_t>(packet.size()), &count) == 0;
}

void Receiver::Serve(SV_SOCKET* socket)
{
    std::string senderName;
    bool overTls = false;
    for (;;) {
        MtpPacketHead bytes{};
        // The wait for the next packet may be idle, so only its first four bytes are read with
        // idleOk. Once they pass the magic check, the rest of the head must follow within the
        // time-out limit.
        if (!ReadExact(socket, bytes.data(), 4, true)) return;
        if (!QzvMagicCheck(bytes)) return;
        if (!ReadExact(socket, bytes.data() + 4, bytes.size() - 4, false)) return;
        QzvPrefix prefix;
        MTPHeader header;
        if (!MTPUnpackPacket(bytes, &prefix, &header)) return;
        switch (header.type) {
            case MTP_HELLO: {
                // Bounds the allocation below, since the length comes from the peer.
                if (header.dataLength > 4096) return;
                std::vector<uint8_t> data(header.dataLength);
                if (!data.empty() && !ReadExact(socket, data.data(), data.size(), false)) return;
                senderName = MTPAddressString(data, 0).value_or("");
                {
                    std::lock_guard guard(lock_);
                    helloName_ = senderName;
                    helloAsked_ = MTPAddressString(data, 1).value_or("");
                }
                const std::optional<std::string_view> strings[3] = {
                    std::string_view("receiver"),
                    senderName.empty() ? std::nullopt : std::optional<std::string_view>(senderName), std::nullopt};
                // The answer goes out before the handshake, so the first hello exchange is in
                // plain text. TLS starts only if the sender set flag 1 and a certificate was
                // configured.
                if (!Reply(socket, MTP_HELLO, tls_ ? 1 : 0, MTPPackAddress(strings))) return;
                if ((header.flags & 1) != 0 && tls_) {
                    if (SSLStart_Server(socket) != 0) return;
                    overTls = true;
                }
                break;
            }
            case MTP_QUIT:
                ++quits_;
                Reply(socket, MTP_QUIT);
                return;
            case MTP_NOOP:
                if (!Reply(socket, MTP_NOOP)) return;
                break;
            case MTP_FILE_HEADER: {
                ++transfers_;
                // Uses up a plan entry even if the transfer later fails, so a sender's retry gets
                // the next behaviour.
                const Behaviour behaviour = Next();
                const uint32_t size = header.dataLength;
                if (behaviour == Behaviour::StoredAtHeader) {
                    if (!Reply(socket, MTP_STORED)) return;
                    break;
                }
                // The sender's announced version, not version_, decides how the file is read: 5.7
                // gets an acknowledged header and packets, 5.6 packets only, others raw bytes.
                const uint16_t senderVersion = prefix.Version();
                if (senderVersion == MTP_VERSION_57 && !Reply(socket, MTP_ACK)) return;
                if (size <= MTP_MIN_FILE_SIZE) return;
                std::vector<uint8_t> file;
                std::vector<uint32_t> blocks;
                bool retried = false;
                while (file.size() < size) {
                    if (senderVersion != MTP_VERSION_57 && senderVersion != MTP_VERSION_56) {
                        const size_t at = file.size();
                        // Raw data is read in block-sized pieces: a file of two and a half blocks
                        // grows to one block, then two, then its full size.
                        file.resize(std::min<size_t>(size, at + MTP_BLOCK_SIZE));
                        if (!ReadExact(socket, file.data() + at, file.size() - at, false)) return;
                        if (behaviour == Behaviour::DropMidFile) return;
                        continue;
                    }
                    MtpPacketHead dataHead{};
                    QzvPrefix dataPrefix;
                    MTPHeader dataHeader;
                    if (!ReadExact(socket, dataHead.data(), dataHead.size(), false)) return;
                    // Refusing a packet that would overshoot the announced size means the loop can
                    // only end with exactly size bytes.
                    if (!MTPUnpackPacket(dataHead, &dataPrefix, &dataHeader) || dataHeader.type != MTP_DATA ||
                        dataHeader.dataLength > MTP_BLOCK_SIZE || file.size() + dataHeader.dataLength > size)
                        return;
                    const size_t at = file.size();
                    file.resize(at + dataHeader.dataLength);
                    if (!ReadExact(socket, file.data() + at, dataHeader.dataLength, false)) return;
                    if (behaviour == Behaviour::DropMidFile) return;
                    if (behaviour == Behaviour::RetryFirstBlock && !retried) {
                        retried = true;
                        // Drops the packet just read, so the resent copy lands at the same offset
                        // and is listed once in blocks.
                        file.resize(at);
                        if (!Reply(socket, MTP_RETRY)) return;
                        continue;
                    }
                    blocks.push_back(dataHeader.dataLength);
                    if (!Reply(socket, MTP_ACK)) return;
                }
                if (behaviour == Behaviour::OneAtATime) {
                    pollfd waiting{static_cast<int>(socket->descriptor), POLLIN, 0};
                    // Waits up to one millisecond; if the sender has already sent more, the
                    // connection ends with the file neither stored nor answered.
                    if (::poll(&waiting, 1, 1) > 0) return;
                }
                if (behaviour == Behaviour::Refuse) {
                    if (!Reply(socket, MTP_FAILED)) return;
                    break;
                }
                if (behaviour == Behaviour::Stall) {
                    // Say nothing until the sender gives up and closes.
                    uint8_t byte = 0;
                    // Bytes are discarded one at a time. Time-outs never end this loop, since each
                    // read starts idle; a failed read or stop_ does.
                    while (!stop_ && ReadExact(socket, &byte, 1, true)) {
                    }
                    return;
                }
                {
                    // Stored before the answer is sent, so a test whose sender has seen the answer
                    // finds the file in Files().
                    std::lock_guard guard(lock_);
                    files_.push_back({std::move(file), overTls, std::move(blocks)});
                }
                if (!Reply(socket, MTP_STORED)) return;
                break;
            }
            default:
                return;
        }
    }
}

}  // namespace mtptest
