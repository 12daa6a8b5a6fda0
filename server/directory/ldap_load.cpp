// Loading and unloading the LDAP SDK libraries, the table of entry points, and the back-end's settings.
#include <memory>
#include <mutex>

#include "server/base/library_loader.h"
#include "server/base/system_paths.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"

namespace {

// Builds, configures and tears down the LDAP back-end record. Loading opens three libraries, looks
// their entry points up by name, stores them as typed pointers in the record's api table and hands
// the record out as an opaque handle. The SDK library is mandatory, while the SSL and extension
// libraries may be absent. Settings and unloading take that handle later, so loading must come
// first. A count of SSL users shared by the back-end records decides which unload ends the
// process-wide SSL client set-up.
constexpr const char* kRequiredNames[] = {
    "ldap_set_option",     "ldap_init",          "ldap_get_option",      "ldap_simple_bind_s",
    "ldap_compare_s",      "ldap_modify_ext_s",  "ldap_search_ext_s",    "ldap_first_entry",
    "ldap_next_entry",     "ldap_count_entries", "ldap_get_dn",          "ldap_unbind_s",
    "ldap_memfree",        "ldap_msgfree",       "ldap_err2string",      "ldap_first_attribute",
    "ldap_next_attribute", "ldap_get_values",    "ber_free",             "ldap_value_free",
    "ldap_url_parse",      "ldap_free_urldesc",  "ldap_set_rebind_proc", "ldap_get_values_len",
    "ldap_value_free_len", "ldap_count_values",  "ldap_count_values_len", "ldap_rename_s",
    "ldap_add_ext_s",      "ldap_delete_ext_s",  "ldap_dn2ufn",          "ldap_result",
    "ldap_search_ext",
};
constexpr const char* kSchemaNames[] = {
    "ldap_schema_fetch",  "ldap_schema_free",   "ldap_schema_get_by_name", "ldap_schema_get_field_values",
    "ldap_schema_delete", "ldap_schema_modify", "ldap_schema_add",         "ldap_schema_save",
};
constexpr const char* kSslNames[] = {"ldapssl_client_init", "ldapssl_init", "ldapssl_client_deinit"};
constexpr const char* kExtensionNames[] = {"ldap_arx_to_ldap", "dirext_memfree"};

// N is deduced from both arrays, so a table and an output of different lengths do not compile, and
// out[i] receives the address of names[i]. The first missing name ends the loop with 0x8A01. Slots
// before it are already filled by then, so callers must drop the whole array on failure.
template <size_t N>
RESULT Resolve(void* library, const char* const (&names)[N], void* (&out)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (VhbLibGetProc(library, names[i], &out[i]) != 0) return 0x8A01;
    return 0;
}

template <class F>
F As(void* address)
{
    return reinterpret_cast<F>(address);
}

// Frees in the reverse of the load order, skips a library that was not loaded, and nulls the three
// handles so that a second call finds nothing to free.
void UnloadLibraries(DirLDAPBackEnd& backEnd)
{
    if (backEnd.extLibrary) VhbLibFree(backEnd.extLibrary);
    if (backEnd.sslLibrary) VhbLibFree(backEnd.sslLibrary);
    if (backEnd.sdkLibrary) VhbLibFree(backEnd.sdkLibrary);
    backEnd.extLibrary = backEnd.sslLibrary = backEnd.sdkLibrary = nullptr;
}

// Unloads the libraries on scope exit as long as backEnd is set; a load that succeeds nulls the
// pointer to keep them.
struct LibrariesGuard {
    DirLDAPBackEnd* backEnd;
    ~LibrariesGuard()
    {
        if (backEnd) UnloadLibraries(*backEnd);
    }
};

RESULT FillApi(DirLDAPBackEnd& backEnd)
{
    void* required[std::size(kRequiredNames)] = {};
    if (Resolve(backEnd.sdkLibrary, kRequiredNames, required) != 0) return 0x8A01;
    DirLDAPApi& api = backEnd.api;
    // Only the position ties a name to its pointer type: i walks required[] in the exact order of
    // kRequiredNames. A name inserted in the middle of that table needs an assignment or a skip at
    // the same place here, or the later pointers get the wrong functions.
    size_t i = 0;
    api.set_option = As<SdkSetOption>(required[i++]);
    api.init = As<SdkInit>(required[i++]);
    api.get_option = As<SdkGetOption>(required[i++]);
    api.simple_bind_s = As<SdkSimpleBindS>(required[i++]);
    api.compare_s = As<SdkCompareS>(required[i++]);
    api.modify_ext_s = As<SdkModifyExtS>(required[i++]);
    api.search_ext_s = As<SdkSearchExtS>(required[i++]);
    api.first_entry = As<SdkFirstEntry>(required[i++]);
    api.next_entry = As<SdkNextEntry>(required[i++]);
    api.count_entries = As<SdkCountEntries>(required[i++]);
    api.get_dn = As<SdkGetDn>(required[i++]);
    api.unbind_s = As<SdkUnbindS>(required[i++]);
    api.memfree = As<SdkMemfree>(required[i++]);
    api.msgfree = As<SdkMsgfree>(required[i++]);
    ++i;  // ldap_err2string: required, not called
    api.first_attribute = As<SdkFirstAttribute>(required[i++]);
    api.next_attribute = As<SdkNextAttribute>(required[i++]);
    api.get_values = As<SdkGetValues>(required[i++]);
    api.ber_free = As<SdkBerFree>(required[i++]);
    api.value_free = As<SdkValueFree>(required[i++]);
    // Steps over indexes 20 and 21, so that set_rebind_proc reads index 22, its place in the name
    // table.
    i += 2;  // ldap_url_parse, ldap_free_urldesc
    api.set_rebind_proc = As<SdkSetRebindProc>(required[i++]);
    api.get_values_len = As<SdkGetValuesLen>(required[i++]);
    api.value_free_len = As<SdkValueFreeLen>(required[i++]);
    api.count_values = As<SdkCountValues>(required[i++]);
    api.count_values_len = As<SdkCountValuesLen>(required[i++]);
    api.rename_s = As<SdkRenameS>(required[i++]);
    api.add_ext_s = As<SdkAddExtS>(required[i++]);
    api.delete_ext_s = As<SdkDeleteExtS>(required[i++]);

    // A missing schema call disables the schema operations only.
    void* schema[std::size(kSchemaNames)] = {};
    // One missing name leaves the flag false, and then none of the addresses found so far is
    // copied, so the schema pointers may be used only after testing api.schema.
    api.schema = Resolve(backEnd.sdkLibrary, kSchemaNames, schema) == 0;
    if (api.schema) {
        api.schema_fetch = As<SdkSchemaFetch>(schema[0]);
        api.schema_free = As<SdkSchemaFree>(schema[1]);
        api.schema_get_by_name = As<SdkSchemaGetByName>(schema[2]);
        api.schema_get_field_values = As<SdkSchemaGetFieldValues>(schema[3]);
        api.schema_delete = As<SdkSchemaDelete>(schema[4]);
        api.schema_modify = As<SdkSchemaModify>(schema[5]);
        api.schema_add = As<SdkSchemaAdd>(schema[6]);
        api.schema_save = As<SdkSchemaSave>(schema[7]);
    }

    // A library that did not load is accepted and its pointers are left unfilled, but one that did
    // load must export each of its names, or the whole load fails. The extension library below
    // follows the same rule.
    if (backEnd.sslLibrary) {
        void* ssl[std::size(kSslNames)] = {};
        if (Resolve(backEnd.sslLibrary, kSslNames, ssl) != 0) return 0x8A01;
        api.ssl_client_init = As<SdkSslClientInit>(ssl[0]);
        api.ssl_init = As<SdkSslInit>(ssl[1]);
        api.ssl_client_deinit = As<SdkSslClientDeinit>(ssl[2]);
    }
    if (backEnd.extLibrary) {
        void* ext[std::size(kExtensionNames)] = {};
        if (Resolve(backEnd.extLibrary, kExtensionNames, ext) != 0) return 0x8A01;
        api.arx_to_ldap = As<SdkArxToLdap>(ext[0]);
        api.ext_memfree = As<SdkExtMemfree>(ext[1]);
    }
    return 0;
}

}  // namespace

