// A library whose function a link button calls: it leaves a mark in the calling process's environment.
#include <windows.h>

extern "C" __declspec(dllexport) void LinkAction()
{
    SetEnvironmentVariableW(L"QPCL_LINK_ACTION", L"ran");
}
