// Console figures shared by both agents.
#include "server/agent/console/console_figures.h"

#include <sys/utsname.h>

#include "server/net/tcp_agent/tcp_agent.h"

namespace {

// Reads one framework counter; a failed query counts as 0, so the caller needs no error path.
uint32_t TcpStatistic(uint16_t option)
{
    uintptr_t value = 0;
    return TcpAGetOption(option, &value) == 0 ? uint32_t(value) : 0;
}

}  // namespace

ConsoleTcpStatus ConsoleReadTcpStatus()
{
    ConsoleTcpStatus out;
    // Each figure is a separate query, so together they are not one consistent snapshot.
    out.physicalConnections = TcpStatistic(TCPA_GET_OPEN);
    out.handlerThreads = TcpStatistic(TCPA_GET_HANDLERS);
    out.busyThreads = TcpStatistic(TCPA_GET_BUSY_HANDLERS);
    out.requestsHandled = TcpStatistic(TCPA_GET_POSTED);
    out.requestsPending = TcpStatistic(TCPA_GET_QUEUED);
    return out;
}

ConsoleDirectoryStatus ConsoleDirectoryFromWords(const std::atomic<uint16_t> (&words)[8])
{
    ConsoleDirectoryStatus out;
    // The words are not in display order, hence the explicit mapping. Word 0, the total, is not
    // carried over.
    out.inUse[0] = words[1];
    out.inUse[1] = words[2];
    out.inUse[2] = words[6];
    out.idle[0] = words[3];
    out.idle[1] = words[4];
    out.unusable = words[7];
    out.other = words[5];
    return out;
}

std::string AgentOsDescription()
{
    struct utsname names {};
    // A failed call or an empty system name gives this fixed text.
    if (uname(&names) != 0 || names.sysname[0] == '\0') return "Unknown Linux Operating System";
    return std::string(names.sysname) + " Kernel " + names.release + " Version " + names.version;
}
