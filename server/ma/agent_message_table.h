// The agent's built-in texts as {number, text} pairs, spread into the numbered table at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

struct AgentMessageText {
    uint16_t number;
    const char* text;
};
extern const AgentMessageText kAgentMessageTexts[];
extern const size_t kAgentMessageTextCount;
