// Result codes of the file-copy library's exports and engines (16-bit; 0 is success). The installer that
// calls the library switches on these numbers, so they never change.
#pragma once

#include <cstdint>

using XFER_RESULT = uint16_t;

inline constexpr XFER_RESULT XFER_OK = 0;
inline constexpr XFER_RESULT XFER_ERR_WINSOCK_START = 100;      // the socket library does not start
inline constexpr XFER_RESULT XFER_ERR_WINSOCK_VERSION = 101;    // the socket library is not version 1.1
inline constexpr XFER_RESULT XFER_ERR_RESOLVE = 102;            // server or proxy unresolvable; text too long
inline constexpr XFER_RESULT XFER_ERR_SOCKET = 103;             // no socket
inline constexpr XFER_RESULT XFER_ERR_CONNECT = 104;            // connection failed
inline constexpr XFER_RESULT XFER_ERR_SEND = 105;               // the request was not sent
inline constexpr XFER_RESULT XFER_ERR_RECEIVE = 106;            // receiving failed, timed out, line too long
inline constexpr XFER_RESULT XFER_ERR_LOCAL_FILE = 107;         // a local file cannot be made (or is refused)
inline constexpr XFER_RESULT XFER_ERR_LZO_INIT = 108;           // the LZO library does not initialise
inline constexpr XFER_RESULT XFER_ERR_LZO_BLOCK = 109;          // an LZO block does not unpack
inline constexpr XFER_RESULT XFER_ERR_NO_RANGE = 110;           // a range request was not answered with 206
inline constexpr XFER_RESULT XFER_ERR_RECORD = 111;             // a container record or header is malformed
inline constexpr XFER_RESULT XFER_ERR_SSL_HANDSHAKE = 112;      // the SSL handshake failed (or a downgrade)
inline constexpr XFER_RESULT XFER_ERR_SSL_SETUP = 113;          // the library's TLS context cannot be made
inline constexpr XFER_RESULT XFER_ERR_NO_MEMORY = 116;          // no memory for the receive buffer
inline constexpr XFER_RESULT XFER_ERR_UNAVAILABLE = 117;        // the server answered 503
inline constexpr XFER_RESULT XFER_ERR_NOT_FOUND = 200;          // the server answered 404
inline constexpr XFER_RESULT XFER_ERR_FORBIDDEN = 201;          // the server answered 403
inline constexpr XFER_RESULT XFER_ERR_HTTP_STATUS = 202;        // another status >= 400; too many redirects
inline constexpr XFER_RESULT XFER_ERR_FTP_SELECT = 300;         // asynchronous socket selection failed
inline constexpr XFER_RESULT XFER_ERR_FTP_EVENT = 301;          // the event cannot be created
inline constexpr XFER_RESULT XFER_ERR_FTP_SIGNAL = 302;         // the event cannot be signalled
inline constexpr XFER_RESULT XFER_ERR_FTP_THREAD = 303;         // the window thread does not start
inline constexpr XFER_RESULT XFER_ERR_FTP_WINDOW = 304;         // the window was not found
inline constexpr XFER_RESULT XFER_ERR_FTP_TIMEOUT = 305;        // a command timed out
inline constexpr XFER_RESULT XFER_ERR_FTP_BIND = 306;           // binding the data socket failed
inline constexpr XFER_RESULT XFER_ERR_FTP_ADDRESS = 307;        // reading the data socket's address failed
inline constexpr XFER_RESULT XFER_ERR_FTP_LISTEN = 308;         // listening on the data socket failed
inline constexpr XFER_RESULT XFER_ERR_FTP_ACCEPT = 309;         // accepting the data connection failed
inline constexpr XFER_RESULT XFER_ERR_FTP_SHUTDOWN = 310;       // shutting down a socket failed
inline constexpr XFER_RESULT XFER_ERR_FTP_NOT_LOGGED_IN = 311;  // reply 530

// Transfer types of the exports.
inline constexpr uint16_t XFER_TYPE_HTTP = 1;
inline constexpr uint16_t XFER_TYPE_FTP = 2;
