/*
 * Drives the agent's client protocol over a non-blocking TCP socket, with TLS when a CA file is
 * given. Connection opens the socket, checks the peer's certificate and moves raw bytes under
 * deadlines. Session numbers requests, writes them through Connection, and pumps received bytes
 * through a FrameReader that splits them into replies and events. Poll is the one place that
 * reads: it queues what it finds, and Call and NextEvent run it until their own item turns up or
 * time runs out. Once the stream fails or closes, the session stays ended, yet replies and events
 * already queued can still be taken.
 */
#include "common/wire/client_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"

namespace qpwire {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 2.7 ms left gives 2, and a deadline already passed gives
// 0. It never returns a negative number, which poll() would take as waiting without limit.
int MillisLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Takes the oldest entry off OpenSSL's per-thread error queue, so a second call describes the next
// entry, not the same one.
std::string SslError(const char* what)
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::string(what) + ": " + text;
}

// A non-blocking TCP socket connected to host:port within the time, or -1 with *error.
int ConnectTcp(const std::string& host, uint16_t port, int timeoutMs, std::string* error)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
        *error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return -1;
    }
    // Frees the address list on each way out below.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
    *error = "cannot connect to " + host + ":" + std::to_string(port);
    // Tries the addresses in resolver order and returns the first that connects. timeoutMs counts
    // per address: with two silent addresses and 5000 ms, the call can take 10 s, plus the name
    // look-up. The reasons of failed attempts pile up in *error, which therefore holds text even
    // when a later address succeeds; only the returned descriptor tells the outcome.
    for (addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int soError = 0;
            socklen_t size = sizeof soError;
            // A refused connection also makes the socket writable, so poll() alone proves nothing;
            // SO_ERROR holds the real outcome. On a timeout soError stays 0 and no reason is added
            // to the message.
            if (poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) == 0 &&
                soError == 0)
                return fd;
            if (soError != 0) *error += std::string(": ") + std::strerror(soError);
        } else {
            *error += std::string(": ") + std::strerror(errno);
        }
        close(fd);
    }
    return -1;
}

// The client context for servers that chain to `caFile`, one per file for the whole process: making a
// context and reading the CA file cost more than a handshake, which a load of many connections feels.
std::shared_ptr<SSL_CTX> ClientContext(const std::string& caFile, std::string* error)
{
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<SSL_CTX>> contexts;
    // Held while the CA file is read, so threads asking for the same file at once build its
    // context only once.
    std::lock_guard guard(lock);
    if (auto found = contexts.find(caFile); found != contexts.end()) return found->second;
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        *error = SslError("TLS set-up failed");
        return nullptr;
    }
    if (SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1) {
        *error = SslError(("cannot load the CA file " + caFile).c_str());
        return nullptr;
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // Only a fully set-up context is stored, so a failed load is tried again on the next call. A
    // stored one is found by path alone: later changes to the file's contents are not seen by this
    // process.
    contexts.emplace(caFile, context);
    return context;
}

}  // namespace

// ---- Connection -------------------------------------------------------------------------------------------

std::unique_ptr<Connection> Connection::Open(const std::string& host, uint16_t port, const std::string& caFile,
                                             std::string* error, int timeoutMs)
{
    // From here the object owns the descriptor, so the early returns below close it through the
    // destructor.
    std::unique_ptr<Connection> c(new Connection);
    c->fd_ = ConnectTcp(host, port, timeoutMs, error);
    if (c->fd_ < 0) return nullptr;
    if (caFile.empty()) return c;

    c->ctx_ = ClientContext(caFile, error);
    if (!c->ctx_) return nullptr;
    c->ssl_.reset(SSL_new(c->ctx_.get()));
    if (!c->ssl_ || SSL_set_fd(c->ssl_.get(), c->fd_) != 1) {
        *error = SslError("TLS set-up failed");
        return nullptr;
    }
    // The certificate must name what was dialled: an address through its IP entries, a name through DNS.
    in6_addr scratch{};
    // An in6_addr has room for either address family; the parsed value itself is not used, only
    // whether parsing worked.
    const bool isAddress = inet_pton(AF_INET, host.c_str(), &scratch) == 1 || inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
    const int named = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c->ssl_.get()), host.c_str())
                                : SSL_set1_host(c->ssl_.get(), host.c_str());
    if (named != 1) {
        *error = "cannot check the server's name " + host;
        return nullptr;
    }
    // The server name extension may carry only DNS names, not literal addresses.
    if (!isAddress) SSL_set_tlsext_host_name(c->ssl_.get(), host.c_str());
    // The handshake gets a fresh timeoutMs, on top of the time the TCP connect took.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const int rc = SSL_connect(c->ssl_.get());
        if (rc == 1) return c;
        const int why = SSL_get_error(c->ssl_.get(), rc);
        // On a non-blocking socket SSL_connect stops whenever it needs the peer; it is called
        // again once the socket is ready in the direction it asked for.
        if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) &&
            c->Wait(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, MillisLeft(end)))
            continue;
        const long verify = SSL_get_verify_result(c->ssl_.get());
        *error = verify != X509_V_OK ? std::string("the server's certificate was refused: ") +
                                           X509_verify_cert_error_string(verify)
                                     : SslError("TLS handshake failed");
        return nullptr;
    }
}

