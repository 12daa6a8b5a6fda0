// The engine callback's directory codes.
#include "server/aa/aa_callback.h"

#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/base/event_log.h"
#include "server/directory/directory.h"
#include "server/ma/agent_shell/shell_settings.h"

namespace {

void SetFailoverAddress(const void* data)
{
    if (data == nullptr) return;
    auto* d = AppGetData();
    std::lock_guard guard(d->directoryLock);
    ShellCopyText(d->failoverAddress, static_cast<const char*>(data));
}

}  // namespace

uint32_t AppCallback(uintptr_t /*context*/, uint16_t code, void* data)
{
    auto* d = AppGetData();
    switch (code) {
        case 1:
            if (data != nullptr) {
                const auto* stats = static_cast<const DirPoolStats*>(data);
                const uint16_t words[8] = {stats->totalSlots, stats->defaultInUse, stats->userInUse,
                                           stats->idleDefault,  stats->idleUser,     stats->pendingWork,
                                           stats->inUseNoSession, stats->neverOpened};
                for (int i = 0; i < 8; ++i) d->serverInfo[i] = words[i];
            }
            break;
        case 21:
            if (data != nullptr) AppLogFormat(1, "CFG", MSG_AA_SCOPE_CONTEXT, static_cast<const char*>(data));
            break;
        case 23: {
            std::lock_guard guard(d->directoryLock);
            d->failoverAddress[0] = '\0';
            d->directoryFlags = 0;
            break;
        }
        case 24:
            d->directoryFlags |= 1u;
            SetFailoverAddress(data);
            break;
        case 26: SetFailoverAddress(data); break;
        case 25:
            d->directoryFlags |= 2u;
            if (data != nullptr) AppLogFormat(2, "CFG", MSG_AA_PRIMARY_FAILED, static_cast<const char*>(data));
            break;
        case 1000:
            if (d->log != nullptr && data != nullptr)
                ZdpLogWriteText(d->log, 3, "DBG", static_cast<const char*>(data), 0);
            break;
        default: break;
    }
    return 0;
}
