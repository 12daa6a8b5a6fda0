// What the client's tests share: the English language library of the build (beside the test program)
// loaded as the process's language library, and a look-up of a box or dialog of this process by its
// caption.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/file_handle.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/tests/registration_util.h"

namespace qpcltest {

// The whole file at `path`; empty when it cannot be opened or read.
inline std::string FileBytes(const std::wstring& path)
{
    const qpcl::CFileHandle file(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    std::string bytes;
    file.ReadAll(&bytes);
    return bytes;
}
// Replaces the file at `path` with `bytes`.
inline void WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    const qpcl::CFileHandle file(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_TRUE(file.Write(bytes));
}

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

// The whole text of a control of any process: GetWindowText reads only the caption of another process's
// windows, so the control is asked with WM_GETTEXT.
inline std::wstring ControlText(HWND window)
{
    const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const auto copied = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(copied));
    return text;
}

// The stored choice of the main window's close notice: "0", "1", or null to remove it (the notice then
// shows). Tests that close a main window store "0" first, so that the close stays silent. Callers hold
// qp_client_registry.
inline void StoreCloseNoticeChoice(const wchar_t* value)
{
    qpcl::CRegistryKey key(HKEY_CURRENT_USER, nullptr);
    key.Create(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost");
    if (value == nullptr)
        key.DeleteValue(L"ShowCloseMessage");
    else
        key.SetValue(L"ShowCloseMessage", REG_SZ, value, static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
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
