// The MTP receiver's master and receiver threads.
#include "server/aa/archive/mtp_receiver.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/aa/archive/archive_messages.h"
#include "server/agent/mtp/mtp_packets.h"
#include "server/base/event_log.h"
#include "server/base/files.h"
#include "server/base/memory_manager.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"
#include "server/base/threads.h"
#include "server/net/net_result_codes.h"
#include "server/net/ssl/ssl_wrapper.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kTurnCharacters[] = "01234567890abcdefghijklmnopqrstu";
constexpr uint32_t kTurns = 32;
constexpr uint32_t kMaxHello = 6 + 3 * 256 + 6;
constexpr uint32_t kMaxPacket = 65536;  // data packets of a well-behaved sender carry 8192 bytes
constexpr int kRenameTries = kTurns + kTurns * kTurns;
// A burst is committed at this many files even while more are waiting: each holds a descriptor open, and
// 40 receivers' bursts stay well within the usual limit of 1024 open files.
constexpr size_t kBurstFiles = 16;

template <typename... Args>
void Say(const MTPReceiver* r, uint16_t level, const char* category, uint16_t number, Args... args)
{
    if (r->context.log != nullptr && r->context.language != nullptr)
        ZdpLogWriteMessage(r->context.log, level, category, r->context.language, number, args...);
}

// One accepted connection and the exchange on it.
class Exchange {
public:
    Exchange(MTPReceiver* r, SV_SOCKET* socket, uint32_t slot)
        : r_(r),
          socket_(socket),
          slot_(slot),
          helloDeadline_(Clock::now() + std::chrono::seconds(r->dataTimeout))
    {
    }
    void Run();

private:
    // The socket's retry callback until the peer has identified itself: ends a wait (the TLS handshake's
    // too) once the hello's time is up or the receiver stops.
    static void HelloWait(uintptr_t context, uint32_t* code);
    void Identified();
    RESULT Read(void* buffer, size_t size, bool idle = false);
    RESULT Send(uint16_t type, std::span<const uint8_t> data = {}, uint16_t flags = 0);
    RESULT Hello(const MTPHeader& header);
    RESULT ReceiveFile(uint16_t version, const MTPHeader& header);
    RESULT ReceivePackets(KtrioTemporaryFile* file, uint32_t length);
    RESULT Name(KtrioTemporaryFile* file, std::string* target);
    RESULT Commit();
    bool TrailingData() const;
    bool PeerAllowed() const;
    void Refuse(const char* why);

    MTPReceiver* r_;
    SV_SOCKET* socket_;
    uint32_t slot_;
    bool tls_ = false;
    std::string peer_;
    bool identified_ = false;
    Clock::time_point helloDeadline_;  // by when the peer must have identified itself
    // Files received whole and not yet synced or confirmed: what a sender sent in one go. Dropped (their
    // temporary files deleted) when the exchange fails before they are committed: none was confirmed.
    struct HeldFile {
        std::unique_ptr<KtrioTemporaryFile> file;
        uint32_t length = 0;
    };
    std::vector<HeldFile> burst_;
};

void Exchange::HelloWait(uintptr_t context, uint32_t* code)
{
    const auto* e = reinterpret_cast<const Exchange*>(context);
    if (e->identified_) return;
    if (e->r_->stop.load()) *code = MTP_ERR_STOPPING;
    else if (Clock::now() >= e->helloDeadline_) *code = SVTCP_ERR_READ_TIMEOUT;
}

void Exchange::Identified()
{
    identified_ = true;
    r_->slots[slot_].identified = true;
    svTcpSetConnRetryFunc(socket_, nullptr, 0);
}

RESULT Exchange::Read(void* buffer, size_t size, bool idle)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    // Before it has identified itself a peer waits for nothing: its next packet must come by the hello's
    // deadline.
    auto deadline =
        idle && !identified_ ? helloDeadline_ : Clock::now() + std::chrono::seconds(r_->dataTimeout);
    while (got < size) {
        if (r_->stop.load()) return MTP_ERR_STOPPING;
        // Waiting for the next packet is bounded only by the stop flag: an idle sender stays connected.
        const bool waiting = idle && identified_ && got == 0;
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
        if (!waiting && left < 0) return SVTCP_ERR_READ_TIMEOUT;
        socket_->dataTimeout = waiting ? 1 : static_cast<int32_t>(std::max<int64_t>(left, 1));
        int32_t count = 0;
        const RESULT rc = svTcpRead(socket_, out + got, static_cast<int32_t>(size - got), &count);
        if (rc == SVTCP_ERR_WOULD_BLOCK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else if (rc == SVTCP_ERR_READ_TIMEOUT && waiting) {
            deadline = Clock::now() + std::chrono::seconds(r_->dataTimeout);
            continue;
        } else if (rc != 0) {
            return rc;
        }
        if (waiting && count > 0) deadline = Clock::now() + std::chrono::seconds(r_->dataTimeout);
        got += static_cast<size_t>(std::max(count, 0));
    }
    return 0;
}

