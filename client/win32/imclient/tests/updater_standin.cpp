// A stand-in for the updater in tests: it writes its command line (UTF-16) to the file named by
// QP_UPDATER_RECORD and exits with the code in QP_UPDATER_EXIT (0 when unset).
#include <windows.h>

#include <cwchar>

int main()
{
    wchar_t path[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"QP_UPDATER_RECORD", path, MAX_PATH) != 0) {
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const wchar_t* line = GetCommandLineW();
            DWORD written = 0;
            WriteFile(file, line, static_cast<DWORD>(wcslen(line) * sizeof(wchar_t)), &written, nullptr);
            CloseHandle(file);
        }
    }
    wchar_t code[16] = {};
    GetEnvironmentVariableW(L"QP_UPDATER_EXIT", code, 16);
    return static_cast<int>(wcstol(code, nullptr, 10));
}
