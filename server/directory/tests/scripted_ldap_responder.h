// A scripted LDAP responder for tests of the answers no real directory server here gives: it listens on a
// free port of 127.0.0.1 and answers simple binds and compares by the entry's DN from a script of result
// codes and diagnostic texts (everything else gets "unwilling to perform"). Stops with its destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace dirtest {

// Plays the server side of LDAP on a loopback socket, with results looked up by DN. One thread
// polls the listener and its clients, collects each client's bytes until a whole BER message is
// there, and sends back the reply built for it. The constructor has the socket listening before
// that thread starts, so a test may connect as soon as it knows the port.
struct ScriptedAnswer {
    int code;
    std::string text;
};

// While the thread runs, only stop_ is written from outside it. The scripts, the listener and the
// port are set before it starts, and the client list belongs to it until the destructor has joined
// it.
class ScriptedLdapResponder {
  public:
    // Answers for binds (by bind DN) and compares (by entry DN); an unscripted bind succeeds without text.
    ScriptedLdapResponder(std::map<std::string, ScriptedAnswer> binds, std::map<std::string, ScriptedAnswer> compares)
        : binds_(std::move(binds)), compares_(std::move(compares))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which makes the system pick a free one;
        // getsockname then tells which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The join comes before the closes, since the thread may still be polling these descriptors.
    // It notices the flag after at most about one 50 ms poll when idle.
    ~ScriptedLdapResponder()
    {
        stop_ = true;
        thread_.join();
        for (int fd : clients_) ::close(fd);
        ::close(listener_);
    }
    uint16_t port() const { return port_; }

  private:
    using Bytes = std::vector<uint8_t>;

    // Lengths below 128 take one byte, longer ones 0x82 and two bytes: 300 becomes 82 01 2C.
    // Content must therefore stay under 65536 bytes.
    static Bytes Tlv(uint8_t tag, const Bytes& content)
    {
        Bytes out{tag};
        if (content.size() < 128) {
            out.push_back(static_cast<uint8_t>(content.size()));
        } else {
            out.push_back(0x82);
            out.push_back(static_cast<uint8_t>(content.size() >> 8));
            out.push_back(static_cast<uint8_t>(content.size()));
        }
        out.insert(out.end(), content.begin(), content.end());
        return out;
    }
    static Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

    // One TLV at `pos` of `data`: its tag, and its content as [start, end). False when incomplete.
    static bool Read(const Bytes& data, size_t& pos, uint8_t& tag, size_t& start, size_t& end)
    {
        if (pos + 2 > data.size()) return false;
        tag = data[pos];
        size_t length = data[pos + 1];
        size_t header = 2;
        // With the high bit set, the low seven bits tell how many length bytes follow. For 82 01
        // 2C that is two, giving 0x012C = 300 and a header of 4 bytes. One to three length bytes
        // are accepted.
        if (length & 0x80) {
            const size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 3 || pos + 2 + bytes > data.size()) return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = (length << 8) | data[pos + 2 + i];
            header += bytes;
        }
        if (pos + header + length > data.size()) return false;
        start = pos + header;
        end = start + length;
        // The position moves only on success, so a caller can try again from the same place once
        // more bytes have arrived.
        pos = end;
        return true;
    }

    // An empty result means that nothing is sent, either because the message could not be read or
    // because it was an unbind.
    Bytes Answer(const Bytes& message, bool* close)
    {
        size_t pos = 0, start = 0, end = 0;
        uint8_t tag = 0;
        if (!Read(message, pos, tag, start, end) || tag != 0x30) return {};
        size_t inner = start, idStart = 0, idEnd = 0, opStart = 0, opEnd = 0;
        uint8_t idTag = 0, opTag = 0;
        if (!Read(message, inner, idTag, idStart, idEnd) || !Read(message, inner, opTag, opStart, opEnd)) return {};
        // The message ID is echoed as its raw bytes, so the client can match the reply whatever
        // the width of the number.
        const Bytes id(message.begin() + idStart, message.begin() + idEnd);
        auto reply = [&](uint8_t responseTag, const ScriptedAnswer& answer) {
            // An LDAP result holds the code, the matched DN (empty here) and the diagnostic text,
            // in this order. The code is written as a single byte, so scripted codes must be below
            // 128.
            Bytes op = Tlv(0x0A, {static_cast<uint8_t>(answer.code)});
            const Bytes dn = Tlv(0x04, {});
            const Bytes text = Tlv(0x04, Text(answer.text));
            op.insert(op.end(), dn.begin(), dn.end());
            op.insert(op.end(), text.begin(), text.end());
            Bytes body = Tlv(0x02, id);
            const Bytes wrapped = Tlv(responseTag, op);
            body.insert(body.end(), wrapped.begin(), wrapped.end());
            return Tlv(0x30, body);
        };
        // The entry DN: the second element of a bind (after the version), the first of a compare.
        auto firstText = [&](size_t from, int skip) {
            size_t p = from, s = 0, e = 0;
            uint8_t t = 0;
            // Reads skip + 1 elements and keeps the last: with skip 1 the bind version is passed
            // over and the DN remains. A missing element gives an empty DN.
            for (int i = 0; i <= skip; ++i)
                if (!Read(message, p, t, s, e)) return std::string();
            return std::string(message.begin() + s, message.begin() + e);
        };
        if (opTag == 0x42) {  // unbind
            *close = true;
            return {};
        }
        if (opTag == 0x60) {
            const auto found = binds_.find(firstText(opStart, 1));
            return reply(0x61, found != binds_.end() ? found->second : ScriptedAnswer{0, ""});
        }
        if (opTag == 0x6E) {
            const auto found = compares_.find(firstText(opStart, 0));
            // An unscripted compare answers 5, the LDAP code for "compare false".
            return reply(0x6F, found != compares_.end() ? found->second : ScriptedAnswer{5, ""});
        }
        return reply(static_cast<uint8_t>(opTag + 1), {53, ""});
    }

    void Serve()
    {
        // Bytes received but not yet forming a whole message, kept by descriptor between rounds.
        std::map<int, Bytes> pending;
        while (!stop_) {
            // The list is rebuilt each round because clients come and go. Entry 0 is the listener,
            // and a client accepted in this round is first polled in the next.
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client >= 0) clients_.push_back(client);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int fd = fds[i].fd;
                uint8_t buffer[4096];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                bool close = got <= 0;
                if (got > 0) {
                    Bytes& data = pending[fd];
                    data.insert(data.end(), buffer, buffer + got);
                    // TCP keeps no message borders: one receive may bring several messages or part
                    // of one. The loop answers the complete ones and leaves the rest in the
                    // buffer.
                    for (;;) {
                        size_t pos = 0, start = 0, end = 0;
                        uint8_t tag = 0;
                        if (!Read(data, pos, tag, start, end)) break;
                        const Bytes message(data.begin(), data.begin() + pos);
                        data.erase(data.begin(), data.begin() + pos);
                        const Bytes answer = Answer(message, &close);
                        if (!answer.empty()) ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                    }
                }
                if (close) {
                    ::close(fd);
                    // The system may give the same descriptor number to the next client, which
                    // must not inherit these bytes.
                    pending.erase(fd);
                    std::erase(clients_, fd);
                }
            }
        }
    }

    std::map<std::string, ScriptedAnswer> binds_;
    std::map<std::string, ScriptedAnswer> compares_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> clients_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace dirtest
