// The client program's entry point: everything it does is the client library's ClientMain.
#include <windows.h>

#include "client/win32/imclient/client_main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int showCommand)
{
    return qpcl::ClientMain(commandLine != nullptr ? commandLine : L"", showCommand);
}
