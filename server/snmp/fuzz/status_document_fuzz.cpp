// Fuzzes the status document reader with both agent kinds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/snmp/snmp_status_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (uint16_t type : {SNMP_AGENT_QPMA, SNMP_AGENT_QPAA}) {
        SnmpAgentValues values;
        ReadSnmpStatusDocument(body.c_str(), uint32_t(body.size()), type, &values);
    }
    return 0;
}
