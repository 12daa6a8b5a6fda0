// The sender side of the transfer protocol over one connection.
#include "server/agent/mtp/mtp_connection.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "server/base/result_codes.h"
#include "server/net/net_result_codes.h"
#include "server/net/ssl/ssl_wrapper.h"

namespace {

using Clock = std::chrono::steady_clock;

// A hello's address block holds at most three strings of 255 bytes and 6 spare bytes.
constexpr uint32_t kMaxHelloData = 6 + 3 * 256 + 6;
constexpr int kRawAttempts = 5;
// Unanswered packets a window may have on the wire (256 KiB of data): the answers never fill a buffer.
constexpr uint32_t kMaxUnanswered = 32;

// Reads the next block at the current position; *count 0 at the end.
RESULT ReadBlock(KTRIO_HANDLE* file, uint8_t* buffer, uint16_t* count)
{
    *count = 0;
    const RESULT rc = KtrioRead(file, -1, static_cast<uint16_t>(MTP_BLOCK_SIZE), buffer, count);
    return rc == KTRIO_ERR_EOF ? 0 : rc;
}

}  // namespace

MtpSender::MtpSender(Mtp* link, MtpConnectSettings settings) : link_(link), settings_(std::move(settings)) {}

MtpSender::~MtpSender()
{
    Close();
}

void MtpSender::Close()
{
    window_.clear();
    unanswered_ = 0;
    lost_ = false;
    if (socket_.descriptor == -1) return;
    if (tls_ && link_->sslKernel != nullptr) SSLClose(link_->sslKernel, &socket_);
    tls_ = false;
    svTcpClientClose(&socket_);
}

RESULT MtpSender::ReceiveExact(void* buffer, size_t size, int32_t timeoutSeconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < size) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
        if (left < 0) return SVTCP_ERR_READ_TIMEOUT;
        socket_.dataTimeout = static_cast<int32_t>(std::max<int64_t>(left, 1));
        int32_t count = 0;
        const RESULT rc = svTcpRead(&socket_, out + got, static_cast<int32_t>(size - got), &count);
        if (rc == SVTCP_ERR_WOULD_BLOCK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (rc != 0) {
            return rc;
        }
        got += static_cast<size_t>(std::max(count, 0));
        if (Clock::now() > deadline) return SVTCP_ERR_READ_TIMEOUT;
    }
    socket_.dataTimeout = settings_.dataTimeout;
    return 0;
}

RESULT MtpSender::ReceiveReply(MTPHeader* header)
{
    std::array<uint8_t, MTP_PACKET_HEAD> bytes{};
    const RESULT rc = ReceiveExact(bytes.data(), bytes.size(), settings_.dataTimeout * 2);
    socket_.dataTimeout = settings_.dataTimeout;
    if (rc != 0) return rc;
    QzvPrefix prefix;
    if (!MTPUnpackPacket(bytes, &prefix, header)) return MTP_ERR_BAD_REPLY;
    return 0;
}

RESULT MtpSender::SendBytes(std::span<const uint8_t> bytes)
{
    int32_t count = 0;
    return svTcpWrite(&socket_, bytes.data(), static_cast<int32_t>(bytes.size()), &count);
}

RESULT MtpSender::SendHead(uint16_t type, uint32_t dataLength, uint16_t flags, uint16_t subType,
                           const QzvPrefix& prefix)
{
    MTPHeader header = MTPHeaderInit(type, dataLength);
    header.flags = flags;
    header.subType = subType;
    header.messageId = MTPNextMessageId();
    const MtpPacketHead bytes = MTPPackPacket(prefix, header);
    return SendBytes(bytes);
}

