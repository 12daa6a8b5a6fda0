// One client connection to the messaging agent: TCP, or TLS with the server's certificate checked against a
// CA file and the host name or address the client dialled; requests with fresh transaction IDs, replies
// matched to them, and the events the agent pushes in between kept in arrival order. Every wait is bounded.
// Single-threaded: the owner calls Poll (or Call / NextEvent, which poll) and may add fd() to its own poll.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/wire/client_proto.h"

namespace qpwire {

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// A byte stream to the agent.
class Connection {
  public:
    // Connects to host:port (a name or an address); with `caFile` a TLS session whose server certificate must
    // chain to that CA and name the host. Null with *error on failure.
    static std::unique_ptr<Connection> Open(const std::string& host, uint16_t port, const std::string& caFile,
                                            std::string* error, int timeoutMs = 10000);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Write(std::string_view bytes, int timeoutMs);
    // Bytes that arrive within `timeoutMs` (empty when none came); *ended once the peer closed or failed.
    std::string Read(int timeoutMs, bool* ended);
    int fd() const { return fd_; }
    bool tls() const { return ssl_ != nullptr; }

  private:
    Connection() = default;
    bool Wait(short events, int timeoutMs) const;

    int fd_ = -1;
    std::shared_ptr<SSL_CTX> ctx_;  // shared by the process's connections to one CA
    std::unique_ptr<SSL, SslDeleter> ssl_;
};

class Session {
  public:
    Session(std::unique_ptr<Connection> connection, std::string host, uint16_t port);

    // Opens a connection and wraps it; null with *error on failure.
    static std::unique_ptr<Session> Connect(const std::string& host, uint16_t port, const std::string& caFile,
                                            std::string* error);

    // The login fields: the credentials enciphered with the system's credentials key, and the user agent.
    static Fields LoginFields(const std::string& user, const std::string& password, std::string* error);

    // Logs in; on success the session's DN is the one the agent replied. The reply, or none (*error).
    std::optional<Reply> Login(const std::string& user, const std::string& password, std::string* error);

    // Sends a request with a fresh transaction ID (appended as the last field); that ID.
    std::optional<std::string> Send(std::string_view command, Fields fields, std::string* error);
    // Send, then wait up to `timeoutMs` for the reply with that ID (events meanwhile are queued). A request
    // that got no reply in that time is given up: *unanswered (when given) is set, and its late reply is
    // dropped when it comes; the agent may still have carried it out.
    std::optional<Reply> Call(std::string_view command, Fields fields, std::string* error,
                              int timeoutMs = 30000, bool* unanswered = nullptr);
    // The reply to `transactionId` once it came (a reply without records answers the oldest request).
    std::optional<Reply> TakeReply(const std::string& transactionId);

    // Reads what arrives within `timeoutMs` and sorts it into replies and events. False once the connection
    // has ended (closed, failed, or broke the protocol: see error()).
    bool Poll(int timeoutMs);
    // The oldest queued event, waiting up to `timeoutMs` for one.
    std::optional<Event> NextEvent(int timeoutMs);
    std::deque<Event>& events() { return events_; }

    bool ended() const { return ended_; }
    const std::string& error() const { return error_; }
    const std::string& dn() const { return dn_; }
    int fd() const { return connection_->fd(); }

  private:
    std::unique_ptr<Connection> connection_;
    std::string host_;
    uint16_t port_ = 0;
    FrameReader reader_;
    std::deque<Event> events_;
    std::deque<Reply> replies_;
    std::deque<std::string> outstanding_;
    std::set<std::string> givenUp_;  // requests whose late replies are dropped
    uint32_t nextTransaction_ = 1;
    bool ended_ = false;
    std::string error_;
    std::string dn_;
};

}  // namespace qpwire
