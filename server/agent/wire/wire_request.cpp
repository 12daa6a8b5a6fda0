// Reading requests from a connection and writing replies.
#include "server/agent/wire/wire_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "server/agent/shell/shell_messages.h"
#include "server/agent/wire/client_output.h"
#include "server/agent/wire/wire_format.h"
#include "server/base/ascii_case.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/engine/engine_fields.h"
#include "server/engine/user_sessions.h"
#include "server/net/http/http_text.h"
#include "server/net/net_result_codes.h"

namespace {

struct UrlEntry {
    SMPL_HANDLER handler = nullptr;
    uintptr_t argument = 0;
};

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

constexpr size_t kReplyBuffer = 4096;
// A file is read into the reply in pieces of this size.
constexpr size_t kFilePiece = 32768;

RESULT RawWrite(HTTPCONTEXT* c, const char* data, size_t length)
{
    if (c->writeError != 0) return c->writeError;
    switch (c->sink) {
        case SmplSink::kQueue:
            if (RESULT rc = c->output->Reply(c->connection, data, length); rc != 0) return c->writeError = rc;
            break;
        case SmplSink::kFrame:
            c->frame->append(data, length);
            break;
    }
    c->sent += length;
    return 0;
}

// The whole head (request line and header lines) a buffered request may take: a client sends one header.
constexpr size_t kHeadLimit = 8 * SMPL_LINE_LIMIT;

// One request taken from the connection's input: what the scan of the buffered bytes found.
enum class Scan {
    kNeedMore,     // no whole request yet
    kComplete,     // a whole request of `length` bytes
    kJunk,         // a request line whose method is not GET or POST
    kHeadTooLong,  // a request or header line longer than the limit, from `skipFrom`
    kHeadsTooMany, // header lines longer than kHeadLimit in all, from `skipFrom`
    kBodyTooLong,  // a body line longer than the limit, from `skipFrom`
};

// The target and the body point into the input, which stays as it is until the request has been answered.
struct RequestHead {
    size_t length = 0;
    size_t skipFrom = 0;
    bool post = false;  // the request line names POST (also when a later line was too long)
    int method = -1;
    std::string_view target;
    uint32_t contentFlags = 0;
    std::string boundary;
    std::string host;
    bool hasBody = false;
    std::string_view body;
};

// The line from `at` (without CR LF) and the position after its LF; false when its LF has not arrived.
bool NextLine(std::string_view input, size_t* at, std::string_view* line)
{
    const size_t lf = input.find('\n', *at);
    if (lf == std::string_view::npos) return false;
    *line = input.substr(*at, lf - *at);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    *at = lf + 1;
    return true;
}

std::string HeaderValue(std::string_view line, size_t nameLength)
{
    std::string value(line.substr(nameLength));
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
}

// Looks for one whole request at the start of `input`: the request line, header lines up to the empty
// line and, for a POST that is not multipart/form-data, the one body line. `headOnly`: the body is not
// looked for (the https redirect needs only the head).
Scan ScanRequest(std::string_view input, bool headOnly, RequestHead* out)
{
    size_t at = 0;
    std::string_view line;
    const auto lineTooLong = [&](size_t lineStart) {
        out->skipFrom = lineStart;
        return Scan::kHeadTooLong;
    };
    if (!NextLine(input, &at, &line)) {
        out->post = StartsWithNoCase(input, "POST");
        return input.size() > SMPL_LINE_LIMIT ? lineTooLong(0) : Scan::kNeedMore;
    }
    const size_t blank = line.find(' ');
    const std::string word(line.substr(0, blank));
    out->method = strcasecmp(word.c_str(), "GET") == 0 ? 0 : strcasecmp(word.c_str(), "POST") == 0 ? 2 : -1;
    out->post = out->method == 2;
    if (line.size() > SMPL_LINE_LIMIT) return lineTooLong(0);
    if (out->method < 0) return Scan::kJunk;
    if (blank != std::string_view::npos) {
        const size_t begin = line.find_first_not_of(' ', blank);
        if (begin != std::string_view::npos) out->target = line.substr(begin, line.find(' ', begin) - begin);
    }
    for (;;) {
        const size_t lineStart = at;
        if (lineStart > kHeadLimit) {
            out->skipFrom = lineStart;
            return Scan::kHeadsTooMany;
        }
        if (!NextLine(input, &at, &line))
            return input.size() - lineStart > SMPL_LINE_LIMIT ? lineTooLong(lineStart) : Scan::kNeedMore;
        if (line.size() > SMPL_LINE_LIMIT) return lineTooLong(lineStart);
        if (line.empty()) break;
        if (StartsWithNoCase(line, "content-type:")) {
            const std::string value = HeaderValue(line, 13);
            if (StartsWithNoCase(value, "multipart/form-data")) {
                out->contentFlags |= 1;
                if (size_t b = value.find("boundary="); b != std::string::npos) out->boundary = value.substr(b + 9, 79);
            }
        } else if (StartsWithNoCase(line, "host:")) {
            out->host = HeaderValue(line, 5);
        }
    }
    if (!headOnly && out->method == 2 && (out->contentFlags & 1) == 0) {
        const size_t bodyStart = at;
        if (!NextLine(input, &at, &line) || line.size() > SMPL_BODY_LIMIT) {
            out->skipFrom = bodyStart;
            const size_t have = at > bodyStart ? line.size() : input.size() - bodyStart;
            return have > SMPL_BODY_LIMIT ? Scan::kBodyTooLong : Scan::kNeedMore;
        }
        out->hasBody = true;
        out->body = line;
    }
    out->length = at;
    return Scan::kComplete;
}

// Skipping the rest of a refused over-long request: its head up to the empty line, then (a POST's) its
// body line. The state word is kept with the connection between calls.
constexpr uint32_t kSkipHead = 1, kSkipBody = 2, kSkipThenBody = 4, kSkipMidLine = 8;

// Drops skipped bytes from the front of *input; true when the refused request has been passed in full.
bool SkipRefused(std::string* input, uint32_t* state)
{
    size_t at = 0;
    while (*state != 0) {
        std::string_view line;
        if (!NextLine(*input, &at, &line)) {
            const size_t rest = input->size() - at;
            // A lone CR may begin the empty line that ends a head: keep it for the next look.
            if ((*state & kSkipMidLine) == 0 && rest == 1 && (*input)[at] == '\r') break;
            if (rest > 0) *state |= kSkipMidLine;
            at = input->size();
            break;
        }
        const bool empty = line.empty() && (*state & kSkipMidLine) == 0;
        *state &= ~kSkipMidLine;
        if ((*state & kSkipBody) != 0) {
            *state = 0;
        } else if (empty) {
            *state = (*state & kSkipThenBody) != 0 ? kSkipBody : 0;
        }
    }
    input->erase(0, at);
    return *state == 0;
}

void AppendNumber(uint64_t number, std::string* out)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, number).ptr;
    out->append(text, size_t(end - text));
}

