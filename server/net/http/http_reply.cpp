// HTTP engine: the reply writer. Status line and headers, body bytes in pieces, formatted text,
// redirects, and file downloads from memory or from disk.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/net/http/http_internal.h"
#include "server/net/http/http_text.h"

namespace {

// Writes an HTTP/1.0 reply to a context's connection, head first and body after it. Functions
// called by a handler only set status, flags and content fields; the first body bytes that reach
// ZdpHttpStream inside a handler make VHttpReturnStatus build the head from those fields. Status,
// cache and redirect settings must therefore be made before any body output. The download
// functions fill in the content fields and then feed the same stream function, and all bytes leave
// through WriteRaw.
constexpr uint32_t kPiece = 32768;
constexpr const char* kSystemName = "Linux";

// A header value with every control character dropped, so a value from a request cannot add headers.
std::string HeaderSafe(std::string_view value)
{
    std::string out;
    for (char c : value)
        if (static_cast<unsigned char>(c) >= 32 && c != 127) out += c;
    return out;
}

// Sends the buffer in pieces of at most kPiece bytes and stops at the first failing write: 70000
// bytes go out as 32768, 32768 and 4464. A null connection gives SVTCP_ERR_INVALID.
RESULT WriteRaw(HTTPCONTEXT_ENG* context, const char* data, uint32_t length)
{
    if (context->connection == nullptr) return SVTCP_ERR_INVALID;
    while (length > 0) {
        const uint32_t piece = std::min(length, kPiece);
        int32_t count = 0;
        const RESULT rc = svTcpWrite(context->connection, data, int32_t(piece), &count);
        // Counted before the result is checked, so what a failing write still sent is included.
        context->bytesWritten += uint32_t(count > 0 ? count : 0);
        if (rc != QP_OK) return rc;
        data += piece;
        length -= piece;
    }
    return QP_OK;
}

// Builds the head as text, choosing in a fixed order: 401, then redirects, then the ordinary
// reply, which alone uses `reason`. A null engine falls back to the default signature.
std::string StatusHead(const zdphttp::Engine* engine, const HTTPCONTEXT_ENG* context, uint16_t status,
                       const char* reason)
{
    const std::string server =
        "Server: " + std::string(engine != nullptr ? engine->signature : ZDPHTTP_DEFAULT_SIGNATURE) + " (" +
        kSystemName + ")\r\n";
    const std::string date = "Date: " + HttpDateNow() + "\r\n";
    if (status == 401)
        return "HTTP/1.0 401 Authorization Required\r\n" + server + date +
               "WWW-Authenticate: Basic Realm=\"Generic Agent\"\r\nContent-Type: text/html\r\n\r\n"
               "<HTML><BODY><H1>401 Authorization Required</H1></BODY></HTML>";
    // A referer redirect overrides every status except 401 and is sent as 301 even when the status
    // is 302; without a referer the flag has no effect.
    const bool toReferer = (context->flags & HTTP_FLAG_REFERER_REDIRECT) && !context->referer.empty();
    if (status == 301 || status == 302 || toReferer) {
        const bool permanent = status != 302 || toReferer;
        const std::string location = HeaderSafe(toReferer ? context->referer : context->redirect.text);
        return std::string(permanent ? "HTTP/1.0 301 Moved Permanently\r\n" : "HTTP/1.0 302 Found\r\n") +
               "Location: " + location + "\r\n" + server + date + "\r\n";
    }
    char code[8];
    // A status still at 0 goes out as 200. The largest uint16_t has five digits, so the buffer
    // suffices.
    std::snprintf(code, sizeof code, "%03u", status == 0 ? 200u : unsigned(status));
    std::string head =
        "HTTP/1.0 " + std::string(code) + " " + (reason != nullptr ? reason : "") + "\r\n" + date + server;
    const bool lengthKnown = (context->flags & HTTP_FLAG_LENGTH_KNOWN) != 0;
    // Without a known length no Content-Length is sent, so the client must take the end of the
    // connection as the end of the body; caching is then switched off as well.
    if (lengthKnown)
        head += "Content-Length: " + std::to_string(context->contentLength) +
                "\r\nContent-Type: " + context->contentType + "/" + context->contentSubType + "\r\n";
    else
        head += std::string("Content-Type: ") +
                ((context->accept & HTTP_ACCEPT_XML) ? "text/xml" : "text/html") + "\r\n";
    if (!lengthKnown || (context->flags & HTTP_FLAG_NO_CACHE))
        head += "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    head += "\r\n";
    return head;
}

// Sends nothing itself: it records status, type and length for StatusHead, so it has to run before
// the first ZdpHttpStream call of a download.
RESULT StreamPieces(HTTPCONTEXT_ENG* context, const char* name, uint32_t length)
{
    ZdpHttpLookupContentTypeSubType(name, context->contentType, context->contentSubType);
    context->status = 200;
    context->flags |= HTTP_FLAG_LENGTH_KNOWN;
    context->contentLength = length;
    return QP_OK;
}

}  // namespace

RESULT VHttpReturnStatus(MM_VOID engine, HTTPCONTEXT_ENG* context, uint16_t status, const char* reason)
{
    if (context == nullptr) return ZDPHTTP_ERR_NO_CONTEXT;
    const std::string head = StatusHead(zdphttp::EngineOf(engine), context, status, reason);
    // Set before the write, so a failed write is not followed by a second head on the next
    // ZdpHttpStream call.
    context->flags |= HTTP_FLAG_HEADERS_WRITTEN | HTTP_FLAG_REPLY_BEGUN;
    return WriteRaw(context, head.data(), uint32_t(head.size()));
}

