// The library that the dependent plug-in library imports: it appends `what` to the process's
// QPCL_PLUGIN_LOG variable. Built outside the test programs' folder, so that only the plug-in's own folder
// can provide it.
#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) void HelperLog(const wchar_t* what)
{
    wchar_t old[4096] = {};
    GetEnvironmentVariableW(L"QPCL_PLUGIN_LOG", old, 4096);
    std::wstring log(old);
    if (!log.empty()) log += L' ';
    log += what;
    SetEnvironmentVariableW(L"QPCL_PLUGIN_LOG", log.c_str());
}
