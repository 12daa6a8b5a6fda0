// The archive agent's hooks for the shared start-up, main loop and shutdown (shell_main.h): its services
// are the archive module, worker, MTP receiver and archive search service. qpaa_main.cpp hands them to
// AgentShellMain.
#pragma once

#include "server/agent/shell/shell_main.h"

// The same object on every call.
const AgentShellHooks& ArchiveAgentHooks();
