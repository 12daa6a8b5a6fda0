// The English texts both agents share (numbers 0-643: result-code texts, month and day names), as
// {number, text} pairs that each agent spreads into its numbered table.
#pragma once

#include <cstddef>
#include <cstdint>

struct AgentMessageText {
    uint16_t number;
    const char* text;
};
extern const AgentMessageText kShellMessageTexts[];
extern const size_t kShellMessageTextCount;
