// The HTTP side of the file-copy library: one connection setting per process (HttpConnect ...
// HttpDisconnect), then one TCP connection per request, HTTP/1.0 or, for the container's range requests,
// HTTP/1.1; 301/302 redirects (to HTTPS too, never back to plain HTTP), Last-Modified and
// Content-Length, progress messages to a window, packed files and containers. Synchronous, on the
// caller's thread; the state is process-wide and unlocked (one caller thread at a time).
#pragma once

#include <cstdint>

#include "install/hostxfer/hostxfer_codes.h"

struct HWND__;

// Progress messages: WM_USER+2 with the percentage (0-100) in wParam, WM_USER+1 when a copy has ended.
inline constexpr unsigned XFER_MSG_PROGRESS = 0x0400 + 2;
inline constexpr unsigned XFER_MSG_DONE = 0x0400 + 1;
// No variant part of a container.
inline constexpr int XFER_NO_VARIANT = -1;

// Starts the socket library (100, 101), makes the TLS context (113 when it cannot be made), parses the
// connection text server[/folder[;proxy[:proxyport]]] and resolves the proxy or else the server (102,
// also for a text whose parts do not fit their fields). The port is `port` when not 0, else the "http"
// service's port, else the proxy port, else 80.
XFER_RESULT HttpConnect(const char* connectionText, uint16_t port);
// Frees the TLS context and stops the socket library; 0.
XFER_RESULT HttpDisconnect();

// Fetches `remoteName` (relative to the connection's folder) into `localPath`: the path itself for a
// remote folder name, else a file in the folder `localPath` (its own name, a packed file's stored name,
// or a container's folders). `window` (may be null) receives the progress messages; with `compareTime` an
// existing file whose last-write time equals the server's is left alone. `firstText` (null, or at least
// 1025 bytes) receives the body's first bytes as text; *redirected (may be null) is set to 1 after a
// redirect. `selector` 0-6 picks a container's variant part. 0 or a code of hostxfer_codes.h.
XFER_RESULT HttpCopyFile(const char* remoteName, const char* localPath, HWND__* window, int compareTime,
                         char* firstText, int selector, int* redirected);

// 1 when the server answers the plain request for `remoteName` with a status below 400, else 0.
int HttpFindFile(const char* remoteName);

// Reads the start of a container file: the response's header text into `headerText` (null, or at least
// 1025 bytes), the file time (low, high) and the header's first and second values. 0, 103-106, 111 (too
// short), 200, 201, 202.
XFER_RESULT HttpGetOneFileInfo(const char* remoteName, char* headerText, uint32_t* fileTime, uint32_t* first,
                               uint32_t* second);
