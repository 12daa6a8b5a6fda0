// HTTP engine: the small HTTP/1.0 server behind the agents' web consoles and status documents. An engine
// listens on one port and serves each accepted connection on a short-lived handler thread (at most the
// thread limit at a time): it reads one request, checks Basic authentication, finds the URL handler
// registered for the path and lets it write the reply through the reply writer, then closes the
// connection. With SSL on, a plain-text request on the port is answered with a redirect to https.
// A connection gets its thread only once its first bytes arrive: until then it waits in the listener's
// poll set (up to 1000 of them, the oldest silent one making room for a newcomer), and one that sends
// nothing within the data time-out is closed; so idle connections do not hold the threads others need.
//
// Thread safety: register handlers and set options before ServerStart; afterwards the engine is read by
// its listener and handler threads. A request context belongs to the handler thread that serves it.
// Operations return 0 or a code (0x96xx engine, 0x89xx socket and SSL, 0x82xx files, KTRMM_ERR_MEMORY memory).
#pragma once

#include <cstdint>
#include <string>

#include "server/base/types.h"
#include "server/net/socket/socket.h"

// ---- Result codes -------------------------------------------------------------------------------------

inline constexpr RESULT ZDPHTTP_ERR_TABLE_FULL = 0x9601;   // all 50 URL slots are used
inline constexpr RESULT ZDPHTTP_ERR_NO_CONTEXT = 0x9602;   // no request context given
inline constexpr RESULT ZDPHTTP_ERR_NO_LOCATION = 0x9603;  // no redirect location given
inline constexpr RESULT ZDPHTTP_ERR_NOTHING = 0x8218;      // nothing to download

// ---- Limits and defaults ---------------------------------------------------------------------------------

inline constexpr uint32_t ZDPHTTP_URL_SLOTS = 50;
inline constexpr uint32_t ZDPHTTP_DEFAULT_THREADS = 20;
inline constexpr uint32_t ZDPHTTP_DEFAULT_BODY_LIMIT = 1024 * 1024;  // largest request body read
inline constexpr uint32_t ZDPHTTP_DEFAULT_REPLY_LIMIT = 1024 * 1024;  // largest reply body the client reads
inline constexpr uint32_t ZDPHTTP_MAX_LINE = 2000;                   // bytes read before a line must end
inline constexpr uint32_t ZDPHTTP_MAX_BODY_LINE = 20000;             // the same while a body is read
inline constexpr const char* ZDPHTTP_DEFAULT_SIGNATURE = "Varden-Agent 1.0.0";
inline constexpr const char* ZDPHTTP_DEFAULT_THREAD_NAME = "HTTP Handler";

// URL slot flags.
inline constexpr uint32_t ZDPHTTP_URI_EXACT = 1;    // the path must end where the URL ends or at "?"
inline constexpr uint32_t ZDPHTTP_URI_REFERER = 2;  // answer with a redirect to the request's referer
inline constexpr uint32_t ZDPHTTP_URI_DEFAULT = 8;  // the default handler (path ignored)

// Context flags.
inline constexpr uint32_t HTTP_FLAG_HEADERS_WRITTEN = 0x1;
inline constexpr uint32_t HTTP_FLAG_REPLY_BEGUN = 0x2;
inline constexpr uint32_t HTTP_FLAG_END_OF_INPUT = 0x4;
inline constexpr uint32_t HTTP_FLAG_CLOSE = 0x10;
inline constexpr uint32_t HTTP_FLAG_REFERER_REDIRECT = 0x100;
inline constexpr uint32_t HTTP_FLAG_READING_BODY = 0x200;
inline constexpr uint32_t HTTP_FLAG_LENGTH_KNOWN = 0x400;
inline constexpr uint32_t HTTP_FLAG_IN_HANDLER = 0x800;
inline constexpr uint32_t HTTP_FLAG_NO_CACHE = 0x1000;
inline constexpr uint32_t HTTP_FLAG_CREATED = 0x2000;

// Request methods (HttpRequestPairs).
enum HttpMethod : int32_t {
    HTTP_GET = 0,
    HTTP_HEAD,
    HTTP_POST,
    HTTP_OPTIONS,
    HTTP_PUT,
    HTTP_DELETE,
    HTTP_TRACE,
    HTTP_CONNECT,
    HTTP_UNKNOWN_METHOD
};

