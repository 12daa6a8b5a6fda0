// Inside libarxsdk: the table of contexts, the LDAP connections they share, text conversions and the
// mapping of the directory's own class and attribute names onto the LDAP server's schema.
#pragma once

#include <ldap.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/arxsdk/arxsdk.h"

namespace arxsdk {

// One LDAP session to a server; contexts duplicated from one another share it.
struct Connection {
    LDAP* ld = nullptr;
    std::string uri;
    ZRKNetAddress address{};
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
};

// How names are written in a context.
enum class NameForm { Typed, Dotted, Slash };

struct Context {
    std::shared_ptr<Connection> connection;
    std::string tree;                // the tree name set with the base
    NameForm form = NameForm::Typed;
    uint32_t flags = 0;
    std::string entry;               // LDAP DN of the resolved entry
    bool loggedIn = false;
    // Items of the last read still to be handed out, and their storage.
    std::vector<std::u16string> readTexts;
    std::vector<ZRKReadItem> readItems;
    size_t readNext = 0;
    bool readOpen = false;
};

// The context with the number `id`, or null. The table keeps it alive until ZRKFreeContext.
Context* FindContext(ZRK_CONTEXT id);

// UTF-8 from UTF-16 and back (null gives "").
std::string ToUtf8(const ZRK_UNIT* text);
std::u16string ToUtf16(const std::string& text);
const ZRK_UNIT* Units(const std::u16string& text);

// The status of an LDAP result code (bind refusals read the server's diagnostic text).
ZRK_STATUS StatusOf(LDAP* ld, int ldapCode);

// Opens an LDAP session to `address` (anonymous). ZRK_TRANSPORT_FAILURE when the server does not answer.
ZRK_STATUS Connect(const ZRKNetAddress& address, std::shared_ptr<Connection>* out);
// Addresses of the servers this process has reached (the SDK's knowledge of the tree).
void RememberServer(const ZRKNetAddress& address);
bool KnownServer(ZRKNetAddress* address);
// A connection for the context: its own, or one to a known server (ZRK_NO_REFERRALS when none).
ZRK_STATUS EnsureConnected(Context& context);
// Simple bind on a fresh session to the context's server (password checks that leave the context as it is).
ZRK_STATUS BindFresh(const Context& context, const std::string& dn, const std::string& password,
                     std::shared_ptr<Connection>* out);

// The LDAP DN of a name written in the context's form. ZRK_NO_SUCH_ENTRY when a typeless name has no
// entry, ZRK_BAD_PARAMETER when the name is empty.
ZRK_STATUS NameToDn(Context& context, const std::string& name, std::string* dn);
// The first value of `attribute` of the root DSE ("" when none).
std::string RootDseValue(LDAP* ld, const char* attribute);

// Directory names onto LDAP names and back.
std::string LdapAttribute(const std::string& name);
std::string LdapClass(const std::string& name);
std::string DirectoryClass(const std::string& ldapName);
// The naming attribute of an LDAP class (cn when not known).
std::string NamingAttribute(const std::string& ldapClass);
// The syntax of an attribute as the server's schema gives it (cached per process).
uint32_t AttributeSyntax(LDAP* ld, const std::string& attribute);
// Drops what AttributeSyntax learnt (after the schema changed).
void ForgetAttributeSyntaxes();

}  // namespace arxsdk
