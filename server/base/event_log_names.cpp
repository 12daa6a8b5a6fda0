// The public test of log file names.
#include "server/base/event_log.h"
#include "server/base/event_log_internal.h"

int ZdpLogIsLogFileName(const char* name, const char* prefix)
{
    if (name == nullptr || prefix == nullptr) return 0;
    zdplog::LogFileName parts{};
    return zdplog::ParseLogFileName(name, prefix, &parts) ? 1 : 0;
}
