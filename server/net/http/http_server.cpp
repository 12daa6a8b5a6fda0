// HTTP engine: the engine's lifecycle, its listener and per-connection handler threads, request
// processing (authorisation, handler dispatch, POST bodies and uploads) and the redirects to https.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "server/base/files.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/threads.h"
#include "server/net/http/http_internal.h"
#include "server/net/http/http_text.h"
#include "server/net/ssl/ssl_wrapper.h"

namespace zdphttp {

Engine* EngineOf(MM_VOID handle)
{
    auto* engine = static_cast<Engine*>(handle);
    return engine != nullptr && engine->marker == kEngineMarker ? engine : nullptr;
}

namespace {

constexpr uint32_t kHandlerStack = 0xD000;
constexpr uint32_t kListenerStack = 0x9000;
constexpr uint32_t kDrainLimit = 256 * 1024;
// Connections the listener keeps waiting for their first bytes, and its poll step (for the stop flag and
// the idle time-out).
constexpr size_t kMaxWaiting = 1000;
constexpr int kListenerStepMs = 200;

void ChangeRunning(Engine* engine, int delta)
{
    const std::lock_guard lock(engine->counterLock);
    engine->running += static_cast<uint32_t>(delta);
    // Notified while still holding the lock: the waiter in the clean-up can only return (and free the
    // engine) once this thread has released it, and touches nothing of the engine after.
    if (engine->running.load() == 0) engine->handlersEnded.notify_all();
}

RESULT WriteText(SV_SOCKET* socket, const std::string& text)
{
    int32_t count = 0;
    return svTcpWrite(socket, text.data(), int32_t(text.size()), &count);
}

// Tells whether the first byte the peer sends opens a TLS handshake, so that a plain request on the
// SSL port is left unread for the redirect rather than swallowed by a failed handshake.
bool StartsWithTls(SV_SOCKET* socket)
{
    if (svTcpPeek(socket, socket->dataTimeout, SV_PEEK_READ) != QP_OK) return false;
    unsigned char first = 0;
    return recv(static_cast<int>(socket->descriptor), &first, 1, MSG_PEEK) == 1 && first == 0x16;
}

// Ends the session and our sending side, then reads and drops what the peer still sends (bounded), so
// the reply is not lost to a reset caused by unread request bytes.
void DrainBeforeClose(SV_SOCKET* socket)
{
    if (socket->ssl != nullptr && socket->kernel != nullptr) SSLClose(socket->kernel->sslKernel, socket);
    shutdown(static_cast<int>(socket->descriptor), SHUT_WR);
    socket->dataTimeout = 1;
    char sink[4096];
    for (uint32_t dropped = 0; dropped < kDrainLimit;) {
        int32_t count = 0;
        if (svTcpRead(socket, sink, sizeof sink, &count) != QP_OK || count <= 0) break;
        dropped += uint32_t(count);
    }
}

std::string HeaderSafe(std::string_view value)
{
    std::string out;
    for (char c : value)
        if (static_cast<unsigned char>(c) > 32 && c != 127) out += c;
    return out;
}

// Reads header lines up to the empty line and gives the Host header's value.
std::string ReadHostHeader(HTTPCONTEXT_ENG* context, const ReadGuard& guard)
{
    std::string host;
    std::string line;
    for (;;) {
        bool timedOut = false;
        if (GetLine(context, &line, &timedOut, &guard) != QP_OK || timedOut || line.empty()) return host;
        size_t pos = 0;
        if (MatchToken(HeaderPairs(), NextToken(line, &pos, " :,;"), -1) == kHost) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) host = HeaderSafe(Trim(std::string_view(line).substr(colon + 1)));
        }
    }
}

