// HTTP engine: reading request lines and bodies from a connection, and applying the request headers
// (accepted types, language, Basic authorisation, content length and type, host, referer, origin, browser).
#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <charconv>
#include <cstring>
#include <ctime>
#include <vector>

#include "server/base/base64.h"
#include "server/net/http/http_internal.h"

namespace zdphttp {
namespace {

// Turns the bytes of a connection into lines, body data and request fields. ProcessRequestHeaders
// pulls lines from GetLine until the empty one and stores the headers it knows in the
// HTTPCONTEXT_ENG. GetLine and ReadBody share the context's receive buffer, whose `position` marks
// the first unread byte, so body bytes that arrived together with the head are still found by
// ReadBody. Both set HTTP_FLAG_END_OF_INPUT when a read fails or brings nothing, and while it is
// set neither reads the connection again.
constexpr int32_t kLineRead = 256;
constexpr int32_t kBodyRead = 512;
constexpr size_t kCompactAt = 4096;

// Drops the consumed front of the receive buffer once it has grown.
void Compact(VString& buffer)
{
    // Erasing after each line would move the rest of the buffer each time, so consumed bytes stay
    // until 4096 have gathered or nothing is unread. Readers must therefore start at `position`,
    // not at 0.
    if (buffer.position >= kCompactAt || buffer.position == buffer.text.size()) {
        buffer.text.erase(0, buffer.position);
        buffer.position = 0;
    }
}

// Compares two texts in time that depends on neither's contents: both are hashed first.
bool EqualSecret(std::string_view a, std::string_view b)
{
    unsigned char da[SHA256_DIGEST_LENGTH];
    unsigned char db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    // The digests have the same size whatever the lengths of the texts, and CRYPTO_memcmp does not
    // stop at the first difference, as memcmp may.
    return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

struct UserAgentRule {
    const char* text;
    const char* alsoOne;  // when set, the text must come with one of these two as well
    const char* alsoTwo;
    int32_t value;
};
// The first matching rule wins, so order matters: many browsers also call themselves Mozilla,
// which is why the bare Mozilla rule comes last. `Mozilla/4.0 (compatible; MSIE 6.0)` stops at the
// MSIE rule.
constexpr UserAgentRule kBrowsers[] = {
    {"UP.Browser", nullptr, nullptr, AGENT_UPBROWSER},
    {"ProxiNet", nullptr, nullptr, AGENT_PROXINET},
    {"AvantGo", nullptr, nullptr, AGENT_AVANTGO},
    {"Opera", nullptr, nullptr, AGENT_OPERA},
    {"(compatible; MSIE", nullptr, nullptr, AGENT_MSIE},
    {"Microsoft Internet Explorer", nullptr, nullptr, AGENT_MSIE},
    {"Mozilla", "Netscape", "[", AGENT_NSN},
    {"(compatible; Konqueror", nullptr, nullptr, AGENT_KONQUEROR},
    {"Mozilla", nullptr, nullptr, AGENT_MOZILLA},
};
// The first match wins here too: `X11; Linux` gives OS_LINUX because Linux stands before X11.
constexpr TokenPair kSystems[] = {
    {"Win16", OS_WIN16},   {"Windows 3.1", OS_WIN16}, {"16bit", OS_WIN16},      {"Windows x86", OS_WIN16},
    {"Win95", OS_WIN95},   {"Windows 95", OS_WIN95},  {"Win98", OS_WIN98},      {"Windows 98", OS_WIN98},
    {"WinNT", OS_WINNT},   {"Win32", OS_WINNT},       {"Windows NT", OS_WINNT}, {"Mac_", OS_MAC},
    {"Macintosh", OS_MAC}, {"Linux", OS_LINUX},       {"X11", OS_UNIX},         {"WebTV", OS_WEBTV},
    {"OS/2", OS_OS2},
};

std::string_view Digits(std::string_view text, size_t* pos)
{
    const size_t start = *pos;
    while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9')
        ++*pos;
    return text.substr(start, *pos - start);
}

// Text that is not purely digits after trimming, such as "12a", "-5" or an empty value, gives 0. A
// number beyond 32 bits, such as 5000000000, is held at UINT32_MAX rather than wrapping to a small
// length.
uint32_t ParseLength(std::string_view text)
{
    text = Trim(text);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range || (error == std::errc() && value > UINT32_MAX))
        return UINT32_MAX;
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return static_cast<uint32_t>(value);
}

void ApplyContentType(std::string_view value, HTTPCONTEXT_ENG* context)
{
    size_t pos = 0;
    const int32_t bits = MatchToken(ContentPairs(), NextToken(value, &pos, " ;,"), 0);
    context->requestContentType |= static_cast<uint32_t>(bits == 1 ? HTTP_CONTENT_MULTIPART : 0);
    if (bits != 1) return;
    const size_t at = FindNoCase(value, "boundary=");
    if (at == std::string_view::npos) return;
    // Skips the nine characters of `boundary=`. The value ends at the next semicolon and loses one
    // pair of quotes, so `boundary="abc"; x=1` gives abc; at most 79 characters are kept.
    std::string_view boundary = value.substr(at + 9);
    boundary = Trim(boundary.substr(0, boundary.find(';')));
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    context->boundary = std::string(boundary.substr(0, 79));
}

// One read of up to 256 bytes that waits no longer than the guard's deadline allows.
RESULT GuardedRead(SV_SOCKET* socket, char* chunk, int32_t* count, const ReadGuard* guard)
{
    if (guard == nullptr || guard->deadline == std::chrono::steady_clock::time_point::max())
        return svTcpRead(socket, chunk, kLineRead, count);
    const auto left = guard->deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return SVTCP_ERR_READ_TIMEOUT;
    // Rounded up to whole seconds, so a remainder does not become 0: with 2.3 seconds left, a
    // time-out of 30 is lowered to 3, while one of 2 stays 2.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    const int32_t before = socket->dataTimeout;
    socket->dataTimeout = static_cast<int32_t>(std::min<int64_t>(before, std::max<int64_t>(1, seconds)));
    const RESULT rc = svTcpRead(socket, chunk, kLineRead, count);
    // Put back so that later reads without a guard, such as those of ReadBody, keep the socket's
    // own time-out.
    socket->dataTimeout = before;
    return rc;
}

}  // namespace

RESULT GetLine(HTTPCONTEXT_ENG* context, std::string* line, bool* timedOut, const ReadGuard* guard)
{
    VString& buffer = context->receive;
    const uint32_t limit =
        (context->flags & HTTP_FLAG_READING_BODY) ? ZDPHTTP_MAX_BODY_LINE : ZDPHTTP_MAX_LINE;
    uint32_t readThisCall = 0;
    line->clear();
    if (timedOut != nullptr) *timedOut = false;
    for (;;) {
        const size_t end = buffer.text.find('\n', buffer.position);
        if (end != std::string::npos) {
            line->assign(buffer.text, buffer.position, end - buffer.position);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            buffer.position = end + 1;
            Compact(buffer);
            return QP_OK;
        }
        if (context->flags & HTTP_FLAG_END_OF_INPUT) {
            // What is left without a line end is handed out once as a last line; the next call
            // finds nothing and returns SVTCP_ERR_CLOSED.
            line->assign(buffer.text, buffer.position);
            buffer.text.clear();
            buffer.position = 0;
            return line->empty() ? SVTCP_ERR_CLOSED : QP_OK;
        }
        // Counts only bytes read in this call and is tested between reads, so part of a chunk can
        // pass the limit: with 2000, full reads stop after the eighth, at 2048 bytes. The buffered
        // bytes stay, and the end flag is not set.
        if (readThisCall >= limit) return SVTCP_ERR_RECV;
        // Preset so that a missing connection or a set stop flag ends the input like a close.
        RESULT rc = SVTCP_ERR_CLOSED;
        char chunk[kLineRead];
        int32_t count = 0;
        if (context->connection != nullptr &&
            (guard == nullptr || guard->stop == nullptr || !guard->stop->load()))
            rc = GuardedRead(context->connection, chunk, &count, guard);
        if (rc == QP_OK && count > 0) {
            buffer.text.append(chunk, size_t(count));
            readThisCall += uint32_t(count);
            continue;
        }
        context->flags |= HTTP_FLAG_END_OF_INPUT;
        line->assign(buffer.text, buffer.position);
        buffer.text.clear();
        buffer.position = 0;
        if (rc == SVTCP_ERR_READ_TIMEOUT) {
            if (timedOut != nullptr) *timedOut = true;
            return QP_OK;
        }
        return line->empty() ? (rc == QP_OK ? SVTCP_ERR_CLOSED : rc) : QP_OK;
    }
}

RESULT ReadBody(HTTPCONTEXT_ENG* context, uint32_t length, std::string* body)
{
    VString& buffer = context->receive;
    // `length` counts the buffered bytes too: with 1000 wanted and 300 unread, 300 come from the
    // buffer and 700 from the connection, in reads of up to 512.
    const size_t fromBuffer = std::min<size_t>(length, buffer.text.size() - buffer.position);
    body->assign(buffer.text, buffer.position, fromBuffer);
    buffer.position += fromBuffer;
    Compact(buffer);
    while (body->size() < length) {
        if (context->flags & HTTP_FLAG_END_OF_INPUT) return SVTCP_ERR_CLOSED;
        char chunk[kBodyRead];
        int32_t count = 0;
        // Asks for no more than the body still lacks, so bytes after it stay on the connection.
        const int32_t want = static_cast<int32_t>(std::min<size_t>(kBodyRead, length - body->size()));
        const RESULT rc = svTcpRead(context->connection, chunk, want, &count);
        if (rc != QP_OK || count <= 0) {
            context->flags |= HTTP_FLAG_END_OF_INPUT;
            return rc != QP_OK ? rc : SVTCP_ERR_CLOSED;
        }
        body->append(chunk, size_t(count));
    }
    return QP_OK;
}

void ParseUserAgent(std::string_view value, HTTPCONTEXT_ENG* context)
{
    context->browser = AGENT_UNKNOWN;
    context->browserMajor.clear();
    context->browserMinor.clear();
    for (const auto& rule : kBrowsers) {
        const size_t at = FindNoCase(value, rule.text);
        if (at == std::string_view::npos) continue;
        if (rule.alsoOne != nullptr && FindNoCase(value, rule.alsoOne) == std::string_view::npos &&
            FindNoCase(value, rule.alsoTwo) == std::string_view::npos)
            continue;
        context->browser = rule.value;
        // The version follows the matched text after any blanks or slashes: `Opera/9.80` gives
        // major 9 and minor 80. With no digits there the major part is empty.
        size_t pos = at + std::strlen(rule.text);
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '/'))
            ++pos;
        context->browserMajor = std::string(Digits(value, &pos));
        if (pos < value.size() && value[pos] == '.') {
            ++pos;
            context->browserMinor = std::string(Digits(value, &pos));
        }
        break;
    }
    context->system = OS_UNKNOWN;
    for (const auto& system : kSystems) {
        if (FindNoCase(value, system.text) != std::string_view::npos) {
            context->system = system.value;
            return;
        }
    }
    // Reached only when no system text matched, so a system named in the value takes precedence.
    if (context->browser == AGENT_PROXINET || context->browser == AGENT_AVANTGO) context->system = OS_PALM;
}

