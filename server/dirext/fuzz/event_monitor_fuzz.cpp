// Fuzzes the event monitor's reading of what the directory server answers: the first byte picks the
// monitor response's refused-event list or an event (with and without its record), the rest is the value.
// A failure hands out nothing; whatever is handed out is freed without a leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/dirext/dirext.h"
#include "server/dirext/event_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const unsigned char* value = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 3) {
        case 0: {
            int count = 0;
            EVT_EventSpecifier* refused = nullptr;
            const int rc = qpdirext::ReadMonitorResponseValue(value, length, &count, &refused);
            if (rc != LDAP_SUCCESS && (refused || count != 0)) std::abort();
            if (count > 0 && !refused) std::abort();
            for (int i = 0; i < count; ++i) (void)refused[i].eventStatus;
            dirext_memfree(refused);
            break;
        }
        case 1: {
            int type = 0, result = 0;
            void* record = nullptr;
            if (qpdirext::ReadEventValue(nullptr, value, length, &type, &result, &record) != LDAP_SUCCESS && record)
                std::abort();
            ldap_event_free(record);
            break;
        }
        default: {
            int type = 0, result = 0;
            qpdirext::ReadEventValue(nullptr, value, length, &type, &result, nullptr);
            break;
        }
    }
    return 0;
}
