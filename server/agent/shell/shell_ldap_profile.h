// The LDAP profile check both agents share: the profile's connections parsed into server fields,
// addresses required, SSL key files found; and the certificate look-up it uses.
#pragma once

#include <string>

#include "server/base/fields.h"
#include "server/base/types.h"

// Checks the LDAP profile in *profile and, when it is good, replaces it by the checked form (connections
// as numbered server fields, key files as full paths; the old array freed). Returns 0, or 0x6001 after
// logging and reporting why, or a memory failure's code; *profile is unchanged on failure.
RESULT ShellValidateLdapProfile(FIELD** profile, const char* certFolder);
// The first field `tag` of `fields` whose flag byte is `flags`, or null.
FIELD* AppFindFieldWithFlags(const char* tag, uint8_t flags, FIELD* fields);
// A certificate file: a name with a folder part when it exists; else the first of `certFolder`/name and
// the program folder/name that exists; empty when none does.
std::string AppFindCertificate(const char* name, const char* certFolder);