// Appends the status line and the header lines of the reply to *out.
void AppendHeaderBlock(HTTPCONTEXT* c, std::string* out)
{
    const uint16_t status = c->status == 0 ? 200 : c->status;
    if (status == 301 || status == 302) {
        const std::string date = HttpDateNow();
        char text[2048];
        std::snprintf(text, sizeof text, "HTTP/1.0 %d %s\r\nLocation: %s\r\nServer: %s (%s)\r\nDate: %s\r\n\r\n",
                      status, status == 301 ? "Moved Permanently" : "Found", c->location.c_str(),
                      g_parser.signature.c_str(), "Linux", date.c_str());
        out->append(text);
        return;
    }
    out->append("HTTP/1.0 ");
    AppendNumber(status, out);
    out->append(" \r\nDate: ");
    AppendHttpDateNow(out);
    out->append("\r\n");
    if (c->fileReply) {
        out->append("Content-Length: ");
        AppendNumber(c->contentLength, out);
        out->append("\r\nContent-Type: ").append(c->contentType).append("\r\n");
    } else {
        if (!c->contentType.empty()) out->append("Content-Type: ").append(c->contentType).append("\r\n");
        out->append("Pragma: no-cache\r\nCache-Control: no-cache\r\n");
    }
    out->append("\r\n");
}

