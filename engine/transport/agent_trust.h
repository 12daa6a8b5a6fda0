// The check of an agent's certificate after the TLS handshake: its chain must lead to a trusted
// certificate, every certificate of it must be within its validity dates, and it must name the host name
// or address the client used. Trusted are the certificates of the PEM file the system settings name
// ("client.agentcertificates"), else the system's root certificates.
#pragma once

#include <string>

namespace qpenv {

// True when the peer certificate of the TLS session `ssl` (an OpenSSL SSL object) passes the check for
// `host`; otherwise *problem (when given) says why, briefly. Any thread.
bool AgentCertificateTrusted(void* ssl, const std::string& host, std::string* problem = nullptr);
// What a user is told of a refused agent certificate: that it was not trusted and why (`problem`), which
// certificates are trusted, and the settings file and entry that decide it. Any thread.
std::string AgentTrustRefusal(const std::string& problem);

}  // namespace qpenv