RESULT MtpSender::Connect()
{
    Close();
    uint32_t address = 0;
    if (const RESULT rc = svTcpAddr2UD(link_->socketKernel, settings_.address.c_str(), &address); rc != 0)
        return rc;
    if (address == 0xFFFFFFFF) return SVTCP_ERR_CONNECT;
    char dotted[16] = {};
    char host[65] = {};
    if (svTcpConnectInfo(link_->socketKernel, address, dotted, host) == 0) {
        dotted_ = dotted;
        host_ = host[0] != '\0' ? host : dotted;
    } else {
        dotted_ = host_ = settings_.address;
    }
    if (host_.size() > 64) host_.resize(64);

    if (const RESULT rc = svTcpClientOpenExt(link_->socketKernel, dotted_.c_str(), settings_.port,
                                             settings_.connectTimeout, settings_.dataTimeout, 0, &socket_,
                                             AppMTPRetryFunc, reinterpret_cast<uintptr_t>(link_));
        rc != 0)
        return rc;
    svTcpSetAsyncMode(link_->socketKernel, &socket_, nullptr, 1);

    RESULT rc = [&]() -> RESULT {
        const std::optional<std::string_view> strings[3] = {
            link_->name.empty() ? std::nullopt : std::optional<std::string_view>(link_->name),
            std::optional<std::string_view>(host_), std::nullopt};
        std::vector<uint8_t> data = MTPPackAddress(strings);
        data.resize(data.size() + 6, 0);
        if (RESULT sent = SendHead(MTP_HELLO, static_cast<uint32_t>(data.size()), link_->ssl ? 1 : 0); sent != 0)
            return sent;
        if (RESULT sent = SendBytes(data); sent != 0) return sent;

        std::array<uint8_t, MTP_PACKET_HEAD> bytes{};
        if (RESULT got = ReceiveExact(bytes.data(), bytes.size(), settings_.dataTimeout); got != 0) return got;
        QzvPrefix prefix;
        MTPHeader header;
        if (!MTPUnpackPacket(bytes, &prefix, &header)) return MTP_ERR_BAD_REPLY;
        if (header.type != MTP_HELLO || header.dataLength > kMaxHelloData) return MTP_ERR_PACKET_TYPE;
        std::vector<uint8_t> discard(header.dataLength);
        if (!discard.empty())
            if (RESULT got = ReceiveExact(discard.data(), discard.size(), settings_.dataTimeout); got != 0)
                return got;
        receiverVersion_ = prefix.Version();
        const bool receiverTls = (header.flags & 1) != 0;
        if (receiverTls && link_->ssl) return StartTls();
        // With trusted certificates configured the receiver must be checked: no silent plain connection.
        if (link_->verifyPeer) return SSL_ERR_CONNECT;
        return 0;
    }();
    if (rc != 0) Close();
    return rc;
}

RESULT MtpSender::StartTls()
{
    if (!link_->verifyPeer) return SSL_ERR_CONNECT;  // nothing to check the receiver against
    if (const RESULT rc = SSLStart_Client(&socket_); rc != 0) return rc;
    tls_ = true;
    // The chain was verified in the handshake; the certificate must also name the configured receiver.
    auto* session = static_cast<SSL*>(socket_.ssl);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(SSL_get1_peer_certificate(session), X509_free);
    if (!certificate) return SSL_ERR_CONNECT;
    const std::string& name = settings_.address;
    const bool matches = X509_check_host(certificate.get(), name.c_str(), name.size(), 0, nullptr) == 1 ||
                         X509_check_ip_asc(certificate.get(), name.c_str(), 0) == 1;
    return matches ? 0 : SSL_ERR_CONNECT;
}

RESULT MtpSender::SendFileHeader(uint64_t size, uint16_t subType)
{
    QzvPrefix prefix;
    prefix.major = static_cast<uint8_t>(receiverVersion_ >> 8);
    prefix.minor = static_cast<uint8_t>(receiverVersion_);
    uint16_t sub = subType;
    if (receiverVersion_ != MTP_VERSION_57) sub = static_cast<uint8_t>(subType < 16 ? "0123456789ABCDEF"[subType] : '0');
    return SendHead(MTP_FILE_HEADER, static_cast<uint32_t>(size), 0, sub, prefix);
}

RESULT MtpSender::SendData(std::span<const uint8_t> block)
{
    // Head and data in one write: two small writes would wait out the receiver's delayed ACK each time.
    MTPHeader header = MTPHeaderInit(MTP_DATA, static_cast<uint32_t>(block.size()));
    header.messageId = MTPNextMessageId();
    const MtpPacketHead head = MTPPackPacket(QzvPrefix{}, header);
    std::vector<uint8_t> packet(head.begin(), head.end());
    packet.insert(packet.end(), block.begin(), block.end());
    return SendBytes(packet);
}

