// What the HTTP engine and its container reader share: the process-wide connection setting, opening a
// request's connection, the request texts and reading a response's headers.
#pragma once

#include <cstdint>
#include <string>

#include "install/hostxfer/http_connection.h"
#include "install/hostxfer/http_engine.h"
#include "install/hostxfer/local_files.h"
#include "install/hostxfer/transfer_names.h"

struct HttpSetting {
    bool connected = false;
    XferConnectionText text;
    uint16_t port = 80;         // the port in use
    std::string connectHost;    // proxy or server; replaced by a redirect
    uint16_t connectPort = 80;  // replaced by a redirect
    std::string requestHost;    // the host requests name (Host header, proxy form); a redirect's host
    uint16_t requestPort = 80;
    uint32_t address = 0;  // resolved connect host (network order) at HttpConnect
    uint16_t addressPort = 80;
    bool secure = false;  // the next connection uses TLS
    XferSslContext tls;
};

HttpSetting& CurrentSetting();

// Connects to the setting's connect host and port, with the TLS handshake when it is secure: 0, 103,
// 104 or 112.
XFER_RESULT OpenRequestConnection(HttpConnection* connection);

// "GET <url> HTTP/1.1" with a Range from `offset`, in the proxy's absolute form when there is a proxy.
std::string RangeRequest(const std::string& url, uint64_t offset);

// The status of a status line (the three digits at offset 9); -1 when there are none.
int StatusOf(const std::string& statusLine);

// What a response's header lines told.
struct ResponseHeaders {
    bool haveTime = false;
    uint64_t fileTime = 0;
    uint64_t contentLength = 0;  // 0: not given
    bool haveLocation = false;
    std::string location;
};
// Reads header lines up to the empty line (106 on failure).
XFER_RESULT ReadHeaders(HttpConnection* connection, ResponseHeaders* headers);

// Sends a progress message to the window (when there is one).
void SendProgress(HWND__* window, unsigned message, uint64_t done, uint64_t total, bool post);

// The container reader: the body begins with `first` (the response's first bytes, already received);
// the rest comes from `connection`. `folder` ends in '\'. `resumable` when the server answered the range
// request from `fileOffset` with 206 (only then is "Fileset.ini" written).
XFER_RESULT HttpCopyWmsContainer(const std::string& first, HttpConnection* connection,
                                 const std::string& folder, HWND__* window, int selector,
                                 const std::string& url, bool resumable, const FilesetIni& ini,
                                 uint32_t fileOffset);
