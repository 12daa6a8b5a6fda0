// The state that every process's copy of QPCH32 shares, placed in the shared data section .SHARDAT,
// and the per-process hook handles. Read and written by the hook procedures of all processes without a
// lock; only the attach count is changed with interlocked operations.
#pragma once

#include <windows.h>

namespace qpch {

inline constexpr int kMaxWindows = 20;

struct SharedState {
    LONG idle;                     // 1 while the user counts as idle
    HWND windows[kMaxWindows];     // registered windows, nullptr marks a free slot
    UINT message;                  // the notice message
    DWORD idleTimeoutMs;           // minutes x 60000
    LONG attachCount;              // processes that have the library mapped
    UINT_PTR idleTimer;            // running idle timer, 0 when none
    LONG lastCursorX, lastCursorY; // cursor position when last recorded
};

SharedState& Shared();

// This process's copy: its module instance and the hooks it installed.
struct ProcessHooks {
    HINSTANCE module = nullptr;
    HHOOK keyboard = nullptr;
    HHOOK mouse = nullptr;
    HHOOK getMessage = nullptr;
};

ProcessHooks& Hooks();

}  // namespace qpch
