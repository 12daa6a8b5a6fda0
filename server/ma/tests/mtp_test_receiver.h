// A small receiver of the transfer protocol for the tests, written from the protocol's receiver rules
// (5.7 peers): hello (with TLS when configured and asked for), file header, acknowledged data packets,
// "stored", no-operation and quit. It serves one connection at a time on 127.0.0.1 and a free port, keeps
// every stored file in memory, and can be told to misbehave for the next transfers.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/base/types.h"
#include "server/net/socket/socket.h"

namespace mtptest {

// What the receiver does with one transfer.
enum class Behaviour {
    Store,           // store and answer 3
    Refuse,          // read the file, answer 7
    DropMidFile,     // close the connection after the first data packet
    Stall,           // read the file, never answer
    StoredAtHeader,  // answer the file header with 3 (it "already has" the file)
    RetryFirstBlock, // answer the first data packet with 10 (send it again), then store
    OneAtATime,      // store, but end the exchange when more is waiting after the last packet (no window)
};

struct Received {
    std::vector<uint8_t> bytes;
    bool overTls = false;
    std::vector<uint32_t> blocks;  // data packet sizes as they came (none for a raw transfer)
};

class Receiver {
public:
    // With a certificate and key (PEM) the receiver offers TLS. `version` is the protocol version it
    // announces: 5.7, 5.6 (no answer to the file header) or any other (raw file bytes, no packets).
    explicit Receiver(const std::string& certificatePem = "", const std::string& keyPem = "",
                      uint16_t version = 0x0507);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    uint16_t port() const { return port_; }
    // Behaviours for the next transfers, in order; afterwards every transfer is stored.
    void Plan(std::initializer_list<Behaviour> behaviours);
    void PlanRepeated(Behaviour behaviour, size_t count);
    std::vector<Received> Files();
    uint32_t Transfers() const { return transfers_; }  // file headers seen
    uint32_t Connections() const { return connections_; }
    uint32_t Quits() const { return quits_; }
    std::string SenderName();
    std::string ReceiverNameAsked();  // string 2 of the sender's hello

private:
    void Run();
    void Serve(SV_SOCKET* socket);
    bool ReadExact(SV_SOCKET* socket, void* buffer, size_t size, bool idleOk);
    bool Reply(SV_SOCKET* socket, uint16_t type, uint16_t flags = 0, const std::vector<uint8_t>& data = {});
    Behaviour Next();

    MM_VOID socketKernel_ = nullptr;
    MM_VOID sslKernel_ = nullptr;
    bool tls_ = false;
    SV_SOCKET listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::deque<Behaviour> plan_;
    std::vector<Received> files_;
    std::string helloName_;
    std::string helloAsked_;
    std::atomic<uint32_t> transfers_{0};
    std::atomic<uint32_t> connections_{0};
    std::atomic<uint32_t> quits_{0};
    uint16_t version_ = 0x0507;
    std::thread thread_;
};

}  // namespace mtptest
