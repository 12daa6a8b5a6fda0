// The English texts both agents share (numbers 0-643: result-code texts, month and day names; and the
// help lines of the switches both take), as {number, text} pairs that each agent spreads into its
// numbered table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct AgentMessageText {
    uint16_t number;
    const char* text;
};
extern const AgentMessageText kShellMessageTexts[];
extern const size_t kShellMessageTextCount;

// An agent's numbered table of `count` messages and a null after them: "" in every slot, then the shared
// texts, then the agent's own `texts` (numbers beyond the table are ignored); last the TCP agent
// framework's texts, which it logs through this table, into the numbers still empty, its own block moved
// up by `frameworkShift` (the framework is told the same shift at start-up).
std::vector<const char*> ShellMessageTable(size_t count, std::span<const AgentMessageText> texts,
                                           size_t frameworkShift);
