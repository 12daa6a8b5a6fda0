// The archive search service's logged-in users as the web console's "/conns" page shows them.
#pragma once

#include <cstdint>
#include <vector>

#include "server/agent/console/console_state.h"

// Up to `count` logged-in users after the first `offset` of them, *more telling whether others follow:
// the user ID (or the dotted DN), the connection's peer address, the login time in the console's format
// and the client's release. The service hands this to the console while it runs.
std::vector<ConsoleSession> ArcUserConsolePage(uint32_t offset, uint32_t count, bool* more);