RESULT MtpSender::SendDataPacket(std::span<const uint8_t> block)
{
    for (;;) {
        if (const RESULT rc = SendData(block); rc != 0) return rc;
        MTPHeader reply;
        if (ReceiveReply(&reply) != 0) return MTP_ERR_NO_REPLY;
        if (reply.type == MTP_ACK) return 0;
        if (reply.type != MTP_RETRY) return MTP_ERR_PACKET_TYPE;
    }
}

RESULT MtpSender::FinalReply()
{
    MTPHeader reply;
    if (const RESULT rc = ReceiveReply(&reply); rc != 0) return rc;
    if (reply.type == MTP_STORED) return 0;
    return reply.type == MTP_FAILED ? MTP_ERR_REFUSED : MTP_ERR_NO_REPLY;
}

RESULT MtpSender::SendFile57(KTRIO_HANDLE* file)
{
    MTPHeader reply;
    if (ReceiveReply(&reply) != 0) return MTP_ERR_NO_REPLY;
    // Only "stored" means the receiver already has the file; every other answer keeps it queued.
    if (reply.type == MTP_STORED) return 0;
    if (reply.type == MTP_FAILED) return MTP_ERR_REFUSED;
    if (reply.type != MTP_ACK) return MTP_ERR_NO_REPLY;
    return SendFile56(file);
}

RESULT MtpSender::SendFile56(KTRIO_HANDLE* file)
{
    std::vector<uint8_t> block(MTP_BLOCK_SIZE);
    for (;;) {
        uint16_t count = 0;
        if (const RESULT rc = ReadBlock(file, block.data(), &count); rc != 0) return rc;
        if (count == 0) break;
        if (const RESULT rc = SendDataPacket(std::span(block.data(), count)); rc != 0) return rc;
    }
    return FinalReply();
}

RESULT MtpSender::SendFileRaw(KTRIO_HANDLE* file, uint64_t size, uint16_t subType)
{
    std::vector<uint8_t> block(MTP_BLOCK_SIZE);
    RESULT rc = MTP_ERR_NO_REPLY;
    for (int attempt = 0; attempt < kRawAttempts; ++attempt) {
        if (attempt > 0) {
            if (rc = SendFileHeader(size, subType); rc != 0) return rc;
        }
        if (rc = KtrioSeek(file, 0, 0, nullptr); rc != 0) return rc;
        for (;;) {
            uint16_t count = 0;
            if (rc = ReadBlock(file, block.data(), &count); rc != 0) break;
            if (count == 0) break;
            if (rc = SendBytes(std::span(block.data(), count)); rc != 0) break;
        }
        if (rc != 0) continue;  // a read or send error starts the exchange again from the header
        MTPHeader reply;
        if (rc = ReceiveReply(&reply); rc != 0) return rc;
        if (reply.type == MTP_STORED) return 0;
        if (reply.type == MTP_FAILED) return MTP_ERR_REFUSED;
        if (reply.type != MTP_RETRY) return MTP_ERR_NO_REPLY;
        rc = MTP_ERR_NO_REPLY;  // 10: the receiver asks for the whole file again
    }
    return rc;
}

RESULT MtpSender::OpenToSend(const std::string& path, KtrioFileGuard* file, uint64_t* size)
{
    if (!Connected()) return SVTCP_ERR_NOT_OPEN;
    if (KtrioExist(path.c_str()) != 0) return KTRIO_ERR_NOT_FOUND;
    if (const RESULT rc = _KtrioOpen(path.c_str(), KTRIO_OPEN_READ, &file->handle, 1); rc != 0) return rc;
    if (const RESULT rc = KtrioSize(&file->handle, size); rc != 0) return rc;
    if (*size <= MTP_MIN_FILE_SIZE) return MTP_ERR_BAD_REPLY;
    if (*size > UINT32_MAX - MTP_PACKET_HEAD) return MTP_ERR_BAD_REPLY;
    return 0;
}