// Accepted types (HttpAcceptPairs bits).
inline constexpr uint32_t HTTP_ACCEPT_ZIP = 1, HTTP_ACCEPT_HTML = 2, HTTP_ACCEPT_XML = 4,
                          HTTP_ACCEPT_TEXT = 8, HTTP_ACCEPT_GIF = 16, HTTP_ACCEPT_JPEG = 32,
                          HTTP_ACCEPT_PJPEG = 64, HTTP_ACCEPT_XBITMAP = 128, HTTP_ACCEPT_PNG = 256,
                          HTTP_ACCEPT_ANY = 512;

// Request content-type bits.
inline constexpr uint32_t HTTP_CONTENT_MULTIPART = 1;

// Languages (LanguagePairs).
inline constexpr uint8_t HTTP_LANGUAGE_ENGLISH = 12;
inline constexpr uint8_t HTTP_LANGUAGE_GERMAN = 7;

enum HttpBrowser : int32_t {
    AGENT_MSIE,
    AGENT_NSN,
    AGENT_MOZILLA,
    AGENT_UPBROWSER,
    AGENT_PROXINET,
    AGENT_AVANTGO,
    AGENT_OPERA,
    AGENT_KONQUEROR,
    AGENT_UNKNOWN
};
enum HttpSystem : int32_t {
    OS_WIN16,
    OS_WIN95,
    OS_WIN98,
    OS_WINNT,
    OS_MAC,
    OS_UNIX,
    OS_LINUX,
    OS_WEBTV,
    OS_OS2,
    OS_PALM,
    OS_UNKNOWN
};

// ---- Request context ------------------------------------------------------------------------------------

// Growable text with a read position.
struct VString {
    std::string text;
    size_t position = 0;
};

// One request (filled by the engine, handed to the URL handler) or, for the HTTP client, one reply.
struct HTTPCONTEXT_ENG {
    VString receive;  // bytes received and not yet taken as lines
    VString url;      // the URL as received
    std::string referer;
    std::string origin;  // the Origin header's value
    uint32_t flags = 0;
    uint32_t bytesWritten = 0;
    uint16_t status = 0;         // reply status; 0 means 200
    uint32_t contentLength = 0;  // reply content length (with HTTP_FLAG_LENGTH_KNOWN)
    char contentType[31] = {};
    char contentSubType[31] = {};
    int authorised = 0;
    std::string authUser;  // the user name that passed Basic authentication (empty otherwise)
    SV_SOCKET* connection = nullptr;
    MM_VOID engine = nullptr;
    VString redirect;  // redirect location
    std::string host;  // the Host header's value
    uint8_t language = HTTP_LANGUAGE_ENGLISH;
    int32_t method = HTTP_UNKNOWN_METHOD;
    uint32_t accept = 0;
    std::string uri;      // the URL text after normalisation
    std::string uriRest;  // the URL after the handler's registered path (query included)
    std::string query;    // the query text ("?..."); for a POST "?" + body or the upload fields
    uint32_t queryLength = 0;
    uint32_t requestContentLength = 0;
    uint32_t requestContentType = 0;
    std::string boundary;  // multipart boundary, at most 79 characters
    int keepAlive = 0;     // client: the reply asked to keep the connection
    std::string location;  // client: the reply's Location header
    int32_t browser = AGENT_UNKNOWN;
    std::string browserMajor;
    std::string browserMinor;
    int32_t system = OS_UNKNOWN;
    // Client: reply status and body. The body is kept only when `body` is set: the caller allocates the
    // block (KtrmmAllocLocked) into bodyHandle/body with its capacity; the client grows it as needed, up to
    // `bodyLimit` bytes: a longer body (or a longer Content-Length) is refused with status 500, read no
    // further and not kept.
    uint32_t replyStatus = 0;
    char* body = nullptr;
    MM_VOID bodyHandle = nullptr;
    uint32_t bodyCapacity = 0;
    uint32_t bodyLength = 0;
    uint32_t bodyLimit = ZDPHTTP_DEFAULT_REPLY_LIMIT;
};

// A URL handler: reads the request from the context and writes the reply with ZdpHttpStream or
// ZdpHtmlSprintf. Its result is not examined.
using ZDP_URI_HANDLER = uint32_t (*)(HTTPCONTEXT_ENG* context, uintptr_t userData);
// Checks Basic credentials: non-zero when authorised.
using ZDP_AUTH_CALLBACK = int (*)(const char* user, const char* password);

