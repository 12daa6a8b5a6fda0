// The crash reporter: when an exception in any thread of the program is handled nowhere, a plain-text
// report (the exception and its place, the computer and system, the loaded modules, the registers and
// the call stack with function names and source lines where debug information is found) is appended
// to "<program name>.RPT" in the user's local application-data folder, and the exception goes on to
// the filter installed before, or to the system. One report per process; the file is trimmed below
// 100000 bytes at a report's banner first. The raw stack is not dumped: it can hold message text or a
// password being typed. crash_report_install.cpp installs the reporter before main runs.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qpcl {

// Installs CrashFilter as the process's unhandled-exception filter, keeping the one it replaces.
void InstallCrashHandler();
// Puts the kept filter back.
void RemoveCrashHandler();
// The filter: writes the report on the first call of the process (a later call while the report is
// being written adds an error line, one after it nothing), then answers what the kept filter answers,
// or EXCEPTION_CONTINUE_SEARCH without one. Runs on the faulting thread; takes no lock.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);

// The report file of this program; empty when the folder cannot be had.
std::wstring CrashReportPath();
// The Windows name of exception `code` (22 known), else NTDLL's message text for it (at most 256
// characters, inserts ignored), else empty.
std::wstring GetExceptionDescription(DWORD code);
// What stays of a report file's `bytes` before a new report is appended: all of them up to 100000
// bytes; else the part from the first report banner from which less than 100000 bytes remain, or
// nothing when there is no such banner.
std::string_view TrimmedReportBytes(std::string_view bytes);

}  // namespace qpcl
