// OpenLDAP's client library (libldap-2.5.so.0) reached by name at run time. The directory libraries
// export the LDAP C interface under the same names as libldap, so they must never link it: a direct call
// would resolve to their own export. They load it privately once and call through the addresses found
// here.
#pragma once

namespace qpdir {

// The address of `name` in libldap (or liblber, which it loads), loaded privately on first use; null
// when the library or the name is missing. Any thread.
void* LdapRuntimeSymbol(const char* name);

// Typed form: LdapRuntime<decltype(ldap_init)>("ldap_init").
template <typename Function>
Function* LdapRuntime(const char* name)
{
    return reinterpret_cast<Function*>(LdapRuntimeSymbol(name));
}

// libldap numbers its client-side errors -1 to -18; the LDAP C interface of our libraries uses 0x51 to
// 0x61 (server down, local error, ..., referral limit exceeded), which callers test for. Other codes are
// returned unchanged.
constexpr int ToInterfaceCode(int rc)
{
    if (rc >= -17 && rc <= -1) return 0x50 - rc;
    if (rc == -18)    // still connecting
        return 0x5b;  // connect error
    return rc;
}
static_assert(ToInterfaceCode(-1) == 0x51 && ToInterfaceCode(-11) == 0x5b && ToInterfaceCode(-12) == 0x5c &&
              ToInterfaceCode(49) == 49);

}  // namespace qpdir
