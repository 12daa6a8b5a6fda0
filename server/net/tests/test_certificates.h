// Test identities made with OpenSSL at run time: RSA 2048 keys, self-signed and CA-signed certificates,
// and their PEM and PKCS#12 (DER) encodings. No files are involved.
#pragma once

#include <string>

namespace testcerts {

// One key and its certificate in encoded form.
struct Identity {
    std::string certPem;
    std::string keyPem;  // unencrypted unless made with a pass phrase
    std::string pkcs12;  // DER, protected with the pass phrase given at creation
};

// A self-signed CA (basic constraints CA:TRUE) named `name`.
Identity MakeCa(const std::string& name, const std::string& passPhrase = "");
// A server certificate for CN `name` signed by `ca` (use MakeCa's result); the key PEM is encrypted
// with `passPhrase` when it is not empty, and the PKCS#12 uses it in every case.
Identity MakeSigned(const std::string& name, const Identity& ca, const std::string& passPhrase = "");

}  // namespace testcerts