void StartReply(HTTPCONTEXT* c)
{
    c->replyStarted = true;
    if (!c->headersSent) {
        c->headersSent = true;
        if (c->reply.empty()) {
            AppendHeaderBlock(c, &c->reply);
        } else {
            std::string head;
            AppendHeaderBlock(c, &head);
            c->reply.insert(0, head);
        }
    }
}

// The https redirect for a plain request on the SSL port, from its head's Host header; without one the
// request ends as one that got no reply.
void RedirectToSsl(HTTPCONTEXT* c, const RequestHead& head)
{
    c->closeAfter = true;
    const std::string& host = head.host;
    if (host.empty()) {
        c->headersSent = true;
        c->status = 500;
        std::string block;
        AppendHeaderBlock(c, &block);
        RawWrite(c, block.data(), block.size());
        return;
    }
    std::string name = host, port;
    if (size_t colon = host.find(':'); colon != std::string::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    // Without a port in the Host header the redirect names the port the request came in on.
    if (port.empty() || port == "0") {
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        if (getsockname(int(c->connection->descriptor), reinterpret_cast<sockaddr*>(&local), &size) == 0)
            port = std::to_string(ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port));
    }
    for (std::string* part : {&name, &port})
        std::erase_if(*part, [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; });
    const std::string reply = HttpMovedReply("https://" + name + ":" + port);
    RawWrite(c, reply.data(), reply.size());
    c->output->Flush(c->connection);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Sends the status of a request that got no reply (headers only).
void ReplyStatusOnly(HTTPCONTEXT* c, uint16_t status)
{
    if (c->replyStarted) return;
    c->status = status;
    c->fileReply = false;
    StartReply(c);
    SmplFlush(c);
}

}  // namespace

RESULT SmplTcpInit(MM_VOID /*socketKernel*/, int sslConfigured, const char* signature)
{
    SmplShutdown();
    g_parser.sslConfigured = sslConfigured;
    g_parser.signature = signature != nullptr && *signature != '\0' ? std::string(signature).substr(0, 127)
                                                                     : "Varden-Agent 1.0.0";
    return 0;
}

RESULT SmplRegisterUrl(SMPL_HANDLER handler, uintptr_t argument, const char* path, uint32_t flags)
{
    if ((flags & SMPL_URL_DEFAULT) != 0) {
        g_parser.fallback = {handler, argument};
        return 0;
    }
    if (g_parser.count >= SMPL_URL_ENTRIES) return SMPL_ERR_URL_TABLE_FULL;
    const size_t i = g_parser.count++;
    g_parser.paths[i] = SmplNormalizePath(path != nullptr ? path : "");
    g_parser.exact[i] = (flags & SMPL_URL_EXACT) != 0;
    g_parser.entries[i] = {handler, argument};
    return 0;
}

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
    if (bytes != nullptr && length == 0) length = std::strlen(static_cast<const char*>(bytes));
    if (c->inHandler || !c->replyStarted) StartReply(c);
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
    if (n < 0) return KTRMM_ERR_MEMORY;
    RESULT rc = SmplWrite(c, text, size_t(n));
    std::free(text);
    return rc;
}

RESULT SmplFlush(HTTPCONTEXT* c)
{
    if (c == nullptr) return SMPL_ERR_NO_CONTEXT;
    if (c->reply.empty()) return c->writeError;
    RESULT rc = RawWrite(c, c->reply.data(), c->reply.size());
    c->reply.clear();
    return rc;
}

RESULT SmplSetReplyStatus(HTTPCONTEXT* c, uint16_t status)
{
    if (c == nullptr) return SMPL_ERR_NO_CONTEXT;
    c->status = status;
    return 0;
}

RESULT SmplSetRedirect(HTTPCONTEXT* c, const char* location, int permanent)
{
    if (c == nullptr) return SMPL_ERR_NO_CONTEXT;
    if (location == nullptr) return SMPL_ERR_NO_LOCATION;
    c->status = permanent ? 301 : 302;
    for (const char* p = location; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) c->location.push_back(*p);
    return 0;
}

