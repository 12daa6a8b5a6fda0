// A plug-in library that needs another library (qpcl_plugin_helper.dll) found beside it: its init
// function logs through the helper.
#include <windows.h>

extern "C" __declspec(dllimport) void HelperLog(const wchar_t* what);

extern "C" __declspec(dllexport) void InitDependent()
{
    HelperLog(L"dependent:InitDependent");
}
