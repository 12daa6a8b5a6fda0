// The open-file limit and the event log start shared by the agents.
#include "server/agent/shell/shell_startup.h"

#include <sys/resource.h>

#include <cerrno>

#include "server/agent/shell/agent_shell.h"
#include "server/agent/shell/shell_messages.h"
#include "server/base/event_log.h"

// Fits the process's open-file limit to the connections the agent is to serve, and opens its event
// log. The outcome of the limit is kept in a ShellFileLimit because the log that should carry the
// message is not open yet; ShellReportFileLimit later turns that record into a log line or a
// start-up report. Opening the log carries on without disk logging when its folder is missing.
void ShellRaiseFileLimit(uint32_t* maxConnections, uint32_t directoryConnections, ShellFileLimit* limit)
{
    *limit = {};
    const uint32_t wanted = 100 + *maxConnections + directoryConnections;
    rlimit current{};
    if (getrlimit(RLIMIT_NOFILE, &current) != 0 || current.rlim_cur >= wanted) return;
    limit->previous = uint32_t(current.rlim_cur);
    rlimit next = current;
    next.rlim_cur = wanted;
    if (wanted >= current.rlim_max) next.rlim_max = wanted;
    if (setrlimit(RLIMIT_NOFILE, &next) == 0) {
        limit->wanted = wanted;
        return;
    }
    limit->error = errno;
    // Signed 64-bit, since the result can fall below zero: an old limit of 1024 with 32 directory
    // connections leaves 892, one of 100 leaves -32.
    const int64_t connections = int64_t(limit->previous) - directoryConnections - 100;
    if (connections > 0) {
        *maxConnections = uint32_t(connections);
        limit->wanted = uint32_t(connections);
    } else {
        limit->asked = wanted;
    }
}

int ShellReportFileLimit(const ShellFileLimit& limit, uint16_t firstMessage)
{
    // A failure with wanted still 0 means that not one connection fits.
    if (limit.error != 0 && limit.wanted == 0) {
        char text[256];
        AppFormat(text, sizeof text, firstMessage + 2u, unsigned(limit.asked));
        AppReportError(2, text, 0, nullptr);
        return -1;
    }
    if (limit.error != 0)
        AppLogFormat(1, "CFG", limit.error == EPERM ? firstMessage : firstMessage + 1u, unsigned(limit.wanted));
    else if (limit.wanted != 0)
        AppLogFormat(1, "CFG", firstMessage + 3u, unsigned(limit.wanted), unsigned(limit.previous));
    return 0;
}

RESULT ShellOpenEventLog(const ShellLogSettings& s)
{
    const AgentShellProfile& profile = AppShellProfile();
    RESULT rc = ZdpLogOpen(profile.log, s.folder, 0, s.prefix, s.maxSizeMb, s.maxAgeDays, s.threadName, s.level,
                           *s.toDisk, *profile.language, s.timeFormat, &AppLogShowText);
    // The cleared flag goes back into the caller's settings through the pointer, so later readers
    // see disk logging off too.
    if (rc == 0x9409) {
        *s.toDisk = 0;
        ZdpLogSetDiskLogging(*profile.log, 0);
        char warning[256], cause[1280], text[2048];
        AppFormat(warning, sizeof warning, s.warning, unsigned(rc));
        AppFormat(cause, sizeof cause, s.folderMissing, s.folder);
        AppFormat(text, sizeof text, s.causeNewline, warning, cause);
        AppReportError(2, text, 0, nullptr);
        return 0;
    }
    if (rc != 0) {
        char text[256];
        AppFormat(text, sizeof text, s.failure, unsigned(rc));
        AppReportError(1, text, 0, nullptr);
    }
    return rc;
}
