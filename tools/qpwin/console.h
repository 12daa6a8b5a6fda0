// The console of qpwin: every line printed goes through Say, which also keeps it for "expect"; the input's
// lines are read on a thread of their own, so that the command loop also wakes when the connection to the
// agent is lost (reported from the engine's threads through ConnectionLost) and can log in again, and runs
// the work other threads post to it, while it waits for a command or a printed line.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace qpwin {

using Clock = std::chrono::steady_clock;

void Say(const std::string& line);

// Starts reading the standard input's lines (once, before NextLine).
void StartInput();
// What ended a wait of the command loop.
enum class Wake { Ready, Lost, Deadline };
// Waits for the next input line (Ready, *line set; *ended true instead at the input's end), a lost
// connection (Lost, reported once per ConnectionLost) or `deadline` (a finite time).
Wake NextLine(std::string* line, bool* ended, Clock::time_point deadline);
// Waits for a printed line that holds `text` (Ready), a lost connection (Lost) or `deadline`.
Wake WaitPrinted(const std::string& text, Clock::time_point deadline);
// Tells the command loop that the connection to the agent has ended. Any thread.
void ConnectionLost();
// Runs `task` on the command loop's thread while it waits (NextLine, WaitPrinted), in the order posted.
// Any thread.
void Post(std::function<void()> task);
// Drops the tasks not run yet (before what they hold goes away). From the command loop's thread.
void DropPosted();

std::string Lower(std::string text);
std::string Hex(unsigned long code);

}  // namespace qpwin