RESULT Exchange::Send(uint16_t type, std::span<const uint8_t> data, uint16_t flags)
{
    MTPHeader header = MTPHeaderInit(type, static_cast<uint32_t>(data.size()));
    header.flags = flags;
    header.messageId = MTPNextMessageId();
    const MtpPacketHead head = MTPPackPacket(QzvPrefix{}, header);
    // One write per packet: the head and its data together.
    std::vector<uint8_t> packet(head.begin(), head.end());
    packet.insert(packet.end(), data.begin(), data.end());
    int32_t count = 0;
    return svTcpWrite(socket_, packet.data(), static_cast<int32_t>(packet.size()), &count);
}

void Exchange::Refuse(const char* why)
{
    ++r_->peersRefused;
    Say(r_, 1, "MTP", MSG_MTP_PEER_REFUSED, peer_.c_str(), why);
}

bool Exchange::PeerAllowed() const
{
    if (r_->sslKernel != nullptr) return true;  // checked by its certificate after the hello
    if (peer_.rfind("127.", 0) == 0) return true;
    for (const std::string& allowed : r_->context.allowedPeers)
        if (allowed == peer_) return true;
    return false;
}

RESULT Exchange::Hello(const MTPHeader& header)
{
    if (header.dataLength > kMaxHello) return MTP_ERR_TRANSFER;
    std::vector<uint8_t> data(header.dataLength);
    if (RESULT rc = Read(data.data(), data.size()); rc != 0) return rc;
    const std::optional<std::string> name = MTPAddressString(data, 0);
    MTPReceiverSlot& slot = r_->slots[slot_];
    std::snprintf(slot.peerName, sizeof slot.peerName, "%s", name ? name->c_str() : "");
    const bool wantsTls = (header.flags & 1) != 0;
    const bool haveTls = r_->sslKernel != nullptr;
    if (haveTls && !wantsTls) {
        Refuse("no TLS");  // never a clear-text fall-back when TLS is configured
        return MTP_ERR_TRANSFER;
    }
    const std::optional<std::string_view> strings[3] = {
        std::string_view(r_->agentName),
        name && !name->empty() ? std::optional<std::string_view>(*name) : std::nullopt, std::nullopt};
    // Without TLS the hello identifies the peer: it is marked before it hears our answer.
    if (!haveTls) Identified();
    if (RESULT rc = Send(MTP_HELLO, MTPPackAddress(strings), haveTls ? 1 : 0); rc != 0) return rc;
    if (!haveTls || tls_) return 0;
    // The kernel demands and verifies the peer's certificate: a failed handshake is a refused peer (one that
    // runs out of time is logged as such by Run).
    if (RESULT rc = SSLStart_Server(socket_); rc != 0) {
        if (rc != SSL_ERR_ACCEPT_TIMEOUT) Refuse("TLS handshake or certificate refused");
        return rc;
    }
    tls_ = true;
    Identified();
    return 0;
}