void SmplGiveUp(HTTPCONTEXT* c)
{
    c->replyStarted = true;
}

RESULT SmplReply(HTTPCONTEXT* c, QP_UserRecord* session, RESULT result, const char* transactionId, FIELD* fields)
{
    // A session a newer login took over has lost its connection: its reply is given up. Asked without the
    // record lock, which the engine may hold for a while on this user (this is every reply's path).
    if (session != nullptr && !QP_SessionBound(session)) {
        SmplGiveUp(c);
        return 0;
    }
    std::string& body = c->records;
    body.clear();
    WriteReplyRecords(fields, &body);
    std::string code;
    AppendNumber(unsigned(result), &code);
    AppendTextRecord(QP_A_SZ_RESULT_CODE, code, &body);
    AppendTextRecord(QP_A_SZ_TRANSACTION_ID, transactionId != nullptr ? transactionId : "", &body);
    body.push_back('\0');
    SmplWrite(c, body.data(), body.size());
    return SmplFlush(c);
}

RESULT SmplQueueReply(MM_VOID connection, QP_UserRecord* session, RESULT result, const char* transactionId,
                      FIELD* fields)
{
    std::string frame;
    HTTPCONTEXT context(frame);
    SmplReply(&context, session, result, transactionId, fields);
    if (frame.empty()) return 0;  // given up: the session lost its connection to a newer login
    return qpma::AppQueueFrame(connection, frame.data(), frame.size());
}

RESULT SmplReplyBytes(HTTPCONTEXT* c, const char* name, const void* bytes, size_t length)
{
    if (name == nullptr || length == 0) {
        c->status = 404;
        return 0x8218;
    }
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
    StartReply(c);
    std::vector<char> piece(kFilePiece);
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
    SmplForm form(c->form, SmplForm::Borrowed{});
    return SmplReadFormFields(form, count, index, fields);
}

RESULT SmplRefusalCode(RESULT readResult)
{
    if (readResult == 0) return 0;
    return readResult == SMPL_ERR_TOO_LONG ? QP_ERR_TEXT_TOO_LONG : QP_ERR_BAD_PARAMETER;
}

int ReadRequestField(HTTPCONTEXT* c, size_t index, char* tag, uint8_t* method, char* value, uint32_t* type)
{
    SmplForm form(c->form, SmplForm::Borrowed{});
    SmplFormGroup group;
    if (form.Group(index, &group) != SmplForm::Read::kRead || !SmplPeerText(group.tag) ||
        !SmplPeerText(group.value) || group.value.size() >= SMPL_VALUE_BUFFER)
        return 0;
    std::snprintf(tag, SMPL_TAG_SIZE, "%s", group.tag.c_str());
    *method = group.method;
    std::snprintf(value, SMPL_VALUE_BUFFER, "%s", group.value.c_str());
    *type = group.type;
    return 1;
}

RESULT SmplGetPeerAddress(HTTPCONTEXT* c, char* address, char* host)
{
    return svTcpConnectInfoPeer(c->connection, address, host);
}

