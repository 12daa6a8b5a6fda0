// Fixed-size text buffers of the agents' records.
#pragma once

#include <cstddef>
#include <cstring>

// Copies `text` (null: empty) into a fixed buffer, cut at its size - 1 and terminated.
template <size_t N>
void ShellCopyText(char (&buffer)[N], const char* text)
{
    if (text == nullptr) text = "";
    const size_t length = strnlen(text, N - 1);
    std::memmove(buffer, text, length);
    buffer[length] = '\0';
}