bool Exchange::TrailingData() const
{
    if (tls_ && socket_->ssl != nullptr && SSL_pending(static_cast<SSL*>(socket_->ssl)) > 0) return true;
    pollfd p{static_cast<int>(socket_->descriptor), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

RESULT Exchange::ReceivePackets(KtrioTemporaryFile* file, uint32_t length)
{
    std::vector<uint8_t> block(MTP_BLOCK_SIZE);
    for (uint32_t written = 0; written < length;) {
        MtpPacketHead bytes{};
        if (RESULT rc = Read(bytes.data(), bytes.size()); rc != 0) {
            if (rc != MTP_ERR_STOPPING) Send(MTP_FAILED);
            return rc;
        }
        QzvPrefix prefix;
        MTPHeader header;
        if (!MTPUnpackPacket(bytes, &prefix, &header) || header.type != MTP_DATA ||
            header.dataLength > kMaxPacket || header.dataLength > length - written)
            return MTP_ERR_TRANSFER;
        bool writeFailed = false;
        for (uint32_t done = 0; done < header.dataLength;) {
            const auto piece = std::min<uint32_t>(MTP_BLOCK_SIZE, header.dataLength - done);
            if (RESULT rc = Read(block.data(), piece); rc != 0) {
                if (rc != MTP_ERR_STOPPING) Send(MTP_FAILED);
                return rc;
            }
            if (!writeFailed && KtrioWrite(&file->handle, 1, 0, static_cast<uint16_t>(piece), block.data(), nullptr) != 0)
                writeFailed = true;  // the rest of the packet is still read, so the exchange stays in step
            done += piece;
        }
        if (writeFailed) {
            Send(MTP_FAILED);
            Say(r_, 1, "MTP", MSG_MTP_DISK_FULL, peer_.c_str());
            return MTP_ERR_WRITE;
        }
        written += header.dataLength;
        if (r_->stop.load()) return MTP_ERR_STOPPING;
        if (RESULT rc = Send(MTP_ACK); rc != 0) return rc;
    }
    return 0;
}

// Moves a synced file to the slot's next queue name (never replacing one).
RESULT Exchange::Name(KtrioTemporaryFile* file, std::string* target)
{
    MTPReceiverSlot& slot = r_->slots[slot_];
    RESULT rc = KTRIO_ERR_ACCESS;
    for (int tries = 0; tries < kRenameTries && rc == KTRIO_ERR_ACCESS; ++tries) {
        const auto now = static_cast<uint32_t>(std::time(nullptr));
        if (now != slot.nameSecond) {
            slot.nameSecond = now;
            slot.nameTurn = 0;
        }
        *target = r_->workFolder + "/" + ArchiveQueueFileName(now, slot_, slot.nameTurn++);
        rc = KtrioMove(file->path.c_str(), target->c_str());
    }
    if (rc == 0) file->keep = true;
    return rc;
}

// The burst's files are synced together, moved to their queue names, the folder synced once (with the
// other receivers' names), and only then each is confirmed, in the order they came. At the first file that
// could not be made durable the rest are answered with one "failed" (its sender sends them again).
RESULT Exchange::Commit()
{
    std::vector<HeldFile> burst = std::move(burst_);
    burst_.clear();
    if (burst.empty()) return 0;
    // Every file's write-back starts at once, so that the syncs below mostly wait for writes under way.
    for (HeldFile& held : burst)
        ::sync_file_range(static_cast<int>(held.file->handle.fd), 0, 0, SYNC_FILE_RANGE_WRITE);
    size_t durable = 0;
    while (durable < burst.size() && KtrioSync(&burst[durable].file->handle) == 0) ++durable;
    std::vector<std::string> targets;
    for (size_t i = 0; i < durable; ++i) {
        KtrioClose(&burst[i].file->handle);
        std::string target;
        if (Name(burst[i].file.get(), &target) != 0) break;
        targets.push_back(std::move(target));
    }
    const auto handOn = [&](size_t from) {
        for (size_t i = from; i < targets.size(); ++i) r_->callback(targets[i].c_str(), burst[i].length, r_->context.user);
    };
    if (!targets.empty() && r_->folderSync->Sync() != 0) {
        // Their names may not survive a crash: the sender keeps its copies and sends them again (the worker
        // stores a conversation once); these copies go on to the worker.
        Send(MTP_FAILED);
        handOn(0);
        return MTP_ERR_WRITE;
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        if (RESULT sent = Send(MTP_STORED); sent != 0) {
            // The sender will send them again; these copies are stored already and go on to the worker anyway.
            handOn(i);
            return sent;
        }
        ++r_->filesReceived;
        const std::string name = targets[i].substr(targets[i].rfind('/') + 1);
        Say(r_, 2, "MTP", MSG_MTP_RECEIVED, name.c_str(), unsigned(burst[i].length));
        r_->callback(targets[i].c_str(), burst[i].length, r_->context.user);
    }
    if (targets.size() == burst.size()) return 0;
    Send(MTP_FAILED);
    return MTP_ERR_WRITE;
}

RESULT Exchange::ReceiveFile(uint16_t version, const MTPHeader& header)
{
    const uint32_t length = header.dataLength;
    if (length <= MTP_MIN_FILE_SIZE) {
        if (version == MTP_VERSION_57) Send(MTP_ACK);
        return MTP_ERR_TRANSFER;
    }
    if (length > r_->context.maxFileSize) {
        Say(r_, 1, "MTP", MSG_MTP_FILE_TOO_LARGE, unsigned(length), peer_.c_str(), unsigned(r_->context.maxFileSize));
        Send(MTP_FAILED);
        // A packet sender waits for our answer; a raw one would go on with the bytes: no way to stay in step.
        return version == MTP_VERSION_57 ? MTP_ERR_REFUSED_FILE : MTP_ERR_TRANSFER;
    }
    std::error_code spaceError;
    const auto space = std::filesystem::space(r_->workFolder, spaceError);
    auto file = std::make_unique<KtrioTemporaryFile>();
    char path[KTRIO_MAX_PATH] = {};
    std::snprintf(path, sizeof path, "%s", r_->workFolder.c_str());
    RESULT rc = spaceError || space.available > length ? RESULT(0) : RESULT(KTRIO_ERR_DISK_FULL);
    if (rc == 0) rc = KtrioPath31CreatePrim(path, "tmp", 0, &file->handle, 'x', 0, 0, nullptr);
    if (rc == 0) {
        file->path = path;
        if (::fchmod(static_cast<int>(file->handle.fd), S_IRUSR | S_IWUSR) != 0) rc = KTRIO_ERR_ACCESS;
    }
    if (rc != 0) {
        Say(r_, 1, "MTP", MSG_MTP_DISK_FULL, peer_.c_str());
        Send(MTP_FAILED);
        return version == MTP_VERSION_57 ? MTP_ERR_REFUSED_FILE : MTP_ERR_TRANSFER;
    }
    if (version == MTP_VERSION_57 || version == MTP_VERSION_56) {
        if (version == MTP_VERSION_57)
            if (RESULT sent = Send(MTP_ACK); sent != 0) return sent;
        if (RESULT got = ReceivePackets(file.get(), length); got != 0) return got;
    } else {
        std::vector<uint8_t> block(MTP_BLOCK_SIZE);
        for (uint32_t done = 0; done < length;) {
            const auto piece = std::min<uint32_t>(MTP_BLOCK_SIZE, length - done);
            if (RESULT got = Read(block.data(), piece); got != 0) return got;
            if (KtrioWrite(&file->handle, 1, 0, static_cast<uint16_t>(piece), block.data(), nullptr) != 0)
                return MTP_ERR_TRANSFER;
            done += piece;
            if (r_->stop.load()) return MTP_ERR_STOPPING;
        }
    }
    burst_.push_back({std::move(file), length});
    // A packet sender may have sent its next files already (its window): what is waiting in the socket
    // joins the burst before it is committed. Other senders wait for each answer.
    if (version == MTP_VERSION_57 && burst_.size() < kBurstFiles && TrailingData()) return 0;
    return Commit();
}

void Exchange::Run()
{
    MTPReceiverSlot& slot = r_->slots[slot_];
    peer_ = slot.peerAddress;  // set by the master before this thread began
    slot.startTime = static_cast<uint32_t>(std::time(nullptr));
    if (!PeerAllowed()) {
        Refuse("address not allowed without MTP SSL: not loopback, a messaging agent's or listed in MTPALLOW");
        return;
    }
    svTcpSetConnRetryFunc(socket_, &HelloWait, reinterpret_cast<uintptr_t>(this));
    // A peer that has not identified itself by the deadline is closed, so that it keeps no slot.
    const auto ended = [this](RESULT rc) {
        if (!identified_ && (rc == SVTCP_ERR_READ_TIMEOUT || rc == SSL_ERR_ACCEPT_TIMEOUT)) {
            const std::string why =
                "it did not complete its hello within " + std::to_string(r_->dataTimeout) + " seconds";
            Refuse(why.c_str());
        }
    };
    bool helloDone = false;
    while (!r_->stop.load()) {
        // A burst ends when nothing more is waiting.
        if (!burst_.empty() && !TrailingData())
            if (RESULT rc = Commit(); rc != 0 && rc != MTP_ERR_WRITE) return;
        MtpPacketHead bytes{};
        RESULT read = Read(bytes.data(), 4, true);
        if (read == 0 && !QzvMagicCheck(bytes)) return;
        if (read == 0) read = Read(bytes.data() + 4, bytes.size() - 4);
        if (read != 0) {
            ended(read);
            return;
        }
        QzvPrefix prefix;
        MTPHeader header;
        if (!MTPUnpackPacket(bytes, &prefix, &header)) return;
        // Any other packet is answered after the confirmations of the files before it.
        if (header.type != MTP_FILE_HEADER)
            if (RESULT rc = Commit(); rc != 0 && rc != MTP_ERR_WRITE) return;
        RESULT rc = 0;
        switch (header.type) {
        case MTP_HELLO:
            rc = Hello(header);
            helloDone = rc == 0;
            if (rc != 0) {
                ended(rc);
                return;
            }
            break;
        case MTP_QUIT:
            Send(MTP_QUIT);
            return;
        case MTP_FILE_HEADER:
            // With TLS configured nothing is taken before the peer's certificate was checked.
            if (r_->sslKernel != nullptr && !tls_) {
                if (!helloDone) Refuse("file before the TLS hello");
                return;
            }
            rc = ReceiveFile(prefix.Version(), header);
            // A failed file's answer came before those of the files held before it: the sender sends
            // them all again.
            if (rc != 0) burst_.clear();
            if (rc == SVTCP_ERR_READ_TIMEOUT || rc == MTP_ERR_WRITE || rc == MTP_ERR_REFUSED_FILE) rc = 0;
            break;
        case MTP_NOOP:
            rc = Send(MTP_NOOP);
            break;
        default:
            return;
        }
        if (rc != 0) return;
    }
}

struct ReceiverArgs {
    MTPReceiver* receiver;
    SV_SOCKET* socket;
    uint32_t slot;
};

uint32_t ReceiverThread(MM_VOID thread, uintptr_t arg1, uintptr_t, uintptr_t)
{
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    std::unique_ptr<ReceiverArgs> args(reinterpret_cast<ReceiverArgs*>(arg1));
    std::unique_ptr<SV_SOCKET> socket(args->socket);
    MTPReceiver* r = args->receiver;
    MTPReceiverSlot& slot = r->slots[args->slot];
    Exchange(r, socket.get(), args->slot).Run();
    {
        // The master may no longer end this connection: its descriptor number is about to be free.
        std::lock_guard guard(slot.lock);
        slot.descriptor = -1;
        slot.ending = false;
    }
    slot.identified = false;
    svTcpClientClose(socket.get());  // ends the TLS session first
    slot.active = false;
    std::lock_guard guard(r->activeLock);
    --r->active;
    return 0;
}

// Starts a receiver for the connection in a free slot (threads that ended are cleared first); with none
// free it waits until one is or the receiver stops.
void StartReceiver(MTPReceiver* r, std::unique_ptr<SV_SOCKET> socket)
{
    for (;;) {
        for (uint32_t i = 0; i < r->limit; ++i) {
            MTPReceiverSlot& slot = r->slots[i];
            if (slot.thread == nullptr || slot.active) continue;
            uint32_t status = 0;
            if (VhbThrdGetStatus(slot.thread, &status) == 0 && (status & VHB_THREAD_STATUS_ENDED) != 0)
                VhbThrdDestroy(&slot.thread);
        }
        for (uint32_t i = 0; i < r->limit; ++i) {
            MTPReceiverSlot& slot = r->slots[i];
            if (slot.thread != nullptr || slot.active) continue;
            char name[16];
            std::snprintf(name, sizeof name, "ipR-%u", i);
            auto args = std::make_unique<ReceiverArgs>(ReceiverArgs{r, socket.get(), i});
            {
                std::lock_guard guard(slot.lock);
                slot.descriptor = socket->descriptor;
                slot.arrival = ++r->arrivals;
                slot.ending = false;
                svTcpConnectInfoPeer(socket.get(), slot.peerAddress, nullptr);
            }
            slot.identified = false;
            slot.active = true;
            {
                std::lock_guard guard(r->activeLock);
                ++r->active;
            }
            if (VhbThrdCreate(&slot.thread, 0, name, ReceiverThread, nullptr, MTP_RECEIVER_STACK,
                              reinterpret_cast<uintptr_t>(args.get()), 0, 0) != 0) {
                slot.active = false;
                std::lock_guard guard(r->activeLock);
                --r->active;
                svTcpClientClose(socket.get());
                return;
            }
            args.release();
            socket.release();
            return;
        }
        if (r->stop.load()) {
            svTcpClientClose(socket.get());
            return;
        }
        KtrioTimeDelay(100);
    }
}

uint32_t ActiveCount(MTPReceiver* r)
{
    std::lock_guard guard(r->activeLock);
    return r->active;
}

// With every slot taken and a peer waiting to be accepted: ends the oldest connection that has not
// identified itself, so that the newcomer gets a slot (it must identify itself in turn to keep it).
// Nothing while an earlier such end is still under way.
void MakeRoom(MTPReceiver* r, const SV_SOCKET& listener)
{
    pollfd waiting{static_cast<int>(listener.descriptor), POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0) return;
    MTPReceiverSlot* oldest = nullptr;
    uint64_t arrival = 0;
    for (uint32_t i = 0; i < r->limit; ++i) {
        MTPReceiverSlot& slot = r->slots[i];
        std::lock_guard guard(slot.lock);
        if (slot.descriptor == -1) continue;
        if (slot.ending) return;
        if (slot.identified.load() || (oldest != nullptr && slot.arrival >= arrival)) continue;
        oldest = &slot;
        arrival = slot.arrival;
    }
    if (oldest == nullptr) return;
    std::string peer;
    {
        std::lock_guard guard(oldest->lock);
        if (oldest->descriptor == -1 || oldest->arrival != arrival || oldest->identified.load()) return;
        oldest->ending = true;
        ++r->peersRefused;
        ::shutdown(static_cast<int>(oldest->descriptor), SHUT_RDWR);
        peer = oldest->peerAddress;
    }
    Say(r, 1, "MTP", MSG_MTP_PEER_REFUSED, peer.c_str(),
        "every receiver was taken and it had not identified itself; a new peer takes its place");
}

// The listening side: kernel, port check, bind; then accept while fewer than the limit are active.
uint32_t MasterThread(MM_VOID thread, uintptr_t arg1, uintptr_t, uintptr_t)
{
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    auto* r = reinterpret_cast<MTPReceiver*>(arg1);
    MM_VOID kernel = nullptr;
    SV_SOCKET listener;
    const char* address = r->address.empty() ? nullptr : r->address.c_str();
    RESULT rc = svTcpLoad(nullptr, 0, &kernel);
    if (rc == 0 && r->sslKernel != nullptr) rc = SSLEnable(r->sslKernel, kernel);
    if (rc == 0 && svTcpCheckPort(kernel, address != nullptr ? address : "127.0.0.1", r->port) == 1)
        rc = MTP_ERR_PORT_IN_USE;
    if (rc == 0) rc = svTcpSrvrBind(kernel, r->port, address, &listener, 0);
    r->startResult = rc;
    r->started = 1;
    if (rc == 0) {
        while (!r->stop.load()) {
            if (ActiveCount(r) >= r->limit) {
                MakeRoom(r, listener);
                KtrioTimeDelay(100);  // a further peer waits in the listen queue
                continue;
            }
            auto socket = std::make_unique<SV_SOCKET>();
            const RESULT accepted = svTcpSrvrOpen(&listener, r->acceptWait, r->dataTimeout, socket.get());
            if (accepted != 0) {
                if (accepted != SVTCP_ERR_READ_TIMEOUT) KtrioTimeDelay(100);
                continue;
            }
            if (r->stop.load()) {
                svTcpClientClose(socket.get());
                break;
            }
            StartReceiver(r, std::move(socket));
        }
        while (ActiveCount(r) > 0) KtrioTimeDelay(50);
        for (uint32_t i = 0; i < r->limit; ++i)
            if (r->slots[i].thread != nullptr) {
                for (uint32_t status = 0; VhbThrdGetStatus(r->slots[i].thread, &status) == 0 &&
                                          (status & VHB_THREAD_STATUS_ENDED) == 0;)
                    KtrioTimeDelay(10);
                VhbThrdDestroy(&r->slots[i].thread);
            }
        svTcpClientClose(&listener);
    }
    if (kernel != nullptr) {
        MM_VOID previous = nullptr;
        if (r->sslKernel != nullptr) SSLDisable(&previous, kernel);
        svTcpUnload(&kernel);
    }
    return 0;
}

}  // namespace

std::string ArchiveQueueFileName(uint32_t seconds, uint32_t slot, uint32_t turn)
{
    char name[16];
    if (turn < kTurns) {
        std::snprintf(name, sizeof name, "%08x.%02x%c", seconds, slot & 0xFF, kTurnCharacters[turn]);
    } else {
        const uint32_t extra = (turn - kTurns) % (kTurns * kTurns);
        std::snprintf(name, sizeof name, "%08x.%02x%c%c", seconds, slot & 0xFF, kTurnCharacters[extra / kTurns],
                      kTurnCharacters[extra % kTurns]);
    }
    return name;
}

RESULT MTPReceiverCreate(MTPReceiver** out, const char* address, uint16_t port, int32_t acceptWait,
                         int32_t dataTimeout, uint32_t limit, MTPReceiveCallback callback, const char* workFolder,
                         const char* agentName, uint32_t stackSize, const char* threadName, MM_VOID sslKernel,
                         const MTPReceiverContext& context)
{
    if (out == nullptr) return MTP_ERR_ARGUMENT;
    *out = nullptr;
    if (port == 0 || callback == nullptr || workFolder == nullptr || workFolder[0] == '\0') return MTP_ERR_ARGUMENT;
    auto r = std::make_unique<MTPReceiver>();
    r->address = address != nullptr ? address : "";
    r->port = port;
    r->acceptWait = acceptWait != 0 ? acceptWait : 20;
    r->dataTimeout = dataTimeout != 0 ? dataTimeout : 20;
    r->limit = limit != 0 ? limit : 40;
    r->callback = callback;
    r->workFolder = workFolder;
    r->agentName = agentName != nullptr ? std::string(agentName).substr(0, 40) : "";
    r->sslKernel = sslKernel;
    r->context = context;
    r->slots = std::make_unique<MTPReceiverSlot[]>(r->limit);
    r->folderSync = std::make_unique<FolderSyncGroup>(r->workFolder);
    // Temporary files of an earlier run were never confirmed: their senders still hold them.
    std::error_code error;
    for (std::filesystem::directory_iterator it(r->workFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == 'x' && it->is_regular_file(error)) KtrioDelete(it->path().c_str());
    }
    if (RESULT rc = VhbThrdCreate(&r->master, 0, threadName != nullptr ? threadName : MTP_MASTER_THREAD_NAME,
                                  MasterThread, nullptr, stackSize != 0 ? stackSize : MTP_RECEIVER_STACK,
                                  reinterpret_cast<uintptr_t>(r.get()), 0, 0);
        rc != 0)
        return rc;
    for (int polls = 0; polls < 100 && r->started.load() == 0; ++polls) KtrioTimeDelay(100);
    if (r->started.load() == 0 || r->startResult != 0) {
        const RESULT rc = r->started.load() == 0 ? MTP_ERR_TRANSFER : r->startResult;
        MTPReceiver* raw = r.release();
        MTPReceiverDestroy(&raw);
        return rc;
    }
    *out = r.release();
    return 0;
}

void MTPReceiverDestroy(MTPReceiver** receiver)
{
    if (receiver == nullptr || *receiver == nullptr) return;
    std::unique_ptr<MTPReceiver> r(*receiver);
    *receiver = nullptr;
    r->stop = true;
    if (r->master == nullptr) return;
    // A connection of our own wakes an accept that is waiting.
    if (r->startResult == 0 && r->started.load() != 0)
        svTcpCheckPort(nullptr, r->address.empty() ? "127.0.0.1" : r->address.c_str(), r->port);
    VhbThrdSetCommand(r->master, VHB_THREAD_CMD_STOP);
    for (uint32_t status = 0; VhbThrdGetStatus(r->master, &status) == 0 && (status & VHB_THREAD_STATUS_ENDED) == 0;)
        KtrioTimeDelay(100);
    VhbThrdDestroy(&r->master);
}

RESULT MTPReceiverRequirePeerCertificates(MM_VOID sslKernel, const char* trustedPem)
{
    if (trustedPem == nullptr) return SSL_ERR_NO_CERTIFICATE;
    auto* kernel = static_cast<SSL_KERNEL*>(KtrmmLock(sslKernel));
    if (kernel == nullptr) return KTRMM_ERR_MEMORY;
    RESULT rc = 0;
    if (SSL_CTX_load_verify_locations(kernel->serverContext, trustedPem, nullptr) != 1)
        rc = SSL_ERR_CERTIFICATE;
    else
        SSL_CTX_set_verify(kernel->serverContext, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    KtrmmUnlock(sslKernel);
    return rc;
}