// Watches the engine's Basic-authorisation checks: Admit may refuse an attempt before its password is
// checked (the request is then unauthorised); Checked hears the outcome of every checked attempt. `peer`
// is the client's dotted address. Called on the engine's request threads, so it must be thread-safe.
struct ZdpAuthGate {
    virtual ~ZdpAuthGate() = default;
    virtual bool Admit(const char* user, const char* peer) = 0;
    virtual void Checked(const char* user, const char* peer, int authorised) = 0;
};

// ---- Engine ---------------------------------------------------------------------------------------------

// Creates an engine into *engine (the caller owns it; remove it with ZdpHttpCleanup). Empty or null bind
// address: all addresses; port 0 takes a free port (read it with ZdpHttpGetStatistics once started).
// threadLimit 0 means 20. An empty user without callback means no authentication. An upload folder must
// exist (else the file layer's code). With an SSL kernel (not owned) SSL is on. KTRMM_ERR_MEMORY without memory.
RESULT ZdpHttpCreate(MM_VOID* engine, const char* bindAddress, uint16_t port, int32_t acceptWait,
                     int32_t dataTimeout, uint32_t threadLimit, const char* user, const char* password,
                     ZDP_AUTH_CALLBACK authCallback, const char* uploadFolder, const char* signature,
                     MM_VOID sslKernel);
// Registers a handler for `path` (flags ZDPHTTP_URI_*); ZDPHTTP_URI_DEFAULT sets the default handler.
// 0x9601 when the 50 slots are used. Call before ZdpHttpServerStart.
RESULT ZdpHttpRegisterURIHandler(MM_VOID engine, ZDP_URI_HANDLER handler, uintptr_t userData,
                                 const char* path, uint32_t flags);
// Puts `gate` (not owned; it must outlive the engine) in front of the Basic-authorisation checks; null
// removes it. Call before ZdpHttpServerStart.
RESULT ZdpHttpSetAuthGate(MM_VOID engine, ZdpAuthGate* gate);
// Largest request body read (default 1 MiB); a larger Content-Length is answered with 413. Call before
// ZdpHttpServerStart.
RESULT ZdpHttpSetBodyLimit(MM_VOID engine, uint32_t bytes);
// With ownThread: starts the listener thread (stack size 0 = 0x9000, named `threadName`, null = "HTTP
// Handler"), waits up to 5 s for it to listen and returns its result. Without: runs the listener in the
// calling thread until stopped. Connections are served on threads named "HTTP Handler".
RESULT ZdpHttpServerStart(MM_VOID engine, int ownThread, uint32_t stackSize, const char* threadName);
// Sets the stop flag and waits until the listener thread has ended.
RESULT ZdpHttpServerStop(MM_VOID engine);
// Sets the stop flag only.
RESULT ZdpHttpTerminate(MM_VOID engine);
// Stops the engine, waits for its listener and handler threads, frees everything and clears *engine.
RESULT ZdpHttpCleanup(MM_VOID* engine);
// Connections accepted in total, handler threads running, and the port listened on (any may be null).
RESULT ZdpHttpGetStatistics(MM_VOID engine, uint32_t* total, uint32_t* running, uint16_t* port);
// Replaces user and/or password (null leaves the field).
RESULT ZdpHttpSetUserPass(MM_VOID engine, const char* user, const char* password);

// ---- SSL -----------------------------------------------------------------------------------------------

// With a certificate path: makes an SSL kernel owned by the engine, loads key and certificate (PEM or
// PKCS#12 files; an empty key path takes the key from the certificate file) and turns SSL on.
RESULT ZdpHttpSSLConfigure(MM_VOID engine, const char* keyPath, const char* certificatePath,
                           const char* passPhrase);
// Cleans the SSL kernel up when there is one.
RESULT ZdpHttpSSLCleanup(MM_VOID* sslKernel);
// SSLIsValid of a socket-layer kernel.
int ZdpHttpSSLIsValid(MM_VOID socketKernel);
// Detaches the SSL kernel attached to a socket-layer kernel and cleans it up.
RESULT ZdpHttpRemoveSSL(MM_VOID socketKernel);

// ---- Reply writing (inside a URL handler) ----------------------------------------------------------------

