// Window procedures of the date classes while their behaviour is being built: plain windows.
#include "client/win32/datectrl/date_classes.h"

namespace qpcd {

LRESULT CALLBACK MonthGridProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace qpcd
