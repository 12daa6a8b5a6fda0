// Figures both agents' console states read the same way: the TCP agent framework's statistics, the
// directory pool's status words as the engine callback stores them, the operating-system text, and the
// settings both agents' records hold under the same names (the shared shell fills them).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "server/agent/console/console_html.h"
#include "server/agent/console/console_state.h"

// The running framework's connections, handler threads and requests (all 0 when none runs).
ConsoleTcpStatus ConsoleReadTcpStatus();
// The status from the eight words the shared engine callback keeps (ShellEngineStatus): total, default in
// use, user in use, idle default, idle user, pending work, in use without session, never opened.
ConsoleDirectoryStatus ConsoleDirectoryFromWords(const std::atomic<uint16_t> (&words)[8]);
// The operating-system description: "<system> Kernel <release> Version <version>".
std::string AgentOsDescription();

// The settings of an agent's record (qpma's or qpaa's) that the console shows under the same names; the
// names, version, SSL kernel and language are the caller's to add.
template <class Record>
ConsoleSettings ConsoleSettingsOf(const Record& s)
{
    ConsoleSettings out;
    out.description = s.description;
    out.address = s.address;
    out.bindToAddress = s.bindAddress != 0;
    out.port = uint16_t(s.port);
    out.workPath = s.workPath;
    out.useSsl = s.ssl != 0;
    out.sslCertificatePath = s.certPath;
    out.sslCertificateFile = s.certFile;
    out.sslKeyFile = s.keyFile;
    out.useSnmp = s.snmp != 0;
    out.webPort = s.webPort;
    out.webSsl = s.webSsl != 0;
    out.credentials = s.webCredentials;
    return out;
}
