// The connection side of the client/server protocol: the request context every handler receives, the
// URL table, taking requests from the connection's input buffer (request line, headers, the one body line
// within their limits; a client is never waited on) and writing replies: protocol replies (records and a zero byte), status pages,
// redirects and files. A plain connection on the SSL-configured port is answered with the https
// redirect. The agent's web console pages will join the table through SmplRegisterUrl like the rest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/agent/wire/wire_format.h"
#include "server/base/fields.h"
#include "server/engine/engine_fields.h"
#include "server/net/socket/socket.h"
#include "server/net/tcp_agent/tcp_agent.h"

struct QP_UserRecord;
struct HTTPCONTEXT;
namespace qpma {
class ClientOutput;
}

using SMPL_HANDLER = RESULT (*)(HTTPCONTEXT* context, TCPA_REQUEST* request);

// Seconds a client waits for the reply to a request, and the framework for a request to arrive in full. A
// request that reached the agent longer ago when its turn comes is not carried out (its client has given
// it up and may send it again): it is answered busy and logged.
inline constexpr int32_t SMPL_DATA_TIMEOUT = 30;
// The answer to a request not carried out now: the server is busy, try again later.
inline constexpr RESULT SMPL_RESULT_BUSY = 0xD123;

inline constexpr uint32_t SMPL_URL_EXACT = 1;
inline constexpr uint32_t SMPL_URL_DEFAULT = 8;
inline constexpr size_t SMPL_URL_ENTRIES = 50;

// Numbers of the messages logged for a request refused as over-long (category "SPL"); the texts are in
// the messaging agent's message table.
enum : uint16_t {
    MSG_WIRE_LINE_TOO_LONG = 1321,   // %s1 the peer, %d2 the limit
    MSG_WIRE_BODY_TOO_LONG = 1322,   // %s1 the peer, %d2 the limit
    MSG_WIRE_HEADS_TOO_LONG = 1323,  // %s1 the peer, %d2 the limit
};

// Where a reply's bytes go: one way for each kind of writer, so that a connection has one writer.
enum class SmplSink : uint8_t {
    kQueue,  // the handler whose turn holds the connection: onto its queue, sent when the turn ends
    kFrame,  // a thread that does not hold it: gathered whole, then queued as one frame (SmplQueueReply)
};

struct HTTPCONTEXT {
    // A handler's turn: replies go onto `queue`, the queue of the connection the turn holds.
    HTTPCONTEXT(SV_SOCKET* held, qpma::ClientOutput& queue) : sink(SmplSink::kQueue), connection(held), output(&queue)
    {
    }
    // A thread that does not hold the connection: the reply is gathered into `gathered`.
    explicit HTTPCONTEXT(std::string& gathered) : sink(SmplSink::kFrame), frame(&gathered) {}
    HTTPCONTEXT(const HTTPCONTEXT&) = delete;
    HTTPCONTEXT& operator=(const HTTPCONTEXT&) = delete;

    const SmplSink sink;
    SV_SOCKET* const connection = nullptr;       // kQueue: the connection the turn holds
    qpma::ClientOutput* const output = nullptr;  // kQueue: its queue
    std::string* const frame = nullptr;          // kFrame: the bytes gathered
    std::string receive;  // bytes read and not yet consumed (from readPos)
    size_t readPos = 0;
    int method = -1;        // 0 GET, 2 POST, others are refused
    std::string path;       // normalised
    std::string remainder;  // the part after the matched table path
    std::string form;       // "?" + the body line (POST), else empty
    uint32_t contentFlags = 0;  // bit 0: multipart/form-data
    std::string boundary;
    uint16_t status = 0;  // 0 = 200
    std::string location;
    uint64_t contentLength = 0;
    std::string contentType;  // of a file reply, or of a status page (none for a protocol reply)
    bool replyStarted = false;
    bool headersSent = false;
    bool endOfInput = false;
    bool closeAfter = false;
    bool fileReply = false;
    bool inHandler = false;
    std::string reply;  // gathered output (sent at 4096 bytes)
    std::string records;  // a protocol reply's records being made (its room kept for the turn)
    uint64_t sent = 0;
    RESULT writeError = 0;
};

