// Names in libarxsdk: typed comma names, typeless dotted and backslash names (converted by the server's
// name-conversion extended operation), the directory's class and attribute names over the LDAP schema,
// and attribute syntaxes from the server's subschema.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>

#include <ldap_schema.h>

#include "platform/arxsdk/arxsdk_internal.h"

namespace arxsdk {

namespace {

// NameToDn's conversion request carries this OID, and a reply is decoded only when it names the
// one below.
constexpr char kNameRequestOid[] = "2.16.840.1.187253.1.27.100.1";
constexpr char kNameResponseOid[] = "2.16.840.1.187253.1.27.100.2";

// In kNaming the `directory` member holds an LDAP class name and `ldap` its naming attribute, so
// that table is searched by NamingAttribute and not by Lookup.
struct Pair {
    const char* directory;
    const char* ldap;
};
constexpr Pair kAttributes[] = {
    {"Object Class", "objectClass"}, {"CN", "cn"}, {"Surname", "sn"}, {"Given Name", "givenName"},
    {"Full Name", "displayName"},    {"Email Address", "mail"},     {"Telephone Number", "telephoneNumber"},
    {"Description", "description"}, {"Title", "title"},            {"Member", "member"},
};
constexpr Pair kClasses[] = {
    {"User", "inetOrgPerson"},  {"Organizational Unit", "organizationalUnit"}, {"Organization", "organization"},
    {"Group", "groupOfNames"},  {"Country", "country"},                        {"Locality", "locality"},
};
constexpr Pair kNaming[] = {
    {"organizationalUnit", "ou"}, {"organization", "o"}, {"country", "c"}, {"locality", "l"},
    {"domain", "dc"},             {"dcObject", "dc"},
    // The system's own classes that are named by "ou" (the others are named by "cn").
    {"vqpSystem", "ou"},          {"vqpServer", "ou"},               {"vqpLDAPProfileContainer", "ou"},
    {"vqpHostContainer", "ou"},   {"vqpPoliciesContainer", "ou"},    {"vqpScopeProfileContainer", "ou"},
};

// Scans the table linearly and ignores case. The result points into the constant table, so nobody
// frees it; null means no match, and each caller then picks its own fallback.
const char* Lookup(const Pair* begin, const Pair* end, const std::string& name, bool fromDirectory)
{
    for (const Pair* pair = begin; pair != end; ++pair)
        if (strcasecmp(fromDirectory ? pair->directory : pair->ldap, name.c_str()) == 0)
            return fromDirectory ? pair->ldap : pair->directory;
    return nullptr;
}

// Cuts a trailing ",T=tree" (with or without its final comma) and a leading comma off a typed name.
std::string WithoutTree(std::string name)
{
    // For example ",CN=joe,O=org,T=TREE," loses both outer commas here and ",T=TREE" below, which
    // leaves "CN=joe,O=org".
    if (!name.empty() && name.front() == ',') name.erase(0, 1);
    if (!name.empty() && name.back() == ',') name.pop_back();
    // A name that starts with the tree part has no comma before it, so the search below would miss
    // it. The empty result makes NameToDn fall back to the server's naming context.
    if (name.size() >= 2 && (name[0] == 'T' || name[0] == 't') && name[1] == '=') return "";
    // npos is the largest size_t, so the minimum is the spelling that was found, or the earlier
    // one if both occur. Everything from there on is cut.
    const size_t cut = std::min(name.find(",T="), name.find(",t="));
    if (cut != std::string::npos) name.erase(cut);
    return name;
}

// The DN of a typeless dotted name from the server's name-conversion operation.
ZRK_STATUS DottedToDn(LDAP* ld, const std::string& dotted, std::string* dn)
{
    // The request holds UTF-16 with the high byte first, built by shifts so that the byte order of
    // the host does not matter: "ab" becomes 00 61 00 62, then the two zero bytes of the
    // terminator.
    const std::u16string units = ToUtf16(dotted);
    std::string bytes;
    for (char16_t unit : units) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    // The count is given explicitly because appending a "\0" literal would add nothing.
    bytes += std::string(2, '\0');
    std::unique_ptr<BerElement, void (*)(BerElement*)> request(ber_alloc_t(LBER_USE_DER),
                                                               [](BerElement* b) { ber_free(b, 1); });
    if (!request) return ZRK_NO_MEMORY;
    // The length is passed along because the payload is full of zero bytes and cannot be measured
    // as a C string.
    if (ber_printf(request.get(), "o", bytes.data(), static_cast<ber_len_t>(bytes.size())) < 0)
        return ZRK_NO_MEMORY;
    berval* flat = nullptr;
    if (ber_flatten(request.get(), &flat) != 0 || !flat) return ZRK_NO_MEMORY;
    // ber_flatten makes a separate copy of the encoding, which needs its own owner besides the
    // BerElement.
    std::unique_ptr<berval, void (*)(berval*)> value(flat, ber_bvfree);
    char* oid = nullptr;
    berval* data = nullptr;
    const int rc = ldap_extended_operation_s(ld, kNameRequestOid, value.get(), nullptr, nullptr, &oid, &data);
    // The reply parts get owners before the result code is looked at, so every return below frees
    // them.
    std::unique_ptr<char, void (*)(void*)> oidOwner(oid, ber_memfree);
    std::unique_ptr<berval, void (*)(berval*)> reply(data, ber_bvfree);
    if (rc == LDAP_NO_SUCH_OBJECT) return ZRK_NO_SUCH_ENTRY;
    // Only a lost server counts as a transport failure; any other refusal is reported as a name
    // without an entry.
    if (rc != LDAP_SUCCESS) return rc == LDAP_SERVER_DOWN ? ZRK_TRANSPORT_FAILURE : ZRK_NO_SUCH_ENTRY;
    // The value must begin with 0x04, the BER tag of an octet string, before it is handed to the
    // decoder.
    if (!oid || std::strcmp(oid, kNameResponseOid) != 0 || !reply || reply->bv_len == 0 ||
        reply->bv_val[0] != 0x04)
        return ZRK_INVALID_REQUEST;
    std::unique_ptr<BerElement, void (*)(BerElement*)> answer(ber_init(reply.get()),
                                                              [](BerElement* b) { ber_free(b, 1); });
    if (!answer) return ZRK_NO_MEMORY;
    berval text{0, nullptr};
    // The "o" format allocates the buffer in `text`, so it is copied into `dn` and then released
    // with ber_memfree.
    if (ber_scanf(answer.get(), "o", &text) == LBER_ERROR) return ZRK_INVALID_REQUEST;
    dn->assign(text.bv_val ? text.bv_val : "", text.bv_len);
    ber_memfree(text.bv_val);
    return dn->empty() ? ZRK_NO_SUCH_ENTRY : ZRK_OK;
}

}  // namespace

// The context must already have a connection, for example through EnsureConnected, because it is
// dereferenced here without a test. A typed name is only trimmed and not looked up, so success
// does not prove that the entry exists; the other two forms ask the server.
ZRK_STATUS NameToDn(Context& context, const std::string& name, std::string* dn)
{
    if (name.empty()) return ZRK_BAD_PARAMETER;
    if (context.form == NameForm::Typed) {
        *dn = WithoutTree(name);
        if (dn->empty()) *dn = RootDseValue(context.connection->ld, "namingContexts");
        return dn->empty() ? ZRK_NO_SUCH_ENTRY : ZRK_OK;
    }
    std::string dotted = name;
    if (context.form == NameForm::Slash) {
        // Root first, parts after backslashes: the dotted form lists them leaf first.
        std::vector<std::string> parts;
        size_t start = 0;
        // The loop runs one step past the end so that the last part is stored too. Empty parts are
        // skipped, so leading, trailing and doubled backslashes do no harm.
        for (size_t i = 0; i <= name.size(); ++i)
            if (i == name.size() || name[i] == '\\') {
                if (i > start) parts.push_back(name.substr(start, i - start));
                start = i + 1;
            }
        if (parts.empty()) return ZRK_BAD_PARAMETER;
        dotted.clear();
        // "org\dept\joe" becomes ".joe.dept.org." with a dot at both ends.
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) dotted += "." + *it;
        dotted += ".";
    }
    return DottedToDn(context.connection->ld, dotted, dn);
}

