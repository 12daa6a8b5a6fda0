// Message boxes.
#include "client/win32/imclient/message_box.h"

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

// The other functions here all end in this one, so owner, title and reading order are settled in a
// single place.
int ShowMessageBoxEx(const std::wstring& text, UINT style)
{
    HWND owner = GetActiveWindow();
    if (owner == nullptr) owner = MainWindow();
    if (State().rightToLeft) style |= MB_RTLREADING;
    const std::wstring title = GetProductName();
    return MessageBoxW(owner, text.c_str(), title.c_str(), style);
}

// The button pressed is dropped, so this suits styles whose answer does not matter.
void ShowMessageByIdEx(UINT id, UINT style)
{
    ShowMessageBoxEx(LoadResString(id), style);
}

void ShowMessageById(UINT id)
{
    // Style 0 is MB_OK: a single OK button and no icon.
    ShowMessageByIdEx(id, 0);
}

int ShowMessage(const std::wstring& text)
{
    return ShowMessageBoxEx(text, 0);
}

int AskYesNo(const std::wstring& text)
{
    return ShowMessageBoxEx(text, MB_YESNO | MB_ICONQUESTION);
}

int AskYesNoById(UINT id)
{
    return AskYesNo(LoadResString(id));
}

}  // namespace qpcl