RESULT ZdpHttpStream(HTTPCONTEXT_ENG* context, const void* data, uint32_t length)
{
    if (context == nullptr) return ZDPHTTP_ERR_NO_CONTEXT;
    if (data == nullptr) return QP_OK;
    // A length of 0 means NUL-terminated text, so callers with binary data must not pass 0.
    if (length == 0) length = uint32_t(std::strlen(static_cast<const char*>(data)));
    context->flags |= HTTP_FLAG_REPLY_BEGUN;
    // Only the first output inside a handler triggers the head; outside a handler the bytes go out
    // as they are.
    if ((context->flags & HTTP_FLAG_IN_HANDLER) && !(context->flags & HTTP_FLAG_HEADERS_WRITTEN)) {
        const RESULT rc = VHttpReturnStatus(context->engine, context, context->status, nullptr);
        if (rc != QP_OK) return rc;
    }
    return WriteRaw(context, static_cast<const char*>(data), length);
}

RESULT ZdpHtmlSprintf(HTTPCONTEXT_ENG* context, const char* format, ...)
{
    if (context == nullptr) return ZDPHTTP_ERR_NO_CONTEXT;
    char text[4096];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length <= 0) return QP_OK;
    // vsnprintf returns the length the full text would have had, so it is cut to what the buffer
    // holds: 5000 characters are sent as the first 4095.
    return ZdpHttpStream(context, text, std::min<uint32_t>(uint32_t(length), sizeof text - 1));
}

RESULT ZdpHttpSetStatus(HTTPCONTEXT_ENG* context, uint16_t status)
{
    if (context == nullptr) return ZDPHTTP_ERR_NO_CONTEXT;
    context->status = status;
    return QP_OK;
}

RESULT ZdpHttpSetNoCache(HTTPCONTEXT_ENG* context)
{
    if (context == nullptr) return ZDPHTTP_ERR_NO_CONTEXT;
    context->flags |= HTTP_FLAG_NO_CACHE;
    return QP_OK;
}

RESULT ZdpHttpMoved(HTTPCONTEXT_ENG* context, const char* location, int permanent)
{
    if (context == nullptr) return ZDPHTTP_ERR_NO_CONTEXT;
    if (location == nullptr) return ZDPHTTP_ERR_NO_LOCATION;
    context->status = permanent ? 301 : 302;
    context->redirect.text += location;
    return QP_OK;
}

RESULT ZdpHttpGetBrowserAddress(HTTPCONTEXT_ENG* context, char* dotted, char* host)
{
    if (context == nullptr) return ZDPHTTP_ERR_NO_CONTEXT;
    return svTcpConnectInfoPeer(context->connection, dotted, host);
}

RESULT ZdpHttpDownloadFileMemory(HTTPCONTEXT_ENG* context, const char* name, const void* data,
                                 uint32_t length)
{
    if (context == nullptr) return ZDPHTTP_ERR_NO_CONTEXT;
    if (name == nullptr || *name == '\0' || data == nullptr || length == 0) {
        context->status = 404;
        return ZDPHTTP_ERR_NOTHING;
    }
    StreamPieces(context, name, length);
    const auto* bytes = static_cast<const char*>(data);
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, kPiece);
        const RESULT rc = ZdpHttpStream(context, bytes + done, piece);
        if (rc != QP_OK) return rc;
        done += piece;
    }
    return QP_OK;
}

RESULT ZdpHttpDownloadFile(HTTPCONTEXT_ENG* context, const char* path)
{
    if (context == nullptr) return ZDPHTTP_ERR_NO_CONTEXT;
    if (path == nullptr || *path == '\0') {
        context->status = 404;
        return ZDPHTTP_ERR_NOTHING;
    }
    KTRIO_HANDLE file{};
    RESULT rc = _KtrioOpen(path, KTRIO_OPEN_READ, &file, 1);
    if (rc != QP_OK) {
        context->status = 500;
        return rc;
    }
    struct Closer {
        KTRIO_HANDLE* file;
        ~Closer() { KtrioClose(file); }
    } closer{&file};
    uint64_t size = 0;
    if ((rc = KtrioSize(&file, &size)) != QP_OK) {
        context->status = 500;
        return rc;
    }
    StreamPieces(context, path, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
    std::vector<char> piece(kPiece);
    for (uint64_t done = 0; done < size;) {
        uint16_t got = 0;
        // The length is passed as a uint16_t, so kPiece must stay at 65535 or less.
        const RESULT read = KtrioRead(&file, KTRIO_CURRENT_POSITION, uint16_t(kPiece), piece.data(), &got);
        // Bytes are sent before the read result is judged, so any that come with KTRIO_ERR_EOF are
        // not lost. The test for got > 0 keeps ZdpHttpStream from taking 0 as a request to measure
        // text in a buffer without a terminator.
        if (got > 0 && (rc = ZdpHttpStream(context, piece.data(), got)) != QP_OK) return rc;
        done += got;
        if (read != QP_OK || got == 0) return read == KTRIO_ERR_EOF ? QP_OK : read;
    }
    return QP_OK;
}