// Writes reply bytes (length 0: text up to its end); the status line and headers go out first.
RESULT ZdpHttpStream(HTTPCONTEXT_ENG* context, const void* data, uint32_t length);
// Formats into 4096 bytes (longer text is cut) and writes it with ZdpHttpStream.
RESULT ZdpHtmlSprintf(HTTPCONTEXT_ENG* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
RESULT ZdpHttpSetStatus(HTTPCONTEXT_ENG* context, uint16_t status);
RESULT ZdpHttpSetNoCache(HTTPCONTEXT_ENG* context);
// Status 301 (permanent) or 302 with the location appended to the redirect location.
RESULT ZdpHttpMoved(HTTPCONTEXT_ENG* context, const char* location, int permanent);
// The peer's dotted address (16 bytes) and host name (65 bytes); either may be null.
RESULT ZdpHttpGetBrowserAddress(HTTPCONTEXT_ENG* context, char* dotted, char* host);
// Replies with the data as a file typed by the name's extension. No name or length 0: 404 and 0x8218.
RESULT ZdpHttpDownloadFileMemory(HTTPCONTEXT_ENG* context, const char* name, const void* data,
                                 uint32_t length);
// Replies with the file's contents. No path: 404 and 0x8218; an open failure: 500 and the file code.
RESULT ZdpHttpDownloadFile(HTTPCONTEXT_ENG* context, const char* path);
// Writes the status line and headers for `status` (reason may be null).
RESULT VHttpReturnStatus(MM_VOID engine, HTTPCONTEXT_ENG* context, uint16_t status, const char* reason);

// ---- Texts ---------------------------------------------------------------------------------------------

// The value of field `name` in a query text ("?a=1&b=2"): occurrence 0 or 1 the first, n the n-th; "+"
// is a blank and %XX a byte. 0 found, 1 not found, 2 found but cut to the buffer.
int ZdpHttpGetFormValueOccurence(const char* text, const char* name, int occurrence, char* out,
                                 uint32_t size);
// Content type and subtype (30 characters each) for a file name's extension; "application"
// "octet-stream" when unknown.
void ZdpHttpLookupContentTypeSubType(const char* name, char* type, char* subtype);
// The n-th (from 1) "\"-introduced segment of a view text that ends at "?"; 0, or -1 when absent or the
// buffer is too small.
int GetURISegment(const char* view, int number, char* out, uint32_t size);
int CountURISegments(const char* view);
// Percent-encodes every byte outside letters, digits and "-._~".
std::string ZdpHttpPercentEncode(const std::string& text);

// ---- Redirects of requests read elsewhere
// ------------------------------------------------------------------

// Answers a request whose first bytes the caller holds (and whose rest is still on the socket) with a 301
// to this engine's address and port ("https" with SSL on); 0x8910 for an unknown method.
RESULT VHttpRedirect(MM_VOID engine, SV_SOCKET* socket, const char* firstBytes, uint32_t length);
// The same to the Host header's host (the local address without one) and the given port.
RESULT VHttpRedirectToHost(MM_VOID engine, SV_SOCKET* socket, const char* firstBytes, uint32_t length,
                           uint16_t port);

// ---- HTTP client ----------------------------------------------------------------------------------------

// Sends the complete request to host:port (over TLS with `ssl`) and reads the reply into `reply`.
// Returns the reply's HTTP status (an empty 200 reply gives 204), a socket or SSL code when the exchange
// failed, or 500 without kernel or for a body past the reply's bodyLimit. With `ssl` and no valid SSL
// kernel on the socket-layer kernel a temporary identity is attached and stays (remove it with
// ZdpHttpRemoveSSL).
RESULT ZdpHttpClientGetWebPageConnect(MM_VOID socketKernel, HTTPCONTEXT_ENG* reply, const char* host,
                                      uint16_t port, const char* request, uint32_t length, int ssl);
// The same with the connection and data time-outs in seconds (the form above waits up to 10 and 30).
RESULT ZdpHttpClientGetWebPageTimed(MM_VOID socketKernel, HTTPCONTEXT_ENG* reply, const char* host, uint16_t port,
                                    const char* request, uint32_t length, int ssl, int32_t connectSeconds,
                                    int32_t dataSeconds);
// A new SSL kernel into *sslKernel holding the process's temporary identity (RSA 2048, self-signed,
// SHA-256, 30 days, made once per process). The caller owns it. SSL wrapper codes on failure.
RESULT ZdpHttpMakeTempSSL(MM_VOID* sslKernel);