RESULT MtpSender::SendFile(const std::string& path, uint16_t subType)
{
    if (!window_.empty()) return MTP_ERR_PACKET_TYPE;  // its answer would come after the window's
    KtrioFileGuard file;
    uint64_t size = 0;
    if (const RESULT rc = OpenToSend(path, &file, &size); rc != 0) return rc;
    if (const RESULT rc = SendFileHeader(size, subType); rc != 0) return rc;
    if (receiverVersion_ == MTP_VERSION_57) return SendFile57(&file.handle);
    if (receiverVersion_ == MTP_VERSION_56) return SendFile56(&file.handle);
    return SendFileRaw(&file.handle, size, subType);
}

// One answer to the window: an acknowledgement is the oldest unanswered packet's, a confirmation the oldest
// file's whose packets are all answered (the receiver answers in order). Anything else (a refusal, a
// request to send a packet again, a "stored" for a file whose data is still unanswered) cannot be taken
// up with later packets already on the wire.
RESULT MtpSender::WindowReply()
{
    MTPHeader reply;
    if (ReceiveReply(&reply) != 0) return MTP_ERR_NO_REPLY;
    if (reply.type == MTP_ACK) {
        const auto file = std::ranges::find_if(window_, [](const WindowFile& f) { return f.unanswered > 0; });
        if (file == window_.end()) return MTP_ERR_PACKET_TYPE;
        --file->unanswered;
        --unanswered_;
        return 0;
    }
    if (reply.type == MTP_FAILED) return MTP_ERR_REFUSED;
    if (reply.type != MTP_STORED) return MTP_ERR_NO_REPLY;
    const auto file = std::ranges::find_if(window_, [](const WindowFile& f) { return !f.stored; });
    if (file == window_.end()) return MTP_ERR_NO_REPLY;
    file->stored = true;
    if (file->unanswered == 0) return 0;
    // "Stored" as the answer to the header: the receiver already has the file, and takes the data packets
    // that follow for packets of their own; the files after it are sent again on a new connection.
    if (file->unanswered != file->packets) return MTP_ERR_NO_REPLY;
    unanswered_ -= file->unanswered;
    file->unanswered = 0;
    lost_ = true;
    return 0;
}

RESULT MtpSender::StartFile(const std::string& path, uint16_t subType)
{
    if (!Windowed()) return Connected() ? MTP_ERR_PACKET_TYPE : SVTCP_ERR_NOT_OPEN;
    if (lost_) return MTP_ERR_NO_REPLY;
    KtrioFileGuard file;
    uint64_t size = 0;
    if (const RESULT rc = OpenToSend(path, &file, &size); rc != 0) return rc;
    if (const RESULT rc = SendFileHeader(size, subType); rc != 0) return rc;
    window_.push_back({1, 1, false});
    ++unanswered_;
    std::vector<uint8_t> block(MTP_BLOCK_SIZE);
    for (;;) {
        uint16_t count = 0;
        if (const RESULT rc = ReadBlock(&file.handle, block.data(), &count); rc != 0) return rc;
        if (count == 0) return 0;
        while (unanswered_ >= kMaxUnanswered)
            if (const RESULT rc = WindowReply(); rc != 0) return rc;
        if (const RESULT rc = SendData(std::span(block.data(), count)); rc != 0) return rc;
        ++window_.back().unanswered;
        ++window_.back().packets;
        ++unanswered_;
    }
}

RESULT MtpSender::NextConfirmation()
{
    if (window_.empty()) return MTP_ERR_PACKET_TYPE;
    while (!window_.front().stored)
        if (const RESULT rc = lost_ ? RESULT(MTP_ERR_NO_REPLY) : WindowReply(); rc != 0) return rc;
    window_.pop_front();
    return 0;
}

RESULT MtpSender::Disconnect()
{
    if (!Connected()) return 0;
    if (!window_.empty() || lost_) {
        // A quit would be answered after the pending confirmations (or taken for a data packet's answer):
        // the receiver drops what it did not confirm.
        Close();
        return 0;
    }
    if (SendHead(MTP_QUIT, 0) == 0) {
        std::array<uint8_t, MTP_PACKET_HEAD> bytes{};
        ReceiveExact(bytes.data(), bytes.size(), settings_.dataTimeout);  // a wrong answer changes nothing
    }
    Close();
    return 0;
}
