// The messaging agent's hooks for the shared start-up, main loop and shutdown (shell_main.h): its
// services are the archive queue with its MTP sender and the client/server protocol server. qpma_main.cpp
// hands them to AgentShellMain.
#pragma once

#include "server/agent/shell/shell_main.h"

// The same object on every call.
const AgentShellHooks& MessagingAgentHooks();
