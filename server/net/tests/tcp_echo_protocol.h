// A small echo protocol on the TCP agent framework, for its tests and the load benchmark. A request is a
// 4-byte big-endian length and that many bytes (at most 65 536); the reply is the same frame. On an SSL
// service a request on a connection without SSL session is answered with the frame "https-redirect"
// and the connection is closed, as a real protocol would redirect to its https address.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "server/net/tcp_agent/tcp_agent.h"

namespace echo {

inline constexpr uint32_t kMaxPayload = 65536;
inline const std::string kRedirect = "https-redirect";

// Counters of the callback, for tests.
struct Counters {
    std::atomic<uint32_t> requests{0};
    std::atomic<uint32_t> closedCalls{0};
    std::atomic<uint32_t> plainOnSsl{0};
};
Counters& Stats();

// The request callback. `sslService` tells that the framework runs with SSL on.
void SetSslService(bool on);
uint32_t Callback(TCPA_REQUEST* request);

// Frames `payload`.
std::string Frame(const std::string& payload);

}  // namespace echo
