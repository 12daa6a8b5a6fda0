#include "platform/dirclient/ldap_runtime.h"

#include <dlfcn.h>

namespace qpdir {
namespace {

// Loaded once and kept for the life of the process: SDK handles may outlive any one caller.
void* Library()
{
    static void* const library = dlopen("libldap-2.5.so.0", RTLD_NOW | RTLD_LOCAL);
    return library;
}

}  // namespace

void* LdapRuntimeSymbol(const char* name)
{
    void* library = Library();
    return library ? dlsym(library, name) : nullptr;
}

}  // namespace qpdir
