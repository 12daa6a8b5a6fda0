// The console of qpwin: every line printed goes through Say, which also keeps it for "expect", so that a
// script can wait for an event printed from another thread.
#pragma once

#include <string>

namespace qpwin {

void Say(const std::string& line);
// Waits up to 30 seconds for a printed line that holds `text`.
bool Expect(const std::string& text);
std::string Lower(std::string text);
std::string Hex(unsigned long code);

}  // namespace qpwin
