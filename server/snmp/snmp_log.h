// The plug-in's log lines, written through the host daemon's logger. The daemon's library is not safe to
// call from two threads at once, so lines from the plug-in's own threads (registration server, poller)
// wait in a queue that the daemon's thread writes out (SnmpLogFlush from a timer of the daemon); lines
// from the daemon's thread go out at once, after any queued before them.
//
// Threads: UpdateLog from any thread; the others from the daemon's thread.
#pragma once

#include <string>

// Writes one line to the daemon's log at a syslog priority.
using SnmpLogWriter = void (*)(int priority, const char* text);

// Sets the writer and marks the calling thread as the daemon's (null: lines are kept until a writer is set).
void SnmpLogAttach(SnmpLogWriter writer);
// Writes what is queued and forgets the writer and the daemon's thread.
void SnmpLogDetach();
// Writes what is queued (on the daemon's thread).
void SnmpLogFlush();
// One line; priorities 0-2 and 4-7 pass as they are, any other becomes 3. The text is written as given
// (the plug-in's lines begin "HBQSNMP: " and end with a line feed).
void UpdateLog(int priority, const std::string& text);