// Names outside the table pass through unchanged, so callers may use LDAP names directly.
std::string LdapAttribute(const std::string& name)
{
    const char* mapped = Lookup(std::begin(kAttributes), std::end(kAttributes), name, true);
    return mapped ? mapped : name;
}

std::string LdapClass(const std::string& name)
{
    const char* mapped = Lookup(std::begin(kClasses), std::end(kClasses), name, true);
    return mapped ? mapped : name;
}

// The way back does not depend on how the caller spelled the class: "inetOrgPerson" comes back as
// "User" even if it was given as "inetOrgPerson".
std::string DirectoryClass(const std::string& ldapName)
{
    const char* mapped = Lookup(std::begin(kClasses), std::end(kClasses), ldapName, false);
    return mapped ? mapped : ldapName;
}

std::string NamingAttribute(const std::string& ldapClass)
{
    for (const Pair& pair : kNaming)
        if (strcasecmp(pair.directory, ldapClass.c_str()) == 0) return pair.ldap;
    return "cn";
}

namespace {

// The attribute types of the server as far as value syntaxes go, read once and again after a schema change.
struct SyntaxCache {
    struct Type {
        std::string syntax;
        std::string parent;
    };
    // Guards both members below; AttributeSyntax and ForgetAttributeSyntaxes hold it for their
    // whole run.
    std::mutex lock;
    std::map<std::string, Type> types;  // lower-case name -> syntax and SUP
    bool loaded = false;
};
SyntaxCache& Syntaxes()
{
    static SyntaxCache cache;
    return cache;
}

}  // namespace

