// Single-entry questions over LDAP: existence and class, password check and change, and the conversion of
// dotted directory names into LDAP names through the directory extension library.
#include <cstring>
#include <string>
#include <vector>

#include "server/base/utf8.h"
#include "server/directory/dir_backend.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"

namespace {

// `buffer` must hold DIR_NAME_SIZE bytes. A longer text is cut, and the last byte is set by hand
// because strncpy writes no NUL when the text fills its limit. A null text gives an empty name.
void CopyName(char* buffer, const char* text)
{
    std::strncpy(buffer, text ? text : "", DIR_NAME_SIZE - 1);
    buffer[DIR_NAME_SIZE - 1] = '\0';
}

}  // namespace

// Reads the entry `dn` itself with a base-scope search that asks for objectClass alone.
// `className` receives the first objectClass value in the order the server sent them, `name` the
// DN as the server writes it. Either may be null, and both are left as they were on an error.
RESULT DirLDAPGetEntryInfo(DirRequest* request, const char* dn, char* className, char* name)
{
    if (!request || !dn) return DIRLDAP_ERR_BAD_ARGUMENT;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return rc;
    const DirLDAPApi& api = session->owner->api;
    char objectClass[] = "objectClass";
    char* attributes[] = {objectClass, nullptr};
    SdkLdapMessage* result = nullptr;
    const int code = api.search_ext_s(session->ld, dn, SDK_SCOPE_BASE, nullptr, attributes, 0, nullptr, nullptr,
                                      nullptr, SDK_DEFAULT_SIZE_LIMIT, &result);
    if (code != 0) {
        // A failed search can still hand back a message, and this path leaves before the common
        // msgfree below.
        if (result) api.msgfree(result);
        return DirLDAPFail(request, code);
    }
    const int count = api.count_entries(session->ld, result);
    if (count == 0) rc = DIRLDAP_ERR_NO_ENTRY;
    else if (count > 1) rc = DIRLDAP_ERR_MANY;
    else if (className || name) {
        SdkLdapMessage* entry = api.first_entry(session->ld, result);
        if (className) {
            char** values = api.get_values(session->ld, entry, "objectClass");
            CopyName(className, values ? values[0] : nullptr);
            if (values) api.value_free(values);
        }
        if (name) {
            char* entryDn = api.get_dn(session->ld, entry);
            CopyName(name, entryDn);
            if (entryDn) api.memfree(entryDn);
        }
    }
    api.msgfree(result);
    return rc;
}

// With both outputs null the query only counts entries: 0 means that exactly one was found.
RESULT DirLDAPEntryExists(DirRequest* request, const char* dn)
{
    return DirLDAPGetEntryInfo(request, dn, nullptr, nullptr);
}

// Compares the password with the entry's userPassword on the request's own session, so the session
// keeps the identity it was bound with. A return of 0 with *expired set to 1 means that the
// password is right but has run out.
RESULT DirLDAPVerifyPassword(DirRequest* request, const char* dn, const char* password, int* expired)
{
    if (!request || !dn || !password || !expired) return DIRLDAP_ERR_BAD_ARGUMENT;
    *expired = 0;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return rc;
    if (!*password) return DIRLDAP_ERR_CREDENTIALS;  // an empty password never matches
    const int code = session->owner->api.compare_s(session->ld, dn, "userPassword", password);
    // The two compare answers, 6 for true and 5 for false, must be settled here: DirLDAPMapError
    // turns both into 0, so a false answer would read as success.
    switch (code) {
    case 6:
        if (DirLDAPErrorTextIs(session, DIRLDAP_TEXT_EXPIRED)) *expired = 1;
        return 0;
    case 5:
    case 80:
        // Neither code tells a wrong password from an expired one; the session's diagnostic text
        // decides.
        return DirLDAPErrorTextIs(session, DIRLDAP_TEXT_EXPIRED) ? DIRLDAP_ERR_EXPIRED : DIRLDAP_ERR_CREDENTIALS;
    // 16 is noSuchAttribute: the entry has no userPassword to compare with.
    case 16:
        return DIR_ERR_BAD_PASSWORD;
    default:
        return DirLDAPFail(request, code);
    }
}

