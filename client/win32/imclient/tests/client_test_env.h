// What the client's tests share: the English language library of the build (beside the test program)
// loaded as the process's language library, and a look-up of a box or dialog of this process by its
// caption.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "client/win32/imclient/client_state.h"
#include "client/win32/tests/registration_util.h"

namespace qpcltest {

// Loads QPCLEN.DLL once for the process; its handle.
inline HMODULE UseEnglishLibrary()
{
    static HMODULE library = LoadLibraryExW((qpwintest::ExeFolder() + L"QPCLEN.DLL").c_str(), nullptr,
                                            LOAD_LIBRARY_AS_DATAFILE);
    qpcl::State().languageLibrary = library;
    return library;
}

inline std::wstring WindowText(HWND hwnd)
{
    wchar_t text[1024] = {};
    GetWindowTextW(hwnd, text, 1024);
    return text;
}

// A top-level window of this process with `caption` (waits up to about five seconds).
inline HWND FindOwnWindow(const wchar_t* className, const wchar_t* caption)
{
    for (int k = 0; k < 500; ++k) {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, className, caption)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(found, &pid);
            if (pid == GetCurrentProcessId()) return found;
        }
        Sleep(10);
    }
    return nullptr;
}

}  // namespace qpcltest
