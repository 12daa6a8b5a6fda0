// The client program itself, started as a process with a saved log-in on the agent fixture: it logs
// the user in and shows its main window, the close box only hides it, and the Exit command ends the
// process with code 0 and removes "CurrentLanguage".
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"

namespace {

using namespace qpcltest;

struct FoundWindow {
    DWORD pid;
    HWND hwnd;
};

// The program's main window once it is visible (the log-in has completed); null after `ms`.
HWND WaitForMainWindow(DWORD pid, DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += 50) {
        FoundWindow found{pid, nullptr};
        EnumWindows(
            [](HWND hwnd, LPARAM context) -> BOOL {
                auto* f = reinterpret_cast<FoundWindow*>(context);
                DWORD owner = 0;
                GetWindowThreadProcessId(hwnd, &owner);
                wchar_t name[32] = {};
                GetClassNameW(hwnd, name, 32);
                if (owner != f->pid || std::wstring(name) != L"QPMain" || !IsWindowVisible(hwnd)) return TRUE;
                f->hwnd = hwnd;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        if (found.hwnd != nullptr) return found.hwnd;
        Sleep(50);
    }
    return nullptr;
}

bool HasCurrentLanguage()
{
    qpcl::CRegistryKey key(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost");
    wchar_t text[16] = {};
    DWORD type = 0, size = sizeof text;
    return key.QueryValue(L"CurrentLanguage", &type, reinterpret_cast<BYTE*>(text), &size);
}

class ClientProgramTest : public ProviderTest {};

TEST_F(ClientProgramTest, ExitEndsTheProgramWithCodeZeroAndTheCloseBoxOnlyHides)
{
    ResetClientValues();
    qpcl::CLoginRecord record = RecordOf("w202");
    record.savePassword = 1;
    ASSERT_TRUE(Session().UpdateCachedLogin(record, PasswordOf("w202").c_str()));
    // The program's engine runs without the test's memory-test mode.
    _putenv_s("ENG_MEMTST", "");
    std::wstring command = L"\"" + qpwintest::ExeFolder() + L"QPCL32.exe\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    _putenv_s("ENG_MEMTST", "on");
    CloseHandle(pi.hThread);

    HWND main = WaitForMainWindow(pi.dwProcessId, 60000);
    EXPECT_NE(main, nullptr);
    if (main != nullptr) {
        EXPECT_TRUE(HasCurrentLanguage());
        // The log-in link is hidden once the user is logged in.
        HWND link = GetDlgItem(main, ID_LOG_IN_AS);
        EXPECT_TRUE(link == nullptr || !IsWindowVisible(link));
        qpcltest::StoreCloseNoticeChoice(L"0");  // a silent close
        SendMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_FALSE(IsWindowVisible(main));
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 500), static_cast<DWORD>(WAIT_TIMEOUT));
        PostMessageW(main, WM_COMMAND, ID_EXIT, 0);
    }
    if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the program did not end";
        TerminateProcess(pi.hProcess, 9);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(HasCurrentLanguage());
}

}  // namespace