namespace {

// The check of one user and password, by the callback or against the engine's own credentials. The user
// name is compared exactly, as the password is: "Admin" is not the configured "admin".
int CheckCredentials(const Engine* engine, const std::string& user, const std::string& password)
{
    // A callback replaces the engine's own credentials entirely; its result is reduced to 1 or 0.
    if (engine->authCallback != nullptr) return engine->authCallback(user.c_str(), password.c_str()) != 0;
    if (!EqualSecret(user, engine->user)) return 0;
    return engine->password.empty() || EqualSecret(password, engine->password) ? 1 : 0;
}

}  // namespace

int CheckBasicAuthorization(const Engine* engine, std::string_view value, const char* peer,
                            std::string* authorisedUser)
{
    value = Trim(value);
    if (!StartsWithNoCase(value, "BASIC ")) return 0;
    const std::string_view encoded = Trim(value.substr(6));
    const uint32_t decodedLength = BS64DecodedLength(encoded.data(), uint32_t(encoded.size()));
    if (decodedLength == BS64_MALFORMED || encoded.size() > 4096) return 0;
    std::vector<char> decoded(encoded.size() / 4 * 3 + 1);
    if (BS64Decode(encoded.data(), uint32_t(encoded.size()), decoded.data()) == BS64_MALFORMED) return 0;
    const std::string credentials(decoded.data(), decodedLength);
    // Split at the first colon, so a password may contain colons: `bob:a:b` is user bob with
    // password a:b. Text without a colon is refused.
    const size_t colon = credentials.find(':');
    if (colon == std::string::npos) return 0;
    const std::string user = credentials.substr(0, colon);
    const std::string password = credentials.substr(colon + 1);
    int authorised = 0;
    // With a gate, Admit is asked before the credentials are compared, and a refusal leaves the
    // result at 0 without a comparison. Checked is told the outcome of admitted attempts only.
    if (engine->authGate == nullptr) {
        authorised = CheckCredentials(engine, user, password);
    } else if (engine->authGate->Admit(user.c_str(), peer)) {
        authorised = CheckCredentials(engine, user, password);
        engine->authGate->Checked(user.c_str(), peer, authorised);
    }
    if (authorised && authorisedUser != nullptr) *authorisedUser = user;
    return authorised;
}