namespace {

// Bytes read from the connection in one call at most: a whole request of the largest size fits.
constexpr size_t kReadBudget = 4 * SMPL_LINE_LIMIT + SMPL_BODY_LIMIT + 8192;

void ResetForRequest(HTTPCONTEXT* c)
{
    c->replyStarted = c->headersSent = c->fileReply = false;
    c->status = 0;
    c->contentType.clear();
    c->location.clear();
    c->contentFlags = 0;
    c->boundary.clear();
    c->form.clear();
    c->remainder.clear();
    c->reply.clear();
}

// Answers a refused over-long request with status 500 and logs it; the rest of it is skipped.
void RefuseOverLong(HTTPCONTEXT* c, TCPA_REQUEST* request, Scan scan)
{
    ResetForRequest(c);
    if (scan == Scan::kBodyTooLong)
        AppLogFormat(1, "SPL", MSG_WIRE_BODY_TOO_LONG, request->peerAddress, unsigned(SMPL_BODY_LIMIT));
    else if (scan == Scan::kHeadsTooMany)
        AppLogFormat(1, "SPL", MSG_WIRE_HEADS_TOO_LONG, request->peerAddress, unsigned(kHeadLimit));
    else
        AppLogFormat(1, "SPL", MSG_WIRE_LINE_TOO_LONG, request->peerAddress, unsigned(SMPL_LINE_LIMIT));
    ReplyStatusOnly(c, 500);
}

// Whether a request that reached this host at `arrived` (microseconds since 1970) is older than a client
// waits for its reply: such a client has given it up, and may have sent it again.
bool GivenUp(int64_t arrived)
{
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return arrived != 0 && now - arrived > int64_t(SMPL_DATA_TIMEOUT) * 1000000;
}

// Answers a protocol request that its client has given up busy, without carrying it out, and logs it.
void AnswerGivenUp(HTTPCONTEXT* c, TCPA_REQUEST* request)
{
    const SmplRequestFields in(c);
    AppLogFormat(1, "SPL", 1332, c->path.c_str(), request->peerAddress, unsigned(SMPL_DATA_TIMEOUT));
    SmplReply(c, static_cast<QP_UserRecord*>(request->session), SMPL_RESULT_BUSY, in.transactionId, nullptr);
}

// Calls the handler of one whole request; a protocol request whose client has given it up (`givenUp`)
// is only answered busy.
void Dispatch(HTTPCONTEXT* c, TCPA_REQUEST* request, RequestHead& head, bool givenUp)
{
    ResetForRequest(c);
    c->method = head.method;
    c->path = SmplNormalizePath(head.target);
    c->contentFlags = head.contentFlags;
    c->boundary = std::move(head.boundary);
    const int entry = SmplFindUrl(g_parser.paths, g_parser.exact, g_parser.count, c->path);
    const UrlEntry* url = entry >= 0 ? &g_parser.entries[entry] : &g_parser.fallback;
    if (entry >= 0) c->remainder = c->path.substr(std::min(c->path.size(), g_parser.paths[entry].size()));
    if (head.hasBody) {
        c->form.assign(1, '?');
        c->form.append(head.body);
    }
    // Protocol requests are posted forms; pages and files are fetched, by clients that wait longer.
    if (givenUp && head.post && entry >= 0 && url->handler != nullptr) {
        AnswerGivenUp(c, request);
        ReplyStatusOnly(c, 500);
        return;
    }
    if (url->handler == nullptr) {
        ReplyStatusOnly(c, 404);
        return;
    }
    c->inHandler = true;
    RESULT hrc = url->handler(c, request);
    c->inHandler = false;
    SmplFlush(c);
    if (hrc == SVTCP_ERR_CLOSED || hrc == SVTCP_ERR_RECV || hrc == SVTCP_ERR_SEND) c->closeAfter = true;
    ReplyStatusOnly(c, 500);
}

}  // namespace

