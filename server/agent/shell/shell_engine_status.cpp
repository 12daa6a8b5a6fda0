// The engine callback's codes both agents handle alike.
#include "server/agent/shell/shell_engine_status.h"

#include <cstdio>

#include "server/agent/shell/agent_shell.h"
#include "server/agent/shell/shell_messages.h"
#include "server/base/dates.h"
#include "server/base/event_log.h"
#include "server/directory/directory.h"
#include "server/engine/engine.h"
#include "server/engine/user_login.h"

namespace {

// Turns engine callback codes into changes of an agent's status fields and into log lines; a false
// result leaves the code to the caller. The address text is written only under the status lock,
// while the flags and pool words are atomics that the failover codes change without it, so a
// reader can briefly see a new flag beside the old address.
void SetAddress(const ShellDirectoryStatus& status, const void* data)
{
    if (data == nullptr) return;
    std::lock_guard guard(status.lock);
    std::snprintf(status.address.data(), status.address.size(), "%s", static_cast<const char*>(data));
}

}  // namespace

bool ShellEngineStatus(const ShellDirectoryStatus& status, uint16_t code, const void* data, uint16_t scopeMessage,
                       uint16_t primaryFailedMessage)
{
    switch (code) {
        case DIR_CB_POOL_STATS:
            if (data != nullptr) {
                const auto* stats = static_cast<const DirPoolStats*>(data);
                // The position in this array fixes which counter each pool word holds, so readers
                // depend on the order. The words are stored one at a time and do not form a single
                // snapshot.
                const uint16_t words[8] = {stats->totalSlots,  stats->defaultInUse, stats->userInUse,
                                           stats->idleDefault, stats->idleUser,     stats->pendingWork,
                                           stats->inUseNoSession, stats->neverOpened};
                for (int i = 0; i < 8; ++i) status.pool[i] = words[i];
            }
            return true;
        case QP_CB_MISSING_SCOPE_BASE:
            if (data != nullptr) AppLogFormat(1, "CFG", scopeMessage, static_cast<const char*>(data));
            return true;
        case DIR_CB_FIRST_CONNECT: {
            std::lock_guard guard(status.lock);
            status.address[0] = '\0';
            status.flags = 0;
            return true;
        }
        case DIR_CB_BACKUP_ONLY:
            // The bit is added, not assigned, so that failover (1) and a failed primary (2) can
            // stand together as 3. DIR_CB_FIRST_CONNECT resets both.
            status.flags |= 1u;
            SetAddress(status, data);
            return true;
        case DIR_CB_PRIMARY_DOWN:
            status.flags |= 2u;
            if (data != nullptr) AppLogFormat(2, "CFG", primaryFailedMessage, static_cast<const char*>(data));
            return true;
        case DIR_CB_ALL_PRIMARIES: SetAddress(status, data); return true;
        case QP_CB_DEBUG_TEXT: {
            MM_VOID log = *AppShellProfile().log;
            if (log != nullptr && data != nullptr) ZdpLogWriteText(log, 3, "DBG", static_cast<const char*>(data), 0);
            return true;
        }
        default: return false;
    }
}

void ShellTimerTick(std::atomic<uint32_t>& startTime, std::atomic<uint32_t>& currentTime)
{
    uint32_t seconds = 0;
    KtrdateGetGMT(&seconds, nullptr);
    uint32_t zero = 0;
    // The exchange succeeds only while the start time is still 0: ticks at 1000 and 1060 leave
    // start 1000 and current 1060.
    startTime.compare_exchange_strong(zero, seconds);
    currentTime = seconds;
}
