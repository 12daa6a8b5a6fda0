// Figures both agents' console states read the same way: the TCP agent framework's statistics, the
// directory pool's status words as the engine callback stores them, and the operating-system text.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "server/ma/console_state.h"

// The running framework's connections, handler threads and requests (all 0 when none runs).
ConsoleTcpStatus ConsoleReadTcpStatus();
// The status from the eight words the shared engine callback keeps (ShellEngineStatus): total, default in
// use, user in use, idle default, idle user, pending work, in use without session, never opened.
ConsoleDirectoryStatus ConsoleDirectoryFromWords(const std::atomic<uint16_t> (&words)[8]);
// The operating-system description: "<system> Kernel <release> Version <version>".
std::string AgentOsDescription();