// Sends the removal of the old value and the new value as one modify request. LDAP applies such a
// request whole or not at all, so a wrong old password that makes the delete fail also keeps the
// new one from being stored.
RESULT DirLDAPChangePassword(DirRequest* request, const char* dn, const char* oldPassword,
                             const char* newPassword)
{
    if (!request || !dn || !oldPassword || !newPassword) return DIRLDAP_ERR_BAD_ARGUMENT;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return rc;
    // The modification arrays take non-const pointers, so they point into these copies, which must
    // live until the call returns.
    std::string oldValue = oldPassword;
    std::string newValue = newPassword;
    char attribute[] = "userPassword";
    char* oldValues[] = {oldValue.data(), nullptr};
    char* newValues[] = {newValue.data(), nullptr};
    SdkLdapMod remove{SDK_MOD_DELETE, attribute, {oldValues}};
    SdkLdapMod replace{SDK_MOD_REPLACE, attribute, {newValues}};
    SdkLdapMod* mods[] = {&remove, &replace, nullptr};
    const int code = session->owner->api.modify_ext_s(session->ld, dn, mods, nullptr, nullptr);
    if (code == 0) return 0;
    // 19 is constraintViolation. DirLDAPMapError would give DIRLDAP_ERR_CONSTRAINT, but here it is
    // reported as refused credentials. As this path goes round DirLDAPFail, it writes the
    // server-failed flag itself.
    if (code == 19) {
        DirLDAPIsServerDown(code, &request->serverFailed);
        return DIRLDAP_ERR_CREDENTIALS;
    }
    return DirLDAPFail(request, code);
}

// Sorts names by form. One that is empty, contains "=" or has neither dot nor backslash returns 0
// with *isDn 1 and an empty buffer: the caller's text stands as it is. A dotted name is converted,
// and success leaves *isDn 0 with the DN in `buffer`.
RESULT DirLDAPCanonicalName(DirRequest* request, const char* name, int* isDn, char* buffer)
{
    if (!request || !name || !isDn || !buffer) return DIRLDAP_ERR_BAD_ARGUMENT;
    *isDn = 1;
    buffer[0] = '\0';
    const std::string text = name;
    if (text.empty() || text.find('=') != std::string::npos) return 0;
    if (text.find('.') == std::string::npos) {
        if (text.find('\\') != std::string::npos) {
            *isDn = 0;
            return DIR_ERR_BACKSLASH_NAME;
        }
        return 0;
    }
    *isDn = 0;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return DIRLDAP_ERR_NOT_AVAILABLE;
    const DirLDAPApi& api = session->owner->api;
    if (!api.arx_to_ldap) return DIR_ERR_NAME_FORM;

    std::vector<char> tree(DIR_NAME_SIZE);
    rc = DirLDAPGetServerInfo(request, nullptr, tree.data());
    if (rc != 0) return rc;
    // Completes the name to a leading and a trailing dot. With the tree TREE, "ann.sales" becomes
    // ".ann.sales.TREE."; "ann.sales." ends in a dot, so it counts as complete and gets no tree
    // name.
    std::string full = text.front() == '.' ? text : "." + text;
    if (full.back() != '.') full += "." + std::string(tree.data()) + ".";
    // Working limits of the conversion: longer names are refused.
    if (std::strlen(tree.data()) >= 112 || full.size() >= 400) return DIR_ERR_NAME_FORM;
    std::vector<uint16_t> units(512);
    if (UTF8ToUnicodeSize(full.c_str()) >= units.size()) return DIR_ERR_NAME_FORM;
    UTF8ToUnicode(full.c_str(), units.data());

    char* dn = nullptr;
    const int code = api.arx_to_ldap(session->ld, units.data(), &dn);
    // A success code without a DN counts as a failure too. The text belongs to the extension
    // library, so each path frees it with ext_memfree, not memfree.
    if (code != 0 || !dn) {
        if (code != 0) DirLDAPIsServerDown(code, &request->serverFailed);
        if (dn) api.ext_memfree(dn);
        return DIR_ERR_NAME_FORM;
    }
    const size_t length = std::strlen(dn);
    // A DN that does not fit is refused, not cut as CopyName would do, since a shortened DN could
    // name another entry.
    if (length >= DIR_NAME_SIZE) {
        api.ext_memfree(dn);
        return DIR_ERR_NAME_FORM;
    }
    std::memcpy(buffer, dn, length + 1);
    api.ext_memfree(dn);
    return 0;
}

// LDAP has no answer for this question: valid arguments give a null list and
// DIRLDAP_ERR_NOT_AVAILABLE.
RESULT DirLDAPListContainableClasses(DirRequest* request, const char* className, FIELD** result)
{
    if (!request || !className || !result) return DIRLDAP_ERR_BAD_ARGUMENT;
    *result = nullptr;
    return DIRLDAP_ERR_NOT_AVAILABLE;
}
