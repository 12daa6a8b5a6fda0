// A plug-in library for the plug-in tests: each export appends its name, after the library's mark
// (QPCL_PROBE_MARK: "probe" or "decoy"), to the environment variable QPCL_PLUGIN_LOG of the process,
// entries separated by spaces.
#include <windows.h>

#include <string>

namespace {

void Log(const wchar_t* what)
{
    wchar_t old[4096] = {};
    GetEnvironmentVariableW(L"QPCL_PLUGIN_LOG", old, 4096);
    std::wstring log(old);
    if (!log.empty()) log += L' ';
    log += QPCL_PROBE_MARK;
    log += L':';
    log += what;
    SetEnvironmentVariableW(L"QPCL_PLUGIN_LOG", log.c_str());
}

}  // namespace

#define QPCL_PROBE_EXPORT(name) \
    extern "C" __declspec(dllexport) void name() { Log(L## #name); }

QPCL_PROBE_EXPORT(InitA)
QPCL_PROBE_EXPORT(InitB)
QPCL_PROBE_EXPORT(InitListener)
QPCL_PROBE_EXPORT(UnloadA)
QPCL_PROBE_EXPORT(UnloadB)
QPCL_PROBE_EXPORT(UnloadListener)
QPCL_PROBE_EXPORT(Act)

extern "C" __declspec(dllexport) int ValidateZero()
{
    return 0;
}

extern "C" __declspec(dllexport) int ValidateOne()
{
    return 1;
}
