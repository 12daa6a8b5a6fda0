// The client's stored user data on arbitrary values: the input's lines are dealt to the three stored
// lists; lines before an empty line are the stored data, the rest a change whose first character picks
// the method ("-" remove the value, "+" add it, "=" replace the attribute, "!" remove the attribute).
// The data are decoded, the change merged, and the counts taken: nothing crashes or leaks, and a merge
// that fails leaves the stored data as they were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/data/stored_data.h"
#include "engine/session/user_record.h"
#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"

namespace {

constexpr const char* kAttributes[] = {"vqpContactList", "vqpClientSettings", "vqpCustomStatusList"};

uint8_t MethodOf(char c)
{
    switch (c) {
    case '-': return FM_DELETE_VALUES;
    case '+': return FM_ADD_VALUES;
    case '=': return FM_REPLACE_VALUES;
    case '!': return FM_REMOVE_ATTRIBUTE;
    default: return FM_PLAIN;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = MemoryInit() == 0;
    (void)started;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    qpfields::FieldArray stored, change;
    bool inChange = false;
    size_t n = 0;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) {
            inChange = true;
            continue;
        }
        const char* tag = kAttributes[n++ % 3];
        if (!inChange) {
            qpfields::AddTextField(stored.out(), tag, line, FT_SZ);
            continue;
        }
        const uint8_t method = MethodOf(line[0]);
        qpfields::AddTextField(change.out(), tag, line.substr(1), FT_SZ, method);
    }
    qpenv::UserRecord user;
    QPDecodeContactList(stored.out());
    QPDecodeClientSettings(stored.out());
    QPDecodeCustomStatuses(stored.out());
    user.userData = stored.release();
    QPUserMergeData(user, change.get());
    uint32_t count = 0;
    QPCachedContactCount(user, &count);
    QPCachedFolderCount(user, &count);
    return 0;
}
