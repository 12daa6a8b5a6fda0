// The SSL kernel of an agent's own ports: made at start-up from the configured certificate, key file and
// (enciphered) key password, freed at shutdown.
#pragma once

#include <cstdint>

#include "server/base/types.h"

struct ShellSslSettings {
    bool enabled;                // SSL switched on for any of the agent's ports
    const char* certFile;        // empty: no certificate configured
    const char* keyFile;         // empty: the key is in the certificate file
    const char* keyCredentials;  // enciphered with key 0; empty when none
    int32_t handshakeTimeout;    // seconds; -1 keeps the kernel's default
};

// Makes the kernel into *kernel: 0 (also when no certificate is configured and SSL is off), or the
// failure's code after logging and reporting it (*kernel then stays null). SSL switched on without any
// certificate is a failure too. The decrypted key password never outlives the call.
RESULT ShellStartSsl(const ShellSslSettings& settings, MM_VOID* kernel);
// Frees *kernel when it exists.
void ShellStopSsl(MM_VOID* kernel);
