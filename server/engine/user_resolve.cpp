// Resolving a login name to one user entry of the directory.
#include <cstring>
#include <string>
#include <string_view>

#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/directory_operations.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/scope_contexts.h"
#include "server/engine/user_login.h"

using engine_fields::FieldArray;

namespace {

// The direct-access back-end's code for a search base it cannot find.

using engine_fields::ObjectList;
using Text = engine_fields::OwnedText;

// Turns the name typed at login into the DN of one directory entry and, on request, some of its
// attributes. UserResolveName first lets the directory canonicalize the name, then either confirms
// it directly as a DN or builds a filter and has SearchUser try the scope contexts in turn. A name
// with a host part may replace the caller's contexts by those of the host's profile. Attribute
// names are mapped for the directory before the search and back afterwards, so callers see only
// the names they asked for.
RESULT AddEqualTerm(FIELD** filter, const char* attribute, std::string_view value)
{
    return engine_fields::AddTextField(filter, attribute, value, FT_SZ, FM_EQUAL);
}

// The host entry whose vqpHostName equals `hostName` without regard to case, or null.
FIELD* FindHost(FIELD* hosts, const std::string& hostName)
{
    for (FIELD* host = hosts; host != nullptr && host->tag != nullptr; ++host) {
        // Skipped before the cast below, since only a present FT_FA field holds a nested array.
        if (!engine_fields::IsPresent(host) || host->type != FT_FA) continue;
        FIELD* name = engine_fields::FindPresent(reinterpret_cast<FIELD*>(host->value), ATTR_HOST_NAME);
        if (name != nullptr && engine_fields::IsTextField(*name) &&
            engine_fields::EqualsNoCase(reinterpret_cast<const char*>(name->value), hostName.c_str()))
            return host;
    }
    return nullptr;
}

// The host's own scope contexts (its scope profile's attributes) into *scopes; nothing when the host
// names no profile or the profile gives nothing.
RESULT ReadHostScopes(DirConnection* conn, FIELD* host, FieldArray* scopes)
{
    FIELD* profile = engine_fields::FindPresent(reinterpret_cast<FIELD*>(host->value), ATTR_SCOPE_PROFILE_DN);
    if (profile == nullptr || !engine_fields::IsTextField(*profile)) return 0;
    FieldArray list;
    if (RESULT rc = BuildAttributeList(list.out(), TABLE_SCOPE); rc != 0) return rc;
    ObjectList found;
    if (RESULT rc = DirReadEntry(conn, reinterpret_cast<const char*>(profile->value), list.get(), &found.list);
        rc != 0)
        return rc;
    // An array with no first tag counts as nothing, so the caller goes on with its own scope
    // contexts.
    if (found.list != nullptr && found.list->objectName != nullptr && found.list->fields != nullptr &&
        found.list->fields->tag != nullptr) {
        *scopes = FieldArray(found.list->fields);
        found.list->fields = nullptr;
    }
    return 0;
}

// One search for a user; 0 with *list filled, or the search's code.
RESULT SearchOnce(DirConnection* conn, const char* base, uint8_t scope, FIELD* filter, FIELD* attributes,
                  FIELD_OBJECT** list)
{
    uint16_t count = 0;
    return DirSearch(conn, "User", base, scope, filter, attributes, 0, list, &count);
}

// Walks the scope contexts (or runs one default search) until a base yields an entry.
RESULT SearchUser(DirConnection* conn, FIELD* scopes, FIELD* filter, FIELD* attributes, FIELD_OBJECT** list)
{
    if (scopes == nullptr) {
        // With no contexts there is one search without a base. No match becomes 0 with an empty
        // list, which the caller reports as user not found.
        RESULT rc = SearchOnce(conn, nullptr, 0, filter, attributes, list);
        return rc == DIRLDAP_ERR_NO_ENTRY ? 0 : rc;
    }
    uint16_t position = 0;
    for (;;) {
        Text base;
        uint8_t scope = 0;
        if (RESULT rc = NextScopeContext(scopes, &position, &base.text, &scope); rc != 0) return rc;
        // A null base marks the end of the contexts: none of them held the user, which is not an
        // error here.
        if (base.text == nullptr) return 0;
        RESULT rc = SearchOnce(conn, base.text, scope, filter, attributes, list);
        if (rc == DIRLDAP_ERR_NO_ENTRY) rc = 0;
        // These codes skip the base only if a separate check confirms that the base itself does
        // not exist. The application is then told, and the next context is tried; if the base does
        // exist, the code is returned as a real failure.
        if ((rc == DIRLDAP_ERR_NAME || rc == DIRZRK_ERR_RESOLVE) && DirCheckEntry(conn, base.text) == DIR_ERR_NO_ENTRY) {
            DirCallApp(conn->dir, QP_CB_MISSING_SCOPE_BASE, base.text);
            FreeObjects(list);
            continue;
        }
        if (rc != 0) return rc;
        // The first base with a hit ends the walk, so the order of the contexts decides which of
        // two users with the same name is found.
        if (*list != nullptr && (*list)->objectName != nullptr) return 0;
    }
}

}  // namespace

