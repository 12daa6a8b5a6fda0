// The dialog font of CGdiHandle.
#include "client/win32/imclient/gdi_handle.h"

#include "client/win32/imclient/module_paths.h"

namespace qpcl {

namespace {

// Gives a dialog and the windows beneath it one font. The windows only borrow it: the CGdiHandle
// owns it and must outlive their use of it.
BOOL CALLBACK SetFontOnChild(HWND child, LPARAM font)
{
    SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    return TRUE;
}

}  // namespace

void CGdiHandle::ApplyDialogFont(HWND dialog)
{
    HFONT font = CreateDialogFont(dialog);
    if (font == nullptr) return;
    Reset(font);
    SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    EnumChildWindows(dialog, &SetFontOnChild, reinterpret_cast<LPARAM>(font));
}

}  // namespace qpcl
