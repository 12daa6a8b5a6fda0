// The start of an agent's protocol listener.
#include "server/agent/wire/agent_listener.h"

#include <mutex>

#include "server/agent/shell/shell_messages.h"
#include "server/engine/engine.h"

// The settings list from `ldapSettings` goes to the engine only if that call succeeded, and the
// failover line is logged only once the engine has accepted it.
RESULT AgentConfigureDirectory(AgentRecordBase& record,
                               RESULT (*ldapSettings)(uint16_t* mode, FIELD** settings), uint16_t failover,
                               uint16_t failoverAddress)
{
    uint16_t mode = 0;
    FIELD* settings = nullptr;
    RESULT rc = ldapSettings(&mode, &settings);
    if (rc == 0) rc = QP_EngineConfigure(record.engine, mode, settings);
    // Freed before the result is tested, so both failure paths release the list too.
    FreeFields(&settings);
    if (rc != 0) return rc;
    if ((record.directoryFlags & 1u) != 0) {
        // Held across the test and the logging, so that the address logged is the one tested.
        std::lock_guard guard(record.directoryLock);
        if (record.directoryAddress[0] != '\0')
            AppLogFormat(1, "CFG", failoverAddress, record.directoryAddress);
        else
            AppLogFormat(1, "CFG", failover);
    }
    return 0;
}

// `AgentListenerOf` leaves the waits, `handler` and both message numbers zero, so a caller using
// it sets them before this call.
RESULT AgentStartListener(const AgentRecordBase& record, const AgentListener& l)
{
    // One flag decides both the SSL options and the kernel passed to `TcpAStart`, so the two
    // agree.
    const bool ssl = l.ssl && record.sslKernel != nullptr;
    TcpASetOption(TCPA_OPT_LANGUAGE, reinterpret_cast<uintptr_t>(record.language));
    TcpASetOption(TCPA_OPT_LOG, reinterpret_cast<uintptr_t>(record.log));
    TcpASetOption(TCPA_OPT_TABLE_SIZE, l.tableSize);
    TcpASetOption(TCPA_OPT_HANDLERS, l.handlers);
    if (ssl) {
        TcpASetOption(TCPA_OPT_SSL_KERNEL, reinterpret_cast<uintptr_t>(record.sslKernel));
        TcpASetOption(TCPA_OPT_SSL_ON, 1);
    }
    const RESULT rc = TcpAStart(record.socketKernel, ssl ? record.sslKernel : nullptr, l.bind, l.port,
                                l.acceptWait, l.dataTimeout, l.handler);
    char text[512];
    // Any other failure code is returned without a report, leaving it to the caller.
    if (rc == TCPA_ERR_PORT_IN_USE) {
        AppFormat(text, sizeof text, l.portInUse, unsigned(rc), unsigned(l.port));
        AppReportError(1, text, 0, nullptr);
    } else if (rc == 0x8919) {
        AppFormat(text, sizeof text, l.failure, unsigned(rc));
        AppReportError(1, text, 0, nullptr);
    }
    return rc;
}
