// A program that faults: it writes through a null pointer two calls deep, so that the crash reporter
// installed at its start writes a report with named frames. The filter the reporter hands on to ends
// the process with exit code 77 (instead of the system's debugger), which shows that it was called.
#include <windows.h>

#include "client/win32/imclient/crash_report.h"

volatile int* g_target = nullptr;

extern "C" __attribute__((noinline)) void FaultHere(int value)
{
    *g_target = value;
}

extern "C" __attribute__((noinline)) void CallsTheFault(int value)
{
    FaultHere(value + 1);
    __asm__ volatile("" ::: "memory");
}

LONG WINAPI EndProcess(EXCEPTION_POINTERS*)
{
    TerminateProcess(GetCurrentProcess(), 77);
    return EXCEPTION_EXECUTE_HANDLER;
}

int main()
{
    SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    // The reporter, installed before main, goes back and comes again over this program's own filter.
    qpcl::RemoveCrashHandler();
    SetUnhandledExceptionFilter(&EndProcess);
    qpcl::InstallCrashHandler();
    CallsTheFault(41);
    return 0;
}
