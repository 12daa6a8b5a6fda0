// The engine callback: the directory codes, handled as both agents do.
#include "server/aa/aa_callback.h"

#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/agent/shell/shell_engine_status.h"

uint32_t AppCallback(uintptr_t /*context*/, uint16_t code, void* data)
{
    auto* d = AppGetData();
    ShellEngineStatus({d->directoryLock, d->directoryAddress, d->directoryFlags, d->poolStatus16}, code, data,
                      MSG_AA_SCOPE_CONTEXT, MSG_AA_PRIMARY_FAILED);
    return 0;
}