// Clears the table and stores the SSL setting of the port and the server signature.
RESULT SmplTcpInit(MM_VOID socketKernel, int sslConfigured, const char* signature);
// Registers a handler for a path (flags: SMPL_URL_EXACT, or SMPL_URL_DEFAULT for the default handler).
RESULT SmplRegisterUrl(SMPL_HANDLER handler, uintptr_t argument, const char* path, uint32_t flags);
void SmplShutdown();
// Handles every whole request buffered for the connection (request->input, kept by the framework; the
// bytes the connection holds now are read first, without waiting). An incomplete request stays buffered
// (request->requestStarted tells since when). Replies go onto `output`, the connection's queue, which the
// caller holds and sends. 0, or a socket-layer code when the peer is gone.
RESULT SmplProcessRequest(SV_SOCKET* connection, TCPA_REQUEST* request, qpma::ClientOutput& output);
// One turn of a client connection, for a protocol's request callback after its own checks (closed 0): the
// requests buffered for it are answered onto its queue (made at its first turn), which goes out when the
// turn ends, in one write where the socket takes it (the rest waits for room: request->wantWrite). A
// connection whose receiver stopped reading is closed instead of served. Results as SmplProcessRequest,
// KTRMM_ERR_MEMORY when the connection's socket is gone. The closing call (closed 1) ends the queue
// (AppClientOutputs().End).
uint32_t SmplServeTurn(TCPA_REQUEST* request);

// Reply output. The first output inside a handler sends the status line and headers.
RESULT SmplWrite(HTTPCONTEXT* context, const void* bytes, size_t length);
RESULT SmplPrintf(HTTPCONTEXT* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
RESULT SmplFlush(HTTPCONTEXT* context);
RESULT SmplSetReplyStatus(HTTPCONTEXT* context, uint16_t status);
RESULT SmplSetRedirect(HTTPCONTEXT* context, const char* location, int permanent);
// Gives the reply up: nothing is sent for this request.
void SmplGiveUp(HTTPCONTEXT* context);
// A protocol reply: `fields` (may be null) then QP_A_SZ_RESULT_CODE and QP_A_SZ_TRANSACTION_ID records
// and a zero byte, on the connection's queue with the events pushed to it (a session without a connection
// gets nothing).
RESULT SmplReply(HTTPCONTEXT* context, QP_UserRecord* session, RESULT result, const char* transactionId,
                 FIELD* fields);
// The same reply from a thread that does not hold `connection` (a login thread, the deferred-reply timer):
// made whole, then queued on the connection as one frame and the connection woken, as an event is; what
// is queued on it later comes after it. 0, or 0x8911 when the connection is gone or lost.
RESULT SmplQueueReply(MM_VOID connection, QP_UserRecord* session, RESULT result, const char* transactionId,
                      FIELD* fields);
RESULT SmplReplyFile(HTTPCONTEXT* context, const char* path);
RESULT SmplReplyBytes(HTTPCONTEXT* context, const char* name, const void* bytes, size_t length);
// Reads the request's form groups (index from 1, count -1 = all), as SmplReadFormFields: a result other
// than 0 means a field was refused, and the handler answers SmplRefusalCode of it without acting on the
// request.
RESULT SmplReadRequestFields(HTTPCONTEXT* context, int32_t count, size_t* index, FIELD** fields);
// The client code a request is refused with for a reading's result: 0xD12D (a text too long) for a piece
// longer than its size, 0xD101 for any other refusal; 0 for 0.
RESULT SmplRefusalCode(RESULT readResult);
// A request's fields and transaction ID, read when made; `refusal` is the code the request is refused
// with when a field was refused (SmplRefusalCode), else 0.
struct SmplRequestFields {
    engine_fields::FieldArray fields;
    char transactionId[32] = {};
    RESULT refusal = 0;
    explicit SmplRequestFields(HTTPCONTEXT* context)
    {
        size_t index = 1;
        refusal = SmplRefusalCode(SmplReadRequestFields(context, -1, &index, fields.out()));
        SmplGetTransactionId(fields.out(), transactionId, sizeof transactionId);
    }
};
// 1 when the index-th group exists and fits (tag 64, value SMPL_VALUE_BUFFER bytes) and its tag and value
// are peer text (SmplPeerText), else 0.
int ReadRequestField(HTTPCONTEXT* context, size_t index, char* tag, uint8_t* method, char* value, uint32_t* type);
RESULT SmplGetPeerAddress(HTTPCONTEXT* context, char* address, char* host);
