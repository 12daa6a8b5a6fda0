// One TCP connection of the HTTP engine, plain or over TLS, with the engine's bounded primitives: send
// (30 one-second tries), receive (at most 5 s per wait, 30 s in all), a line reader over a 512-byte
// buffer, and the bytes it buffered behind the headers. Closed (TLS shut down, socket closed) when the
// object goes. Used on the caller's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "install/hostxfer/hostxfer_codes.h"
#include "install/hostxfer/tls_client.h"

class HttpConnection {
  public:
    HttpConnection() = default;
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    ~HttpConnection() { Close(); }

    // Opens a TCP connection to host (dotted address or name) and port: 0, 103 or 104.
    XFER_RESULT Connect(const std::string& host, uint16_t port);
    // Opens a TCP connection to an address already resolved (network order): 0, 103 or 104.
    XFER_RESULT ConnectAddress(uint32_t address, uint16_t port);
    // The TLS handshake for `host` on the open connection; false when it fails or does not verify.
    bool StartTls(ssl_ctx_st* context, const std::string& host);

    // Sends all of `data`; false when it could not be sent.
    bool Send(const std::string& data);
    // One receive of up to `size` bytes: the count, 0 when the peer closed, -1 on failure or time-out.
    int Receive(void* buffer, size_t size);
    // Reads one line (ended by CR, LF or CR LF; the end not stored) into *line. False on a receive failure,
    // a peer that closed before the line ended, or a line longer than `maxLength`.
    bool ReadLine(std::string* line, size_t maxLength);
    // Moves the bytes buffered behind the last line read into *out (appended); returns their count.
    size_t TakeBuffered(std::string* out);

    bool secure() const { return session_ != nullptr; }
    void Close();

  private:
    int ReceiveRaw(void* buffer, size_t size);
    bool FillLineBuffer();

    uintptr_t socket_ = ~uintptr_t(0);
    XferSslSession session_;
    char lineBuffer_[512] = {};
    size_t readPos_ = 0;
    size_t readEnd_ = 0;
    bool pendingCr_ = false;  // a line ended by CR: skip an LF that follows
};
