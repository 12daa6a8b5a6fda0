// Agent polling.
#include "server/snmp/snmp_poller.h"

#include <cstring>
#include <vector>

#include "server/base/ascii_case.h"
#include "server/base/base64.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/net/net_result_codes.h"
#include "server/snmp/snmp_status_document.h"

namespace {

// Fetches the agents' status pages and brings what they say into the registry. PollAgents works on
// copies of the records; for each one HandleSNMPAgent runs the retry loop of GetHTTPPage, whose
// single attempts are made by _getHTTPPage, and parses the body. SSL use and redirect ports
// learned on the way are kept in the copy and stored with the result, so the next pass starts from
// them. One socket kernel and one body buffer serve all of a poller's fetches.
constexpr uint32_t kFirstBodyCapacity = 32 * 1024;
// Bounds a redirect loop, such as two paths that point at each other.
constexpr int kAttempts = 4;

}  // namespace

uint32_t EncodeBase64(const void* data, uint32_t length, char* out)
{
    return BS64Encode(data, length, out);
}

// A constructor has no return value, so a failure is kept in status_. Without the body buffer the
// kernel is not loaded, and _getHTTPPage then returns 0 without trying.
SnmpAgentPoller::SnmpAgentPoller()
{
    context_.body = static_cast<char*>(KtrmmAllocLocked(kFirstBodyCapacity, &context_.bodyHandle, true));
    if (context_.body == nullptr) {
        status_ = KTRMM_ERR_MEMORY;
        return;
    }
    context_.bodyCapacity = kFirstBodyCapacity;
    context_.bodyLimit = SNMP_POLL_BODY_LIMIT;
    status_ = svTcpLoad(nullptr, 0, &kernel_);
}

SnmpAgentPoller::~SnmpAgentPoller()
{
    if (kernel_) {
        // The SSL state belongs to the kernel, so it is removed while the kernel is still loaded.
        ZdpHttpRemoveSSL(kernel_);
        svTcpUnload(&kernel_);
    }
    if (context_.bodyHandle) {
        KtrmmUnlock(context_.bodyHandle);
        KtrmmFree(context_.bodyHandle);
    }
}

RESULT SnmpAgentPoller::_getHTTPPage(SnmpPollTarget& target, const std::string& page, bool useRedirectPort,
                                     std::string* body)
{
    const uint16_t port = useRedirectPort && target.redirectPort ? target.redirectPort : target.port;
    if (target.host.empty() || port == 0 || kernel_ == nullptr) return 0;
    // HTTP/1.0 rules out a chunked reply, so the body arrives as plain bytes.
    std::string request = "GET /" + page + " HTTP/1.0\r\nHost: " + target.host + "\r\nAccept: text/xml\r\n";
    if (!target.user.empty()) {
        // Basic authentication joins the pair with a colon before encoding: user "a" with password
        // "b" gives "a:b", sent as "YTpi".
        const std::string pair = target.user + ":" + target.password;
        std::vector<char> encoded(BS64EncodeSize(uint32_t(pair.size())) + 1);
        EncodeBase64(pair.data(), uint32_t(pair.size()), encoded.data());
        request += "Authorization: Basic " + std::string(encoded.data()) + "\r\n";
    }
    request += "\r\n";
    const auto fetch = [&](int ssl) {
        return ZdpHttpClientGetWebPageTimed(kernel_, &context_, target.host.c_str(), port, request.data(),
                                            uint32_t(request.size()), ssl, SNMP_POLL_CONNECT_SECONDS,
                                            SNMP_POLL_DATA_SECONDS);
    };
    RESULT status = fetch(int(target.ssl));
    // SSL is remembered only when the second try gets a 200; otherwise the 404 stands and the next
    // pass starts with plain HTTP again.
    if (status == 404 && target.ssl == 0) {
        // A console that moved to SSL answers plain requests it cannot place.
        if (fetch(1) == 200) {
            target.ssl = 1;
            status = 200;
        }
    }
    if (status == 200) {
        body->assign(context_.body ? context_.body : "", context_.bodyLength);
        return 1;
    }
    if (status == 301 || status == 302) {
        std::string_view location = context_.location;
        if (StartsWithNoCase(location, "http://")) {
            target.ssl = 0;
            location.remove_prefix(7);
        } else if (StartsWithNoCase(location, "https://")) {
            target.ssl = 1;
            location.remove_prefix(8);
        }
        const size_t colon = location.find(':');
        // Without a port the result is 0, which leads GetHTTPPage on to its check for a path.
        if (colon == std::string_view::npos) return 0;
        uint32_t number = 0;
        for (size_t i = colon + 1; i < location.size() && location[i] != '/'; ++i) {
            if (location[i] < '0' || location[i] > '9') break;
            number = number * 10 + uint32_t(location[i] - '0');
            // Stopping past 65535 keeps the number from overflowing. A port of 70000 ends here and
            // is stored as 0, on which GetHTTPPage gives up.
            if (number > 0xFFFF) break;
        }
        target.redirectPort = number <= 0xFFFF ? uint16_t(number) : 0;
    }
    return status;
}