// SSL_set_fd leaves the descriptor with its caller, so it is closed here, after the TLS object
// that uses it is gone.
Connection::~Connection()
{
    ssl_.reset();
    if (fd_ >= 0) close(fd_);
}

// A time of 0 counts as expired and returns false without polling. True can also mean an error or
// hang-up on the socket; the caller's next read or write then reports it.
bool Connection::Wait(short events, int timeoutMs) const
{
    pollfd p{fd_, events, 0};
    return timeoutMs > 0 && poll(&p, 1, timeoutMs) == 1;
}

// One deadline covers the whole text, however many pieces it goes out in. After false, part of the
// bytes may have been sent already, so the stream cannot be used for another request.
bool Connection::Write(std::string_view bytes, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!bytes.empty()) {
        if (ssl_) {
            size_t written = 0;
            const int rc = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
            if (rc == 1) {
                bytes.remove_prefix(written);
                continue;
            }
            const int why = SSL_get_error(ssl_.get(), rc);
            // TLS may need to read before it can write. The retry passes the same pointer and
            // length, as OpenSSL requires, because `bytes` moves only after a success.
            if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) &&
                Wait(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, MillisLeft(end)))
                continue;
            return false;
        }
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process.
        const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!Wait(POLLOUT, MillisLeft(end))) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Returns the first bytes available, up to 16384. An empty result with *ended untouched means the
// time ran out; *ended is set when the peer closed or the read failed. Reading comes before
// waiting, since TLS may hold decrypted bytes that poll() cannot see, and so a timeout of 0 still
// picks up what is there.
std::string Connection::Read(int timeoutMs, bool* ended)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[16384];
    while (true) {
        if (ssl_) {
            size_t got = 0;
            const int rc = SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &got);
            if (rc == 1) return std::string(buffer, got);
            const int why = SSL_get_error(ssl_.get(), rc);
            if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
                if (Wait(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, MillisLeft(end))) continue;
                return {};
            }
            *ended = true;
            return {};
        }
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) return std::string(buffer, static_cast<size_t>(n));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (Wait(POLLIN, MillisLeft(end))) continue;
            return {};
        }
        *ended = true;
        return {};
    }
}

// ---- Session ----------------------------------------------------------------------------------------------

Session::Session(std::unique_ptr<Connection> connection, std::string host, uint16_t port)
    : connection_(std::move(connection)), host_(std::move(host)), port_(port)
{
}

std::unique_ptr<Session> Session::Connect(const std::string& host, uint16_t port, const std::string& caFile,
                                          std::string* error)
{
    auto connection = Connection::Open(host, port, caFile, error);
    if (!connection) return nullptr;
    return std::make_unique<Session>(std::move(connection), host, port);
}

// An empty result signals failure, as a success holds two fields. For user "bob" and password "pw"
// the text enciphered is "bob::pw".
Fields Session::LoginFields(const std::string& user, const std::string& password, std::string* error)
{
    // "user:dn:password" with an empty DN: the agent resolves the login name itself.
    std::string plain = user + "::" + password;
    char* sealed = nullptr;
    const RESULT rc = EncryptEncodeAttribute(1, plain.c_str(), &sealed);
    std::fill(plain.begin(), plain.end(), '\0');
    if (rc != 0 || sealed == nullptr) {
        *error = "cannot encipher the credentials (code " + std::to_string(rc) + ")";
        return {};
    }
    Fields fields{Field::Text("QP_A_PARM1", sealed), Field::Text("QP_A_SZ_USER_AGENT", "VHBMX (Linux; qpclient)")};
    // The field above holds its own copy of the text, so the buffer can be released here.
    MemFree_t(&sealed);
    return fields;
}

std::optional<Reply> Session::Login(const std::string& user, const std::string& password, std::string* error)
{
    Fields fields = LoginFields(user, password, error);
    if (fields.empty()) return std::nullopt;
    auto reply = Call("login", std::move(fields), error);
    // A reply without a result code does not equal 0, so dn_ changes only on an explicit success.
    if (reply && reply->Result() == 0u) dn_ = TextOf(reply->fields, "QP_A_SZ_DN");
    return reply;
}

