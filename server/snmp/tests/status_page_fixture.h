// A small HTTP server standing in for an agent's web console in the plug-in's tests: it answers every
// request with what a test's function returns (status, Location, body, or no answer until it ends),
// optionally over TLS or behind Basic authentication, and records the URLs it saw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/base/tests/temp_folder.h"
#include "server/net/http/http_engine.h"
#include "server/net/tests/test_certificates.h"

namespace snmptest {

// A status page fixture: answers every request with what `reply` returns for its URL and headers.
struct Reply {
    uint16_t status = 200;
    std::string location;
    std::string body;
    bool hang = false;  // never answer (until the fixture ends)
};
class AgentFixture {
  public:
    using Handler = std::function<Reply(const std::string& url, const HTTPCONTEXT_ENG& context)>;
    AgentFixture(Handler handler, const TempFolder* tlsFolder = nullptr, const char* user = "",
                 const char* password = "")
        : handler_(std::move(handler))
    {
        EXPECT_EQ(ZdpHttpCreate(&engine_, "127.0.0.1", 0, 1, 2, 4, user, password, nullptr, nullptr, nullptr,
                                nullptr),
                  0);
        if (tlsFolder) {
            const testcerts::Identity id = testcerts::MakeCa("127.0.0.1");
            WriteFile(*tlsFolder / "cert.pem", id.certPem);
            WriteFile(*tlsFolder / "key.pem", id.keyPem);
            EXPECT_EQ(ZdpHttpSSLConfigure(engine_, (*tlsFolder / "key.pem").c_str(),
                                          (*tlsFolder / "cert.pem").c_str(), ""),
                      0);
        }
        ZdpHttpRegisterURIHandler(engine_, Serve, reinterpret_cast<uintptr_t>(this), nullptr,
                                  ZDPHTTP_URI_DEFAULT);
        EXPECT_EQ(ZdpHttpServerStart(engine_, 1, 0, "agent"), 0);
        ZdpHttpGetStatistics(engine_, nullptr, nullptr, &port_);
    }
    ~AgentFixture()
    {
        {
            std::lock_guard guard(lock_);
            ending_ = true;
        }
        ended_.notify_all();
        ZdpHttpCleanup(&engine_);
    }
    uint16_t port() const { return port_; }
    std::vector<std::string> Seen()
    {
        std::lock_guard guard(lock_);
        return seen_;
    }

  private:
    static uint32_t Serve(HTTPCONTEXT_ENG* context, uintptr_t self)
    {
        auto* f = reinterpret_cast<AgentFixture*>(self);
        const Reply reply = f->handler_(context->url.text, *context);
        {
            std::unique_lock guard(f->lock_);
            f->seen_.push_back(context->url.text +
                               (context->authUser.empty() ? "" : " user=" + context->authUser));
            if (reply.hang) f->ended_.wait_for(guard, std::chrono::seconds(30), [f] { return f->ending_; });
        }
        if (reply.status != 200) ZdpHttpSetStatus(context, reply.status);
        if (!reply.location.empty()) ZdpHttpMoved(context, reply.location.c_str(), 0);
        ZdpHttpStream(context, reply.body.data(), uint32_t(reply.body.size()));
        return 0;
    }
    Handler handler_;
    MM_VOID engine_ = nullptr;
    uint16_t port_ = 0;
    std::mutex lock_;
    std::condition_variable ended_;
    bool ending_ = false;
    std::vector<std::string> seen_;
};

// A status document of a messaging agent (kind "QPMA") or an archive agent ("QPAA") with the given
// uptime, HTTP port 8311 and version "9.8.7".
inline std::string StatusDocument(uint32_t uptime, const std::string& kind = "QPMA")
{
    std::string lower = kind == "QPMA" ? "qpma" : "qpaa";
    return "<?xml version=\"1.0\"?>\r\n<Varden>\r\n<QUILLPOST>\r\n<AGENT name=\"a\" >\r\n<SNMP_" + kind +
           ">\r\n<" + lower + "Uptime value=\"" + std::to_string(uptime) + "\" />\r\n<" + lower +
           "HTTPPort value=\"8311\" />\r\n<" + lower + "Version value=\"9.8.7\" />\r\n</SNMP_" + kind +
           ">\r\n</AGENT>\r\n</QUILLPOST>\r\n</Varden>\r\n";
}

}  // namespace snmptest
