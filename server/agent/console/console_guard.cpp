// Web console: the guard of the state-changing pages (form token, same-origin check, change log lines).
#include "server/agent/console/console_guard.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "server/agent/console/console_html.h"
#include "server/agent/console/console_server.h"
#include "server/base/ascii_case.h"
#include "server/base/event_log.h"
#include "server/base/language.h"

namespace {

// "name[:port]" or "[v6]:port" into name and port (the default when none is given); false when malformed.
bool SplitHostPort(std::string_view authority, uint16_t defaultPort, std::string_view* name, uint16_t* port)
{
    // Whatever follows the name: either empty or a colon with the port. "[::1]:8443" splits into
    // "[::1]" and ":8443"; the brackets stay part of the name, so colons inside them are not taken
    // for the port's.
    std::string_view rest;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        *name = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        const size_t colon = authority.find(':');
        *name = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (name->empty()) return false;
    *port = defaultPort;
    if (rest.empty()) return true;
    // Rejects text after the closing bracket that is not a port, and a colon with nothing behind
    // it.
    if (rest.front() != ':' || rest.size() < 2) return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), value);
    // The number must use up the whole rest, so "80a" fails, as do 0 and 65536.
    if (error != std::errc() || end != rest.data() + rest.size() || value == 0 || value > 65535) return false;
    *port = uint16_t(value);
    return true;
}

void Refuse(HTTPCONTEXT_ENG* context, uint16_t status, const char* why)
{
    // The body below is HTML, so the XML flag is cleared before ConsoleSend gets the context.
    context->accept &= ~HTTP_ACCEPT_XML;
    ZdpHttpSetStatus(context, status);
    ConsoleSend(context, std::string("<html><body><p>") + why + "</p></body></html>\r\n");
}

}  // namespace

// The token is the HMAC-SHA256 of the user name under the console's form key, written as 64 hex
// digits. The same user and key give the same token, so it can be recomputed for checking and need
// not be stored. An empty string reports failure.
std::string WebConsole::FormToken(const std::string& user) const
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned length = 0;
    if (HMAC(EVP_sha256(), formKey_.data(), int(formKey_.size()), reinterpret_cast<const unsigned char*>(user.data()),
             user.size(), mac.data(), &length) == nullptr)
        return "";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned i = 0; i < length; ++i) {
        // High half first: byte 0xA7 becomes "a7".
        token += kHex[mac[i] >> 4];
        token += kHex[mac[i] & 15];
    }
    return token;
}

// The token consists of hex digits only, so it needs no escaping inside the attribute.
std::string ConsoleTokenInput(const WebConsole& console, const HTTPCONTEXT_ENG* context)
{
    return std::string("<input type=\"hidden\" name=\"") + kConsoleTokenField + "\" value=\"" +
           console.FormToken(context->authUser) + "\">";
}

bool ConsoleSameOrigin(std::string_view url, std::string_view host, bool tls)
{
    const std::string_view scheme = tls ? "https://" : "http://";
    const uint16_t defaultPort = tls ? 443 : 80;
    if (url.size() <= scheme.size() || !EqualsNoCase(url.substr(0, scheme.size()), scheme)) return false;
    std::string_view authority = url.substr(scheme.size());
    // Cuts off path, query and fragment; without any of them the whole rest is the authority.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Text before an '@' is user information, not the host, so such an address is refused
    // outright.
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view urlName, hostName;
    uint16_t urlPort = 0, hostPort = 0;
    return SplitHostPort(authority, defaultPort, &urlName, &urlPort) &&
           SplitHostPort(host, defaultPort, &hostName, &hostPort) && urlPort == hostPort &&
           EqualsNoCase(urlName, hostName);
}

// Checks the method, then the source page, then the token. On false the refusal has already been
// sent, so the caller must neither make the change nor answer again.
bool ConsoleChangeAllowed(const WebConsole& console, HTTPCONTEXT_ENG* context)
{
    if (context->method != HTTP_POST) {
        Refuse(context, 405, "Changes are made only through the console's own forms.");
        return false;
    }
    // A browser names the page a request came from; it must be one of this console's.
    for (const std::string* from : {&context->origin, &context->referer}) {
        // A header that is absent is passed over; the token check below still applies.
        if (!from->empty() && !ConsoleSameOrigin(*from, context->host, console.tls())) {
            Refuse(context, 403, "Refused: the request did not come from this console's own pages.");
            return false;
        }
    }
    // Room for the 64 digits and the NUL.
    char token[80] = {};
    const std::string expected = console.FormToken(context->authUser);
    const bool given =
        ZdpHttpGetFormValueOccurence(context->query.c_str(), kConsoleTokenField, 0, token, sizeof token) == 0;
    // An empty expected token means the HMAC failed and must refuse, or an empty field would match
    // it. Lengths are compared first because CRYPTO_memcmp reads exactly expected.size() bytes;
    // its running time does not depend on where the bytes differ.
    if (!given || expected.empty() || std::string_view(token).size() != expected.size() ||
        CRYPTO_memcmp(token, expected.data(), expected.size()) != 0) {
        Refuse(context, 403, "Refused: the form is not this console's, or it is out of date. Load the page again.");
        return false;
    }
    return true;
}

// Writes the message `number` with the user and the browser's address. Without an event log or a
// language nothing is written, and the caller is not told.
void ConsoleLogChange(WebConsole& console, HTTPCONTEXT_ENG* context, uint16_t number)
{
    MM_VOID log = console.agent().EventLog();
    MM_VOID language = console.language();
    if (log == nullptr || language == nullptr) return;
    std::string user = context->authUser;
    // Without a signed-in user, a text from the language messages stands in for the name.
    if (user.empty()) {
        char text[128] = {};
        ZdpLangGetMessage(language, MSG_WEB_NO_USER, text, sizeof text);
        user = text;
    }
    char address[16] = {};
    ZdpHttpGetBrowserAddress(context, address, nullptr);
    ZdpLogWriteMessage(log, 1, "LOG", language, number, user.c_str(), address);
}
