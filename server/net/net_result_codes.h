// Result codes of the network services' socket layer (0x89xx): 16-bit numbers, 0 for success.
#pragma once

#include "server/base/types.h"

// 0x89xx sockets
inline constexpr RESULT SVTCP_ERR_INVALID = 0x8900;    // null socket, closed descriptor, bad buffer or size
inline constexpr RESULT SVTCP_ERR_NO_KERNEL = 0x8901;  // null kernel handle, or it cannot be locked
inline constexpr RESULT SVTCP_ERR_STARTUP = 0x8903;    // Windows only: the socket library did not start
inline constexpr RESULT SVTCP_ERR_UNKNOWN_SERVICE = 0x8905;  // unknown service name
inline constexpr RESULT SVTCP_ERR_NO_HOST = 0x8906;       // no name; this machine's name or addresses unknown
inline constexpr RESULT SVTCP_ERR_SOCKET = 0x8907;        // socket creation failed
inline constexpr RESULT SVTCP_ERR_CONNECT = 0x8908;       // connect failed after 5 attempts
inline constexpr RESULT SVTCP_ERR_BIND = 0x8909;          // bind failed
inline constexpr RESULT SVTCP_ERR_LISTEN = 0x890A;        // listen failed
inline constexpr RESULT SVTCP_ERR_ACCEPT = 0x890B;        // accept failed
inline constexpr RESULT SVTCP_ERR_INTERRUPTED = 0x890C;   // a wait was interrupted by a signal
inline constexpr RESULT SVTCP_ERR_WAIT = 0x890D;          // a wait failed; or a connect ended with an error
inline constexpr RESULT SVTCP_ERR_REUSE = 0x890E;         // the address-reuse option could not be set
inline constexpr RESULT SVTCP_ERR_CLOSED = 0x890F;        // peer closed or reset; 0 bytes moved; aborted
inline constexpr RESULT SVTCP_ERR_RECV = 0x8910;          // receive failed
inline constexpr RESULT SVTCP_ERR_SEND = 0x8911;          // send failed
inline constexpr RESULT SVTCP_ERR_READ_TIMEOUT = 0x8912;  // read time-out; no connection within the wait
inline constexpr RESULT SVTCP_ERR_WRITE_TIMEOUT = 0x8913;  // write time-out; connect time-out
inline constexpr RESULT SVTCP_ERR_NOT_OPEN = 0x8914;       // close of a socket that is not open
inline constexpr RESULT SVTCP_ERR_NO_MEMORY = 0x8915;      // the kernel could not be allocated
inline constexpr RESULT SVTCP_ERR_NOT_LOCAL = 0x8919;      // bind address is not an address of this machine
inline constexpr RESULT SVTCP_ERR_WOULD_BLOCK = 0x891A;    // receive would block (repeatedly, for read-all)

// 0x891B-0x8924 SSL wrapper
inline constexpr RESULT SSL_ERR_NO_CERTIFICATE = 0x891B;  // no certificate given
inline constexpr RESULT SSL_ERR_CERTIFICATE = 0x891C;     // certificate unreadable or not installed
inline constexpr RESULT SSL_ERR_KEY = 0x891D;  // private key unreadable (wrong pass phrase) or not installed
inline constexpr RESULT SSL_ERR_STREAM = 0x891E;        // a memory stream could not be made
inline constexpr RESULT SSL_ERR_PKCS12_MAC = 0x891F;    // PKCS#12 integrity check failed (wrong pass phrase)
inline constexpr RESULT SSL_ERR_KEY_MISMATCH = 0x8920;  // certificate and private key do not belong together
inline constexpr RESULT SSL_ERR_ACCEPT = 0x8921;        // the accepting handshake failed
inline constexpr RESULT SSL_ERR_CONNECT = 0x8922;       // the connecting handshake failed
inline constexpr RESULT SSL_ERR_NO_SESSION = 0x8923;    // no session could be made from the context
inline constexpr RESULT SSL_ERR_ACCEPT_TIMEOUT = 0x8924;  // the accepting handshake ran out of its time-out

// Line searcher: the searcher or a pattern could not be built (also: a pattern of more than 127 bytes).
inline constexpr RESULT BMSEARCH_ERR_BUILD = 1;
