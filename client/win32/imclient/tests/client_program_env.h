// What the tests that start the client program as processes of their own share: a start with a command
// line, its end awaited, and a top-level window of a given class in a given process.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "client/win32/tests/registration_util.h"

namespace qpcltest {

// A started program, ended (by its handle) when it outlives the test.
class ProgramRun {
  public:
    // Starts `program` (QPCL32.exe beside the test when empty) with `arguments`.
    explicit ProgramRun(const std::wstring& arguments, const std::wstring& program = L"")
    {
        const std::wstring path = program.empty() ? qpwintest::ExeFolder() + L"QPCL32.exe" : program;
        std::wstring command = L"\"" + path + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // The program's engine runs without the tests' memory-test mode.
        char saved[8] = {};
        GetEnvironmentVariableA("ENG_MEMTST", saved, sizeof saved);
        SetEnvironmentVariableA("ENG_MEMTST", nullptr);
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info_);
        if (saved[0] != 0) SetEnvironmentVariableA("ENG_MEMTST", saved);
        if (started_) CloseHandle(info_.hThread);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;
    ~ProgramRun()
    {
        if (!started_) return;
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(info_.hProcess, 9);
            WaitForSingleObject(info_.hProcess, 10000);
        }
        CloseHandle(info_.hProcess);
    }

    bool Started() const { return started_; }
    DWORD Pid() const { return started_ ? info_.dwProcessId : 0; }
    HANDLE Process() const { return info_.hProcess; }
    // Whether the program ended within `ms`.
    bool Ended(DWORD ms) const { return started_ && WaitForSingleObject(info_.hProcess, ms) == WAIT_OBJECT_0; }
    // The exit code once ended within `ms`, else 999.
    DWORD ExitCode(DWORD ms) const
    {
        DWORD code = 999;
        if (Ended(ms)) GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

  private:
    bool started_ = false;
    PROCESS_INFORMATION info_{};
};

// The exit code of the program run with `arguments` to its end (999 when it did not end within a
// minute).
inline DWORD RunProgram(const std::wstring& arguments, const std::wstring& program = L"")
{
    ProgramRun run(arguments, program);
    return run.ExitCode(60000);
}

// A top-level window of class `className` of process `pid` (visible ones only when `visible`), waiting up
// to `ms`; null when none came.
inline HWND WaitForProcessWindow(DWORD pid, const wchar_t* className, bool visible, DWORD ms)
{
    for (DWORD waited = 0;; waited += 50) {
        for (HWND window = FindWindowExW(nullptr, nullptr, className, nullptr); window != nullptr;
             window = FindWindowExW(nullptr, window, className, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == pid && (!visible || IsWindowVisible(window))) return window;
        }
        if (waited >= ms) return nullptr;
        Sleep(50);
    }
}

}  // namespace qpcltest
