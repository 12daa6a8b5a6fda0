// HTTP client: sends one request the caller has written in full to a host and port, optionally over
// TLS, and reads the reply (status, keep-alive, Content-Length, Location and the body) into a request
// context. Used by the agents to register with the SNMP plug-in.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/net/http/http_internal.h"
#include "server/net/ssl/ssl_wrapper.h"

namespace zdphttp {
namespace {

constexpr int32_t kConnectTimeout = 10;
constexpr int32_t kDataTimeout = 30;
constexpr int32_t kPiece = 2048;

// Number after the first word of a status line beginning "HTTP"; 0 otherwise.
uint32_t StatusCode(std::string_view line)
{
    if (!StartsWithNoCase(line, "HTTP")) return 0;
    size_t pos = line.find_first_of(" \t");
    if (pos == std::string_view::npos) return 0;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    return static_cast<uint32_t>(std::strtoul(std::string(line.substr(pos, 10)).c_str(), nullptr, 10));
}

void ProcessResponseFields(HTTPCONTEXT_ENG* reply)
{
    std::string line;
    while (GetLine(reply, &line) == QP_OK && !line.empty()) {
        size_t pos = 0;
        const int32_t header = MatchToken(HeaderPairs(), NextToken(line, &pos, " :,;"), -1);
        const size_t colon = line.find(':');
        const std::string_view value =
            colon == std::string::npos ? std::string_view() : Trim(std::string_view(line).substr(colon + 1));
        if (header == kConnection) {
            size_t at = 0;
            if (MatchToken(ConnectionPairs(), NextToken(value, &at, " ,;"), -1) == 0) reply->keepAlive = 1;
        } else if (header == kContentLength) {
            // Past 32 bits counts as the largest length, not as what is left of it.
            const unsigned long long length = std::strtoull(std::string(value).c_str(), nullptr, 10);
            reply->contentLength = static_cast<uint32_t>(std::min<unsigned long long>(length, UINT32_MAX));
            reply->flags |= HTTP_FLAG_LENGTH_KNOWN;
        } else if (header == kLocation) {
            reply->location = std::string(value);
        }
    }
}

// Appends a piece to the caller's body block, growing it when needed; false when it cannot grow. The
// caller keeps the body within its limit, so the sizes stay far below 32 bits.
bool AppendBody(HTTPCONTEXT_ENG* reply, const char* data, uint32_t length)
{
    if (reply->body == nullptr) return true;
    if (uint64_t(reply->bodyLength) + length + 1 > reply->bodyCapacity) {
        const uint64_t wanted = uint64_t(reply->bodyCapacity) + length + kPiece;
        if (wanted > UINT32_MAX) return false;
        const auto capacity = uint32_t(wanted);
        KtrmmUnlock(reply->bodyHandle);
        MM_VOID grown = KtrmmRealloc(reply->bodyHandle, capacity);
        if (grown == nullptr) {
            reply->body = static_cast<char*>(KtrmmLock(reply->bodyHandle));
            return false;
        }
        reply->bodyHandle = grown;
        reply->body = static_cast<char*>(KtrmmLock(grown));
        reply->bodyCapacity = capacity;
    }
    std::memcpy(reply->body + reply->bodyLength, data, length);
    reply->bodyLength += length;
    reply->body[reply->bodyLength] = '\0';
    return true;
}

uint32_t ReadResponse(HTTPCONTEXT_ENG* reply)
{
    reply->receive = {};
    reply->location.clear();
    reply->keepAlive = 0;
    reply->contentLength = 0;
    reply->bodyLength = 0;
    std::string line;
    if (GetLine(reply, &line) != QP_OK || line.empty()) return reply->replyStatus = 204;
    uint32_t status = StatusCode(line);
    std::string piece;
    if (status != 0) {
        ProcessResponseFields(reply);
        piece.assign(reply->receive.text, reply->receive.position);
        reply->receive = {};
    } else {
        status = 200;
    }
    if (status != 200) return reply->replyStatus = status;
    // A body past the caller's limit is refused whole, as soon as it shows: announced, or read.
    const auto tooLarge = [reply] {
        reply->bodyLength = 0;
        if (reply->body != nullptr && reply->bodyCapacity > 0) reply->body[0] = '\0';
        return reply->replyStatus = 500;
    };
    if ((reply->flags & HTTP_FLAG_LENGTH_KNOWN) != 0 && reply->contentLength > reply->bodyLimit)
        return tooLarge();
    uint64_t received = 0;
    char chunk[kPiece];
    for (;;) {
        if (!piece.empty()) {
            if (received + piece.size() > reply->bodyLimit) return tooLarge();
            if (!AppendBody(reply, piece.data(), uint32_t(piece.size()))) return reply->replyStatus = 500;
            received += piece.size();
            piece.clear();
        }
        if (reply->flags & HTTP_FLAG_END_OF_INPUT) break;
        int32_t count = 0;
        if (svTcpRead(reply->connection, chunk, kPiece, &count) != QP_OK || count <= 0) break;
        piece.assign(chunk, size_t(count));
    }
    return reply->replyStatus = received > 0 ? 200 : 204;
}

}  // namespace
}  // namespace zdphttp

RESULT ZdpHttpClientGetWebPageConnect(MM_VOID socketKernel, HTTPCONTEXT_ENG* reply, const char* host,
                                      uint16_t port, const char* request, uint32_t length, int ssl)
{
    return ZdpHttpClientGetWebPageTimed(socketKernel, reply, host, port, request, length, ssl,
                                        zdphttp::kConnectTimeout, zdphttp::kDataTimeout);
}

RESULT ZdpHttpClientGetWebPageTimed(MM_VOID socketKernel, HTTPCONTEXT_ENG* reply, const char* host, uint16_t port,
                                    const char* request, uint32_t length, int ssl, int32_t connectSeconds,
                                    int32_t dataSeconds)
{
    if (socketKernel == nullptr || reply == nullptr) return 500;
    reply->flags = 0;
    reply->status = 0;
    reply->replyStatus = 0;
    RESULT rc = QP_OK;
    if (ssl && !SSLIsValid(socketKernel)) {
        MM_VOID temporary = nullptr;
        if ((rc = ZdpHttpMakeTempSSL(&temporary)) != QP_OK) return rc;
        if ((rc = SSLEnable(temporary, socketKernel)) != QP_OK) {
            SSLCleanup(&temporary);
            return rc;
        }
    }
    SV_SOCKET socket{};
    if ((rc = svTcpClientOpen(socketKernel, host, port, connectSeconds, dataSeconds, 0, &socket)) != QP_OK)
        return rc;
    struct Closer {
        SV_SOCKET* socket;
        HTTPCONTEXT_ENG* reply;
        ~Closer()
        {
            if (socket->descriptor != -1) svTcpClientClose(socket);
            reply->connection = nullptr;
        }
    } closer{&socket, reply};
    if (ssl && (rc = SSLStart_Client(&socket)) != QP_OK) return rc;
    reply->connection = &socket;
    int32_t written = 0;
    if (request != nullptr && (rc = svTcpWrite(&socket, request, int32_t(length), &written)) != QP_OK)
        return rc;
    return static_cast<RESULT>(zdphttp::ReadResponse(reply));
}
