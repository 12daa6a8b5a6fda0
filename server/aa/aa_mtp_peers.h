// The peers the MTP receiver serves while MTP SSL is off, beside loopback: the addresses the MTPALLOW
// setting lists and those of the messaging agents configured in the agent's own system in the directory,
// so that messaging agents on other hosts keep reaching the archive agent without listing them twice.
#pragma once

#include <string>
#include <vector>

// The dotted addresses of MTPALLOW's entries and of the system's messaging agents (their own
// vqpIPAddress values, else their server's), host names resolved, each once, read when called. A
// directory that cannot be read, or a name that does not resolve, is logged and left out.
std::vector<std::string> MTPAllowedPeers();
