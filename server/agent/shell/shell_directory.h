// How both agents open their own directory object at start-up: by its DN over LDAP ("ldapipaddr") or by
// direct access ("dirreplicaipaddr"); without a DN, the agent of the class under the server that the
// directory server's entry names. And the dotted form of a DN that both keep beside it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "server/base/types.h"

struct QP_Engine;

// The directory switches of an agent ("not given": empty texts, -1 numbers).
struct ShellDirectoryLogin {
    const char* home;
    const char* user;
    const char* password;
    const char* replica;
    const char* ldapAddress;
    const char* ldapUser;
    const char* ldapPassword;
    int32_t ldapPort;
    bool ldapSsl;
    std::span<char> ldapSslKey;  // a bare name is replaced by the full path where it was found
    const char* certPath;
    int32_t maxAttempt, bindTimeout;
};

template <class Switches>
ShellDirectoryLogin ShellLoginOf(Switches& sw)
{
    return {sw.home,      sw.user,     sw.password, sw.replica,      sw.ldapAddress,
            sw.ldapUser,  sw.ldapPassword, sw.ldapPort, sw.ldapSsl == 1, sw.ldapSslKey,
            sw.certPath,  sw.dirMaxAttempt, sw.ldapBindTimeout};
}

// Opens the agent object of `className` through the engine into *record (the caller frees it with
// AgentFree) and sets *mode to how it was read (DIR_BACKEND_DIRECT or DIR_BACKEND_LDAP). 0 or the
// engine's code.
RESULT ShellOpenAgentObject(QP_Engine* engine, const char* className, const ShellDirectoryLogin& login,
                            uint16_t* mode, MM_VOID* record);
// The dotted form of a DN; empty for null or a DN that does not convert.
std::string ShellDottedName(const char* dn);

struct AgentRecord;
struct AgentRecordBase;
// Takes over the LDAP profile (and its DN) the engine read with the agent's objects, when it read one: 0,
// or the copy's failure code.
RESULT ShellTakeLdapProfile(AgentRecordBase& record, const AgentRecord& read);
// Opens the agent's object of `className` through the record's engine and hands what was read, with the
// directory mode, to `take`: 0, or the open's, the lock's or `take`'s code.
RESULT ShellReadAgentObject(AgentRecordBase& record, const char* className, const ShellDirectoryLogin& login,
                            RESULT (*take)(const AgentRecord& read, uint16_t mode));
// Makes `alias` the engine's user ID attribute (nothing for an empty alias).
void ShellSetUserAlias(QP_Engine* engine, const char* alias);