// A plain-text request on the SSL port: 301 to https on the Host header's host and port.
void RedirectToHttps(Engine* engine, HTTPCONTEXT_ENG* context, const ReadGuard& guard)
{
    const std::string host = ReadHostHeader(context, guard);
    if (host.empty()) return;
    const size_t colon = host.find(':');
    unsigned port = engine->boundPort.load();
    if (colon != std::string::npos) {
        const unsigned named = static_cast<unsigned>(std::strtoul(host.c_str() + colon + 1, nullptr, 10));
        if (named > 0 && named <= 0xFFFF) port = named;
    }
    char location[400];
    std::snprintf(location, sizeof location, "https://%s:%d", host.substr(0, colon).c_str(), int(port));
    WriteText(context->connection, HttpMovedReply(location));
}

void CallHandler(const UrlSlot* slot, HTTPCONTEXT_ENG* context)
{
    context->flags |= HTTP_FLAG_IN_HANDLER;
    slot->handler(context, slot->userData);
    context->flags &= ~HTTP_FLAG_IN_HANDLER;
}

// Serves one request on the connection; returns true when request bytes may be left unread.
bool ProcessRequest(Engine* engine, SV_SOCKET* socket)
{
    HTTPCONTEXT_ENG context;
    context.flags = HTTP_FLAG_CREATED | HTTP_FLAG_CLOSE;
    context.language = HTTP_LANGUAGE_ENGLISH;
    context.connection = socket;
    context.engine = engine->self;
    // The request line and the headers must arrive within the data time-out as a whole.
    const ReadGuard head{&engine->stop, std::chrono::steady_clock::now() +
                                            std::chrono::seconds(std::max(engine->dataTimeout, 1))};
    std::string line;
    bool timedOut = false;
    const RESULT rc = GetLine(&context, &line, &timedOut, &head);
    if (engine->sslOn && socket->ssl == nullptr && rc == QP_OK && !line.empty()) {
        RedirectToHttps(engine, &context, head);
        return false;
    }
    auto bare = [&](uint16_t status) {
        VHttpReturnStatus(engine->self, &context, status, nullptr);
        return true;
    };
    if (rc == SVTCP_ERR_RECV) return bare(500);
    if (rc != QP_OK || line.empty()) return false;

    size_t pos = 0;
    const std::string_view request(line);
    context.method = MatchToken(RequestPairs(), NextToken(request, &pos, " "), HTTP_UNKNOWN_METHOD);
    const std::string_view url = NextToken(request, &pos, " ");
    if (url.empty()) return bare(500);
    context.url.text = std::string(url);

    switch (ProcessRequestHeaders(engine, &context, head)) {
        case HeadEnd::kTooLong:
            return bare(500);
        case HeadEnd::kInputEnded:
            return bare(408);  // the headers never ended: no handler runs
        case HeadEnd::kEmptyLine:
            break;
    }
    if ((!engine->user.empty() || engine->authCallback != nullptr) && !context.authorised) return bare(401);

    context.uri = TransformUri(url);
    const UrlSlot* slot = CheckRegistered(engine, context.uri);
    if (slot == nullptr) return bare(404);
    const size_t registered = (slot->flags & ZDPHTTP_URI_DEFAULT) ? 0 : slot->path.size();
    context.uriRest = context.uri.substr(std::min(registered, context.uri.size()));
    if (context.method == HTTP_GET) {
        const size_t question = context.url.text.find('?');
        if (question != std::string::npos) context.query = context.url.text.substr(question);
        context.queryLength = uint32_t(context.query.size());
        if (slot->flags & ZDPHTTP_URI_REFERER) context.flags |= HTTP_FLAG_REFERER_REDIRECT;
        CallHandler(slot, &context);
    } else if (context.method == HTTP_POST) {
        if (context.requestContentLength > engine->bodyLimit) return bare(413);
        std::string body;
        const ReadGuard bodyGuard{&engine->stop};
        context.flags |= HTTP_FLAG_READING_BODY;
        if (context.requestContentLength > 0)
            ReadBody(&context, context.requestContentLength, &body);
        else
            GetLine(&context, &body, nullptr, &bodyGuard);
        context.flags &= ~HTTP_FLAG_READING_BODY;
        if (context.requestContentType & HTTP_CONTENT_MULTIPART) {
            if (!engine->uploadSet) return bare(context.status != 0 ? context.status : 500);
            if (ReceiveUpload(engine, &context, body) != QP_OK) return bare(500);
        } else {
            context.query = "?" + body;
        }
        context.queryLength = uint32_t(context.query.size());
        CallHandler(slot, &context);
    } else {
        return bare(501);
    }
    if (!(context.flags & HTTP_FLAG_REPLY_BEGUN))
        VHttpReturnStatus(engine->self, &context, context.status != 0 ? context.status : 500, nullptr);
    return false;
}

