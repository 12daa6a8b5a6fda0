// Opening an agent's own directory object, shared by the agents.
#include "server/agent/shell/shell_directory.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "server/agent/shell/agent_record.h"
#include "server/agent/shell/shell_ldap_profile.h"
#include "server/agent/shell/shell_text.h"
#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/fields.h"
#include "server/directory/directory.h"
#include "server/directory/directory_operations.h"
#include "server/directory/ldap_backend.h"
#include "server/engine/agent_objects.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"

namespace {

// The LDAP certificate switch as a path: a name with a folder part when the file exists, else the first
// of the "certpath" folder and the program folder that holds it; what is found is written back. Without
// the switch the directory's default key file is looked for the same way: an SSL connection always
// names its certificate, so it is never quietly made without SSL.
std::string ResolveLdapKey(const ShellDirectoryLogin& login)
{
    // The switch is a fixed buffer, so "not given" shows as a leading zero byte, not as an empty
    // span.
    const bool given = !login.ldapSslKey.empty() && login.ldapSslKey[0] != '\0';
    const std::string name = given ? login.ldapSslKey.data() : DIRLDAP_DEFAULT_CERT_FILE;
    std::string found = AppFindCertificate(name.c_str(), login.certPath);
    // Returning the bare name instead of an empty string still gives AgentOpen a key file to name,
    // and leaves the switch buffer unchanged.
    if (found.empty()) return name;
    if (given) std::snprintf(login.ldapSslKey.data(), login.ldapSslKey.size(), "%s", found.c_str());
    return found;
}

}  // namespace

RESULT ShellOpenAgentObject(QP_Engine* engine, const char* className, const ShellDirectoryLogin& login,
                            uint16_t* mode, MM_VOID* record)
{
    *mode = DIR_BACKEND_DIRECT;
    // Without a home DN the mode stays direct and the LDAP switches are not looked at.
    if (login.home[0] == '\0') return AgentOpenDefault(engine, className, login.user, login.password, login.replica, record);
    const char* user = login.user;
    const char* password = login.password;
    const char* address = login.replica;
    uint16_t port = 0;
    std::string keyFile;
    if (login.ldapAddress[0] != '\0') {
        *mode = DIR_BACKEND_LDAP;
        // User and password are replaced independently, so an LDAP user given alone is paired with
        // the general password.
        if (login.ldapUser[0] != '\0') user = login.ldapUser;
        if (login.ldapPassword[0] != '\0') password = login.ldapPassword;
        address = login.ldapAddress;
        // -1 means not given and selects the standard port, 636 with SSL and 389 without. Direct
        // access keeps port 0.
        port = login.ldapPort != -1 ? uint16_t(login.ldapPort) : (login.ldapSsl ? 636 : 389);
        keyFile = ResolveLdapKey(login);
    }
    engine_fields::FieldArray settings;
    // Both waiting limits are passed in either mode; a switch left at -1 becomes 15 for the
    // attempt wait and 5 for the server timeout.
    RESULT rc = AddField(settings.out(), "F_UW_MAX_INIT_ATTEMPT_WAIT", 0, 0, 0,
                         login.maxAttempt != -1 ? uint16_t(login.maxAttempt) : 15, FT_UW);
    if (rc == 0)
        rc = AddField(settings.out(), "F_UW_SERVER_INIT_TIMEOUT", 0, 0, 0,
                      login.bindTimeout != -1 ? uint16_t(login.bindTimeout) : 5, FT_UW);
    if (rc != 0) return rc;
    return AgentOpen(engine, className, login.home, user, password, address, port, *mode,
                     *mode == DIR_BACKEND_LDAP && login.ldapSsl ? 1 : 0, keyFile.c_str(), settings.get(), record);
}

std::string ShellDottedName(const char* dn)
{
    if (dn == nullptr) return {};
    std::string text(std::strlen(dn) + 2, '\0');
    if (DirNameToDotted(dn, text.size(), text.data()) != 0) return {};
    // The buffer was sized from the DN, 12 bytes for 10 characters, so it is cut at the terminator
    // to keep trailing zero bytes out of the string.
    text.resize(std::strlen(text.c_str()));
    return text;
}

RESULT ShellTakeLdapProfile(AgentRecordBase& record, const AgentRecord& read)
{
    // Both the DN and the fields must have been read; otherwise the record keeps the profile it
    // already has.
    if (read.Text(AGENT_LDAP_PROFILE_DN) == nullptr || read.Fields(AGENT_LDAP_PROFILE) == nullptr) return 0;
    ShellCopyText(record.ldapProfileDn, read.Text(AGENT_LDAP_PROFILE_DN));
    FreeFields(&record.ldapProfile);
    // The record gets its own copy because the fields belong to the agent object, which
    // ShellReadAgentObject frees after the take callback returns.
    return CopyFieldArray(&record.ldapProfile, read.Fields(AGENT_LDAP_PROFILE));
}

RESULT ShellReadAgentObject(AgentRecordBase& record, const char* className, const ShellDirectoryLogin& login,
                            RESULT (*take)(const AgentRecord& read, uint16_t mode))
{
    uint16_t mode = 0;
    MM_VOID handle = nullptr;
    RESULT rc = ShellOpenAgentObject(record.engine, className, login, &mode, &handle);
    if (rc == 0) {
        // The guard's scope ends before AgentFree, so the handle is unlocked by the time it is
        // freed. The callback sees the object only during its call and must copy whatever it wants
        // to keep.
        KtrmmLockGuard<AgentRecord> read(handle);
        rc = read ? take(*read.get(), mode) : KTRMM_ERR_MEMORY;
    }
    AgentFree(&handle);
    return rc;
}

void ShellSetUserAlias(QP_Engine* engine, const char* alias)
{
    if (alias[0] == '\0') return;
    // Held across both the free and the copy, so that no other holder of the engine lock sees the
    // attribute between its old and new text.
    std::lock_guard guard(engine->lock);
    MemFree_t(reinterpret_cast<void**>(&engine->directory.userIdAttribute));
    CopyValue(&engine->directory.userIdAttribute, alias, 0);
}
