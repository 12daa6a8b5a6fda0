// Reading requests from a connection and writing replies.
#include "server/ma/wire_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "server/engine/engine_fields.h"
#include "server/engine/user_sessions.h"
#include "server/ma/wire_format.h"
#include "server/net/net_result_codes.h"

namespace {

struct UrlEntry {
    SMPL_HANDLER handler = nullptr;
    uintptr_t argument = 0;
};

// The paths, exact and entries arrays run in parallel: slot i of each describes one registration,
// and slots 0 to count - 1 are in use. Paths and flags are plain arrays because SmplFindUrl takes
// them that way.
struct ParserState {
    int sslConfigured = 0;
    std::string signature = "Varden-Agent 1.0.0";
    std::string paths[SMPL_URL_ENTRIES];
    bool exact[SMPL_URL_ENTRIES] = {};
    UrlEntry entries[SMPL_URL_ENTRIES];
    size_t count = 0;
    UrlEntry fallback;
};
ParserState g_parser;

constexpr RESULT kEndOfInput = 1;  // internal: nothing more to read (time-out or peer gone)
// A reply is gathered up to this size before it goes to the connection; a larger single write
// bypasses the gathering.
constexpr size_t kReplyBuffer = 4096;
constexpr size_t kDirectPiece = 32768;

// The first write error is kept in writeError and returned by later calls without touching the
// connection again, so callers may ignore a failed write and still see it at the next flush. A
// length of 100000 goes out as three pieces of 32768 and one of 1696.
RESULT RawWrite(HTTPCONTEXT* c, const char* data, size_t length)
{
    if (c->writeError != 0) return c->writeError;
    size_t done = 0;
    while (done < length) {
        const size_t piece = std::min(length - done, kDirectPiece);
        int32_t count = 0;
        RESULT rc = svTcpWrite(c->connection, data + done, int32_t(piece), &count);
        if (rc != 0) return c->writeError = rc;
        done += piece;
    }
    c->sent += length;
    return 0;
}

// Bytes the SSL layer has already decrypted are neither in c->receive nor visible as readable
// input on the descriptor, so the request loop has to ask for them before it stops.
bool SslPending(HTTPCONTEXT* c)
{
    SV_SOCKET* s = c->connection;
    return s->ssl != nullptr && s->kernel != nullptr && s->kernel->sslOperations != nullptr &&
           s->kernel->sslOperations->pending(s->ssl) > 0;
}

// Reads one line (without CR LF) into *line; fails with 0x8910 when it needs more than `limit` fresh
// bytes. kEndOfInput when the input ended before any byte of the line.
RESULT ReadLine(HTTPCONTEXT* c, size_t limit, std::string* line)
{
    line->clear();
    size_t fresh = 0;
    while (true) {
        if (c->readPos < c->receive.size()) {
            const size_t lf = c->receive.find('\n', c->readPos);
            const size_t end = lf == std::string::npos ? c->receive.size() : lf;
            // The part before the line feed, or the whole rest of the buffer when there is none,
            // moves into *line, so a line may be put together from several reads.
            line->append(c->receive, c->readPos, end - c->readPos);
            c->readPos = lf == std::string::npos ? c->receive.size() : lf + 1;
            if (lf != std::string::npos) {
                // The test is on the gathered line, not on the buffer, so a CR that came in an
                // earlier read than its LF is removed too. A bare LF also ends a line.
                if (!line->empty() && line->back() == '\r') line->pop_back();
                if (c->readPos >= c->receive.size()) {
                    c->receive.clear();
                    c->readPos = 0;
                }
                return 0;
            }
            c->receive.clear();
            c->readPos = 0;
        }
        // Once the input has ended the connection is not read again. A partly received line is
        // then an error, while an empty one is the quiet end.
        if (c->endOfInput) return line->empty() ? kEndOfInput : 0x8910;
        char buffer[4096];
        int32_t count = 0;
        RESULT rc = svTcpRead(c->connection, buffer, sizeof buffer, &count);
        // A time-out, a closed peer and a read of no bytes all end the input for good. With part
        // of a line in hand the caller gets a real error code, never kEndOfInput.
        if (rc == SVTCP_ERR_READ_TIMEOUT || rc == SVTCP_ERR_CLOSED || (rc == 0 && count <= 0)) {
            c->endOfInput = true;
            if (line->empty()) return kEndOfInput;
            return rc == 0 ? SVTCP_ERR_CLOSED : rc;
        }
        if (rc != 0) return rc;
        fresh += size_t(count);
        if (fresh > limit) return SVTCP_ERR_RECV;
        // The buffer is empty at this point, since its remainder was moved into *line above, so
        // replacing it loses nothing.
        c->receive.assign(buffer, size_t(count));
        c->readPos = 0;
    }
}

// Builds the headers from the context as it stands now; status, location, content type and length
// must be set before this runs. A status of 0 means 200.
std::string HeaderBlock(HTTPCONTEXT* c)
{
    const uint16_t status = c->status == 0 ? 200 : c->status;
    const std::string date = SmplHttpDate();
    char text[2048];
    if (status == 301 || status == 302) {
        std::snprintf(text, sizeof text, "HTTP/1.0 %d %s\r\nLocation: %s\r\nServer: %s (%s)\r\nDate: %s\r\n\r\n",
                      status, status == 301 ? "Moved Permanently" : "Found", c->location.c_str(),
                      g_parser.signature.c_str(), "Linux", date.c_str());
        return text;
    }
    std::string out = "HTTP/1.0 " + std::to_string(status) + " \r\nDate: " + date + "\r\n";
    // Only a file reply knows its length beforehand. Other replies are still being produced when
    // their headers are built, so they carry no Content-Length and are marked as not to be cached.
    if (c->fileReply)
        out += "Content-Length: " + std::to_string(c->contentLength) + "\r\nContent-Type: " + c->contentType + "\r\n";
    else
        out += (c->contentType.empty() ? "" : "Content-Type: " + c->contentType + "\r\n") +
               "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    return out + "\r\n";
}

// The headers go in front of whatever the reply buffer holds, and headersSent keeps repeated calls
// from adding them twice.
void StartReply(HTTPCONTEXT* c)
{
    c->replyStarted = true;
    if (!c->headersSent) {
        c->headersSent = true;
        c->reply.insert(0, HeaderBlock(c));
    }
}

// The https redirect for a plain request on the SSL port: read the request's head, answer with the Host.
void RedirectToSsl(HTTPCONTEXT* c)
{
    std::string line, host;
    bool any = false;
    while (ReadLine(c, SMPL_LINE_LIMIT, &line) == 0) {
        // An empty line ends the head only after another line was read, so a single blank line
        // ahead of the request is tolerated.
        if (line.empty() && any) break;
        any = true;
        if (strncasecmp(line.c_str(), "host:", 5) == 0) {
            host = line.substr(5);
            // When the value is all blanks the search gives npos and the erase empties the string,
            // which then counts as no host.
            host.erase(0, host.find_first_not_of(" \t"));
        }
    }
    c->closeAfter = true;
    // Without a host there is no address to redirect to: a request that sent something gets a bare
    // 500, and a connection that sent nothing gets nothing.
    if (host.empty()) {
        if (any) {
            c->headersSent = true;
            c->status = 500;
            std::string head = HeaderBlock(c);
            RawWrite(c, head.data(), head.size());
        }
        return;
    }
    std::string name = host, port;
    if (size_t colon = host.find(':'); colon != std::string::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    // Without a port in the Host header the redirect names the port the request came in on.
    if (port.empty() || port == "0") {
        // The storage has room for an IPv4 or IPv6 address; the port lies at the same offset in
        // both, so one cast serves for reading it.
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        if (getsockname(int(c->connection->descriptor), reinterpret_cast<sockaddr*>(&local), &size) == 0)
            port = std::to_string(ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port));
    }
    // Control characters are dropped because both parts are copied into the Location line, where a
    // CR would break up the header.
    for (std::string* part : {&name, &port})
        std::erase_if(*part, [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; });
    const std::string reply = "HTTP/1.0 301 Moved Permanently\r\nLocation: https://" + name + ":" + port +
                              "\r\n\r\n<html><head><title>Moved</title></head><body>Requested resource has moved"
                              "</body></html>\r\n\r\n";
    RawWrite(c, reply.data(), reply.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Sends the status of a request that got no reply (headers only).
void ReplyStatusOnly(HTTPCONTEXT* c, uint16_t status)
{
    // A reply that was begun, or given up through SmplGiveUp, must not be followed by a second set
    // of headers.
    if (c->replyStarted) return;
    c->status = status;
    c->fileReply = false;
    StartReply(c);
    SmplFlush(c);
}

}  // namespace

RESULT SmplTcpInit(MM_VOID /*socketKernel*/, int sslConfigured, const char* signature)
{
    // The URL table is emptied here, so handlers have to be registered after this call.
    SmplShutdown();
    g_parser.sslConfigured = sslConfigured;
    g_parser.signature = signature != nullptr && *signature != '\0' ? std::string(signature).substr(0, 127)
                                                                     : "Varden-Agent 1.0.0";
    return 0;
}

RESULT SmplRegisterUrl(SMPL_HANDLER handler, uintptr_t argument, const char* path, uint32_t flags)
{
    // The default handler takes no slot and its path is ignored; registering another replaces it.
    if ((flags & SMPL_URL_DEFAULT) != 0) {
        g_parser.fallback = {handler, argument};
        return 0;
    }
    if (g_parser.count >= SMPL_URL_ENTRIES) return SMPL_ERR_URL_TABLE_FULL;
    const size_t i = g_parser.count++;
    // Request paths are normalised the same way, which is what makes them comparable: "\a\b\" is
    // stored as "a/b", and a null path as "/". A path registered twice takes two slots, and the
    // later one wins in SmplFindUrl.
    g_parser.paths[i] = SmplNormalizePath(path != nullptr ? path : "");
    g_parser.exact[i] = (flags & SMPL_URL_EXACT) != 0;
    g_parser.entries[i] = {handler, argument};
    return 0;
}

// Clears the registrations only; the signature and the SSL setting stay until the next
// SmplTcpInit.
void SmplShutdown()
{
    for (size_t i = 0; i < SMPL_URL_ENTRIES; ++i) {
        g_parser.paths[i].clear();
        g_parser.exact[i] = false;
        g_parser.entries[i] = {};
    }
    g_parser.count = 0;
    g_parser.fallback = {};
}

RESULT SmplWrite(HTTPCONTEXT* c, const void* bytes, size_t length)
{
    if (c == nullptr) return SMPL_ERR_NO_CONTEXT;
    // A length of 0 means that bytes is a C string, so binary data must come with its real length.
    if (bytes != nullptr && length == 0) length = std::strlen(static_cast<const char*>(bytes));
    // Inside a handler the headers are ensured at each write, even after SmplGiveUp. Outside one,
    // a reply already marked as started gets none added.
    if (c->inHandler || !c->replyStarted) StartReply(c);
    // With 3000 bytes held, a write of 2000 would make 5000, so the 3000 are sent and the 2000
    // held. A write of 6000 also flushes first, which keeps the headers and earlier text ahead of
    // it, and then goes out directly.
    if (c->reply.size() + length > kReplyBuffer) {
        if (RESULT rc = SmplFlush(c); rc != 0) return rc;
        if (length > kReplyBuffer) return RawWrite(c, static_cast<const char*>(bytes), length);
    }
    c->reply.append(static_cast<const char*>(bytes), length);
    return 0;
}

RESULT SmplPrintf(HTTPCONTEXT* c, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    const int n = vasprintf(&text, format, args);
    va_end(args);
    // After a failure the text pointer is undefined, so it must not be freed.
    if (n < 0) return 0x8101;
    RESULT rc = SmplWrite(c, text, size_t(n));
    std::free(text);
    return rc;
}

RESULT SmplFlush(HTTPCONTEXT* c)
{
    if (c == nullptr) return SMPL_ERR_NO_CONTEXT;
    // With nothing to send, an earlier write error is still reported.
    if (c->reply.empty()) return c->writeError;
    RESULT rc = RawWrite(c, c->reply.data(), c->reply.size());
    c->reply.clear();
    return rc;
}

RESULT SmplSetReplyStatus(HTTPCONTEXT* c, uint16_t status)
{
    if (c == nullptr) return SMPL_ERR_NO_CONTEXT;
    // Has an effect only until the first write, which builds the headers.
    c->status = status;
    return 0;
}

RESULT SmplSetRedirect(HTTPCONTEXT* c, const char* location, int permanent)
{
    if (c == nullptr) return SMPL_ERR_NO_CONTEXT;
    if (location == nullptr) return SMPL_ERR_NO_LOCATION;
    c->status = permanent ? 301 : 302;
    // Control characters are left out so that the location cannot end its header line early.
    for (const char* p = location; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) c->location.push_back(*p);
    return 0;
}

void SmplGiveUp(HTTPCONTEXT* c)
{
    // Marks the reply as started without writing anything, which keeps ReplyStatusOnly from
    // sending a 500 after the handler returns.
    c->replyStarted = true;
}

// The body is the caller's records, then the result code as decimal text (0x9604 becomes "38404"),
// the transaction ID and a closing zero byte. It is complete before the first write, so a failure
// while building it sends nothing.
RESULT SmplReply(HTTPCONTEXT* c, QP_UserRecord* session, RESULT result, const char* transactionId, FIELD* fields)
{
    std::string body;
    WriteReplyRecords(fields, &body);
    {
        engine_fields::FieldArray tail;
        const std::string code = std::to_string(unsigned(result));
        RESULT rc = engine_fields::AddTextField(tail.out(), QP_A_SZ_RESULT_CODE, code, FT_SZ);
        if (rc == 0)
            rc = engine_fields::AddTextField(tail.out(), QP_A_SZ_TRANSACTION_ID,
                                             transactionId != nullptr ? transactionId : "", FT_SZ);
        if (rc != 0) return rc;
        WriteReplyRecords(tail.get(), &body);
    }
    body.push_back('\0');
    if (session == nullptr) {
        SmplWrite(c, body.data(), body.size());
        return SmplFlush(c);
    }
    // The session's write lock is held from the connection check to the end of the flush. A
    // session without a connection gets no reply, and the call still returns 0.
    if (RESULT rc = QP_SessionWriteLock(session); rc != 0) return rc;
    MM_VOID connection = nullptr;
    RESULT rc = 0;
    if (QP_GetSessionConnection(session, &connection) != 0 || connection == nullptr) {
        SmplGiveUp(c);
    } else {
        // The result can be ignored because a failed write stays in writeError, which SmplFlush
        // returns.
        SmplWrite(c, body.data(), body.size());
        rc = SmplFlush(c);
    }
    QP_SessionWriteUnlock(session);
    return rc;
}

RESULT SmplReplyBytes(HTTPCONTEXT* c, const char* name, const void* bytes, size_t length)
{
    if (name == nullptr || length == 0) {
        c->status = 404;
        return 0x8218;
    }
    // The status, length and type must be in place before SmplWrite, which builds the headers from
    // them. The data may stay in the reply buffer until the request loop flushes it.
    c->status = 200;
    c->fileReply = true;
    c->contentLength = length;
    c->contentType = std::string(SmplContentType(name));
    return SmplWrite(c, bytes, length);
}

RESULT SmplReplyFile(HTTPCONTEXT* c, const char* path)
{
    if (path == nullptr) {
        c->status = 404;
        return 0x8209;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        c->status = 500;
        return 0x8209;
    }
    file.seekg(0, std::ios::end);
    const auto size = static_cast<uint64_t>(file.tellg());
    file.seekg(0);
    c->status = 200;
    c->fileReply = true;
    c->contentLength = size;
    c->contentType = std::string(SmplContentType(path));
    // Called ahead of the loop so that an empty file still gets its headers, with a Content-Length
    // of 0.
    StartReply(c);
    std::vector<char> piece(kDirectPiece);
    // A file of 66000 bytes is read as 32768, 32768 and 464. The large pieces go straight out, and
    // the last is held until the closing flush. The short read ends the loop, and gcount tells how
    // much of it is valid.
    while (file) {
        file.read(piece.data(), std::streamsize(piece.size()));
        const auto got = size_t(file.gcount());
        if (got == 0) break;
        if (RESULT rc = SmplWrite(c, piece.data(), got); rc != 0) return rc;
    }
    return SmplFlush(c);
}

RESULT SmplReadRequestFields(HTTPCONTEXT* c, int32_t count, size_t* index, FIELD** fields)
{
    if (c == nullptr) return SMPL_ERR_NO_CONTEXT;
    // The form is split anew on each call; the position lives in the caller's *index, so a later
    // call carries on where the last one stopped.
    SmplForm form(c->form);
    return SmplReadFormFields(form, count, index, fields);
}

// The tag buffer must hold SMPL_TAG_SIZE bytes. When 0 is returned none of the outputs has been
// written.
int ReadRequestField(HTTPCONTEXT* c, size_t index, char* tag, uint8_t* method, char* value, uint32_t* type)
{
    SmplForm form(c->form);
    SmplFormGroup group;
    if (!form.Group(index, &group) || !SmplPeerText(group.tag) || !SmplPeerText(group.value)) return 0;
    std::snprintf(tag, SMPL_TAG_SIZE, "%s", group.tag.c_str());
    *method = group.method;
    std::snprintf(value, SMPL_VALUE_SIZE, "%s", group.value.c_str());
    *type = group.type;
    return 1;
}

RESULT SmplGetPeerAddress(HTTPCONTEXT* c, char* address, char* host)
{
    return svTcpConnectInfoPeer(c->connection, address, host);
}

// Serves requests one after another while input is at hand, then returns with the connection left
// open unless closeRequest is set. The result is the first read or write error that stopped the
// loop, or 0.
RESULT SmplProcessRequest(SV_SOCKET* connection, TCPA_REQUEST* request)
{
    HTTPCONTEXT c;
    c.connection = connection;
    RESULT result = 0;
    if (g_parser.sslConfigured != 0 && connection->ssl == nullptr) {
        RedirectToSsl(&c);
        request->closeRequest = 1;
        return 0;
    }
    while (true) {
        // These fields belong to one request. The receive buffer, endOfInput, writeError and
        // closeAfter belong to the connection and must survive, since the next request may already
        // be in the buffer.
        c.replyStarted = c.headersSent = c.fileReply = false;
        c.status = 0;
        c.contentType.clear();
        c.location.clear();
        c.contentFlags = 0;
        c.boundary.clear();
        c.form.clear();
        c.reply.clear();
        std::string line;
        RESULT rc = ReadLine(&c, SMPL_LINE_LIMIT, &line);
        // Input that ends between requests is the normal end, not an error.
        if (rc == kEndOfInput) break;
        if (rc != 0) {
            result = rc;
            ReplyStatusOnly(&c, 500);
            c.closeAfter = true;
            break;
        }
        const size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        c.method = strcasecmp(word.c_str(), "GET") == 0 ? 0 : strcasecmp(word.c_str(), "POST") == 0 ? 2 : -1;
        if (c.method < 0) {
            c.closeAfter = true;  // other methods and junk get no reply
            break;
        }
        std::string target;
        if (blank != std::string::npos) {
            // In "GET  /a/b HTTP/1.0" the first blank is at 3, the target starts at 5 and the next
            // blank is at 9, giving "/a/b". Without a later blank the target runs to the end of
            // the line; without any target the path becomes "/".
            const size_t start = line.find_first_not_of(' ', blank);
            if (start != std::string::npos) target = line.substr(start, line.find(' ', start) - start);
        }
        c.path = SmplNormalizePath(target);
        while ((rc = ReadLine(&c, SMPL_LINE_LIMIT, &line)) == 0 && !line.empty()) {
            if (strncasecmp(line.c_str(), "content-type:", 13) == 0) {
                std::string value = line.substr(13);
                value.erase(0, value.find_first_not_of(" \t"));
                if (strncasecmp(value.c_str(), "multipart/form-data", 19) == 0) {
                    c.contentFlags |= 1;
                    // Takes at most 79 characters after "boundary=", which is 9 long.
                    if (size_t b = value.find("boundary="); b != std::string::npos) c.boundary = value.substr(b + 9, 79);
                }
            }
        }
        if (rc != 0) {
            // The internal end code must not leave this function, so a head cut off between lines
            // is answered with 500 but returns 0.
            if (rc != kEndOfInput) result = rc;
            ReplyStatusOnly(&c, 500);
            c.closeAfter = true;
            break;
        }
        const int entry = SmplFindUrl(g_parser.paths, g_parser.exact, g_parser.count, c.path);
        const UrlEntry* url = entry >= 0 ? &g_parser.entries[entry] : &g_parser.fallback;
        // For the entry "files" and the path "files/a.txt" the remainder is "/a.txt". An entry
        // that is not exact also matches a shorter path such as "fil"; the minimum then keeps the
        // start within the string and the remainder is empty.
        if (entry >= 0) c.remainder = c.path.substr(std::min(c.path.size(), g_parser.paths[entry].size()));
        // A form body is one line. A multipart body is left unread here.
        if (c.method == 2 && (c.contentFlags & 1) == 0) {
            rc = ReadLine(&c, SMPL_BODY_LIMIT, &line);
            if (rc != 0 && rc != kEndOfInput) {
                result = rc;
                ReplyStatusOnly(&c, 500);
                c.closeAfter = true;
                break;
            }
            // The leading "?" is required, because SmplForm finds no groups without it. A body
            // that never came gives an empty form, and the handler still runs.
            c.form = "?" + (rc == 0 ? line : std::string());
        }
        if (url->handler == nullptr) {
            ReplyStatusOnly(&c, 404);
        } else {
            c.inHandler = true;
            RESULT hrc = url->handler(&c, request);
            c.inHandler = false;
            SmplFlush(&c);
            // These codes from a handler mean that the connection itself failed, so no further
            // request is read from it.
            if (hrc == SVTCP_ERR_CLOSED || hrc == SVTCP_ERR_RECV || hrc == SVTCP_ERR_SEND) c.closeAfter = true;
            // Reaches the peer only when the handler neither wrote nor gave up.
            ReplyStatusOnly(&c, 500);
        }
        if (c.writeError != 0) {
            result = c.writeError;
            break;
        }
        if (c.closeAfter || request->closeRequest != 0) break;
        // Continues only for bytes already received, in the buffer or in the SSL layer; otherwise
        // waiting for the next request is left to the caller.
        if (c.readPos >= c.receive.size() && !SslPending(&c)) break;
    }
    // The flag is only ever raised here, so a close asked for by a handler stands.
    if (c.closeAfter) request->closeRequest = 1;
    return result;
}
