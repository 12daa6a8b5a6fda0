/*
 * Carries HTTP traffic over one TCP socket, plain or through OpenSSL. Connect ends in
 * ConnectAddress, StartTls may then add a session, and from there Send and ReceiveRaw choose TLS
 * or plain by whether session_ is set. ReadLine serves the headers from lineBuffer_, which may
 * already hold the body's first bytes, so the caller empties it with TakeBuffered before going on
 * with Receive. pendingCr_ links these readers: it remembers that an LF still to come belongs to
 * the last line.
 */
#include "install/hostxfer/http_connection.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kSendTries = 30;
constexpr int kReceiveWaitSeconds = 5;
constexpr int kReceiveTotalSeconds = 30;
constexpr DWORD kHandshakeTimeoutMs = 30000;

// Waits until the socket is readable (read true) or writable; true when it is.
bool WaitReady(SOCKET socket, bool read, int seconds)
{
    // A time-out gives 0 and an error a negative value; comparing with 1 makes both count as not
    // ready.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval wait{seconds, 0};
    return select(0, read ? &set : nullptr, read ? nullptr : &set, nullptr, &wait) == 1;
}

}  // namespace

XFER_RESULT HttpConnection::ConnectAddress(uint32_t address, uint16_t port)
{
    Close();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return XFER_ERR_SOCKET;
    socket_ = s;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = address;
    if (connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        Close();
        return XFER_ERR_CONNECT;
    }
    return XFER_OK;
}

XFER_RESULT HttpConnection::Connect(const std::string& host, uint16_t port)
{
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return XFER_ERR_CONNECT;
        // The hints ask for AF_INET only, which makes this cast valid; the address is copied out
        // before the list is freed.
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    return ConnectAddress(address.s_addr, port);
}

bool HttpConnection::StartTls(ssl_ctx_st* context, const std::string& host)
{
    if (socket_ == ~uintptr_t(0) || !context) return false;
    // The handshake runs on the blocking socket; these bounds keep a silent server from holding it.
    const DWORD timeout = kHandshakeTimeoutMs;
    // Both limits stay on the socket after the handshake, so they bound later reads and writes
    // too.
    setsockopt(SOCKET(socket_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
    setsockopt(SOCKET(socket_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
    session_ = StartClientSession(context, socket_, host);
    return session_ != nullptr;
}

bool HttpConnection::Send(const std::string& data)
{
    size_t sent = 0;
    // Each pass uses up one of the 30 tries, a successful one too. Empty data sends nothing and
    // counts as sent.
    for (int attempt = 0; attempt < kSendTries && sent < data.size(); ++attempt) {
        if (!WaitReady(SOCKET(socket_), false, 1)) continue;
        const int piece = int(std::min<size_t>(data.size() - sent, 1 << 20));
        const int n = session_ ? SSL_write(session_.get(), data.data() + sent, piece)
                               : send(SOCKET(socket_), data.data() + sent, piece, 0);
        if (n > 0) {
            sent += size_t(n);
        } else if (!session_ && WSAGetLastError() == WSAEWOULDBLOCK) {
            Sleep(100);
        } else {
            return false;
        }
    }
    return sent == data.size();
}

int HttpConnection::ReceiveRaw(void* buffer, size_t size)
{
    const int want = int(std::min<size_t>(size, 1 << 20));
    // Bytes that OpenSSL has already decrypted no longer show in select, so waiting first could
    // time out with data at hand.
    if (session_ && SSL_pending(session_.get()) > 0) return SSL_read(session_.get(), buffer, want);
    // The waits start at 0, 5, 10, 15, 20 and 25 s, six in all. An incomplete TLS record uses one
    // up as well.
    for (int waited = 0; waited < kReceiveTotalSeconds; waited += kReceiveWaitSeconds) {
        if (!WaitReady(SOCKET(socket_), true, kReceiveWaitSeconds)) continue;
        if (session_) {
            const int n = SSL_read(session_.get(), buffer, want);
            if (n > 0) return n;
            const int error = SSL_get_error(session_.get(), n);
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            if (error == SSL_ERROR_WANT_READ) continue;  // a record not yet complete
            // A peer that closes without TLS close-notify ends the body like a plain close.
            return error == SSL_ERROR_SYSCALL && WSAGetLastError() == 0 ? 0 : -1;
        }
        const int n = recv(SOCKET(socket_), static_cast<char*>(buffer), want, 0);
        return n >= 0 ? n : -1;
    }
    return -1;
}

int HttpConnection::Receive(void* buffer, size_t size)
{
    if (socket_ == ~uintptr_t(0)) return -1;
    // Bytes the line reader buffered come first.
    if (readPos_ < readEnd_) {
        const size_t n = std::min(size, readEnd_ - readPos_);
        std::memcpy(buffer, lineBuffer_ + readPos_, n);
        readPos_ += n;
        return int(n);
    }
    for (;;) {
        const int n = ReceiveRaw(buffer, size);
        if (n <= 0 || !pendingCr_) return n;
        // The LF of the header block's final CR LF came in this piece: it is no body byte.
        pendingCr_ = false;
        char* bytes = static_cast<char*>(buffer);
        if (bytes[0] != '\n') return n;
        std::memmove(bytes, bytes + 1, size_t(n - 1));
        // A piece that was only the LF leaves nothing to return, and 0 would read as a closed
        // peer, so the loop receives again.
        if (n > 1) return n - 1;
    }
}

bool HttpConnection::FillLineBuffer()
{
    const int n = ReceiveRaw(lineBuffer_, sizeof lineBuffer_);
    if (n <= 0) return false;
    readPos_ = 0;
    readEnd_ = size_t(n);
    return true;
}

bool HttpConnection::ReadLine(std::string* line, size_t maxLength)
{
    line->clear();
    for (;;) {
        if (readPos_ == readEnd_ && !FillLineBuffer()) return false;
        const char c = lineBuffer_[readPos_++];
        if (pendingCr_) {
            pendingCr_ = false;
            if (c == '\n') continue;
        }
        if (c == '\r') {
            // The line ends here without waiting for an LF that may not have arrived. With A CR LF
            // CR LF the first call gives A; the second skips the LF, ends an empty line at the
            // next CR and leaves the flag set for the body.
            pendingCr_ = true;
            return true;
        }
        if (c == '\n') return true;
        if (line->size() >= maxLength) return false;
        line->push_back(c);
    }
}

size_t HttpConnection::TakeBuffered(std::string* out)
{
    // An LF that ends the CR LF of the last header line is no body byte.
    if (pendingCr_ && readPos_ < readEnd_) {
        if (lineBuffer_[readPos_] == '\n') ++readPos_;
        pendingCr_ = false;
    }
    // With nothing buffered pendingCr_ stays set, and Receive drops the LF instead.
    const size_t n = readEnd_ - readPos_;
    out->append(lineBuffer_ + readPos_, n);
    readPos_ = readEnd_ = 0;
    return n;
}

void HttpConnection::Close()
{
    // The TLS shutdown message travels over the socket, so it goes before closesocket. The resets
    // below let Connect reuse the object without old bytes and make a second Close do nothing.
    if (session_) {
        SSL_shutdown(session_.get());
        session_.reset();
    }
    if (socket_ != ~uintptr_t(0)) closesocket(SOCKET(socket_));
    socket_ = ~uintptr_t(0);
    readPos_ = readEnd_ = 0;
    pendingCr_ = false;
}
