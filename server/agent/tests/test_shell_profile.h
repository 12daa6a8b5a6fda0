// The shell profile of the shared agent libraries' own test programs, which link no agent: a record of
// their own, the shared texts only, and files under "qptest" names.
#pragma once

#include "server/agent/shell/agent_shell.h"

inline constexpr const char QPTEST_ERROR_FILE[] = "/var/opt/varden/log/quillpost/qptest.err";
inline constexpr const char QPTEST_PID_FILE[] = "/var/opt/varden/quillpost/temp/qptest.pid";

// The record behind the test programs' profile.
AgentRecordBase& TestAgentRecord();
