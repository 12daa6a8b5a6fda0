// Contexts of libarxsdk: the process-wide table, start and end of the SDK, locale, flags and base, the
// connection to a server (by address or by name), the tree and server names, and logging in.
#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <map>

#include "platform/arxsdk/arxsdk_internal.h"
#include "server/base/system_paths.h"
#include "server/base/utf8.h"

// Keeps each context under an integer id in one process-wide table and turns SDK calls into LDAP
// calls on the connection that the context holds. Connections are made by Connect, which hands one
// back only after an anonymous bind has succeeded. Servers reached by address or by name are
// remembered for the process, so resolving a name or logging in on an unconnected context can fall
// back to the first of them. ZRKResolveName stores the DN that later entry operations work on, and
// ZRKLogin swaps the context's connection for one bound as the user.
#define ARX_EXPORT extern "C" __attribute__((visibility("default")))

namespace arxsdk {

namespace {

// One lock guards the contexts, the id counter and the remembered servers. The table owns the
// contexts; callers hold only ids.
struct Table {
    std::mutex lock;
    std::map<ZRK_CONTEXT, std::unique_ptr<Context>> contexts;
    ZRK_CONTEXT next = 1;
    std::vector<ZRKNetAddress> servers;
};

Table& TheTable()
{
    // A function-local static is built on first use, and C++ makes that initialisation
    // thread-safe, so no start call has to come before it.
    static Table table;
    return table;
}

ZRK_STATUS AddContext(std::unique_ptr<Context> context, ZRK_CONTEXT* out)
{
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    // The counter restarts at 1 before INT32_MAX is handed out, so ids stay within 1 to INT32_MAX
    // - 1.
    if (table.next == INT32_MAX) table.next = 1;
    const ZRK_CONTEXT id = table.next++;
    table.contexts.emplace(id, std::move(context));
    *out = id;
    return ZRK_OK;
}

// An empty result means the address cannot be used: another type, a length other than 6 (two port
// bytes and four IPv4 bytes), or a failed conversion. Connect tests for it.
std::string AddressUri(const ZRKNetAddress& address)
{
    if (address.type != ZRK_ADDR_TCP || address.length != 6) return "";
    // The port is stored high byte first: 0x01 0x85 gives 0x0185, which is 389.
    const uint16_t port = static_cast<uint16_t>(address.bytes[0] << 8 | address.bytes[1]);
    char host[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, address.bytes + 2, host, sizeof host)) return "";
    return "ldap://" + std::string(host) + ":" + std::to_string(port);
}

bool SameAddress(const ZRKNetAddress& a, const ZRKNetAddress& b)
{
    // Type and length are compared first, so memcmp looks only at the bytes that both addresses
    // use.
    return a.type == b.type && a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

// The SDK's own server list in the host configuration: "tqv.arx.server-address=HOST:PORT" lines.
std::vector<std::string> ConfiguredAddresses()
{
    std::vector<std::string> out;
    // If the file cannot be opened, the loop below reads nothing and the list is empty, which
    // callers see as no configured server.
    std::ifstream in(QpSystemPath("/etc/arx.conf"));
    static constexpr char kKey[] = "tqv.arx.server-address=";
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 256) continue;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // The key is matched without regard to case, but only at the very start of the line, so an
        // indented or commented-out entry does not count.
        if (strncasecmp(line.c_str(), kKey, sizeof kKey - 1) != 0) continue;
        // Blanks between the '=' and the value are skipped here. Blanks after the value stay in
        // the text, and ParseTcp then refuses it.
        size_t start = sizeof kKey - 1;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
        out.push_back(line.substr(start));
    }
    return out;
}

