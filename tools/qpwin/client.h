// The two roads qpwin drives a login through: the client engine's exported interface, or the session
// library QPCA32 over COM (session, provider discovery, the provider's objects, events from a sink on the
// session).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qpwin {

struct LoginSettings {
    std::string address;
    uint16_t port = 8300;
    std::string user;
    std::string password;
};

class Client {
  public:
    virtual ~Client() = default;
    // Logs in and becomes available; false, after saying why, when that fails.
    virtual bool Login(const LoginSettings& login) = 0;
    // After a lost connection: logs in again with the same settings and becomes available; the
    // conversations start anew, the watched users are watched again. False with *why when that fails.
    // From the thread that logged in.
    virtual bool Reconnect(std::string* why) = 0;
    // Follows the user's presence (through the conversation with them).
    virtual void Watch(const std::string& name) = 0;
    // Sends a message in the conversation with `name`: the one the last message came in, else a new one.
    // A send the agent did not answer in time is reported as kNotConfirmed, not as failed: the agent may
    // still deliver it.
    virtual void Send(const std::string& name, const std::string& text) = 0;
};

// Counts the messages the agent reports undelivered ("bob is offline: not delivered"), so that a send
// during which one came does not also say that it was sent. Any thread.
inline std::atomic<unsigned> g_undelivered{0};

// The engine's result for a request the agent did not answer in time.
inline constexpr unsigned long kNoReplyInTime = 0x8912;
inline constexpr char kNotConfirmed[] =
    "not confirmed: the agent did not answer in 30 s; it may still be delivered";

std::unique_ptr<Client> MakeEngineClient();
std::unique_ptr<Client> MakeComClient();

// The text of an engine result code: its error's words and the code ("Conference not found (0xD12B)").
std::string EngineErrorText(uint32_t code);

}  // namespace qpwin
