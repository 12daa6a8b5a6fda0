// The directory's own bound on logins: the directory operations one agent login makes, run straight
// against the load's directory server with libldap at the same concurrency as the agent's logins, so that
// the agent's logins per second can be set beside what the directory itself sustains in the same run.
#pragma once

#include <string>

#include "bench/qpma_load_setup.h"

namespace qpload {

// One run: `count` units of work over users 0 .. count-1, `inFlight` at a time, each worker on a connection
// of its own opened before the clock starts (the agent's pool keeps its connections open too).
struct DirectoryRun {
    int done = 0;
    int failed = 0;
    double seconds = 0;
    long operations = 0;     // directory requests answered
    std::string firstError;  // of the first failure
    double Rate() const { return seconds > 0 ? done / seconds : 0; }
};

// Login equivalents: per user, what one agent login asks of the directory, in its order: the look-up of
// the login name with the agent's identity, the password check by a bind as the user on a new connection
// closed at once, two reads of the user's entry and the last-login stamp (a modify), all but the bind with
// the agent's identity: five requests answered and one connection opened.
// The installation gives the server, the agent's own identity (the one its pooled connections bind with)
// and the generated users.
DirectoryRun RunDirectoryLogins(const Installation& installation, int count, int inFlight);
// The write alone: per user, the last-login stamp a login makes.
DirectoryRun RunDirectoryWrites(const Installation& installation, int count, int inFlight);

}  // namespace qpload
