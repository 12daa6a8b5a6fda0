// The client/server handler threads as the web console shows them: each handler thread's name, the
// requests it has handled and, while it works on one, since when. The framework's request callback marks
// the start and end of every call.
#pragma once

#include <vector>

#include "server/agent/console/console_state.h"
#include "server/net/tcp_agent/tcp_agent.h"

// RAII mark of one callback: busy from construction, one more request handled at destruction.
class AgentThreadMark {
public:
    struct Entry;  // one handler thread's row of the table
    explicit AgentThreadMark(TCPA_REQUEST* request);
    ~AgentThreadMark();
    AgentThreadMark(const AgentThreadMark&) = delete;
    AgentThreadMark& operator=(const AgentThreadMark&) = delete;

private:
    Entry* entry_;  // the calling thread's entry in the table
};

// Every handler thread seen so far, in the order they first ran; state 1 while busy, else 0.
std::vector<ConsoleThread> AgentListThreads();
