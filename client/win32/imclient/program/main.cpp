// The client program's entry point. The shell (start-up, command line, main window) builds on the
// foundations in qpcl_core; until it does, the program loads its language library and stops.
#include <windows.h>

#include "client/win32/imclient/language_library.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    if (!qpcl::LoadLanguageLibrary()) return 1;
    qpcl::LoadBrandingLibrary();
    return 0;
}
