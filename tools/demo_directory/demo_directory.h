// The main job's directory: a private directory server on 127.0.0.1 whose data lives in a folder of the
// caller's. Its first start makes a bare server, extends the server's schema with the schema tool over LDAP,
// creates the system's default entries with the tool over direct access and adds the demo users (alice and
// bob with small contact lists); later
// starts reuse the prepared directory as it was left.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/slapd_instance/slapd_instance.h"

namespace demo {

// The system's service container in the demo directory.
std::string ServiceDn(const qpslapd::Instance& server);
// The demo users' contact lists as the directory stores them: user name -> its vqpContactList records.
std::map<std::string, std::vector<std::string>> ContactLists(const qpslapd::Instance& server);
// Lays out the directory libraries under RUN/root and points QP_ROOT there. False on failure.
bool UseRunRoot(const std::string& run);
// Starts the directory kept in RUN/directory, preparing it first when that was never completed (*prepared
// then becomes true). The schema tool's own messages go to standard output. Null (with the reason on
// standard error) on failure; QP_ROOT must lead to the directory libraries.
std::unique_ptr<qpslapd::Instance> StartDirectory(const std::string& run, bool* prepared);

}  // namespace demo
