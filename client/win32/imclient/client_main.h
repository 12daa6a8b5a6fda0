// The client program's life: the command line, the language, the session library, the main window with
// its message loop, and the tear-down in a fixed order. CClientModule counts the locks that keep the
// program up (the main run holds one) and runs the shutdown monitor, which ends the message loop once
// the count has stayed at zero for a second. A start while a client runs hands its command to that
// client and ends ("Multi" starts another client); "RegServer", "UnregServer" and "Clean" register and
// unregister the program. Class-object registration comes with the automation.
// Main thread, except the monitor thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "client/win32/imclient/startup_options.h"

namespace qpcl {

class CClientModule {
  public:
    static CClientModule& Global();

    void Lock() { ++locks_; }
    // When the count reaches zero: the activity flag is set and the shutdown event signalled.
    void Unlock();
    long Locks() const { return locks_.load(); }
    // Creates the shutdown event and starts the monitor thread; true when both exist.
    bool StartMonitor(DWORD mainThreadId);
    // Closes the monitor thread's handle (the thread ends by itself).
    void CloseMonitor();

  private:
    void MonitorShutdown();

    std::atomic<long> locks_{0};
    std::atomic<bool> active_{false};
    HANDLE shutdownEvent_ = nullptr;
    HANDLE monitor_ = nullptr;
    DWORD mainThreadId_ = 0;
};

// Creates the session library's session object, puts it into the running state and keeps its
// IQPSession process-wide; false after message 10.
bool ConnectEngineApi();
// Runs the main window and its message loop; the exit code.
int RunMainWindow(const ParsedCommandLine& parsed, const std::wstring& commandLine);
// The whole program: start, run and tear-down; the exit code.
int ClientMain(const std::wstring& commandLine, int showCommand);

}  // namespace qpcl