// Only clears the cache; the next AttributeSyntax call reads the schema again over the session it
// is given.
void ForgetAttributeSyntaxes()
{
    SyntaxCache& cache = Syntaxes();
    std::lock_guard guard(cache.lock);
    cache.types.clear();
    cache.loaded = false;
}

// The cache is not kept per server: the first session that reads a schema fills it for all later
// callers in the process.
uint32_t AttributeSyntax(LDAP* ld, const std::string& attribute)
{
    using Type = SyntaxCache::Type;
    SyntaxCache& cache = Syntaxes();
    std::lock_guard guard(cache.lock);
    auto& types = cache.types;
    bool& loaded = cache.loaded;
    if (!loaded) {
        const std::string subschema = RootDseValue(ld, "subschemaSubentry");
        char* wanted[] = {const_cast<char*>("attributeTypes"), nullptr};
        LDAPMessage* result = nullptr;
        timeval timeout{10, 0};
        // The search runs with the lock held, so other callers wait for it, up to the ten-second
        // limit, instead of reading the schema a second time.
        if (!subschema.empty() &&
            ldap_search_ext_s(ld, subschema.c_str(), LDAP_SCOPE_BASE, "(objectClass=subschema)", wanted, 0,
                              nullptr, nullptr, &timeout, 1, &result) == LDAP_SUCCESS) {
            // Set only after a successful search, so a failed one is tried again on the next call
            // and this call ends with the default syntax.
            loaded = true;
            if (LDAPMessage* entry = ldap_first_entry(ld, result)) {
                berval** values = ldap_get_values_len(ld, entry, "attributeTypes");
                for (size_t i = 0; values && values[i]; ++i) {
                    int code = 0;
                    const char* error = nullptr;
                    const std::string text(values[i]->bv_val, values[i]->bv_len);
                    LDAPAttributeType* type =
                        ldap_str2attributetype(text.c_str(), &code, &error, LDAP_SCHEMA_ALLOW_ALL);
                    if (!type) continue;
                    Type entryType{type->at_syntax_oid ? type->at_syntax_oid : "",
                                   type->at_sup_oid ? type->at_sup_oid : ""};
                    // A type can have several names, such as cn and commonName, and each gets its
                    // own entry. Keys are lower case because attribute names ignore case.
                    for (size_t n = 0; type->at_names && type->at_names[n]; ++n) {
                        std::string lower = type->at_names[n];
                        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                        types[lower] = entryType;
                    }
                    ldap_attributetype_free(type);
                }
                ldap_value_free_len(values);
            }
        }
        // The result is freed whatever the search returned, since a failed search can also leave a
        // message behind.
        ldap_msgfree(result);
    }
    // Options are not part of the type name: "cn;lang-en" is looked up as "cn". Without a
    // semicolon the whole text is kept.
    std::string name = attribute.substr(0, attribute.find(';'));
    // Climbs from type to supertype until one states a syntax. The limit of 16 ends the walk if
    // supertypes refer to each other in a circle.
    for (int depth = 0; depth < 16; ++depth) {
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        auto it = types.find(name);
        if (it == types.end()) break;
        const std::string& syntax = it->second.syntax;
        if (!syntax.empty()) {
            if (syntax == "1.3.6.1.4.1.1466.115.121.1.12") return ZRK_SYNTAX_DN;
            // Values of these syntaxes are raw bytes; any other syntax except the DN above is
            // treated as text.
            static constexpr const char* kBinary[] = {
                "1.3.6.1.4.1.1466.115.121.1.40", "1.3.6.1.4.1.1466.115.121.1.5", "1.3.6.1.4.1.1466.115.121.1.28",
                "1.3.6.1.4.1.1466.115.121.1.8",  "1.3.6.1.4.1.1466.115.121.1.9", "1.3.6.1.4.1.1466.115.121.1.10",
            };
            for (const char* binary : kBinary)
                if (syntax == binary) return ZRK_SYNTAX_OCTETS;
            return ZRK_SYNTAX_CI_STRING;
        }
        name = it->second.parent;
    }
    // Reached for an unknown attribute, a supertype that is not in the map or a chain without a
    // syntax.
    return ZRK_SYNTAX_CI_STRING;
}


}  // namespace arxsdk