uint32_t HttpHandler(MM_VOID /*thread*/, uintptr_t engineArg, uintptr_t socketArg, uintptr_t /*unused*/)
{
    auto* engine = reinterpret_cast<Engine*>(engineArg);
    auto* socket = reinterpret_cast<SV_SOCKET*>(socketArg);
    if (engine->sslOn && engine->sslKernel != nullptr && StartsWithTls(socket)) SSLStart_Server(socket);
    if (ProcessRequest(engine, socket)) DrainBeforeClose(socket);
    svTcpClientClose(socket);
    KtrmmFree(socket);
    ChangeRunning(engine, -1);
    return 0;
}

// Hands an accepted connection whose first bytes have come to a handler thread of its own; false when no
// thread could be made (the connection is then closed).
bool StartHandler(Engine* engine, const SV_SOCKET& connection)
{
    void* block = KtrmmAlloc(sizeof(SV_SOCKET));
    if (block == nullptr) {
        SV_SOCKET closing = connection;
        svTcpClientClose(&closing);
        return false;
    }
    auto* socket = new (block) SV_SOCKET(connection);
    ChangeRunning(engine, 1);
    MM_VOID thread = nullptr;
    if (VhbThrdCreate(&thread, VHB_THREAD_SELF_DESTROY | VHB_THREAD_NO_SEMAPHORE, ZDPHTTP_DEFAULT_THREAD_NAME,
                      &HttpHandler, nullptr, kHandlerStack, reinterpret_cast<uintptr_t>(engine),
                      reinterpret_cast<uintptr_t>(socket), 0) == QP_OK)
        return true;
    ChangeRunning(engine, -1);
    svTcpClientClose(socket);
    KtrmmFree(block);
    return false;
}

// An accepted connection without a thread: silent so far, or ready (its first bytes or its hang-up came)
// and waiting for a thread to be free.
struct Waiting {
    SV_SOCKET socket;
    std::chrono::steady_clock::time_point since;
    bool ready = false;
};

// Makes room for a newcomer: closes the oldest silent connection (the oldest of all when none is silent).
void CloseOldestWaiting(std::deque<Waiting>* waiting)
{
    auto oldest = std::find_if(waiting->begin(), waiting->end(), [](const Waiting& w) { return !w.ready; });
    if (oldest == waiting->end()) oldest = waiting->begin();
    svTcpClientClose(&oldest->socket);
    waiting->erase(oldest);
}

