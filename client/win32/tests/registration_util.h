// Helpers of the Windows tests that register a COM server of the build: the test program's own folder
// (where the build puts the DLLs beside it) and regsvr32 run on a DLL there.
#pragma once

#include <windows.h>

#include <string>

namespace qpwintest {

// The folder of the running test program, with its trailing separator.
inline std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

// regsvr32 /s [switches] on a DLL beside the test program; its exit code (999 when it could not be run).
inline DWORD Regsvr32(const std::wstring& switches, const wchar_t* dll)
{
    std::wstring command = L"regsvr32.exe /s " + switches + L" \"" + ExeFolder() + dll + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 999;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

}  // namespace qpwintest