std::optional<std::string> SnmpAgentPoller::GetHTTPPage(SnmpPollTarget& target, const std::string& firstPage)
{
    // An agent registered without a web port is polled on the HTTP port among its stored values;
    // if that is 0 too, there is nothing to fetch.
    if (target.port == 0) target.port = target.values.httpPort;
    if (target.host.empty() || target.port == 0) return std::nullopt;
    std::string page = firstPage;
    // A redirect port learned in an earlier pass is used from the first attempt.
    bool useRedirect = target.redirectPort != 0;
    std::string body;
    bool ok = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const RESULT rc = _getHTTPPage(target, page, useRedirect, &body);
        if (rc == 1) {
            ok = true;
            break;
        }
        if (rc == SVTCP_ERR_CONNECT || rc == 204) break;
        if (rc == 301 || rc == 302) {
            if (target.redirectPort == 0) break;
            useRedirect = true;
            continue;
        }
        // A redirect whose Location gave no port: follow its path on the same port.
        if (context_.replyStatus == 401) break;
        if ((context_.replyStatus == 301 || context_.replyStatus == 302) && !context_.location.empty() &&
            context_.location[0] == '/') {
            // The leading slash is cut because _getHTTPPage puts one in front: "/a/snmp" becomes
            // "a/snmp".
            page = context_.location.substr(1);
            continue;
        }
        break;
    }
    if (target.values.httpPort == 0) target.values.httpPort = target.redirectPort;
    if (!ok || body.empty()) return std::nullopt;
    return body;
}

SnmpPollResult SnmpAgentPoller::HandleSNMPAgent(SnmpPollTarget& target)
{
    SnmpPollResult result;
    if (const std::optional<std::string> body = GetHTTPPage(target, "snmp"))
        result.good =
            ReadSnmpStatusDocument(body->data(), uint32_t(body->size()), target.type, &target.values) == 1;
    // Copied after the fetch, which may have changed the target. When the fetch fails, `good`
    // stays false and the earlier polled values are carried over.
    result.values = target.values;
    result.ssl = target.ssl;
    result.redirectPort = target.redirectPort;
    return result;
}

void PollAgents(SnmpAgentRegistry& registry, SnmpAgentPoller& poller, const SnmpDroppedReport& dropped,
                const std::function<bool()>& stopping)
{
    for (SnmpPollTarget& target : registry.PollTargets()) {
        // Tested between agents, so a stop request waits for the fetches of the current agent but
        // not for the rest of the list.
        if (stopping && stopping()) return;
        const SnmpPollResult result = poller.HandleSNMPAgent(target);
        SnmpAgentRecord removed;
        // An agent that unregistered during its fetch is no longer found and yields false.
        // `dropped` runs after the registry's lock is released, so it may log.
        if (registry.StorePollResult(target, result, &removed) && dropped) dropped(removed);
    }
}
