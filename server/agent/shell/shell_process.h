// The agent process's frame: daemon start, signals and the exit flag, the pid and error files.
#pragma once

#include <string>

#include "server/base/types.h"

// The exit flag: set by the signal handler, polled by the main loop.
extern volatile int g_fExiting;

// Starts the memory manager and the field allocator: 0, or the failure's code after printing it on
// standard output. ShellStopMemory ends both.
RESULT ShellStartMemory();
void ShellStopMemory();
// Blocks SIGPIPE, SIGTERM, SIGINT and SIGABRT in the calling (main) thread, so that the threads started
// before AppInstallSignalHandlers inherit the blocked set.
void ShellBlockSignals();
// Detaches as a daemon when an argument after the program name is the daemon word: 1 when detached, 0
// when not asked, -1 after printing the reason (also when not running as root).
int ShellDetachIfAsked(int argc, const char* const* argv);
// Detaches as a daemon: 0, or -1 after printing the reason (also when not running as root). The child
// sets its file-creation mask to 077, so that everything it makes is its owner's only; the shell's own
// files also get explicit modes.
int AppDaemonize();
// Sets the exit flag and, unless running as a daemon, prints why. Async-signal-safe.
void AppShutdownHandler(int signal);
// Routes SIGINT, SIGABRT and SIGTERM to AppShutdownHandler, ignores SIGPIPE, then unblocks the four.
void AppInstallSignalHandlers();
// Whether the process detached as a daemon (decided before the switches are parsed).
void AppSetDaemonMode(bool daemon);
bool AppIsDaemon();
// The folder part of the program's first argument ("/" for a program in the root); empty without one.
std::string ShellProgramFolder(const char* argument0);
// Appends `text` to the file at `path` (relocated by QpSystemPath), creating missing folders (0700) and
// the file (0600). False when the file cannot be written.
bool ShellWriteOwnerOnlyFile(const char* path, const std::string& text);
// The profile's pid file: written with this process's id when running as root; removed again by
// ShellRemovePidFile (also only as root).
void ShellWritePidFile();
void ShellRemovePidFile();
// Deletes the profile's error file (a daemon starts each run with an empty one).
void ShellRemoveErrorFile();
