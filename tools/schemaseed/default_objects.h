// The system's default directory entries under its service container: the system entry, one server
// entry, the optional messaging and archive agents with the archive agent's file module, four
// containers, the default policy and the default scope profile, and the system entry's links to them.
// Every entry is created only when missing; an existing one changes only where an argument asks for it,
// so running again adds an agent, moves folders or changes ports and otherwise changes nothing.
#pragma once

#include <cstddef>

#include "server/base/types.h"
#include "server/directory/directory.h"

// The first failing code, or 0. Text arguments may be null: the server name is then "LINUXSERVER", a null
// port keeps the entry's port (a new entry gets the default "8300", "8310" or "8312"), a null base folder
// the standard folders. 0xA709 when the service DN does not begin "ou=".
RESULT CreateDefaultObjects(DirConnection* conn, const char* serviceDn, const char* serverName,
                            const char* contextList, const char* basePath, const char* agentAddress,
                            const char* maPort, const char* aaPort, const char* mtpPort, int createMessagingAgent,
                            int createArchiveAgent);

// A new archive passphrase, enciphered with text-cipher key 0 and Base64 encoded, into *value (free it
// with MemFree_t). `size` is the passphrase buffer (at least 2; 32 as the tool uses it).
RESULT SetRandomPassphraseValue(char** value, size_t size);

// Fills `buffer` with `length` characters of digits and letters drawn from the system's cryptographic
// random source, NUL-terminated (the buffer holds length + 1 bytes); returns the length, 0 on failure.
size_t MakeRandomPassphrase(char* buffer, size_t length);