RESULT Listen(Engine* engine)
{
    SV_SOCKET listener{};
    RESULT rc =
        svTcpSrvrBind(engine->socketKernel, engine->port,
                      engine->bindAddress.empty() ? nullptr : engine->bindAddress.c_str(), &listener, 0);
    if (rc != QP_OK) {
        engine->listenerResult = rc;
        engine->listenerEnded = true;
        return rc;
    }
    engine->boundPort = listener.port;
    engine->listening = true;
    // A connection gets a handler thread once its first bytes (or its hang-up) arrive; until then it waits
    // here for at most the data time-out. So idle connections cost a place in this list, not one of the
    // threads: past kMaxWaiting a newcomer takes the place of the silent one that has waited longest.
    const auto idleLimit = std::chrono::seconds(std::max(engine->dataTimeout, 1));
    std::deque<Waiting> waiting;
    std::vector<pollfd> polled;
    std::vector<size_t> polledWaiting;  // the waiting connection of polled[i + 1]
    while (!engine->stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(waiting, [&](Waiting& w) {
            if (w.ready || now - w.since < idleLimit) return false;
            svTcpClientClose(&w.socket);
            return true;
        });
        // Ready connections are looked at again only once a thread is free: else the poll would report them
        // at once, over and over.
        const bool threadFree = engine->running.load() < engine->threadLimit;
        polled.assign(1, pollfd{static_cast<int>(listener.descriptor), POLLIN, 0});
        polledWaiting.clear();
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].ready && !threadFree) continue;
            polled.push_back({static_cast<int>(waiting[i].socket.descriptor), POLLIN, 0});
            polledWaiting.push_back(i);
        }
        if (poll(polled.data(), polled.size(), kListenerStepMs) <= 0) continue;
        if (engine->stop.load()) break;
        for (size_t i = 1; i < polled.size(); ++i)
            if (polled[i].revents != 0) waiting[polledWaiting[i - 1]].ready = true;
        // Ready connections get the free threads, oldest first; then the newcomer is taken.
        for (Waiting& w : waiting) {
            if (engine->running.load() >= engine->threadLimit) break;
            if (!w.ready) continue;
            StartHandler(engine, w.socket);
            w.socket.descriptor = -1;  // the handler's now
        }
        std::erase_if(waiting, [](const Waiting& w) { return w.socket.descriptor == -1; });
        if ((polled[0].revents & POLLIN) == 0) continue;
        SV_SOCKET connection{};
        if (svTcpSrvrOpen(&listener, 0, engine->dataTimeout, &connection) != QP_OK) continue;
        engine->total++;
        if (waiting.size() >= kMaxWaiting) CloseOldestWaiting(&waiting);
        waiting.push_back({connection, std::chrono::steady_clock::now()});
    }
    for (Waiting& w : waiting) svTcpClientClose(&w.socket);
    engine->listening = false;
    for (int i = 0; i < 61 && engine->running.load() > 0; ++i)
        KtrioTimeDelay(500);
    svTcpClientClose(&listener);
    engine->listenerResult = QP_OK;
    engine->listenerEnded = true;
    return QP_OK;
}

uint32_t ListenerThread(MM_VOID thread, uintptr_t engineArg, uintptr_t, uintptr_t)
{
    Listen(reinterpret_cast<Engine*>(engineArg));
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_ENDED);
    return 0;
}

RESULT ReadWholeFile(const char* path, std::string* data)
{
    KTRIO_HANDLE file{};
    RESULT rc = _KtrioOpen(path, KTRIO_OPEN_READ, &file, 1);
    if (rc != QP_OK) return rc;
    char piece[16384];
    for (;;) {
        uint16_t got = 0;
        rc = KtrioRead(&file, KTRIO_CURRENT_POSITION, sizeof piece, piece, &got);
        data->append(piece, got);
        if (rc != QP_OK || got == 0) break;
    }
    KtrioClose(&file);
    return rc == KTRIO_ERR_EOF ? QP_OK : rc;
}

// The local dotted address of the connection and the request's URL for the redirect routines.
RESULT RedirectRead(MM_VOID engineHandle, SV_SOCKET* socket, const char* firstBytes, uint32_t length,
                    HTTPCONTEXT_ENG* context, std::string* url, std::string* host)
{
    context->connection = socket;
    if (firstBytes != nullptr) context->receive.text.assign(firstBytes, length);
    std::string line;
    if (GetLine(context, &line) != QP_OK) return SVTCP_ERR_RECV;
    size_t pos = 0;
    if (MatchToken(RequestPairs(), NextToken(line, &pos, " "), HTTP_UNKNOWN_METHOD) == HTTP_UNKNOWN_METHOD)
        return SVTCP_ERR_RECV;
    *url = HeaderSafe(NextToken(line, &pos, " "));
    const Engine* engine = EngineOf(engineHandle);
    const ReadGuard guard{engine != nullptr ? &engine->stop : nullptr};
    *host = ReadHostHeader(context, guard);
    return QP_OK;
}

}  // namespace
}  // namespace zdphttp

