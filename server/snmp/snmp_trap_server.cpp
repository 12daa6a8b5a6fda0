// The registration server.
#include "server/snmp/snmp_trap_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/base/ascii_case.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/snmp/snmp_log.h"

namespace {

// These sizes include the terminator, so a port has at most five characters and "123456" is
// treated as absent, not cut to "12345".
constexpr uint32_t kAgentTypeSize = 64;
constexpr uint32_t kPortSize = 6;
constexpr uint32_t kSslSize = 5;
constexpr uint32_t kOpSize = 9;
constexpr uint32_t kParm1Size = 512;
constexpr uint32_t kPlainSize = 512;  // the deciphered "user:password"

// A field's value when present and within `size` - 1 characters.
bool Field(const char* url, const char* name, uint32_t size, std::string* value)
{
    std::string buffer(size, '\0');
    // On failure *value is left untouched, so the caller's string stays empty if it was empty
    // before.
    if (ZdpHttpGetFormValueOccurence(url, name, 0, buffer.data(), size) != 0) return false;
    value->assign(buffer.c_str());
    return true;
}

bool AllDigits(const std::string& text)
{
    // An empty text is refused, and so are signs and blanks, which strtoul would accept: "-1" and
    // " 80" both fail here.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

template <typename... Args>
std::string Line(const char* format, Args... args)
{
    // snprintf cuts a line to 255 characters and terminates it. Arguments go through a C variable
    // argument list, so callers cast them to the types the format names.
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

// Deciphers parm1 into user and password (both set, or neither). 0 or the cipher's failure.
RESULT Credentials(const std::string& parm1, std::string* user, std::string* password)
{
    char* plain = nullptr;
    const RESULT rc = DecodeDecryptAttribute(0, parm1.c_str(), &plain);
    if (rc != 0) return rc;
    // The deciphered text is copied first, then its buffer is overwritten and released; the size
    // used for overwriting comes from the copy.
    std::string text(plain);
    std::memset(plain, 0, text.size());
    MemFree_t(&plain);
    if (text.size() >= kPlainSize) text.resize(kPlainSize - 1);
    // Splits at the first colon, so "admin:pa:ss" gives the user "admin" and the password "pa:ss".
    // With no colon, or with nothing on one side as in "admin:", both stay empty and the result is
    // still 0.
    const size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < text.size()) {
        *user = text.substr(0, colon);
        *password = text.substr(colon + 1);
    }
    std::fill(text.begin(), text.end(), '\0');
    return 0;
}

}  // namespace

SnmpTrapRequest ParseSnmpTrapRequest(const char* url)
{
    SnmpTrapRequest r;
    if (url == nullptr) return r;
    std::string op;
    // The case of "remove" doesn't matter. Another op value, or none, leaves the request a
    // registration.
    r.remove = Field(url, "op", kOpSize, &op) && EqualsNoCase(op, "remove");
    r.hasAgentType = Field(url, "agenttype", kAgentTypeSize, &r.agentType);
    std::string port;
    if (Field(url, "port", kPortSize, &port)) {
        // Up to five digits; beyond the 16-bit range the field counts as absent.
        const unsigned long number = AllDigits(port) ? std::strtoul(port.c_str(), nullptr, 10) : 0;
        // "65535" is kept; "70000" fits the five digits but leaves hasPort false and the port 0.
        r.hasPort = number <= 0xFFFF;
        r.port = r.hasPort ? uint16_t(number) : 0;
    }
    std::string ssl;
    if ((r.hasSsl = Field(url, "ssl", kSslSize, &ssl)))
        r.ssl = std::strtol(ssl.c_str(), nullptr, 10) != 0 ? 1 : 0;
    r.hasParm1 = Field(url, "parm1", kParm1Size, &r.parm1);
    return r;
}

RESULT ApplySnmpTrapRequest(SnmpAgentRegistry& registry, const char* url, bool* answer)
{
    *answer = true;
    const SnmpTrapRequest r = ParseSnmpTrapRequest(url);
    // Without a port the registry stays untouched, yet the request gets the empty reply because
    // *answer is already true.
    if (!r.hasPort) return 0;
    if (r.remove) {
        if (!r.hasAgentType) return 0;
        const SnmpAgentKind* kind = SnmpAgentKindNamed(r.agentType.c_str());
        if (kind == nullptr) {
            *answer = false;
            return 0;
        }
        // Index 0 means that no row matched this kind and port; the reply is the same, and the
        // difference shows in the log alone.
        const int32_t index = registry.RemoveAgent(kind->type, r.port);
        if (index != 0)
            UpdateLog(6, Line("HBQSNMP: Removed %s #%d at port %u\n", r.agentType.c_str(), int(index),
                              unsigned(r.port)));
        else
            UpdateLog(
                3, Line("HBQSNMP: Unable to remove %s at port %u\n", r.agentType.c_str(), unsigned(r.port)));
        return 0;
    }
    // A registration with no agent type is handled like one of an unknown kind and gets no reply,
    // unlike a removal without a type, which does.
    const SnmpAgentKind* kind = r.hasAgentType ? SnmpAgentKindNamed(r.agentType.c_str()) : nullptr;
    if (kind == nullptr) {
        *answer = false;
        return 0;
    }
    std::string user, password;
    if (r.hasParm1) {
        // Leaves before Register, so a parm1 that can't be deciphered neither adds nor refreshes a
        // row. Without parm1 the agent is registered with empty credentials.
        if (RESULT rc = Credentials(r.parm1, &user, &password)) {
            *answer = false;
            return rc;
        }
    }
    bool added = false;
    const int32_t index = registry.Register(kind->type, r.port, r.ssl, user, password, &added);
    // Must follow Register, which needs the password.
    std::fill(password.begin(), password.end(), '\0');
    // The agents repeat their registration; only a new row is worth a line.
    if (added)
        UpdateLog(
            6, Line("HBQSNMP: Added %s #%d at port %u\n", r.agentType.c_str(), int(index), unsigned(r.port)));
    return 0;
}

uint32_t HandleSnmpTrapRequest(HTTPCONTEXT_ENG* context, uintptr_t userData)
{
    // userData is the registry's address that Start passed when registering the handler, so the
    // registry has to outlive the running server.
    auto& registry = *reinterpret_cast<SnmpAgentRegistry*>(userData);
    bool answer = true;
    const RESULT rc = ApplySnmpTrapRequest(registry, context->url.text.c_str(), &answer);
    // Nothing is streamed in this case; the result code alone goes back to the engine.
    if (!answer) return rc;
    if (context->accept & HTTP_ACCEPT_XML) {
        ZdpHttpStream(context, "<?xml version=\"1.0\"?>\r\n", 0);
        ZdpHttpStream(context, "<Varden>\r\n", 0);
        ZdpHttpStream(context, "</Varden>\r\n", 0);
    } else {
        ZdpHttpStream(context, "<html><head></head><body></body></html>\n", 0);
    }
    return rc;
}

RESULT SnmpTrapServer::Start(SnmpDaemonInfo* info)
{
    if (info->daemonPort == 0 || info->daemonPort == SNMP_PORT_UNSET) return 0;
    // Worked out before the key password is wiped below. A second Start with the same *info finds
    // that password empty and so runs without TLS unless it is filled in again.
    const bool ssl = info->certfile[0] && info->keyfile[0] && info->keypassword[0];
    RESULT rc = ZdpHttpCreate(&engine_, "127.0.0.1", info->daemonPort, 1, 20, 20, "", "", nullptr, nullptr,
                              SNMP_SERVER_SIGNATURE, nullptr);
    if (rc == 0 && ssl) rc = ZdpHttpSSLConfigure(engine_, info->keyfile, info->certfile, info->keypassword);
    std::memset(info->keypassword, 0, sizeof info->keypassword);
    if (rc == 0 && ssl) UpdateLog(6, "HBQSNMP: SSL enabled\n");
    // Each step runs only while rc is 0, and the handler is registered before the server starts,
    // so the first request already finds it.
    if (rc == 0)
        rc = ZdpHttpRegisterURIHandler(engine_, HandleSnmpTrapRequest,
                                       reinterpret_cast<uintptr_t>(&registry_), "/snmptrap", 0);
    if (rc == 0) rc = ZdpHttpServerStart(engine_, 1, 0, SNMP_TRAP_THREAD);
    if (rc != 0) {
        // Releases an engine that was created before a later step failed.
        Stop();
        return rc;
    }
    // Takes the port from the running engine, so port() is non-zero only after a successful start.
    ZdpHttpGetStatistics(engine_, nullptr, nullptr, &port_);
    return 0;
}

void SnmpTrapServer::Stop()
{
    if (engine_) ZdpHttpCleanup(&engine_);
    port_ = 0;
}
