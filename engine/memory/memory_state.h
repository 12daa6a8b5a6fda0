// Internals of the engine's memory-test layer shared by its source files; not for other modules.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/memory/memory_options.h"
#include "engine/memory/qp_memory.h"

namespace qpenv {

// Process-wide state of the test layer. Counters and option flags are plain words; the stack table
// has its own lock because reports read it while the manager holds its semaphore.
struct MemoryTestState {
    int initCount = 0;
    bool enabledByCall = false;
    bool stackWalk = false;
    bool checksum = false;
    uint32_t gap = 0;
    MemoryTestWords words;
    int leakSkips = 0;
    bool boxes = true;
    bool errorFile = true;
    KtrmmTestReportSink sink = nullptr;

    std::mutex stackLock;
    std::unordered_map<MM_VOID, std::vector<void*>> stacks;
};

MemoryTestState& TestState();

// The text of one report as the box and the ".ert" file show it (lines end in CR LF).
std::string FormatReport(const KtrmmReportInfo& report, const std::string& fileName,
                         const std::string& allocFileName, const std::string& stackText);
// The base library's handler: formats the report and shows and writes it.
void HandleReport(const KtrmmReportInfo& report);
// Reports a fault the engine layer finds itself (with no block behind it).
void ReportProblem(int problem, int function, const char* file, int line);

// Call stacks (Windows only; no-ops elsewhere).
std::vector<void*> CaptureStack(int skip);
std::string StackText(const std::vector<void*>& frames);
void ReleaseSymbols();

// The shared view of the external memory viewer.
void RegisterInSharedView();
void LeaveSharedView();

}  // namespace qpenv
