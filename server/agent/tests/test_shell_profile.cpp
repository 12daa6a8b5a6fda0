// The test programs' shell profile: what an agent supplies to the shared shell, with the shared texts.
#include "server/agent/tests/test_shell_profile.h"

#include <vector>

#include "server/agent/shell/shell_message_texts.h"

namespace {

constexpr size_t kMessageCount = 1400;

const char* const* Messages()
{
    static const std::vector<const char*> table = ShellMessageTable(kMessageCount, {}, 0);
    return table.data();
}

}  // namespace

AgentRecordBase& TestAgentRecord()
{
    static AgentRecordBase record{};
    return record;
}

const AgentShellProfile& AppShellProfile()
{
    static const AgentShellProfile profile =
        ShellProfileOf("QPTEST", QPTEST_ERROR_FILE, QPTEST_PID_FILE, Messages(), &TestAgentRecord(),
                       {0, 0, 0, 0, 0, 0}, 0);  // no test reports through these numbers
    return profile;
}
