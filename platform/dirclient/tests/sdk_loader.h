// The directory client libraries loaded by path with global binding, as the directory back-end loads
// them, and their entry points resolved by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/dirclient/dirclient_sdk.h"
#include "tests/fixtures/slapd/slapd_fixture.h"

namespace qptest {

// Opens a shared library for as long as the object lives and turns its exported names into typed
// function pointers. Sdk resolves its calls from a LoadedLibrary once, on construction; Session
// and Result then clean up through those pointers. Each keeps only a reference to what it was
// built from, so declare library, Sdk and sessions in that order: locals are destroyed in reverse
// and the library closes last. A failed open leaves a null handle, and lookups then return null.
class LoadedLibrary {
  public:
    // RTLD_NOW binds undefined functions here, so a missing one fails the load instead of a later
    // call.
    explicit LoadedLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_GLOBAL)) {}
    ~LoadedLibrary()
    {
        if (handle_) dlclose(handle_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    bool loaded() const { return handle_ != nullptr; }
    void* Find(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
    void* FindVersion(const char* name, const char* version) const
    {
        return handle_ ? dlvsym(handle_, name, version) : nullptr;
    }
    // Function is a plain function type, not a pointer: Get<int(int)> returns int (*)(int). A name
    // that is not found stays null through the cast.
    template <typename Function>
    Function* Get(const char* name) const
    {
        return reinterpret_cast<Function*>(Find(name));
    }

  private:
    void* handle_;
};

// The client library's calls the tests use, resolved from the loaded library.
#define QP_SDK_CALL(name) decltype(&::name) name = lib.Get<decltype(::name)>(#name)
struct Sdk {
    explicit Sdk(const LoadedLibrary& library) : lib(library) {}
    // Must stay ahead of the calls: members initialise in declaration order, and the initialisers
    // below read lib.
    const LoadedLibrary& lib;
    QP_SDK_CALL(ldap_init);
    QP_SDK_CALL(ldap_set_option);
    QP_SDK_CALL(ldap_get_option);
    QP_SDK_CALL(ldap_simple_bind_s);
    QP_SDK_CALL(ldap_unbind_s);
    QP_SDK_CALL(ldap_compare_s);
    QP_SDK_CALL(ldap_modify_ext_s);
    QP_SDK_CALL(ldap_add_ext_s);
    QP_SDK_CALL(ldap_delete_ext_s);
    QP_SDK_CALL(ldap_rename_s);
    QP_SDK_CALL(ldap_search_ext_s);
    QP_SDK_CALL(ldap_search_ext);
    QP_SDK_CALL(ldap_result);
    QP_SDK_CALL(ldap_first_entry);
    QP_SDK_CALL(ldap_next_entry);
    QP_SDK_CALL(ldap_count_entries);
    QP_SDK_CALL(ldap_get_dn);
    QP_SDK_CALL(ldap_first_attribute);
    QP_SDK_CALL(ldap_next_attribute);
    QP_SDK_CALL(ber_free);
    QP_SDK_CALL(ldap_get_values);
    QP_SDK_CALL(ldap_get_values_len);
    QP_SDK_CALL(ldap_count_values);
    QP_SDK_CALL(ldap_count_values_len);
    QP_SDK_CALL(ldap_value_free);
    QP_SDK_CALL(ldap_value_free_len);
    QP_SDK_CALL(ldap_memfree);
    QP_SDK_CALL(ldap_msgfree);
    QP_SDK_CALL(ldap_err2string);
    QP_SDK_CALL(ldap_url_parse);
    QP_SDK_CALL(ldap_free_urldesc);
    QP_SDK_CALL(ldap_dn2ufn);
    QP_SDK_CALL(ldap_set_rebind_proc);
};
#undef QP_SDK_CALL

// Unbinds a session when the test leaves its scope.
class Session {
  public:
    Session(const Sdk& sdk, LDAP* ld) : sdk_(sdk), ld_(ld) {}
    ~Session()
    {
        // This also frees the handle, so a test must not unbind the same session itself.
        if (ld_) sdk_.ldap_unbind_s(ld_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    LDAP* get() const { return ld_; }
    explicit operator bool() const { return ld_ != nullptr; }

  private:
    const Sdk& sdk_;
    LDAP* ld_;
};

// Frees a search result when the test leaves its scope.
class Result {
  public:
    explicit Result(const Sdk& sdk) : sdk_(sdk) {}
    ~Result()
    {
        if (message) sdk_.ldap_msgfree(message);
    }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    // Public so that a search can store its result through &message. Only the last pointer stored
    // is freed.
    LDAPMessage* message = nullptr;

  private:
    const Sdk& sdk_;
};

}  // namespace qptest