// Defined with the referral credentials (ldap_session.cpp).
void DirLDAPSetRebindBinder(SdkSimpleBindS bind);

// A handle that is already set is kept and answered with 0, so repeating the call loads nothing
// twice. On failure *handle stays null.
RESULT DirLDAPLoad(void** handle)
{
    if (!handle) return DIRLDAP_ERR_BAD_ARGUMENT;
    if (*handle) return 0;
    auto backEnd = std::make_unique<DirLDAPBackEnd>();
    // Declared after backEnd and therefore destroyed before it: on an early return the libraries
    // are unloaded while the record holding their handles still exists.
    LibrariesGuard guard{backEnd.get()};
    if (VhbLibLoad(QpSystemPath(DIRLDAP_SDK_PATH).c_str(), &backEnd->sdkLibrary) != 0)
        return DIRLDAP_ERR_NOT_AVAILABLE;
    if (VhbLibLoad(QpSystemPath(DIRLDAP_SSL_PATH).c_str(), &backEnd->sslLibrary) != 0)
        backEnd->sslLibrary = nullptr;
    if (VhbLibLoad(QpSystemPath(DIRLDAP_EXT_PATH).c_str(), &backEnd->extLibrary) != 0)
        backEnd->extLibrary = nullptr;
    const RESULT rc = FillApi(*backEnd);
    if (rc != 0) return rc;
    const int version = 3;
    // With a null session the option becomes the SDK's default for sessions opened later, so it is
    // set before the handle is given out.
    backEnd->api.set_option(nullptr, SDK_OPT_PROTOCOL_VERSION, &version);
    DirLDAPSetRebindBinder(backEnd->api.simple_bind_s);
    // Disarms the guard before ownership passes to the caller; otherwise the return would unload
    // the libraries behind the api table just handed out.
    guard.backEnd = nullptr;
    *handle = backEnd.release();
    return 0;
}