// Accepts a dotted IPv4 host with an optional port and does no name lookup. The output is written
// only when the whole text is valid.
bool ParseTcp(const std::string& text, ZRKNetAddress* address)
{
    const size_t colon = text.find(':');
    // Without a colon, find returns npos and substr takes the whole text as host, leaving the
    // default port in place.
    const std::string host = text.substr(0, colon);
    unsigned long port = ZRK_DEFAULT_PORT;
    if (colon != std::string::npos) {
        char* end = nullptr;
        port = std::strtoul(text.c_str() + colon + 1, &end, 10);
        // Text left over after the digits, as in "389x", is refused. An empty port, as in "host:",
        // parses as 0 and is refused too.
        if (*end || port == 0 || port > 65535) return false;
    }
    in_addr ip{};
    if (inet_pton(AF_INET, host.c_str(), &ip) != 1) return false;
    *address = ZRKNetAddress{ZRK_ADDR_TCP, 6, {}};
    // This is the reverse of AddressUri: port 636 is 0x027C and is stored as 0x02, 0x7C. The IP
    // from inet_pton is already in network order and is copied unchanged.
    address->bytes[0] = static_cast<uint8_t>(port >> 8);
    address->bytes[1] = static_cast<uint8_t>(port & 0xFF);
    std::memcpy(address->bytes + 2, &ip, 4);
    return true;
}

}  // namespace

// Returns null for an unknown id. The pointer is borrowed from the table, and it is good only
// until ZRKFreeContext removes that id; the lock is held for the lookup alone.
Context* FindContext(ZRK_CONTEXT id)
{
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    auto it = table.contexts.find(id);
    return it == table.contexts.end() ? nullptr : it->second.get();
}

std::string ToUtf8(const ZRK_UNIT* text)
{
    if (!text) return "";
    // The string is first sized for the conversion, then cut to the length the conversion reports.
    std::string out(UnicodeToUTF8Size(text), '\0');
    out.resize(UnicodeToUTF8(text, out.data()));
    return out;
}

std::u16string ToUtf16(const std::string& text)
{
    std::vector<uint16_t> units(UTF8ToUnicodeSize(text.c_str()));
    const size_t length = UTF8ToUnicode(text.c_str(), units.data());
    return std::u16string(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(length));
}

// The result points into the given string, so it must not be used after that string changes or
// goes away.
const ZRK_UNIT* Units(const std::u16string& text) { return reinterpret_cast<const ZRK_UNIT*>(text.c_str()); }

// Folds LDAP result codes into the SDK's smaller set; codes not listed become ZRK_INVALID_REQUEST.
// The handle is read only for invalid credentials, and may be null.
ZRK_STATUS StatusOf(LDAP* ld, int ldapCode)
{
    switch (ldapCode) {
    case LDAP_SUCCESS: return ZRK_OK;
    case LDAP_INVALID_CREDENTIALS: {
        // Starting from null covers a missing handle or message: the strstr test is skipped and
        // ldap_memfree accepts null.
        char* text = nullptr;
        if (ld) ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text);
        // The bind result code is the same for a wrong and an expired password, so only the
        // server's diagnostic text tells them apart.
        const bool expired = text && std::strstr(text, "(-223)");
        ldap_memfree(text);
        return expired ? ZRK_PASSWORD_EXPIRED : ZRK_BAD_PASSWORD;
    }
    case LDAP_NO_SUCH_OBJECT: return ZRK_NO_SUCH_ENTRY;
    case LDAP_NO_SUCH_ATTRIBUTE: return ZRK_NO_SUCH_ATTRIBUTE;
    case LDAP_UNDEFINED_TYPE: return ZRK_NO_SUCH_ATTRIBUTE;
    case LDAP_ALREADY_EXISTS: return ZRK_ENTRY_EXISTS;
    case LDAP_TYPE_OR_VALUE_EXISTS: return ZRK_ENTRY_EXISTS;
    case LDAP_OBJECT_CLASS_VIOLATION: return ZRK_MISSING_MANDATORY;
    case LDAP_INVALID_SYNTAX: return ZRK_SYNTAX_VIOLATION;
    case LDAP_NOT_ALLOWED_ON_NONLEAF: return ZRK_NOT_LEAF;
    case LDAP_INSUFFICIENT_ACCESS: return ZRK_NO_ACCESS;
    case LDAP_INAPPROPRIATE_AUTH: return ZRK_BAD_PASSWORD;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
    case LDAP_TIMEOUT:
    case LDAP_UNAVAILABLE:
    case LDAP_BUSY: return ZRK_TRANSPORT_FAILURE;
    case LDAP_NO_MEMORY: return ZRK_NO_MEMORY;
    default: return ZRK_INVALID_REQUEST;
    }
}

