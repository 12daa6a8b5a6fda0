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
