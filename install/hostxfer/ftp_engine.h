// The FTP side of the file-copy library: an anonymous FTP client for one server per process. A thread
// of its own owns a hidden window and does all socket work there (ftp_window.cpp); these calls send it
// window messages and wait on its event. Caller's thread, one caller at a time.
#pragma once

#include <cstdint>

#include "install/hostxfer/hostxfer_codes.h"

// Starts the socket library (100, 101) and the window thread (301, 303, 304), then logs in as
// "anonymous" with the "ftp.password" setting on `port` (21 when 0) of the host named by
// `connectionText` (up to its first '/', ':' or '\') and changes to the folder that follows. 0, or the
// first failing step's code: 104 (no connection), 305 (no answer in time), 311 (not logged in), 200.
XFER_RESULT FtpConnect(const char* connectionText, uint16_t port);

// Retrieves `remoteName` (binary, active mode) into the folder `localFolder` under its own name and
// answers when the transfer has ended: 0 with the whole file written, 107 when the local file cannot be
// made, 200 for a missing file, 305 when nothing arrived for 10 s; a failed retrieve removes its file.
XFER_RESULT FtpCopyFile(const char* remoteName, const char* localFolder);

// Leaves the server (QUIT), ends the window thread and stops the socket library; 0.
XFER_RESULT FtpDisconnect();
