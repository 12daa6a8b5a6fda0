// The fields a login carries besides the transaction ID: the enciphered credentials and the user-agent
// text, the rule a user-agent text must follow, and the keep-alive rule of the session it opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "server/base/fields.h"

namespace qpenv {

// Longest clear text of the credentials, in bytes.
inline constexpr size_t kMaxCredentials = 1151;

// Checks a user-agent text (UTF-8, `units` characters of the interface text) and gives it without its
// trailing blanks in *agent: 0, 0xD101 when empty, 0xD11A when its length is not 3 to 33 or it lacks a
// "/" or holds a blank, "(", ")" or ";".
uint32_t CheckUserAgent(const std::string& text, size_t units, std::string* agent);
// The user-agent field of a login: "<agent> (<Windows name>; <major>.<minor>)".
std::string UserAgentText(const std::string& agent);
// Adds QP_A_PARM1 to *fields: "<user>:<dn>:<password>" (UTF-8) enciphered with the credentials key. The
// clear text it builds is wiped; the caller wipes `password`. 0, 0xD11D when it exceeds kMaxCredentials
// bytes, or the cipher's or array's code.
uint32_t AddCredentials(const std::string& user, const std::string& dn, const std::string& password, FIELD** fields);

// True when a keep-alive "ping" is due: the agent knows it (build 1 or later) and the last successful
// exchange is more than a minute before `now`.
bool PingDue(uint32_t serverBuild, std::chrono::steady_clock::time_point lastExchange,
             std::chrono::steady_clock::time_point now);

}  // namespace qpenv