// Gives the caller a ready anonymous connection, and leaves the output untouched on failure.
ZRK_STATUS Connect(const ZRKNetAddress& address, std::shared_ptr<Connection>* out)
{
    const std::string uri = AddressUri(address);
    if (uri.empty()) return ZRK_TRANSPORT_FAILURE;  // only TCP reaches an LDAP server
    auto connection = std::make_shared<Connection>();
    // ldap_initialize only prepares the handle and sends nothing, so an unreachable server shows
    // up at the bind below.
    if (ldap_initialize(&connection->ld, uri.c_str()) != LDAP_SUCCESS || !connection->ld)
        return ZRK_TRANSPORT_FAILURE;
    const int version = LDAP_VERSION3;
    ldap_set_option(connection->ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // Left on, libldap would follow referrals to other servers by itself, and do so anonymously.
    ldap_set_option(connection->ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // Ten seconds bound both the network connect and the synchronous calls that pass no timeout of
    // their own.
    timeval timeout{10, 0};
    ldap_set_option(connection->ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
    ldap_set_option(connection->ld, LDAP_OPT_TIMEOUT, &timeout);
    // An anonymous bind proves the server answers.
    berval none{0, nullptr};
    const int rc = ldap_sasl_bind_s(connection->ld, "", LDAP_SASL_SIMPLE, &none, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) return StatusOf(connection->ld, rc);
    connection->uri = uri;
    connection->address = address;
    *out = std::move(connection);
    return ZRK_OK;
}

// A server already listed keeps its place. The order matters because KnownServer returns the first
// one.
void RememberServer(const ZRKNetAddress& address)
{
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    for (const ZRKNetAddress& known : table.servers)
        if (SameAddress(known, address)) return;
    table.servers.push_back(address);
}

bool KnownServer(ZRKNetAddress* address)
{
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    if (table.servers.empty()) return false;
    *address = table.servers.front();
    return true;
}

// A connection already present is accepted without testing it. Otherwise the first server
// remembered by any context of the process is used.
ZRK_STATUS EnsureConnected(Context& context)
{
    if (context.connection) return ZRK_OK;
    ZRKNetAddress address{};
    if (!KnownServer(&address)) return ZRK_NO_REFERRALS;
    return Connect(address, &context.connection);
}

// Binds on a new connection to the same server, because a bind changes the identity of the
// connection it runs on, and duplicated contexts share theirs. ZRKLogin keeps the result, while
// ZRKVerifyPassword passes null and uses only the status.
ZRK_STATUS BindFresh(const Context& context, const std::string& dn, const std::string& password,
                     std::shared_ptr<Connection>* out)
{
    if (!context.connection) return ZRK_BAD_CONTEXT;
    // An empty password would be an unauthenticated bind, which proves nothing.
    if (password.empty()) return ZRK_BAD_PASSWORD;
    std::shared_ptr<Connection> fresh;
    ZRK_STATUS status = Connect(context.connection->address, &fresh);
    if (status != ZRK_OK) return status;
    berval secret{password.size(), const_cast<char*>(password.data())};
    const int rc = ldap_sasl_bind_s(fresh->ld, dn.c_str(), LDAP_SASL_SIMPLE, &secret, nullptr, nullptr, nullptr);
    status = StatusOf(fresh->ld, rc);
    if (status == ZRK_OK && out) *out = std::move(fresh);
    return status;
}

// An empty base DN with base scope addresses the root DSE. Only the first value is returned, and a
// failed search and an absent attribute both give an empty string.
std::string RootDseValue(LDAP* ld, const char* attribute)
{
    char* attributes[] = {const_cast<char*>(attribute), nullptr};
    LDAPMessage* result = nullptr;
    timeval timeout{10, 0};
    std::string value;
    if (ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr, nullptr, &timeout,
                          1, &result) == LDAP_SUCCESS) {
        if (LDAPMessage* entry = ldap_first_entry(ld, result)) {
            berval** values = ldap_get_values_len(ld, entry, attribute);
            if (values && values[0]) value.assign(values[0]->bv_val, values[0]->bv_len);
            ldap_value_free_len(values);
        }
    }
    // Freed outside the success branch because a failed search can still return a result message;
    // null is accepted.
    ldap_msgfree(result);
    return value;
}

ZRK_STATUS ParseConfiguredAddress(const std::string& text, ZRKNetAddress* address)
{
    return ParseTcp(text, address) ? ZRK_OK : ZRK_BAD_PARAMETER;
}

std::vector<std::string> SdkServerAddresses() { return ConfiguredAddresses(); }

}  // namespace arxsdk

using namespace arxsdk;

ARX_EXPORT ZRK_STATUS ZRSInit(uint32_t) { return ZRK_OK; }

// Contexts and remembered servers stay in the table after this call.
ARX_EXPORT ZRK_STATUS ZRSExit() { return ZRK_OK; }

ARX_EXPORT ZRK_STATUS ZRKFreeContext(ZRK_CONTEXT context)
{
    // Declared before the guard, so it is destroyed after the lock is released and tearing down
    // the context does not hold up the table.
    std::unique_ptr<Context> gone;
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    auto it = table.contexts.find(context);
    if (it == table.contexts.end()) return ZRK_BAD_CONTEXT;
    gone = std::move(it->second);
    table.contexts.erase(it);
    return ZRK_OK;
}

ARX_EXPORT ZRK_STATUS ZRKCreateContext(uint32_t, ZRK_CONTEXT* out)
{
    if (!out) return ZRK_BAD_PARAMETER;
    *out = ZRK_NO_CONTEXT;
    return AddContext(std::make_unique<Context>(), out);
}

// The copy shares the connection but gets neither the resolved entry nor a read in progress, so a
// name must be resolved on it before entry operations.
ARX_EXPORT ZRK_STATUS ZRKDuplicateContext(ZRK_CONTEXT source, ZRK_CONTEXT* out)
{
    if (!out) return ZRK_BAD_PARAMETER;
    *out = ZRK_NO_CONTEXT;
    Context* original = FindContext(source);
    if (!original) return ZRK_BAD_CONTEXT;
    auto copy = std::make_unique<Context>();
    copy->connection = original->connection;
    copy->tree = original->tree;
    copy->form = original->form;
    copy->flags = original->flags;
    copy->loggedIn = original->loggedIn;
    return AddContext(std::move(copy), out);
}

ARX_EXPORT ZRK_STATUS ZRKSetContextLocale(ZRK_CONTEXT context, uint32_t, uint32_t, const char*, ZRK_UNIT)
{
    // Locale arguments are accepted and ignored; only the id is checked.
    return FindContext(context) ? ZRK_OK : ZRK_BAD_CONTEXT;
}

ARX_EXPORT ZRK_STATUS ZRKSetContextFlags(ZRK_CONTEXT id, uint32_t on, uint32_t off)
{
    Context* context = FindContext(id);
    if (!context) return ZRK_BAD_CONTEXT;
    // Clearing wins when a bit is in both masks: flags 001 with on 110 and off 010 become 101.
    context->flags = (context->flags | on) & ~off;
    return ZRK_OK;
}

ARX_EXPORT ZRK_STATUS ZRKSetContextFlagSet(ZRK_CONTEXT id, uint32_t, uint32_t, uint32_t)
{
    return FindContext(id) ? ZRK_OK : ZRK_BAD_CONTEXT;
}

ARX_EXPORT ZRK_STATUS ZRKSetContextBaseDN(ZRK_CONTEXT id, const ZRK_UNIT* treeName, const ZRK_UNIT* delimiters)
{
    Context* context = FindContext(id);
    if (!context) return ZRK_BAD_CONTEXT;
    if (!delimiters) return ZRK_BAD_PARAMETER;
    size_t length = 0;
    while (length < 8 && delimiters[length]) ++length;
    // At least three units are required, so reading delimiters[3] below reaches the terminating
    // zero at worst.
    if (length < 3) return ZRK_BAD_PARAMETER;
    context->form = delimiters[0] == u'1' ? NameForm::Typed
                    : delimiters[3] == u'\\' ? NameForm::Slash
                                             : NameForm::Dotted;
    // A null tree name leaves the tree set earlier in place.
    if (treeName) context->tree = ToUtf8(treeName);
    return ZRK_OK;
}

ARX_EXPORT ZRK_STATUS ZRKConnectToReferral(ZRK_CONTEXT id, const ZRKNetAddress* address)
{
    Context* context = FindContext(id);
    if (!context) return ZRK_BAD_CONTEXT;
    if (!address) return ZRK_BAD_PARAMETER;
    std::shared_ptr<Connection> connection;
    const ZRK_STATUS status = Connect(*address, &connection);
    if (status != ZRK_OK) return status;
    // The old connection is replaced only after the new one works. The new one is anonymous, hence
    // the login mark is cleared.
    context->connection = std::move(connection);
    context->loggedIn = false;
    RememberServer(*address);
    return ZRK_OK;
}

ARX_EXPORT ZRK_STATUS ZRKConnectToServerByName(ZRK_CONTEXT id, const ZRK_UNIT* serverName)
{
    Context* context = FindContext(id);
    if (!context) return ZRK_BAD_CONTEXT;
    if (!serverName) return ZRK_BAD_PARAMETER;
    // The server's common name is the value of the first component of its name.
    std::string wanted = ToUtf8(serverName);
    const size_t equals = wanted.find('=');
    // The '=' counts only if it lies in the first component: "cn=srv1,o=x" and "srv1,o=x" both end
    // up as "srv1". With no comma, find returns npos, which is larger than any position.
    if (equals != std::string::npos && equals < wanted.find(',')) wanted = wanted.substr(equals + 1);
    wanted = wanted.substr(0, wanted.find(','));
    // Servers are tried in file order; one that cannot be parsed, does not answer or reports
    // another name is passed over.
    for (const std::string& text : ConfiguredAddresses()) {
        ZRKNetAddress address{};
        if (!ParseTcp(text, &address)) continue;
        std::shared_ptr<Connection> connection;
        if (Connect(address, &connection) != ZRK_OK) continue;
        if (strcasecmp(RootDseValue(connection->ld, "serverName").c_str(), wanted.c_str()) != 0) continue;
        context->connection = std::move(connection);
        context->loggedIn = false;
        RememberServer(address);
        return ZRK_OK;
    }
    return ZRK_UNKNOWN_SERVER;
}

ARX_EXPORT ZRK_STATUS ZRKGetServerName(ZRK_CONTEXT id, ZRK_UNIT* serverName, uint32_t nameUnits, void* addresses,
                                       uint32_t addressBytes, uint32_t* needed)
{
    Context* context = FindContext(id);
    if (!context || !context->connection) return ZRK_BAD_CONTEXT;
    if (serverName && nameUnits) {
        const std::u16string name = ToUtf16(RootDseValue(context->connection->ld, "serverName"));
        if (name.empty()) return ZRK_UNKNOWN_SERVER;
        if (name.size() + 1 > nameUnits) return ZRK_BUFFER_FULL;
        std::memcpy(serverName, name.c_str(), (name.size() + 1) * sizeof(ZRK_UNIT));
    }
    // The list: this connection's address.
    const ZRKNetAddress& address = context->connection->address;
    // The address is padded to a multiple of four: length 6 becomes 8, so the whole list takes 4 +
    // 8 + 8 = 20 bytes.
    const uint32_t padded = (address.length + 3) & ~3u;
    const uint32_t size = 4 + 8 + padded;
    // The size is reported before the buffer is checked, so a caller can pass null to ask for it,
    // or retry after ZRK_BUFFER_FULL.
    if (needed) *needed = size;
    if (!addresses) return ZRK_OK;
    if (addressBytes < size) return ZRK_BUFFER_FULL;
    auto* bytes = static_cast<uint8_t*>(addresses);
    const uint32_t count = 1;
    std::memset(bytes, 0, size);
    // The layout is count, type, length, then the address bytes; the memset above leaves the
    // padding zero.
    std::memcpy(bytes, &count, 4);
    std::memcpy(bytes + 4, &address.type, 4);
    std::memcpy(bytes + 8, &address.length, 4);
    std::memcpy(bytes + 12, address.bytes, address.length);
    return ZRK_OK;
}

ARX_EXPORT ZRK_STATUS ZRKPing(ZRK_CONTEXT id, ZRK_UNIT* treeName, uint32_t treeUnits)
{
    Context* context = FindContext(id);
    if (!context || !context->connection) return ZRK_BAD_CONTEXT;
    if (!treeName || !treeUnits) return ZRK_BAD_PARAMETER;
    const std::u16string tree = ToUtf16(RootDseValue(context->connection->ld, "directoryTreeName"));
    if (tree.empty()) return ZRK_TRANSPORT_FAILURE;
    if (tree.size() + 1 > treeUnits) return ZRK_BUFFER_FULL;
    std::memcpy(treeName, tree.c_str(), (tree.size() + 1) * sizeof(ZRK_UNIT));
    return ZRK_OK;
}

ARX_EXPORT ZRK_STATUS ZRKResolveName(ZRK_CONTEXT id, uint32_t, const ZRK_UNIT* name)
{
    Context* context = FindContext(id);
    if (!context) return ZRK_BAD_CONTEXT;
    if (!name || !*name) return ZRK_BAD_PARAMETER;
    ZRK_STATUS status = EnsureConnected(*context);
    if (status != ZRK_OK) return status;
    // Ends any read in progress, so the next ZRKReadToBuffer does not hand out values left from
    // the previous entry.
    context->readOpen = false;
    std::string dn;
    status = NameToDn(*context, ToUtf8(name), &dn);
    if (status != ZRK_OK) return status;
    // The entry must exist.
    char* attributes[] = {const_cast<char*>(LDAP_NO_ATTRS), nullptr};
    LDAPMessage* result = nullptr;
    timeval timeout{10, 0};
    const int rc = ldap_search_ext_s(context->connection->ld, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                                     attributes, 0, nullptr, nullptr, &timeout, 1, &result);
    ldap_msgfree(result);
    if (rc != LDAP_SUCCESS) return StatusOf(context->connection->ld, rc);
    // Set only once the search has found the entry; after a failure the context still points at
    // the entry it had before.
    context->entry = dn;
    return ZRK_OK;
}

ARX_EXPORT ZRK_STATUS ZRKLogin(ZRK_CONTEXT id, const ZRK_UNIT* name, const ZRK_UNIT* password)
{
    Context* context = FindContext(id);
    if (!context) return ZRK_BAD_CONTEXT;
    if (!name || !password) return ZRK_BAD_PARAMETER;
    ZRK_STATUS status = EnsureConnected(*context);
    if (status != ZRK_OK) return status;
    std::string dn;
    status = NameToDn(*context, ToUtf8(name), &dn);
    if (status != ZRK_OK) return status;
    std::shared_ptr<Connection> bound;
    status = BindFresh(*context, dn, ToUtf8(password), &bound);
    // An expired password still logs in with its grace login; the session stays anonymous then, as the
    // server refuses the bind itself.
    if (status == ZRK_OK) {
        // Only this context moves to the bound connection; duplicates made earlier keep the one
        // they share.
        context->connection = std::move(bound);
        context->loggedIn = true;
    }
    return status;
}

ARX_EXPORT ZRK_STATUS ZRKAuthenticateConnection(ZRK_CONTEXT id)
{
    Context* context = FindContext(id);
    if (!context) return ZRK_BAD_CONTEXT;
    // Reports only whether a connection exists. It sends nothing and does not look at loggedIn.
    return context->connection ? ZRK_OK : ZRK_NO_REFERRALS;
}
