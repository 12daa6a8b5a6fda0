// HTTP engine internals shared by its source files: the engine record, the token tables, line reading
// and request-header parsing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "server/base/ascii_case.h"
#include "server/base/result_codes.h"
#include "server/base/semaphore.h"
#include "server/net/http/http_engine.h"

namespace zdphttp {

inline constexpr uint32_t kEngineMarker = 0x50545448;  // "HTTP"

struct UrlSlot {
    ZDP_URI_HANDLER handler = nullptr;
    uintptr_t userData = 0;
    std::string path;  // normalised
    uint32_t flags = 0;
    bool used = false;
};

// The engine record, constructed inside its memory-manager block.
struct Engine {
    uint32_t marker = kEngineMarker;
    MM_VOID self = nullptr;
    MM_VOID socketKernel = nullptr;
    MM_VOID sslKernel = nullptr;
    bool sslOn = false;
    bool ownsSsl = false;
    std::string user;
    std::string password;
    std::string signature = ZDPHTTP_DEFAULT_SIGNATURE;
    std::string bindAddress;
    uint16_t port = 0;
    std::atomic<uint16_t> boundPort{0};
    std::atomic<uint32_t> total{0};
    std::atomic<uint32_t> running{0};
    // Guards changes of the counters; `handlersEnded` is notified, under the lock, when `running` reaches
    // 0, so the clean-up frees the engine only after the last handler is done with it.
    std::mutex counterLock;
    std::condition_variable handlersEnded;
    std::atomic<bool> listening{false};
    std::atomic<RESULT> listenerResult{0};
    std::atomic<bool> listenerEnded{false};
    std::atomic<bool> stop{false};
    MM_VOID listenerThread = nullptr;
    uint32_t threadLimit = ZDPHTTP_DEFAULT_THREADS;
    int32_t acceptWait = 1;
    int32_t dataTimeout = 30;
    uint32_t bodyLimit = ZDPHTTP_DEFAULT_BODY_LIMIT;
    std::array<UrlSlot, ZDPHTTP_URL_SLOTS> slots;
    UrlSlot defaultSlot;
    ZDP_AUTH_CALLBACK authCallback = nullptr;
    ZdpAuthGate* authGate = nullptr;  // not owned
    std::string uploadFolder;
    bool uploadSet = false;
    std::atomic<uint32_t> uploadCounter{0};
};

// The engine of a handle, or null when the handle is not an engine.
Engine* EngineOf(MM_VOID handle);

// ---- Tokens
// ------------------------------------------------------------------------------------------------

struct TokenPair {
    const char* text;
    int32_t value;
};
// Header numbers of HttpHeaderPairs used by the engine and the client.
enum Header : int32_t {
    kAccept = 0,
    kAcceptLanguage = 3,
    kAuthorization = 7,
    kConnection = 8,
    kContentLength = 11,
    kContentType = 15,
    kHost = 21,
    kLocation = 28,
    kReferer = 34,
    kUserAgent = 41,
    kOrigin = 46
};
std::span<const TokenPair> RequestPairs();
std::span<const TokenPair> HeaderPairs();
std::span<const TokenPair> ConnectionPairs();
std::span<const TokenPair> AcceptPairs();
std::span<const TokenPair> ContentPairs();
std::span<const TokenPair> FormDataPairs();
std::span<const TokenPair> LanguagePairs();
std::span<const TokenPair> FileExtPairs();

// The value of `token` in `table` (case-insensitive, whole match), else `unmatched`.
int32_t MatchToken(std::span<const TokenPair> table, std::string_view token, int32_t unmatched);
// The next token of `text` from `*pos`: blanks skipped, ended by a byte of 32 or less or one of
// `delimiters`; *pos moves past it.
std::string_view NextToken(std::string_view text, size_t* pos, std::string_view delimiters);
size_t FindNoCase(std::string_view text, std::string_view what);
std::string_view Trim(std::string_view text);

// ---- Reading ---------------------------------------------------------------------------------------------

// Bounds the reads of a request head: the engine's stop flag (may be null) and a deadline for the whole head,
// so a client that trickles bytes cannot hold a handler thread longer than the data time-out.
struct ReadGuard {
    const std::atomic<bool>* stop = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Takes the next line (without CR LF) from the context's receive buffer, refilling it from the connection
// with reads of up to 256 bytes. At most 2000 bytes (20 000 while a body is read) may be read before the
// line end: more gives 0x8910. A read failure sets HTTP_FLAG_END_OF_INPUT and hands out what is left;
// `timedOut` (when given) tells that the input ended by a read time-out or the guard's deadline. A set
// stop flag ends the input as a close does.
RESULT GetLine(HTTPCONTEXT_ENG* context, std::string* line, bool* timedOut = nullptr,
               const ReadGuard* guard = nullptr);
// Reads `length` more body bytes after the unread rest of the receive buffer into *body. A read
// time-out or close ends it early (0x8912 / 0x890F returned).
RESULT ReadBody(HTTPCONTEXT_ENG* context, uint32_t length, std::string* body);

// ---- Headers ----------------------------------------------------------------------------------------------

// How the header block of a request ended.
enum class HeadEnd { kEmptyLine, kInputEnded, kTooLong };
// Reads the request's header lines up to the empty line and applies them to the context (see the engine
// for each header); authorisation only when the engine asks for it.
HeadEnd ProcessRequestHeaders(Engine* engine, HTTPCONTEXT_ENG* context, const ReadGuard& guard);
// Recognises browser and system from a User-Agent value.
void ParseUserAgent(std::string_view value, HTTPCONTEXT_ENG* context);
// Checks a Basic Authorization value against the engine (through its gate, when one is set, for the
// peer's address): 1 when authorised (then *user, when given, receives the user name).
int CheckBasicAuthorization(const Engine* engine, std::string_view value, const char* peer = "",
                            std::string* user = nullptr);
// "\" to "/", leading "/" removed, empty gives "/".
std::string TransformUri(std::string_view url);
// The slot that serves `uri` (normalised), or null.
const UrlSlot* CheckRegistered(const Engine* engine, std::string_view uri);

// ---- Upload ---------------------------------------------------------------------------------------------

// Splits a multipart body at its boundary, writes each file part into a new file of the upload folder and
// builds the query fields. 0 or the file layer's code.
RESULT ReceiveUpload(Engine* engine, HTTPCONTEXT_ENG* context, std::string_view body);

}  // namespace zdphttp