using zdphttp::Engine;
using zdphttp::EngineOf;

RESULT ZdpHttpCreate(MM_VOID* engine, const char* bindAddress, uint16_t port, int32_t acceptWait,
                     int32_t dataTimeout, uint32_t threadLimit, const char* user, const char* password,
                     ZDP_AUTH_CALLBACK authCallback, const char* uploadFolder, const char* signature,
                     MM_VOID sslKernel)
{
    if (engine == nullptr) return KTRMM_ERR_MEMORY;
    *engine = nullptr;
    if (uploadFolder != nullptr && *uploadFolder != '\0') {
        uint32_t attribute = 0;
        const RESULT rc = KtrioGetAttribute(uploadFolder, &attribute);
        if (rc != QP_OK) return rc;
        if (!(attribute & KTRIO_ATTR_FOLDER)) return KTRIO_ERR_NOT_FOUND;
    }
    void* block = KtrmmAlloc(sizeof(Engine), true);
    if (block == nullptr) return KTRMM_ERR_MEMORY;
    auto* e = new (block) Engine();
    e->self = block;
    auto fail = [&](RESULT rc) {
        if (e->socketKernel != nullptr) svTcpUnload(&e->socketKernel);
        e->~Engine();
        KtrmmFree(block);
        return rc;
    };
    RESULT rc = svTcpLoad(nullptr, 0, &e->socketKernel);
    if (rc != QP_OK) return fail(rc);
    e->bindAddress = std::string(bindAddress != nullptr ? bindAddress : "").substr(0, 64);
    e->port = port;
    e->acceptWait = acceptWait;
    e->dataTimeout = dataTimeout;
    e->threadLimit = threadLimit == 0 ? ZDPHTTP_DEFAULT_THREADS : threadLimit;
    e->user = std::string(user != nullptr ? user : "").substr(0, 255);
    e->password = std::string(password != nullptr ? password : "").substr(0, 239);
    e->authCallback = authCallback;
    if (uploadFolder != nullptr && *uploadFolder != '\0') {
        e->uploadFolder = std::string(uploadFolder).substr(0, 1023);
        e->uploadSet = true;
    }
    if (signature != nullptr) e->signature = std::string(signature).substr(0, 31);
    if (sslKernel != nullptr) {
        if ((rc = SSLEnable(sslKernel, e->socketKernel)) != QP_OK) return fail(rc);
        e->sslKernel = sslKernel;
        e->sslOn = true;
    }
    *engine = block;
    return QP_OK;
}

RESULT ZdpHttpRegisterURIHandler(MM_VOID engine, ZDP_URI_HANDLER handler, uintptr_t userData,
                                 const char* path, uint32_t flags)
{
    Engine* e = EngineOf(engine);
    if (e == nullptr) return KTRMM_ERR_MEMORY;
    if (flags & ZDPHTTP_URI_DEFAULT) {
        e->defaultSlot = {handler, userData, "", flags, true};
        return QP_OK;
    }
    for (auto& slot : e->slots) {
        if (slot.used) continue;
        slot = {handler, userData, zdphttp::TransformUri(path != nullptr ? path : ""), flags, true};
        return QP_OK;
    }
    return ZDPHTTP_ERR_TABLE_FULL;
}

RESULT ZdpHttpSetAuthGate(MM_VOID engine, ZdpAuthGate* gate)
{
    Engine* e = EngineOf(engine);
    if (e == nullptr) return KTRMM_ERR_MEMORY;
    e->authGate = gate;
    return QP_OK;
}

