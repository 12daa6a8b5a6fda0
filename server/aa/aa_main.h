// The archive agent's start-up in order and its shutdown in order; the daemon start, signals, error and
// pid files come from the shared agent shell. qpaa_main.cpp only calls ArchiveAgentMain.
#pragma once

// Runs the agent; returns the exit status (0, or 1 when the start ended with a failure with a code).
int ArchiveAgentMain(int argc, char** argv);