namespace {

// The dotted address of the request's peer, "" when unknown.
std::string PeerText(const HTTPCONTEXT_ENG* context)
{
    if (context->connection == nullptr) return {};
    in_addr address{};
    address.s_addr = context->connection->address;
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? text : "";
}

}  // namespace

HeadEnd ProcessRequestHeaders(Engine* engine, HTTPCONTEXT_ENG* context, const ReadGuard& guard)
{
    const bool wantsAuth = !engine->user.empty() || engine->authCallback != nullptr;
    std::string line;
    for (;;) {
        bool timedOut = false;
        const RESULT rc = GetLine(context, &line, &timedOut, &guard);
        if (rc == SVTCP_ERR_RECV) return HeadEnd::kTooLong;
        // `timedOut` has to be tested before the empty line: GetLine reports a time-out as QP_OK,
        // possibly with an empty line, which would otherwise look like a complete head.
        if (rc != QP_OK || timedOut) return HeadEnd::kInputEnded;
        if (line.empty()) return HeadEnd::kEmptyLine;
        const std::string_view text(line);
        size_t pos = 0;
        const int32_t header = MatchToken(HeaderPairs(), NextToken(text, &pos, " :,;"), -1);
        // The value starts after the first colon, so `Host: a:8080` gives a:8080; a line without a
        // colon has an empty value.
        const size_t colon = text.find(':');
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : Trim(text.substr(colon + 1));
        switch (header) {
            case kAccept: {
                size_t at = 0;
                for (auto token = NextToken(value, &at, " ,;"); !token.empty();
                     token = NextToken(value, &at, " ,;"))
                    context->accept |= static_cast<uint32_t>(MatchToken(AcceptPairs(), token, 0));
                // StatusHead may answer with text/xml while the XML bit is set, so it is dropped
                // for a client that also takes HTML.
                if (context->accept & HTTP_ACCEPT_HTML) context->accept &= ~HTTP_ACCEPT_XML;
                break;
            }
            case kAcceptLanguage: {
                size_t at = 0;
                // Only the first language counts, and `-` ends the token, so `de-AT` is looked up
                // as `de`. One not in the table gives English.
                context->language = static_cast<uint8_t>(
                    MatchToken(LanguagePairs(), NextToken(value, &at, " ,;-"), HTTP_LANGUAGE_ENGLISH));
                break;
            }
            case kAuthorization:
                // Cleared first, so a repeated header that fails leaves no user name from an
                // earlier one.
                context->authUser.clear();
                if (wantsAuth)
                    context->authorised =
                        CheckBasicAuthorization(engine, value, PeerText(context).c_str(), &context->authUser);
                break;
            case kConnection: {
                size_t at = 0;
                // Only a token with table value 0 clears the flag; otherwise it stays as it was.
                if (MatchToken(ConnectionPairs(), NextToken(value, &at, " ,;"), -1) == 0)
                    context->flags &= ~HTTP_FLAG_CLOSE;
                break;
            }
            case kContentLength:
                context->requestContentLength = ParseLength(value);
                break;
            case kContentType:
                ApplyContentType(value, context);
                break;
            case kHost:
                context->host = std::string(value);
                break;
            case kReferer:
                context->referer = std::string(value);
                break;
            case kOrigin:
                context->origin = std::string(value);
                break;
            case kUserAgent:
                ParseUserAgent(value, context);
                break;
            default:
                break;
        }
    }
}
}  // namespace zdphttp
