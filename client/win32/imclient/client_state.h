// Process-wide values of the client shell that the foundations read: the resource libraries, the
// right-to-left flag, the colour scheme and the main window. Written at start-up and by the shell's
// windows, all on the main thread; nothing here is locked. The two flags that other threads read (the
// provider's event thread, the log-in and reconnect workers) are atomic.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

namespace qpcl {

struct CPluginInfo;

struct ClientState {
    HMODULE languageLibrary = nullptr;  // every resource the client addresses by number
    HMODULE brandingLibrary = nullptr;  // optional: product name and some pictures
    bool rightToLeft = false;           // the language is written right to left and the process is mirrored
    bool useWindowsColors = false;      // controls paint with the system colours
    COLORREF frameColor = 0x946300;     // the client's frame colour
    bool frameColorSet = false;
    HBITMAP background = nullptr;       // an automation caller's background picture (the facade owns it)
    HWND mainWindow = nullptr;
    std::wstring languageCode;          // two letters, from the command line or settled at start-up
    std::wstring countryCode;           // two letters or empty
    // Re-installs the activity hook (true) or only removes it (false) after an away setting changed;
    // the main window sets it while it runs.
    void (*resetActivityHook)(bool reinstall) = nullptr;
    // Set by Cancel in a connecting dialog and by command 32899, cleared before every log-in, reconnect
    // or archive log-in attempt; the event sink answers ServerConnected with 0 while it is set.
    std::atomic<bool> loginCancel{false};
    // Set by the Exit command and when the main window is destroyed; workers and handlers test it.
    std::atomic<bool> shuttingDown{false};
    // The plug-in tab the main window shows (a record of PluginList), or null for the contact list.
    const CPluginInfo* activeTab = nullptr;
};

// The one instance.
ClientState& State();

// The main window while it exists, else null.
HWND MainWindow();

}  // namespace qpcl
