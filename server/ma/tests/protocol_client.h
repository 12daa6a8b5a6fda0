// A test client of the client/server protocol written from the wire format alone: builds request bodies
// of form groups, sends them over plain TCP or TLS (OpenSSL, server checked against a given CA) to
// 127.0.0.1, and reads a reply's status, headers and records. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace matest {

inline std::string Encode(const std::string& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += char(c);
        else if (c == ' ') out += '+';
        else out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

// One form group.
inline std::string Group(const std::string& tag, const std::string& value, unsigned type = 10, char method = '0')
{
    return "&tag=" + tag + "&cmd=" + std::string(1, method) + "&val=" + Encode(value) + "&type=" + std::to_string(type);
}

inline std::string Post(const std::string& command, const std::string& body, uint16_t port)
{
    return "POST /" + command + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n" + body + "\r\n";
}

// A decoded reply record: texts as text, numbers as decimal text, nested arrays as their records.
struct Record {
    unsigned type = 0;
    unsigned method = 0;
    std::string tag;
    std::string value;
    std::vector<Record> nested;
};

struct Reply {
    int status = 0;            // 0 when nothing came
    std::string head;          // status line and headers
    std::string body;          // raw bytes after the headers (as far as read)
    std::vector<Record> records;
    bool ended = false;        // the zero byte was read
    std::string Value(const std::string& tag) const
    {
        for (const auto& r : records)
            if (r.tag == tag) return r.value;
        return "(none)";
    }
    const Record* Find(const std::string& tag) const
    {
        for (const auto& r : records)
            if (r.tag == tag) return &r;
        return nullptr;
    }
};

// An event the agent pushed onto a logged-in connection (type 101-121), decoded as far as the tests look.
struct Event {
    uint32_t type = 0;
    std::string source;  // the user or text the event is about
    std::string guid;    // the conference, for conference events
    uint32_t status = 0; // 103: the new status
    uint32_t flags = 0;
    std::string text;    // message body, invitation text
};

class Connection {
  public:
    // Connects to 127.0.0.1:port; with `caFile` a TLS session is made and the server checked against it.
    // `receiveBuffer` (bytes, 0: the system's) bounds what the system takes in for a client that stops
    // reading.
    Connection(uint16_t port, const std::string& caFile = "", int receiveBuffer = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        if (caFile.empty()) {
            ok_ = true;
            return;
        }
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        SSL_set1_host(ssl_, "127.0.0.1");
        timeval limit{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ok_ = SSL_connect(ssl_) == 1;
    }
    ~Connection()
    {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
        if (fd_ >= 0) close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return ok_; }
    bool Send(const std::string& bytes)
    {
        if (ssl_ != nullptr) return SSL_write(ssl_, bytes.data(), int(bytes.size())) == int(bytes.size());
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Up to `n` more bytes within the time left; empty at the end of the stream or the time.
    std::string ReadSome(size_t n = 4096, int seconds = 10)
    {
        if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, seconds * 1000) <= 0) return {};
        }
        std::string buffer(n, '\0');
        const int got = ssl_ != nullptr ? SSL_read(ssl_, buffer.data(), int(n)) : int(recv(fd_, buffer.data(), n, 0));
        if (got <= 0) return {};
        buffer.resize(size_t(got));
        return buffer;
    }
    // Everything until the peer closes (bounded).
    std::string ReadToEnd()
    {
        std::string all;
        for (int i = 0; i < 10000; ++i) {
            std::string more = ReadSome();
            if (more.empty()) break;
            all += more;
        }
        return all;
    }
    // True when the peer closed the connection (within the wait).
    bool Closed()
    {
        return ReadSome(1, 10).empty();
    }

    // Reads one reply: headers, then records up to the zero byte (protocol replies) or to the end of the
    // stream (other replies).
    Reply Read()
    {
        Reply reply;
        // Events pushed before the reply are kept for NextEvent.
        while (true) {
            TakeEvents();
            if (!pending_.empty() && pending_[0] == 'H') break;
            std::string more = ReadSome();
            if (more.empty()) return reply;
            pending_ += more;
        }
        size_t headEnd;
        while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
            std::string more = ReadSome();
            if (more.empty()) return reply;
            pending_ += more;
        }
        reply.head = pending_.substr(0, headEnd + 4);
        pending_.erase(0, headEnd + 4);
        reply.status = std::atoi(reply.head.c_str() + 9);
        const bool protocol = reply.head.find("Pragma: no-cache") != std::string::npos && reply.status == 200;
        if (!protocol) {
            size_t length = std::string::npos;
            if (size_t at = reply.head.find("Content-Length: "); at != std::string::npos)
                length = std::stoul(reply.head.substr(at + 16));
            else if (reply.status == 500)
                length = 0;  // a status 500 carries no body: the connection may go on
            while (pending_.size() < length) {
                std::string more = ReadSome();
                if (more.empty()) break;
                pending_ += more;
            }
            reply.body = pending_.substr(0, length);
            pending_.erase(0, std::min(length, pending_.size()));
            return reply;
        }
        size_t at = 0;
        while (true) {
            if (ParseRecords(&at, 0, &reply.records, true)) {
                reply.ended = true;
                reply.body = pending_.substr(0, at);
                pending_.erase(0, at);
                return reply;
            }
            std::string more = ReadSome();
            if (more.empty()) return reply;
            pending_ += more;
            at = 0;
            reply.records.clear();
        }
    }

    // The next pushed event (bounded wait); type 0 when none came. Status changes (103) are skipped when
    // `skipStatus` is set.
    Event NextEvent(bool skipStatus = false, int seconds = 10)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (true) {
            TakeEvents();
            while (!events_.empty()) {
                Event event = events_.front();
                events_.erase(events_.begin());
                if (!(skipStatus && event.type == 103)) return event;
            }
            if (std::chrono::steady_clock::now() >= end) return {};
            std::string more = ReadSome(4096, 1);
            if (!more.empty()) pending_ += more;
        }
    }

  private:
    // Moves every complete event at the front of the pending bytes into events_.
    void TakeEvents()
    {
        while (pending_.size() >= 4 && pending_[0] != 'H') {
            size_t at = 0;
            Event event;
            if (!ParseEvent(&at, &event)) return;
            pending_.erase(0, at);
            events_.push_back(std::move(event));
        }
    }
    bool EventText(size_t* at, std::string* text)
    {
        if (!Have(*at, 4)) return false;
        const uint32_t n = Little(*at);
        if (n > 1 << 20) return Fail();
        if (!Have(*at + 4, n)) return false;
        *text = n == 0 ? "" : pending_.substr(*at + 4, n - 1);
        *at += 4 + n;
        return true;
    }
    bool EventWord(size_t* at, uint32_t* word, size_t size = 4)
    {
        if (!Have(*at, size)) return false;
        *word = size == 4 ? Little(*at) : uint32_t(uint8_t(pending_[*at]) | uint8_t(pending_[*at + 1]) << 8);
        *at += size;
        return true;
    }
    bool ParseEvent(size_t* at, Event* event)
    {
        if (!EventWord(at, &event->type)) return false;
        if (event->type < 101 || event->type > 121) return Fail();
        if (!EventText(at, &event->source)) return false;
        switch (event->type) {
            case 103: return EventWord(at, &event->status, 2) && EventText(at, &event->text);
            case 101:
            case 114:
            case 115: return true;
            default: break;
        }
        if (!EventText(at, &event->guid)) return false;
        const uint32_t t = event->type;
        if ((t == 106 || t == 107 || t == 108 || t == 109 || t == 121) && !EventWord(at, &event->flags)) return false;
        if ((t == 108 || t == 109 || t == 117 || t == 121) && !EventText(at, &event->text)) return false;
        uint32_t size = 0;
        if (t == 109 && !EventWord(at, &size)) return false;
        return true;
    }

    bool Have(size_t at, size_t n) const { return at + n <= pending_.size(); }
    uint32_t Little(size_t at) const
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(pending_[at + i]);
        return v;
    }
    // Parses records from *at: `count` of them, or (top) up to the zero byte. False when bytes are missing.
    bool ParseRecords(size_t* at, uint32_t count, std::vector<Record>* out, bool top)
    {
        for (uint32_t i = 0; top || i < count; ++i) {
            if (!Have(*at, 1)) return false;
            Record r;
            r.type = uint8_t(pending_[*at]);
            if (top && r.type == 0) {
                ++*at;
                return true;
            }
            if (!Have(*at, 6)) return false;
            r.method = uint8_t(pending_[*at + 1]);
            const uint32_t tagLength = Little(*at + 2);
            *at += 6;
            if (tagLength > 64 || !Have(*at, tagLength)) return tagLength > 64 ? Fail() : false;
            r.tag = pending_.substr(*at, tagLength ? tagLength - 1 : 0);
            *at += tagLength;
            if (!Have(*at, 4)) return false;
            const uint32_t word = Little(*at);
            *at += 4;
            if (r.type == 9 || r.type == 12) {
                r.value = std::to_string(word);
                if (!ParseRecords(at, word, &r.nested, false)) return false;
            } else if (r.type == 10 || r.type == 13) {
                if (!Have(*at, word)) return false;
                r.value = word == 0 ? "" : pending_.substr(*at, word - 1);
                *at += word;
            } else {
                r.value = std::to_string(word);
            }
            out->push_back(std::move(r));
        }
        return true;
    }
    bool Fail()
    {
        ADD_FAILURE() << "malformed reply or event";
        pending_.clear();
        return false;
    }

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool ok_ = false;
    std::string pending_;
    std::vector<Event> events_;
};

}  // namespace matest
