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

}  // namespace qpdir
