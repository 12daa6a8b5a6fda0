// The agent's start-up in order, the main loop and the shutdown in order; the daemon start, signals and
// pid file come from the shared shell. qpma_main.cpp only calls AgentMain.
#pragma once

#include "server/agent/shell/shell_process.h"

// Runs the agent; returns the exit status (0, or 1 when the run ended with a result code).
int AgentMain(int argc, char** argv);