// Sends without waiting and returns the transaction ID under which TakeReply later finds the
// answer. The ID joins outstanding_ only after a complete write, and in sending order, which Poll
// relies on for replies that carry no ID.
std::optional<std::string> Session::Send(std::string_view command, Fields fields, std::string* error)
{
    if (ended_) {
        *error = error_.empty() ? "the connection has ended" : error_;
        return std::nullopt;
    }
    const std::string id = std::to_string(nextTransaction_++);
    fields.push_back(Field::Text("QP_A_SZ_TRANSACTION_ID", id));
    if (!connection_->Write(BuildRequest(command, fields, host_, port_), 30000)) {
        // The agent may have received half a request, so nothing more can follow on this
        // connection.
        ended_ = true;
        error_ = *error = "the request could not be sent";
        return std::nullopt;
    }
    outstanding_.push_back(id);
    return id;
}

// Replies to other requests stay queued, so several can be in flight and be collected in a
// different order.
std::optional<Reply> Session::TakeReply(const std::string& transactionId)
{
    for (auto it = replies_.begin(); it != replies_.end(); ++it) {
        if (it->TransactionId() != transactionId) continue;
        Reply reply = std::move(*it);
        replies_.erase(it);
        return reply;
    }
    return std::nullopt;
}

std::optional<Reply> Session::Call(std::string_view command, Fields fields, std::string* error, int timeoutMs,
                                   bool* unanswered)
{
    if (unanswered != nullptr) *unanswered = false;
    const auto id = Send(command, std::move(fields), error);
    if (!id) return std::nullopt;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Looked for before ended_ is tested, so a reply that arrived together with the close is
        // still returned.
        if (auto reply = TakeReply(*id)) return reply;
        if (ended_) {
            *error = error_.empty() ? "the connection ended before the reply" : error_;
            return std::nullopt;
        }
        if (Clock::now() >= end) {
            *error = "no reply within " + std::to_string(timeoutMs / 1000) + " s";
            if (unanswered != nullptr) *unanswered = true;
            // Not waited for any more: a reply without records then answers the next request.
            std::erase(outstanding_, *id);
            // Remembered so that Poll drops the reply if it still comes, instead of queueing it
            // for nobody.
            givenUp_.insert(*id);
            return std::nullopt;
        }
        Poll(MillisLeft(end));
    }
}

// Does one read, then sorts the complete frames into events_ and replies_. True means only that
// the connection is still open, even if nothing arrived; false means it has ended.
bool Session::Poll(int timeoutMs)
{
    if (ended_) return false;
    bool closed = false;
    const std::string bytes = connection_->Read(timeoutMs, &closed);
    reader_.Feed(bytes);
    while (true) {
        Frame frame;
        std::string problem;
        // One read may hold several frames or just part of one; the reader keeps the remainder.
        // Passing `closed` lets a body that runs to the end of the stream count as complete.
        const auto status = reader_.Next(&frame, &problem, closed);
        if (status == FrameReader::Status::Error) {
            ended_ = true;
            error_ = "protocol error: " + problem;
            return false;
        }
        if (status == FrameReader::Status::NeedMore) break;
        if (frame.kind == Frame::Kind::Event) {
            events_.push_back(std::move(frame.event));
            continue;
        }
        // A reply without records (an error status) answers the oldest request still waiting.
        std::string id = frame.reply.protocol ? frame.reply.TransactionId() : "";
        if (id.empty() && !outstanding_.empty()) id = outstanding_.front();
        // Gives such a reply the ID it was matched to, so TakeReply finds it like one with
        // records.
        if (!frame.reply.protocol) frame.reply.fields.push_back(Field::Text("QP_A_SZ_TRANSACTION_ID", id));
        std::erase(outstanding_, id);
        if (givenUp_.erase(id) != 0) continue;
        replies_.push_back(std::move(frame.reply));
    }
    // Handled after the loop so that frames received just before the close are queued first.
    if (closed) {
        ended_ = true;
        if (error_.empty()) error_ = "the agent closed the connection";
        return false;
    }
    return true;
}

// Events queued earlier, also those that came in while Call waited for a reply, are returned at
// once in order of arrival, even after the session has ended.
std::optional<Event> Session::NextEvent(int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (events_.empty() && !ended_ && Clock::now() < end) Poll(MillisLeft(end));
    if (events_.empty()) return std::nullopt;
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

}  // namespace qpwire
