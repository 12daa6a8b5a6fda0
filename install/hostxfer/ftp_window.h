// What the FTP engine's caller side and its window thread share: the window's messages, its event, and
// the window thread itself, which owns the control and data sockets, the command queue and the file
// being retrieved.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>

#include "install/hostxfer/hostxfer_codes.h"

struct HWND__;

// The window's class and title, and the event that signals a finished command.
inline constexpr const char* kFtpWindowName = "CopyFTP";
inline constexpr const char* kFtpEventName = "CopyFTPEvent";

// Window messages (WM_USER + n); a text travels as a pointer in lParam, valid while the message is sent.
enum FtpMessage : unsigned {
    FTP_MSG_CONTROL_SOCKET = 1025,  // control socket notification
    FTP_MSG_DATA_SOCKET = 1026,     // listening or data socket notification
    FTP_MSG_USER = 1028,            // store the user name; signal
    FTP_MSG_PASSWORD = 1029,        // store the password; signal
    FTP_MSG_LOCAL_FOLDER = 1030,    // store the local folder; signal
    FTP_MSG_HOST = 1031,            // open the control connection to this host (wParam: port)
    FTP_MSG_CHANGE_FOLDER = 1032,   // CWD
    FTP_MSG_RETRIEVE = 1033,        // retrieve this file into the local folder
    FTP_MSG_LEAVE = 1034,           // close the data sockets, abort, QUIT
    FTP_MSG_LAST_ERROR = 1035,      // answers the last error code
};

// Runs the window thread's message loop until the window is destroyed. `window` is given the window (or
// null when it cannot be made, and then the thread ends at once) before the loop starts; `event` is the
// command event, signalled when a command is done and once more at the end. `received` counts the data
// bytes received so far.
void RunFtpWindow(void* event, std::promise<HWND__*> window, std::atomic<uint64_t>* received);
