// The connection of one engine session to one messaging agent: TLS first (plain TCP only when the
// system settings allow it and the agent offers no TLS), the login exchange, commands as requests whose
// replies are matched by transaction ID, and a listener thread that reads replies and pushed events.
// Several requests may be outstanding at once; each waiter wakes when its own reply is queued.
//
// Thread safety: every member may be called from any thread. The session-end handler runs on the thread
// that met the connection error (the listener, or a requester), with the transport already marked
// disconnected; from within it, requests fail at once with 0x890F.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/wire/event_types.h"
#include "server/base/fields.h"

namespace qpenv {

struct Link;

// Transport result codes beyond the socket layer's.
inline constexpr uint32_t kTransportNotConnected = 0x890F;
inline constexpr uint32_t kTransportTimeout = 0x8912;
inline constexpr uint32_t kTransportAborted = 0x8913;
inline constexpr uint32_t kTransportHandshake = 0x8922;

class Transport {
  public:
    // Tells the owner that a logged-in session ended: `replaced` when the account logged in elsewhere.
    using EndHandler = std::function<void(bool replaced)>;
    // Asked about every 2 seconds while a connect waits for the agent, on the connecting thread; true
    // gives the connect up (the login then fails with 0x8913).
    using WaitHandler = std::function<bool()>;
    // Takes every pushed event of a logged-in session (mode 1) on the listener thread, except the one that
    // ends it (114) and frames read past as rejected; no lock of the transport is held meanwhile.
    using EventHandler = std::function<void(const qpwire::Event& event)>;

    // A transport in `mode` 1 (replies and pushed events) or 0 (replies only). 0, or the socket layer's
    // code when it cannot start (then *out is null).
    static uint32_t Create(int mode, std::unique_ptr<Transport>* out);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    void SetEndHandler(EndHandler handler);
    void SetWaitHandler(WaitHandler handler);
    void SetEventHandler(EventHandler handler);

    // The login exchange with the agent at host:port: disconnects first, connects (TLS first), sends
    // "login" with a copy of `request` plus the local address and a transaction ID, and reads the reply on
    // this thread. On 0 the server's result is in *serverResult, the reply in *reply (the caller frees it),
    // and the listener runs whatever the server's result; the caller disconnects when it refuses it.
    uint32_t Login(const std::string& host, uint16_t port, const FIELD* request, uint32_t* serverResult,
                   FIELD** reply);
    // Sends `command` with a copy of `request` (may be null) plus a transaction ID and waits for its reply.
    // 0 with the server's result in *serverResult and, when `reply` is given, the reply in *reply (the
    // caller frees it); else 0x890F (not connected or lost), 0x8912 (no reply within 30 s of waiting while
    // no reply was being read), 0xD130 (reply without result code) or a socket-layer code.
    uint32_t Request(const char* command, const FIELD* request, uint32_t* serverResult, FIELD** reply = nullptr);
    // Sends `command` like Request but waits for nothing: its reply is dropped when it arrives. For the
    // listener thread, which cannot wait for a reply it would have to read itself. 0 or the write's code.
    uint32_t Post(const char* command, const FIELD* request);
    // Stops the listener, closes the connection and frees unclaimed replies. From the listener thread
    // itself it does not wait for that thread's end.
    void Disconnect();

    bool LoggedIn() const;
    bool Secure() const;
    // Requests numbered so far (the login included); never reset while the transport lives.
    uint32_t TransactionCount() const;
    // When the last exchange succeeded (steady clock); the epoch when none has.
    std::chrono::steady_clock::time_point LastExchange() const;

  private:
    Transport() = default;
    std::shared_ptr<Link> link_;
};

}  // namespace qpenv