// On success the DN is in *dn, owned by the caller, or *nameIsDn is 1 and *dn stays null because
// loginName already is the DN. Attributes come only from the search path; for a name that is a DN,
// *attributes stays null.
RESULT UserResolveName(DirConnection* conn, FIELD* scopes, FIELD* hosts, FIELD* wanted, const char* loginName,
                       const char* userIdAttribute, uint32_t* nameIsDn, uint32_t* hostFlag, char** dn,
                       FIELD** attributes)
{
    if (conn == nullptr || loginName == nullptr || nameIsDn == nullptr || dn == nullptr)
        return QP_ERR_USER_ARGUMENT;
    *nameIsDn = 0;
    *dn = nullptr;
    // Starts at 1 and drops to 0 once the name proves to be a DN, its host is found, or the filter
    // is built. An unknown host therefore returns with 1.
    if (hostFlag != nullptr) *hostFlag = 1;
    const bool wantAttributes = wanted != nullptr && attributes != nullptr;
    FieldArray list;
    if (wantAttributes) {
        *attributes = nullptr;
        // A copy, since the mapping and the added search attribute below must not alter the
        // caller's array.
        if (RESULT rc = CopyFieldArrayBlanks(list.out(), wanted, 0); rc != 0) return rc;
    }

    std::string name = loginName;
    bool converted = false;
    {
        std::string canonical(DIR_NAME_SIZE, '\0');
        int isDn = 1;
        RESULT rc = DirCanonicalizeName(conn, loginName, &isDn, canonical.data());
        // A name in a form the directory cannot convert is no failure; it is used as typed.
        if (rc != 0 && rc != DIR_ERR_NAME_FORM) return rc;
        if (rc == 0 && isDn == 0 && canonical[0] != '\0') {
            name = canonical.c_str();
            converted = true;
        }
    }

    // Tested after the conversion, so a name the directory turned into a DN also takes this path
    // and is never searched for.
    if (name.find('=') != std::string::npos) {
        if (hostFlag != nullptr) *hostFlag = 0;
        // The entry's own name, as the directory states it: a DN typed another way ("cn=a, ou=b", other
        // letter case) must not become a second identity of the same user.
        std::string own(DIR_NAME_SIZE, '\0');
        RESULT rc = DirGetEntryInfo(conn, name.c_str(), nullptr, own.data());
        // A DN that leads nowhere gives the same result as a search without a match.
        if (rc == DIR_ERR_NO_ENTRY || rc == DIRLDAP_ERR_NAME) return QP_ERR_USER_NOT_FOUND;
        if (rc != 0) return rc;
        own.resize(std::strlen(own.c_str()));
        if (own.empty()) own = name;
        // Only an exact match with what was typed lets the caller keep its own string; a
        // difference in letter case alone yields a new copy.
        if (!converted && own == loginName) {
            *nameIsDn = 1;
            return 0;
        }
        return engine_fields::NewTextCopy(own, dn);
    }

    // Names from the login request go into the filter only as term values, which the directory layer
    // escapes; they never become filter text.
    FieldArray filter;
    // Declared out here because searchScopes may point into it until the search is over.
    FieldArray hostScopes;
    FIELD* searchScopes = scopes;
    RESULT rc = 0;
    // A configured id attribute takes precedence, and the name is then matched whole, even with an
    // '@' in it. Otherwise the first '@' splits it: "ann@host1" gives user "ann" and host "host1",
    // while "a@b@c" gives host "b@c".
    if (userIdAttribute != nullptr && userIdAttribute[0] != '\0') {
        rc = AddField(list.out(), userIdAttribute, 0, FM_PLAIN, 0, 0, FT_SZ);
        if (rc == 0) rc = AddEqualTerm(filter.out(), userIdAttribute, name);
    } else if (const size_t at = name.find('@'); at != std::string::npos) {
        FIELD* host = FindHost(hosts, name.substr(at + 1));
        if (host == nullptr) return QP_ERR_UNKNOWN_HOST;
        if (hostFlag != nullptr) *hostFlag = 0;
        if (rc = ReadHostScopes(conn, host, &hostScopes); rc != 0) return rc;
        // A host without scope contexts of its own leaves the caller's in force.
        if (!hostScopes.empty()) searchScopes = hostScopes.get();
        const std::string user = name.substr(0, at);
        rc = AddField(list.out(), "CN", 0, FM_PLAIN, 0, 0, FT_SZ);
        if (rc == 0) rc = AddEqualTerm(filter.out(), "CN", user);
        if (rc == 0) rc = AddEqualTerm(filter.out(), "F_SZ_RDN", user);
    } else {
        rc = AddField(list.out(), "CN", 0, FM_PLAIN, 0, 0, FT_SZ);
        if (rc == 0) rc = AddEqualTerm(filter.out(), "CN", name);
        // For a name without a host, the second term is added only on the direct back-end.
        if (rc == 0 && conn->request != nullptr && conn->request->backEndType == DIR_BACKEND_DIRECT)
            rc = AddEqualTerm(filter.out(), "F_SZ_RDN", name);
    }
    if (rc != 0) return rc;
    if (hostFlag != nullptr) *hostFlag = 0;
    if (rc = MapAttributeNames(conn, list.get(), 1); rc != 0) return rc;
    if (rc = MapAttributeNames(conn, filter.get(), 1); rc != 0) return rc;

    ObjectList found;
    if (rc = SearchUser(conn, searchScopes, filter.get(), list.get(), &found.list); rc != 0) return rc;
    if (found.list == nullptr || found.list->objectName == nullptr) return QP_ERR_USER_NOT_FOUND;

    FieldArray out;
    if (wantAttributes) {
        FIELD* entry = found.list->fields;
        // Mapped back first, because the loop below looks fields up by the caller's names.
        if (rc = MapAttributeNames(conn, entry, 0); rc != 0) return rc;
        // The result follows the order of `wanted`; attributes the entry lacks are left out rather
        // than returned empty.
        for (FIELD* want = wanted; want != nullptr && want->tag != nullptr; ++want) {
            if (want->method == FM_IGNORE || IsField(want, FIELD_BLANK_TAG)) continue;
            FIELD* field = engine_fields::FindPresent(entry, want->tag);
            if (field == nullptr) continue;
            if (rc = AddField(out.out(), field->tag, field->size, FM_PLAIN, field->flags, field->value, field->type);
                rc != 0)
                return rc;
            // Without this both `out` and `found` would free the same value.
            field->value = 0;  // moved
            field->method = FM_IGNORE;
        }
    }
    // Copied before the attributes are released, so a failure here leaves *attributes null.
    if (rc = engine_fields::NewTextCopy(found.list->objectName, dn); rc != 0) return rc;
    if (wantAttributes) *attributes = out.release();
    return 0;
}
