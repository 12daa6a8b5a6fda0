// A scripted LDAP responder on 127.0.0.1 for the answers a real directory server never gives: it accepts
// one connection, records the value of each extended request and answers it with the next scripted
// extended response (result code, optional response name, optional raw response value), after any
// scripted intermediate responses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qptest {

struct ScriptedExtendedResponse {
    int result_code = 0;
    std::optional<std::string> oid;
    std::optional<std::string> value;  // raw bytes of the response value
    // Intermediate responses {name, value} sent before the extended response.
    std::vector<std::pair<std::string, std::string>> intermediates;
};

class ScriptedResponder {
  public:
    // Starts listening on a free port and serves in a thread until destroyed or the client leaves
    // (each wait is bounded).
    explicit ScriptedResponder(std::vector<ScriptedExtendedResponse> script);
    ~ScriptedResponder();
    ScriptedResponder(const ScriptedResponder&) = delete;
    ScriptedResponder& operator=(const ScriptedResponder&) = delete;

    uint16_t port() const { return port_; }
    // The request values received (raw bytes); read after the client closed its session.
    std::vector<std::string> requests();

  private:
    void Serve();

    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<ScriptedExtendedResponse> script_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace qptest