RESULT DirLDAPUnload(void** handle)
{
    if (!handle || !*handle) return 0;
    std::unique_ptr<DirLDAPBackEnd> backEnd(static_cast<DirLDAPBackEnd*>(*handle));
    *handle = nullptr;
    // The order of the tests matters: the shared count drops only for a record that did the SSL
    // set-up itself. With two such records, the first unload takes the count from 2 to 1 and skips
    // the deinit, and the second reaches 0 and calls it. That call lives in the SSL library, so it
    // must come before the libraries are freed.
    if (backEnd->sslLibrary && backEnd->sslInitialised && backEnd->api.ssl_client_deinit &&
        DirLDAPSslClientRelease())
        backEnd->api.ssl_client_deinit();
    UnloadLibraries(*backEnd);
    return 0;
}

namespace {

// The SSL client set-up is process-wide, while every back-end record starts and ends its own: count the
// records that use it, so that unloading one does not end it under the others' feet.
std::mutex sslUsersLock;
int sslUsers = 0;

}  // namespace

// Only the first user runs the SDK's set-up, so certFile has no effect while the count is above 0.
// A failed set-up leaves the count and the record's flag unchanged, and a later call tries again.
// Each success adds one, and unloading gives back one per record, so a record should acquire once.
// The SSL library must be loaded, since ssl_client_init is filled only then.
bool DirLDAPSslClientAcquire(DirLDAPBackEnd* backEnd, const char* certFile)
{
    std::lock_guard<std::mutex> guard(sslUsersLock);
    if (sslUsers == 0 && backEnd->api.ssl_client_init(certFile, nullptr) != 0) return false;
    ++sslUsers;
    backEnd->sslInitialised = true;
    return true;
}

// True only for the call that takes the count from 1 to 0, which tells the caller to end the SSL
// set-up. At 0 it answers false and does not go negative.
bool DirLDAPSslClientRelease()
{
    std::lock_guard<std::mutex> guard(sslUsersLock);
    return sslUsers > 0 && --sslUsers == 0;
}

// Applies one named setting; an unknown name, a null handle or a null field is ignored with result
// 0. Options set with a null session are SDK defaults rather than values of this record, so
// back-ends sharing the SDK in one process share them too. F_B_USE_USER_AUTH is the one kept in
// the record.
RESULT DirLDAPApplySetting(void* handle, FIELD* field)
{
    auto* backEnd = static_cast<DirLDAPBackEnd*>(handle);
    if (!backEnd || !field) return 0;
    if (IsField(field, "F_UW_MAX_RETURNED_ENTRIES")) {
        const int limit = static_cast<int>(static_cast<uint32_t>(field->value));
        backEnd->api.set_option(nullptr, SDK_OPT_SIZELIMIT, &limit);
    } else if (IsField(field, "F_B_USE_USER_AUTH")) {
        backEnd->userAuth = field->value != 0 ? 1 : 0;
    } else if (IsField(field, "F_UW_SERVER_INIT_TIMEOUT")) {
        // The field counts whole seconds: a value of 15 becomes 15 s and 0 µs.
        struct timeval timeout{static_cast<time_t>(static_cast<uint32_t>(field->value)), 0};
        backEnd->api.set_option(nullptr, SDK_OPT_NETWORK_TIMEOUT, &timeout);
    } else if (IsField(field, "F_UW_IDLE_TIMEOUT") && field->value != 0) {
        // The pool's limit of one use bounds every wait for an answer (binds, compares, changes); a
        // search keeps its own time limit. A server that stops answering then fails the call.
        struct timeval timeout{static_cast<time_t>(static_cast<uint32_t>(field->value)), 0};
        backEnd->api.set_option(nullptr, SDK_OPT_TIMEOUT, &timeout);
    } else if (IsField(field, "F_SZ_SCHEMA_USER") || IsField(field, "F_SZ_SCHEMA_PASSWORD")) {
        // FM_IGNORE passes a null text in place of the field's value. The same test on the name
        // then picks the bind DN or the password option.
        const char* text = field->method == FM_IGNORE ? nullptr : reinterpret_cast<const char*>(field->value);
        backEnd->api.set_option(nullptr, IsField(field, "F_SZ_SCHEMA_USER") ? SDK_OPT_SCHEMA_BIND_DN
                                                                            : SDK_OPT_SCHEMA_BIND_PASSWORD,
                                text);
    }
    return 0;
}
