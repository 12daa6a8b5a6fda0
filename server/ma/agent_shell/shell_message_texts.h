// The English texts both agents share (numbers 0-643: result-code texts, month and day names; and the
// help lines of the switches both take), as {number, text} pairs that each agent spreads into its
// numbered table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct AgentMessageText {
    uint16_t number;
    const char* text;
};
extern const AgentMessageText kShellMessageTexts[];
extern const size_t kShellMessageTextCount;

// Fills an agent's numbered table: "" in every slot but the last, which is null; then the shared texts,
// then the agent's own `texts` (numbers beyond the table are ignored).
void ShellFillMessageTable(std::span<const char*> table, std::span<const AgentMessageText> texts);