RESULT ZdpHttpSetBodyLimit(MM_VOID engine, uint32_t bytes)
{
    Engine* e = EngineOf(engine);
    if (e == nullptr) return KTRMM_ERR_MEMORY;
    e->bodyLimit = bytes;
    return QP_OK;
}

RESULT ZdpHttpServerStart(MM_VOID engine, int ownThread, uint32_t stackSize, const char* threadName)
{
    Engine* e = EngineOf(engine);
    if (e == nullptr) return KTRMM_ERR_MEMORY;
    e->stop = false;
    e->listenerEnded = false;
    if (!ownThread) return zdphttp::Listen(e);
    const RESULT rc =
        VhbThrdCreate(&e->listenerThread, 0, threadName != nullptr ? threadName : ZDPHTTP_DEFAULT_THREAD_NAME,
                      &zdphttp::ListenerThread, nullptr, stackSize == 0 ? zdphttp::kListenerStack : stackSize,
                      reinterpret_cast<uintptr_t>(e), 0, 0);
    if (rc != QP_OK) return rc;
    for (int i = 0; i < 50 && !e->listening.load() && !e->listenerEnded.load(); ++i)
        KtrioTimeDelay(100);
    if (e->listenerEnded.load()) ZdpHttpServerStop(engine);
    return e->listenerResult.load();
}

RESULT ZdpHttpServerStop(MM_VOID engine)
{
    Engine* e = EngineOf(engine);
    if (e == nullptr) return KTRMM_ERR_MEMORY;
    e->stop = true;
    if (e->listenerThread == nullptr) return QP_OK;
    for (;;) {
        uint32_t status = 0;
        if (VhbThrdGetStatus(e->listenerThread, &status) != QP_OK || (status & VHB_THREAD_STATUS_ENDED))
            break;
        KtrioTimeDelay(100);
    }
    return VhbThrdDestroy(&e->listenerThread);
}

RESULT ZdpHttpTerminate(MM_VOID engine)
{
    Engine* e = EngineOf(engine);
    if (e == nullptr) return KTRMM_ERR_MEMORY;
    e->stop = true;
    return QP_OK;
}

RESULT ZdpHttpCleanup(MM_VOID* engine)
{
    if (engine == nullptr) return KTRMM_ERR_MEMORY;
    Engine* e = EngineOf(*engine);
    if (e == nullptr) return KTRMM_ERR_MEMORY;
    ZdpHttpServerStop(e->self);
    // Handler threads use the engine until they end; each ends within its time-outs once stop is set.
    {
        std::unique_lock lock(e->counterLock);
        e->handlersEnded.wait(lock, [e] { return e->running.load() == 0; });
    }
    if (e->ownsSsl) ZdpHttpRemoveSSL(e->socketKernel);
    MM_VOID previous = nullptr;
    SSLDisable(&previous, e->socketKernel);
    svTcpUnload(&e->socketKernel);
    MM_VOID block = e->self;
    e->~Engine();
    KtrmmFree(block);
    *engine = nullptr;
    return QP_OK;
}

RESULT ZdpHttpGetStatistics(MM_VOID engine, uint32_t* total, uint32_t* running, uint16_t* port)
{
    Engine* e = EngineOf(engine);
    if (e == nullptr) return KTRMM_ERR_MEMORY;
    if (total != nullptr) *total = e->total.load();
    if (running != nullptr) *running = e->running.load();
    if (port != nullptr) *port = e->boundPort.load();
    return QP_OK;
}

RESULT ZdpHttpSetUserPass(MM_VOID engine, const char* user, const char* password)
{
    Engine* e = EngineOf(engine);
    if (e == nullptr) return KTRMM_ERR_MEMORY;
    if (user != nullptr) e->user = std::string(user).substr(0, 255);
    if (password != nullptr) e->password = std::string(password).substr(0, 239);
    return QP_OK;
}

