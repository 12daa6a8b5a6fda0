// Fuzzes the registration request's URL text against a registry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/snmp/snmp_log.h"
#include "server/snmp/snmp_trap_server.h"

// Feeds arbitrary bytes as the query of a "/snmptrap?" URL to ApplySnmpTrapRequest. The registry
// lives across runs, so an input can meet agents from earlier ones; it is cleared above 1000
// entries to bound memory.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool attached = [] {
        SnmpLogAttach([](int, const char*) {});
        return true;
    }();
    (void)attached;
    static SnmpAgentRegistry registry;
    const std::string url = "/snmptrap?" + std::string(reinterpret_cast<const char*>(data), size);
    bool answer = false;
    ApplySnmpTrapRequest(registry, url.c_str(), &answer);
    if (registry.size() > 1000) registry.Clear();
    return 0;
}
