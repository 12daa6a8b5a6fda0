// The process-wide client state.
#include "client/win32/imclient/client_state.h"

namespace qpcl {

ClientState& State()
{
    static ClientState state;
    return state;
}

HWND MainWindow()
{
    HWND hwnd = State().mainWindow;
    return hwnd != nullptr && IsWindow(hwnd) ? hwnd : nullptr;
}

}  // namespace qpcl
