// The agent's process frame: daemon start, start-up in order, the main loop, signals, the pid file and
// the shutdown in order. qpma_main.cpp only calls AgentMain.
#pragma once

// Runs the agent; returns the exit status (0, or 1 when the run ended with a result code).
int AgentMain(int argc, char** argv);
// Detaches as a daemon: 0, or -1 after printing the reason (also when not running as root).
int AppDaemonize();
void AppInstallSignalHandlers();
void AppShutdownHandler(int signal);
