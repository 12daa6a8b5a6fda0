// The agent's built-in texts as {number, text} pairs, spread into the numbered table at start-up; the
// texts both agents share come from the shell.
#pragma once

#include <cstddef>

#include "server/agent/shell/shell_message_texts.h"

extern const AgentMessageText kAgentMessageTexts[];
extern const size_t kAgentMessageTextCount;
