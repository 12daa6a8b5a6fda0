// The schema tool's run: reads the command line, connects to the directory server, checks and extends
// the schema when asked, and creates or completes the default entries. Returns the process exit code
// (0 success, 1 help or version, 2 memory, 3 context list, 4 unknown option, 5 missing value,
// 6 connection, 7 entries, 8 schema, 9 entries refused with a referral).
#pragma once

#include <cstdint>

#include "server/base/types.h"
#include "server/directory/directory.h"

int RunSchemaseed(int argc, const char* const* argv);

RESULT OpenDirectory(const char* userDn, const char* password, uint16_t backEnd, const char* address,
                     uint32_t ldapPort, const char* certFile, DirHandle** directory, DirConnection** connection);
void DisconnectDirectory(DirHandle** directory, DirConnection** connection);
// Prints the directory layer's schema and entry reports; other codes are passed over.
uint32_t DirClientCallback(uintptr_t data, uint16_t type, void* record);