RESULT ZdpHttpSSLConfigure(MM_VOID engine, const char* keyPath, const char* certificatePath,
                           const char* passPhrase)
{
    Engine* e = EngineOf(engine);
    if (e == nullptr) return KTRMM_ERR_MEMORY;
    if (certificatePath == nullptr || *certificatePath == '\0') return QP_OK;
    std::string key;
    std::string certificate;
    RESULT rc = zdphttp::ReadWholeFile(certificatePath, &certificate);
    if (rc == QP_OK && keyPath != nullptr && *keyPath != '\0') rc = zdphttp::ReadWholeFile(keyPath, &key);
    if (rc != QP_OK) return rc;
    MM_VOID ssl = nullptr;
    if ((rc = SSLInit(&ssl)) != QP_OK) return rc;
    rc = SSLLoad_mem(ssl, key.empty() ? nullptr : key.data(), uint32_t(key.size()), certificate.data(),
                     uint32_t(certificate.size()), passPhrase);
    if (rc == QP_OK) rc = SSLEnable(ssl, e->socketKernel);
    if (rc != QP_OK) {
        SSLCleanup(&ssl);
        return rc;
    }
    e->sslKernel = ssl;
    e->ownsSsl = true;
    e->sslOn = true;
    return QP_OK;
}

RESULT ZdpHttpSSLCleanup(MM_VOID* sslKernel)
{
    if (sslKernel == nullptr || *sslKernel == nullptr) return QP_OK;
    return SSLCleanup(sslKernel);
}

int ZdpHttpSSLIsValid(MM_VOID socketKernel)
{
    return SSLIsValid(socketKernel);
}

RESULT ZdpHttpRemoveSSL(MM_VOID socketKernel)
{
    MM_VOID previous = nullptr;
    const RESULT rc = SSLDisable(&previous, socketKernel);
    if (previous != nullptr) SSLCleanup(&previous);
    return rc;
}

namespace zdphttp {
namespace {

// Reads the request whose first bytes the caller holds and answers it with a 301 to `port` on the Host
// header's host (when `toHost`, and there is one) or on the connection's local address.
RESULT RedirectElsewhere(MM_VOID engine, SV_SOCKET* socket, const char* firstBytes, uint32_t length,
                         bool toHost, uint16_t port)
{
    Engine* e = EngineOf(engine);
    if (e == nullptr || socket == nullptr) return SVTCP_ERR_INVALID;
    HTTPCONTEXT_ENG context;
    std::string url;
    std::string host;
    const RESULT rc = RedirectRead(engine, socket, firstBytes, length, &context, &url, &host);
    if (rc != QP_OK) return rc;
    host = toHost ? host.substr(0, host.find(':')) : std::string();
    if (host.empty()) {
        char dotted[16] = {};
        svTcpConnectInfoLocal(socket, dotted, nullptr);
        host = dotted;
    }
    char location[400];
    std::snprintf(location, sizeof location, e->sslOn ? "https://%s:%d" : "http://%s:%d", host.c_str(),
                  int(port));
    return WriteText(socket, HttpMovedReply(location + url));
}

}  // namespace
}  // namespace zdphttp

RESULT VHttpRedirect(MM_VOID engine, SV_SOCKET* socket, const char* firstBytes, uint32_t length)
{
    const Engine* e = EngineOf(engine);
    const uint16_t port = e == nullptr ? 0 : (e->boundPort.load() != 0 ? e->boundPort.load() : e->port);
    return zdphttp::RedirectElsewhere(engine, socket, firstBytes, length, false, port);
}

RESULT VHttpRedirectToHost(MM_VOID engine, SV_SOCKET* socket, const char* firstBytes, uint32_t length,
                           uint16_t port)
{
    return zdphttp::RedirectElsewhere(engine, socket, firstBytes, length, true, port);
}