// The requests come from the connection's input buffer, which the framework keeps between calls: what
// the connection holds now is read without waiting, every whole request is answered in order, and an
// incomplete one stays buffered for the next call (its start time lets the framework close a connection
// whose request never completes). A client is never waited on.
RESULT SmplProcessRequest(SV_SOCKET* connection, TCPA_REQUEST* request, qpma::ClientOutput& output)
{
    HTTPCONTEXT c(connection, output);
    std::string own;
    std::string& input = request->input != nullptr ? *request->input : own;
    const size_t before = input.size();
    const RESULT read = TcpAReadAvailable(connection, &input, kReadBudget, &request->inputArrived);
    // The budget spent: the connection may hold more, which the framework reads in a turn that follows at once.
    request->moreInput = read == 0 && input.size() - before >= kReadBudget ? 1 : 0;
    // Every whole request in the input reached this host no later than its newest bytes: when even those
    // are older than a client waits, the requests' clients have given them up (the agent was held up, or
    // they waited behind a parked request).
    const bool givenUp = GivenUp(request->inputArrived);
    c.endOfInput = read != 0;
    bool passedOne = false;
    RESULT result = 0;
    // Bytes of answered requests at the front of the input, dropped once at the end of the turn: the
    // requests behind them are not moved for each one.
    size_t consumed = 0;
    // A parked request (answered by another thread) ends the turn: the requests behind it wait for theirs.
    while (!c.closeAfter && request->closeRequest == 0 && c.writeError == 0 && request->park == 0) {
        if (request->inputState != 0) {
            input.erase(0, consumed);
            consumed = 0;
            if (!SkipRefused(&input, &request->inputState)) break;
            passedOne = true;
            continue;
        }
        if (input.size() == consumed) break;
        RequestHead head;
        const bool redirect = g_parser.sslConfigured != 0 && connection->ssl == nullptr;
        const Scan scan = ScanRequest(std::string_view(input).substr(consumed), redirect, &head);
        if (scan == Scan::kNeedMore) break;
        passedOne = true;
        if (scan == Scan::kJunk) {
            c.closeAfter = true;  // other methods and junk get no reply
            break;
        }
        if (redirect) {
            ResetForRequest(&c);
            if (scan == Scan::kComplete) RedirectToSsl(&c, head);
            c.closeAfter = true;
            break;
        }
        if (scan == Scan::kHeadTooLong || scan == Scan::kHeadsTooMany || scan == Scan::kBodyTooLong) {
            RefuseOverLong(&c, request, scan);
            request->inputState = scan == Scan::kBodyTooLong ? kSkipBody
                                                             : kSkipHead | (head.post && (head.contentFlags & 1) == 0
                                                                                ? kSkipThenBody
                                                                                : 0);
            consumed += head.skipFrom;
            continue;
        }
        Dispatch(&c, request, head, givenUp);
        consumed += head.length;
    }
    input.erase(0, consumed);
    if (c.writeError != 0) result = c.writeError;
    if (read != 0 && !c.closeAfter && request->closeRequest == 0 && result == 0) {
        // The peer is gone or the read failed: a request it left unfinished still gets its status.
        if (!input.empty() && request->inputState == 0) {
            ResetForRequest(&c);
            ReplyStatusOnly(&c, 500);
        }
        c.closeAfter = true;
        result = read;
    }
    if (c.closeAfter || request->closeRequest != 0) {
        request->closeRequest = 1;
        request->requestStarted = 0;
        return result;
    }
    // The clock of an incomplete request starts when its first bytes were found. An idle connection keeps
    // no room that a long request once needed.
    if (input.empty() && request->inputState == 0) {
        request->requestStarted = 0;
        if (input.capacity() > 4096) std::string().swap(input);
    } else if (passedOne || request->requestStarted == 0) {
        request->requestStarted = request->time != 0 ? request->time : 1;
    }
    return result;
}

uint32_t SmplServeTurn(TCPA_REQUEST* request)
{
    KtrmmLockGuard<SV_SOCKET> socket(request->connection);
    if (!socket) return KTRMM_ERR_MEMORY;
    // The turn's replies and the events pushed meanwhile go out together when it ends; a connection whose
    // receiver stopped reading (its queue over the limit) is closed instead of served.
    const auto output =
        qpma::AppClientOutputs().BeginTurn(request->connection, request->token, request->peerAddress);
    if (output->lost()) {
        request->closeRequest = 1;
        return 0;
    }
    const RESULT rc = SmplProcessRequest(socket.get(), request, *output);
    if (request->closeRequest != 0 || rc == SVTCP_ERR_CLOSED || rc == SVTCP_ERR_RECV || rc == SVTCP_ERR_SEND ||
        rc == TCPA_RESULT_NOT_SOCKET) {
        output->Flush(socket.get());  // what the client was told goes out before the connection closes
        return rc;
    }
    bool more = false;
    if (const RESULT sent = output->Send(socket.get(), &more); sent != 0) {
        request->closeRequest = 1;
        return rc != 0 ? rc : sent;
    }
    request->wantWrite = more ? 1 : 0;
    return rc;
}
